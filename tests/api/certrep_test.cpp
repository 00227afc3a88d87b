// The THKQ_DecodeCertRep frame in the software build: a failed signer
// start, a request without "encryptedText", an answer that is no Base64
// answer at all, and a caller that passes no answer pointer; and the
// decoding of a genuine answer (the test CA's message code) while memory
// runs out.
#include "source/certrep.h"

#include <gtest/gtest.h>

#include <string>

#include "source/kqlog.h"
#include "source/signerctx.h"
#include "tests/api/logcapture.h"
#include "tests/peer/testca/crsmsg.h"
#include "tests/support/crsread.h"
#include "tests/support/failmalloc.h"
#include "tests/support/namelist.h"
#include "tests/support/testsupport.h"

namespace thkq::test {
namespace {

class DecodeCertRepFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    CapturedLog().clear();
    THKQ_SetDebugLog(nullptr, CaptureLog);
    WriteFile(conf_, "certfile " + FixturePath("ra.cert.der") + "\nencCert " +
                         FixturePath("admin.cert.der") + "\ncaCert " + FixturePath("ca.cert.der") +
                         "\nrootCert " + FixturePath("root.cert.der") + "\nkeyfile " +
                         FixturePath("ra.key.p8.der") + "\npassword " +
                         ReadFile(FixturePath("ra.key.pass")) + "\n");
  }
  void TearDown() override { THKQ_SetDebugLog(nullptr, LOCAL_LOG); }
  bool Logged(const std::string &text) {
    for (const LogLine &line : CapturedLog())
      if (line.text == text) return true;
    return false;
  }
  TempDir dir_;
  std::string conf_ = dir_.file("ra.conf");
};

TEST_F(DecodeCertRepFrame, RefusalsAndTheirLines) {
  char key[] = "encryptedText", other[] = "other", text[] = "not Base64 at all!";
  THKQ_NAME withText[] = {{key, text}, {nullptr, nullptr}};
  THKQ_NAME without[] = {{other, text}, {nullptr, nullptr}};
  THKQ_NAME *answer = reinterpret_cast<THKQ_NAME *>(0x1);

  // The start fails: its status, after its line.
  EXPECT_EQ(THKQ_DecodeCertRep(withText, &answer, nullptr, dir_.file("missing.conf").c_str(),
                               nullptr),
            THKQ_E_CERTIFICATE);
  EXPECT_EQ(answer, nullptr);
  EXPECT_TRUE(Logged("[Status: 0xa006] THKQ_InitSigner_orig failed."));

  CapturedLog().clear();
  EXPECT_EQ(THKQ_DecodeCertRep(without, &answer, nullptr, conf_.c_str(), nullptr), THKQ_E_CODING);
  EXPECT_EQ(answer, nullptr);
  EXPECT_TRUE(Logged("[Status: 0xa00b] cannot find name/value pair encryptedText from the pkcs7 "
                     "response"));

  // Text that is no answer: the inner status in the export's line.
  CapturedLog().clear();
  EXPECT_EQ(THKQ_DecodeCertRep(withText, &answer, nullptr, conf_.c_str(), nullptr), THKQ_E_CODING);
  EXPECT_EQ(answer, nullptr);
  bool inner = false;
  for (const LogLine &line : CapturedLog())
    inner = inner || line.text.rfind("[Status: 0xa00b] Failed to decode the responze.[interal error: 0x", 0) == 0;
  EXPECT_TRUE(inner);

  // No answer pointer: refused the same way, nothing leaks.
  EXPECT_EQ(THKQ_DecodeCertRep(withText, nullptr, nullptr, conf_.c_str(), nullptr), THKQ_E_CODING);
}

// Memory that runs out while the decoder looks for a renewed CA certificate
// does not stop the decoding: the answer's list comes back whole with the
// search's status (0xA007, so the export fails with 0xA00B).
TEST_F(DecodeCertRepFrame, FailedRenewalSearchCarriesOnWithItsStatus) {
  testca::Answer a;
  a.trans_id = testca::Bytes(16, 0x5A);
  a.recipient_nonce = testca::Bytes(20, 0xA5);
  a.body = testca::Der(0x30, testca::Der(0x04, testca::Bytes{'k', '=', 'v'}));
  X509 *admin = FixtureCert("admin");
  const std::string text = Base64Of(
      testca::WriteAnswer(a, admin, FixtureKey("admin"), {admin, FixtureCert("ca")}, FixtureCert("ra")));
  ASSERT_FALSE(text.empty());
  THSignerContext ctx;
  ctx.configPath = conf_.c_str();
  ASSERT_EQ(THKQ_InitSigner(nullptr, &ctx), 0);
  THKQ_NAME *list = nullptr;
  ASSERT_EQ(DecodeCertRep(&ctx, text.c_str(), &list), 0);
  const Answer whole = AnswerOf(list);
  THKQ_FreeName(&list);
  ASSERT_EQ(whole.at("k"), "v");

  int carriedOn = 0;
  MallocFailureRuns runs = RunUnderEachMallocFailure([&] {
    THKQ_NAME *out = nullptr;
    int status = DecodeCertRep(&ctx, text.c_str(), &out);
    if (out && status == THKQ_E_ANSWER_SIGNER) {
      EXPECT_EQ(AnswerOf(out), whole);
      ++carriedOn;
    }
    THKQ_FreeName(&out);
    return status;
  });
  EXPECT_EQ(runs.completed, 0);
  EXPECT_GT(carriedOn, 0);
  THKQ_CleanupSigner(&ctx);
}

}  // namespace
}  // namespace thkq::test
