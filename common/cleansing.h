// The cleansing allocator: std::vector storage that comes from T_malloc and
// is wiped before it goes back to T_free, also the blocks a growing vector
// leaves behind. Every buffer that holds private-key, password or secret-key
// bytes uses it (SecureBytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "common/tmem.h"

namespace thkq {

template <class T>
struct CleansingAllocator {
  using value_type = T;
  CleansingAllocator() = default;
  template <class U>
  CleansingAllocator(const CleansingAllocator<U> &) {}
  T *allocate(std::size_t n) {
    // T_malloc counts in 32 bits, as every ITEM does.
    if (n > std::numeric_limits<unsigned int>::max() / sizeof(T)) throw std::bad_alloc();
    POINTER p = T_malloc(static_cast<unsigned int>(n * sizeof(T)));
    if (!p) throw std::bad_alloc();
    return reinterpret_cast<T *>(p);
  }
  void deallocate(T *p, std::size_t n) noexcept {
    Cleanse(p, n * sizeof(T));
    T_free(reinterpret_cast<POINTER>(p));
  }
  template <class U>
  bool operator==(const CleansingAllocator<U> &) const {
    return true;
  }
};

using SecureBytes = std::vector<std::uint8_t, CleansingAllocator<std::uint8_t>>;

}  // namespace thkq
