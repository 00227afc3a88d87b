// The fields of a configured certificate: serial and validity as the
// OpenSSL command line reads them, and the refusals of bytes that are not a
// certificate, each with its code and log line and nothing handed out.
#include "source/certread.h"

#include <gtest/gtest.h>
#include <time.h>

#include "common/tmem.h"
#include "source/kqlog.h"
#include "tests/api/logcapture.h"
#include "tests/support/failmalloc.h"
#include "tests/support/testsupport.h"

namespace thkq::test {
namespace {

class CertFields : public ::testing::Test {
 protected:
  void SetUp() override {
    CapturedLog().clear();
    THKQ_SetDebugLog(nullptr, CaptureLog);
  }
  void TearDown() override { THKQ_SetDebugLog(nullptr, LOCAL_LOG); }

  // Matches the whole text and the ERROR level; the same words logged at another level do not
  // count.
  static bool Logged(const std::string &text) {
    for (const auto &l : CapturedLog())
      if (l.text == text && l.level == TH_LOG_ERROR) return true;
    return false;
  }
};

// "key=value" of `openssl x509 -noout -<option>`.
std::string OpensslField(const std::string &fixture, const std::string &option) {
  // The output "notAfter=2030-01-02 03:04:05Z" plus newline becomes "2030-01-02 03:04:05": the cut
  // after '=' drops the key, the loop the newline and the Z. Without any '=', npos + 1 wraps to 0
  // and the text stays whole, so the comparison shows what openssl said.
  std::string out = Openssl({"x509", "-in", FixturePath(fixture), "-noout", "-" + option,
                             "-dateopt", "iso_8601"});
  out = out.substr(out.find('=') + 1);
  while (!out.empty() && (out.back() == '\n' || out.back() == 'Z')) out.pop_back();
  return out;
}

// Reads the text as UTC, hence timegm and not mktime, which would shift the result by the local
// time zone. "1970-01-02 00:00:00" gives 86400.
UINT4 IsoSeconds(const std::string &text) {
  struct tm tm = {};
  EXPECT_NE(strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm), nullptr) << text;
  return static_cast<UINT4>(timegm(&tm));
}

TEST_F(CertFields, FieldsAsOpensslReadsThem) {
  for (const char *name : {"ra", "admin", "root", "ee-expired", "pra"}) {
    SCOPED_TRACE(name);
    std::string pem = std::string(name) + ".cert.pem";
    Bytes der = ReadBytes(FixturePath(std::string(name) + ".cert.der"));
    // The item only points into der, so der has to stay alive and unchanged while the item is in
    // use.
    ITEM item = {der.data(), static_cast<unsigned>(der.size())};
    CertObject cert = nullptr;
    CERT_FIELDS *fields = nullptr;
    ASSERT_EQ(ReadCertFields(&item, &cert, &fields), 0);
    ASSERT_NE(cert, nullptr);
    ASSERT_NE(fields, nullptr);
    char *serial = ReturnCertSerialNumber(fields);
    // Building a std::string from a null pointer is undefined, so a missing serial becomes a text
    // that fails the comparison.
    EXPECT_EQ(std::string(serial ? serial : "<null>"), OpensslField(pem, "serial"));
    T_free(reinterpret_cast<POINTER>(serial));
    EXPECT_EQ(fields->notAfter, IsoSeconds(OpensslField(pem, "enddate")));
    EXPECT_EQ(fields->notBefore, IsoSeconds(OpensslField(pem, "startdate")));
    // The caller owns three things here, each released on its own: the serial text and the fields
    // with T_free, the certificate object with DestroyCertObject.
    T_free(reinterpret_cast<POINTER>(fields));
    DestroyCertObject(&cert);
  }
  EXPECT_TRUE(CapturedLog().empty());
  EXPECT_EQ(ReturnCertSerialNumber(nullptr), nullptr);
}

TEST_F(CertFields, BytesThatAreNotACertificate) {
  Bytes cert = ReadBytes(FixturePath("ra.cert.der"));
  // Half of the DER: the outer length still announces the full certificate, but the bytes end
  // early.
  Bytes truncated(cert.begin(), cert.begin() + static_cast<long>(cert.size() / 2));
  struct Case {
    const char *name;
    Bytes bytes;
  } cases[] = {
      {"a private key", ReadBytes(FixturePath("ra.key.der"))},
      {"a request", ReadBytes(FixturePath("req-rsa.der"))},
      {"a truncated certificate", truncated},
      {"a PEM text", ReadBytes(FixturePath("ra.cert.pem"))},
      {"nothing", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLog().clear();
    Bytes bytes = c.bytes;
    ITEM item = {bytes.empty() ? nullptr : bytes.data(), static_cast<unsigned>(bytes.size())};
    // Both outputs start as a non-null dummy, so the null checks below prove that a refusal clears
    // them and does not merely leave them alone.
    CertObject out = reinterpret_cast<CertObject>(1);
    CERT_FIELDS *fields = reinterpret_cast<CERT_FIELDS *>(1);
    EXPECT_EQ(ReadCertFields(&item, &out, &fields), THKQ_E_CERTIFICATE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(fields, nullptr);
    ASSERT_EQ(CapturedLog().size(), 1u);
    EXPECT_NE(CapturedLog()[0].text.find("failed in ReadCertFields."), std::string::npos)
        << CapturedLog()[0].text;
  }
}

TEST_F(CertFields, OutOfMemoryHandsOutNothing) {
  Bytes der = ReadBytes(FixturePath("ra.cert.der"));
  ITEM item = {der.data(), static_cast<unsigned>(der.size())};
  const std::string recordMessage =
      "[Status: 0xa005] cannot allocate [" + std::to_string(sizeof(CERT_FIELDS)) + "] bytes.";
  // Gathered over all the runs and checked once at the end: whether the fields record itself was
  // ever the allocation that failed, whether a failed run left an output set, and whether one
  // logged nothing.
  bool recordFailed = false, handedOut = false, silent = false;
  MallocFailureRuns runs = RunUnderEachMallocFailure([&] {
    CapturedLog().clear();
    CertObject cert = nullptr;
    CERT_FIELDS *fields = nullptr;
    int status = ReadCertFields(&item, &cert, &fields);
    if (status != 0) {
      handedOut = handedOut || cert || fields;
      silent = silent || CapturedLog().empty();
      recordFailed = recordFailed || Logged(recordMessage);
    }
    // Reached after success and failure alike, so the run that gets all its memory does not leak
    // its outputs.
    T_free(reinterpret_cast<POINTER>(fields));
    DestroyCertObject(&cert);
    return status;
  });
  EXPECT_EQ(runs.completed, 0);
  EXPECT_FALSE(runs.failed.empty());
  // Which code comes back may depend on the allocation that failed, so either one passes.
  for (int status : runs.failed)
    EXPECT_TRUE(status == THKQ_E_INTERNAL || status == THKQ_E_CERTIFICATE) << status;
  EXPECT_FALSE(handedOut);
  EXPECT_FALSE(silent);
  EXPECT_TRUE(recordFailed);
}

}  // namespace
}  // namespace thkq::test
