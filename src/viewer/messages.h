#pragma once

// The banner names the maker: three lines before the usage text of a bare
// start, four lines everywhere else.
void PrintBanner(int lines);
void PrintVersionLine();
// The usage text; the long ending comes before "BAD COMMAND".
void PrintUsage(bool longEnding);
