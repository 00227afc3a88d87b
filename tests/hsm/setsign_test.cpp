// SET certificates and CRLs signed with a key of the SoftHSM2 token: the
// SET checks run before anything reaches the token, and the key is named
// by the issuing certificate's subjectAltName, else by the issuer. CRLs and
// their issuing certificates are made by libcrypto; the certificates are
// the SET hierarchy tests/trust mints. libcrypto verifies what the token
// signed with the public key of the key that should have signed it.
#include <openssl/x509v3.h>

#include "hsm/signing/lunasign.h"
#include "signtest.h"
#include "twotoken.h"

namespace thkq::test {
namespace {

const Bytes kSki = FromHex("5e7c3a0011223344556677889900aabbccddeeff");
constexpr long kIssuerSerial = 99;

enum class SanEnd { kNone, kDirectoryName, kEmail };

// An issuing certificate with a subject key identifier and a
// subjectAltName that ends as asked (the directory name is keyName).
Bytes IssuerCert(const Bytes &subject, SanEnd end, const Bytes &keyName, EVP_PKEY *key) {
  X509 *x = X509_new();
  X509_NAME *n = ToName(subject);
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), kIssuerSerial);
  X509_set_subject_name(x, n);
  X509_set_issuer_name(x, n);
  X509_gmtime_adj(X509_getm_notBefore(x), -86400);
  X509_gmtime_adj(X509_getm_notAfter(x), 30L * 86400);
  X509_set_pubkey(x, key);
  ASN1_OCTET_STRING *ski = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(ski, kSki.data(), static_cast<int>(kSki.size()));
  X509_add1_ext_i2d(x, NID_subject_key_identifier, ski, 0, 0);
  ASN1_OCTET_STRING_free(ski);
  // A CRL signer whose private key is in force now and at the CRL's date.
  ASN1_BIT_STRING *usage = ASN1_BIT_STRING_new();
  ASN1_BIT_STRING_set_bit(usage, 6, 1);  // cRLSign
  X509_add1_ext_i2d(x, NID_key_usage, usage, 1, 0);
  ASN1_BIT_STRING_free(usage);
  PKEY_USAGE_PERIOD *period = PKEY_USAGE_PERIOD_new();
  period->notBefore = ASN1_GENERALIZEDTIME_adj(nullptr, time(nullptr), -2, 0);
  period->notAfter = ASN1_GENERALIZEDTIME_adj(nullptr, time(nullptr), 30, 0);
  X509_add1_ext_i2d(x, NID_private_key_usage_period, period, 0, 0);
  PKEY_USAGE_PERIOD_free(period);
  if (end != SanEnd::kNone) {
    GENERAL_NAMES *names = sk_GENERAL_NAME_new_null();
    GENERAL_NAME *dir = GENERAL_NAME_new();
    GENERAL_NAME_set0_value(dir, GEN_DIRNAME, ToName(keyName));
    GENERAL_NAME *email = GENERAL_NAME_new();
    ASN1_IA5STRING *text = ASN1_IA5STRING_new();
    ASN1_STRING_set(text, "crl@set.test", -1);
    GENERAL_NAME_set0_value(email, GEN_EMAIL, text);
    sk_GENERAL_NAME_push(names, end == SanEnd::kEmail ? dir : email);
    sk_GENERAL_NAME_push(names, end == SanEnd::kEmail ? email : dir);
    X509_add1_ext_i2d(x, NID_subject_alt_name, names, 0, 0);
    GENERAL_NAMES_free(names);
  }
  X509_sign(x, key, EVP_sha256());
  X509_NAME_free(n);
  return testca::ToDer<X509, i2d_X509>(testca::X509Ptr(x).get());
}

// A CRL of the issuer with a CRL number and, when akiSerial is not 0, an
// authority key identifier naming the issuing certificate by its issuer
// and that serial number (the SET form); first signed by a throwaway key.
Bytes SetCrl(const Bytes &issuer, long akiSerial, EVP_PKEY *throwaway) {
  Bytes der = MakeCrl(issuer, throwaway, EVP_sha256());
  const unsigned char *p = der.data();
  X509_CRL *c = d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size()));
  ASN1_INTEGER *number = ASN1_INTEGER_new();
  ASN1_INTEGER_set(number, 7);
  X509_CRL_add1_ext_i2d(c, NID_crl_number, number, 0, 0);
  ASN1_INTEGER_free(number);
  if (akiSerial) {
    AUTHORITY_KEYID *aki = AUTHORITY_KEYID_new();
    aki->issuer = sk_GENERAL_NAME_new_null();
    GENERAL_NAME *dir = GENERAL_NAME_new();
    GENERAL_NAME_set0_value(dir, GEN_DIRNAME, ToName(issuer));
    sk_GENERAL_NAME_push(aki->issuer, dir);
    aki->serial = ASN1_INTEGER_new();
    ASN1_INTEGER_set(aki->serial, akiSerial);
    X509_CRL_add1_ext_i2d(c, NID_authority_key_identifier, aki, 0, 0);
    AUTHORITY_KEYID_free(aki);
  }
  X509_CRL_sign(c, throwaway, EVP_sha256());
  return testca::ToDer<X509_CRL, i2d_X509_CRL>(testca::CrlPtr(c).get());
}

