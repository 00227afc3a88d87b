// A T_malloc seam for tests: fails the n-th call from now on (1-based).
// countdown still above 0 afterwards means the failing call never came.
#pragma once

#include <cstddef>
#include <cstdlib>

#include "common/tmem.h"

namespace thkq::test {

struct FailNthMalloc {
  static inline int countdown = 0;
  static void *Malloc(size_t n) {
    if (countdown > 0 && --countdown == 0) return nullptr;
    return std::malloc(n);
  }
  explicit FailNthMalloc(int n) {
    countdown = n;
    memhooks::SetMalloc(Malloc);
  }
  ~FailNthMalloc() { memhooks::SetMalloc(nullptr); }
  FailNthMalloc(const FailNthMalloc &) = delete;
  FailNthMalloc &operator=(const FailNthMalloc &) = delete;
};

}  // namespace thkq::test
