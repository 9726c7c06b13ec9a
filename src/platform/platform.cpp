// The one place where the system's calls cross into the emulated machine.
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "machine/machine.h"
#include "platform/console.h"
#include "platform/current.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/ports.h"
#include "platform/regs.h"
#include "platform/status_names.h"
#include "platform/system.h"

namespace platform {
namespace {

// One per thread, so tools can run a machine on each worker.
thread_local machine::Machine* g_machine = nullptr;

machine::Machine& M() { return *g_machine; }

machine::CpuRegs ToCpu(const Regs& r) {
  machine::CpuRegs c;
  c.ax = r.ax, c.bx = r.bx, c.cx = r.cx, c.dx = r.dx, c.si = r.si, c.di = r.di, c.bp = r.bp;
  c.ds = r.ds, c.es = r.es, c.flags = r.flags;
  return c;
}

void FromCpu(const machine::CpuRegs& c, Regs& r) {
  r.ax = c.ax, r.bx = c.bx, r.cx = c.cx, r.dx = c.dx, r.si = c.si, r.di = c.di, r.bp = c.bp;
  r.ds = c.ds, r.es = c.es, r.flags = c.flags;
}

constexpr uint32_t kDosChunk = 32768;

}  // namespace

void SetCurrentMachine(machine::Machine* m) { g_machine = m; }
machine::Machine* CurrentMachine() { return g_machine; }

void Int86(uint8_t n, Regs& regs) {
  M().Tick();
  machine::CpuRegs c = ToCpu(regs);
  M().Int86(n, c);
  FromCpu(c, regs);
}

bool FarCall(uint16_t seg, uint16_t off, Regs& regs) {
  M().Tick();
  machine::CpuRegs c = ToCpu(regs);
  bool answered = M().FarCall(seg, off, c);
  FromCpu(c, regs);
  return answered;
}

uint8_t InPort(uint16_t port) { return M().ports().In(port); }
void OutPort(uint16_t port, uint8_t value) {
  M().Tick();
  M().ports().Out(port, value);
}
uint16_t InPortWord(uint16_t port) { return M().ports().InWord(port); }
void OutPortWord(uint16_t port, uint16_t value) { M().ports().OutWord(port, value); }

uint8_t* FarPointer(uint16_t seg, uint16_t off) { return M().memory().Pointer(seg, off); }
uint8_t* LinearPointer(uint32_t linear) { return M().memory().Pointer(linear); }

FarAddress AddressOf(const void* p) {
  uint32_t lin = M().memory().LinearOf(p);
  if (lin == ~0u) return {};
  return FarAddress{uint16_t(lin >> 4), uint16_t(lin & 15)};
}

uint8_t PeekByte(uint16_t seg, uint16_t off) { return M().memory().Read8(machine::AddressSpace::Linear(seg, off)); }
uint16_t PeekWord(uint16_t seg, uint16_t off) { return M().memory().Read16(machine::AddressSpace::Linear(seg, off)); }
void PokeByte(uint16_t seg, uint16_t off, uint8_t v) { M().memory().Write8(machine::AddressSpace::Linear(seg, off), v); }
void PokeWord(uint16_t seg, uint16_t off, uint16_t v) {
  M().memory().Write16(machine::AddressSpace::Linear(seg, off), v);
}

void* FarAlloc(uint32_t bytes) {
  uint32_t lin = M().heap().Allocate(bytes);
  return lin ? M().memory().Pointer(lin) : nullptr;
}

void FarFree(void* block) {
  if (!block) return;
  uint32_t lin = M().memory().LinearOf(block);
  if (lin != ~0u) M().heap().Release(lin);
}

uint32_t FarCoreLeft() { return M().heap().LargestFree(); }
uint32_t FarTotalFree() { return M().heap().TotalFree(); }
size_t FarLiveBlocks() { return M().heap().LiveBlocks(); }

int16_t FileOpenRead(const std::string& path) {
  uint16_t err = 0;
  uint16_t h = M().dos().Open(path, machine::OpenMode::Read, err);
  return h ? int16_t(h) : int16_t(-1);
}

int16_t FileCreate(const std::string& path) {
  uint16_t err = 0;
  uint16_t h = M().dos().Open(path, machine::OpenMode::CreateWrite, err);
  return h ? int16_t(h) : int16_t(-1);
}

uint32_t FileRead(int16_t handle, void* buffer, uint32_t count) {
  if (handle <= 0) return 0;
  M().Tick();
  uint32_t total = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    uint32_t ask = count > kDosChunk ? kDosChunk : count;
    uint16_t err = 0;
    int32_t n = M().dos().Read(uint16_t(handle), p + total, ask, err);
    if (n <= 0) break;
    total += uint32_t(n);
    count -= uint32_t(n);
    if (uint32_t(n) < ask) break;
  }
  return total;
}

