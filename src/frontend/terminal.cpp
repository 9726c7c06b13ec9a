#include "frontend/terminal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "frontend/interrupts.h"
#include "machine/machine.h"

namespace frontend {
namespace {

constexpr uint16_t kEscape = 0x011B;

// Scan codes (set 1) of the characters on a US keyboard's main block.
uint8_t ScanCodeOfChar(char c) {
  static const char* const kRows[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'`", "\\zxcvbnm,./"};
  static const uint8_t kFirst[] = {0x02, 0x10, 0x1E, 0x2B};
  static const char* const kShifted[] = {"!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"~", "|ZXCVBNM<>?"};
  for (int r = 0; r < 4; ++r) {
    const char* at = std::strchr(kRows[r], c);
    if (c && at) return uint8_t(kFirst[r] + (at - kRows[r]));
    at = std::strchr(kShifted[r], c);
    if (c && at) return uint8_t(kFirst[r] + (at - kShifted[r]));
  }
  return c == ' ' ? 0x39 : 0;
}

}  // namespace

std::vector<uint16_t> BiosKeysFromTerminal(std::string_view bytes) {
  std::vector<uint16_t> keys;
  for (size_t i = 0; i < bytes.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == 0x1B && i + 2 < bytes.size() && (bytes[i + 1] == '[' || bytes[i + 1] == 'O')) {
      // A cursor key's sequence: ESC [ (parameters) final letter.
      size_t j = i + 2;
      while (j < bytes.size() && (bytes[j] < 0x40 || bytes[j] > 0x7E)) ++j;
      if (j == bytes.size()) break;
      switch (bytes[j]) {
        case 'A': keys.push_back(0x4800); break;
        case 'B': keys.push_back(0x5000); break;
        case 'C': keys.push_back(0x4D00); break;
        case 'D': keys.push_back(0x4B00); break;
        case 'H': keys.push_back(0x4700); break;
        case 'F': keys.push_back(0x4F00); break;
        default: break;  // a key the BIOS never saw as such
      }
      i = j;
    } else if (c == 0x1B) {
      keys.push_back(kEscape);
    } else if (c == '\r' || c == '\n') {
      keys.push_back(0x1C0D);
    } else if (c == 0x7F || c == 0x08) {
      keys.push_back(0x0E08);
    } else if (c == '\t') {
      keys.push_back(0x0F09);
    } else if (c >= 0x20 && c < 0x7F) {
      keys.push_back(uint16_t(ScanCodeOfChar(char(c)) << 8 | c));
    }
  }
  return keys;
}

struct HostKeys::Saved {
  termios settings;
};

HostKeys::HostKeys(machine::Machine& m) : m_(m) {}

std::unique_ptr<HostKeys> HostKeys::Attach(machine::Machine& m) {
  std::unique_ptr<HostKeys> keys(new HostKeys(m));
  termios now;
  // Only a terminal this process owns the foreground of (a background job
  // changing it would be stopped).
  if (isatty(STDIN_FILENO) && tcgetpgrp(STDIN_FILENO) == getpgrp() && tcgetattr(STDIN_FILENO, &now) == 0) {
    keys->saved_ = std::make_unique<Saved>(Saved{now});
    termios raw = now;
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
      keys->terminal_ = true;
      InterruptHandlers::SetTerminalToRestore(&keys->saved_->settings);
    } else {
      keys->saved_.reset();
    }
  }
  HostKeys* self = keys.get();
  m.onIdle = [self](uint32_t ms) { self->Idle(ms); };
  return keys;
}

HostKeys::~HostKeys() {
  m_.onIdle = nullptr;
  if (saved_) {
    InterruptHandlers::SetTerminalToRestore(nullptr);
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_->settings);
  }
}

void HostKeys::Idle(uint32_t ms) {
  if (!terminal_) {
    if (m_.bios().PendingKeys() == 0) m_.bios().PushKey(kEscape);
    return;
  }
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {InterruptHandlers::WakeDescriptor(), POLLIN, 0}};
  int n = poll(fds, fds[1].fd >= 0 ? 2 : 1, int(ms));
  if (n <= 0) return;
  if (fds[0].revents & (POLLHUP | POLLERR)) {
    terminal_ = false;  // the terminal went away: no one is looking any more
    return;
  }
  if (fds[0].revents & POLLIN) {
    char buf[64];
    ssize_t got = read(STDIN_FILENO, buf, sizeof buf);
    if (got > 0)
      for (uint16_t key : BiosKeysFromTerminal(std::string_view(buf, size_t(got)))) m_.bios().PushKey(key);
  }
}

}  // namespace frontend
