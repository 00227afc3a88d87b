// Certificates and CRLs as CAs issue them: negative serials, dates before
// 1970 and after 2049, GeneralizedTime before 2050, name attributes that are
// not strings (long CRL numbers and x400Address: worldext_test.cpp). Each
// made by the OpenSSL command line (or from its ASN.1 generator) and read
// against libcrypto.
#include <gtest/gtest.h>

#include <openssl/asn1.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "tests/toolkit/certhelp.h"
#include "tests/toolkit/minica.h"
#include "toolkit/names/prtname.h"

namespace thkq::test {
namespace {

Bytes V(const ITEM &i) { return ToVec(i.data, i.len); }

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

struct Cert {
  CertObject h = nullptr;
  explicit Cert(const Bytes &der) {
    EXPECT_EQ(CreateCertObject(&h), 0);
    ITEM i = Item(der);
    status = SetCertDER(h, &i, nullptr);
  }
  ~Cert() { DestroyCertObject(&h); }
  Cert(const Cert &) = delete;
  Cert &operator=(const Cert &) = delete;
  int status = 0;
};

struct Crl {
  CRLObject h = nullptr;
  explicit Crl(const Bytes &der) {
    EXPECT_EQ(CreateCRLObject(&h), 0);
    ITEM i = Item(der);
    status = SetCRL_DER(h, &i, nullptr);
  }
  ~Crl() { DestroyCRLObject(&h); }
  Crl(const Crl &) = delete;
  Crl &operator=(const Crl &) = delete;
  int Time(const Bytes &serial, UINT4 *t) const {
    return GetCRLRevocationTime(t, h, serial.data(), static_cast<unsigned int>(serial.size()),
                                nullptr);
  }
  int status = 0;
};

// 1. Serials keep their sign: as libcrypto reads them, as `openssl x509
// -serial` prints them, and as CRL lookups tell them apart.
TEST(WorldCerts, NegativeSerials) {
  TempDir dir;
  Openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
           dir.file("k.pem")});
  for (const char *serial : {"-1", "255", "-0x80", "0x80", "-0xFF7F", "0",
                             "0x0102030405060708090A0B0C0D0E0F1011121314"}) {
    SCOPED_TRACE(serial);
    Openssl({"req", "-x509", "-new", "-key", dir.file("k.pem"), "-subj", "/CN=s", "-set_serial",
             serial, "-days", "1", "-out", dir.file("c.pem")});
    Bytes der = PemToDer("x509", dir.file("c.pem"));
    X509 *x = ReadCert(der);
    ASSERT_NE(x, nullptr);
    Cert c(der);
    ASSERT_EQ(c.status, 0);
    CERT_FIELDS f{};
    ASSERT_EQ(GetCertFields(&f, c.h, nullptr), 0);
    EXPECT_EQ(ToHex(V(f.serialNumber)), ToHex(SerialBytes(X509_get0_serialNumber(x))));
    char *text = nullptr;
    ASSERT_EQ(SerialNumberToHexAlloc(&text, &f.serialNumber), 0);
    std::string printed = Openssl({"x509", "-in", dir.file("c.pem"), "-noout", "-serial"});
    EXPECT_EQ("serial=" + std::string(text) + "\n", Lower(printed));
    T_free(reinterpret_cast<POINTER>(text));
    // Rebuilt from its fields, the certificate carries the same INTEGER.
    CertObject rebuilt = nullptr;
    ASSERT_EQ(CreateCertObject(&rebuilt), 0);
    ASSERT_EQ(SetCertFields(rebuilt, &f, nullptr), 0);
    ITEM inner{}, original{};
    ASSERT_EQ(GetCertInnerDER(&inner, rebuilt, nullptr), 0);
    ASSERT_EQ(GetCertInnerDER(&original, c.h, nullptr), 0);
    EXPECT_EQ(ToHex(V(inner)), ToHex(V(original)));
    DestroyCertObject(&rebuilt);
    X509_free(x);
  }

