// Checks shared by the request and message harnesses: a failed check aborts
// with a line saying what broke, which libFuzzer reports as a crash.
#pragma once

#include <unistd.h>

#include <cstdint>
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

// For readers that take a path: the input written to one scratch file per
// process (removed at exit), whose path is returned; null when the write
// fails.
inline const char *ScratchFile(const uint8_t *data, size_t size) {
  static char path[] = "/tmp/thkq_fuzz.XXXXXX";
  static int fd = [] {
    int f = mkstemp(path);
    if (f < 0) abort();
    atexit([] { unlink(path); });
    return f;
  }();
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
    return nullptr;
  return path;
}

}  // namespace fuzzcheck
