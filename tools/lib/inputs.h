#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace tools {

// One file a command line names, directly or through a directory or pattern.
struct InputFile {
  std::string shown;    // as the user would write it: the argument, or its prefix and the found name
  std::string host;     // the host path to read
  std::string below;    // the path below the directory or pattern's directory it was found in
  bool named = false;   // given by name, not found by a walk
  std::string refusal;  // set when the file is refused before it is read
};

struct ExpandOptions {
  bool recursive = false;
  std::string skipDir;  // a host directory walks do not enter (the output directory)
  bool repeatNamed = false;  // a file named twice is listed twice (else once)
  bool hidden = false;       // walks and patterns take dot-files and enter dot-directories
  bool skipOwnOutputs = false;  // walks pass over PNG files torvis-topng wrote
};

// What walks left out, for the summary.
struct WalkNotes {
  // One line per directory that could not be read: its name as shown and why.
  std::vector<std::string> unreadable;
  size_t unreadableNamed = 0;  // directories named as arguments that could not be read (listed as refusals)
  size_t hiddenDirs = 0;   // dot-directories not entered
  size_t hiddenFiles = 0;  // dot-files left out
  size_t ownOutputs = 0;   // earlier runs' PNGs passed over

  // "2 directories could not be read", "3 hidden directories and 1 hidden
  // file left out; --hidden takes them": the lines for the summary.
  std::vector<std::string> SummaryLines() const;
};

// The files the arguments name, in argument order, each file once (unless
// `repeatNamed`, for files named again):
// - a directory gives its files (with `recursive` also those of every
//   sub-directory), sorted by name, files before sub-directories;
// - a DOS wild-card pattern ('*' or '?' in its last part) gives the matches
//   of its directory by the viewer's rules (case-insensitive, ordinary files
//   only, hidden dot-files left out); with `recursive` the same name pattern
//   in every sub-directory too;
// - anything else is one file, taken by its exact host name when there is
//   such a file (a dot-file too, a name with a backslash too), else by the
//   viewer's path rules; one that is missing or not a regular file is listed
//   with a refusal, and so is a directory that cannot be read and a pattern
//   or directory that gives nothing.
// Walks list regular files only and never enter dot-directories unless
// `hidden`; what they leave out goes to `notes`.
std::vector<InputFile> ExpandInputs(const std::vector<std::string>& args, const ExpandOptions& options,
                                    WalkNotes* notes = nullptr);

// Why a host path cannot be read as a picture without opening it (opening a
// FIFO would block): "" for a regular file.
std::string NotRegularReason(const std::string& host);

}  // namespace tools
