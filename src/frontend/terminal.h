#pragma once
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace machine {
class Machine;
}

namespace frontend {

// The program's keys when no window takes them. With a terminal on standard
// input, keys typed there answer the waits (read as typed, without echo;
// Ctrl+C stays a signal) and the terminal is put back as it was afterwards.
// With no terminal there is no one to look: every wait passes at once.
class HostKeys {
 public:
  static std::unique_ptr<HostKeys> Attach(machine::Machine& m);
  ~HostKeys();
  HostKeys(const HostKeys&) = delete;
  HostKeys& operator=(const HostKeys&) = delete;
  bool fromTerminal() const { return terminal_; }

 private:
  explicit HostKeys(machine::Machine& m);
  void Idle(uint32_t ms);
  machine::Machine& m_;
  bool terminal_ = false;
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

// BIOS keys (scan code << 8 | ASCII) for bytes typed on a terminal: letters,
// digits, Enter, Escape, Backspace, Tab, and the arrow keys' escape sequences.
std::vector<uint16_t> BiosKeysFromTerminal(std::string_view bytes);

}  // namespace frontend
