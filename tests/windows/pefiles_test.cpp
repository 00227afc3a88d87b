// The cross-built DLLs of both architectures (the i686 ones are only built
// and linked here): the right PE format, exactly the exports they should
// have, and imports of system DLLs only (the C++ run-time is linked in).
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/windows/pefiles.h"
#include "tests/windows/wine.h"

namespace thkq::test {
namespace {

struct DllCase {
  const char *arch;
  const char *dll;
};

const DllCase kDlls[] = {
    {"x86_64", "CfgProbe.dll"}, {"x86_64", "SigAttrCtl.dll"},
    {"i686", "CfgProbe.dll"},   {"i686", "SigAttrCtl.dll"},
};

class ControlDll : public ::testing::TestWithParam<DllCase> {};

TEST_P(ControlDll, ExportsTheServerEntryPointsAndImportsSystemDllsOnly) {
  PeFile pe;
  std::string missing;
  if (!ReadPeFile(GetParam().arch, GetParam().dll, &pe, &missing)) THKQ_MISSING(missing);
  EXPECT_EQ(pe.format, std::string(GetParam().arch) == "x86_64" ? "pei-x86-64" : "pei-i386");
  std::vector<std::string> names;
  for (const auto &e : pe.exports) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                             "DllUnregisterServer"}));
  ExpectSystemImportsOnly(pe);
}

INSTANTIATE_TEST_SUITE_P(Dlls, ControlDll, ::testing::ValuesIn(kDlls), [](const auto &info) {
  std::string name = std::string(info.param.arch) + "_" + info.param.dll;
  std::replace(name.begin(), name.end(), '.', '_');
  return name;
});

}  // namespace
}  // namespace thkq::test
