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

}  // namespace
}  // namespace thkq::test
