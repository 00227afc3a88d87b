// Recode of input that is DER already: given back byte for byte after the
// template check, whether the engine copies it (no defaults, nothing to sort)
// or re-emits it; input that is only close to DER is rewritten.
#include <gtest/gtest.h>

#include <string>

#include "tests/asn1/bundle.h"
#include "tests/asn1/certtemplate.h"
#include "tests/asn1/util.h"

namespace {

using namespace asn1test;
using thkq::test::FromHex;
using thkq::test::ToHex;

// SEQUENCE { INTEGER, ANY, [0] EXPLICIT OCTET STRING OPTIONAL }
const ASN_TEMPLATE kShape[] = {
    {0x30, nullptr, nullptr, 0, nullptr},  {0x02, nullptr, nullptr, 1, nullptr},
    {0x102, nullptr, nullptr, 2, nullptr}, {0x2A0, nullptr, nullptr, 3, nullptr},
    {0x04, nullptr, nullptr, 4, nullptr},  {0x103, nullptr, nullptr, 0, nullptr},
};

TEST(Recode, DerAndNearDerTable) {
  // An empty default on the OPTIONAL entry never matches, but keeps the
  // engine from copying: both ways must give the same bytes.
  ITEM noDefault{};
  void *withSlot[5] = {nullptr, nullptr, nullptr, &noDefault, nullptr};
  struct Case {
    const char *name, *input, *der;
    int code;
  } cases[] = {
      {"DER", "300D 020105 3003020101 A003040141", "300D 020105 3003020101 A003040141", 0},
      {"DER, optional absent", "3008 020105 3003020101", "3008 020105 3003020101", 0},
      {"non-minimal length inside the ANY", "3009 020105 308103020101",
       "3008 020105 3003020101", 0},
      {"constructed string inside the ANY", "3009 020105 2404 04024142", "3007 020105 04024142",
       0},
      {"constructed string under the explicit tag", "300F 020105 0500 A008 2406 040141 040142",
       "300B 020105 0500 A004 04024142", 0},
      {"DER, but not of the template's shape", "3005 0401AA 0500", nullptr, ASN_E_BAD_ENCODING},
      {"DER, trailing bytes", "3005 020105 0500 00", nullptr, ASN_E_BAD_ENCODING},
      {"DER header, contents cut short", "3007 020105 0500", nullptr, ASN_E_TRUNCATED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (void **slots : {static_cast<void **>(nullptr), withSlot}) {
      Bytes out;
      EXPECT_EQ(Recode(kShape, slots, FromHex(c.input), &out), c.code);
      if (!c.code) {
        EXPECT_EQ(ToHex(out), ToHex(FromHex(c.der)));
      }
    }
  }
}

TEST(Recode, EveryBundleCertificateComesBackWithAndWithoutDefaults) {
  auto certs = bundle::Certificates(thkq::test::SystemCertificateFiles());
  auto fixtures = bundle::Certificates(thkq::test::FilesIn(thkq::test::FixturePath(""), {".pem"}));
  certs.insert(certs.end(), fixtures.begin(), fixtures.end());
  ASSERT_FALSE(certs.empty());
  ITEM versionDefault;
  void *slots[certtmpl::kSlotCount];
  certtmpl::BindRecode(&versionDefault, slots);
  for (const Bytes &der : certs) {
    Bytes copied, rewritten;
    ASSERT_EQ(Recode(certtmpl::kCertificate, nullptr, der, &copied), 0);
    ASSERT_EQ(Recode(certtmpl::kCertificate, slots, der, &rewritten), 0);
    EXPECT_EQ(copied, der);
    EXPECT_EQ(rewritten, der);
  }
}

}  // namespace
