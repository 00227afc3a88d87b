// Replacing configured certificate files: the new bytes in place, the old
// ones kept as ".bak", the mode kept, no temporary left; a failure on any
// file leaves every file as it was.
#include "source/certrewrite.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "source/kqlog.h"
#include "tests/api/logcapture.h"
#include "tests/support/testsupport.h"

namespace thkq::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Listing(const fs::path &dir) {
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class CertRewrite : public ::testing::Test {
 protected:
  void SetUp() override {
    CapturedLog().clear();
    THKQ_SetDebugLog(nullptr, CaptureLog);
    WriteFile(dir_.file("admin.der"), "old admin");
    WriteFile(dir_.file("ca.der"), "old ca");
    chmod(dir_.file("admin.der").c_str(), 0640);
  }
  void TearDown() override { THKQ_SetDebugLog(nullptr, LOCAL_LOG); }
  CERT_FILE_UPDATE Update(const std::string &name, std::string &bytes) {
    paths_.push_back(dir_.file(name));
    return {paths_.back().c_str(),
            {reinterpret_cast<unsigned char *>(bytes.data()), static_cast<unsigned>(bytes.size())}};
  }
  TempDir dir_;
  std::vector<std::string> paths_ = std::vector<std::string>();
};

TEST_F(CertRewrite, ReplacesAndKeepsTheOldFiles) {
  paths_.reserve(4);
  std::string newAdmin = "new admin", newCa = "new ca";
  const CERT_FILE_UPDATE updates[] = {Update("admin.der", newAdmin), Update("ca.der", newCa)};
  ASSERT_EQ(ReplaceCertFiles(updates, 2), 0);
  EXPECT_EQ(ReadFile(dir_.file("admin.der")), "new admin");
  EXPECT_EQ(ReadFile(dir_.file("admin.der.bak")), "old admin");
  EXPECT_EQ(ReadFile(dir_.file("ca.der")), "new ca");
  EXPECT_EQ(ReadFile(dir_.file("ca.der.bak")), "old ca");
  EXPECT_EQ(fs::status(dir_.file("admin.der")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(Listing(dir_.path()),
            (std::vector<std::string>{"admin.der", "admin.der.bak", "ca.der", "ca.der.bak"}));
  EXPECT_TRUE(CapturedLog().empty());

  // A second renewal replaces the ".bak" with the file it replaces.
  std::string newer = "newer admin";
  const CERT_FILE_UPDATE again[] = {Update("admin.der", newer)};
  ASSERT_EQ(ReplaceCertFiles(again, 1), 0);
  EXPECT_EQ(ReadFile(dir_.file("admin.der")), "newer admin");
  EXPECT_EQ(ReadFile(dir_.file("admin.der.bak")), "new admin");
}

TEST_F(CertRewrite, AFailureChangesNothing) {
  paths_.reserve(4);
  std::string newAdmin = "new admin", newCa = "new ca";
  // The second file is missing: the first must stay as it was.
  const CERT_FILE_UPDATE updates[] = {Update("admin.der", newAdmin), Update("missing.der", newCa)};
  EXPECT_EQ(ReplaceCertFiles(updates, 2), -1);
  EXPECT_EQ(ReadFile(dir_.file("admin.der")), "old admin");
  EXPECT_EQ(Listing(dir_.path()), (std::vector<std::string>{"admin.der", "ca.der"}));
  ASSERT_EQ(CapturedLog().size(), 1u);
  EXPECT_NE(CapturedLog()[0].text.find("missing.der"), std::string::npos);

  // A folder that cannot take new files (not for root, who may write anyway).
  if (geteuid() != 0) {
    chmod(dir_.path().c_str(), 0500);
    const CERT_FILE_UPDATE one[] = {Update("ca.der", newCa)};
    EXPECT_EQ(ReplaceCertFiles(one, 1), -1);
    chmod(dir_.path().c_str(), 0700);
    EXPECT_EQ(ReadFile(dir_.file("ca.der")), "old ca");
  }
}

}  // namespace
}  // namespace thkq::test
