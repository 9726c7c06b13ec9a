/*
 * Checks how JPEG frames are sorted between two decoders and what the plane decoder makes of those
 * it takes. Small byte builders assemble header segments into streams that are written to disk,
 * then surveyed for layout and colour transform or decoded to confirm that a refused process
 * yields its own status. Corpus pictures are decoded under two machine setups, from memory with a
 * chosen transform, and as a run of units sharing one state, with pixels compared against a
 * reference decode. Images decoded from memory must be freed before the closing check that nothing
 * is held.
 */
#include "jpeg/plane_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "readers/image_rgb.h"
#include "support/compressed_fixture.h"
#include "support/corpus.h"

namespace {

using jpegtest::Picture;

// Keeps the low eight bits of each value. Appending one char at a time lets zero bytes in, where a
// plain C string would end.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s += char(v);
  return s;
}

// The length field counts its own two bytes but not the marker, high byte first: a 14-byte body
// gives n = 16, written 00 10. A body above 65533 bytes would not fit the field.
std::string Segment(int marker, const std::string& body) {
  const size_t n = body.size() + 2;
  return Bytes({0xFF, marker, int(n >> 8), int(n & 255)}) + body;
}

// A frame header: precision, 120 x 80, and (id, factors, table) per component.
std::string Frame(int marker, int precision, std::initializer_list<std::initializer_list<int>> components) {
  std::string body = Bytes({precision, 0, 80, 0, 120, int(components.size())});
  for (auto c : components) {
    auto it = c.begin();
    const int id = *it++, h = *it++, v = *it++;
    // Both sampling factors share one byte, horizontal in the high half: 2 and 1 give 0x21. The
    // trailing 0 selects quantisation table 0, the slot both DQT constants fill.
    body += Bytes({id, h << 4 | v, 0});
  }
  return Segment(marker, body);
}

// The 0 after an id selects DC and AC table 0. The tail 0, 63, 0 spans the whole coefficient range
// in one pass. Three ids make a 10-byte body and a length of 12.
std::string Scan(std::initializer_list<int> ids) {
  std::string body = Bytes({int(ids.size())});
  for (int id : ids) body += Bytes({id, 0});
  return Segment(0xDA, body + Bytes({0, 63, 0}));
}

