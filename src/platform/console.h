#pragma once
#include <string_view>

namespace platform {

// The run-time's formatted output to standard output.
void ConsolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ConsoleWrite(std::string_view text);

}  // namespace platform
