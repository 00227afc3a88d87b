// The HSM build's request encoders on a context that starts the token
// library without logging in: enrollment and pass-through refuse at once,
// the queries fail at their signature; nothing is left open.
#include "gluelog.h"
#include "hsmtest.h"
#include "source/kqlog.h"
#include "source/lunaglue.h"
#include "source/signerctx.h"
#include "tests/support/namelist.h"
#include "tests/support/testca.h"

namespace thkq::test {
namespace {

// Runs three request encoders through one table, giving each row a new THSignerContext that sets
// just the configuration path, the ownsLibrary flag and the request names. A row holds the
// expected status and, where one is due, the exact error line. After each call the loop checks
// that no answer was made and that the login flag, session count and library flag are zero, so no
// row starts from state the one before left behind.
TEST(HsmEncoders, AContextWithoutLoginSignsNothing) {
  Token &token = Token::Get();
  ASSERT_TRUE(token.ready());
  token.UseStub();
  // Must follow UseStub: the first lookup connects through the Chrystoki.conf written there, then
  // stops the library again.
  int slot = TokenSlotNumber();
  ASSERT_GE(slot, 0);
  SignerFiles files;
  std::string conf = files.WriteConfig("hw.conf", files.HsmLines(slot, kUserPin));
  // Cleared once for all rows, so lines pile up. Logged compares whole texts, and the two expected
  // ones differ, so the enrollment line cannot satisfy the pass-through row.
  ClearLog();
  THKQ_SetDebugLog(nullptr, LockedCapture);

  const Fields key = {{"public_key", Base64Of(ReadBytes(FixturePath("spki.der")))}};
  const Fields query = {{"issuerName", "CN=Fixture CA, OU=Issuing, O=Fixture Org, C=US"},
                        {"certSerial", "1001"}};
  const struct Case {
    const char *name;
    int (*encoder)(const THKQ_NAME *, THKQ_NAME **, void *, const char *, THSignerContext *);
    // A reference, so key and query must outlive the table.
    const Fields &fields;
    int status;
    const char *logged;
  } cases[] = {
      {"Enrollment", THKQ_EncodePKCSReq, key, THKQ_E_NOT_LOGGED_IN,
       "[Status: 0xa00a] LUNA card is not initialized in SignEnrollRequest()."},
      {"PassThrough", THKQ_EncodePassThru, key, THKQ_E_NOT_LOGGED_IN,
       "[Status: 0xa00a] LUNA card is not initialized."},
      {"CertificateQuery", THKQ_EncodeGetCert, query, THKQ_E_SIGNING, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    NameList list(c.fields);
    THSignerContext owner;
    owner.configPath = conf.c_str();
    owner.ownsLibrary = 1;
    owner.request = list.get();
    THKQ_NAME *answer = nullptr;
    EXPECT_EQ(c.encoder(nullptr, &answer, nullptr, nullptr, &owner), c.status);
    EXPECT_EQ(answer, nullptr);
    // A null text means the row is judged without the log.
    if (c.logged) {
      EXPECT_TRUE(Logged(TH_LOG_ERROR, c.logged));
    }
    EXPECT_EQ(owner.loggedIn, 0);
    EXPECT_EQ(openSessionCount, 0);
    EXPECT_EQ(isLunaInitialized.load(), 0);
  }
  THKQ_SetDebugLog(nullptr, LOCAL_LOG);
}

}  // namespace
}  // namespace thkq::test
