#pragma once
#include <cstdint>
#include <string>

struct Program;

// The pattern's directory part: up to and including its last backslash,
// slash or colon; empty when it has none.
std::string DirectoryPrefix(const std::string& pattern);
// Waits the seconds out, or until a key is pressed (one key is taken). Returns 1.
int16_t WaitSecondsOrKey(int16_t seconds);
// Walks the files the pattern matches; returns the DOS error that ended the search.
int ViewMatchingFiles(Program& program, const std::string& pattern);
