// Allocation failures in tests go through the one seam every block a caller
// frees and every wiped buffer comes from: T_malloc (common/tmem.h).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <vector>

#include "common/tmem.h"

namespace thkq::test {

// Fails the n-th T_malloc from now on (1-based; every call counts) while it
// lives. countdown still above 0 afterwards means the failing call never
// came.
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
  // Whether the failing call has happened.
  static bool Reached() { return countdown == 0; }
};

struct MallocFailureRuns {
  std::vector<int> failed;  // results of the runs whose failure happened, in order
  int completed = -1;       // result of the first run that never reached it
};

// Runs op with the 1st, 2nd, 3rd ... T_malloc failing until a run gets
// through without reaching its failure.
template <class Op>
MallocFailureRuns RunUnderEachMallocFailure(Op op, int limit = 5000) {
  MallocFailureRuns runs;
  for (int n = 1; n <= limit; ++n) {
    int rc;
    bool reached;
    {
      FailNthMalloc fail(n);
      rc = op();
      reached = FailNthMalloc::Reached();
    }
    if (!reached) {
      runs.completed = rc;
      return runs;
    }
    runs.failed.push_back(rc);
  }
  ADD_FAILURE() << "still allocating after " << limit << " T_malloc calls";
  return runs;
}

}  // namespace thkq::test
