#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "machine/targa/targa_board.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "support/corpus.h"
#include "support/png.h"
#include "support/test_machine.h"
#include "support/viewer_run.h"
#include "viewer/program.h"

namespace {

// Every raster file of the corpus that decodes exactly lands on the board at
// its own size, bottom row on line 0, within the board's depth.
TEST(ViewOnTarga, CorpusRasterFilesLandOnTheBoard) {
  struct Board {
    const char* settings;
    const char* targaset;
    int keepBits;
  } boards[] = {{"targa=32", "T32", 8}, {"targa=16", "", 5}};
  int checked = 0;
  for (const char* folder : {"tga/", "bmp/", "pcx/", "gif/", "tiff/"}) {
    for (const ManifestRow& row : ManifestRows(folder)) {
      if (row.compare != "exact" || row.format <= 0) continue;
      ReferencePicture ref;
      std::string bytes;
      ASSERT_TRUE(ReadCorpusReference(row.reference, ref) && ReadCorpusFile(row.file, bytes));
      std::string ext = row.file.substr(row.file.rfind('.'));
      // A TGA keeps the position its header's origin gives it.
      int originX = 0, originY = 0;
      if (row.format == 4 && bytes.size() >= 18) {
        originX = uint8_t(bytes[8]) | uint8_t(bytes[9]) << 8;
        originY = uint8_t(bytes[10]) | uint8_t(bytes[11]) << 8;
      }
      for (const Board& b : boards) {
        TestMachine tm(b.settings);
        tm.m().environment["TARGASET"] = b.targaset;
        tm.m().dos().SetMemoryFile("PICTURE" + ext, bytes);
        size_t blocks = platform::FarLiveBlocks();
        EXPECT_EQ(RunViewer({"PICTURE" + ext, "/T0", "/TA"}), 18) << row.file;
        EXPECT_EQ(tm.transcript().find("ERROR"), std::string::npos) << row.file << "\n" << tm.transcript();
        EXPECT_EQ(platform::FarLiveBlocks(), blocks) << row.file;
        EXPECT_EQ(platform::OpenFileCount(), 0u) << row.file;
        machine::Picture frame = tm.m().targa->ScanOut();
        int mismatches = 0;
        for (int y = 0; y < ref.height; ++y) {
          int line = originY + ref.height - 1 - y;  // board lines count upward
          if (line >= machine::TargaBoard::kShownLines) continue;
          for (int x = 0; x < ref.width && originX + x < machine::TargaBoard::kWidth; ++x) {
            const uint8_t* want = &ref.rgb[(size_t(y) * ref.width + x) * 3];
            const uint8_t* got =
                &frame.rgb[(size_t(machine::TargaBoard::kShownLines - 1 - line) * 512 + size_t(originX + x)) * 3];
            for (int c = 0; c < 3; ++c)
              if ((want[c] >> (8 - b.keepBits)) != (got[c] >> (8 - b.keepBits))) ++mismatches;
          }
        }
        EXPECT_EQ(mismatches, 0) << row.file << " on " << b.settings;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 100);
}

// TARGA switches naming a segment where the board does not answer (B000h,
// D000h, E000h, F000h): the board's ports still answer, so the view runs and
// its rows go nowhere; the frame stays empty and nothing is written elsewhere.
TEST(ViewOnTarga, SwitchesNamingAnEmptySegmentGiveAnEmptyFrame) {
  const char* files[] = {"jpeg/gen-641x479.jpg", "vorn/v12_double_grey_640.vrn", "jtif/j02_tiles_contiguous.tif",
                         "tga/pil-200x32_l_bl_raw.tga"};
  for (const char* switches : {"237", "347", "247", "2347"}) {
    for (const char* file : files) {
      SCOPED_TRACE(std::string(switches) + " " + file);
      TestMachine tm;
      tm.m().environment["TARGA"] = switches;
      std::string name = std::string("PICTURE") + std::strrchr(file, '.');
      tm.m().dos().SetMemoryFile(name, CorpusBytes(file));
      size_t blocks = platform::FarLiveBlocks();
      EXPECT_EQ(RunViewer({name, "/T0", "/TA"}), 18);
      EXPECT_EQ(tm.transcript().find("ERROR"), std::string::npos) << tm.transcript();
      EXPECT_EQ(platform::FarLiveBlocks(), blocks);
      EXPECT_EQ(platform::OpenFileCount(), 0u);
      machine::Picture frame = tm.m().targa->ScanOut();
      EXPECT_EQ(std::count(frame.rgb.begin(), frame.rgb.end(), 0), std::ptrdiff_t(frame.rgb.size()));
    }
  }
}

TEST(ViewOnTarga, NoBoardEndsWithTheInitialisationError) {
  TestMachine tm("targa=none");
  tm.WriteFile("A.TGA", "x");
  EXPECT_EQ(RunViewer({"*.TGA", "/TA"}), 0);
  EXPECT_EQ(tm.transcript(), "TARGA Initialization error\n\n");
}

}  // namespace
