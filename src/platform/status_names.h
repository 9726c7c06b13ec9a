#pragma once
#include <string>

// What a result code means, in words a user can read ("not enough memory",
// "damaged: the compressed data ends early"). Every code of status.h has one;
// an unknown code gives "unknown status". Never null.
const char* StatusReason(int code);

// A host's refusal in words: `hostError` is the host's error number and
// `where` names the place ("TMP (/var/tmp)", a file's path). "TMP (/var/tmp)
// is full", "too many files are open". The only place above the machine that
// reads host error numbers.
std::string HostFailureWords(int hostError, const std::string& where);

// True for the host errors that are a limit of the process or the host (open
// files, memory, threads, the room on a disk) rather than a fault of the
// file: fewer things at once may stay within them.
bool IsHostLimit(int hostError);
