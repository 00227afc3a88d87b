// Attribute certificates signed with keys held in the SoftHSM2 token: the
// toBeSigned stays the fixture's and its signature passes `openssl dgst
// -verify`; refusals leave the AC as it was.
#include "common/tmem.h"
#include "hsm/hwsign/lunaerrors.h"
#include "hsm/keys/lunakeys.h"
#include "hsm/signing/lunasign.h"
#include "hsmtest.h"
#include "signtest.h"
#include "tests/trust/trusthelp.h"
#include "toolkit/x509/acname.h"

namespace thkq::test {
namespace {

struct NameObj {
  NameObject obj = nullptr;
  explicit NameObj(Bytes der) {
    EXPECT_EQ(CreateNameObject(&obj), 0);
    ITEM i = ItemOf(der);
    EXPECT_EQ(SetNameDER(obj, &i, nullptr), 0);
  }
  ~NameObj() { DestroyNameObject(&obj); }
};

// The fixture's v2 AC (sha256WithRSAEncryption; its issuer's first
// directory name an authority of its own), and an RSA pair made on the
// token under that name, once per token generation.
class LunaSignAC : public LoggedInTest {
 protected:
  void SetUp() override {
    LoggedInTest::SetUp();
    if (HasFatalFailure()) return;
    original_ = Genconf("v2-basecert");
    ASSERT_EQ(CreateACObject(&ac_), 0);
    ITEM in = ItemOf(original_);
    ASSERT_EQ(SetACBER(ac_, &in, nullptr), 0);
    static Bytes issuer, spki;
    static unsigned madeIn;
    if (issuer.empty() || madeIn != token_.generation()) {
      madeIn = token_.generation();
      // issuer [0] { GeneralNames { [4] { Name } } }
      auto tbs = Children(Children(original_).at(0));
      Bytes dn = Children(Children(Children(tbs.at(2)).at(0)).at(0)).at(0);
      ASSERT_EQ(dn[0], 0x30);
      NameObj name(dn);
      CK_OBJECT_HANDLE pub = 0, priv = 0;
      ASSERT_EQ(GenerateRSAKeyPair(&pub, &priv, name.obj, 2048, FERMAT_F4, h_, 0), CKR_OK);
      ITEM key = {nullptr, 0};
      ASSERT_EQ(GetPublicKeyFromObjectHandleAlloc(&key, pub, h_), CKR_OK);
      spki.assign(key.data, key.data + key.len);
      T_free(key.data);
      issuer = dn;
    }
    issuer_ = issuer;
    issuerKey_ = FromSpki(spki);
    ASSERT_NE(issuerKey_.key, nullptr);
  }
  void TearDown() override {
    DestroyACObject(&ac_);
    LoggedInTest::TearDown();
  }

  Bytes Der() {
    ITEM der = {};
    EXPECT_EQ(GetACDER(&der, ac_, nullptr), 0);
    return der.data ? Bytes(der.data, der.data + der.len) : Bytes();
  }

  // A certificate of the subject and key, to issue the AC with.
  CertObject IssuingCert(const Bytes &subject, EVP_PKEY *key) {
    Pkey other = Throwaway(key);
    Bytes der = MakeCert(subject, key, other.key, EVP_sha256());
    CertObject cert = nullptr;
    EXPECT_EQ(CreateCertObject(&cert), 0);
    ITEM in = ItemOf(der);
    EXPECT_EQ(SetCertBER(cert, &in, nullptr), 0);
    return cert;
  }

  // The toBeSigned and algorithm are the fixture's; the signature verifies
  // under the key.
  void ExpectSignedBy(EVP_PKEY *key) {
    auto before = Children(original_), after = Children(Der());
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(ToHex(after[0]), ToHex(before[0]));
    EXPECT_EQ(ToHex(after[1]), ToHex(before[1]));
    Bytes sig = ContentsOf(after[2]);
    ASSERT_EQ(sig.size(), 257u);
    WriteBytes(dir_.file("tbs"), after[0]);
    WriteBytes(dir_.file("sig"), Bytes(sig.begin() + 1, sig.end()));
    WriteBytes(dir_.file("pub.der"), PublicKeyDer(key));
    Openssl({"pkey", "-pubin", "-inform", "DER", "-in", dir_.file("pub.der"), "-out",
             dir_.file("pub.pem")});
    auto r = thkq::test::Run({"openssl", "dgst", "-sha256", "-verify", dir_.file("pub.pem"), "-signature",
                  dir_.file("sig"), dir_.file("tbs")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Verified OK"), std::string::npos) << r.out << r.err;
  }

  TempDir dir_;
  ACObject ac_ = nullptr;
  Bytes original_, issuer_;
  Pkey issuerKey_;
};

TEST_F(LunaSignAC, SignedByTheKeyOfItsIssuersDirectoryName) {
  ASSERT_EQ(LunaSignAttributesCert(ac_, h_), CKR_OK);
  ExpectSignedBy(issuerKey_.key);
}

TEST_F(LunaSignAC, SignedByTheKeyNamedByTheCaller) {
  NameObj ra(token_.subject());
  ASSERT_EQ(LunaSignAttributesCertWithDifferentIssuer(ac_, ra.obj, h_), CKR_OK);
  Pkey raKey = FromPem(FixturePath("ra.key.pem"));
  ExpectSignedBy(raKey.key);
}

TEST_F(LunaSignAC, IssuingCertificateWithoutKeyNameSignsWithItsSubjectsKey) {
  CertObject cert = IssuingCert(issuer_, issuerKey_.key);
  EXPECT_EQ(LunaSignACWithIssuerCert(ac_, cert, h_, nullptr), CKR_OK);
  DestroyCertObject(&cert);
  ExpectSignedBy(issuerKey_.key);
}

TEST_F(LunaSignAC, RefusalsLeaveTheCertificateAsItWas) {
  Pkey raKey = FromPem(FixturePath("ra.key.pem"));
  CertObject cert = IssuingCert(token_.subject(), raKey.key);
  EXPECT_EQ(LunaSignACWithIssuerCert(ac_, cert, h_, nullptr), CK_RV{LUNA_AC_ISSUER_MISMATCH});
  DestroyCertObject(&cert);
  EXPECT_EQ(ToHex(Der()), ToHex(original_));

  // The AC's RSA signature number finds no RSA key under the DSA key's name.
  NameObj dsa(token_.dsaName());
  EXPECT_EQ(LunaSignAttributesCertWithDifferentIssuer(ac_, dsa.obj, h_), CK_RV{TK_NOT_FOUND});
  EXPECT_EQ(ToHex(Der()), ToHex(original_));
}

}  // namespace
}  // namespace thkq::test
