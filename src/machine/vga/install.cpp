#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "machine/install.h"
#include "machine/machine.h"
#include "machine/vga/chips.h"
#include "machine/vga/font.h"

namespace machine {

std::unique_ptr<Personality> MakePersonality(const std::string& card) {
  if (card == "et3000") return MakeEt3000();
  if (card == "et4000") return MakeEt4000();
  if (card == "ati") return MakeAti();
  if (card == "paradise") return MakeParadise();
  if (card == "video7") return MakeVideo7();
  if (card == "trident") return MakeTrident();
  if (card == "ahead-a") return MakeAhead(false);
  if (card == "ahead-b") return MakeAhead(true);
  if (card == "ct") return MakeCt();
  if (card == "compaq") return MakeCompaq();
  if (card == "everex") return MakeEverex();
  if (card == "genoa") return MakeGenoa();
  if (card == "ncr") return MakeNcr();
  if (card == "oak") return MakeOak();
  if (card == "xga") return MakeXga();
  if (card == "vesa") return MakeVesa();
  if (card == "seq6") return MakeSeq6();
  return nullptr;  // vga, ega: the plain core
}

void InstallVideo(Machine& m) {
  // A machine without its character set would show blank text screens.
  // Read once a process: machines built later (a worker's per picture) need
  // no file for it, however few the host lets the process open.
  static std::mutex mutex;
  static std::unique_ptr<VgaFont> loaded;
  VgaFont font;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!loaded) {
      auto fresh = std::make_unique<VgaFont>();
      std::string error;
      if (!LoadVgaFont(kConsoleFontDir, *fresh, error)) throw std::runtime_error(error);
      loaded = std::move(fresh);
    }
    font = *loaded;
  }
  const std::string& card = m.config().card;
  auto device = std::make_unique<VgaCard>(m, MakePersonality(card), card == "ega");
  VgaCard* vga = device.get();
  vga->SetFont(font.data());
  m.AddDevice(std::move(device));
  m.video = vga;
  m.HookInterrupt(0x10, [vga](CpuRegs& r) { vga->VideoBios(r); });
}

}  // namespace machine
