// Who may sign a CA answer: the configured administrator certificate, or a
// renewal of it issued by the configured CA; and which certificates renew
// the CA certificate. Renewals and forgeries are minted with openssl.
#include "source/answersigner.h"

#include <gtest/gtest.h>

#include <map>

#include "common/tmem.h"
#include "source/certread.h"
#include "source/kqlog.h"
#include "tests/api/logcapture.h"
#include "tests/support/mintcerts.h"

namespace thkq::test {
namespace {

struct Loaded {
  CertObject cert = nullptr;
  CERT_FIELDS *fields = nullptr;
  explicit Loaded(Bytes der) {
    ITEM item{der.data(), static_cast<unsigned>(der.size())};
    EXPECT_EQ(ReadCertFields(&item, &cert, &fields), 0);
  }
  ~Loaded() {
    DestroyCertObject(&cert);
    T_free(reinterpret_cast<POINTER>(fields));
  }
};

class AnswerSigner : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const std::string admin = FixturePath("admin.cert.pem"), adminKey = FixturePath("admin.key.pem"),
                      ca = FixturePath("ca.cert.pem"), caKey = FixturePath("ca.key.pem"),
                      root = FixturePath("root.cert.pem"), rootKey = FixturePath("root.key.pem");
    const std::string otherKey = MintKey(*dir_, "other");
    minted_ = new std::map<std::string, Bytes>{
        {"admin renewal", MintCert(*dir_, "renewal", {admin, adminKey, ca, caKey})},
        {"admin renewal, new key", MintCert(*dir_, "rekey", {admin, otherKey, ca, caKey})},
        {"admin subject, self-signed",
         MintCert(*dir_, "selfsigned", {admin, otherKey, "", "", 9000})},
        {"admin subject, same CA, ends earlier",
         MintCert(*dir_, "earlier", {admin, otherKey, ca, caKey, 365})},
        {"forged CA", MintCert(*dir_, "fakeca", {ca, otherKey, "", "", 9000, "0x02", true})},
        {"ra renewal", MintCert(*dir_, "rarenewal",
                                {FixturePath("ra.cert.pem"), FixturePath("ra.key.pem"), ca, caKey})},
        {"ca renewal", MintCert(*dir_, "carenewal", {ca, caKey, root, rootKey, 9000, "0x03", true})},
        {"ca subject, self-signed",
         MintCert(*dir_, "caselfsigned", {ca, caKey, "", "", 9000, "0x03", true})},
        {"ca subject, ends earlier",
         MintCert(*dir_, "caearlier", {ca, caKey, root, rootKey, 365, "0x03", true})},
    };
    (*minted_)["admin subject, forged CA"] =
        MintCert(*dir_, "byfakeca", {admin, otherKey, dir_->file("fakeca.cert.pem"), otherKey});
  }
  static void TearDownTestSuite() {
    delete minted_;
    delete dir_;
  }
  void SetUp() override {
    CapturedLog().clear();
    THKQ_SetDebugLog(nullptr, CaptureLog);
    ctx_.adminCert = admin_.cert;
    ctx_.caCert = ca_.cert;
    ctx_.rootCert = root_.cert;
  }
  void TearDown() override { THKQ_SetDebugLog(nullptr, LOCAL_LOG); }

  static TempDir *dir_;
  static std::map<std::string, Bytes> *minted_;
  Loaded admin_{PemToDer("x509", FixturePath("admin.cert.pem"))};
  Loaded ca_{PemToDer("x509", FixturePath("ca.cert.pem"))};
  Loaded root_{PemToDer("x509", FixturePath("root.cert.pem"))};
  THSignerContext ctx_;
};
TempDir *AnswerSigner::dir_ = nullptr;
std::map<std::string, Bytes> *AnswerSigner::minted_ = nullptr;

TEST_F(AnswerSigner, ConfiguredOrRenewedAdministratorOnly) {
  struct Case {
    const char *name;
    int kind;  // 0: refused
  } cases[] = {
      {"admin renewal", ANSWER_SIGNER_RENEWAL},
      {"admin renewal, new key", ANSWER_SIGNER_RENEWAL},
      {"admin subject, self-signed", 0},
      {"admin subject, same CA, ends earlier", 0},
      {"admin subject, forged CA", 0},
      {"ra renewal", 0},
      {"ca renewal", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLog().clear();
    Loaded signer(minted_->at(c.name));
    const CertObject issuers[] = {ctx_.caCert, nullptr};
    int kind = -1;
    EXPECT_EQ(CheckAnswerSigner(&kind, signer.cert, &ctx_, issuers, 2),
              c.kind ? 0 : THKQ_E_ANSWER_SIGNER);
    EXPECT_EQ(kind, c.kind);
    if (!c.kind) {
      ASSERT_EQ(CapturedLog().size(), 1u);
      EXPECT_EQ(CapturedLog()[0].text,
                "[Status: 0xa007] The response is not signed by the correct Key Quill Cert");
    }
  }
  Loaded same(PemToDer("x509", FixturePath("admin.cert.pem")));
  int kind = -1;
  EXPECT_EQ(CheckAnswerSigner(&kind, same.cert, &ctx_, &ctx_.caCert, 1), 0);
  EXPECT_EQ(kind, ANSWER_SIGNER_CONFIGURED);
}

TEST_F(AnswerSigner, RenewalIssuedByARenewedCA) {
  // Issued by the CA's renewal (same key here), which the answer carries.
  Loaded renewedCa(minted_->at("ca renewal"));
  Loaded signer(minted_->at("admin renewal"));
  const CertObject issuers[] = {renewedCa.cert};
  int kind = 0;
  EXPECT_EQ(CheckAnswerSigner(&kind, signer.cert, &ctx_, issuers, 1), 0);
  EXPECT_EQ(kind, ANSWER_SIGNER_RENEWAL);
  // Without any issuer nothing but the configured certificate passes.
  EXPECT_EQ(CheckAnswerSigner(&kind, signer.cert, &ctx_, nullptr, 0), THKQ_E_ANSWER_SIGNER);
}

TEST_F(AnswerSigner, CACertRenewal) {
  struct Case {
    const char *name;
    bool renews;
  } cases[] = {
      {"ca renewal", true},
      {"ca subject, self-signed", false},
      {"ca subject, ends earlier", false},
      {"forged CA", false},
      {"admin renewal", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Loaded candidate(minted_->at(c.name));
    EXPECT_EQ(IsCACertRenewal(candidate.cert, &ctx_), c.renews);
  }
  EXPECT_FALSE(IsCACertRenewal(ca_.cert, &ctx_));  // itself: does not end later
}

}  // namespace
}  // namespace thkq::test
