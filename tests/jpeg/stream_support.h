#pragma once
// Byte sources for the decoder's tests: a stream in memory, and a file read
// the way the decoder's driver reads it.
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "jpeg/decoder_state.h"
#include "jpeg/vorn.h"
#include "support/corpus.h"
#include "support/png.h"

class TestMachine;

namespace jpegtest {

// Every fill is a fresh buffer of exactly the delivered size, so a read past a
// fill, or of a fill that was replaced, is caught by the address sanitizer.
struct MemoryStream {
  std::string data;
  uint16_t maxFill = 65535;
  size_t pos = 0;
  std::vector<uint8_t> fill;
  int calls = 0;
  int absoluteCalls = 0;
  std::vector<uint16_t> wanted;  // the count asked for by each call

  explicit MemoryStream(std::string bytes, uint16_t maxFillBytes = 65535) : data(std::move(bytes)), maxFill(maxFillBytes) {}
  jpeg::ReadProc Proc() { return jpeg::ReadProc{&MemoryStream::Read, this}; }
  static StatusCode Read(void* context, const uint8_t** fillOut, int32_t position, uint16_t* count, uint16_t* endFlag);
};

// A file through the platform: the driver's read callback in small, with an
// optional limit on every fill and the VORN byte offset.
struct FileStream {
  int16_t file = -1;
  uint32_t capacity = 0xFFE0;
  // When set, every read is noted here: position, count asked, count given,
  // and "elsewhere" when it came from another thread than the opener's.
  std::vector<std::string>* calls = nullptr;
  std::thread::id opener = std::this_thread::get_id();
  uint16_t fillLimit = 0;
  bool vorn = false;
  uint8_t* buffer = nullptr;  // from the platform heap
  int absoluteCalls = 0;

  FileStream() = default;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;
  ~FileStream();
  bool Open(const std::string& path);
  jpeg::ReadProc Proc() { return jpeg::ReadProc{&FileStream::Read, this}; }
  static StatusCode Read(void* context, const uint8_t** fillOut, int32_t position, uint16_t* count, uint16_t* endFlag);
};

// Builds JPEG marker streams.
std::string Be16(uint16_t v);
std::string Segment(uint8_t code, const std::string& payload);
std::string Soi();
std::string Jfif16();                       // the usual APP0 of length 16
std::string Dqt(uint8_t table, uint8_t value = 16);  // one table, every entry `value`
std::string Sof(uint16_t width, uint16_t height, const std::vector<uint8_t>& sampling,
                const std::vector<uint8_t>& quant);
std::string Sos(const std::vector<uint8_t>& tables);
// A DHT table: class/number byte, the 16 counts, then that many values.
std::string HuffmanTable(uint8_t classNumber, const std::vector<uint8_t>& counts);
// Entropy-coded bytes and EOI after SOS.
std::string ScanData();
// SOI, APP0, DQT 0, SOF0 (3 components, 2x1), DHT DC 0 + AC 0, SOS, data.
std::string MinimalJfif(uint16_t width = 64, uint16_t height = 48);

// A corpus file set up for decoding the way the driver does it: VORN header
// and tables, the JFIF probe (SOI search, first-fill limit), or JTIF.
struct CorpusSetUp {
  jpeg::DecoderState st;
  jpeg::DecoderParams params = jpeg::kDecoderParamsTemplate;
  FileStream stream;
  jpeg::VornHeader vorn;
  jpeg::VornQuantTables vornQuant;
  jpeg::VornDecodeFlags vornFlags;
  StatusCode rc = 0;

  // `file` is relative to the corpus folder; kind from its folder name.
  CorpusSetUp(TestMachine& machine, const std::string& file, uint32_t budget = 400000);
  ~CorpusSetUp();
};


}  // namespace jpegtest
