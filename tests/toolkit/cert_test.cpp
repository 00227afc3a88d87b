// Certificate objects and lists: every system and fixture certificate decoded
// and checked against libcrypto; edge cases minted with libcrypto.
#include <gtest/gtest.h>

#include "tests/toolkit/certhelp.h"
#include "toolkit/x509/cert.h"
#include "toolkit/x509/crl.h"

namespace thkq::test {
namespace {

class Cert {
 public:
  Cert() { EXPECT_EQ(CreateCertObject(&h_), 0); }
  ~Cert() { DestroyCertObject(&h_); }
  Cert(const Cert &) = delete;
  Cert &operator=(const Cert &) = delete;
  CertObject get() const { return h_; }
  int SetDer(const Bytes &der) {
    ITEM i = Item(der);
    return SetCertDER(h_, &i, nullptr);
  }
  int SetBer(const Bytes &ber) {
    ITEM i = Item(ber);
    return SetCertBER(h_, &i, nullptr);
  }
  CERT_INFO *Info(int *status = nullptr) {
    CERT_INFO *info = nullptr;
    int s = GetCertInfo(&info, h_, nullptr);
    if (status) *status = s;
    return info;
  }

 private:
  CertObject h_ = nullptr;
};

Bytes V(const ITEM &i) { return ToVec(i.data, i.len); }

// Mints a certificate with libcrypto, signed by the fixture CA key.
struct MintOptions {
  long version = X509_VERSION_3;
  time_t notBefore = 1600000000;
  time_t notAfter = 1900000000;
  bool generalizedNotAfter = false;
};

Bytes Mint(const MintOptions &o) {
  X509 *x = X509_new();
  X509_set_version(x, o.version);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 0x4242);
  X509_NAME *name = X509_NAME_new();
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char *>("Minted"), -1, -1, 0);
  X509_set_subject_name(x, name);
  X509_set_issuer_name(x, name);
  ASN1_TIME *t = ASN1_UTCTIME_set(nullptr, o.notBefore);
  X509_set1_notBefore(x, t);
  ASN1_TIME_free(t);
  t = o.generalizedNotAfter ? ASN1_GENERALIZEDTIME_set(nullptr, o.notAfter)
                            : ASN1_UTCTIME_set(nullptr, o.notAfter);
  X509_set1_notAfter(x, t);
  ASN1_TIME_free(t);
  EVP_PKEY *key = FixtureKey("ca");
  X509_set_pubkey(x, key);
  X509_sign(x, key, EVP_sha256());
  Bytes der = CertDer(x);
  X509_NAME_free(name);
  EVP_PKEY_free(key);
  X509_free(x);
  return der;
}

// The record of every certificate agrees with libcrypto, the signed DER comes
// back unchanged, and the signature verifies over the toBeSigned as received.
TEST(CertObject, EveryCertificateAgreesWithLibcrypto) {
  int seen = 0;
  for (const auto &path : AllCertPaths()) {
    X509 *x = LoadCert(path);
    if (!x) continue;
    SCOPED_TRACE(path);
    Bytes der = CertDer(x);
    Cert c;
    ASSERT_EQ(c.SetDer(der), 0);
    CERT_INFO *info = c.Info();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->version, X509_get_version(x));
    EXPECT_EQ(V(info->serialNumber), SerialBytes(X509_get0_serialNumber(x)));
    EXPECT_EQ(static_cast<long long>(info->notBefore), HeldSeconds(X509_get0_notBefore(x)));
    EXPECT_EQ(static_cast<long long>(info->notAfter), HeldSeconds(X509_get0_notAfter(x)));
    EXPECT_EQ(V(info->issuer), NameDer(X509_get_issuer_name(x)));
    EXPECT_EQ(V(info->subject), NameDer(X509_get_subject_name(x)));
    EXPECT_EQ(V(info->subjectPublicKeyInfo), SpkiDer(x));
    Bytes exts = ExtensionsDer(x);
    if (exts.empty()) {
      EXPECT_EQ(info->extensions.len, 0u);
    } else {
      ITEM contents{};
      ASSERT_EQ(T_BERDecodeAny(&contents, 0xA3, &info->extensions), 0);
      EXPECT_EQ(V(contents), exts);
    }
    ITEM out{}, inner{};
    ASSERT_EQ(GetCertDER(&out, c.get(), nullptr), 0);
    EXPECT_EQ(V(out), der);
    ASSERT_EQ(GetCertInnerDER(&inner, c.get(), nullptr), 0);
    EXPECT_GE(inner.data, out.data);
    EXPECT_LE(inner.data + inner.len, out.data + out.len);
    ASN_BIT_STRING *sig = nullptr;
    ASSERT_EQ(GetCertSignature(&sig, c.get(), nullptr), 0);
    kittest::KeyObj key;
    ASSERT_EQ(SetPublicKeyBER(key, nullptr, &info->subjectPublicKeyInfo, nullptr), 0);
    // Self-signed roots verify with their own key; others are skipped here.
    if (X509_check_issued(x, x) == X509_V_OK) {
      EXPECT_EQ(VerifyASNSignature(&inner, sig, &info->signature, key, nullptr, nullptr), 0);
      // One flipped bit of the toBeSigned as received fails.
      Bytes flipped = V(inner);
      flipped[flipped.size() / 2] ^= 1;
      ITEM f = Item(flipped);
      EXPECT_EQ(VerifyASNSignature(&f, sig, &info->signature, key, nullptr, nullptr),
                TK_SIGNATURE_NOT_VERIFIED);
    }
    X509_free(x);
    ++seen;
  }
  EXPECT_GT(seen, 100);
}

