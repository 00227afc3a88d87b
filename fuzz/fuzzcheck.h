// Checks shared by the request and message harnesses: a failed check aborts
// with a line saying what broke, which libFuzzer reports as a crash.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace fuzzcheck {

inline void Check(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
  }
}

// 0 or a toolkit code (256..511).
inline void ToolkitCode(int status) {
  Check(status == 0 || (status >= 256 && status <= 511), "not a toolkit code");
}

}  // namespace fuzzcheck
