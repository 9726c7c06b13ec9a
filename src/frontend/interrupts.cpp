#include "frontend/interrupts.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <csignal>

#include "machine/machine.h"

namespace frontend {
namespace {

// What the handler may touch: plain atomics and descriptors.
std::atomic<machine::Machine*> g_machine{nullptr};
std::atomic<const termios*> g_terminal{nullptr};
volatile sig_atomic_t g_caught = 0;
int g_wake[2] = {-1, -1};
struct sigaction g_oldInt, g_oldTerm;

void OnSignal(int sig) {
  int saved = errno;
  if (g_caught != 0) {
    // Asked twice: the run did not wind down; leave now, terminal restored.
    if (const termios* t = g_terminal.load()) tcsetattr(STDIN_FILENO, TCSANOW, t);
    machine::Dos::RemoveAllTempFilesNow();  // the swap files go even so
    _exit(InterruptedExitStatus(sig));
  }
  g_caught = sig;
  if (machine::Machine* m = g_machine.load()) m->RequestBreak();
  if (g_wake[1] >= 0) {
    const uint64_t one = 1;
    ssize_t ignored = write(g_wake[1], &one, sizeof one);
    (void)ignored;
  }
  errno = saved;
}

}  // namespace

InterruptHandlers::InterruptHandlers(machine::Machine& m) {
  g_caught = 0;
  // One descriptor, not a pipe's two: under a tight limit on open files
  // every one counts.
  if (g_wake[0] < 0) g_wake[0] = g_wake[1] = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  g_machine.store(&m);
  struct sigaction sa{};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no restart: a blocking wait returns and looks at the flag
  sigaction(SIGINT, &sa, &g_oldInt);
  sigaction(SIGTERM, &sa, &g_oldTerm);
}

InterruptHandlers::~InterruptHandlers() {
  sigaction(SIGINT, &g_oldInt, nullptr);
  sigaction(SIGTERM, &g_oldTerm, nullptr);
  g_machine.store(nullptr);
  g_terminal.store(nullptr);
}

int InterruptHandlers::Caught() { return g_caught; }
int InterruptHandlers::WakeDescriptor() { return g_wake[0]; }
void InterruptHandlers::SetTerminalToRestore(const void* saved) {
  g_terminal.store(static_cast<const termios*>(saved));
}

int InterruptedExitStatus(int signal) { return 128 + (signal > 0 ? signal : SIGINT); }

}  // namespace frontend
