#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <numeric>
#include <random>

#include "image/ems/ems.h"
#include "image/image_buffer.h"
#include "image/storage_kinds.h"
#include "image/xms/xms.h"
#include "machine/memory/ems_driver.h"
#include "machine/memory/xms_driver.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "support/test_machine.h"

namespace {

struct KindCase {
  const char* name;
  const char* settings;
  uint16_t request;
};

const KindCase kKinds[] = {
    {"conventional", "", MEM_ANY},
    {"EMS", "ems=4096", 0x40},
    {"XMS", "", 0x20},
    {"disk", "", 0x80},
    {"disk", "conventional=16", 0x80},  // no room for the window: straight to the file
};

struct Geometry {
  int16_t w, h, bpp;
};

std::vector<int> Order(const std::string& how, int n, uint32_t seed) {
  std::vector<int> v(static_cast<size_t>(n));
  std::iota(v.begin(), v.end(), 0);
  if (how == "backward") std::reverse(v.begin(), v.end());
  if (how == "random") std::shuffle(v.begin(), v.end(), std::mt19937(seed));
  return v;
}

// A heap block of n bytes with guard bytes after it, so that a row operation
// that writes past its count is seen.
struct Guarded {
  static constexpr size_t kGuard = 16;
  uint8_t* p;
  size_t n;
  explicit Guarded(size_t bytes) : p(static_cast<uint8_t*>(platform::FarAlloc(uint32_t(bytes + kGuard)))), n(bytes) {
    if (p) std::memset(p, 0xEE, bytes + kGuard);
  }
  ~Guarded() { platform::FarFree(p); }
  bool GuardIntact() const {
    for (size_t i = 0; i < kGuard; ++i)
      if (p[n + i] != 0xEE) return false;
    return true;
  }
};

void ExpectNothingLeft(TestMachine& t, const std::string& where) {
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

// Rows written in one order come back the same in another, through every
// kind, for short rows, rows longer than an EMS page and rows longer than the
// swap window.
TEST(ImageStorage, RowsRoundTripThroughEveryKind) {
  const Geometry geometries[] = {{37, 29, 24}, {1, 40, 1}, {6000, 7, 24}, {16000, 3, 32}, {301, 250, 4}};
  const std::pair<const char*, const char*> orders[] = {
      {"forward", "backward"}, {"backward", "forward"}, {"random", "random"}, {"forward", "forward"}};
  for (const KindCase& k : kKinds) {
    for (const Geometry& g : geometries) {
      for (auto [writeOrder, readOrder] : orders) {
        TestMachine t(k.settings);
        ImageBuffer ib;
        InitImageBuffer(ib, g.w, g.h, g.bpp);
        if (std::string(k.name) == "conventional" && ib.imageSize > 65535) continue;
        std::string where = std::string(k.name) + " " + k.settings + " " + std::to_string(g.w) + "x" +
                            std::to_string(g.h) + "x" + std::to_string(g.bpp) + " " + writeOrder + "/" + readOrder;
        ASSERT_EQ(AllocImageStorage(ib, k.request), STATUS_OK) << where;
        ASSERT_EQ(KindName(ib.flags), k.name) << where;
        EXPECT_EQ(ImageRowPointer(ib, 0, 0) != nullptr, std::string(k.name) == "conventional") << where;
        const uint32_t L = ib.bytesPerRow;
        // Written from conventional memory where the heap allows, read into host memory.
        Guarded line(L);
        for (int r : Order(writeOrder, g.h, 1)) {
          std::vector<uint8_t> row = RowBytes(7, r, L);
          const uint8_t* from = row.data();
          if (line.p) from = static_cast<const uint8_t*>(std::memcpy(line.p, row.data(), L));
          ASSERT_EQ(PutImageRow(ib, from, int16_t(r), L), int32_t(L)) << where << " row " << r;
        }
        std::vector<uint8_t> back(L);
        for (int r : Order(readOrder, g.h, 2)) {
          std::fill(back.begin(), back.end(), 0);
          ASSERT_EQ(GetImageRow(ib, back.data(), int16_t(r), L), int32_t(L)) << where << " row " << r;
          ASSERT_EQ(back, RowBytes(7, r, L)) << where << " row " << r;
        }
        FreeImageStorage(ib);
        platform::FarFree(line.p);
        line.p = nullptr;
        ExpectNothingLeft(t, where);
      }
    }
  }
}

// Pieces of rows at any pixel and of any length, odd ones included, touch
// exactly their bytes: the caller's buffer past the count and the stored
// bytes around them stay as they were.
TEST(ImageStorage, PartialRowsTouchOnlyTheirBytes) {
  for (const KindCase& k : kKinds) {
    TestMachine t(k.settings);
    ImageBuffer ib;
    InitImageBuffer(ib, 301, 9, 8);  // 304 bytes a row
    ASSERT_EQ(AllocImageStorage(ib, k.request), STATUS_OK) << k.name;
    const uint32_t L = ib.bytesPerRow;
    std::vector<std::vector<uint8_t>> model;
    for (int r = 0; r < 9; ++r) {
      model.push_back(RowBytes(3, r, L));
      ASSERT_EQ(PutImageRow(ib, model.back().data(), int16_t(r), L), int32_t(L));
    }
    std::mt19937 rng(5);
    for (int i = 0; i < 200; ++i) {
      int16_t r = int16_t(rng() % 9), x = int16_t(rng() % 302);
      uint32_t n = rng() % 40;
      uint32_t expect = std::min<uint32_t>(n, L - uint32_t(x));
      std::string where = std::string(k.name) + " row " + std::to_string(r) + " x " + std::to_string(x) + " n " +
                          std::to_string(n);
      if (rng() % 2) {
        std::vector<uint8_t> piece = RowBytes(99, i, n);
        ASSERT_EQ(PutImageRowAt(ib, piece.data(), r, x, n), int32_t(expect)) << where;
        std::copy_n(piece.begin(), expect, model[size_t(r)].begin() + x);
      } else {
        Guarded out(n);
        ASSERT_TRUE(out.p);
        ASSERT_EQ(GetImageRowAt(ib, out.p, r, x, n), int32_t(expect)) << where;
        EXPECT_TRUE(std::equal(out.p, out.p + expect, model[size_t(r)].begin() + x)) << where;
        EXPECT_TRUE(out.GuardIntact()) << where;
      }
    }
    std::vector<uint8_t> back(L);
    for (int r = 0; r < 9; ++r) {
      ASSERT_EQ(GetImageRow(ib, back.data(), int16_t(r), L), int32_t(L));
      EXPECT_EQ(back, model[size_t(r)]) << k.name << " row " << r;
    }
    FreeImageStorage(ib);
    ExpectNothingLeft(t, k.name);
  }
}

TEST(ImageStorage, PagesAndKilobytesAsked) {
  TestMachine t("ems=256,xms=64");
  auto* ems = t.m().FindDevice<machine::EmsDriver>();
  auto* xms = t.m().FindDevice<machine::XmsDriver>();
  EmsState e;
  XmsState x;
  uint16_t eh = AllocEms(e, 40960);
  ASSERT_NE(eh, 0);
  EXPECT_EQ(ems->freePages(), 16 - 3);
  uint16_t xh = AllocXms(x, 1025);
  ASSERT_NE(xh, 0);
  EXPECT_EQ(xms->freeKb(), 64u - 2);
  EXPECT_EQ(EmsRelease(e, eh), 0);
  FreeXms(x, xh);
  EXPECT_EQ(ems->freePages(), 16);
  EXPECT_EQ(xms->freeKb(), 64u);
  EXPECT_EQ(platform::FarLiveBlocks(), 0u);
}

// Sequential rows map each EMS page once; two images in EMS used in turn
// (as palette generation does) still see their own pages.
TEST(ImageStorage, EmsMapsOnlyWhenThePageChanges) {
  TestMachine t;
  auto* ems = t.m().FindDevice<machine::EmsDriver>();
  ImageBuffer a, b;
  InitImageBuffer(a, 4000, 40, 8);
  InitImageBuffer(b, 1000, 40, 8);
  ASSERT_EQ(AllocImageStorage(a, MEM_NOT_CONVENTIONAL), STATUS_OK);
  ASSERT_EQ(AllocImageStorage(b, MEM_NOT_CONVENTIONAL), STATUS_OK);
  ASSERT_EQ(KindName(a.flags), "EMS");
  ASSERT_EQ(KindName(b.flags), "EMS");
  uint64_t before = ems->mapCalls();
  for (int16_t r = 0; r < 40; ++r) ASSERT_EQ(PutImageRow(a, RowBytes(1, r, 4000).data(), r, 4000), 4000);
  EXPECT_EQ(ems->mapCalls() - before, 10u) << "160000 bytes lie in 10 pages";
  for (int16_t r = 0; r < 40; ++r) {
    ASSERT_EQ(PutImageRow(b, RowBytes(2, r, 1000).data(), r, 1000), 1000);
    ASSERT_EQ(PutImageRow(a, RowBytes(3, r, 4000).data(), r, 4000), 4000);
  }
  std::vector<uint8_t> back(4000);
  for (int16_t r = 39; r >= 0; --r) {
    ASSERT_EQ(GetImageRow(a, back.data(), r, 4000), 4000);
    ASSERT_EQ(back, RowBytes(3, r, 4000)) << r;
    ASSERT_EQ(GetImageRow(b, back.data(), r, 1000), 1000);
    ASSERT_TRUE(std::equal(back.begin(), back.begin() + 1000, RowBytes(2, r, 1000).begin())) << r;
  }
  FreeImageStorage(a);
  FreeImageStorage(b);
  ExpectNothingLeft(t, "EMS");
}

TEST(ImageStorage, TransferFailuresAreReportedPerCall) {
  TestMachine t;
  uint8_t row[64] = {};
  for (uint16_t request : {uint16_t(0x40), uint16_t(0x20)}) {
    ImageBuffer ib, gone;
    InitImageBuffer(ib, 64, 4, 8);
    ASSERT_EQ(AllocImageStorage(ib, request), STATUS_OK);
    CopyImageBuffer(gone, ib);
    FreeImageStorage(ib);  // the handle is gone under the copy
    EXPECT_EQ(GetImageRow(gone, row, 1, 64), 0) << KindName(gone.flags);
    EXPECT_EQ(PutImageRow(gone, row, 1, 64), 0) << KindName(gone.flags);
  }
  ImageBuffer ib;
  InitImageBuffer(ib, 64, 4, 8);
  ASSERT_EQ(AllocImageStorage(ib, 0x20), STATUS_OK);
  ImageBuffer noDriver = ib;
  noDriver.xms.present = 0;
  EXPECT_EQ(GetImageRow(noDriver, row, 0, 64), STATUS_REJECTED);
  FreeImageStorage(ib);
  EXPECT_EQ(platform::FarLiveBlocks(), 0u);
}

// With the conventional heap exhausted XMS cannot have its move block: the
// kind fails with no handle left behind, and the next kind is taken.
TEST(ImageStorage, ShortAllocationLeavesNothingBehind) {
  TestMachine t("ems=0");
  std::vector<void*> hog;
  while (platform::FarCoreLeft() >= 16) hog.push_back(platform::FarAlloc(platform::FarCoreLeft()));
  ImageBuffer ib;
  InitImageBuffer(ib, 100, 100, 8);
  EXPECT_EQ(AllocImageStorage(ib, 0x20), STATUS_NO_MEMORY);
  EXPECT_EQ(t.m().FindDevice<machine::XmsDriver>()->liveHandles(), 0u);
  EXPECT_EQ(AllocImageStorage(ib, MEM_ANY), STATUS_OK);
  EXPECT_EQ(KindName(ib.flags), "disk") << "a swap file without a window";
  FreeImageStorage(ib);
  for (void* p : hog) platform::FarFree(p);
  ExpectNothingLeft(t, "exhausted heap");
}

TEST(SwapFile, NamedInTmpWhateverItsLengthAndDeletedOnRelease) {
  TestMachine t;
  std::filesystem::create_directories(t.dir() / "A-RATHER-LONG-DIRECTORY-NAME" / "FOR-SWAP-FILES");
  t.m().environment["TMP"] = "\\A-RATHER-LONG-DIRECTORY-NAME\\FOR-SWAP-FILES";
  ImageBuffer ib;
  InitImageBuffer(ib, 1000, 100, 24);
  ASSERT_EQ(AllocImageStorage(ib, 0x80), STATUS_OK);
  EXPECT_EQ(ib.swapFileName.rfind("\\A-RATHER-LONG-DIRECTORY-NAME\\FOR-SWAP-FILES\\VX", 0), 0u) << ib.swapFileName;
  std::filesystem::path host = t.m().dos().HostPath(ib.swapFileName);
  ASSERT_TRUE(std::filesystem::exists(host));
  EXPECT_EQ(std::filesystem::file_size(host), ib.imageSize) << "zero-filled to full length";
  FreeImageStorage(ib);
  EXPECT_FALSE(std::filesystem::exists(host));
  ExpectNothingLeft(t, "TMP");

  t.m().environment["TMP"] = "\\NO-SUCH-DIRECTORY";
  EXPECT_EQ(AllocImageStorage(ib, 0x80), STATUS_NO_MEMORY) << "no swap file can be made there";
  EXPECT_EQ(ib.flags & (IB_ALLOCATED | IB_KIND_BITS), 0);
  ExpectNothingLeft(t, "missing TMP directory");

  t.m().environment.erase("TMP");
  ASSERT_EQ(AllocImageStorage(ib, 0x80), STATUS_OK);
  EXPECT_EQ(ib.swapFileName.rfind(".\\VX", 0), 0u) << ib.swapFileName;
  EXPECT_EQ(FilesIn(t.dir()), 1u);
  FreeImageStorage(ib);
  ExpectNothingLeft(t, "current directory");
}

TEST(SwapFile, DescendingReadsFillEachWindowOnce) {
  TestMachine t;
  ImageBuffer ib;
  InitImageBuffer(ib, 2000, 80, 32);  // 8000 bytes a row, 640000 in all
  ASSERT_EQ(AllocImageStorage(ib, 0x80), STATUS_OK);
  uint64_t beforeFill = t.m().dos().ReadCount();
  for (int16_t r = 0; r < 80; ++r) ASSERT_EQ(PutImageRow(ib, RowBytes(4, r, 8000).data(), r, 8000), 8000);
  EXPECT_EQ(t.m().dos().ReadCount(), beforeFill) << "a fresh file's zeros are not read back";
  const uint64_t windows = (ib.imageSize + 32767) / 32768;
  std::vector<uint8_t> back(8000);
  for (bool down : {true, false}) {
    uint64_t before = t.m().dos().ReadCount();
    for (int i = 0; i < 80; ++i) {
      int16_t r = int16_t(down ? 79 - i : i);
      ASSERT_EQ(GetImageRow(ib, back.data(), r, 8000), 8000);
      ASSERT_EQ(back, RowBytes(4, r, 8000)) << r;
    }
    EXPECT_LE(t.m().dos().ReadCount() - before, windows + 1) << (down ? "descending" : "ascending");
  }
  FreeImageStorage(ib);
  ExpectNothingLeft(t, "descending");
}

// Without the zero fill the file starts empty; rows written in any order,
// windows shared by several rows included, read back as written.
TEST(SwapFile, UnclearedFileKeepsEveryRowWritten) {
  for (const char* order : {"forward", "backward", "random"}) {
    TestMachine t;
    ImageBuffer ib;
    InitImageBuffer(ib, 2000, 80, 32);  // 8000 bytes a row: windows hold parts of rows
    ASSERT_EQ(AllocImageStorage(ib, 0x80 | MEM_UNCLEARED), STATUS_OK);
    EXPECT_EQ(std::filesystem::file_size(t.m().dos().HostPath(ib.swapFileName)), 0u) << order;
    for (int r : Order(order, 80, 3)) ASSERT_EQ(PutImageRow(ib, RowBytes(5, r, 8000).data(), int16_t(r), 8000), 8000);
    std::vector<uint8_t> back(8000);
    for (int r : Order("random", 80, 4)) {
      ASSERT_EQ(GetImageRow(ib, back.data(), int16_t(r), 8000), 8000) << order << " row " << r;
      ASSERT_EQ(back, RowBytes(5, r, 8000)) << order << " row " << r;
    }
    FreeImageStorage(ib);
    ExpectNothingLeft(t, order);
  }
}

// A file size limit stands in for a full disk: the zero fill fails quietly,
// the first row write that cannot be stored says -5, and release still
// deletes the file.
TEST(SwapFile, FullDiskShowsAtTheFirstFailingWrite) {
  TestMachine t;
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 100000;
  setrlimit(RLIMIT_FSIZE, &small);

  ImageBuffer ib;
  InitImageBuffer(ib, 1000, 100, 24);  // 300000 bytes
  StatusCode allocated = AllocImageStorage(ib, 0x80);
  int failedAt = -1;
  int32_t failure = 0;
  for (int16_t r = 0; r < 100 && allocated == STATUS_OK; ++r) {
    int32_t s = PutImageRow(ib, RowBytes(5, r, 3000).data(), r, 3000);
    if (s != 3000) {
      failedAt = r;
      failure = s;
      break;
    }
  }
  // Rows that were stored read back whole.
  std::vector<uint8_t> back(3000);
  bool storedRowsIntact = true;
  for (int16_t r = 0; r < 20 && allocated == STATUS_OK; ++r)
    storedRowsIntact &= GetImageRow(ib, back.data(), r, 3000) == 3000 && back == RowBytes(5, r, 3000);
  FreeImageStorage(ib);
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);

  ASSERT_EQ(allocated, STATUS_OK);
  EXPECT_EQ(failure, STATUS_SWAP_WRITE_SHORT);
  EXPECT_GT(failedAt, 20);
  EXPECT_LT(failedAt, 100);
  EXPECT_TRUE(storedRowsIntact);
  ExpectNothingLeft(t, "full disk");
}

// A swap file whose handle went away, with and without a window: the seek
// says so, and release still deletes the file.
TEST(SwapFile, LostHandleShowsAsASeekFailure) {
  for (const char* settings : {"", "conventional=16"}) {
    TestMachine t(settings);
    ImageBuffer ib;
    InitImageBuffer(ib, 1000, 100, 8);
    ASSERT_EQ(AllocImageStorage(ib, 0x80), STATUS_OK);
    platform::FileClose(int16_t(ib.storageHandle));
    std::vector<uint8_t> row(1000, 9);
    int32_t first = 1000;
    for (int16_t r = 0; r < 100 && first == 1000; ++r) first = PutImageRow(ib, row.data(), r, 1000);
    EXPECT_EQ(first, STATUS_SEEK_FAILED) << settings;
    FreeImageStorage(ib);
    ExpectNothingLeft(t, settings);
  }
}

TEST(SwapFile, WithoutAWindowReadsStraightFromTheFile) {
  TestMachine t("conventional=16");
  ImageBuffer ib;
  InitImageBuffer(ib, 100, 10, 8);
  ASSERT_EQ(AllocImageStorage(ib, 0x80), STATUS_OK);
  EXPECT_EQ(ib.cacheBuffer, nullptr);
  uint8_t row[100];
  EXPECT_EQ(GetImageRow(ib, row, 9, 100), STATUS_SHORT_READ) << "nothing written there yet";
  EXPECT_EQ(PutImageRow(ib, RowBytes(6, 9, 100).data(), 9, 100), 100);
  EXPECT_EQ(GetImageRow(ib, row, 9, 100), 100);
  EXPECT_TRUE(std::equal(row, row + 100, RowBytes(6, 9, 100).begin()));
  FreeImageStorage(ib);
  ExpectNothingLeft(t, "no window");
}

// File-backed rows: the reader's procedures over its own file.
struct Source {
  int reads = 0;
};

int32_t ReadSource(int16_t handle, uint32_t offset, uint8_t* buffer, uint32_t count, void* data) {
  ++static_cast<Source*>(data)->reads;
  if (platform::FileSeek(handle, int32_t(offset), 0) != int32_t(offset)) return 0;
  return int32_t(platform::FileRead(handle, buffer, count));
}

int16_t CloseSource(int16_t handle, void*) {
  platform::FileClose(handle);
  return 1;
}

TEST(FileBacked, RowsComeFromTheSourceInAnyOrder) {
  TestMachine t;
  const int16_t w = 1500, h = 60;
  const uint32_t stride = 3 * w + 6;  // the file's rows carry bytes of their own
  std::string bytes;
  for (int r = 0; r < h; ++r) {
    std::vector<uint8_t> row = RowBytes(8, r, stride);
    bytes.append(row.begin(), row.end());
  }
  t.WriteFile("SOURCE.TGA", bytes);
  for (const char* order : {"backward", "forward", "random"}) {
    ImageBuffer ib;
    InitImageBuffer(ib, w, h, 24);
    ib.format = 4;
    ASSERT_EQ(AllocImageStorage(ib, MEM_FILE_BACKED), STATUS_OK);
    auto* src = static_cast<Source*>(platform::FarAlloc(sizeof(Source)));
    new (src) Source();
    ib.storageHandle = uint16_t(platform::FileOpenRead("SOURCE.TGA"));
    ib.readProc = ReadSource;
    ib.closeProc = CloseSource;
    ib.procData = src;
    ib.sourceStride = uint16_t(stride);
    std::vector<uint8_t> back(ib.bytesPerRow);
    for (int r : Order(order, h, 3)) {
      ASSERT_EQ(GetImageRow(ib, back.data(), int16_t(r), ib.bytesPerRow), int32_t(ib.bytesPerRow)) << order << r;
      ASSERT_TRUE(std::equal(back.begin(), back.end(), RowBytes(8, r, stride).begin())) << order << " row " << r;
    }
    if (std::string(order) != "random") {
      EXPECT_LE(src->reads, int(bytes.size() / 32768 + 2)) << order << ": each window read once";
    }
    FreeImageStorage(ib);
    EXPECT_EQ(platform::FarLiveBlocks(), 0u) << "window and procData released";
    EXPECT_EQ(platform::OpenFileCount(), 0u) << "closeProc called";
  }
}

}  // namespace
