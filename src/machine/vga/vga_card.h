#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine/core/device.h"
#include "machine/core/ports.h"
#include "machine/core/regs.h"

namespace machine {

class Machine;
class VgaCard;

// A video mode as the card shows it. bpp 0 is a text mode, 1 a planar or CGA
// mode shown blank, 8 one byte per pixel through the DAC, 15 a 5-5-5 word.
struct VgaMode {
  uint8_t number = 3;
  uint16_t width = 720, height = 400;
  uint8_t bpp = 0;
};

enum class RegFile : uint8_t { kSeq = 0, kGc = 1, kCrtc = 2 };

// A Super VGA chipset over the shared core: its ROM signatures, extension
// registers, BIOS services, modes and bank decoding.
class Personality {
 public:
  virtual ~Personality() = default;
  // ROM contents, register masks, ports and interrupts of the chip.
  virtual void Attach(VgaCard& card) { card_ = &card; }
  // Indexed registers the chip handles itself (true when it did).
  virtual bool ReadReg(RegFile, uint8_t, uint8_t&) { return false; }
  virtual bool WriteReg(RegFile, uint8_t, uint8_t) { return false; }
  // Ports the chip handles itself, inside the core's range or its own.
  virtual bool In(uint16_t, uint8_t&) { return false; }
  virtual bool Out(uint16_t, uint8_t) { return false; }
  // The chip's own video BIOS services, asked before the core's.
  virtual bool VideoBios(CpuRegs&) { return false; }
  // A mode number the chip's BIOS sets through service 00h.
  virtual const VgaMode* FindMode(uint8_t) const { return nullptr; }
  // Byte offset in video memory that A000:0000 shows now.
  virtual uint32_t BankOffset() const { return 0; }
  // Every mode set: the chip's bank registers back to bank 0.
  virtual void Reset() {}

 protected:
  VgaCard* card_ = nullptr;
};

// The VGA core: misc output, sequencer, graphics controller, CRT controller,
// attribute controller, DAC, input status, video memory behind the window at
// A000h, the video BIOS ROM at C000h and the core INT 10h services.
class VgaCard : public DisplayDevice, public PortDevice {
 public:
  static constexpr uint32_t kRomBytes = 0x8000;

  VgaCard(Machine& m, std::unique_ptr<Personality> personality, bool ega);
  ~VgaCard() override;

  // PortDevice
  uint8_t In(uint16_t port) override;
  void Out(uint16_t port, uint8_t value) override;
  // DisplayDevice
  Picture ScanOut() override;
  bool InTextMode() const override { return mode_.bpp == 0; }

  void VideoBios(CpuRegs& r);
  // Sets a mode the core or the chip knows; false when neither does, or
  // when the chip's mode needs more memory than the card has.
  bool SetMode(uint8_t number, bool clear = true);
  // Whether the configured memory holds every line of the mode.
  bool Holds(const VgaMode& mode) const;
  void SetMode(const VgaMode& mode, bool clear = true);
  const VgaMode& mode() const { return mode_; }

  // What personalities work with.
  Machine& machine() { return m_; }
  uint8_t* rom() { return rom_.data(); }
  uint32_t vramBytes() const { return vramBytes_; }
  uint8_t* vram() { return vram_.data(); }
  bool hicolor() const { return hicolor_; }
  uint8_t& Reg(RegFile f, uint8_t index) { return regs_[int(f)][index]; }
  void SetMask(RegFile f, uint8_t index, uint8_t mask) { masks_[int(f)][index] = mask; }
  uint8_t misc() const { return misc_; }
  void ClaimPorts(uint16_t first, uint16_t last);
  void Remap();  // the window after a bank register changed
  uint8_t Dac(int entry, int component) const { return dac_[entry][component]; }

  // Text modes (text_mode.cpp). The character set lives in the ROM, where
  // INT 10h AX=1130h points.
  static constexpr uint16_t kFontOffset = 0x4000;
  void SetFont(const uint8_t* glyphs);  // 256 glyphs of 16 bytes
  // The characters of one row of the shown text page; empty in graphics modes.
  std::string TextRow(int row) const;
  // Whether the teletype service puts characters on the screen in this mode.
  bool TeletypeShowsText() const { return mode_.bpp == 0 || DrawsGlyphs(); }

 private:
  uint8_t ReadRegister(RegFile f, uint8_t index);
  void WriteRegister(RegFile f, uint8_t index, uint8_t value);
  uint16_t CrtcBase() const { return (misc_ & 1) ? 0x3D4 : 0x3B4; }
  void ResetDac();
  void MapTextWindow();
  // Text services and drawing (text_mode.cpp).
  struct TextLayout {
    int columns, rows, cellWidth, cellHeight, pageBytes;
  };
  TextLayout Layout() const;
  void ResetText();
  bool TextBios(CpuRegs& r);
  void Teletype(uint8_t ch, uint8_t page, uint8_t colour);
  bool DrawsGlyphs() const;  // a graphics mode the BIOS writes characters into
  void DrawGlyph(uint8_t ch, int row, int col, uint8_t colour);
  void Scroll(uint8_t page, int lines, uint8_t attr, int top, int left, int bottom, int right, bool down);
  void SelectPage(uint8_t page);
  void ShowCursor();
  uint8_t* Cell(uint8_t page, int row, int col);
  void DrawText(Picture& p) const;

  Machine& m_;
  std::unique_ptr<Personality> chip_;
  bool ega_;
  bool hicolor_;
  uint32_t vramBytes_;
  std::vector<uint8_t> vram_;  // configured size plus one window of slack
  std::vector<uint8_t> text_;  // 32 KB text buffer at B800h (B000h for mode 7)
  std::array<uint8_t, kRomBytes> rom_{};
  std::array<std::array<uint8_t, 256>, 3> regs_{};
  std::array<std::array<uint8_t, 256>, 3> masks_{};
  std::array<uint8_t, 3> index_{};
  std::array<uint8_t, 32> attr_{};
  uint8_t attrIndex_ = 0;
  bool attrData_ = false;
  uint8_t misc_ = 0x67;
  uint8_t status_ = 0;
  uint8_t dac_[256][3] = {};
  uint8_t dacWrite_ = 0, dacRead_ = 0, dacComponent_ = 0, dacReadComponent_ = 0, pelMask_ = 0xFF;
  bool dacReading_ = false;
  VgaMode mode_;
  bool chipMode_ = false;  // the chip's own mode: its bank registers move the window
};

// The personality a `card` setting names (vga and ega give a plain core).
std::unique_ptr<Personality> MakePersonality(const std::string& card);

}  // namespace machine
