#pragma once
#include <memory>
#include <string>

#include "api/session.h"

namespace tools {

// The machine TORVIS_MACHINE describes, read once and built as often as the
// workers need (each picture gets a fresh one, so no picture's result depends
// on what ran before it on the same worker).
class MachineMaker {
 public:
  // False with a one-line message when TORVIS_MACHINE is malformed.
  bool ReadEnvironment(std::string& error);
  // A machine with the host's environment as the program's; `tmpDir`, when
  // given, becomes its TMP (where swap files go). Not made current.
  std::unique_ptr<machine::Machine> Build(const std::string& tmpDir = "") const;

 private:
  machine::MachineConfig config_;
};

// Sets the host threads each picture's decoding uses from TORVIS_THREADS.
// Unset, pictures converted `picturesAtOnce` at a time already keep the
// cores busy, so each decodes on its own thread; one at a time takes the
// viewer's default. False with a one-line message when it is malformed.
bool ApplyDecodeThreads(unsigned picturesAtOnce, std::string& error);

// A private directory for one worker's swap files, removed with everything in
// it at the end. Under TMP when set, else the host's temporary directory, so
// workers never share names and no swap file lands in the user's folders.
// Named "torvis-topng-" and six characters, mode 0700, and locked (flock)
// while it lives; only such a folder holding nothing but swap files is ever
// swept as abandoned.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }  // empty if none could be made

  // The scratch directories of runs that died (killed): each living one is
  // locked by its owner. Removes those under the base directory, with their
  // contents; returns how many.
  static size_t RemoveAbandoned();
  // For a signal handler ending the process: removes the directories of
  // this process and the swap files in them, with async-signal-safe calls only.
  static void RemoveAllNow();

 private:
  std::string path_;
  int lock_ = -1;  // an open descriptor of the directory, locked while it lives
  int slot_ = -1;
};

}  // namespace tools
