#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "machine/machine.h"
#include "platform/current.h"

// A fresh machine for one test: a virtual clock, the console captured, and
// every drive mapped onto a scratch directory of the test's own.
class TestMachine {
 public:
  explicit TestMachine(const std::string& settings = "");
  ~TestMachine();

  machine::Machine& m() { return *machine_; }
  const std::filesystem::path& dir() const { return dir_; }
  std::string& transcript() { return transcript_; }
  // Maps a drive letter onto the image corpus (read only by the tests).
  void MapCorpus(char drive = 'D');
  // Writes a file into the scratch directory; returns its host path.
  std::filesystem::path WriteFile(const std::string& name, const std::string& bytes);
  std::filesystem::path WriteFile(const std::string& name, const void* bytes, size_t size);

 private:
  std::unique_ptr<machine::Machine> machine_;
  std::filesystem::path dir_;
  std::string transcript_;
};

std::string ReadHostFile(const std::filesystem::path& p);
