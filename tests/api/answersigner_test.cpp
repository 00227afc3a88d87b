// Who may sign a CA answer: the configured administrator certificate, or a
// renewal of it issued by the configured CA; and which certificates renew
// the CA certificate, and why the others do not. Renewals and forgeries are
// minted with openssl.
#include "source/answersigner.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "common/tmem.h"
#include "source/certread.h"
#include "source/kqlog.h"
#include "tests/api/logcapture.h"
#include "tests/support/mintcerts.h"

namespace thkq::test {
namespace {

// Parses one DER certificate and owns both results, the certificate object and its fields, until
// the destructor releases them. Hand it around by reference: a copy would hold the same two
// pointers and release them a second time.
struct Loaded {
  CertObject cert = nullptr;
  CERT_FIELDS *fields = nullptr;
  explicit Loaded(Bytes der) {
    ITEM item{der.data(), static_cast<unsigned>(der.size())};
    // A non-fatal check, since a fatal gtest assertion cannot be used in a constructor. A
    // certificate that fails to parse marks the test failed, but the test body still runs.
    EXPECT_EQ(ReadCertFields(&item, &cert, &fields), 0);
  }
  ~Loaded() {
    DestroyCertObject(&cert);
    T_free(reinterpret_cast<POINTER>(fields));
  }
};

class AnswerSigner : public ::testing::Test {
 protected:
  // gtest runs this once before the first test of the suite, so all tests share one set of minted
  // certificates. Tests look them up by the descriptive map key, not by file name.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const std::string admin = FixturePath("admin.cert.pem"), adminKey = FixturePath("admin.key.pem"),
                      ca = FixturePath("ca.cert.pem"), caKey = FixturePath("ca.key.pem"),
                      root = FixturePath("root.cert.pem"), rootKey = FixturePath("root.key.pem");
    // The one key behind every "new key" and forged entry. It is neither the administrator's, the
    // CA's nor the root's, so a signature made with it does not verify under any configured
    // certificate.
    const std::string otherKey = MintKey(*dir_, "other");
    // In each request the first two members give the certificate whose subject is reused and the
    // key to certify, the next two the issuer's certificate and key; empty issuer strings make it
    // self-signed. The fifth is the lifetime: 365 for the entries that must end earlier, 9000 for
    // those that must end later. The forged CA has to be minted before the entry added after this
    // map, which reads its fakeca.cert.pem as issuer.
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

    // Claims to renew the CA certificate, each later than it and (but where
    // said) issued by the root. Version 1 certificates carry no extensions.
    const std::string endEntity =
        "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n";
    // Mints one certificate and files it under name. The file argument is the base name of what is
    // written in the shared directory, so each call needs its own; reusing one would overwrite
    // files that other requests name as issuer.
    auto mint = [&](const char *name, const char *file, MintRequest r) {
      (*minted_)[name] = MintCert(*dir_, file, r);
    };
    // A CA renewal may change the key: what ties it to the configured CA is the subject, the
    // root's signature and the later end.
    mint("ca renewal, new key", "carekey", {ca, otherKey, root, rootKey, 9000, "0x7101", true});
    mint("ca subject, version 1", "cav1", {ca, caKey, root, rootKey, 9000, "0x7102", false, true});
    mint("ca subject, version 1, new key", "cav1rekey",
         {ca, otherKey, root, rootKey, 9000, "0x7103", false, true});
    // Here both flags are false and the extensions come from the text in the last member, so each
    // of the following entries can lack exactly one thing a CA certificate needs.
    mint("ca subject, end entity", "caee",
         {ca, otherKey, root, rootKey, 9000, "0x7104", false, false, endEntity});
    mint("ca subject, no basicConstraints", "canobc",
         {ca, caKey, root, rootKey, 9000, "0x7105", false, false,
          "keyUsage=critical,keyCertSign,cRLSign\n"});
    // It says CA:TRUE, yet its keyUsage is present without keyCertSign. The next entry has no
    // keyUsage at all, which restricts nothing, and is accepted as a renewal.
    mint("ca subject, CA that may not sign certificates", "canocertsign",
         {ca, caKey, root, rootKey, 9000, "0x7106", false, false,
          "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,cRLSign,digitalSignature\n"});
    mint("ca subject, CA without keyUsage", "canoku",
         {ca, caKey, root, rootKey, 9000, "0x7107", false, false,
          "basicConstraints=critical,CA:TRUE\n"});
    // The root's name on another key, and a CA certificate under it.
    MintCert(*dir_, "fakeroot", {root, otherKey, "", "", 9000, "0x02", true});
    // The issuer name equals the configured root's, so a comparison of names passes and only
    // verifying the signature with the root's key tells it apart.
    mint("ca subject, root's name, another key", "byfakeroot",
         {ca, caKey, dir_->file("fakeroot.cert.pem"), otherKey, 9000, "0x7108", true});
    // A configured CA certificate of the first version (ending before the
    // claims), and a first-version claim after it.
    mint("configured version 1 CA", "configuredv1",
         {ca, caKey, root, rootKey, 8000, "0x7109", false, true});
  }
  static void TearDownTestSuite() {
    delete minted_;
    delete dir_;
  }
  // The context only borrows the handles owned by admin_, ca_ and root_. gtest builds a new
  // fixture object for each test, so a test may change ctx_ without affecting the next one.
  void SetUp() override {
    CapturedLog().clear();
    THKQ_SetDebugLog(nullptr, CaptureLog);
    ctx_.adminCert = admin_.cert;
    ctx_.caCert = ca_.cert;
    ctx_.rootCert = root_.cert;
  }
  // Puts the default log function back, so that later tests in the same program do not write into
  // the captured log.
  void TearDown() override { THKQ_SetDebugLog(nullptr, LOCAL_LOG); }

