// Certificates decoded before: setting the same bytes again is served from
// memory and gives an object equal to a decoding in every part, pointing
// into its own bytes; BER, refused bytes and memory failures behave as
// without the memory.
#include <gtest/gtest.h>

#include "tests/support/failmalloc.h"
#include "tests/toolkit/certhelp.h"
#include "toolkit/x509/cert.h"
#include "toolkit/x509/certmemo.h"

namespace thkq::test {
namespace {

Bytes V(const ITEM &i) { return ToVec(i.data, i.len); }

struct CertOwner {
  CertObject h = nullptr;
  CertOwner() { EXPECT_EQ(CreateCertObject(&h), 0); }
  ~CertOwner() {
    if (h) DestroyCertObject(&h);
  }
  CertOwner(const CertOwner &) = delete;
  CertOwner &operator=(const CertOwner &) = delete;
};

// Everything a reader of the object sees, with a check that every part lies
// in the object's own DER.
struct Seen {
  Bytes der, inner, bits;
  unsigned int unused = 0;
  UINT2 version = 0;
  UINT4 notBefore = 0, notAfter = 0;
  Bytes serial, algorithm, issuer, subject, spki, extensions;
  bool operator==(const Seen &) const = default;
};

bool Inside(const ITEM &part, const ITEM &whole) {
  return !part.data || (part.data >= whole.data && part.data + part.len <= whole.data + whole.len);
}

Seen Read(CertObject cert) {
  Seen s;
  ITEM der{}, inner{};
  ASN_BIT_STRING *sig = nullptr;
  CERT_INFO *info = nullptr;
  EXPECT_EQ(GetCertDER(&der, cert, nullptr), 0);
  EXPECT_EQ(GetCertInnerDER(&inner, cert, nullptr), 0);
  EXPECT_EQ(GetCertSignature(&sig, cert, nullptr), 0);
  EXPECT_EQ(GetCertInfo(&info, cert, nullptr), 0);
  if (!der.data || !sig || !info) return s;
  for (const ITEM *part : {&inner, &info->serialNumber, &info->signature, &info->issuer,
                           &info->subject, &info->subjectPublicKeyInfo, &info->extensions})
    EXPECT_TRUE(Inside(*part, der));
  EXPECT_TRUE(Inside(ITEM{sig->data, sig->len}, der));
  s.der = V(der);
  s.inner = V(inner);
  s.bits = ToVec(sig->data, sig->len);
  s.unused = sig->unusedBits;
  s.version = info->version;
  s.notBefore = info->notBefore;
  s.notAfter = info->notAfter;
  s.serial = V(info->serialNumber);
  s.algorithm = V(info->signature);
  s.issuer = V(info->issuer);
  s.subject = V(info->subject);
  s.spki = V(info->subjectPublicKeyInfo);
  s.extensions = V(info->extensions);
  return s;
}

// Every fixture certificate: the first set decodes, the second (BER or DER
// call) is served from memory, equal, and outlives the first object.
TEST(CertMemo, SecondSetEqualsTheDecodingAndStandsAlone) {
  int seen = 0;
  for (const std::string &path : AllCertPaths()) {
    X509 *x = LoadCert(path);
    if (!x) continue;
    SCOPED_TRACE(path);
    const Bytes der = CertDer(x);
    X509_free(x);
    ITEM item = Item(der);
    Seen first;
    {
      CertOwner a;
      if (SetCertBER(a.h, &item, nullptr) != 0) continue;  // not every fixture decodes
      first = Read(a.h);
      // Reading the names and extensions made objects of the first one.
      CERT_FIELDS fields;
      EXPECT_EQ(GetCertFields(&fields, a.h, nullptr), 0);
    }
    for (bool asBer : {true, false}) {
      const unsigned long hits = CertMemoHits();
      CertOwner b;
      ASSERT_EQ(asBer ? SetCertBER(b.h, &item, nullptr) : SetCertDER(b.h, &item, nullptr), 0);
      EXPECT_EQ(CertMemoHits(), hits + 1);
      EXPECT_EQ(Read(b.h), first);
      CERT_FIELDS fields;
      EXPECT_EQ(GetCertFields(&fields, b.h, nullptr), 0);
      unsigned char *subject = nullptr;
      unsigned int subjectLen = 0;
      ASSERT_EQ(GetNameDER(&subject, &subjectLen, fields.subject, nullptr), 0);
      EXPECT_EQ(ToVec(subject, subjectLen), first.subject);
    }
    ++seen;
  }
  EXPECT_GE(seen, static_cast<int>(FixtureCertNames().size()));  // the system's certificates besides
}

// BER is recoded every time (the DER it gives is another text), and bytes a
// set refuses are refused again.
TEST(CertMemo, BerAndRefusedBytesAreNotRemembered) {
  const Bytes der = ReadBytes(FixturePath("admin.cert.der"));
  ITEM whole = Item(der), contents{};
  ASSERT_EQ(T_BERDecodeAny(&contents, 0x30, &whole), 0);
  Bytes ber = {0x30, 0x80};
  ber.insert(ber.end(), contents.data, contents.data + contents.len);
  ber.insert(ber.end(), {0x00, 0x00});
  Bytes spoiled = der;
  spoiled[spoiled.size() - 300] ^= 0xFF;  // inside the toBeSigned
  for (int round = 0; round < 2; ++round) {
    const unsigned long hits = CertMemoHits();
    CertOwner c;
    ITEM i = Item(ber);
    ASSERT_EQ(SetCertBER(c.h, &i, nullptr), 0);
    ITEM out{};
    ASSERT_EQ(GetCertDER(&out, c.h, nullptr), 0);
    EXPECT_EQ(V(out), der);
    EXPECT_EQ(CertMemoHits(), hits);
    const Bytes garbage = FromHex("3003020101");
    i = Item(garbage);
    EXPECT_EQ(SetCertBER(c.h, &i, nullptr), TK_BAD_CERT_ENCODING);
    EXPECT_EQ(CertMemoHits(), hits);
    i = Item(spoiled);
    const int status = SetCertBER(c.h, &i, nullptr);
    if (status == 0) continue;  // a flip that still decodes is a certificate like any other
    EXPECT_EQ(CertMemoHits(), hits);
  }
}

// A certificate of more than 16 KB (a large private extension) is read
// every time: peers cannot fill the memory with large certificates.
TEST(CertMemo, LargeCertificatesAreNotRemembered) {
  X509 *x = X509_new();
  X509_set_version(x, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 0x5151);
  X509_NAME *name = X509_NAME_new();
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char *>("Large"), -1, -1, 0);
  X509_set_subject_name(x, name);
  X509_set_issuer_name(x, name);
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  ASN1_OCTET_STRING *value = ASN1_OCTET_STRING_new();
  const Bytes filler(20000, 0x41);
  ASN1_OCTET_STRING_set(value, filler.data(), static_cast<int>(filler.size()));
  ASN1_OBJECT *oid = OBJ_txt2obj("1.3.6.1.4.1.99999.1", 1);
  X509_EXTENSION *ext = X509_EXTENSION_create_by_OBJ(nullptr, oid, 0, value);
  X509_add_ext(x, ext, -1);
  EVP_PKEY *key = FixtureKey("ca");
  X509_set_pubkey(x, key);
  ASSERT_GT(X509_sign(x, key, EVP_sha256()), 0);
  const Bytes der = CertDer(x);
  X509_EXTENSION_free(ext);
  ASN1_OBJECT_free(oid);
  ASN1_OCTET_STRING_free(value);
  X509_NAME_free(name);
  EVP_PKEY_free(key);
  X509_free(x);
  ASSERT_GT(der.size(), 16384u);
  ITEM item = Item(der);
  for (int round = 0; round < 2; ++round) {
    const unsigned long hits = CertMemoHits();
    CertOwner c;
    ASSERT_EQ(SetCertBER(c.h, &item, nullptr), 0);
    EXPECT_EQ(CertMemoHits(), hits);
    EXPECT_EQ(Read(c.h).der, der);
  }
}

// A memory failure while a remembered certificate is set: the failure's code,
// and an object that is either untouched or holds what a failed set leaves.
TEST(CertMemo, MemoryFailuresOnAHit) {
  const Bytes der = ReadBytes(FixturePath("ca.cert.der")),
              other = ReadBytes(FixturePath("root.cert.der"));
  ITEM item = Item(der), otherItem = Item(other);
  {
    CertOwner prime;
    ASSERT_EQ(SetCertBER(prime.h, &item, nullptr), 0);
  }
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    CertOwner c;
    ASSERT_EQ(SetCertDER(c.h, &otherItem, nullptr), 0);
    int status = 0;
    bool reached = false;
    {
      FailNthMalloc fail(n);
      status = SetCertBER(c.h, &item, nullptr);
      reached = FailNthMalloc::Reached();
    }
    if (!reached) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(Read(c.h).der, der);
      break;
    }
    EXPECT_EQ(status, TK_NO_MEMORY);
    ITEM now{};
    if (n == 1) {  // the copy of the bytes: nothing was touched
      ASSERT_EQ(GetCertDER(&now, c.h, nullptr), 0);
      EXPECT_EQ(V(now), other);
    }
  }
}

}  // namespace
}  // namespace thkq::test
