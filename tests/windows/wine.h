// The wine side of the windows suites: one wine prefix for each test program,
// made under the build folder at first use (a fresh prefix takes about ten
// seconds) with WINEDEBUG=-all, shared by the program's tests through one wine
// server kept running, and removed when the program ends. The cross-built
// DLLs and the test driver (tests/windows/programs) run in it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/testsupport.h"

namespace thkq::test {

// Folder of the cross-built files of one architecture ("x86_64", "i686"), or
// empty when that cross build is not configured.
std::string WindowsBinDir(const std::string &arch);

class WinePrefix {
 public:
  // Runs wine with the arguments in the prefix.
  CommandResult Wine(const std::vector<std::string> &args);
  // wine regsvr32 /s [/u] of a cross-built x86_64 DLL; the exit status.
  int Regsvr32(const std::string &dll, bool unregister = false);
  // Runs the test driver; its output lines, and a test failure when it does
  // not end with status 0.
  std::vector<std::string> Driver(const std::vector<std::string> &args);
  // A file in the program's scratch folder (beside the prefix, outside C:).
  std::string Scratch(const std::string &name) const;
  // A cross-built x86_64 file (DLL or program).
  std::string Program(const std::string &name) const;
  // The Windows form of a Linux path (wine's Z: drive).
  static std::string WinPath(const std::string &unix_path);

 private:
  friend struct WineState;
  std::string wine_, server_, folder_, bin_;
};

// Base of a suite that runs in the program's prefix: SetUp skips (or fails
// under CI=true) when wine or the cross build is missing, and fails when the
// prefix cannot be made.
class WineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  WinePrefix &wine() { return *wine_; }

 private:
  WinePrefix *wine_ = nullptr;
};

}  // namespace thkq::test
