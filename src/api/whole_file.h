#pragma once
#include <cstddef>
#include <cerrno>
#include <string>
#include <utility>

namespace api {

// A hidden name beside `path` to write it under first: ".NAME.part-PID-N",
// with NAME cut short where the whole would pass the directory's limit on
// names, so a final name that fits always gets a temporary that fits.
std::string TemporaryNameBeside(const std::string& path);
// True for the file names TemporaryNameBeside makes.
bool IsTemporaryName(const std::string& fileName);

enum class WholeWrite { Written, Kept, Failed };

// Puts `bytes` at `path` whole or not at all: written to a temporary beside
// it, locked while it lives, then renamed into place. With `replace` false an
// existing file is never touched (Kept), also when it appears meanwhile.
// Failed with `error` in words ("cannot write PATH: No space left on device");
// the temporary is gone then and whatever was at `path` is as it was.
// `hostLimit`, when given, says whether the failure was a limit of this
// process (too many open files, no memory) rather than of the disk: worth
// another try once fewer files are open.
WholeWrite WriteFileWhole(const std::string& path, const std::string& bytes, bool replace, std::string& error,
                          bool* hostLimit = nullptr);

// The same for a file written piece by piece: Write appends, Commit puts the
// whole file in place as WriteFileWhole does. The first 8 MB are held in
// memory, so a small file that is given up (a picture found cut short) never
// touches the folder; past them the bytes go to the locked temporary. A file
// not committed is removed with its writer.
class WholeFile {
 public:
  explicit WholeFile(std::string path) : path_(std::move(path)) {}
  ~WholeFile();
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;
  bool Write(const void* data, size_t size);  // false once a write failed: see error()
  WholeWrite Commit(bool replace, std::string& error);
  const std::string& error() const { return error_; }
  // The last failure was a limit of this process (too many open files, no
  // memory), not of the disk: worth another try once fewer files are open.
  bool hostLimit() const { return cause_ == EMFILE || cause_ == ENFILE || cause_ == ENOMEM; }

 private:
  static constexpr size_t kHoldBytes = size_t(8) << 20;
  bool Create();
  bool Flush();
  void Discard();
  std::string path_, temp_, error_, buffer_;
  int fd_ = -1;
  int slot_ = -1;
  int cause_ = 0;  // errno of the last failure
};

// Removes the temporaries in `dir` whose writers are gone (killed): a living
// writer holds a lock on its own. Returns how many went.
size_t RemoveAbandonedTemporaries(const std::string& dir);

// For a signal handler ending the process at once: unlinks the temporaries
// being written now, with async-signal-safe calls only.
void RemoveTemporariesNow();

}  // namespace api
