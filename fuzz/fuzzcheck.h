// Checks shared by the request and message harnesses: a failed check aborts
// with a line saying what broke, which libFuzzer reports as a crash.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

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

// For readers that take a path: the input written to one in-memory file per
// process (a file on disk costs a device round trip a truncation), whose
// path is returned; null when the write fails.
inline const char *ScratchFile(const uint8_t *data, size_t size) {
  static const int fd = memfd_create("thkq_fuzz", 0);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (fd < 0) abort();
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
    return nullptr;
  return path.c_str();
}

}  // namespace fuzzcheck
