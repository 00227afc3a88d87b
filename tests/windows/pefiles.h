// What objdump says about a cross-built PE file: its format, exports (with
// ordinals) and imported DLLs.
#pragma once

#include <string>
#include <vector>

namespace thkq::test {

struct PeExport {
  unsigned ordinal;
  std::string name;
};

struct PeFile {
  std::string format;             // "pei-x86-64", "pei-i386"
  std::vector<PeExport> exports;  // in name order
  std::vector<std::string> imports;
};

// Reads arch's build of file; false with *missing set when the cross build or
// objdump is not there.
bool ReadPeFile(const std::string &arch, const std::string &file, PeFile *pe, std::string *missing);

// Fails the current test for an import outside the system DLLs (a mingw
// run-time DLL would not be on a user's machine).
void ExpectSystemImportsOnly(const PeFile &pe);

}  // namespace thkq::test