struct Objects {
  CertObject cert = nullptr;
  CRLObject crl = nullptr;
  Objects(const Bytes &certDer, const Bytes &crlDer) {
    EXPECT_EQ(CreateCertObject(&cert), 0);
    EXPECT_EQ(CreateCRLObject(&crl), 0);
    ITEM c = reqtest::Item(certDer), r = reqtest::Item(crlDer);
    EXPECT_EQ(SetCertBER(cert, &c, nullptr), 0);
    EXPECT_EQ(SetCRL_BER(crl, &r, nullptr), 0);
  }
  ~Objects() {
    DestroyCertObject(&cert);
    DestroyCRLObject(&crl);
  }
  Bytes Crl() {
    ITEM der = {nullptr, 0};
    EXPECT_EQ(GetCRL_DER(&der, crl, nullptr), 0);
    return reqtest::ItemBytes(der);
  }
};

bool CrlVerifies(const Bytes &der, EVP_PKEY *key) {
  const unsigned char *p = der.data();
  X509_CRL *c = d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size()));
  bool ok = c && X509_CRL_verify(c, key) == 1;
  X509_CRL_free(c);
  return ok;
}

class SetSign : public LoggedInTest {
 protected:
  void SetUp() override {
    LoggedInTest::SetUp();
    if (HasFatalFailure()) return;
    ra_ = FromPem(FixturePath("ra.key.pem"));
    throwaway_ = Throwaway(ra_.key);
    // A key of its own under the name the subjectAltName ends with.
    reqtest::Name signer(signerName_);
    CK_OBJECT_HANDLE pub = 0;
    ASSERT_EQ(GenerateRSAKeyPair(&pub, nullptr, signer.obj, 1024, FERMAT_F4, h_, 0), CKR_OK);
    OutItem spki;
    ASSERT_EQ(GetPublicKeyFromObjectHandleAlloc(&spki.item, pub, h_), CKR_OK);
    signerPub_ = FromSpki(spki.bytes());
  }
  Bytes signerName_ = NameDer("/C=US/O=Set Sign/CN=CRL Signer Key");
  Pkey ra_, throwaway_, signerPub_;
};

