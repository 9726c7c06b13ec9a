#include "support/test_machine.h"

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

TestMachine::TestMachine(const std::string& settings) {
  machine::MachineConfig config;
  std::string error;
  if (!machine::ParseMachineConfig(settings, config, error)) throw std::runtime_error(error);
  machine_ = machine::BuildMachine(config);
  machine_->clock().SetVirtual(1);
  machine_->consoleSink = [this](std::string_view s) { transcript_.append(s); };
  static std::atomic<int> counter{0};
  dir_ = std::filesystem::temp_directory_path() /
         ("torvis-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
  machine_->dos().MapDrive(0, dir_);
  platform::SetCurrentMachine(machine_.get());
}

TestMachine::~TestMachine() {
  platform::SetCurrentMachine(nullptr);
  machine_.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void TestMachine::MapCorpus(char drive) { machine_->dos().MapDrive(drive, TORVIS_CORPUS_DIR); }

std::filesystem::path TestMachine::WriteFile(const std::string& name, const std::string& bytes) {
  return WriteFile(name, bytes.data(), bytes.size());
}

std::filesystem::path TestMachine::WriteFile(const std::string& name, const void* bytes, size_t size) {
  std::filesystem::path p = dir_ / name;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(static_cast<const char*>(bytes), std::streamsize(size));
  return p;
}

std::string ReadHostFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