// Certificates and CRLs are public: their objects and what is read from
// them carry the mark (blocks cleared once, not wiped three times); a name
// object of its own does not.
TEST(CertObject, CertificatesAndCrlsAreMarkedPublic) {
  Cert c;
  ASSERT_EQ(c.SetDer(ReadBytes(FixturePath("ee-valid.cert.der"))), 0);
  CERT_FIELDS f{};
  ASSERT_EQ(GetCertFields(&f, c.get(), nullptr), 0);
  EXPECT_EQ(c.get()->publicBytes, 1u);
  EXPECT_EQ(f.subject->publicBytes, 1u);
  EXPECT_EQ(f.extensions->publicBytes, 1u);
  CRLObject crl = nullptr;
  ASSERT_EQ(CreateCRLObject(&crl), 0);
  const Bytes crlDer = ReadBytes(FixturePath("current.crl.der"));
  ITEM i = Item(crlDer);
  EXPECT_EQ(SetCRL_DER(crl, &i, nullptr), 0);
  EXPECT_EQ(crl->publicBytes, 1u);
  DestroyCRLObject(&crl);
  NameObject name = nullptr;
  ASSERT_EQ(CreateNameObject(&name), 0);
  EXPECT_EQ(name->publicBytes, 0u);
  DestroyNameObject(&name);
}

TEST(CertObject, VersionAndValidityRules) {
  {
    // No version wrapper: version 1, held as 0.
    MintOptions v1;
    v1.version = X509_VERSION_1;
    Cert c;
    ASSERT_EQ(c.SetDer(Mint(v1)), 0);
    EXPECT_EQ(c.Info()->version, 0);
  }
  {
    // notAfter equal to notBefore decodes; one second earlier fails.
    MintOptions same;
    same.notAfter = same.notBefore;
    Cert c;
    EXPECT_EQ(c.SetDer(Mint(same)), 0);
    MintOptions earlier;
    earlier.notAfter = earlier.notBefore - 1;
    Cert d;
    EXPECT_EQ(d.SetDer(Mint(earlier)), TK_BAD_CERT_ENCODING);
  }
  {
    // A GeneralizedTime before 2050 (not as RFC 5280 wants, but issued) reads
    // like the UTCTime of the same second.
    MintOptions gen;
    gen.generalizedNotAfter = true;
    Cert c;
    ASSERT_EQ(c.SetDer(Mint(gen)), 0);
    EXPECT_EQ(c.Info()->notAfter, 1900000000u);
  }
  {
    // Version value 3 is refused.
    Bytes der = Mint(MintOptions{});
    Bytes wrapper = FromHex("A003020102");
    auto at = std::search(der.begin(), der.end(), wrapper.begin(), wrapper.end());
    ASSERT_NE(at, der.end());
    at[4] = 3;
    Cert c;
    EXPECT_EQ(c.SetDer(der), TK_BAD_CERT_ENCODING);
  }
}

