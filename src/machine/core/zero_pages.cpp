#include "machine/core/zero_pages.h"

#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace machine {

ZeroPages::ZeroPages(size_t bytes) : size_(bytes) {
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
  const size_t page = size_t(::sysconf(_SC_PAGESIZE));
  const size_t whole = (bytes + page - 1) / page * page;
  void* p = whole ? ::mmap(nullptr, whole, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) : MAP_FAILED;
  if (p != MAP_FAILED) {
    data_ = static_cast<uint8_t*>(p);
    mapped_ = whole;
    // Large blocks (a whole picture in XMS) in 2 MB pages where the host
    // allows: a few faults instead of thousands.
    if (whole >= (size_t(2) << 20)) ::madvise(p, whole, MADV_HUGEPAGE);
    return;
  }
#endif
  data_ = static_cast<uint8_t*>(std::calloc(bytes ? bytes : 1, 1));
  if (!data_) throw std::bad_alloc();
}

ZeroPages::~ZeroPages() {
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
  if (mapped_) {
    ::munmap(data_, mapped_);
    return;
  }
#endif
  std::free(data_);
}

void ZeroPages::Clear() {
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
  // A private anonymous mapping reads as zeros again after MADV_DONTNEED.
  if (mapped_ && ::madvise(data_, mapped_, MADV_DONTNEED) == 0) return;
#endif
  std::memset(data_, 0, size_);
}

}  // namespace machine
