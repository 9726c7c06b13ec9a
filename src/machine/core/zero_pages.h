#pragma once
#include <cstddef>
#include <cstdint>

namespace machine {

// A large block of device memory that starts as zeros without being written:
// the host gives fresh pages as they are first touched, and Clear() hands
// them back, so a 1 MB card memory costs nothing until a picture is drawn.
class ZeroPages {
 public:
  explicit ZeroPages(size_t bytes);  // throws std::bad_alloc
  ~ZeroPages();
  ZeroPages(const ZeroPages&) = delete;
  ZeroPages& operator=(const ZeroPages&) = delete;

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  uint8_t& operator[](size_t i) { return data_[i]; }
  const uint8_t& operator[](size_t i) const { return data_[i]; }
  // Every byte back to zero.
  void Clear();

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;  // whole pages mapped; 0 when the block came from the heap
};

}  // namespace machine
