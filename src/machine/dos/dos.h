#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace machine {

// DOS error codes the services answer with.
enum DosError : uint16_t {
  DOS_OK = 0,
  DOS_FILE_NOT_FOUND = 2,
  DOS_PATH_NOT_FOUND = 3,
  DOS_TOO_MANY_OPEN = 4,
  DOS_ACCESS_DENIED = 5,
  DOS_INVALID_HANDLE = 6,
  DOS_NO_MORE_FILES = 18,
};

enum class OpenMode { Read, CreateWrite, ReadWrite };

// The host calls a fault hook can make fail.
enum class HostCall { Open, Read, Write, Seek, TempName, Search };

// Why the host refused the last call that failed: its error number (0: none
// known) and the host path concerned. DOS's extended error, in host terms.
struct HostFailure {
  int hostError = 0;
  HostCall call = HostCall::Open;
  std::filesystem::path path;
};

// MS-DOS file services over the host file system. Each drive letter has a root
// and a current directory on the host; by default the root is the host's root
// and the current directory the host's, so "PICS\A.GIF" is relative to where
// the program was started and "\TMP\A.GIF" (or "/tmp/a.gif") is absolute.
// Names are matched case-insensitively, as DOS users expect.
class Dos {
 public:
  Dos();
  ~Dos();
  Dos(const Dos&) = delete;
  Dos& operator=(const Dos&) = delete;

  // Maps a drive letter (and, with letter 0, every drive) onto one host directory.
  void MapDrive(char letter, const std::filesystem::path& dir);
  // The host path a DOS path names; existing components are matched
  // case-insensitively. Empty with `error` set when a directory is missing.
  std::filesystem::path HostPath(const std::string& dosPath, uint16_t* error = nullptr) const;

  // Returns a handle (5 and up) or 0 with `error` set.
  uint16_t Open(const std::string& path, OpenMode mode, uint16_t& error);
  // Byte counts, or -1 with `error` set.
  int32_t Read(uint16_t handle, void* buffer, uint32_t count, uint16_t& error);
  int32_t Write(uint16_t handle, const void* buffer, uint32_t count, uint16_t& error);
  // whence 0 start, 1 current, 2 end. New position or -1 with `error` set.
  int64_t Seek(uint16_t handle, int64_t offset, int whence, uint16_t& error);
  uint16_t Close(uint16_t handle);
  uint16_t Delete(const std::string& path);

  // Find first / next over the 43-byte find record: bytes 0..20 are the
  // search's own, 21 attribute, 22 time, 24 date, 26 size, 30 the 8.3 name
  // (the host name, cut to 12 characters when longer). `longName` receives the
  // name as the host spells it.
  uint16_t FindFirst(const std::string& pattern, uint16_t attributes, uint8_t* record, std::string& longName);
  uint16_t FindNext(uint8_t* record, std::string& longName);

  // A DOS path of a new file in `dir` (the TMP directory when `tmp` is
  // non-empty) whose name is `prefix` and a number, 8 characters at most. The
  // file is created here, exclusively and for its owner only, so that nobody
  // can slip a link in under the name before it is opened; opening the name
  // for writing then takes that very file, and deleting it removes it only
  // while it is still the file created. Empty when no such file can be made.
  std::string TempName(const std::string& dir, const std::string& prefix, const std::string& tmp);

  // Every temporary file a Dos of this process holds is locked (flock) for as
  // long as it exists, so another run can tell one whose owner died. This
  // removes those in the host directory `dir` named `prefix` and digits, the
  // caller's own, that no living owner holds. Returns how many.
  static size_t RemoveAbandonedTempFiles(const std::filesystem::path& dir, const std::string& prefix);
  // For a signal handler ending the process at once: unlinks the temporary
  // files every Dos of the process holds, with async-signal-safe calls only.
  static void RemoveAllTempFilesNow();

  // The temporary files made by TempName and not deleted yet.
  size_t TempFileCount() const { return temps_.size(); }
  // Deletes those still there: what an abandoned run leaves behind. Returns how many.
  size_t RemoveTempFiles();

  // While the flag is set (an abandoned run) searches end, and opens, reads
  // and writes fail; closes and deletes still work, so releases go through.
  void WatchBreak(const std::atomic<bool>* flag) { break_ = flag; }

  // The names a host shell expanded a pattern into, served in this order by
  // a search for exactly `pattern`; each is relative to the pattern's directory.
  void SetExpandedPattern(const std::string& pattern, std::vector<std::string> names);

  // A test's stand-in for a host that refuses: asked before each open, read,
  // write, seek, temporary name and search with the host path and the byte
  // count; 0 lets the call go on, a host error number (ENOSPC, EIO, EMFILE)
  // fails it. A write may lower `count` first: that many bytes are stored,
  // as on a disk that fills during the write.
  std::function<int(HostCall call, const std::filesystem::path& host, uint32_t& count)> faultHook;

  // The host's cause of the last failure, kept until ClearHostFailure().
  const HostFailure& LastHostFailure() const { return lastFailure_; }
  void ClearHostFailure() { lastFailure_ = HostFailure{}; }

  size_t OpenHandleCount() const { return files_.size(); }
  // Read requests served so far, for tests that count transfers.
  uint64_t ReadCount() const { return reads_; }