  // -1 and 255, -123 and 133: four certificates, four revocation times.
  MiniCa ca;
  Bytes der = ca.Crl({{"-01", "230101000000Z"},
                      {"FF", "230201000000Z"},
                      {"-7B", "230301000000Z"},
                      {"85", "230401000000Z"}},
                     "01", "20240101000000Z", "20300101000000Z");
  X509_CRL *x = ReadCrl(der);
  ASSERT_NE(x, nullptr);
  const struct {
    const char *serial;  // as held: two's complement, shortest form
    long long when;
  } lookups[] = {{"FF", 1672531200},
                 {"00FF", 1675209600},
                 {"85", 1677628800},
                 {"0085", 1680307200},
                 {"FFFF", 1672531200},  // -1 written long
                 {"01", -1},
                 {"7B", -1}};
  Crl indexed(der);
  ASSERT_EQ(indexed.status, 0);
  CRL_FIELDS f{};
  ASSERT_EQ(GetCRLFields(&f, indexed.h, nullptr), 0);
  for (const auto &l : lookups) {
    SCOPED_TRACE(l.serial);
    Bytes serial = FromHex(l.serial);
    // libcrypto's answer for the same INTEGER (it reads shortest forms only).
    const bool shortest = serial.size() == 1 || !((serial[0] == 0 && !(serial[1] & 0x80)) ||
                                                  (serial[0] == 0xFF && (serial[1] & 0x80)));
    if (shortest) {
      Bytes integer = {0x02, static_cast<unsigned char>(serial.size())};
      integer.insert(integer.end(), serial.begin(), serial.end());
      const unsigned char *p = integer.data();
      ASN1_INTEGER *ai = d2i_ASN1_INTEGER(nullptr, &p, static_cast<long>(integer.size()));
      ASSERT_NE(ai, nullptr);
      X509_REVOKED *r = nullptr;
      EXPECT_EQ(X509_CRL_get0_by_serial(x, &r, ai) == 1, l.when >= 0);
      if (r) {
        EXPECT_EQ(Seconds(X509_REVOKED_get0_revocationDate(r)), l.when);
      }
      ASN1_INTEGER_free(ai);
    }
    // A fresh CRL reads its list; the indexed one asks its entry set.
    Crl fresh(der);
    for (const Crl *c : {&fresh, &indexed}) {
      UINT4 t = 0;
      if (l.when < 0) {
        EXPECT_EQ(c->Time(serial, &t), TK_NOT_FOUND);
      } else {
        ASSERT_EQ(c->Time(serial, &t), 0);
        EXPECT_EQ(static_cast<long long>(t), l.when);
      }
    }
  }
  X509_CRL_free(x);
}

// 2, 3. Dates before 1970 read as 0, after 2106-02-07T06:28:15Z as its
// last second; GeneralizedTime is read before 2050 and after; the DER stays
// as received.
TEST(WorldCerts, ValidityFrom1950To2106AndBeyond) {
  MiniCa ca;
  const struct {
    const char *start, *end;
  } validity[] = {
      {"19500101000000Z", "20550101000000Z"},
      {"19691231235959Z", "19700101000000Z"},
      {"20491231235959Z", "20500101000000Z"},
      {"20000101000000Z", "21060207062815Z"},
      {"20000101000000Z", "21060207062816Z"},
      {"20000101000000Z", "99991231235959Z"},
  };
  for (const auto &v : validity) {
    SCOPED_TRACE(std::string(v.start) + " " + v.end);
    Bytes der = ca.Issue(v.start, v.end);
    X509 *x = ReadCert(der);
    ASSERT_NE(x, nullptr);
    Cert c(der);
    ASSERT_EQ(c.status, 0);
    CERT_FIELDS f{};
    ASSERT_EQ(GetCertFields(&f, c.h, nullptr), 0);
    EXPECT_EQ(static_cast<long long>(f.notBefore), HeldSeconds(X509_get0_notBefore(x)));
    EXPECT_EQ(static_cast<long long>(f.notAfter), HeldSeconds(X509_get0_notAfter(x)));
    ITEM out{};
    ASSERT_EQ(GetCertDER(&out, c.h, nullptr), 0);
    EXPECT_EQ(V(out), der);
    X509_free(x);
  }

  // CRL times, and a revocation date of 1955.
  Bytes der = ca.Crl({{"10", "550101000000Z"}}, "02", "19600101000000Z", "20600101000000Z");
  X509_CRL *x = ReadCrl(der);
  ASSERT_NE(x, nullptr);
  Crl c(der);
  ASSERT_EQ(c.status, 0);
  CRL_FIELDS f{};
  ASSERT_EQ(GetCRLFields(&f, c.h, nullptr), 0);
  EXPECT_EQ(f.thisUpdate, 0u);
  EXPECT_EQ(static_cast<long long>(f.nextUpdate), HeldSeconds(X509_CRL_get0_nextUpdate(x)));
  UINT4 t = 7;
  ASSERT_EQ(c.Time({0x10}, &t), 0);
  EXPECT_EQ(t, 0u);
  X509_CRL_free(x);
}

