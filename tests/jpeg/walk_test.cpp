#include "jpeg/walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "jpeg/decode_support.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "support/test_machine.h"

namespace {

using jpegtest::Container;
using jpegtest::Picture;

const std::string kCorpus = TORVIS_CORPUS_DIR;

struct Row {
  std::string file, format, reference, compare, note;
};

std::vector<Row> ManifestRows() {
  std::vector<Row> rows;
  for (const char* name : {"MANIFEST.tsv", "MANIFEST.vorn_jtif.tsv"}) {
    std::ifstream in(kCorpus + "/" + name);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::vector<std::string> f;
      std::stringstream ss(line);
      std::string cell;
      while (std::getline(ss, cell, '\t')) f.push_back(cell);
      if (f.size() < 9) continue;
      if (f[0].rfind("jpeg/", 0) != 0 && f[0].rfind("vorn/", 0) != 0 && f[0].rfind("jtif/", 0) != 0) continue;
      rows.push_back({f[0], f[1], f[5], f[6], f[8]});
    }
  }
  return rows;
}

class CorpusDecode : public ::testing::Test {
 protected:
  CorpusDecode() { machine_.m().dos().MapDrive('D', kCorpus); }
  StatusCode Decode(const std::string& file, Picture& pic, jpegtest::DecodeOptions* o = nullptr) {
    return jpegtest::DecodePicture("D:/" + file, jpegtest::ContainerOf(file), pic, o);
  }
  TestMachine machine_;
};

// Every decodable JPEG-family file of the corpus reaches 40 dB against its
// reference; the refused ones end with their code; none leaks.
TEST_F(CorpusDecode, EveryFileReachesThePsnrFloorOrEndsWithItsCode) {
  std::vector<double> psnrs;
  std::string worst;
  double worstPsnr = 1e9;
  int decoded = 0;
  for (const Row& row : ManifestRows()) {
    SCOPED_TRACE(row.file);
    size_t blocks = platform::FarLiveBlocks();
    Picture pic;
    StatusCode rc = Decode(row.file, pic);
    EXPECT_EQ(platform::FarLiveBlocks(), blocks);
    EXPECT_EQ(platform::OpenFileCount(), 0u);
    const std::string tag = "expected StatusCode ";
    if (size_t at = row.note.find(tag); at != std::string::npos) {
      EXPECT_EQ(rc, std::atoi(row.note.c_str() + at + tag.size()));
      continue;
    }
    if (row.compare != "psnr") {
      EXPECT_LE(rc, 0);
      continue;
    }
    ASSERT_EQ(rc, 0);
    Picture ref;
    ASSERT_TRUE(jpegtest::ReadPng(kCorpus + "/" + row.reference, ref));
    ASSERT_EQ(pic.width, ref.width);
    ASSERT_EQ(pic.height, ref.height);
    double psnr = jpegtest::Psnr(pic, ref);
    EXPECT_GE(psnr, 40.0);
    psnrs.push_back(psnr);
    if (psnr < worstPsnr) worstPsnr = psnr, worst = row.file;
    ++decoded;
  }
  ASSERT_GT(decoded, 40);
  std::sort(psnrs.begin(), psnrs.end());
  RecordProperty("lowest_psnr", std::to_string(psnrs.front()));
  RecordProperty("median_psnr", std::to_string(psnrs[psnrs.size() / 2]));
  std::printf("%d files: lowest PSNR %.2f dB (%s), median %.2f dB\n", decoded, psnrs.front(), worst.c_str(),
              psnrs[psnrs.size() / 2]);
}

}  // namespace
