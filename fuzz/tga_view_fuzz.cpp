// seeds: tga
#include "display/vga/display_state.h"
#include "fuzz_machine.h"
#include "viewer/view_raster.h"

// A whole screen view of the input as a TGA file, on the fuzz machine's card.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzMachine& fm = FuzzMachine::Get();
  std::string name = fm.Feed(data, size);
  DisplayState display;
  ReaderState readers;
  ViewContext context{display, readers};
  FuzzMachine::CheckStatus(ViewTgaScreen(context, name, 0, 0, 0, 0));
  fm.CheckClean();
  return 0;
}
