#pragma once
#include <string_view>

namespace machine {

class Machine;

// DOS's console device. What the program writes goes to the host's standard
// output byte for byte and to the screen through the video BIOS's teletype
// service, as CON passed it on. `textStream` is the run-time's standard
// output, whose line ends reached DOS as CR LF; direct console output
// (function 06h) passes each byte as it is.
void ConsoleOutput(Machine& m, std::string_view bytes, bool textStream);

}  // namespace machine