TEST(CertObject, BerIsRecodedAndBadHandlesAreRefused) {
  Bytes der = ReadBytes(FixturePath("root.cert.der"));
  // Outer SEQUENCE with an indefinite length.
  ITEM whole = Item(der), contents{};
  ASSERT_EQ(T_BERDecodeAny(&contents, 0x30, &whole), 0);
  Bytes ber = {0x30, 0x80};
  ber.insert(ber.end(), contents.data, contents.data + contents.len);
  ber.insert(ber.end(), {0x00, 0x00});
  Cert c;
  ASSERT_EQ(c.SetBer(ber), 0);
  ITEM out{};
  ASSERT_EQ(GetCertDER(&out, c.get(), nullptr), 0);
  EXPECT_EQ(V(out), der);

  Bytes garbage = FromHex("3003020101");
  EXPECT_EQ(c.SetBer(garbage), TK_BAD_CERT_ENCODING);
  MemoryObject other = nullptr;
  ASSERT_EQ(CreateExtensionsListObject(&other), 0);
  ITEM i = Item(der);
  EXPECT_EQ(SetCertDER(other, &i, nullptr), TK_NOT_CERT_OBJECT);
  CERT_INFO *info = nullptr;
  EXPECT_EQ(GetCertInfo(&info, other, nullptr), TK_NOT_CERT_OBJECT);
  DestroyExtensionsListObject(&other);
  // A signed certificate takes no second signature.
  Cert signedCert;
  ASSERT_EQ(signedCert.SetDer(der), 0);
  unsigned char sig[4] = {1, 2, 3, 4};
  EXPECT_EQ(AddCertSignature(signedCert.get(), sig, 4, nullptr), TK_NOT_CERT_OBJECT);
}

TEST(CertObject, InfoEncodingRules) {
  Cert c;
  ASSERT_EQ(c.SetDer(ReadBytes(FixturePath("ee-valid.cert.der"))), 0);
  CERT_INFO info = *c.Info();
  ITEM inner{}, original{};
  ASSERT_EQ(EncodeCertInnerDERFromInfoAlloc(&inner, &info), 0);
  ASSERT_EQ(GetCertInnerDER(&original, c.get(), nullptr), 0);
  EXPECT_EQ(V(inner), V(original));
  T_free(inner.data);

  CERT_INFO noExt = info;
  noExt.extensions = ITEM{nullptr, 0};
  EXPECT_EQ(EncodeCertInnerDERFromInfoAlloc(&inner, &noExt), TK_VERSION_MISMATCH);
  CERT_INFO v1 = info;
  v1.version = 0;
  EXPECT_EQ(EncodeCertInnerDERFromInfoAlloc(&inner, &v1), TK_VERSION_MISMATCH);
  v1.extensions = ITEM{nullptr, 0};
  ASSERT_EQ(EncodeCertInnerDERFromInfoAlloc(&inner, &v1), 0);
  EXPECT_EQ(inner.data[4], 0x02);  // serialNumber comes first: no version wrapper
  T_free(inner.data);

  // An unsigned certificate set from the record, then signed.
  Cert u;
  ASSERT_EQ(SetCertInfo(u.get(), &info, nullptr), 0);
  ITEM out{};
  EXPECT_EQ(GetCertDER(&out, u.get(), nullptr), TK_NOT_CERT_OBJECT);
  ASN_BIT_STRING *sig = nullptr;
  ASSERT_EQ(GetCertSignature(&sig, c.get(), nullptr), 0);
  ASSERT_EQ(AddCertSignature(u.get(), sig->data, sig->len, nullptr), 0);
  ASSERT_EQ(GetCertDER(&out, u.get(), nullptr), 0);
  EXPECT_EQ(V(out), ReadBytes(FixturePath("ee-valid.cert.der")));
}

