#pragma once
#include <cstring>
#include <memory>
#include <vector>

#include "machine/vga/vga_card.h"

namespace machine {

// A personality with a mode table; most chips are one.
class TableChip : public Personality {
 public:
  const VgaMode* FindMode(uint8_t number) const override {
    for (const VgaMode& m : modes_)
      if (m.number == number) return &m;
    return nullptr;
  }

 protected:
  void PutRom(uint16_t offset, const char* text) { std::memcpy(card_->rom() + offset, text, std::strlen(text)); }
  uint32_t MemoryKb() const { return card_->vramBytes() / 1024; }
  std::vector<VgaMode> modes_;
};

std::unique_ptr<Personality> MakeEt3000();
std::unique_ptr<Personality> MakeEt4000();
std::unique_ptr<Personality> MakeAti();
std::unique_ptr<Personality> MakeParadise();
std::unique_ptr<Personality> MakeVideo7();
std::unique_ptr<Personality> MakeTrident();
std::unique_ptr<Personality> MakeAhead(bool modelB);
std::unique_ptr<Personality> MakeCt();
std::unique_ptr<Personality> MakeCompaq();
std::unique_ptr<Personality> MakeEverex();
std::unique_ptr<Personality> MakeGenoa();
std::unique_ptr<Personality> MakeNcr();
std::unique_ptr<Personality> MakeOak();
std::unique_ptr<Personality> MakeXga();
std::unique_ptr<Personality> MakeVesa();
std::unique_ptr<Personality> MakeSeq6();

}  // namespace machine