const std::string kSoi = Bytes({0xFF, 0xD8});
// The explicit 14 is needed because the text holds zero bytes; without it the string would stop
// after "JFIF" and lose version and density.
const std::string kJfif = Segment(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
// The transform is the twelfth and last payload byte, after the five-letter tag and six bytes of
// version and flags.
std::string Adobe(int transform) { return Segment(0xEE, std::string("Adobe\0\x64\0\0\0\0", 11) + char(transform)); }
const std::string kDqt8 = Segment(0xDB, std::string(1, '\0') + std::string(64, '\1'));
// The high half of the first byte, 1, selects two-byte entries, so 64 of them take 128 bytes. Each
// reads as 0x0101 = 257, more than an 8-bit table can hold.
const std::string kDqt16 = Segment(0xDB, std::string(1, '\x10') + std::string(128, '\1'));

class PlaneFrameTest : public CompressedFixture {};

struct SurveyCase {
  const char* what;
  std::string stream;
  bool beyond;
  jpeg::PlaneTransform transform;
};

// Which frames leave the period engine: only those it cannot read right.
TEST_F(PlaneFrameTest, SurveyTakesOnlyTheFramesThePeriodEngineCannotRead) {
  using namespace jpeg;
  const auto ycc = Frame(0xC0, 8, {{1, 2, 1}, {2, 1, 1}, {3, 1, 1}});
  // A JFIF header turns Adobe transform 0 and R, G, B ids back into YCbCr. A scan of one component
  // out of three counts as beyond in the sequential frame but not in the progressive one, and
  // 4:4:0 counts under C0 but not under arithmetic C9. The streams stop at the scan header, with
  // no Huffman tables or coded data, so the survey must answer from headers alone.
  const SurveyCase cases[] = {
      {"baseline 2x1", kSoi + kJfif + kDqt8 + ycc + Scan({1, 2, 3}), false, PLANES_YCBCR},
      {"grey", kSoi + kJfif + kDqt8 + Frame(0xC0, 8, {{1, 2, 2}}) + Scan({1}), false, PLANES_GREY},
      {"Adobe transform 1", kSoi + Adobe(1) + kDqt8 + ycc + Scan({1, 2, 3}), false, PLANES_YCBCR},
      {"Adobe transform 0", kSoi + Adobe(0) + kDqt8 + Frame(0xC0, 8, {{1, 1, 1}, {2, 1, 1}, {3, 1, 1}}) + Scan({1, 2, 3}),
       true, PLANES_RGB},
      {"JFIF and Adobe transform 0", kSoi + kJfif + Adobe(0) + kDqt8 + Frame(0xC0, 8, {{1, 1, 1}, {2, 1, 1}, {3, 1, 1}}) +
                                         Scan({1, 2, 3}), false, PLANES_YCBCR},
      {"R, G, B ids, no JFIF", kSoi + kDqt8 + Frame(0xC0, 8, {{'R', 1, 1}, {'G', 1, 1}, {'B', 1, 1}}) +
                                   Scan({'R', 'G', 'B'}), true, PLANES_RGB},
      {"R, G, B ids under JFIF", kSoi + kJfif + kDqt8 + Frame(0xC0, 8, {{'R', 1, 1}, {'G', 1, 1}, {'B', 1, 1}}) +
                                     Scan({'R', 'G', 'B'}), false, PLANES_YCBCR},
      {"CMYK", kSoi + Adobe(0) + kDqt8 + Frame(0xC0, 8, {{1, 1, 1}, {2, 1, 1}, {3, 1, 1}, {4, 1, 1}}) +
                   Scan({1, 2, 3, 4}), true, PLANES_CMYK},
      {"YCCK", kSoi + Adobe(2) + kDqt8 + Frame(0xC0, 8, {{1, 2, 2}, {2, 1, 1}, {3, 1, 1}, {4, 2, 2}}) +
                   Scan({1, 2, 3, 4}), true, PLANES_YCCK},
      {"4:4:0", kSoi + kJfif + kDqt8 + Frame(0xC0, 8, {{1, 1, 2}, {2, 1, 1}, {3, 1, 1}}) + Scan({1, 2, 3}), true,
       PLANES_YCBCR},
      {"16-bit tables", kSoi + kJfif + kDqt16 + Frame(0xC1, 8, {{1, 2, 2}, {2, 1, 1}, {3, 1, 1}}) + Scan({1, 2, 3}),
       true, PLANES_YCBCR},
      {"one component per sequential scan", kSoi + kJfif + kDqt8 + ycc + Scan({1}), true, PLANES_YCBCR},
      {"one component per progressive scan",
       kSoi + kJfif + kDqt8 + Frame(0xC2, 8, {{1, 2, 1}, {2, 1, 1}, {3, 1, 1}}) + Scan({1}), false, PLANES_YCBCR},
      {"arithmetic 4:4:0", kSoi + kDqt8 + Frame(0xC9, 8, {{1, 1, 2}, {2, 1, 1}, {3, 1, 1}}) + Scan({1, 2, 3}), false,
       PLANES_YCBCR},
      {"12-bit CMYK", kSoi + Adobe(0) + kDqt8 + Frame(0xC1, 12, {{1, 1, 1}, {2, 1, 1}, {3, 1, 1}, {4, 1, 1}}) +
                          Scan({1, 2, 3, 4}), true, PLANES_CMYK},
  };
  for (const SurveyCase& c : cases) {
    SCOPED_TRACE(c.what);
    tm->WriteFile("S.JPG", c.stream);
    const int16_t file = platform::FileOpenRead("S.JPG");
    ASSERT_GT(file, 0);
    FrameSurvey survey;
    // An ASSERT here would leave the test before FileClose and keep the handle open.
    EXPECT_TRUE(SurveyFrame(file, 0, survey));
    platform::FileClose(file);
    EXPECT_EQ(BeyondPeriodLayouts(survey), c.beyond);
    EXPECT_EQ(TransformOf(survey), c.transform);
  }
}

// Processes the decoder does not read are named, whichever decoder meets them.
TEST_F(PlaneFrameTest, RefusedProcessesEndWithTheirOwnCode) {
  const auto three = std::initializer_list<std::initializer_list<int>>{{1, 1, 1}, {2, 1, 1}, {3, 1, 1}};
  // The 12-bit CMYK headers are the same ones the survey test expects to be beyond the period
  // engine.
  const std::pair<const char*, std::string> cases[] = {
      {"lossless", kSoi + kDqt8 + Frame(0xC3, 8, three) + Scan({1, 2, 3})},
      {"hierarchical", kSoi + kDqt8 + Frame(0xC5, 8, three) + Scan({1, 2, 3})},
      {"arithmetic", kSoi + kDqt8 + Frame(0xC9, 8, three) + Scan({1, 2, 3})},
      {"12-bit", kSoi + kDqt8 + Frame(0xC1, 12, three) + Scan({1, 2, 3})},
      {"12-bit CMYK",
       kSoi + Adobe(0) + kDqt8 + Frame(0xC1, 12, {{1, 1, 1}, {2, 1, 1}, {3, 1, 1}, {4, 1, 1}}) + Scan({1, 2, 3, 4})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    // The filler contains no FF, so the next marker after the scan header is the closing EOI.
    tm->WriteFile("P.JPG", c.second + std::string(64, '\x55') + Bytes({0xFF, 0xD9}));
    Picture pic;
    EXPECT_EQ(Decode("P.JPG", pic), STATUS_UNSUPPORTED_PROCESS);
    ExpectNothingHeld();
  }
}

// The plane decoder's pictures on small machines: no EMS or XMS puts the
// image in a swap file; the same pixels come out, and nothing stays behind.
TEST_F(PlaneFrameTest, PlaneFramesDecodeAlikeOnEveryMachine) {
  for (const char* file : {"jpeg/lay-ycck-2x2.jpg", "jpeg/lay-scans.jpg", "jpeg/lay-progressive-2x2-1x2.jpg"}) {
    SCOPED_TRACE(file);
    Use("");
    Picture full;
    ASSERT_EQ(Decode(CorpusDosPath(file), full), STATUS_OK);
    Use("ems=0,xms=0,conventional=200");
    Picture small;
    ASSERT_EQ(Decode(CorpusDosPath(file), small), STATUS_OK);
    EXPECT_EQ(small.rgb, full.rgb);
    ExpectNothingHeld();
  }
}

}  // namespace

namespace {

// A container that knows the colours (TIFF's photometric) overrides the
// markers; a transform that does not fit the components is refused.
TEST_F(PlaneFrameTest, StreamInMemoryTakesTheContainersTransform) {
  std::string bytes;
  ASSERT_TRUE(ReadCorpusFile("jpeg/lay-rgb.jpg", bytes));
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  // Leaves rgb untouched when decoding fails, so a caller may pass a vector it no longer needs.
  // The pixels are copied out before the image storage is freed.
  auto decode = [&](int transform, std::vector<uint8_t>& rgb) {
    ImageBuffer image{};
    jpeg::DataReach reach;
    const StatusCode rc = jpeg::DecodePlaneStream(data, bytes.size(), transform, image, reach);
    // Checked before the status, so it must hold for the refused transform as well.
    EXPECT_EQ(reach.wholeRows, -1);
    if (rc == STATUS_OK) {
      image.rowOrder = 0;
      EXPECT_TRUE(ImageToRgb(image, rgb));
      FreeImageStorage(image);
    }
    return rc;
  };
  std::vector<uint8_t> own, rgb, ycc;
  // With -1 the stream's own markers decide, which gives the baseline for the two overrides.
  ASSERT_EQ(decode(-1, own), STATUS_OK);
  ASSERT_EQ(decode(jpeg::PLANES_RGB, rgb), STATUS_OK);
  ASSERT_EQ(decode(jpeg::PLANES_YCBCR, ycc), STATUS_OK);
  EXPECT_EQ(own, rgb);
  EXPECT_NE(own, ycc);
  EXPECT_EQ(decode(jpeg::PLANES_CMYK, rgb), STATUS_BAD_COLOUR_MODE);
  ExpectNothingHeld();
}

}  // namespace

namespace {

// One run of units takes frames of every kind in turn (other sizes,
// samplings, scans, inks, tables) and gives each the rows its whole-frame
// decode gives: nothing of one unit is left to the next.
TEST_F(PlaneFrameTest, RunOfUnitsMatchesTheWholeFrameDecode) {
  struct Case {
    const char* file;
    int transform;
  };
  // The first file returns at the end, after CMYK, progressive and 16-bit frames, so leftovers
  // from those would show. The CMYK file appears under two transforms to catch a setting carried
  // over.
  const Case cases[] = {{"jpeg/lay-rgb.jpg", -1},        {"jpeg/lay-cmyk.jpg", jpeg::kPlanesInksAsStored},
                        {"jpeg/lay-rgb-2x1.jpg", -1},    {"jpeg/lay-scans.jpg", -1},
                        {"jpeg/lay-ycck-progressive.jpg", -1}, {"jpeg/lay-cmyk.jpg", -1},
                        {"jpeg/lay-q3-16bit.jpg", jpeg::PLANES_RGB}, {"jpeg/lay-rgb.jpg", -1}};
  jpeg::PlaneUnits* run = jpeg::NewPlaneUnits();
  ASSERT_NE(run, nullptr);
  for (const Case& c : cases) {
    std::string bytes;
    ASSERT_TRUE(ReadCorpusFile(c.file, bytes)) << c.file;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    ImageBuffer image{};
    jpeg::DataReach whole, unit;
    ASSERT_EQ(jpeg::DecodePlaneStream(data, bytes.size(), c.transform, image, whole), STATUS_OK) << c.file;
    std::vector<uint8_t> expected(size_t(image.width) * 3);
    // Split after the first bytes as a TIFF unit lies behind its tables.
    const uint32_t head = 2;
    jpeg::PlaneUnitRows rows;
    // The stream is passed as two pieces: the first 2 bytes, then the remaining size - 2 starting
    // at data + 2.
    ASSERT_EQ(jpeg::DecodePlaneUnit(*run, data, head, data + head, uint32_t(bytes.size() - head), c.transform,
                                    uint32_t(image.height), rows, unit),
              STATUS_OK)
        << c.file;
    EXPECT_EQ(unit.wholeRows, whole.wholeRows) << c.file;
    ASSERT_EQ(rows.width, uint32_t(image.width));
    ASSERT_EQ(rows.height, uint32_t(image.height));
    for (int y = 0; y < image.height; ++y) {
      // GetImageRow counts rows in the opposite direction to the unit: for a height of 80, unit
      // row 0 is compared with image row 79.
      ASSERT_EQ(GetImageRow(image, expected.data(), int16_t(image.height - 1 - y), image.width * 3),
                int32_t(image.width) * 3);
      // Rows are located by stride but compared over width * 3 bytes, so padding at a row's end is
      // ignored.
      ASSERT_EQ(std::memcmp(rows.pixels + size_t(y) * rows.stride, expected.data(), expected.size()), 0)
          << c.file << " row " << y;
    }
    FreeImageStorage(image);
  }
  jpeg::FreePlaneUnits(run);
  ExpectNothingHeld();
}

}  // namespace
