// CfgProbe called by name as a page's script calls it: fixed answers and
// S_OK whatever the inputs, the version out-parameter left as it was, and
// nothing changed in the registry or on disk.
#include <gtest/gtest.h>

#include "tests/windows/controls.h"

namespace thkq::test {
namespace {

class CfgProbe : public WineTest {
 protected:
  void SetUp() override {
    WineTest::SetUp();
    if (IsSkipped() || HasFailure()) return;
    EnsureRegistered(wine());
  }
};

struct CallCase {
  const char *call;
  const char *result;
};

const CallCase kCalls[] = {
    {"GetVersion(s:C:\\windows\\system32\\kernel32.dll,&s:keep)", "hr=0x00000000 ret=I4:1 arg2=BSTR:\"keep\""},
    {"GetVersion(s:,&i:7)", "hr=0x00000000 ret=I4:1 arg2=I4:7"},
    {"GetVersion(e,&e)", "hr=0x00000000 ret=I4:1 arg2=EMPTY"},
    {"VerCompare(s:1.0,s:1.0)", "hr=0x00000000 ret=I4:1"},
    {"VerCompare(s:1.0,s:2.0.1)", "hr=0x00000000 ret=I4:1"},
    {"CheckMSEnhCSP", "hr=0x00000000 ret=I4:1"},
    {"FixEnhCSP(s:5.0.2195.0)", "hr=0x00000000 ret=I4:1"},
    {"FixEnhCSP(e)", "hr=0x00000000 ret=I4:1"},
    {"ChkWindowsLogin", "hr=0x00000000 ret=I4:0"},
    {"CheckKeyGen(s:Microsoft Enhanced Cryptographic Provider v1.0,i:1)", "hr=0x00000000 ret=I4:0"},
    {"CheckKeyGen(s:,i:-1)", "hr=0x00000000 ret=I4:0"},
    {"CheckKeyGen(e,e)", "hr=0x00000000 ret=I4:0"},
};

TEST_F(CfgProbe, AnswersFixedValuesAndChangesNothing) {
  std::vector<std::string> args{"script", kCfgProbe.progid, "--unchanged"};
  for (const CallCase &c : kCalls) args.push_back(c.call);
  std::vector<std::string> lines = wine().Driver(args);
  ScriptResults results(lines);
  for (const CallCase &c : kCalls) EXPECT_EQ(results[c.call], c.result) << c.call;
  EXPECT_EQ(results["changes"], "0") << ::testing::PrintToString(lines);
  EXPECT_EQ(results["release"], "refs=0");
}

// The comparison itself sees a change: a registry value and a file written
// between the two snapshots.
TEST_F(CfgProbe, ChangeCheckFindsACanary) {
  ScriptResults results(wine().Driver({"script", kCfgProbe.progid, "--canary", "CheckMSEnhCSP"}));
  EXPECT_EQ(results["changes"], "2");
}

}  // namespace
}  // namespace thkq::test
