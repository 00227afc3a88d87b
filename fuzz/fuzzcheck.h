// Checks shared by the request and message harnesses: a failed check aborts
// with a line saying what broke, which libFuzzer reports as a crash.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

// Seeds a harness makes at start, written into the first corpus folder of
// its command line (the first argument not starting with "-"), as
// own-0.der, own-1.der...
inline void WriteSeeds(int argc, char **argv, const std::vector<std::vector<unsigned char>> &seeds) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.empty() || arg[0] == '-') continue;
    int n = 0;
    for (const auto &seed : seeds) {
      const std::string path = arg + "/own-" + std::to_string(n++) + ".der";
      if (FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(seed.data(), 1, seed.size(), f);
        std::fclose(f);
      }
    }
    return;
  }
}

}  // namespace fuzzcheck
