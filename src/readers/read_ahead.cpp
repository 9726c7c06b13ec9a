#include <cstring>

#include "platform/files.h"
#include "platform/memory.h"
#include "readers/frame.h"

int16_t OpenReadAhead(ReadAheadBuffer& buffer) {
  buffer.data = nullptr;
  buffer.size = kReadAheadBytes;
  while (buffer.size > 0) {
    buffer.data = static_cast<uint8_t*>(platform::FarAlloc(buffer.size));
    if (buffer.data) break;
    buffer.size = uint16_t(buffer.size - 1024);
  }
  // Start as used up, so the first read refills.
  buffer.position = kReadAheadBytes;
  buffer.fill = 0;
  return buffer.data ? 1 : 0;
}

static uint32_t Refill(ReadAheadBuffer& buffer, int16_t file) {
  buffer.fill = uint16_t(platform::FileRead(file, buffer.data, buffer.size));
  buffer.position = 0;
  return buffer.fill;
}

uint32_t ReadAhead(ReadAheadBuffer& buffer, int16_t file, uint8_t* destination, uint32_t count) {
  if (!buffer.data) return platform::FileRead(file, destination, count);
  uint32_t delivered = 0;
  while (delivered < count) {
    if (buffer.position >= buffer.fill && Refill(buffer, file) == 0) break;
    uint32_t take = std::min<uint32_t>(count - delivered, uint32_t(buffer.fill - buffer.position));
    std::memcpy(destination + delivered, buffer.data + buffer.position, take);
    buffer.position = uint16_t(buffer.position + take);
    delivered += take;
  }
  return delivered;
}

int16_t CloseReadAhead(ReadAheadBuffer& buffer) {
  platform::FarFree(buffer.data);
  buffer.data = nullptr;
  buffer.size = 0;
  buffer.fill = 0;
  buffer.position = kReadAheadBytes;
  return 1;
}
