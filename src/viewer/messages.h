#pragma once

// The banner names the maker: three lines before the usage text of a bare
// start, four lines everywhere else.
void PrintBanner(int lines);
// The version line is printed with a blank line before it.
constexpr const char kVersionText[] = "DOS - File to screen software deompression utility Version 4.0";
void PrintVersionLine();
// The usage text; the long ending comes before "BAD COMMAND".
void PrintUsage(bool longEnding);
