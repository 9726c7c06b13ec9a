#include <gtest/gtest.h>

#include "machine/memory/heap.h"

TEST(ConventionalHeap, FirstFitParagraphsAndMerging) {
  machine::ConventionalHeap heap(0x1000, 0x1000);
  uint32_t a = heap.Allocate(1), b = heap.Allocate(17), c = heap.Allocate(0x100);
  EXPECT_EQ(a, 0x1000u);
  EXPECT_EQ(b, 0x1010u);  // one paragraph for a
  EXPECT_EQ(c, 0x1030u);  // two for b
  EXPECT_EQ(heap.Allocate(0x2000), 0u);
  EXPECT_TRUE(heap.Release(b));
  EXPECT_FALSE(heap.Release(b));
  EXPECT_EQ(heap.Allocate(32), 0x1010u);  // first fit reuses the hole
  EXPECT_TRUE(heap.Release(a));
  EXPECT_TRUE(heap.Release(0x1010));
  EXPECT_TRUE(heap.Release(c));
  EXPECT_EQ(heap.LargestFree(), 0x1000u);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}
