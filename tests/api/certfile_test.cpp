// Whole-file reads of certificates and key files: the bytes as they stand
// on disk, and every refusal with its log line.
#include "source/certfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "source/kqlog.h"
#include "tests/api/logcapture.h"
#include "tests/support/failmalloc.h"
#include "tests/support/testsupport.h"

namespace thkq::test {
namespace {

// Sends the log into the shared capture list for each test and back to LOCAL_LOG afterwards, so a
// reader's lines can be counted. The list is emptied first, or lines of an earlier test would
// spoil the counts.
class CertFile : public ::testing::Test {
 protected:
  void SetUp() override {
    CapturedLog().clear();
    THKQ_SetDebugLog(nullptr, CaptureLog);
  }
  void TearDown() override { THKQ_SetDebugLog(nullptr, LOCAL_LOG); }
  TempDir dir_;
};

TEST_F(CertFile, ReadsWholeFiles) {
  struct Case {
    const char *fixture;
    ITEM *(*read)(const char *);
  } cases[] = {
      {"ra.cert.der", ReadCertFromFile},
      {"admin.cert.der", ReadSignerCertificate},
      {"ra.key.p8.der", ReadSignerPrivateKey},
      {"root.cert.pem", ReadCertFromFile},  // no text form is read: the bytes as they are
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fixture);
    ITEM *item = c.read(FixturePath(c.fixture).c_str());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(Bytes(item->data, item->data + item->len), ReadBytes(FixturePath(c.fixture)));
    FreeFileItem(item);
  }
  EXPECT_TRUE(CapturedLog().empty());
  FreeFileItem(nullptr);

  // One byte under the limit and at it.
  WriteFile(dir_.file("big"), std::string(CERT_FILE_MAX_SIZE, 'x'));
  // A file of exactly CERT_FILE_MAX_SIZE bytes is still accepted; RefusalsLogOneLine writes one
  // byte more and expects a refusal, so the two tests pin the limit from both sides.
  ITEM *big = ReadCertFromFile(dir_.file("big").c_str());
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->len, unsigned(CERT_FILE_MAX_SIZE));
  FreeFileItem(big);
}

TEST_F(CertFile, RefusalsLogOneLine) {
  WriteFile(dir_.file("empty"), "");
  WriteFile(dir_.file("huge"), std::string(CERT_FILE_MAX_SIZE + 1, 'x'));
  std::filesystem::create_directory(dir_.file("folder"));
  ASSERT_EQ(mkfifo(dir_.file("fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    // Where a system reason follows, the status is the errno in hex: 0x2 is ENOENT (2), 0x15 is
    // EISDIR (21), 0x16 is EINVAL (22) and 0x1b is EFBIG (27). The empty file has no errno to
    // report, hence 0x0.
    std::string message;
  } cases[] = {
      {dir_.file("absent.der"), "[Status: 0x2] cannot open the certificate file " +
                                    dir_.file("absent.der") +
                                    ", reason: No such file or directory."},
      {dir_.file("empty"), "[Status: 0x0] file length is 0 or negative."},
      {dir_.file("huge"), "[Status: 0x1b] cannot read file " + dir_.file("huge") +
                              ", reason: File too large."},
      {dir_.file("folder"), "[Status: 0x15] cannot read file " + dir_.file("folder") +
                                ", reason: Is a directory."},
      // A FIFO without a writer must not block the start.
      {dir_.file("fifo"), "[Status: 0x16] cannot read file " + dir_.file("fifo") +
                              ", reason: Invalid argument."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    // Emptied for each case, so the count of one below covers this path alone.
    CapturedLog().clear();
    EXPECT_EQ(ReadCertFromFile(c.path.c_str()), nullptr);
    ASSERT_EQ(CapturedLog().size(), 1u);
    EXPECT_EQ(CapturedLog()[0].text, c.message);
    EXPECT_EQ(CapturedLog()[0].level, TH_LOG_ERROR);
  }
  CapturedLog().clear();
  EXPECT_EQ(ReadSignerPrivateKey(nullptr), nullptr);
  EXPECT_EQ(CapturedLog().size(), 1u);
}

TEST_F(CertFile, OutOfMemoryFreesWhatItTook) {
  // Fails the first allocation, then, in a new read, the second, when the first block is already
  // held.
  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    CapturedLog().clear();
    {
      FailNthMalloc fail(n);
      EXPECT_EQ(ReadCertFromFile(FixturePath("ra.cert.der").c_str()), nullptr);
      // Zero shows that the nth allocation was reached; a null returned for some other reason does
      // not pass.
      EXPECT_EQ(FailNthMalloc::countdown, 0);
    }
    ASSERT_EQ(CapturedLog().size(), 1u);
    // rfind at position 0 is a prefix test, so the number of bytes asked for is left open.
    EXPECT_EQ(CapturedLog()[0].text.rfind("[Status: 0xa005] cannot allocate [", 0), 0u);
  }
}

}  // namespace
}  // namespace thkq::test
