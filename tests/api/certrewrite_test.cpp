// Replacing configured certificate files: the new bytes in place, the old
// ones kept as ".bak", the mode, owner and group kept (or a WARNING where
// the process may not give them), no temporary left and those an
// interrupted renewal left removed; a failure on any file leaves every
// file as it was; a folder that cannot be synced is logged as an ERROR.
// What needs another user runs in a child that becomes "nobody" (when the
// tests run as root).
#include "source/certrewrite.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "source/kqlog.h"
#include "tests/api/logcapture.h"
#include "tests/common/child.h"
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

// The uid and gid of "nobody" on Debian.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

struct stat StatOf(const std::string &path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

// Sets a file's modification time the given seconds into the past.
void Age(const std::string &path, long seconds) {
  struct timeval times[2];
  gettimeofday(&times[0], nullptr);
  times[0].tv_sec -= seconds;
  times[1] = times[0];
  ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

TEST_F(CertRewrite, TemporariesOfAnInterruptedRenewalGoAtTheNext) {
  paths_.reserve(4);
  const struct Entry {
    const char *name;
    long age;    // seconds
    bool stays;
  } entries[] = {
      {"admin.der.thkq-tmp.Ab12Cd", 3600, false},      // a new file never renamed
      {"admin.der.bak.thkq-tmp.x9Y8z7", 3600, false},  // an old copy never renamed
      {"admin.der.thkq-tmp.Qw3Er5", 0, true},          // another renewal's, in progress
      {"admin.der.backup", 3600, true},                // the user's own
      {"admin.der.thkq-tmp.Ab12C", 3600, true},        // not mkstemp's six letters
      {"ca.der.thkq-tmp.Zz99Yy", 3600, true},          // another file's: its own renewal
  };
  for (const Entry &e : entries) {
    WriteFile(dir_.file(e.name), "left behind");
    Age(dir_.file(e.name), e.age);
  }
  std::filesystem::create_directory(dir_.file("admin.der.thkq-tmp.F0lder"));
  Age(dir_.file("admin.der.thkq-tmp.F0lder"), 3600);

  std::string newAdmin = "new admin";
  const CERT_FILE_UPDATE updates[] = {Update("admin.der", newAdmin)};
  ASSERT_EQ(ReplaceCertFiles(updates, 1), 0);
  EXPECT_EQ(ReadFile(dir_.file("admin.der")), "new admin");
  for (const Entry &e : entries)
    EXPECT_EQ(std::filesystem::exists(dir_.file(e.name)), e.stays) << e.name;
  EXPECT_TRUE(std::filesystem::is_directory(dir_.file("admin.der.thkq-tmp.F0lder")));
  ASSERT_EQ(CapturedLog().size(), 2u);
  for (const LogLine &line : CapturedLog()) {
    EXPECT_EQ(line.level, TH_LOG_NOTICE);
    EXPECT_NE(line.text.find(", left behind by an interrupted renewal."), std::string::npos);
  }
  std::string all = CapturedLog()[0].text + CapturedLog()[1].text;
  EXPECT_NE(all.find("Removed " + dir_.file("admin.der.thkq-tmp.Ab12Cd")), std::string::npos);
  EXPECT_NE(all.find("Removed " + dir_.file("admin.der.bak.thkq-tmp.x9Y8z7")), std::string::npos);
}

TEST_F(CertRewrite, OwnerAndGroupAreKept) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  paths_.reserve(2);
  ASSERT_EQ(chown(dir_.file("admin.der").c_str(), kNobody, kNogroup), 0);
  std::string newAdmin = "new admin";
  const CERT_FILE_UPDATE updates[] = {Update("admin.der", newAdmin)};
  ASSERT_EQ(ReplaceCertFiles(updates, 1), 0);
  for (const char *name : {"admin.der", "admin.der.bak"}) {
    struct stat st = StatOf(dir_.file(name));
    EXPECT_EQ(st.st_uid, kNobody) << name;
    EXPECT_EQ(st.st_gid, kNogroup) << name;
    EXPECT_EQ(st.st_mode & 0777, 0640u) << name;
  }
  EXPECT_EQ(ReadFile(dir_.file("admin.der")), "new admin");
  EXPECT_TRUE(CapturedLog().empty());
}

// Runs ReplaceCertFiles on one file of `folder` in a child that is
// "nobody" when the tests run as root; the child's log lines, one a line.
ChildResult ReplaceAsAnotherUser(const std::string &path, const std::string &bytes) {
  return InChild([&] {
    if (geteuid() == 0 && (setgid(kNogroup) != 0 || setuid(kNobody) != 0)) return 90;
    CapturedLog().clear();
    THKQ_SetDebugLog(nullptr, CaptureLog);
    std::string data = bytes;
    const CERT_FILE_UPDATE update = {
        path.c_str(),
        {reinterpret_cast<unsigned char *>(data.data()), static_cast<unsigned>(data.size())}};
    int status = ReplaceCertFiles(&update, 1);
    for (const LogLine &line : CapturedLog()) std::printf("%d %s\n", line.level, line.text.c_str());
    return status == 0 ? 0 : 1;
  });
}

TEST_F(CertRewrite, AnOwnerThatCannotBeKeptIsAWarning) {
  if (geteuid() != 0) GTEST_SKIP() << "a file of another user needs root to make";
  // A folder of nobody's holding root's certificate file, readable to all.
  const std::string folder = dir_.file("nobody");
  std::filesystem::create_directory(folder);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(chown(folder.c_str(), kNobody, kNogroup), 0);
  const std::string path = folder + "/admin.der";
  WriteFile(path, "old admin");
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);

  ChildResult r = ReplaceAsAnotherUser(path, "new admin");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(path), "new admin");
  EXPECT_EQ(ReadFile(path + ".bak"), "old admin");
  EXPECT_EQ(StatOf(path).st_uid, kNobody);
  EXPECT_EQ(StatOf(path).st_mode & 0777, 0644u);
  // One warning for the new file and one for the copy of the old.
  const std::string warning = std::to_string(TH_LOG_WARNING) + " Cannot give " + path;
  EXPECT_NE(r.out.find(warning + " the owner and group of " + path + " (0:0): Operation not "
                                 "permitted; it is 65534:65534.\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(std::to_string(TH_LOG_WARNING) + " Cannot give " + path + ".bak"),
            std::string::npos)
      << r.out;
}

TEST_F(CertRewrite, AFolderThatCannotBeSyncedIsAnErrorAndTheFileStillChanges) {
  // Write and search, but no read: the folder cannot be opened to sync it.
  const std::string folder = dir_.file("unreadable");
  std::filesystem::create_directory(folder);
  const std::string path = folder + "/ca.der";
  WriteFile(path, "old ca");
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(folder.c_str(), kNobody, kNogroup), 0);
    ASSERT_EQ(chown(path.c_str(), kNobody, kNogroup), 0);
  }
  ASSERT_EQ(chmod(folder.c_str(), 0300), 0);

  ChildResult r = ReplaceAsAnotherUser(path, "new ca");
  ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
  EXPECT_EQ(r.status, 0) << r.out << r.err;  // the renewal stands
  EXPECT_EQ(ReadFile(path), "new ca");
  EXPECT_EQ(ReadFile(path + ".bak"), "old ca");
  EXPECT_EQ(r.out, std::to_string(TH_LOG_ERROR) + " Cannot sync the folder " + folder +
                       " after replacing " + path + ": Permission denied.\n");
}

}  // namespace
}  // namespace thkq::test
