#include "machine/vga/vga_card.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "machine/bios/bios.h"
#include "machine/machine.h"

namespace machine {
namespace {

constexpr uint32_t kWindowPage = 0xA0000 / AddressSpace::kPageSize;  // 40
constexpr uint32_t kMonoTextPage = 0xB0000 / AddressSpace::kPageSize;
constexpr uint32_t kColourTextPage = 0xB8000 / AddressSpace::kPageSize;
constexpr uint32_t kRomPage = 0xC0000 / AddressSpace::kPageSize;
constexpr uint32_t kWindowBytes = 0x10000;

// The standard BIOS modes: text, planar and CGA graphics, and mode 13h.
constexpr VgaMode kCoreModes[] = {
    {0x00, 360, 400, 0}, {0x01, 360, 400, 0}, {0x02, 720, 400, 0}, {0x03, 720, 400, 0},
    {0x04, 320, 200, 1}, {0x05, 320, 200, 1}, {0x06, 640, 200, 1}, {0x07, 720, 400, 0},
    {0x0D, 320, 200, 1}, {0x0E, 640, 200, 1}, {0x0F, 640, 350, 1}, {0x10, 640, 350, 1},
    {0x11, 640, 480, 1}, {0x12, 640, 480, 1}, {0x13, 320, 200, 8},
};

// The sixteen text colours, as 6-bit DAC values.
constexpr uint8_t kTextColours[16][3] = {
    {0, 0, 0},    {0, 0, 42},  {0, 42, 0},  {0, 42, 42},  {42, 0, 0},  {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
    {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63}, {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63},
};

uint8_t Widen6(uint8_t v) { return uint8_t((v << 2) | (v >> 4)); }
uint8_t Widen5(unsigned v) { return uint8_t((v << 3) | (v >> 2)); }

}  // namespace

VgaCard::VgaCard(Machine& m, std::unique_ptr<Personality> personality, bool ega)
    : m_(m), chip_(std::move(personality)), ega_(ega),
      // 640 x 480 in 15 bits needs 600 KB: with less memory the BIOS does not
      // offer the high-colour DAC, and pictures stay in 256 colours.
      hicolor_(m.config().hicolor && m.config().vramKb >= 1024),
      vramBytes_((ega ? 256 : m.config().vramKb) * 1024),
      // Slack after the memory: a window at the last bank, and a far pointer's
      // reach from its last page (see AddressSpace).
      vram_(vramBytes_ + kWindowBytes + AddressSpace::kReach) {
  text_.assign(0x8000 + AddressSpace::kReach, 0);
  for (int f = 0; f < 3; ++f) masks_[f].fill(0);
  for (int i = 0; i <= 4; ++i) masks_[int(RegFile::kSeq)][i] = 0xFF;
  for (int i = 0; i <= 8; ++i) masks_[int(RegFile::kGc)][i] = 0xFF;
  for (int i = 0; i <= 0x18; ++i) masks_[int(RegFile::kCrtc)][i] = 0xFF;
  // An option ROM: signature, size in 512-byte blocks, and a plain name.
  rom_[0] = 0x55;
  rom_[1] = 0xAA;
  rom_[2] = kRomBytes / 512;
  const char* name = ega ? "EGA BIOS" : "VGA BIOS";
  std::memcpy(rom_.data() + 0x100, name, std::strlen(name));
  m.ports().Claim(0x3B0, 0x3DF, this);
  if (chip_) chip_->Attach(*this);
  m.memory().MapReadOnly(kRomPage, rom_.data(), kRomBytes);
  m.memory().MapReadOnly(kRomPage + 1, rom_.data() + AddressSpace::kPageSize, kRomBytes - AddressSpace::kPageSize);
  ResetDac();
  SetMode(0x03, true);
}

VgaCard::~VgaCard() {
  m_.ports().Release(this);
  for (uint32_t p = kWindowPage; p < kRomPage + 2; ++p) m_.memory().MapPage(p, nullptr);
}

void VgaCard::ClaimPorts(uint16_t first, uint16_t last) { m_.ports().Claim(first, last, this); }

void VgaCard::ResetDac() {
  for (int i = 0; i < 256; ++i) {
    if (i < 16) {
      for (int c = 0; c < 3; ++c) dac_[i][c] = kTextColours[i][c];
    } else {
      uint8_t grey = uint8_t((i & 0x3F));
      dac_[i][0] = dac_[i][1] = dac_[i][2] = grey;
    }
  }
}

void VgaCard::Remap() {
  // The standard modes ignore the chip's bank bits: some chips keep them in
  // registers the BIOS sets for every mode (the misc output's page bit).
  uint32_t offset = chip_ && chipMode_ ? chip_->BankOffset() % vramBytes_ : 0;
  // The slack after the configured memory keeps a window near its end inside
  // the host array; what lands there is not shown.
  for (uint32_t i = 0; i < 4; ++i)
    m_.memory().MapPage(kWindowPage + i, vram_.data() + offset + i * AddressSpace::kPageSize);
}

void VgaCard::MapTextWindow() {
  for (uint32_t p = kMonoTextPage; p < kMonoTextPage + 4; ++p) m_.memory().MapPage(p, nullptr);
  uint32_t first = mode_.number == 0x07 ? kMonoTextPage : kColourTextPage;
  m_.memory().MapPage(first, text_.data());
  m_.memory().MapPage(first + 1, text_.data() + AddressSpace::kPageSize);
}

bool VgaCard::SetMode(uint8_t number, bool clear) {
  for (const VgaMode& mode : kCoreModes) {
    if (mode.number != number) continue;
    if (ega_ && number > 0x10) return false;
    SetMode(mode, clear);
    return true;
  }
  if (ega_ || !chip_) return false;
  const VgaMode* mode = chip_->FindMode(number);
  // The chip's BIOS refuses a mode whose lines its memory cannot hold.
  if (!mode || !Holds(*mode)) return false;
  SetMode(*mode, clear);
  return true;
}

bool VgaCard::Holds(const VgaMode& mode) const {
  uint32_t bytes = mode.bpp == 15 ? 2 : 1;
  return uint32_t(mode.width) * mode.height * bytes <= vramBytes_;
}

void VgaCard::SetMode(const VgaMode& mode, bool clear) {
  mode_ = mode;
  chipMode_ = true;
  for (const VgaMode& core : kCoreModes)
    if (core.number == mode.number) chipMode_ = false;
  AddressSpace& mem = m_.memory();
  mem.Write8(Bios::kVideoMode, mode.number);
  ResetText();
  mem.Write8(Bios::kActivePage, 0);
  misc_ = mode.number == 0x07 ? 0x66 : 0x67;
  mem.Write16(Bios::kCrtcPort, CrtcBase());
  if (clear) {
    vram_.Clear();
    // Blank cells, grey on black: the first two bytes, then doubled.
    if (text_.size() >= 2) {
      text_[0] = ' ';
      text_[1] = 0x07;
      for (size_t done = 2; done < text_.size(); done *= 2)
        std::memcpy(text_.data() + done, text_.data(), std::min(done, text_.size() - done));
    }
  }
  regs_[int(RegFile::kCrtc)][0x0C] = regs_[int(RegFile::kCrtc)][0x0D] = 0;
  regs_[int(RegFile::kGc)][0x06] = mode.bpp == 0 ? 0x0E : 0x05;
  if (!ega_) ResetDac();
  pelMask_ = 0xFF;
  if (chip_) chip_->Reset();
  MapTextWindow();
  Remap();
}

uint8_t VgaCard::ReadRegister(RegFile f, uint8_t index) {
  uint8_t v = 0;
  if (chip_ && chip_->ReadReg(f, index, v)) return v;
  return uint8_t(regs_[int(f)][index] & masks_[int(f)][index]);
}

void VgaCard::WriteRegister(RegFile f, uint8_t index, uint8_t value) {
  if (chip_ && chip_->WriteReg(f, index, value)) return;
  uint8_t mask = masks_[int(f)][index];
  regs_[int(f)][index] = uint8_t((regs_[int(f)][index] & ~mask) | (value & mask));
}

uint8_t VgaCard::In(uint16_t port) {
  uint8_t v = 0xFF;
  if (chip_ && chip_->In(port, v)) return v;
  const uint16_t crtc = CrtcBase();
  switch (port) {
    case 0x3C0:
      return attrIndex_;
    case 0x3C1:
      return attr_[attrIndex_ & 0x1F];
    case 0x3C2:
      return 0x10;  // input status 0: switch sense
    case 0x3C4:
      return index_[int(RegFile::kSeq)];
    case 0x3C5:
      return ReadRegister(RegFile::kSeq, index_[int(RegFile::kSeq)]);
    case 0x3C6:
      return ega_ ? 0xFF : pelMask_;
    case 0x3C7:
      return ega_ ? 0xFF : (dacReading_ ? 0x00 : 0x03);
    case 0x3C8:
      return ega_ ? 0xFF : dacWrite_;
    case 0x3C9: {
      if (ega_) return 0xFF;
      uint8_t d = dac_[dacRead_][dacReadComponent_];
      if (++dacReadComponent_ == 3) {
        dacReadComponent_ = 0;
        ++dacRead_;
      }
      return d;
    }
    case 0x3CC:
      return misc_;
    case 0x3CE:
      return index_[int(RegFile::kGc)];
    case 0x3CF:
      return ReadRegister(RegFile::kGc, index_[int(RegFile::kGc)]);
    default:
      break;
  }
  if (port == crtc) return index_[int(RegFile::kCrtc)];
  if (port == crtc + 1) return ReadRegister(RegFile::kCrtc, index_[int(RegFile::kCrtc)]);
  if (port == crtc + 6) {  // input status 1: retrace toggles so polling loops end
    attrData_ = false;
    status_ ^= 0x09;
    return status_;
  }
  return 0xFF;
}

void VgaCard::Out(uint16_t port, uint8_t value) {
  if (chip_ && chip_->Out(port, value)) {
    Remap();
    return;
  }
  const uint16_t crtc = CrtcBase();
  switch (port) {
    case 0x3C0:
      if (!attrData_) attrIndex_ = value;
      else attr_[attrIndex_ & 0x1F] = value;
      attrData_ = !attrData_;
      return;
    case 0x3C2:
      misc_ = value;
      m_.memory().Write16(Bios::kCrtcPort, CrtcBase());
      Remap();
      return;
    case 0x3C4:
      index_[int(RegFile::kSeq)] = value;
      return;
    case 0x3C5:
      WriteRegister(RegFile::kSeq, index_[int(RegFile::kSeq)], value);
      Remap();
      return;
    case 0x3C6:
      pelMask_ = value;
      return;
    case 0x3C7:
      dacRead_ = value;
      dacReadComponent_ = 0;
      dacReading_ = true;
      return;
    case 0x3C8:
      dacWrite_ = value;
      dacComponent_ = 0;
      dacReading_ = false;
      return;
    case 0x3C9:
      if (ega_) return;
      dac_[dacWrite_][dacComponent_] = value & 0x3F;
      if (++dacComponent_ == 3) {
        dacComponent_ = 0;
        ++dacWrite_;
      }
      return;
    case 0x3CE:
      index_[int(RegFile::kGc)] = value;
      return;
    case 0x3CF:
      WriteRegister(RegFile::kGc, index_[int(RegFile::kGc)], value);
      Remap();
      return;
    default:
      break;
  }
  if (port == crtc) {
    index_[int(RegFile::kCrtc)] = value;
  } else if (port == crtc + 1) {
    WriteRegister(RegFile::kCrtc, index_[int(RegFile::kCrtc)], value);
    Remap();
  }
}

void VgaCard::VideoBios(CpuRegs& r) {
  if (chip_ && !ega_ && chip_->VideoBios(r)) return;
  AddressSpace& mem = m_.memory();
  switch (r.ah()) {
    case 0x00:
      SetMode(uint8_t(r.al() & 0x7F), !(r.al() & 0x80));
      break;
    case 0x0F:
      r.setAl(mem.Read8(Bios::kVideoMode));
      r.setAh(uint8_t(mem.Read16(Bios::kColumns)));
      r.setBh(mem.Read8(Bios::kActivePage));
      break;
    case 0x12:
      if (r.bl() == 0x10) {
        r.setBh(0);                  // colour
        r.setBl(3);                  // 256 KB
        r.setCh(0);
        r.setCl(ega_ ? 0x09 : 0x06);  // switch setting
      }
      break;
    case 0x1A:
      if (!ega_ && r.al() == 0x00) {
        r.setAl(0x1A);
        r.setBl(0x08);  // colour analog display on a VGA
        r.setBh(0x00);
      }
      break;
    default:
      TextBios(r);
      break;
  }
}

Picture VgaCard::ScanOut() {
  Picture p;
  p.width = mode_.width;
  p.height = mode_.height;
  p.rgb.assign(size_t(p.width) * p.height * 3, 0);
  uint8_t* out = p.rgb.data();
  if (mode_.bpp == 8 || mode_.bpp == 15) {
    const uint32_t bytes = mode_.bpp == 8 ? 1 : 2;
    const uint32_t line = uint32_t(mode_.width) * bytes;
    for (uint32_t y = 0; y < mode_.height; ++y) {
      uint32_t at = (y * line) % vramBytes_;
      for (uint32_t x = 0; x < mode_.width; ++x, out += 3, at += bytes) {
        if (at + bytes > vramBytes_) at = 0;  // a mode larger than the memory wraps
        if (bytes == 1) {
          uint8_t i = uint8_t(vram_[at] & pelMask_);
          out[0] = Widen6(dac_[i][0]);
          out[1] = Widen6(dac_[i][1]);
          out[2] = Widen6(dac_[i][2]);
        } else {
          unsigned w = vram_[at] | vram_[at + 1] << 8;
          out[0] = Widen5((w >> 10) & 31);
          out[1] = Widen5((w >> 5) & 31);
          out[2] = Widen5(w & 31);
        }
      }
    }
  } else if (mode_.bpp == 0) {
    DrawText(p);
  }
  return p;
}

}  // namespace machine
