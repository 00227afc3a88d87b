/*
 * Exercises a text hash, a mutex, edits of the PATH variable and directory calls by comparing
 * their results with fixed values. The environment and the umask belong to the whole process, so
 * the PATH tests run in a fixture that saves and restores the variable, and the umask test puts
 * the old mask back. Directory tests work below a temporary folder.
 */
#include "common/pf.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "tests/support/testsupport.h"

namespace {

TEST(PfHash, KnownValues) {
  EXPECT_EQ(Hash(""), 0u);
  EXPECT_EQ(Hash("a"), 97u);
  EXPECT_EQ(Hash("ab"), 97u * 131 + 98);
  // Bytes count unsigned, and the modulus applies to long texts.
  EXPECT_EQ(Hash("\xff"), 255u);
  uint32_t h = 0;
  const std::string text(100, 'z');
  // The sum wraps at 32 bits and is reduced once, after the last byte; reducing at every step
  // would give another value.
  for (unsigned char c : text) h = h * 131 + c;
  EXPECT_EQ(Hash(text.c_str()), h % 0x10101010u);
}

TEST(PfMutex, TryLockFromSecondThread) {
  pfMutex m;
  ASSERT_EQ(m.Lock(), 0);
  int other = 0;
  // Joining before the check means other is read only after the thread has written it.
  std::thread([&] { other = m.TryLock(); }).join();
  EXPECT_EQ(other, -1);
  EXPECT_EQ(m.Unlock(), 0);
  std::thread([&] {
    other = m.TryLock();
    if (other == 0) m.Unlock();
  }).join();
  EXPECT_EQ(other, 0);
}

TEST(PfUser, EmptyName) {
  char buf[16] = "x";
  EXPECT_EQ(GetUser(buf), 0);
  EXPECT_STREQ(buf, "");
}

class PathEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *p = std::getenv("PATH");
    // Copied into a string, since setenv may invalidate the pointer getenv returned.
    saved_ = p ? p : "";
    setenv("PATH", "/bin:/usr/bin", 1);
  }
  void TearDown() override { setenv("PATH", saved_.c_str(), 1); }
  static std::string Path() { return std::getenv("PATH"); }
  std::string saved_;
};

TEST_F(PathEnv, AddAndRemove) {
  // Matching ignores case, so /USR/BIN counts as already present and PATH stays as it is.
  EXPECT_EQ(AddToPathEnv("/USR/BIN"), 0);
  EXPECT_EQ(Path(), "/bin:/usr/bin");
  EXPECT_EQ(AddToPathEnv("/usr/binx"), 0);
  EXPECT_EQ(Path(), "/bin:/usr/bin:/usr/binx");
  // Only a whole element matches: /usr/binx stays although it starts with /usr/bin.
  EXPECT_EQ(RemoveFromPathEnv("/usr/bin"), 0);
  EXPECT_EQ(Path(), "/bin:/usr/binx");
  EXPECT_EQ(RemoveFromPathEnv("/usr/binx"), 0);
  EXPECT_EQ(Path(), "/bin");
  EXPECT_EQ(RemoveFromPathEnv("/nothere"), 0);
  EXPECT_EQ(Path(), "/bin");
}

TEST_F(PathEnv, TrailingColonAndUnset) {
  setenv("PATH", "/bin:", 1);
  EXPECT_EQ(AddToPathEnv("/opt"), 0);
  EXPECT_EQ(Path(), "/bin:/opt");
  // No empty element (the current folder) is ever added to an unset PATH.
  unsetenv("PATH");
  EXPECT_EQ(AddToPathEnv("/opt"), 0);
  EXPECT_EQ(Path(), "/opt");
}

TEST(PfDir, ReadDirListsEntriesThenCloses) {
  thkq::test::TempDir tmp;
  std::ofstream(tmp.file("f")) << "x";
  ASSERT_EQ(pfDir::Mkdir(tmp.file("d").c_str(), 0755), 0);
  pfDir dir(tmp.path().c_str());
  ASSERT_EQ(dir.OpenDir(), 0);
  std::set<std::string> names;
  while (const char *n = dir.ReadDir()) names.insert(n);
  // A directory's name carries a trailing slash, and "." and ".." are not listed.
  EXPECT_EQ(names, (std::set<std::string>{"f", "d/"}));
  EXPECT_EQ(dir.ReadDir(), nullptr);  // closed after the end
  pfDir missing((tmp.path() / "none").c_str());
  EXPECT_EQ(missing.OpenDir(), -1);
}

TEST(PfDir, MkdirExactModeAndUmaskUntouched) {
  thkq::test::TempDir tmp;
  mode_t old = umask(022);
  std::string path = tmp.file("m");
  ASSERT_EQ(pfDir::Mkdir(path.c_str(), 0777), 0);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Under umask 022 a plain mkdir with 0777 would leave 0755.
  EXPECT_EQ(st.st_mode & 0777, 0777u);
  EXPECT_EQ(umask(old), 022u);
  EXPECT_EQ(pfDir::Rmdir(path.c_str()), 0);
  EXPECT_NE(pfDir::Mkdir((tmp.path() / "a" / "b").c_str(), 0700), 0);
}

TEST(PfDir, BaseName) {
  char a[] = "/usr/lib/", b[] = "file.c", c[] = "/";
  EXPECT_STREQ(pfDir::BaseName(a), "lib");
  EXPECT_STREQ(pfDir::BaseName(b), "file.c");
  EXPECT_STREQ(pfDir::BaseName(c), "/");
}

TEST(PfProc, Pid) { EXPECT_EQ(pfProc::GetPid(), static_cast<int>(getpid())); }

}  // namespace
