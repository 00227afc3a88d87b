// Constructed strings (BER, X.690 8.6.3): what segments each string type
// may carry, brought to DER by recode. X.690 8.23.3 encodes every string and
// time type but BIT STRING as an IMPLICIT OCTET STRING, so its segments are
// OCTET STRINGs; segments under the string's own tag are our documented
// leniency (OpenSSL's too).
#include <gtest/gtest.h>

#include <string>

#include "tests/asn1/util.h"

namespace {

using namespace asn1test;
using thkq::test::FromHex;
using thkq::test::ToHex;

const ASN_TEMPLATE kAny[] = {{0x102, nullptr, nullptr, 0, nullptr}};

int RecodeHex(const std::string &hex, std::string *der) {
  Bytes out;
  int rc = Recode(kAny, nullptr, FromHex(hex), &out);
  if (!rc) *der = ToHex(out);
  return rc;
}

std::string Hex2(unsigned v) {
  static const char kDigits[] = "0123456789ABCDEF";
  return std::string{kDigits[(v >> 4) & 0xF], kDigits[v & 0xF]};
}

// Universal string and time types other than BIT STRING and OCTET STRING:
// ObjectDescriptor, UTF8String, NumericString ... GeneralString, BMPString.
const unsigned kCharacterTypes[] = {7,  12, 18, 19, 20, 21, 22, 23,
                                    24, 25, 26, 27, 28, 30};

TEST(Segments, EveryStringTypeTakesOctetStringSegments) {
  for (unsigned type : kCharacterTypes) {
    SCOPED_TRACE(type);
    const std::string own = Hex2(type), cons = Hex2(type | 0x20);
    const std::string der = ToHex(FromHex(own + "02 4142"));
    std::string out;
    // X.690 8.23.3: OCTET STRING segments, also nested constructed ones.
    ASSERT_EQ(RecodeHex(cons + "80 040141 040142 0000", &out), 0);
    EXPECT_EQ(out, der);
    ASSERT_EQ(RecodeHex(cons + "0A 2480 040141 0000 040142", &out), 0);
    EXPECT_EQ(out, der);
    // Leniency: segments under the string's own tag, alone or mixed.
    ASSERT_EQ(RecodeHex(cons + "80 " + own + "0141 " + own + "0142 0000", &out), 0);
    EXPECT_EQ(out, der);
    ASSERT_EQ(RecodeHex(cons + "06 040141 " + own + "0142", &out), 0);
    EXPECT_EQ(out, der);
  }
}

TEST(Segments, SegmentTagTable) {
  struct Case {
    const char *name, *ber, *der;
    int code;
  } cases[] = {
      {"OCTET STRING of OCTET STRINGs", "2480 040141 040142 0000", "04024142", 0},
      {"BIT STRING of BIT STRINGs, unused bits in the last", "2380 03020041 030204B0 0000",
       "03030441B0", 0},
      {"BIT STRING with an OCTET STRING segment", "2380 03020041 0401B0 0000", nullptr,
       ASN_E_BAD_ENCODING},
      {"OCTET STRING with a PrintableString segment", "2380 040141 130142 0000", nullptr,
       ASN_E_BAD_ENCODING},
      {"PrintableString with a UTF8String segment", "3380 040141 0C0142 0000", nullptr,
       ASN_E_BAD_ENCODING},
      {"PrintableString with a BIT STRING segment", "3380 03020041 0000", nullptr,
       ASN_E_BAD_ENCODING},
      {"segment of context class", "3380 840141 0000", nullptr, ASN_E_BAD_ENCODING},
      {"segment cut short", "3306 040141 0405", nullptr, ASN_E_TRUNCATED},
      {"empty constructed UTCTime", "3700", "1700", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    EXPECT_EQ(RecodeHex(c.ber, &out), c.code);
    if (c.der) {
      EXPECT_EQ(out, ToHex(FromHex(c.der)));
    }
  }
}

}  // namespace
