#pragma once
#include <cstdint>
#include <string>

namespace platform {

// Milliseconds since the program started.
uint32_t ClockMs();
// An environment variable, or nullptr.
const char* GetEnv(const char* name);
// Tells the host that an image is up and the program now waits: the front end
// shows it, or saves the screen (fileNumber counts the files of the run).
void AnnounceWait(uint16_t fileNumber, const std::string& name, bool targa);
// Tells the host which file the program starts on (for the window's title).
void AnnounceView(uint16_t fileNumber, const std::string& name);
// True once the user has abandoned the run (Ctrl+C, the window closed), as
// DOS's Ctrl-Break check: the program then starts nothing new and prints
// nothing further.
bool BreakRequested();

// A problem the host caused (a full TMP, too many open files), in words: the
// first one noted is kept until taken, so a view that fails says why once.
void NoteHostProblem(const std::string& words);
std::string TakeHostProblem();
// One line for the host's standard error; the DOS screen never shows it.
void ReportToHost(const std::string& line);
// The same for a notice that is no failure (fewer host threads than asked).
void NoticeToHost(const std::string& line);

}  // namespace platform
