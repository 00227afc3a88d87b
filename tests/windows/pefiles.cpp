/*
 * Runs the architecture's objdump with -p over a cross-built DLL, turns the text into a PeFile,
 * and checks a PeFile's imports against a fixed list of system DLLs. The parser goes through the
 * output once, line by line, carrying the ordinal base and whether it is inside the name table
 * from one line to the next. The base therefore has to be printed before the names that are
 * counted from it.
 */
#include "tests/windows/pefiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>

#include "tests/support/testsupport.h"
#include "tests/windows/wine.h"

namespace thkq::test {

bool ReadPeFile(const std::string &arch, const std::string &file, PeFile *pe, std::string *missing) {
  std::string objdump = arch == "x86_64" ? THKQ_OBJDUMP_X86_64 : THKQ_OBJDUMP_I686;
  std::string dir = WindowsBinDir(arch);
  if (objdump.empty() || dir.empty() || !std::filesystem::exists(dir + "/" + file)) {
    *missing = arch + " cross build missing (packages mingw-w64, mingw-w64-tools, libwine-dev)";
    return false;
  }
  CommandResult r = Run({objdump, "-p", dir + "/" + file});
  // A failing objdump marks the test as failed but parsing goes on; false is kept for a missing
  // build.
  EXPECT_EQ(r.status, 0) << r.err;
  // The word after a marker ("file format pei-x86-64", "DLL Name: ole32.dll").
  auto after = [](const std::string &line, const std::string &marker, std::string *word) {
    size_t at = line.find(marker);
    if (at == std::string::npos) return false;
    std::istringstream rest(line.substr(at + marker.size()));
    return static_cast<bool>(rest >> *word);
  };
  unsigned base = 0;
  bool in_names = false;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    std::string word;
    if (after(line, "file format ", &word)) {
      pe->format = word;
    } else if (after(line, "DLL Name: ", &word)) {
      // Imports and exports are appended, so the caller passes a fresh PeFile.
      pe->imports.push_back(word);
    } else if (line.rfind("Ordinal Base", 0) == 0 && after(line, "Ordinal Base", &word)) {
      base = static_cast<unsigned>(std::stoul(word));
    } else if (line.find("[Ordinal/Name Pointer] Table") != std::string::npos) {
      in_names = true;
    } else if (in_names && line.find('[') != std::string::npos) {
      // "\t[   0] DllCanUnloadNow": the ordinal less the base, then the name.
      std::istringstream entry(line.substr(line.find('[') + 1));
      unsigned index = 0;
      char close = 0;
      std::string name;
      // With base 1, index 0 becomes ordinal 1. The check for the bracket drops lines of another
      // shape.
      if (entry >> index >> close >> name && close == ']') pe->exports.push_back({index + base, name});
    } else if (in_names && line.find_first_not_of(" \t") == std::string::npos) {
      // A blank line ends the table, so brackets further down are not taken for exports.
      in_names = false;
    }
  }
  return true;
}

void ExpectSystemImportsOnly(const PeFile &pe) {
  static const std::vector<std::string> kSystem = {"kernel32.dll", "msvcrt.dll",  "ole32.dll",  "oleaut32.dll",
                                                   "advapi32.dll", "crypt32.dll", "user32.dll", "rpcrt4.dll"};
  // An empty list would pass the loop below without checking anything.
  EXPECT_FALSE(pe.imports.empty());
  for (std::string name : pe.imports) {
    // The list is in lower case, so KERNEL32.dll has to be folded to kernel32.dll before the
    // lookup.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_NE(std::find(kSystem.begin(), kSystem.end(), name), kSystem.end()) << "imports " << name;
  }
}

}  // namespace thkq::test
