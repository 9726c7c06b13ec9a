// seeds: tga
#include "display/vga/display_state.h"
#include "fuzz_machine.h"
#include "viewer/view_raster.h"

// A whole screen view of the input as a TGA file, on the fuzz machine's card.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A header may ask for an image of gigabytes, which goes to a swap file of
  // that size: correct but slow, so such inputs are passed over here.
  if (size >= 18 && uint64_t(data[12] | data[13] << 8) * uint64_t(data[14] | data[15] << 8) * 4 > (64u << 20))
    return 0;
  FuzzMachine& fm = FuzzMachine::Get();
  std::string name = fm.Feed(data, size);
  DisplayState display;
  ReaderState readers;
  ViewContext context{display, readers};
  StatusCode r = ViewTgaScreen(context, name, 0, 0, 0, 0);
  if (r != STATUS_OK && r != STATUS_SHORT_READ && r != STATUS_BAD_FORMAT && r != STATUS_TGA_TYPE &&
      r != STATUS_NO_MEMORY && r != STATUS_SEEK_FAILED && r != STATUS_FAILED && r != STATUS_CANNOT_OPEN &&
      r != STATUS_NO_DEEP_MODE)
    __builtin_trap();
  fm.CheckClean();
  return 0;
}
