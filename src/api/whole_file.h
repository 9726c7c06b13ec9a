#pragma once
#include <cstddef>
#include <string>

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
WholeWrite WriteFileWhole(const std::string& path, const std::string& bytes, bool replace, std::string& error);

// Removes the temporaries in `dir` whose writers are gone (killed): a living
// writer holds a lock on its own. Returns how many went.
size_t RemoveAbandonedTemporaries(const std::string& dir);

// For a signal handler ending the process at once: unlinks the temporaries
// being written now, with async-signal-safe calls only.
void RemoveTemporariesNow();

}  // namespace api
