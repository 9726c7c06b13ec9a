#pragma once
#include <cstddef>
#include <string>

namespace tools {

enum class WriteResult { Written, Kept, Failed };

// Puts `bytes` at `path` whole or not at all: written under a hidden
// temporary name beside it, then renamed into place. With `replace` false an
// existing file is never touched (Kept), also when it appears meanwhile.
// Failed with `error` in words otherwise.
WriteResult WriteWhole(const std::string& path, const std::string& bytes, bool replace, std::string& error);

// The same for a file written piece by piece: Write appends, Commit puts the
// whole file in place as WriteWhole does. The first 8 MB are held in memory,
// so a small file that is given up (a picture found cut short) never touches
// the folder; past them the bytes go to the hidden temporary name. A file
// neither committed nor complete is removed.
class WholeFile {
 public:
  WholeFile() = default;
  ~WholeFile();
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;
  bool Open(const std::string& path, std::string& error);
  bool Write(const void* data, size_t size);  // false once a write failed: see error()
  WriteResult Commit(bool replace, std::string& error);
  const std::string& error() const { return error_; }

 private:
  static constexpr size_t kHoldBytes = size_t(8) << 20;
  bool Create();
  bool Flush();
  void Discard();
  std::string path_, temp_, error_;
  std::string buffer_;
  int fd_ = -1;
  int slot_ = -1;
  bool open_ = false;
};

// Ctrl+C and SIGTERM: the first sets Interrupted() so that no further work
// starts; a second removes the temporary files being written and ends the
// process by the signal at once.
void CatchInterrupts();
int Interrupted();  // the signal caught, or 0
// Ends the process by the caught signal (exit status 128 + signal).
[[noreturn]] void EndByInterrupt();

}  // namespace tools