// 3. Encoding: UTCTime through 2049, GeneralizedTime from 2050; libcrypto
// reads back the same seconds.
TEST(WorldCerts, TimesAreWrittenAsRfc5280Asks) {
  MiniCa ca;
  Cert source(ca.Issue("20200101000000Z", "20300101000000Z"));
  CERT_FIELDS f{};
  ASSERT_EQ(GetCertFields(&f, source.h, nullptr), 0);
  const struct {
    UINT4 seconds;
    int type;
  } cases[] = {
      {0, V_ASN1_UTCTIME},
      {2524607999u, V_ASN1_UTCTIME},           // 2049-12-31T23:59:59Z
      {2524608000u, V_ASN1_GENERALIZEDTIME},   // 2050-01-01T00:00:00Z
      {0xFFFFFFFFu, V_ASN1_GENERALIZEDTIME},   // 2106-02-07T06:28:15Z
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.seconds);
    CERT_FIELDS g = f;
    g.notBefore = 0;
    g.notAfter = c.seconds;
    CertObject built = nullptr;
    ASSERT_EQ(CreateCertObject(&built), 0);
    ASSERT_EQ(SetCertFields(built, &g, nullptr), 0);
    ITEM inner{};
    ASSERT_EQ(GetCertInnerDER(&inner, built, nullptr), 0);
    Bytes sig = {0x00};
    ASSERT_EQ(AddCertSignature(built, sig.data(), 1, nullptr), 0);
    ITEM der{};
    ASSERT_EQ(GetCertDER(&der, built, nullptr), 0);
    X509 *x = ReadCert(V(der));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(ASN1_STRING_type(X509_get0_notAfter(x)), c.type);
    EXPECT_EQ(HeldSeconds(X509_get0_notAfter(x)), static_cast<long long>(c.seconds));
    X509_free(x);
    DestroyCertObject(&built);
  }
}

// The DER that `openssl asn1parse -genconf` makes of a configuration.
Bytes Generate(const TempDir &dir, const std::string &config) {
  WriteFile(dir.file("gen.cnf"), config);
  Openssl({"asn1parse", "-genconf", dir.file("gen.cnf"), "-noout", "-out", dir.file("gen.der")});
  return ReadBytes(dir.file("gen.der"));
}

