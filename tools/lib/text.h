#pragma once
#include <string>

namespace tools {

// A name or message for one line of text: control characters and DEL as \t,
// \n, \r or \xHH, so that one record stays one line. For records a program
// reads (`exact`) the backslash is doubled too, so every name can be told
// back from its line; messages for people keep DOS paths as typed.
std::string LineSafe(const std::string& s, bool exact = false);

// A JSON string (quotes included). Bytes that are not UTF-8 (a host name may
// hold any) are written as the escapes \udc80..\udcff, as Python's
// surrogateescape reads them, so the text is valid and the name comes back.
std::string JsonString(const std::string& s);

}  // namespace tools
