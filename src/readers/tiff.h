#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/status.h"
#include "readers/frame.h"
#include "readers/tiff_decode.h"

// Where the reader stands in the strip list. Byte counts are cut to what the
// file holds behind each offset, so no strip reaches past the file's end.
struct TiffStripState {
  const uint32_t* offsets = nullptr;
  const uint32_t* byteCounts = nullptr;
  uint16_t stripCount = 0;
  uint32_t fileLength = 0;
  int32_t index = -1;  // the current strip; -1 before the first
  uint32_t left = 0;   // its bytes not yet read
  uint32_t last = 0xFFFFFFFFu;  // reads never move past this strip
};

// Bytes of strip i that lie inside the file.
uint32_t TiffStripBytes(const TiffStripState& strips, uint16_t i);
// Moves to strip i (seeking there): false when the list has no strip i.
bool StartTiffStrip(TiffStripState& strips, TiffByteInput& input, uint32_t i);
// Up to `count` bytes of the strips from where the reader stands, moving on
// to the next strip when one is used up; the number read (fewer only when the
// strip list ends).
uint32_t ReadStripBytes(TiffByteInput& input, TiffStripState& strips, uint32_t count, uint8_t* destination);

// What the reader needs of the first directory beyond the directory record:
// every BitsPerSample value, FillOrder and PlanarConfiguration.
struct TiffSampleLayout {
  uint16_t sampleBits = 0;  // the common BitsPerSample, 0 when the samples differ
  uint16_t fillOrder = 1;
  uint16_t planar = 1;
};

// The file-backed source: strips read in place, for uncompressed files.
struct TiffSourceData {
  uint16_t compression;
  uint32_t filePosition;
  uint32_t* stripOffsets;
  uint32_t* stripByteCounts;
  uint32_t* stripOffsetsCopy;
  uint32_t* stripByteCountsCopy;
  uint16_t stripCount;  // entries of both arrays
};
int16_t TiffSourceOpen(int16_t handle, void* data);
int32_t TiffSourceRead(int16_t handle, uint32_t offset, uint8_t* destination, uint32_t count, void* data);
int16_t TiffSourceClose(int16_t handle, void* data);

// Why the TIFF reader refuses the file at `path` (a host or DOS path on the
// current machine), in words, into `reason`: true when it would refuse it
// for a feature it does not read or a damaged layout, false when it takes
// the file or cannot say. `hasJpeg`: a JPEG decoder is handed to the reader.
bool DescribeTiffRefusal(const char* path, bool hasJpeg, char* reason, size_t reasonSize);