// A certificate with the given subject DER, signed by libcrypto.
Bytes WithSubject(const Bytes &name) {
  const unsigned char *p = name.data();
  X509_NAME *subject = d2i_X509_NAME(nullptr, &p, static_cast<long>(name.size()));
  EXPECT_NE(subject, nullptr);
  X509 *x = X509_new();
  X509_set_version(x, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
  X509_set_subject_name(x, subject);
  X509_set_issuer_name(x, subject);
  ASN1_TIME *t = ASN1_UTCTIME_set(nullptr, 1700000000);
  X509_set1_notBefore(x, t);
  X509_set1_notAfter(x, t);
  ASN1_TIME_free(t);
  EVP_PKEY *key = FixtureKey("ca");
  X509_set_pubkey(x, key);
  X509_sign(x, key, EVP_sha256());
  Bytes der = CertDer(x);
  EVP_PKEY_free(key);
  X509_NAME_free(subject);
  X509_free(x);
  return der;
}

// 5. Attribute values that are not strings are kept as their DER, printed as
// #hex of it (as openssl prints them) and parsed back from that.
TEST(WorldCerts, NonStringNameAttributes) {
  TempDir dir;
  Bytes name = Generate(dir, R"(asn1 = SEQUENCE:name
[name]
cn = SET:cn_rdn
uid = SET:uid_rdn
seq = SET:seq_rdn
[cn_rdn]
a = SEQUENCE:cn
[cn]
type = OID:commonName
value = UTF8String:World
[uid_rdn]
a = SEQUENCE:uid
[uid]
type = OID:2.5.4.45
value = FORMAT:HEX,BITSTRING:0A0B0C
[seq_rdn]
a = SEQUENCE:seq
[seq]
type = OID:1.2.3.4
value = SEQUENCE:inner
[inner]
n = INTEGER:5
)");
  Bytes der = WithSubject(name);
  X509 *x = ReadCert(der);
  ASSERT_NE(x, nullptr);
  ASSERT_EQ(NameDer(X509_get_subject_name(x)), name);
  Cert c(der);
  ASSERT_EQ(c.status, 0);
  CERT_FIELDS f{};
  ASSERT_EQ(GetCertFields(&f, c.h, nullptr), 0);
  unsigned int count = 0;
  ASSERT_EQ(GetNameAVACount(&count, f.subject, nullptr), 0);
  ASSERT_EQ(count, static_cast<unsigned int>(X509_NAME_entry_count(X509_get_subject_name(x))));
  for (unsigned int i = 0; i < count; ++i) {
    const X509_NAME_ENTRY *e = X509_NAME_get_entry(X509_get_subject_name(x), static_cast<int>(i));
    const unsigned char *oid = nullptr;
    unsigned int oidLen = 0, valueLen = 0;
    int tag = 0, newRDN = 0;
    void *value = nullptr;
    ASSERT_EQ(GetNameAVA(&oid, &oidLen, &tag, &value, &valueLen, &newRDN, f.subject, i, nullptr),
              0);
    EXPECT_EQ(ToVec(oid, oidLen), OidBytes(X509_NAME_ENTRY_get_object(e)));
    const ASN1_STRING *data = X509_NAME_ENTRY_get_data(e);
    if (i == 0) {
      EXPECT_EQ(tag, 12);
      EXPECT_EQ(ToVec(static_cast<unsigned char *>(value), valueLen), Asn1Bytes(data));
    } else {
      // The whole element, of the type libcrypto sees.
      EXPECT_EQ(tag, ASN_ANY);
      const auto *bytes = static_cast<const unsigned char *>(value);
      EXPECT_EQ(bytes[0], i == 1 ? 0x03 : 0x30);
      EXPECT_EQ(ASN1_STRING_type(data), i == 1 ? V_ASN1_BIT_STRING : V_ASN1_SEQUENCE);
    }
  }
  const char *text = nullptr;
  ASSERT_EQ(GetNamePrintableInfo(&text, f.subject, nullptr), 0);
  EXPECT_STREQ(text, "OID.1.2.3.4 =<30> #3003020105, OID.2.5.4.45 =<03> #0304000A0B0C, CN =<0C> World");
  // openssl prints the non-string values as #hex of their DER too.
  std::string printed = Openssl({"x509", "-noout", "-subject", "-nameopt", "RFC2253"},
                                ToPem("CERTIFICATE", der));
  EXPECT_NE(Lower(printed).find("x500uniqueidentifier=#0304000a0b0c"), std::string::npos) << printed;
  EXPECT_NE(Lower(printed).find("1.2.3.4=#3003020105"), std::string::npos) << printed;
  // Parsed back, the name is the same DER.
  NameObject back = nullptr;
  ASSERT_EQ(CreateNameObject(&back), 0);
  ASSERT_EQ(SetNamePrintableInfo(back, text, nullptr), 0);
  unsigned char *rebuilt = nullptr;
  unsigned int rebuiltLen = 0;
  ASSERT_EQ(GetNameDER(&rebuilt, &rebuiltLen, back, nullptr), 0);
  EXPECT_EQ(ToHex(rebuilt, rebuiltLen), ToHex(name));
  // The #hex must be one element of the annotated type.
  for (const char *bad : {"OID.2.5.4.45 =<03> #0402AABB", "OID.2.5.4.45 =<03> #030200",
                          "OID.2.5.4.45 =<03> #03020001FF", "OID.2.5.4.45 =<03> abc",
                          "CN =<03> #03020001"}) {
    SCOPED_TRACE(bad);
    EXPECT_NE(SetNamePrintableInfo(back, bad, nullptr), 0);
  }
  DestroyNameObject(&back);
  X509_free(x);
}

}  // namespace
}  // namespace thkq::test
