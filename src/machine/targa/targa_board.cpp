#include "machine/targa/targa_board.h"

#include <memory>

#include "machine/install.h"
#include "machine/machine.h"

namespace machine {

namespace {
constexpr size_t kWindowSlack = 0x10000;
}  // namespace

TargaBoard::TargaBoard(Machine& m, int depth, uint16_t portBase, uint16_t segment)
    : m_(m), depth_(depth), port_(portBase), segment_(segment),
      memory_(size_t(kWidth) * kLines * size_t(bytesPerPixelInMemory()) + kWindowSlack) {
  // A far pointer into the board's window stays a host pointer up to the end
  // of the 64 KB window of the VGA it overlays (the system copies whole
  // rows there), so every mapping is followed by that much memory: as with
  // the VGA's own window, what runs past the frame is lost, never elsewhere.
  const size_t frame = size_t(kWidth) * kLines * size_t(bytesPerPixelInMemory());
  open_.assign(AddressSpace::kMappingBytes, 0xFF);
  pages_ = uint32_t(frame / 0x8000);
  PortBus& bus = m_.ports();
  bus.Claim(port_, uint16_t(port_ + 3), this);
  bus.Claim(uint16_t(port_ + 0x401), uint16_t(port_ + 0x403), this);
  bus.Claim(uint16_t(port_ + 0x800), uint16_t(port_ + 0x803), this);
  bus.Claim(uint16_t(port_ + 0xC00), uint16_t(port_ + 0xC01), this);
}

TargaBoard::~TargaBoard() {
  m_.ports().Release(this);
  uint32_t first = uint32_t(segment_) * 16 / AddressSpace::kPageSize;
  m_.memory().SetOverlay(first, nullptr);
  m_.memory().SetOverlay(first + 1, nullptr);
}

void TargaBoard::Remap() {
  uint32_t first = uint32_t(segment_) * 16 / AddressSpace::kPageSize;
  for (uint32_t i = 0; i < 2; ++i) {
    uint8_t* host = nullptr;
    if (enabled()) {
      // A page word other than 0 selects memory the board does not have.
      host = pageWord_ != 0 ? open_.data()
                            : memory_.data() + size_t(page_ % pages_) * 0x8000 + i * AddressSpace::kPageSize;
    }
    m_.memory().SetOverlay(first + i, host);
  }
}

uint8_t TargaBoard::LineCounter() {
  // Four reads a line, and the clock moves it on too (about one field in 16 ms).
  ++reads_;
  uint32_t t = reads_ / 4 + m_.clock().PeekMs() * 15;
  return uint8_t(t % (kLastCounterLine + 1));
}

uint8_t TargaBoard::In(uint16_t port) {
  uint16_t r = uint16_t(port - port_);
  switch (r) {
    case 0x000: return mode_;
    case 0x002: return uint8_t(window_ >> 8);
    case 0x402: return colour_;
    case 0x403: return lines_;
    case 0x800: return uint8_t(pageWord_);
    case 0x801: return uint8_t(pageWord_ >> 8);
    case 0x802: return page_;
    case 0xC00: return LineCounter();
    default: return 0xFF;
  }
}

void TargaBoard::Out(uint16_t port, uint8_t value) {
  uint16_t r = uint16_t(port - port_);
  switch (r) {
    case 0x000:
      mode_ = value;
      break;
    case 0x002:
    case 0x003:
      window_ = r == 2 ? uint16_t((window_ & 0xFF00) | value) : uint16_t((window_ & 0x00FF) | value << 8);
      break;
    case 0x401:
      // Bit 6 of the control word tells the index from the data; bit 7 is data bit 8.
      if (!(control_ & 0x40)) regIndex_ = value;
      else if (regIndex_ < videoRegs_.size()) videoRegs_[regIndex_] = uint16_t(((control_ >> 7) & 1) << 8 | value);
      break;
    case 0x402:
      colour_ = value;
      if (depth_ == 8) aux_[mode_ >> 4] = value;
      break;
    case 0x403:
      lines_ = value;
      break;
    case 0x800:
      pageWord_ = uint16_t((pageWord_ & 0xFF00) | value);
      Remap();
      break;
    case 0x801:
      pageWord_ = uint16_t((pageWord_ & 0x00FF) | value << 8);
      Remap();
      break;
    case 0x802:
      page_ = value;
      ++pageWrites_;
      Remap();
      break;
    case 0xC00:
      control_ = uint16_t((control_ & 0xFF00) | value);
      Remap();
      break;
    case 0xC01:
      control_ = uint16_t((control_ & 0x00FF) | value << 8);
      break;
    default:
      break;
  }
}

Picture TargaBoard::ScanOut() {
  Picture p;
  p.width = kWidth;
  p.height = kShownLines;
  p.rgb.resize(size_t(kWidth) * kShownLines * 3);
  int bpp = bytesPerPixelInMemory();
  for (int line = 0; line < kShownLines; ++line) {
    const uint8_t* src = memory_.data() + size_t(line) * kWidth * size_t(bpp);
    uint8_t* dst = p.rgb.data() + size_t(kShownLines - 1 - line) * kWidth * 3;
    for (int x = 0; x < kWidth; ++x, src += bpp, dst += 3) {
      if (bpp == 1) {
        dst[0] = dst[1] = dst[2] = src[0];
      } else if (bpp == 2) {
        uint16_t w = uint16_t(src[0] | src[1] << 8);
        uint8_t r5 = (w >> 10) & 31, g5 = (w >> 5) & 31, b5 = w & 31;
        dst[0] = uint8_t(r5 << 3 | r5 >> 2);
        dst[1] = uint8_t(g5 << 3 | g5 >> 2);
        dst[2] = uint8_t(b5 << 3 | b5 >> 2);
      } else {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
      }
    }
  }
  return p;
}

void InstallTarga(Machine& m) {
  const MachineConfig& c = m.config();
  if (c.targa == 0) return;
  auto board = std::make_unique<TargaBoard>(m, c.targa, c.targaPort, c.targaSeg);
  m.targa = board.get();
  m.AddDevice(std::move(board));
}

}  // namespace machine
