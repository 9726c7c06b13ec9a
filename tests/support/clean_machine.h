#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "machine/memory/ems_driver.h"
#include "machine/memory/xms_driver.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "support/test_machine.h"

// Everything a run may hold is given back: heap blocks, file handles, EMS and
// XMS handles, and no file (a swap file) is left in the machine's directory.
inline void ExpectMachineClean(TestMachine& t, size_t heapBlocks, const std::string& where) {
  EXPECT_EQ(platform::FarLiveBlocks(), heapBlocks) << where;
  EXPECT_EQ(platform::OpenFileCount(), 0u) << where;
  if (auto* e = t.m().FindDevice<machine::EmsDriver>()) {
    EXPECT_EQ(e->liveHandles(), 0u) << where;
  }
  if (auto* x = t.m().FindDevice<machine::XmsDriver>()) {
    EXPECT_EQ(x->liveHandles(), 0u) << where;
  }
  size_t files = 0;
  for (auto& entry : std::filesystem::recursive_directory_iterator(t.dir()))
    if (entry.is_regular_file()) ++files;
  EXPECT_EQ(files, 0u) << where;
}