TEST(CertList, AddsSignedUnsignedAndUnique) {
  CertListObject list = nullptr;
  ASSERT_EQ(CreateCertListObject(&list), 0);
  Bytes root = ReadBytes(FixturePath("root.cert.der"));
  Bytes ca = ReadBytes(FixturePath("ca.cert.der"));
  ITEM r = Item(root), c = Item(ca);
  unsigned int index = 9;
  ASSERT_EQ(AddCertListUniqueCertDER(&index, list, &r, 0, nullptr), 0);
  EXPECT_EQ(index, 0u);
  ASSERT_EQ(AddCertListUniqueCertDER(&index, list, &r, 0, nullptr), 0);
  ASSERT_EQ(AddCertListCertBER(&index, list, &c, 7, nullptr), 0);
  EXPECT_EQ(index, 1u);
  // A bare TBSCertificate becomes an unsigned certificate.
  Cert signedCa;
  ASSERT_EQ(signedCa.SetDer(ca), 0);
  ITEM tbs{};
  ASSERT_EQ(GetCertInnerDER(&tbs, signedCa.get(), nullptr), 0);
  ASSERT_EQ(AddCertListCertBER(&index, list, &tbs, 2, nullptr), 0);
  unsigned int count = 0;
  ASSERT_EQ(GetCertListCount(&count, list), 0);
  EXPECT_EQ(count, 3u);
  CertObject unsignedCert = nullptr;
  UINT4 flags = 0;
  ASSERT_EQ(GetCertListCert(&unsignedCert, &flags, list, 2), 0);
  EXPECT_EQ(flags, 2u);
  ASN_BIT_STRING *sig = nullptr;
  EXPECT_EQ(GetCertSignature(&sig, unsignedCert, nullptr), TK_NOT_CERT_OBJECT);
  Bytes junk = FromHex("300100");
  ITEM j = Item(junk);
  EXPECT_NE(AddCertListCertBER(&index, list, &j, 0, nullptr), 0);
  ASSERT_EQ(DeleteCertListCert(list, 0), 0);
  ASSERT_EQ(GetCertListCount(&count, list), 0);
  EXPECT_EQ(count, 2u);
  CertObject first = nullptr;
  ASSERT_EQ(GetCertListCert(&first, &flags, list, 0), 0);
  EXPECT_EQ(flags, 7u);
  DestroyCertListObject(&list);
}

}  // namespace
}  // namespace thkq::test

#include "tests/toolkit/certcrlexercise.h"

namespace thkq::test {
namespace {

// Every seed of the x509 and crl corpora through the certificate and CRL
// objects and their field records: each decodes or fails with a toolkit code.
TEST(CertCRLSeeds, EveryInputDecodesOrFailsWithACode) {
  int inputs = 0, decoded = 0;
  for (const char *corpus : {"x509", "crl"}) {
    const std::string dir = RequireTestData(std::string("fuzz-seeds/") + corpus);
    if (dir.empty()) return;
    for (const auto &path : FilesIn(dir)) {
      Bytes data = ReadBytes(path);
      for (int kind = 0; kind < 2; ++kind) {
        int status = kind ? certcrl::Revocations(data.data(), data.size())
                          : certcrl::Certificate(data.data(), data.size());
        EXPECT_TRUE(status == 0 || (status >= 256 && status <= 511))
            << path << " answered " << status;
        decoded += status == 0;
      }
      ++inputs;
    }
  }
  EXPECT_GT(inputs, 1000);
  EXPECT_GT(decoded, 10);  // most seeds are mangled on purpose
}

}  // namespace
}  // namespace thkq::test

#include "toolkit/names/attrsetlist.h"

namespace thkq::test {
namespace {

// Attributes lists take the same calls as certificate lists.
TEST(AttributesList, AddsAndDeletes) {
  AttributesListObject list = nullptr;
  ASSERT_EQ(CreateAttributesListObject(&list), 0);
  // SET { SEQUENCE { challengePassword, SET { PrintableString "secret" } } }
  Bytes attrs = FromHex("3117 3015 06092A864886F70D010907 3108 1306 736563726574");
  ITEM a = Item(attrs);
  unsigned int index = 9, count = 0;
  ASSERT_EQ(AddAttributesListAttributesBER(&index, list, &a, 5, nullptr), 0);
  EXPECT_EQ(index, 0u);
  Bytes junk = FromHex("0401FF");
  ITEM j = Item(junk);
  EXPECT_NE(AddAttributesListAttributesBER(&index, list, &j, 0, nullptr), 0);
  ASSERT_EQ(GetAttributesListCount(&count, list), 0);
  EXPECT_EQ(count, 1u);
  AttributesObject got = nullptr;
  UINT4 flags = 0;
  ASSERT_EQ(GetAttributesListAttributes(&got, &flags, list, 0), 0);
  EXPECT_EQ(flags, 5u);
  unsigned char *der = nullptr;
  unsigned int len = 0;
  ASSERT_EQ(GetAttributesDER(&der, &len, got, nullptr), 0);
  EXPECT_EQ(ToVec(der, len), attrs);
  ASSERT_EQ(DeleteAttributesListAttributes(list, 0), 0);
  ASSERT_EQ(GetAttributesListCount(&count, list), 0);
  EXPECT_EQ(count, 0u);
  DestroyAttributesListObject(&list);
}

}  // namespace
}  // namespace thkq::test