  // A read-only file held in memory, found by its bare name in the current
  // directory (ahead of any host file of that name): fuzzing and sweeps feed
  // the program this way without touching the disk.
  void SetMemoryFile(const std::string& name, std::string bytes);
  // The same over bytes the caller keeps, unchanged, until the file is
  // cleared or this DOS ends: a library's caller hands its buffer over
  // without a copy.
  void LendMemoryFile(const std::string& name, const void* data, size_t size);
  void ClearMemoryFiles() { memoryFiles_.clear(); }

  // DOS wild-card matching of one name against one pattern (both without directory).
  static bool WildMatch(const std::string& pattern, const std::string& name);

 private:
  struct Drive {
    std::filesystem::path root, current;
  };
  struct Search {
    std::vector<std::string> names;  // host names, in directory order
    std::vector<uint64_t> sizes;
    size_t next = 0;
  };
  uint16_t FillRecord(uint8_t* record, Search& s, std::string& longName);
  bool Broken() const { return break_ && break_->load(); }
  // What this DOS knows of a temporary file, shared by every handle on it
  // (nobody else writes to it). `zeros` are the byte ranges (start -> end)
  // that hold zeros only because the file grew over them and nothing was
  // written there since: reads there need not reach the host, and zeros
  // written there change nothing. A file grown by zeros alone gets its host
  // length at the next seek or close, in one step rather than one per write
  // (and, on a disk, its blocks reserved in that step).
  //
  // Writes into the part whose blocks the host already holds cannot meet a
  // full disk, so they are gathered into one aligned block and handed to the
  // host in one write: a swap file written a row pair at a time would
  // otherwise cost the host page cache small pieces, slow to fill, read and
  // free. Reads of gathered bytes come from the block; it reaches the file
  // when full, when a write lands elsewhere, and when a handle closes.
  struct TempFacts {
    std::map<uint64_t, uint64_t> zeros;
    uint64_t size = 0;      // the length DOS reports
    uint64_t hostSize = 0;  // the host file's length, at most `size`
    uint64_t roomUntil = 0;  // the disk was seen to have room for the file to grow this far
    uint64_t reserved = 0;  // [0, reserved) has its blocks on the host (written or reserved), no hole
    int8_t inMemory = -1;   // the host keeps the file in memory (tmpfs); -1 not asked yet
    std::unique_ptr<uint8_t[]> gather;  // kGatherBlock bytes once used
    uint64_t gatherBase = 0, gatherLo = 0, gatherHi = 0;  // [base + lo, base + hi) waits; empty when lo == hi
  };
  static constexpr uint64_t kGatherBlock = 1u << 20;
  struct MemoryBytes {
    const char* data = nullptr;
    uint64_t size = 0;
    std::shared_ptr<const std::string> owned;  // empty for lent bytes
  };
  struct OpenFile {
    int fd = -1;
    std::filesystem::path host;
    std::shared_ptr<const MemoryBytes> bytes;  // a memory file instead
    uint64_t position = 0;
    bool writable = false;
    std::shared_ptr<TempFacts> temp;  // temporary files only
  };
  int32_t WriteAt(OpenFile& f, const uint8_t* data, uint32_t count);
  // A temporary file's transfer at `at`: gathered where it may be, else
  // written through. The bytes stored.
  uint64_t Store(OpenFile& f, const uint8_t* data, uint64_t n, uint64_t at);
  // Hands the gathered bytes to the host; false (the failure recorded) when it
  // stores fewer. Empty afterwards either way.
  bool FlushGathered(OpenFile& f);
  static void SettleHostSize(OpenFile& f);
  struct TempFile {
    int fd = -1;  // held from creation until the first open takes it
    // A descriptor kept from the first open on, never used for transfers: with
    // it the delete only removes the name, and the file's pages and blocks are
    // given back when it is closed, off the program's path (CloseLater).
    int keep = -1;
    uint64_t device = 0, inode = 0;
    std::shared_ptr<TempFacts> facts = std::make_shared<TempFacts>();
    int slot = -1;  // its name published for a signal handler
  };
  // Hands `fd` to the closing thread, started with the first temporary file
  // so that it is there, waiting, when a delete needs it.
  void CloseLater(int fd);
  void StartCloser();
  int OpenTemp(const std::filesystem::path& host, TempFile& t, uint16_t& error);
  bool StillTemp(const std::filesystem::path& host, const TempFile& t) const;
  uint16_t AddHandle(OpenFile f);
  // Records a host refusal; returns `hostError`.
  int Failed(HostCall call, const std::filesystem::path& host, int hostError);
  // The fault hook's answer, recorded when it refuses (0 when it lets the call go).
  int Injected(HostCall call, const std::filesystem::path& host, uint32_t& count);
  HostFailure lastFailure_;

  std::map<char, Drive> drives_;
  Drive defaultDrive_;
  std::map<uint16_t, OpenFile> files_;
  // upper name -> (name, bytes)
  std::map<std::string, std::pair<std::string, std::shared_ptr<const MemoryBytes>>> memoryFiles_;
  std::map<uint32_t, Search> searches_;
  uint32_t nextSearch_ = 1;
  std::string expandedPattern_;
  std::vector<std::string> expandedNames_;
  const std::atomic<bool>* break_ = nullptr;
  std::map<std::filesystem::path, TempFile> temps_;  // by host path
  uint32_t tempCounter_ = 0;  // starts from the process id, so runs sharing TMP walk apart
  uint64_t reads_ = 0;
  std::thread closer_;  // closes what CloseLater hands it, in order; joined at the end
  std::mutex closeMutex_;
  std::condition_variable closeWake_;
  std::vector<int> toClose_;
  bool closerStops_ = false;
};

}  // namespace machine
