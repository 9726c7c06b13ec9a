#include "machine/memory/heap.h"

namespace machine {

ConventionalHeap::ConventionalHeap(uint32_t base, uint32_t bytes) : base_(base), size_(bytes & ~15u) {
  if (size_) blocks_[base_] = Block{size_, false};
}

uint32_t ConventionalHeap::Allocate(uint32_t bytes) {
  if (bytes == 0) bytes = 1;
  if (bytes > size_) return 0;
  uint32_t need = (bytes + 15) & ~15u;
  for (auto it = blocks_.begin(); it != blocks_.end(); ++it) {
    Block& b = it->second;
    if (b.used || b.bytes < need) continue;
    uint32_t at = it->first;
    if (b.bytes > need) blocks_[at + need] = Block{b.bytes - need, false};
    b = Block{need, true};
    return at;
  }
  return 0;
}

bool ConventionalHeap::Release(uint32_t linear) {
  auto it = blocks_.find(linear);
  if (it == blocks_.end() || !it->second.used) return false;
  it->second.used = false;
  auto next = std::next(it);
  if (next != blocks_.end() && !next->second.used) {
    it->second.bytes += next->second.bytes;
    blocks_.erase(next);
  }
  if (it != blocks_.begin()) {
    auto prev = std::prev(it);
    if (!prev->second.used) {
      prev->second.bytes += it->second.bytes;
      blocks_.erase(it);
    }
  }
  return true;
}

uint32_t ConventionalHeap::BlockSize(uint32_t linear) const {
  auto it = blocks_.find(linear);
  return it != blocks_.end() && it->second.used ? it->second.bytes : 0;
}

uint32_t ConventionalHeap::LargestFree() const {
  uint32_t best = 0;
  for (const auto& [at, b] : blocks_)
    if (!b.used && b.bytes > best) best = b.bytes;
  return best;
}

uint32_t ConventionalHeap::TotalFree() const {
  uint32_t total = 0;
  for (const auto& [at, b] : blocks_)
    if (!b.used) total += b.bytes;
  return total;
}

size_t ConventionalHeap::LiveBlocks() const {
  size_t n = 0;
  for (const auto& [at, b] : blocks_) n += b.used;
  return n;
}

}  // namespace machine
