// What a call costs, for tests that bound it: the wall time it takes, and
// the rise of this process's peak resident memory (VmHWM).
#pragma once

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

namespace thkq::test {

class Stopwatch {
 public:
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// The peak is reset where the kernel allows it, so that an earlier test's
// peak does not hide this one's.

class PeakMemory {
 public:
  PeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";  // VmHWM := VmRSS
    start_ = PeakKiB();
  }
  // How far the peak rose since construction, in MiB.
  long GrowthMiB() const { return (PeakKiB() - start_) / 1024; }

  static long PeakKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
  }

 private:
  long start_ = 0;
};

// How far the peak may rise during a call that holds up to heldMiB at once:
// a growing buffer briefly holds its old and new blocks, and ASan keeps
// freed blocks in quarantine for a while.
inline long AllowedGrowthMiB(long heldMiB) {
#if defined(__SANITIZE_ADDRESS__)
  return 4 * heldMiB + 64;
#else
  return 2 * heldMiB + 32;
#endif
}

}  // namespace thkq::test
