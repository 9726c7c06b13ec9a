#pragma once
// The viewer's entry with an argument list, as typed after TORVIS; the test's
// machine (support/test_machine.h) must be current.
#include <string>
#include <vector>

#include "viewer/program.h"

inline int RunViewer(std::vector<std::string> args) {
  args.insert(args.begin(), "TORVIS");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  Program p;
  return ViewerMain(p, int(argv.size()), argv.data());
}
