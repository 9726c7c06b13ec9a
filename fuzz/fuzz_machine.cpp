#include "fuzz_machine.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

#include "machine/memory/ems_driver.h"
#include "machine/memory/xms_driver.h"
#include "platform/current.h"
#include "platform/status.h"

namespace {

std::filesystem::path g_disk;

void RemoveDisk() {
  std::error_code ec;
  if (!g_disk.empty()) std::filesystem::remove_all(g_disk, ec);
}

}  // namespace

FuzzMachine& FuzzMachine::Get() {
  static FuzzMachine instance;
  return instance;
}

FuzzMachine::FuzzMachine() {
  machine::MachineConfig config;
  if (const char* s = std::getenv("TORVIS_MACHINE")) {
    std::string error;
    if (!machine::ParseMachineConfig(s, config, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::abort();
    }
  }
  char pattern[] = "/tmp/torvis-fuzz-XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("mkdtemp");
    std::abort();
  }
  disk_ = g_disk = pattern;
  std::atexit(RemoveDisk);
  // A write past the limit fails with EFBIG instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{kDiskBytes, kDiskBytes};
  rlimit current{};
  getrlimit(RLIMIT_FSIZE, &current);
  if (current.rlim_max != RLIM_INFINITY && current.rlim_max < limit.rlim_max)
    limit.rlim_cur = limit.rlim_max = current.rlim_max;
  setrlimit(RLIMIT_FSIZE, &limit);

  machine_ = machine::BuildMachine(config);
  machine_->clock().SetVirtual(1);
  machine_->consoleSink = [](std::string_view) {};
  machine_->dos().MapDrive(0, disk_);
  platform::SetCurrentMachine(machine_.get());
  heapBlocks_ = machine_->heap().LiveBlocks();
  auto* ems = machine_->FindDevice<machine::EmsDriver>();
  auto* xms = machine_->FindDevice<machine::XmsDriver>();
  extendedHandles_ = (ems ? ems->liveHandles() : 0) + (xms ? xms->liveHandles() : 0);
}

std::string FuzzMachine::Feed(const uint8_t* data, size_t size) {
  machine_->dos().SetMemoryFile("INPUT.IMG", std::string(reinterpret_cast<const char*>(data), size));
  return "INPUT.IMG";
}

void FuzzMachine::CheckClean() {
  if (machine_->dos().OpenHandleCount() != 0) {
    std::fprintf(stderr, "a file was left open\n");
    std::abort();
  }
  if (machine_->heap().LiveBlocks() != heapBlocks_) {
    std::fprintf(stderr, "heap blocks left behind: %zu, expected %zu\n", machine_->heap().LiveBlocks(), heapBlocks_);
    std::abort();
  }
  auto* ems = machine_->FindDevice<machine::EmsDriver>();
  auto* xms = machine_->FindDevice<machine::XmsDriver>();
  if ((ems ? ems->liveHandles() : 0) + (xms ? xms->liveHandles() : 0) != extendedHandles_) {
    std::fprintf(stderr, "EMS or XMS memory left behind\n");
    std::abort();
  }
  std::error_code ec;
  if (!std::filesystem::is_empty(disk_, ec)) {
    std::fprintf(stderr, "a file was left on the disk\n");
    std::abort();
  }
}

void FuzzMachine::CheckStatus(int code) {
  if (!IsTableStatus(code)) {
    std::fprintf(stderr, "result %d is no status code\n", code);
    std::abort();
  }
}