uint32_t FileWrite(int16_t handle, const void* buffer, uint32_t count) {
  if (handle <= 0) return 0;
  M().Tick();
  uint32_t total = 0;
  auto* p = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    uint32_t ask = count > kDosChunk ? kDosChunk : count;
    uint16_t err = 0;
    int32_t n = M().dos().Write(uint16_t(handle), p + total, ask, err);
    if (n <= 0) break;
    total += uint32_t(n);
    count -= uint32_t(n);
    if (uint32_t(n) < ask) break;
  }
  return total;
}

int32_t FileSeek(int16_t handle, int32_t offset, int whence) {
  if (handle <= 0) return -1;
  uint16_t err = 0;
  int64_t pos = M().dos().Seek(uint16_t(handle), offset, whence, err);
  return pos < 0 || pos > 0x7FFFFFFF ? -1 : int32_t(pos);
}

void FileClose(int16_t handle) {
  if (handle > 0) M().dos().Close(uint16_t(handle));
}

bool FileDelete(const std::string& path) { return M().dos().Delete(path) == 0; }

uint16_t FindFirstFile(const std::string& pattern, uint16_t attributes, uint8_t* record, std::string& name) {
  return M().dos().FindFirst(pattern, attributes, record, name);
}

uint16_t FindNextFile(uint8_t* record, std::string& name) { return M().dos().FindNext(record, name); }

std::string TempFileName(const std::string& dir, const std::string& prefix) {
  const std::string* tmp = M().GetEnv("TMP");
  return M().dos().TempName(dir, prefix, tmp ? *tmp : std::string());
}

size_t OpenFileCount() { return M().dos().OpenHandleCount(); }

std::string LastFileFailure() {
  const machine::HostFailure& f = M().dos().LastHostFailure();
  if (f.hostError == 0) return {};
  // The swap files' directory is named as the user set it.
  std::string where = f.path.string();
  const std::string* tmp = M().GetEnv("TMP");
  const std::filesystem::path dir = f.call == machine::HostCall::TempName ? f.path : f.path.parent_path();
  std::error_code ec;
  if (tmp && !tmp->empty()) {
    const std::filesystem::path tmpHost = M().dos().HostPath(*tmp);
    if (!tmpHost.empty() && std::filesystem::equivalent(tmpHost, dir, ec)) where = "TMP (" + tmpHost.string() + ")";
  } else if (f.call == machine::HostCall::TempName || std::filesystem::equivalent(M().dos().HostPath("."), dir, ec)) {
    where = "the current directory (" + dir.string() + ")";
  }
  return HostFailureWords(f.hostError, where);
}

void ClearFileFailure() { M().dos().ClearHostFailure(); }

bool LastFileFailureIsLimit() { return IsHostLimit(M().dos().LastHostFailure().hostError); }

void ConsoleWrite(std::string_view text) { M().ConsoleWrite(text); }

void ConsolePrintf(const char* format, ...) {
  char small[512];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return;
  }
  if (size_t(n) < sizeof small) {
    M().ConsoleWrite(std::string_view(small, size_t(n)));
  } else {
    std::vector<char> big(size_t(n) + 1);
    std::vsnprintf(big.data(), big.size(), format, again);
    M().ConsoleWrite(std::string_view(big.data(), size_t(n)));
  }
  va_end(again);
}

uint32_t ClockMs() { return M().clock().NowMs(); }

const char* GetEnv(const char* name) {
  const std::string* v = M().GetEnv(name);
  return v ? v->c_str() : nullptr;
}

void AnnounceWait(uint16_t fileNumber, const std::string& name, bool targa) {
  if (M().onWaitBegins) M().onWaitBegins(fileNumber, name, targa);
}

void AnnounceView(uint16_t fileNumber, const std::string& name) {
  if (M().onViewBegins) M().onViewBegins(fileNumber, name);
}

bool BreakRequested() { return M().BreakRequested(); }

void NoteHostProblem(const std::string& words) {
  if (M().hostProblem.empty()) M().hostProblem = words;
}

std::string TakeHostProblem() {
  std::string words;
  words.swap(M().hostProblem);
  return words;
}

void ReportToHost(const std::string& line) { M().HostMessage(line); }
void NoticeToHost(const std::string& line) {
  if (g_machine && g_machine->onHostMessage) g_machine->onHostMessage(line);
}

}  // namespace platform
