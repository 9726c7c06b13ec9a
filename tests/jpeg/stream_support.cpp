#include "jpeg/stream_support.h"

#include <cstring>

#include <fstream>
#include <sstream>

#include "jpeg/setup.h"
#include "jpeg/vorn.h"
#include "support/test_machine.h"
#include "platform/files.h"
#include "platform/memory.h"

namespace jpegtest {

StatusCode MemoryStream::Read(void* context, const uint8_t** fillOut, int32_t position, uint16_t* count,
                              uint16_t* endFlag) {
  auto* s = static_cast<MemoryStream*>(context);
  ++s->calls;
  s->wanted.push_back(*count);
  *endFlag = 0;
  if (position >= 0) {
    ++s->absoluteCalls;
    s->pos = size_t(position);
  }
  size_t n = *count < s->maxFill ? *count : s->maxFill;
  if (s->pos >= s->data.size()) n = 0;
  else if (n > s->data.size() - s->pos) n = s->data.size() - s->pos;
  s->fill.assign(s->data.begin() + long(s->pos), s->data.begin() + long(s->pos + n));
  s->fill.shrink_to_fit();
  s->pos += n;
  *fillOut = s->fill.data();
  *count = uint16_t(n);
  return 0;
}

FileStream::~FileStream() {
  platform::FarFree(buffer);
  platform::FileClose(file);
}

bool FileStream::Open(const std::string& path) {
  file = platform::FileOpenRead(path);
  buffer = static_cast<uint8_t*>(platform::FarAlloc(capacity));
  return file > 0 && buffer;
}

StatusCode FileStream::Read(void* context, const uint8_t** fillOut, int32_t position, uint16_t* count,
                            uint16_t* endFlag) {
  auto* s = static_cast<FileStream*>(context);
  *endFlag = 0;
  *fillOut = s->buffer;
  if (position != -1) {
    ++s->absoluteCalls;
    if (platform::FileSeek(s->file, position, 0) != position) return STATUS_SHORT_READ;
  }
  uint32_t want = s->fillLimit ? s->fillLimit : (*count < s->capacity ? *count : s->capacity);
  uint32_t n = platform::FileRead(s->file, s->buffer, want);
  if (n >= 2 && s->buffer[n - 2] == 0xFF && s->buffer[n - 1] == 0xD9) n -= 2;
  if (s->vorn)
    for (uint32_t i = 0; i < n; ++i) s->buffer[i] = uint8_t(s->buffer[i] + jpeg::kVornByteOffset);
  if (s->calls)
    s->calls->push_back("read " + std::to_string(position) + " " + std::to_string(*count) + " " + std::to_string(n) +
                        (std::this_thread::get_id() == s->opener ? "" : " elsewhere"));
  *count = uint16_t(n);
  return 0;
}

std::string Be16(uint16_t v) { return std::string{char(v >> 8), char(v & 0xFF)}; }

std::string Segment(uint8_t code, const std::string& payload) {
  return std::string{'\xFF', char(code)} + Be16(uint16_t(payload.size() + 2)) + payload;
}

std::string Soi() { return "\xFF\xD8"; }

std::string Jfif16() { return Segment(0xE0, std::string("JFIF\0\x01\x01\x01\0\x48\0\x48\0\0", 14)); }

std::string Dqt(uint8_t table, uint8_t value) { return Segment(0xDB, char(table) + std::string(64, char(value))); }

std::string Sof(uint16_t width, uint16_t height, const std::vector<uint8_t>& sampling, const std::vector<uint8_t>& quant) {
  std::string p = "\x08" + Be16(height) + Be16(width) + char(sampling.size());
  for (size_t i = 0; i < sampling.size(); ++i) p += std::string{char(i + 1), char(sampling[i]), char(quant[i])};
  return Segment(0xC0, p);
}

std::string Sos(const std::vector<uint8_t>& tables) {
  std::string p(1, char(tables.size()));
  for (size_t i = 0; i < tables.size(); ++i) p += std::string{char(i + 1), char(tables[i])};
  return Segment(0xDA, p + std::string("\x00\x3F\x00", 3));
}

std::string HuffmanTable(uint8_t classNumber, const std::vector<uint8_t>& counts) {
  std::string t(1, char(classNumber));
  int values = 0;
  for (int i = 0; i < 16; ++i) {
    uint8_t c = i < int(counts.size()) ? counts[i] : 0;
    t += char(c);
    values += c;
  }
  for (int v = 0; v < values; ++v) t += char(v);
  return t;
}

std::string ScanData() { return std::string(16, '\x55') + "\xFF\xD9"; }

std::string MinimalJfif(uint16_t width, uint16_t height) {
  return Soi() + Jfif16() + Dqt(0) + Sof(width, height, {0x21, 0x11, 0x11}, {0, 1, 1}) +
         Segment(0xC4, HuffmanTable(0x00, {0, 1, 5, 1, 1, 1, 1, 1, 1}) + HuffmanTable(0x10, {0, 2, 1, 3})) +
         Sos({0x00, 0x11, 0x11}) + ScanData();
}

CorpusSetUp::CorpusSetUp(TestMachine& machine, const std::string& file, uint32_t budget) {
  machine.MapCorpus('D');
  if (!CorpusHas(file)) {
    rc = STATUS_DECODER_CANNOT_OPEN;
    return;
  }
  const std::string dosPath = CorpusDosPath(file);
  if (!stream.Open(dosPath)) {
    rc = STATUS_DECODER_CANNOT_OPEN;
    return;
  }
  params.streamReadProc = stream.Proc();
  params.memoryBudget = budget;
  if (file.rfind("vorn/", 0) == 0) {
    uint8_t magic[4];
    platform::FileRead(stream.file, magic, 4);
    jpeg::ReadVornHeader(stream.file, vorn);
    stream.vorn = true;
    rc = jpeg::TakeVornHeader(vorn, st, params, vornQuant, vornFlags);
  } else if (file.rfind("jtif/", 0) == 0) {
    params.streamKind = jpeg::STREAM_JTIF;
  } else {
    uint8_t head[1001] = {};
    uint32_t n = platform::FileRead(stream.file, head, sizeof head);
    uint32_t i = 0;
    while (i + 2 < n && i < 999 && !(head[i] == 0xFF && head[i + 1] == 0xD8 && head[i + 2] == 0xFF)) ++i;
    if (i + 2 >= n || i >= 999) {
      rc = STATUS_BAD_FORMAT;
      return;
    }
    platform::FileSeek(stream.file, int32_t(i), 0);
    if (i + 19 < n && head[i + 3] == 0xE0 && head[i + 18] && head[i + 19])
      stream.fillLimit = uint16_t((head[i + 4] << 8 | head[i + 5]) + 4);
    st.streamFile = stream.file;
  }
  if (rc == 0) rc = jpeg::SetUpDecoder(st, params);
}

CorpusSetUp::~CorpusSetUp() { jpeg::ReleaseDecoderTables(st); }

}  // namespace jpegtest
