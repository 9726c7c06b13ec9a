// seeds: tga
#include "fuzz_machine.h"
#include "image/image_buffer.h"
#include "readers/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A header may ask for an image of gigabytes, which goes to a swap file of
  // that size: correct but slow, so such inputs are passed over here.
  if (size >= 18 && uint64_t(data[12] | data[13] << 8) * uint64_t(data[14] | data[15] << 8) * 4 > (64u << 20))
    return 0;
  FuzzMachine& fm = FuzzMachine::Get();
  std::string name = fm.Feed(data, size);
  ReaderState state;
  ReaderContext context{state};
  ImageBuffer image{};
  StatusCode r = ReadTga(context, ReaderVariant::Buffer, name.c_str(), image, TARGET_BUFFER, MEM_ANY, 0, 0);
  if (r != STATUS_OK && r != STATUS_SHORT_READ && r != STATUS_BAD_FORMAT && r != STATUS_TGA_TYPE &&
      r != STATUS_NO_MEMORY && r != STATUS_SEEK_FAILED && r != STATUS_FAILED)
    __builtin_trap();
  FreeImageStorage(image);
  fm.CheckClean();
  return 0;
}