  static TempDir *dir_;
  static std::map<std::string, Bytes> *minted_;
  // Members are built before SetUp runs and destroyed after TearDown, so the handles in ctx_ stay
  // valid for the whole test.
  Loaded admin_{PemToDer("x509", FixturePath("admin.cert.pem"))};
  Loaded ca_{PemToDer("x509", FixturePath("ca.cert.pem"))};
  Loaded root_{PemToDer("x509", FixturePath("root.cert.pem"))};
  THSignerContext ctx_;
};
TempDir *AnswerSigner::dir_ = nullptr;
std::map<std::string, Bytes> *AnswerSigner::minted_ = nullptr;

// A signer other than the configured certificate must have the administrator's subject, be issued
// by the configured CA and end later. The refused cases break these one at a time or together: "ra
// renewal" has the right issuer but another subject, "ends earlier" has both right but the wrong
// end.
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
    // The null second entry is counted in the 2 passed below: the check has to step over an empty
    // issuer slot.
    const CertObject issuers[] = {ctx_.caCert, nullptr};
    // Starting from -1 shows that the check also writes kind on refusal, where 0 is expected.
    int kind = -1;
    EXPECT_EQ(CheckAnswerSigner(&kind, signer.cert, &ctx_, issuers, 2),
              c.kind ? 0 : THKQ_E_ANSWER_SIGNER);
    EXPECT_EQ(kind, c.kind);
    if (!c.kind) {
      // Fatal, because the next line indexes the log. Exactly one line is expected: a refusal is
      // reported once, not once per issuer tried.
      ASSERT_EQ(CapturedLog().size(), 1u);
      EXPECT_EQ(CapturedLog()[0].text,
                "[Status: 0xa007] The response is not signed by the correct Key Quill Cert");
    }
  }
  // A second parse of the configured certificate gives a different object, so the match has to
  // rest on the certificate's content and not on the handle.
  Loaded same(PemToDer("x509", FixturePath("admin.cert.pem")));
  int kind = -1;
  EXPECT_EQ(CheckAnswerSigner(&kind, same.cert, &ctx_, &ctx_.caCert, 1), 0);
  EXPECT_EQ(kind, ANSWER_SIGNER_CONFIGURED);
}

