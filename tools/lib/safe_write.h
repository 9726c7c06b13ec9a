#pragma once
#include <string>

namespace tools {

enum class WriteResult { Written, Kept, Failed };

// Puts `bytes` at `path` whole or not at all: written under a hidden
// temporary name beside it, then renamed into place. With `replace` false an
// existing file is never touched (Kept), also when it appears meanwhile.
// Failed with `error` in words otherwise.
WriteResult WriteWhole(const std::string& path, const std::string& bytes, bool replace, std::string& error);

// Ctrl+C and SIGTERM: the first sets Interrupted() so that no further work
// starts; a second removes the temporary files being written, every swap
// file and the workers' scratch directories, and ends the process by the
// signal at once.
void CatchInterrupts();
int Interrupted();  // the signal caught, or 0
// Ends the process by the caught signal (exit status 128 + signal).
[[noreturn]] void EndByInterrupt();

}  // namespace tools
