#pragma once
#include <cstdint>

struct Program;

// The decimal number of an option: blanks and tabs skipped, an optional sign,
// digits up to the first other character; the low 16 bits of the value.
int16_t ReadOptionNumber(const char* text);
// Upper-cases the ASCII letters a to z in place.
void UpperCaseArgument(char* text);
// One option without its slash, already upper-cased. 1 when accepted, -2 when
// rejected. A failed TARGA set-up ends the program: `exitNow` is set.
int16_t ParseOption(Program& program, const char* text, bool& exitNow);