TEST_F(AnswerSigner, RenewalIssuedByARenewedCA) {
  // Issued by the CA's renewal (same key here), which the answer carries.
  Loaded renewedCa(minted_->at("ca renewal"));
  Loaded signer(minted_->at("admin renewal"));
  // The configured CA is left out of the list on purpose of the case: the signer must be accepted
  // through the renewed CA alone. Its signature verifies there because "ca renewal" keeps the CA's
  // key.
  const CertObject issuers[] = {renewedCa.cert};
  int kind = 0;
  EXPECT_EQ(CheckAnswerSigner(&kind, signer.cert, &ctx_, issuers, 1), 0);
  EXPECT_EQ(kind, ANSWER_SIGNER_RENEWAL);
  // Without any issuer nothing but the configured certificate passes.
  EXPECT_EQ(CheckAnswerSigner(&kind, signer.cert, &ctx_, nullptr, 0), THKQ_E_ANSWER_SIGNER);
}

// The yes-or-no answer by itself; the reasons behind it are checked in the next test. "forged CA"
// has the CA's subject and a late end, but signed itself with another key.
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

// Two stages are checked. ClaimsCARenewal looks at subject and end date, and every case here must
// pass it; CARenewalRefusal then names what is wrong with the claim, or returns null for a real
// renewal.
TEST_F(AnswerSigner, WhyAClaimIsNoCARenewal) {
  struct Case {
    const char *configured;  // null: the fixture's version 3 CA certificate
    const char *name;
    const char *why;  // null: a renewal
  } cases[] = {
      {nullptr, "ca renewal", nullptr},
      {nullptr, "ca renewal, new key", nullptr},
      {nullptr, "ca subject, CA without keyUsage", nullptr},
      {nullptr, "ca subject, version 1", "version 1 renewal of a version 3 CA"},
      {nullptr, "ca subject, version 1, new key", "version 1 renewal of a version 3 CA"},
      {nullptr, "ca subject, end entity", "not a CA"},
      {nullptr, "ca subject, no basicConstraints", "not a CA"},
      {nullptr, "ca subject, CA that may not sign certificates",
       "a CA whose keyUsage lacks keyCertSign"},
      {nullptr, "ca subject, self-signed", "issuer is not the configured CA cert's"},
      {nullptr, "forged CA", "issuer is not the configured CA cert's"},
      {nullptr, "ca subject, root's name, another key", "not signed by the configured root"},
      // An old CA may be renewed as it is, with its key, or as a version 3 CA.
      {"configured version 1 CA", "ca subject, version 1", nullptr},
      {"configured version 1 CA", "ca subject, version 1, new key",
       "version 1 or 2 renewal with another key"},
      {"configured version 1 CA", "ca renewal", nullptr},
      {"configured version 1 CA", "ca renewal, new key", nullptr},
      {"configured version 1 CA", "ca subject, end entity", "not a CA"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.configured ? c.configured : "version 3 CA") + ": " + c.name);
    // Keeps a substituted CA certificate alive for this round, as ctx_ holds only its handle.
    std::unique_ptr<Loaded> configured;
    if (c.configured) {
      configured = std::make_unique<Loaded>(minted_->at(c.configured));
      ctx_.caCert = configured->cert;
    }
    Loaded candidate(minted_->at(c.name));
    ASSERT_TRUE(ClaimsCARenewal(candidate.cert, &ctx_));
    const char *why = CARenewalRefusal(candidate.cert, &ctx_);
    // EXPECT_STREQ takes two null pointers as equal and null against text as different, so one
    // line covers renewals and refusals.
    EXPECT_STREQ(why, c.why);
    // The yes-or-no call must agree with the reason: true exactly when there is none.
    EXPECT_EQ(IsCACertRenewal(candidate.cert, &ctx_), c.why == nullptr);
    // Restored before configured goes out of scope at the end of the round, so ctx_ does not carry
    // a released handle into the next one.
    ctx_.caCert = ca_.cert;
  }
  // No claim: another subject, or not ending later.
  for (const char *name : {"admin renewal", "ca subject, ends earlier"}) {
    Loaded other(minted_->at(name));
    EXPECT_FALSE(ClaimsCARenewal(other.cert, &ctx_)) << name;
  }
  EXPECT_FALSE(ClaimsCARenewal(ca_.cert, &ctx_));
}

}  // namespace
}  // namespace thkq::test
