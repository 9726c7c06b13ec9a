#pragma once
#include <cstdint>

// Client side of the LIM expanded-memory driver reached by INT 67h.

// What a buffer in expanded memory knows of the driver: found once, then
// remembered, with the page frame and the page last mapped at physical page 0.
struct EmsState {
  uint8_t present = 0;       // 1 once a usable driver (3.2 or later) was found
  uint8_t version = 0;       // BCD version byte the driver reported
  uint8_t lastError = 0;     // AH of the last failing call
  uint16_t frameSegment = 0;
  int32_t mappedPage = -1;   // logical page this client last mapped, -1 none
  const uint8_t* mappedWindow = nullptr;  // host view of physical page 0 at that time
};

constexpr uint32_t kEmsPageBytes = 16384;

// Driver calls: 0 success, 1 the driver answered an error, 2 no usable driver.
int16_t EmsPresent(EmsState& ems);
int16_t EmsAllocate(EmsState& ems, uint16_t pages, uint16_t& handle);
int16_t EmsRelease(EmsState& ems, uint16_t handle);
int16_t EmsPageFrame(EmsState& ems, uint16_t& segment);
int16_t EmsMap(EmsState& ems, uint16_t handle, uint8_t physicalPage, uint16_t logicalPage);

// Handle owning room for `size` bytes (plus a kilobyte of slack), or 0.
uint16_t AllocEms(EmsState& ems, uint32_t size);
// n bytes at byte b of row r (rows of L bytes): 0 on success, else the error
// result. Rows of any length are served, page by page.
int16_t EmsRead(EmsState& ems, uint8_t* buffer, uint16_t handle, uint32_t b, uint32_t r, uint32_t n, uint32_t L);
int16_t EmsWrite(EmsState& ems, const uint8_t* buffer, uint16_t handle, uint32_t b, uint32_t r, uint32_t n, uint32_t L);
