#include "image/image_buffer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "image/storage_kinds.h"
#include "machine/memory/ems_driver.h"
#include "machine/memory/xms_driver.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "support/test_machine.h"

namespace {

TEST(InitImageBuffer, RowLengthRule) {
  struct Case {
    int16_t w, bpp;
    uint16_t bytesPerRow;
    int16_t storedBpp;
  } cases[] = {
      {1, 1, 4, 1},      {9, 1, 4, 1},       {33, 1, 8, 1},      {5, 2, 4, 2},         {9, 4, 8, 4},
      {640, 8, 640, 8},  {3, 16, 8, 16},     {5, 24, 16, 24},    {16000, 32, 64000, 32}, {16383, 32, 65532, 32},
      {100, 12, 0, 32},  {16384, 32, 0, 32},  // unsupported depth; a row too long to store
  };
  for (const Case& c : cases) {
    ImageBuffer ib;
    EXPECT_EQ(InitImageBuffer(ib, c.w, 7, c.bpp), 0);
    EXPECT_EQ(ib.bytesPerRow, c.bytesPerRow) << c.w << " x " << c.bpp;
    EXPECT_EQ(ib.bitsPerPixel, c.storedBpp);
    EXPECT_EQ(ib.imageSize, uint32_t(c.bytesPerRow) * 7);
  }
}

TEST(InitImageBuffer, ResetsStateButKeepsDescriptiveFields) {
  ImageBuffer ib;
  ib.flags = 0xFFFF;
  ib.format = 4;
  ib.blueFirst = 1;
  ib.palette[5] = 99;
  ib.rowOrder = 0;
  ib.posX = 7;
  ib.rowIndex = 3;
  InitImageBuffer(ib, 16, 16, 4);
  EXPECT_EQ(ib.flags, 0x1000 | 0x4000 | 0x8000);
  EXPECT_EQ(ib.colorCount, 16);
  EXPECT_EQ(ib.rowOrder, 2);
  EXPECT_EQ(ib.posX, 0);
  EXPECT_EQ(ib.rowIndex, 0);
  EXPECT_EQ(ib.format, 4);
  EXPECT_EQ(ib.blueFirst, 1);
  EXPECT_EQ(ib.palette[5], 99);
}

TEST(AllocImageStorage, RefusesGeometryThatCannotBeStored) {
  TestMachine t;
  ImageBuffer ib;
  for (auto [w, h, bpp] : {std::tuple{16384, 10, 32}, {0, 10, 8}, {10, 0, 8}, {-5, 10, 8}, {10, -5, 8}}) {
    InitImageBuffer(ib, int16_t(w), int16_t(h), int16_t(bpp));
    EXPECT_EQ(AllocImageStorage(ib, MEM_ANY), STATUS_NO_MEMORY) << w << " x " << h;
    EXPECT_EQ(ib.flags & (IB_ALLOCATED | IB_KIND_BITS), 0);
  }
  EXPECT_EQ(platform::FarLiveBlocks(), 0u);
  EXPECT_EQ(FilesIn(t.dir()), 0u);
}

// Which kind each request obtains, on machines that lack or run short of one.
TEST(AllocImageStorage, KindsTriedInOrderByRequest) {
  struct Case {
    const char* settings;
    uint16_t request;
    int16_t w, h;  // 8 bits per pixel
    const char* kind;
  } cases[] = {
      {"", MEM_ANY, 21844, 3, "conventional"},  // largest block that goes to conventional memory
      {"", MEM_ANY, 16384, 4, "EMS"},           // 65536 bytes do not
      {"ems=0", MEM_ANY, 16384, 4, "XMS"},
      {"ems=0,xms=0", MEM_ANY, 16384, 4, "disk"},
      {"emsver=3.0", MEM_ANY, 16384, 4, "XMS"},  // too old to use
      {"emsver=3.0,xms=0", MEM_ANY, 16384, 4, "disk"},
      {"emsver=3.2", MEM_ANY, 16384, 4, "EMS"},
      {"ems=64", MEM_ANY, 16000, 5, "XMS"},       // EMS too small
      {"conventional=16", MEM_ANY, 100, 200, "EMS"},  // conventional heap too small
      {"", MEM_NOT_CONVENTIONAL, 100, 1, "EMS"},
      {"", 0x04, 100, 1, "EMS"},
      {"", 0x10, 100, 1, "XMS"},
      {"xms=0", 0x10, 100, 1, "disk"},
      {"", 0x20, 100, 1, "XMS"},
      {"xms=0", 0x20, 100, 1, "none"},
      {"", 0x40, 100, 1, "EMS"},
      {"ems=0", 0x40, 100, 1, "disk"},
      {"", 0x80, 100, 1, "disk"},
      {"", 0x101, 100, 1, "conventional"},
      {"", 0x101 | 0x02, 100, 1, "EMS"},
      {"ems=0", 0x101, 16384, 4, "XMS"},
      {"ems=0,xms=0", 0x101, 16384, 4, "none"},  // 0x100 forbids disk
      {"", 0x01 | 0x80, 100, 1, "disk"},         // 0x80 forbids the rest
      {"", 0, 100, 1, "none"},
  };
  for (const Case& c : cases) {
    TestMachine t(c.settings);
    ImageBuffer ib;
    InitImageBuffer(ib, c.w, c.h, 8);
    StatusCode s = AllocImageStorage(ib, c.request);
    std::string where = std::string(c.settings) + " request " + std::to_string(c.request);
    EXPECT_EQ(KindName(ib.flags), c.kind) << where;
    EXPECT_EQ(s, std::string(c.kind) == "none" ? STATUS_NO_MEMORY : STATUS_OK) << where;
    EXPECT_EQ((ib.flags & IB_ALLOCATED) != 0, s == STATUS_OK) << where;
    EXPECT_EQ((ib.flags & IB_DIRECT) != 0, std::string(c.kind) == "conventional") << where;
    FreeImageStorage(ib);
    EXPECT_EQ(ib.flags & (IB_ALLOCATED | IB_KIND_BITS), 0) << where;
    EXPECT_EQ(platform::FarLiveBlocks(), 0u) << where;
    EXPECT_EQ(platform::OpenFileCount(), 0u) << where;
    EXPECT_EQ(FilesIn(t.dir()), 0u) << where;
    if (auto* e = t.m().FindDevice<machine::EmsDriver>()) {
      EXPECT_EQ(e->liveHandles(), 0u) << where;
    }
    if (auto* x = t.m().FindDevice<machine::XmsDriver>()) {
      EXPECT_EQ(x->liveHandles(), 0u) << where;
    }
  }
}

TEST(AllocImageStorage, FileBackedNeedsARasterFormat) {
  TestMachine t;
  ImageBuffer ib;
  InitImageBuffer(ib, 10, 10, 8);
  ASSERT_EQ(AllocImageStorage(ib, MEM_ANY), STATUS_OK);
  ib.format = 10;  // JFIF
  EXPECT_EQ(AllocImageStorage(ib, MEM_FILE_BACKED | MEM_ANY), STATUS_NOT_IN_SOURCE);
  EXPECT_EQ(ib.flags, IB_CONVENTIONAL | IB_DIRECT | IB_ALLOCATED) << "the record unchanged";
  ib.format = 6;
  EXPECT_EQ(AllocImageStorage(ib, MEM_FILE_BACKED | MEM_ANY), STATUS_OK);
  EXPECT_EQ(ib.flags & (IB_FILE_BACKED | IB_DIRECT | IB_ALLOCATED), IB_FILE_BACKED | IB_DIRECT);
  EXPECT_EQ(ib.cacheCapacity, 32768);
  EXPECT_EQ(ImageRowPointer(ib, 0, 0), nullptr);
  uint8_t row[12] = {1, 2, 3};
  EXPECT_EQ(PutImageRow(ib, row, 0, 12), STATUS_NO_MEMORY);
  EXPECT_EQ(GetImageRow(ib, row, 0, 12), STATUS_NO_MEMORY) << "no read procedure";
  t.WriteFile("A.BMP", "BM");
  ib.storageHandle = uint16_t(platform::FileOpenRead("A.BMP"));
  ib.procData = platform::FarAlloc(40);
  FreeImageStorage(ib);
  EXPECT_EQ(ib.flags & IB_KIND_BITS, 0);
  EXPECT_EQ(platform::FarLiveBlocks(), 0u) << "window and procData released";
  EXPECT_EQ(platform::OpenFileCount(), 0u) << "the source closed without a close procedure";
}

TEST(AllocImageStorage, ReplacesStorageAlreadyHeld) {
  TestMachine t;
  ImageBuffer ib;
  InitImageBuffer(ib, 100, 10, 8);
  ASSERT_EQ(AllocImageStorage(ib, MEM_ANY), STATUS_OK);
  ASSERT_EQ(AllocImageStorage(ib, 0x20), STATUS_OK);
  EXPECT_EQ(KindName(ib.flags), "XMS");
  EXPECT_EQ(ib.flags & IB_DIRECT, 0) << "rows are no longer addressable in place";
  FreeImageStorage(ib);
  EXPECT_EQ(platform::FarLiveBlocks(), 0u);
}

TEST(FreeImageStorage, KeepsDirectUntilInitAndIsHarmlessTwice) {
  TestMachine t;
  ImageBuffer ib;
  InitImageBuffer(ib, 64, 4, 8);
  ib.flags |= IB_GRAY | IB_REDUCED;
  ASSERT_EQ(AllocImageStorage(ib, MEM_ANY), STATUS_OK);
  FreeImageStorage(ib);
  EXPECT_EQ(ib.flags, IB_DIRECT | IB_GRAY | IB_REDUCED);
  FreeImageStorage(ib);
  EXPECT_EQ(ib.flags, IB_DIRECT | IB_GRAY | IB_REDUCED);
  InitImageBuffer(ib, 64, 4, 8);
  EXPECT_EQ(ib.flags, 0);
  EXPECT_EQ(platform::FarLiveBlocks(), 0u);
}

TEST(ImageRows, RangeChecksAndClipping) {
  TestMachine t;
  ImageBuffer ib;
  InitImageBuffer(ib, 5, 3, 24);  // 15 packed bytes, 16 stored
  ASSERT_EQ(AllocImageStorage(ib, MEM_ANY), STATUS_OK);
  uint8_t row[64];
  std::memset(row, 0xAB, sizeof row);
  EXPECT_EQ(PutImageRow(ib, row, 0, 64), 16) << "clipped to the row";
  EXPECT_EQ(GetImageRow(ib, row, 3, 16), STATUS_OUT_OF_RANGE);
  EXPECT_EQ(GetImageRow(ib, row, -1, 16), STATUS_OUT_OF_RANGE);
  EXPECT_EQ(PutImageRowAt(ib, row, 1, 6, 4), STATUS_OUT_OF_RANGE);
  EXPECT_EQ(PutImageRowAt(ib, row, 1, -1, 4), STATUS_OUT_OF_RANGE);
  EXPECT_EQ(GetImageRowAt(ib, row, 0, 5, 64), 1) << "what remains after the last pixel";
  EXPECT_EQ(GetImageRowAt(ib, row, 0, 2, 64), 10);
  EXPECT_EQ(ImageRowPointer(ib, 2, 1), ImageRowPointer(ib, 0, 0) + 32 + 3);
  EXPECT_EQ(ImageRowPointer(ib, 3, 0), nullptr);
  FreeImageStorage(ib);
  EXPECT_EQ(GetImageRow(ib, row, 0, 16), STATUS_NO_MEMORY) << "no storage";
}

TEST(ImageRows, ByteOffsetOfAPixelPerDepth) {
  ImageBuffer ib;
  for (auto [bpp, x, offset] : {std::tuple{1, 17, 2}, {2, 9, 2}, {4, 5, 2}, {8, 5, 5}, {16, 5, 10}, {24, 5, 15}, {32, 5, 20}}) {
    InitImageBuffer(ib, 100, 1, int16_t(bpp));
    EXPECT_EQ(RowByteOffset(ib, int16_t(x)), uint32_t(offset)) << bpp;
  }
}

TEST(ClearImageStorage, ZeroesEveryKindAndNamesWhatIsMissing) {
  for (uint16_t request : {uint16_t(MEM_ANY), uint16_t(0x40), uint16_t(0x20), uint16_t(0x80)}) {
    TestMachine t;
    ImageBuffer ib;
    InitImageBuffer(ib, 33, 5, 8);
    ASSERT_EQ(AllocImageStorage(ib, request), STATUS_OK);
    std::vector<uint8_t> ones(36, 1), back(36, 7);
    for (int16_t r = 0; r < 5; ++r) PutImageRow(ib, ones.data(), r, 36);
    EXPECT_EQ(ClearImageStorage(ib), STATUS_OK) << KindName(ib.flags);
    for (int16_t r = 0; r < 5; ++r) {
      ASSERT_EQ(GetImageRow(ib, back.data(), r, 36), 36);
      EXPECT_EQ(back, std::vector<uint8_t>(36, 0)) << KindName(ib.flags);
    }
    FreeImageStorage(ib);
  }
  TestMachine t;
  ImageBuffer ib;
  InitImageBuffer(ib, 33, 5, 8);
  EXPECT_EQ(ClearImageStorage(ib), STATUS_REJECTED);
  ASSERT_EQ(AllocImageStorage(ib, 0x80), STATUS_OK);
  ImageBuffer noHandle = ib, noWindow = ib;
  noHandle.storageHandle = 0;
  noWindow.cacheBuffer = nullptr;
  EXPECT_EQ(ClearImageStorage(noHandle), STATUS_SWAP_NO_HANDLE);
  EXPECT_EQ(ClearImageStorage(noWindow), STATUS_SWAP_NO_BUFFER);
  FreeImageStorage(ib);
}

TEST(CopyImageBuffer, SharesTheStorage) {
  TestMachine t;
  ImageBuffer a, b;
  InitImageBuffer(a, 40, 4, 8);
  std::strcpy(a.fileName, "A.TGA");
  ASSERT_EQ(AllocImageStorage(a, 0x20), STATUS_OK);
  SetImagePosition(a, 3, -4);
  CopyImageBuffer(b, a);
  EXPECT_EQ(b.storageHandle, a.storageHandle);
  EXPECT_STREQ(b.fileName, "A.TGA");
  EXPECT_EQ(b.posY, -4);
  std::vector<uint8_t> row = RowBytes(1, 2, 40), back(40);
  EXPECT_EQ(PutImageRow(a, row.data(), 2, 40), 40);
  EXPECT_EQ(GetImageRow(b, back.data(), 2, 40), 40);
  EXPECT_EQ(back, row);
  FreeImageStorage(b);
  EXPECT_EQ(platform::FarLiveBlocks(), 0u);
}

}  // namespace
