#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "machine/bios/bios.h"
#include "machine/core/address_space.h"
#include "machine/core/clock.h"
#include "machine/core/config.h"
#include "machine/core/device.h"
#include "machine/core/ports.h"
#include "machine/core/regs.h"
#include "machine/dos/dos.h"
#include "machine/memory/heap.h"

namespace machine {

using NativeRoutine = std::function<void(CpuRegs&)>;

// The emulated PC: address space, ports, interrupt vectors with the native
// services behind them, clock, keyboard, DOS, the program's heap, console and
// environment, and the devices the configuration asks for.
class Machine {
 public:
  explicit Machine(const MachineConfig& config);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  const MachineConfig& config() const { return config_; }
  AddressSpace& memory() { return memory_; }
  PortBus& ports() { return ports_; }
  Clock& clock() { return clock_; }
  Bios& bios() { return bios_; }
  Dos& dos() { return dos_; }
  ConventionalHeap& heap() { return heap_; }

  // Interrupts: the vector table is real memory. SetVector points vector n at
  // seg:off and registers the native service found there.
  void SetVector(uint8_t n, uint16_t seg, uint16_t off, NativeRoutine service);
  // Points vector n at a fresh stub address in the BIOS segment.
  void HookInterrupt(uint8_t n, NativeRoutine service);
  void Int86(uint8_t n, CpuRegs& regs);
  // A native routine at a far address (the XMS entry, a chipset's bank entry).
  void RegisterFarRoutine(uint16_t seg, uint16_t off, NativeRoutine routine);
  bool FarCall(uint16_t seg, uint16_t off, CpuRegs& regs);
  // A paragraph-aligned block of low memory below the program's heap for a
  // driver's own data (the EMS driver's header, say). Returns its segment.
  uint16_t ReserveDriverMemory(uint32_t bytes);

  // Console: standard output of the program, through DOS's console device to
  // the screen and to `consoleSink`.
  void ConsoleWrite(std::string_view text);
  std::function<void(std::string_view)> consoleSink;  // default: host stdout

  // Lines about what the host refused (a full TMP, too many open files), for
  // the host's standard error: the program's DOS output never shows them.
  // Without the hook they are only counted.
  std::function<void(const std::string&)> onHostMessage;
  void HostMessage(const std::string& line) {
    ++hostMessages_;
    if (onHostMessage) onHostMessage(line);
  }
  uint32_t HostMessageCount() const { return hostMessages_; }
  // The first host problem met since it was last taken, in words.
  std::string hostProblem;

  // Environment of the program (names as DOS keeps them, upper case).
  std::map<std::string, std::string> environment;
  const std::string* GetEnv(const std::string& name) const;

  // Devices. `video` and `targa` are set by the devices that show pictures.
  void AddDevice(std::unique_ptr<Device> device) { devices_.push_back(std::move(device)); }
  template <class T>
  T* FindDevice() {
    for (auto& d : devices_)
      if (auto* p = dynamic_cast<T*>(d.get())) return p;
    return nullptr;
  }
  DisplayDevice* video = nullptr;
  DisplayDevice* targa = nullptr;

  // The front end's hooks: called while the program polls the keyboard; when
  // a poll finds no key and the clock is real (the host may block for up to
  // `ms` for a key or a window event); now and then while the program works;
  // when the program starts on a file; and when it starts to wait with an
  // image up or an error on the screen.
  std::function<void()> onPoll;
  std::function<void(uint32_t ms)> onIdle;
  std::function<void()> onTick;
  std::function<void(uint16_t fileNumber, const std::string& name)> onViewBegins;
  std::function<void(uint16_t fileNumber, const std::string& name, bool targa)> onWaitBegins;

  // Called by the platform layer on each call into the machine; runs onTick
  // every so many calls, as a timer interrupt would.
  void Tick() {
    if (onTick && ++ticks_ >= kTickEvery) {
      ticks_ = 0;
      onTick();
    }
  }

  // An abandoned run (Ctrl+C, SIGTERM, the window closed), like DOS's
  // Ctrl-Break flag. Safe to set from a signal handler: while it is set, key
  // waits end at once and DOS ends searches and fails reads and writes, so
  // the program winds down through its normal release paths.
  void RequestBreak() { break_.store(true); }
  bool BreakRequested() const { return break_.load(); }

 private:
  static constexpr uint32_t kTickEvery = 64;
  static_assert(std::atomic<bool>::is_always_lock_free);

  MachineConfig config_;
  std::atomic<bool> break_{false};
  uint32_t ticks_ = 0;
  uint32_t hostMessages_ = 0;
  AddressSpace memory_;
  PortBus ports_;
  Clock clock_;
  ConventionalHeap heap_;
  Dos dos_;
  Bios bios_;
  std::map<uint32_t, NativeRoutine> routines_;
  std::vector<std::unique_ptr<Device>> devices_;
  uint16_t nextStub_ = 0x0100;
  uint16_t nextDriverSeg_;
};

// Builds the machine a configuration describes, with every device installed.
std::unique_ptr<Machine> BuildMachine(const MachineConfig& config);

}  // namespace machine
