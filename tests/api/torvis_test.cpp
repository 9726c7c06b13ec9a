/*
 * Checks the C interface against the corpus manifest, the torvis-topng tool, the viewer's own
 * captures, and itself: memory against file, sixteen threads against one. Most decodes end in
 * FromPicture, which copies code, reason, size and pixels into a Decoded and frees the library's
 * buffer, so the tests compare plain values. The fixture points TMPDIR at a fresh directory for
 * each test, and several tests finish by requiring that it is empty; a test that does so must
 * first remove whatever it put there itself.
 */
#include "torvis/torvis.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/corpus.h"
#include "support/png.h"

namespace fs = std::filesystem;

namespace {

// A copy that outlives the library's buffer; rgb stays empty when the call gave no pixels.
struct Decoded {
  int code = 0;
  std::string reason;
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

Decoded FromPicture(int code, torvis_picture& p) {
  Decoded d;
  d.code = code;
  // Taken before torvis_picture_free is called, so it is still the reason of the decode.
  d.reason = torvis_last_reason();
  d.width = p.width;
  d.height = p.height;
  // The cast comes first so that the product is computed as size_t and not in 32 bits. Rows follow
  // one another without padding, three bytes a pixel: 3000 x 2000 gives 18,000,000 bytes.
  if (p.pixels) d.rgb.assign(p.pixels, p.pixels + size_t(p.width) * p.height * 3);
  torvis_picture_free(&p);
  // Freeing must also clear the pointer, so that a second free finds nothing to release.
  EXPECT_EQ(p.pixels, nullptr);
  return d;
}

Decoded DecodeFile(const std::string& path) {
  // Left uninitialised on purpose of the check: FromPicture reads p after a failure too, so the
  // call has to fill it in whatever its result.
  torvis_picture p;
  int code = torvis_decode_file(path.c_str(), &p);
  return FromPicture(code, p);
}

Decoded DecodeBytes(const std::string& bytes) {
  torvis_picture p;
  int code = torvis_decode_memory(bytes.data(), bytes.size(), &p);
  return FromPicture(code, p);
}

// Each test gets a temporary directory of its own (TMPDIR), so what the
// calls leave there is theirs alone.
class TorvisApi : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "capi-test-XXXXXX").string();
    // mkdtemp writes the final name into pattern. If it fails, the fatal failure makes gtest skip
    // the test body.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    const char* old = std::getenv("TMPDIR");
    // Tells an unset TMPDIR from an empty one, so that TearDown can restore exactly what was
    // there.
    had_ = old != nullptr;
    if (old) old_ = old;
    ::setenv("TMPDIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (had_) ::setenv("TMPDIR", old_.c_str(), 1);
    else ::unsetenv("TMPDIR");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Entries the calls left in the temporary directory.
  size_t Left() const {
    size_t n = 0;
    // Looks at the top level only: a directory left behind counts as one, whatever it holds.
    for (auto& e : fs::directory_iterator(dir_)) n += e.exists();
    return n;
  }
  std::string dir_, old_;
  bool had_ = false;
};

// Every corpus file: identification says what its row says; decoding from
// memory gives what decoding the file gives, code, words and pixels.
TEST_F(TorvisApi, CorpusIdentifiesAsItsRowAndMemoryDecodesAsTheFile) {
  int decoded = 0;
  for (const ManifestRow& row : AllManifestRows()) {
    SCOPED_TRACE(row.file);
    const std::string path = CorpusPath(row.file);
    torvis_info info;
    const int code = torvis_identify_file(path.c_str(), &info);
    // A positive format is the one to be identified; otherwise the same field holds the status
    // code the call must return.
    if (row.format > 0) {
      ASSERT_EQ(code, 0) << torvis_last_reason();
      EXPECT_EQ(info.format, row.format);
      // Sizes are the row's unsigned 16-bit fields, but for BMP: its header's
      // 32-bit fields, a top-down height counted as rows, a negative width 0.
      uint32_t width = uint16_t(row.width), height = uint16_t(row.height);
      if (row.format == TORVIS_FORMAT_BMP) {
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Puts four bytes together lowest first and reads them as signed, since the sign matters
        // for both sizes below.
        auto le32 = [&](size_t at) {
          const auto b = [&](size_t i) { return uint32_t(uint8_t(bytes[at + i])); };
          return int32_t(b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24);
        };
        // 26 bytes reach to the end of the height at offset 22. A header size of 12 marks the
        // older BMP header with 16-bit sizes, for which the row's values stand.
        if (bytes.size() >= 26 && le32(14) != 12) {
          width = le32(18) > 0 ? uint32_t(le32(18)) : 0;
          // Negated as unsigned, so that even the lowest 32-bit value doesn't overflow: -480 is
          // 4294966816 unsigned, and 0 minus that wraps round to 480.
          height = le32(22) < 0 ? uint32_t(0) - uint32_t(le32(22)) : uint32_t(le32(22));
        }
      }
      EXPECT_EQ(info.width, width);
      EXPECT_EQ(info.height, height);
      EXPECT_EQ(info.bits_per_pixel, row.bpp);
      EXPECT_STRNE(info.format_name, "");
    } else {
      EXPECT_EQ(code, row.format);
      EXPECT_EQ(info.format, 0);
    }
    const std::string bytes = CorpusBytes(row.file);
    torvis_info fromMemory;
    EXPECT_EQ(torvis_identify_memory(bytes.data(), bytes.size(), &fromMemory), code);
    EXPECT_EQ(fromMemory.format, info.format);
    EXPECT_EQ(fromMemory.width, info.width);

    const Decoded file = DecodeFile(path), memory = DecodeBytes(bytes);
    EXPECT_EQ(memory.code, file.code);
    EXPECT_EQ(memory.reason, file.reason);
    EXPECT_EQ(memory.width, file.width);
    EXPECT_EQ(memory.height, file.height);
    EXPECT_TRUE(memory.rgb == file.rgb);
    if (file.code == 0) {
      EXPECT_EQ(file.rgb.size(), size_t(file.width) * file.height * 3);
      ++decoded;
    } else {
      EXPECT_LT(file.code, 0);
      EXPECT_FALSE(file.reason.empty());
    }
  }
  // A floor, so that a corpus which is missing or mostly refused can't pass by comparing nothing.
  EXPECT_GT(decoded, 200);
  EXPECT_EQ(Left(), 0u);
}

// What a program gets is what torvis-topng writes: the samples through both.
TEST_F(TorvisApi, PixelsAreTorvisTopngs) {
  const fs::path out = fs::path(dir_) / "png";
  fs::create_directories(out);
  int compared = 0;
  for (auto& e : fs::directory_iterator(fs::path(TORVIS_SOURCE_DIR) / "samples")) {
    if (e.path().extension() == ".txt") continue;
    SCOPED_TRACE(e.path().string());
    // The sample's full name is kept before .png, as landscape.gif and landscape.jpg would
    // otherwise write to the same file.
    const std::string png = (out / (e.path().filename().string() + ".png")).string();
    const std::string command =
        std::string(TORVIS_TOOLS_DIR) + "/torvis-topng '" + e.path().string() + "' '" + png + "' 2>/dev/null";
    const bool converted = std::system(command.c_str()) == 0;
    const Decoded d = DecodeFile(e.path().string());
    // Tool and library must also agree on what they refuse; a sample refused by both is then
    // passed over.
    ASSERT_EQ(d.code == 0, converted);
    if (!converted) continue;
    ReferencePicture ref;
    ASSERT_TRUE(ReadReferencePng(png, ref));
    EXPECT_EQ(int(d.width), ref.width);
    EXPECT_EQ(int(d.height), ref.height);
    EXPECT_TRUE(d.rgb == ref.rgb);
    ++compared;
  }
  fs::remove_all(out);
  EXPECT_GT(compared, 10);
}

// A file cut short is refused with how far it came, unless the caller takes
// what arrived: then it is what `torvis-topng --partial` writes.
TEST_F(TorvisApi, CutFilesAreRefusedUnlessPartialPicturesAreTaken) {
  int cut = 0;
  for (const char* name : {"landscape.vrn", "landscape.jpg", "landscape.gif", "landscape24.tga", "landscape8.bmp",
                           "landscape-rgb.tif", "landscape.pcx"}) {
    SCOPED_TRACE(name);
    std::ifstream in(fs::path(TORVIS_SOURCE_DIR) / "samples" / name, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Keeps the first three fifths: 1000 bytes become 600.
    bytes.resize(bytes.size() * 3 / 5);
    const std::string path = dir_ + "/cut-" + name, png = dir_ + "/cut.png";
    std::ofstream(path, std::ios::binary) << bytes;
    const Decoded whole = DecodeFile(path);
    if (whole.code == 0) {
      ADD_FAILURE() << "a cut file decoded as whole";
      continue;
    }
    // rfind with position 0 tests only whether the reason starts with these words.
    if (whole.reason.rfind("truncated: ", 0) != 0) continue;  // refused for its header, as the tool does
    ++cut;
    EXPECT_TRUE(whole.code == TORVIS_DATA_ENDED || whole.code == TORVIS_SHORT_READ) << whole.code;
    EXPECT_TRUE(whole.rgb.empty());
    torvis_picture p;
    ASSERT_EQ(torvis_decode_memory_flags(bytes.data(), bytes.size(), TORVIS_ALLOW_PARTIAL, &p), 0);
    const Decoded partial = FromPicture(0, p);
    // Taking a partial picture returns 0, yet the reason still says how the file was cut, in the
    // words of the refusal.
    EXPECT_EQ(partial.reason, whole.reason);
    const std::string command =
        std::string(TORVIS_TOOLS_DIR) + "/torvis-topng --partial '" + path + "' '" + png + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ReferencePicture ref;
    ASSERT_TRUE(ReadReferencePng(png, ref));
    EXPECT_EQ(int(partial.width), ref.width);
    EXPECT_TRUE(partial.rgb == ref.rgb);
    // cut.png is used again for the next sample, so a picture left here could be taken for that
    // one's.
    fs::remove(png);
    fs::remove(path);
  }
  // At least five of the seven samples must get as far as the partial comparison.
  EXPECT_GE(cut, 5);
}

// The screen a chosen card shows is the one the viewer's own capture saves.
TEST_F(TorvisApi, RenderedScreensAreTheViewersCaptures) {
  // One sample with its settings in the form the C call takes them; capture is the file the viewer
  // is expected to write for it.
  struct Case {
    const char *sample, *machine, *options, *environment, *capture;
  };
  const Case cases[] = {
      {"landscape.vrn", "card=vga", "", "", "001-landscape.vrn.png"},
      {"landscape.jpg", "card=et4000,hicolor=no", "/V640", "", "001-landscape.jpg.png"},
      {"landscape24.tga", "", "/X20 /Y20", "", "001-landscape24.tga.png"},
      {"landscape.gif", "targa=32", "/TA", "TARGASET=T32", "001-landscape.gif-targa.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sample) + " " + c.machine + " " + c.options);
    const fs::path run = fs::path(dir_) / "run";
    fs::create_directories(run);
    // The viewer runs on a copy because it saves to shots, relative to its working directory,
    // which would otherwise be the source tree.
    fs::copy_file(fs::path(TORVIS_SOURCE_DIR) / "samples" / c.sample, run / c.sample);
    // The settings go in front of the program as shell assignments, for this one command. /T0 is
    // added for the viewer alone, so that it doesn't wait on the picture; the library call gets
    // the options as they stand in the table.
    std::string command = "cd '" + run.string() + "' && TORVIS_MACHINE='" + c.machine +
                          "' TORVIS_SCREEN=png:shots " + (*c.environment ? std::string(c.environment) + " " : "") +
                          TORVIS_VIEWER_BINARY + " " + c.sample + " " + c.options + " /T0 >/dev/null 2>&1";
    // The exit status is not looked at: if the viewer failed, there is no capture and the next
    // assertion stops the test.
    std::system(command.c_str());
    ReferencePicture want;
    ASSERT_TRUE(ReadReferencePng((run / "shots" / c.capture).string(), want));
    std::ifstream in(run / c.sample, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    torvis_picture p;
    ASSERT_EQ(torvis_render_screen(bytes.data(), bytes.size(), c.machine, c.options, c.environment, &p), 0)
        << torvis_last_reason();
    const Decoded got = FromPicture(0, p);
    EXPECT_EQ(int(got.width), want.width);
    EXPECT_EQ(int(got.height), want.height);
    EXPECT_TRUE(got.rgb == want.rgb);
    fs::remove_all(run);
  }
  torvis_picture p;
  // Null settings, options and environment are accepted as none given, so the call gets as far as
  // the data and refuses that. Malformed settings or a malformed environment are refused with a
  // different code.
  EXPECT_EQ(torvis_render_screen("junk", 4, nullptr, nullptr, nullptr, &p), TORVIS_BAD_FORMAT);
  EXPECT_EQ(torvis_render_screen("junk", 4, "card=none-such", nullptr, nullptr, &p), TORVIS_REJECTED);
  EXPECT_EQ(torvis_render_screen("junk", 4, nullptr, nullptr, "no equals sign", &p), TORVIS_REJECTED);
  EXPECT_EQ(p.pixels, nullptr);
}

// Sixteen threads decoding different files at once get what one thread gets.
TEST_F(TorvisApi, SixteenThreadsAtOnceGiveWhatOneGives) {
  std::vector<std::string> files;
  for (const ManifestRow& row : AllManifestRows())
    if (row.compare != "none" && files.size() < 48) files.push_back(CorpusPath(row.file));
  ASSERT_EQ(files.size(), 48u);
  // Both vectors have their full size before a thread starts, so the threads write to separate
  // elements and nothing is moved under them.
  std::vector<Decoded> alone(files.size()), together(files.size());
  for (size_t i = 0; i < files.size(); ++i) alone[i] = DecodeFile(files[i]);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 16; ++t)
    threads.emplace_back([&, t] {
      // Each thread takes every sixteenth file from its own number on: thread 3 decodes files 3,
      // 19 and 35. With 48 files that is three each and none twice.
      for (size_t i = t; i < files.size(); i += 16) together[i] = DecodeFile(files[i]);
    });
  // Results may be read only after all the threads have been joined.
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    EXPECT_EQ(together[i].code, alone[i].code);
    EXPECT_EQ(together[i].width, alone[i].width);
    EXPECT_TRUE(together[i].rgb == alone[i].rgb);
  }
}

// Damaged and cut files, and bad arguments, end with their code and the
// words for it; nothing is held after (the sanitizer build checks for leaks).
TEST_F(TorvisApi, DamagedFilesAndBadArgumentsEndWithTheirCode) {
  const std::string vorn = CorpusBytes("vorn/v12_double_grey_640.vrn");
  ASSERT_GT(vorn.size(), 200u);
  struct Case {
    const char* what;
    std::string bytes;
    int code;
  };
  std::string tgaType5(18, '\0');
  // Makes an otherwise zero TGA header say image type 5, 8 x 8 pixels, 8 bits a pixel, so that
  // only the type is left to refuse.
  tgaType5[2] = 5, tgaType5[12] = 8, tgaType5[14] = 8, tgaType5[16] = 8;
  // The GIF literal ends at its zero byte when it becomes a std::string, so that case is seven
  // bytes long.
  const Case cases[] = {
      {"empty", "", TORVIS_SHORT_READ},
      {"not a picture", "hello, world\n", TORVIS_BAD_FORMAT},
      {"VORN header only", vorn.substr(0, 24), TORVIS_DATA_ENDED},
      {"TGA of a type not read", tgaType5, TORVIS_BAD_FORMAT},
      {"GIF cut in its screen descriptor", "GIF89a\x10\x00", TORVIS_BAD_FORMAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded d = DecodeBytes(c.bytes);
    if (c.code) EXPECT_EQ(d.code, c.code);
    else EXPECT_LT(d.code, 0);
    EXPECT_FALSE(d.reason.empty());
    EXPECT_STRNE(torvis_status_text(d.code), "unknown status");
  }
  torvis_picture p;
  torvis_info info;
  EXPECT_EQ(torvis_decode_file(nullptr, &p), TORVIS_NO_FILE_NAME);
  EXPECT_EQ(torvis_decode_file("", &p), TORVIS_NO_FILE_NAME);
  EXPECT_EQ(torvis_decode_file("/no/such/file.vrn", &p), TORVIS_CANNOT_OPEN);
  EXPECT_STREQ(torvis_last_reason(), "no such file");
  EXPECT_EQ(torvis_decode_file(TORVIS_SOURCE_DIR, &p), TORVIS_CANNOT_OPEN);
  // A FIFO is refused, never waited on.
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(torvis_decode_file(fifo.c_str(), &p), TORVIS_CANNOT_OPEN);
  EXPECT_STREQ(torvis_last_reason(), "not a regular file: a FIFO");
  ::unlink(fifo.c_str());
  // A device that never reports an end has to be refused before it is read.
  EXPECT_EQ(torvis_decode_file("/dev/zero", &p), TORVIS_CANNOT_OPEN);
  EXPECT_EQ(torvis_identify_file(TORVIS_SOURCE_DIR, &info), TORVIS_CANNOT_OPEN);
  EXPECT_EQ(torvis_decode_memory(nullptr, 10, &p), TORVIS_REJECTED);
  EXPECT_EQ(torvis_decode_memory(vorn.data(), vorn.size(), nullptr), TORVIS_REJECTED);
  EXPECT_EQ(torvis_identify_file("x", nullptr), TORVIS_REJECTED);
  // None of the refused calls may leave a pixel pointer behind in p.
  EXPECT_EQ(p.pixels, nullptr);
  torvis_picture_free(nullptr);
  // Freeing null, or a picture that holds nothing, must do no harm.
  torvis_picture_free(&p);
  EXPECT_STREQ(torvis_status_text(0), "done");
  EXPECT_STREQ(torvis_status_text(-1000), "unknown status");
  EXPECT_STREQ(torvis_status_text(1), "unknown status");
  // The FIFO was unlinked above, so anything counted here was left by the calls.
  EXPECT_EQ(Left(), 0u);
}

// A host path is that file, whatever the DOS's rules would make of its name:
// a drive letter, a backslash, another file differing only in case.
TEST_F(TorvisApi, HostNamesThatLookLikeDosPathsAreThoseFiles) {
  const fs::path gif = fs::path(TORVIS_SOURCE_DIR) / "samples" / "landscape.gif";
  const fs::path vrn = fs::path(TORVIS_SOURCE_DIR) / "samples" / "landscape.vrn";
  // The two samples serve as markers: the names under test hold the GIF and their lookalikes the
  // VRN, so opening the wrong file shows in the pixels.
  const Decoded wantGif = DecodeFile(gif.string()), wantVrn = DecodeFile(vrn.string());
  ASSERT_EQ(wantGif.code, 0);
  const fs::path dir = fs::path(dir_) / "names";
  fs::create_directories(dir / "a");
  fs::copy_file(gif, dir / "x:photo.gif");
  fs::copy_file(gif, dir / "a\\photo.gif");
  fs::copy_file(vrn, dir / "a" / "photo.gif");  // what the backslash would reach
  fs::copy_file(vrn, dir / "CASE.GIF");
  fs::copy_file(gif, dir / "case.gif");
  for (const char* name : {"x:photo.gif", "a\\photo.gif", "case.gif"}) {
    SCOPED_TRACE(name);
    const Decoded d = DecodeFile((dir / name).string());
    EXPECT_EQ(d.code, 0) << d.reason;
    EXPECT_TRUE(d.rgb == wantGif.rgb);
    torvis_info info;
    EXPECT_EQ(torvis_identify_file((dir / name).string().c_str(), &info), 0);
    EXPECT_EQ(info.format, TORVIS_FORMAT_GIF);
  }
  // The lookalikes must still be reachable under their own names.
  EXPECT_TRUE(DecodeFile((dir / "a" / "photo.gif").string()).rgb == wantVrn.rgb);
  EXPECT_TRUE(DecodeFile((dir / "CASE.GIF").string()).rgb == wantVrn.rgb);
  // Relative paths are the process's.
  const fs::path here = fs::current_path();
  // The working directory belongs to the whole process, so it is put back before the directory is
  // removed and before other tests run.
  fs::current_path(dir);
  EXPECT_TRUE(DecodeFile("x:photo.gif").rgb == wantGif.rgb);
  fs::current_path(here);
  fs::remove_all(dir);
}

// A picture too large for the machine's EMS and XMS goes through a swap file
// of the call's own, gone when the call returns.
TEST_F(TorvisApi, LargePictureSwapsInAPrivateDirectoryRemovedAfter) {
  // An uncompressed 24-bit TGA of 3000 x 2000 (18 MB).
  const uint16_t w = 3000, h = 2000;
  std::string tga(18, '\0');
  tga[2] = 2;
  // Sizes are stored low byte first: 3000 is 0x0BB8, giving B8 0B, and 2000 is 0x07D0, giving D0
  // 07.
  tga[12] = char(w & 0xFF), tga[13] = char(w >> 8), tga[14] = char(h & 0xFF), tga[15] = char(h >> 8);
  tga[16] = 24;
  tga.resize(18 + size_t(w) * h * 3);
  // Neighbouring bytes differ, so swapped channels are noticed: bytes 18, 19 and 20 are 126, 133
  // and 140.
  for (size_t i = 18; i < tga.size(); ++i) tga[i] = char(i * 7);
  const Decoded d = DecodeBytes(tga);
  ASSERT_EQ(d.code, 0) << d.reason;
  ASSERT_EQ(d.width, w);
  // Row 0 of the file is the bottom row; its first pixel's B, G, R.
  const size_t bottom = size_t(h - 1) * w * 3;
  // The file stores blue first and the picture red first, so red comes from byte 20 and blue from
  // byte 18. The offset is 1999 x 3000 x 3 = 17,991,000.
  EXPECT_EQ(d.rgb[bottom], uint8_t(tga[20]));
  EXPECT_EQ(d.rgb[bottom + 2], uint8_t(tga[18]));
  EXPECT_EQ(Left(), 0u);
}

}  // namespace
