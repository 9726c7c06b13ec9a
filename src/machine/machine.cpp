#include "machine/machine.h"

#include <algorithm>
#include <cstdio>

#include "machine/dos/console.h"
#include "machine/install.h"

namespace machine {
namespace {

constexpr uint16_t kStubSeg = 0xF000;
constexpr uint16_t kDriverSegFirst = 0x0050;
constexpr uint32_t kHeapBase = 0x8000;

uint32_t HeapBytes(const MachineConfig& c) {
  uint32_t want = c.conventionalKb * 1024;
  return std::min(want, AddressSpace::kRamBytes - kHeapBase);
}

}  // namespace

Machine::Machine(const MachineConfig& config)
    : config_(config), heap_(kHeapBase, HeapBytes(config)), nextDriverSeg_(kDriverSegFirst) {
  consoleSink = [](std::string_view s) {
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
  };
  bios_.Install(*this);
  // DOS services needed by register: 06h direct console output.
  HookInterrupt(0x21, [this](CpuRegs& r) {
    if (r.ah() == 0x06 && r.dl() != 0xFF) {
      char c = char(r.dl());
      ConsoleOutput(*this, std::string_view(&c, 1), false);
      r.setAl(r.dl());
    }
  });
}

Machine::~Machine() = default;

void Machine::SetVector(uint8_t n, uint16_t seg, uint16_t off, NativeRoutine service) {
  memory_.Write16(uint32_t(n) * 4, off);
  memory_.Write16(uint32_t(n) * 4 + 2, seg);
  routines_[AddressSpace::Linear(seg, off)] = std::move(service);
}

void Machine::HookInterrupt(uint8_t n, NativeRoutine service) {
  uint16_t off = nextStub_;
  nextStub_ = uint16_t(nextStub_ + 16);
  SetVector(n, kStubSeg, off, std::move(service));
}

void Machine::Int86(uint8_t n, CpuRegs& regs) {
  uint16_t off = memory_.Read16(uint32_t(n) * 4);
  uint16_t seg = memory_.Read16(uint32_t(n) * 4 + 2);
  auto it = routines_.find(AddressSpace::Linear(seg, off));
  if (it != routines_.end()) it->second(regs);
  // A vector with no service behind it returns at once, like an IRET stub.
}

void Machine::RegisterFarRoutine(uint16_t seg, uint16_t off, NativeRoutine routine) {
  routines_[AddressSpace::Linear(seg, off)] = std::move(routine);
}

bool Machine::FarCall(uint16_t seg, uint16_t off, CpuRegs& regs) {
  auto it = routines_.find(AddressSpace::Linear(seg, off));
  if (it == routines_.end()) return false;
  it->second(regs);
  return true;
}

uint16_t Machine::ReserveDriverMemory(uint32_t bytes) {
  uint16_t seg = nextDriverSeg_;
  uint32_t paras = (bytes + 15) / 16;
  if (uint32_t(seg) * 16 + paras * 16 > kHeapBase) return 0;
  nextDriverSeg_ = uint16_t(seg + paras);
  return seg;
}

void Machine::ConsoleWrite(std::string_view text) { ConsoleOutput(*this, text, true); }

const std::string* Machine::GetEnv(const std::string& name) const {
  auto it = environment.find(name);
  return it == environment.end() ? nullptr : &it->second;
}

std::unique_ptr<Machine> BuildMachine(const MachineConfig& config) {
  auto m = std::make_unique<Machine>(config);
  InstallVideo(*m);
  InstallEms(*m);
  InstallXms(*m);
  InstallTarga(*m);
  return m;
}

}  // namespace machine
