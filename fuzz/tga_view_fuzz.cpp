// seeds: tga
#include "display/vga/display_state.h"
#include "fuzz_machine.h"
#include "viewer/view_raster.h"

// A whole screen view of the input as a TGA file, on the fuzz machine's card.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A header may ask for a picture of up to a billion pixels, each decoded to
  // the screen from nothing: correct but slow under the instrumentation, so
  // such inputs are passed over here.
  if (size >= 18 && uint64_t(data[12] | data[13] << 8) * uint64_t(data[14] | data[15] << 8) > (32u << 20)) return 0;
  FuzzMachine& fm = FuzzMachine::Get();
  std::string name = fm.Feed(data, size);
  DisplayState display;
  ReaderState readers;
  ViewContext context{display, readers};
  FuzzMachine::CheckStatus(ViewTgaScreen(context, name, 0, 0, 0, 0));
  fm.CheckClean();
  return 0;
}