TEST_F(SetSign, KeyNamedByTheSubjectAltNameElseByTheIssuer) {
  const struct {
    const char *what;
    SanEnd end;
    bool bySan;
  } cases[] = {
      {"subjectAltName ends with a directory name", SanEnd::kDirectoryName, true},
      {"subjectAltName ends with an email address", SanEnd::kEmail, false},
      {"no subjectAltName", SanEnd::kNone, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The CRL's issuer is the RA, whose key the token holds under its subject.
    Objects o(IssuerCert(token_.subject(), c.end, signerName_, ra_.key),
              SetCrl(token_.subject(), kIssuerSerial, throwaway_.key));
    ASSERT_EQ(SETLunaSignCRL(o.crl, o.cert, h_), CKR_OK);
    Bytes signedCrl = o.Crl();
    EXPECT_EQ(CrlVerifies(signedCrl, signerPub_.key), c.bySan);
    EXPECT_EQ(CrlVerifies(signedCrl, ra_.key), !c.bySan);

    ExtensionObject ext = nullptr;
    reqtest::Name found(NameDer("/CN=placeholder"));
    CK_RV rv = FindSubjectAltName(&ext, found.obj, o.cert);
    if (c.bySan) {
      ASSERT_EQ(rv, CKR_OK);
      EXPECT_NE(ext, nullptr);
      unsigned char *der = nullptr;
      unsigned int len = 0;
      ASSERT_EQ(GetNameDER(&der, &len, found.obj, nullptr), 0);
      EXPECT_EQ(ToHex(Bytes(der, der + len)), ToHex(signerName_));
      EXPECT_EQ(FindSubjectAltName(nullptr, nullptr, o.cert), CKR_OK);
    } else {
      EXPECT_EQ(rv, CK_RV(TK_NOT_FOUND));
      EXPECT_EQ(ext, nullptr);
    }
  }
}

TEST_F(SetSign, CrlTheSetChecksRefuseNeverReachesTheToken) {
  const struct {
    const char *what;
    long akiSerial;
    CK_RV expect;
  } cases[] = {
      {"one extension only", 0, 348},                             // TK_BAD_CRL_EXTENSIONS
      {"authority key id of another certificate", 100, 325},  // TK_BAD_AUTHORITY_KEY_ID
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes crl = SetCrl(token_.subject(), c.akiSerial, throwaway_.key);
    Objects o(IssuerCert(token_.subject(), SanEnd::kDirectoryName, signerName_, ra_.key), crl);
    std::filesystem::remove(token_.trace());
    EXPECT_EQ(SETLunaSignCRL(o.crl, o.cert, h_), c.expect);
    EXPECT_EQ(token_.TraceText(), "");
    EXPECT_EQ(ToHex(o.Crl()), ToHex(crl));
  }
  Objects o(IssuerCert(token_.subject(), SanEnd::kNone, signerName_, ra_.key),
            SetCrl(token_.subject(), kIssuerSerial, throwaway_.key));
  EXPECT_EQ(SETLunaSignCRL(o.crl, nullptr, h_), CK_RV(TK_NULL_ARGUMENT));
  EXPECT_EQ(FindSubjectAltName(nullptr, nullptr, nullptr), CK_RV(TK_NULL_ARGUMENT));
}

// A certificate of the SET hierarchy as DER, and its key.
Bytes ChainCertDer(const std::string &name) {
  return ToBytes(Openssl({"x509", "-outform", "DER", "-in", std::string(THKQ_CHAINS_DIR) + "/" + name + ".pem"}));
}

// The name the token key of an issuing certificate goes by: the last
// directory name of its subjectAltName, else its subject.
Bytes KeyNameOf(const Bytes &certDer) {
  const unsigned char *p = certDer.data();
  X509 *x = d2i_X509(nullptr, &p, static_cast<long>(certDer.size()));
  Bytes name = reqtest::NameDer(X509_get_subject_name(x));
  GENERAL_NAMES *san = static_cast<GENERAL_NAMES *>(X509_get_ext_d2i(x, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; san && i < sk_GENERAL_NAME_num(san); ++i) {
    const GENERAL_NAME *g = sk_GENERAL_NAME_value(san, i);
    if (g->type == GEN_DIRNAME) name = reqtest::NameDer(g->d.directoryName);
  }
  GENERAL_NAMES_free(san);
  X509_free(x);
  return name;
}

TEST_F(SetSign, SetCertificateSignedByTheIssuersTokenKey) {
  Pkey issuerKey = FromPem(std::string(THKQ_CHAINS_DIR) + "/s-cca.key");
  ASSERT_NE(issuerKey.key, nullptr);
  const Bytes issuerDer = ChainCertDer("s-cca");
  CreateRsaPair(h_, issuerKey.key, KeyNameOf(issuerDer), FromHex("cc"));
  const struct {
    const char *subject;
    CK_RV expect;
  } cases[] = {
      {"s-card", CKR_OK},
      {"ca-v1", 326},             // no keyUsage (TK_BAD_KEY_USAGE)
      {"s-crl-wrong-type", 348},  // the checks do not accept it
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.subject);
    const Bytes subjectDer = ChainCertDer(c.subject);
    CertObject issuer = nullptr, subject = nullptr;
    ASSERT_EQ(CreateCertObject(&issuer), 0);
    ASSERT_EQ(CreateCertObject(&subject), 0);
    ITEM i = Item(issuerDer), s = Item(subjectDer);
    ASSERT_EQ(SetCertBER(issuer, &i, nullptr), 0);
    ASSERT_EQ(SetCertBER(subject, &s, nullptr), 0);
    std::filesystem::remove(token_.trace());
    EXPECT_EQ(SETLunaSignCert(subject, issuer, h_), c.expect);
    ITEM der = {nullptr, 0};
    ASSERT_EQ(GetCertDER(&der, subject, nullptr), 0);
    Bytes out = reqtest::ItemBytes(der);
    if (c.expect == CKR_OK) {
      // The same to-be-signed part, now signed by the token's copy of the issuer's key.
      EXPECT_EQ(ToHex(reqtest::Children(out)[0]), ToHex(reqtest::Children(subjectDer)[0]));
      const unsigned char *p = out.data();
      X509 *x = d2i_X509(nullptr, &p, static_cast<long>(out.size()));
      ASSERT_NE(x, nullptr);
      EXPECT_EQ(X509_verify(x, issuerKey.key), 1);
      X509_free(x);
    } else {
      EXPECT_EQ(ToHex(out), ToHex(subjectDer));
      EXPECT_EQ(token_.TraceText().find("C_Sign"), std::string::npos);
    }
    DestroyCertObject(&issuer);
    DestroyCertObject(&subject);
  }
  EXPECT_EQ(SETLunaSignCert(nullptr, nullptr, h_), CK_RV(TK_NULL_ARGUMENT));
}

}  // namespace
}  // namespace thkq::test
