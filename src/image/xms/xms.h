#pragma once
#include <cstdint>

// Client side of the extended-memory driver found through INT 2Fh.

// What a buffer in extended memory knows of the driver: its entry, and a
// small block of conventional memory for the move structure and a bounce area
// (for callers whose buffers lie outside conventional memory).
struct XmsState {
  uint8_t present = 0;
  uint16_t entrySegment = 0, entryOffset = 0;
  uint8_t* moveBlock = nullptr;  // heap block: 16 bytes of move structure, then the bounce area
  uint16_t bounceBytes = 0;
};

constexpr uint16_t kXmsBounceBytes = 2048;

// The move structure as the driver reads it.
struct XmsMoveRequest {
  uint32_t length = 0;
  uint16_t sourceHandle = 0;
  uint32_t sourceOffset = 0;  // seg:off (segment high) when the handle is 0
  uint16_t destHandle = 0;
  uint32_t destOffset = 0;
};

// 1 when a driver is installed (remembered), else 0.
int16_t XmsPresent(XmsState& xms);
// Handle of a block of `kib` KiB, 0 on failure.
uint16_t XmsAllocate(XmsState& xms, uint16_t kib);
int16_t XmsRelease(XmsState& xms, uint16_t handle);
// 1 when the driver moved the bytes, else 0. Needs the move block.
int16_t XmsMove(XmsState& xms, const XmsMoveRequest& move);

// Handle owning ceil(size / 1024) KiB, with the move block obtained, or 0 with
// nothing left behind.
uint16_t AllocXms(XmsState& xms, uint32_t size);
// Gives back the handle and the move block.
void FreeXms(XmsState& xms, uint16_t handle);
// n bytes at byte b of row r (rows of L bytes): n on success, 0 when a move
// failed, -2 when no driver is present. Odd counts touch no byte outside the
// caller's range.
int32_t XmsRead(XmsState& xms, uint8_t* buffer, uint16_t handle, uint32_t b, uint32_t r, uint32_t n, uint32_t L);
int32_t XmsWrite(XmsState& xms, const uint8_t* buffer, uint16_t handle, uint32_t b, uint32_t r, uint32_t n, uint32_t L);
