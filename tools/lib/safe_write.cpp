#include "lib/safe_write.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>

#include "api/whole_file.h"
#include "lib/machines.h"
#include "api/session.h"

namespace tools {
namespace {

volatile std::sig_atomic_t g_signal = 0;

extern "C" void OnSignal(int sig) {
  if (g_signal == 0) {
    g_signal = sig;
    return;
  }
  // Asked twice: nothing half-written and no swap file stays behind.
  api::RemoveTemporariesNow();
  api::RemoveSwapFilesNow();
  ScratchDir::RemoveAllNow();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace

void SweepFolderOnce(const std::string& path) {
  // The first write into a folder removes what killed runs left there.
  static std::mutex mutex;
  static std::set<std::string> swept;
  const std::string dir = std::filesystem::path(path).parent_path().string();
  std::lock_guard<std::mutex> lock(mutex);
  if (swept.insert(dir).second) api::RemoveAbandonedTemporaries(dir);
}

WriteResult WriteWhole(const std::string& path, const std::string& bytes, bool replace, std::string& error) {
  SweepFolderOnce(path);
  switch (api::WriteFileWhole(path, bytes, replace, error)) {
    case api::WholeWrite::Written: return WriteResult::Written;
    case api::WholeWrite::Kept: return WriteResult::Kept;
    case api::WholeWrite::Failed: break;
  }
  return WriteResult::Failed;
}

void CatchInterrupts() {
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
}

int Interrupted() { return g_signal; }

void EndByInterrupt() {
  const int sig = g_signal ? int(g_signal) : SIGINT;
  std::signal(sig, SIG_DFL);
  std::raise(sig);
  std::_Exit(128 + sig);
}

}  // namespace tools
