// The cross-built DLLs of both architectures (the i686 ones are only built
// and linked here): the right PE format, exactly the exports they should
// have, and imports of system DLLs only (the C++ run-time is linked in).
// TH_KEYOBJ's i686 build has no other test: it cannot run here.
#include "tests/windows/pefiles.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/windows/wine.h"

namespace thkq::test {
namespace {

struct DllCase {
  const char *arch;
  const char *dll;
};

const DllCase kDlls[] = {
    {"x86_64", "CfgProbe.dll"},
    {"x86_64", "SigAttrCtl.dll"},
    {"i686", "CfgProbe.dll"},
    {"i686", "SigAttrCtl.dll"},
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

// TH_KEYOBJ's factories keep their ordinals, unmangled.
TEST(KeyObjectDll, ExportsTheFactoriesByOrdinal) {
  for (const char *arch : {"x86_64", "i686"}) {
    SCOPED_TRACE(arch);
    PeFile pe;
    std::string missing;
    if (!ReadPeFile(arch, "TH_KEYOBJ.dll", &pe, &missing)) THKQ_MISSING(missing);
    std::vector<std::string> exports;
    for (const auto &e : pe.exports) exports.push_back(std::to_string(e.ordinal) + " " + e.name);
    EXPECT_EQ(exports, (std::vector<std::string>{"1 CreateContextObject", "2 CreateDataObject", "3 CreateHashObject",
                                                 "4 CreateKeyObjectImportPublicKey", "5 CreateKeyObjectLoadUK",
                                                 "6 CreateKeyObjectULK", "7 CreateKeyObjectURK"}));
    ExpectSystemImportsOnly(pe);
  }
}

}  // namespace
}  // namespace thkq::test
