#pragma once
#include <cstddef>
#include <cstdint>
#include <map>

namespace machine {

// The program's heap in conventional memory, kept the way DOS keeps its arena:
// blocks of whole paragraphs, first fit, neighbours merged on release.
class ConventionalHeap {
 public:
  // Manages [base, base + bytes) of the address space; base is paragraph-aligned.
  ConventionalHeap(uint32_t base, uint32_t bytes);

  uint32_t Allocate(uint32_t bytes);  // linear address, 0 when no block is large enough
  bool Release(uint32_t linear);      // false for an address that is not a live block
  uint32_t BlockSize(uint32_t linear) const;  // 0 when not a live block
  uint32_t LargestFree() const;
  uint32_t TotalFree() const;
  size_t LiveBlocks() const;
  uint32_t base() const { return base_; }
  uint32_t size() const { return size_; }

 private:
  struct Block {
    uint32_t bytes;
    bool used;
  };
  uint32_t base_, size_;
  std::map<uint32_t, Block> blocks_;
};

}  // namespace machine
