#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// The shared file operations. Handles are positive; -1 means no file. A path
// of any length is taken whole.
int16_t FileOpenRead(const std::string& path);
int16_t FileCreate(const std::string& path);  // create or truncate, read and write
// Reads or writes up to `count` bytes, passed to DOS in requests of at most
// 32768 bytes; returns the total, a DOS error counting as 0 bytes.
uint32_t FileRead(int16_t handle, void* buffer, uint32_t count);
uint32_t FileWrite(int16_t handle, const void* buffer, uint32_t count);
// whence: 0 start, 1 current, 2 end. The new position, or -1.
int32_t FileSeek(int16_t handle, int32_t offset, int whence);
void FileClose(int16_t handle);
bool FileDelete(const std::string& path);

// DOS find first / next. The 43-byte record must live in conventional memory
// (a FarAlloc block): DOS fills it. `name` receives the found name as the host
// spells it. Returns 0 or the DOS error code (2, 3, 18 ...).
constexpr int kFindRecordBytes = 43;
uint16_t FindFirstFile(const std::string& pattern, uint16_t attributes, uint8_t* record, std::string& name);
uint16_t FindNextFile(uint8_t* record, std::string& name);

// A unique, not yet existing file name in the TMP directory (else in `dir`)
// beginning with `prefix`. Empty when none can be made.
std::string TempFileName(const std::string& dir, const std::string& prefix);

// Why the host refused the last file call that failed, in words ("TMP
// (/var/tmp) is full", "too many files are open"); empty when no cause is
// known. Cleared by ClearFileFailure.
std::string LastFileFailure();
void ClearFileFailure();
// True when that cause is a limit of this process or host (open files,
// memory, the room in TMP), one that fewer things at once may stay within.
bool LastFileFailureIsLimit();

// Files open right now, for checks that every path out closes what it opened.
size_t OpenFileCount();

}  // namespace platform
