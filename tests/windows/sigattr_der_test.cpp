// The portable core of SigAttrCtl, compiled natively: the DER element
// classes, the key-preference value, the Base64 decoder and the hex writer.
// OpenSSL's encoders and decoders are the oracle where the format is
// standard; the control's own quirks (two-octet RC2 INTEGERs, the 0x82 form,
// "=" as a zero character) are checked against their fixed bytes.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rand.h>

#include <string>
#include <vector>

#include "tests/support/testsupport.h"
#include "tests/windows/signedmessage.h"
#include "windows/sigattrctl/asnelem.h"
#include "windows/sigattrctl/codings.h"
#include "windows/sigattrctl/keypref.h"

namespace thkq::test {
namespace {

Bytes EncodingOf(const CAsnElement &element) {
  const CAsnBytes *encoding = element.Encoding();
  return encoding ? encoding->bytes() : Bytes{};
}

Bytes OpensslOid(const std::string &text) {
  ASN1_OBJECT *object = OBJ_txt2obj(text.c_str(), 1);
  Bytes out = I2dBytes([&](unsigned char **der) { return object ? i2d_ASN1_OBJECT(object, der) : 0; });
  ASN1_OBJECT_free(object);
  return out;
}

TEST(SigAttrDer, ObjectIdentifiersEncodeAsOpensslDoes) {
  for (const char *text : {"1.2.840.113549.3.2", "1.3.14.3.2.7", "1.2.840.113549.3.7", "1.2.840.113549.2.5",
                           "1.2.840.113549.2.4", "1.2.840.113549.2.2", "1.3.14.3.2.26", "1.2.840.113549.1.1.5",
                           "1.2.840.113549.1.1.4", "1.2.840.113549.1.9.15", "1.3.6.1.4.1.311.16.4", "2.999.3",
                           // arcs of 2^28 and more keep all their bits
                           "1.2.268435456.4294967295.18446744073709551615"}) {
    EXPECT_EQ(ToHex(EncodingOf(CAsnObjectId(text))), ToHex(OpensslOid(text))) << text;
  }
  EXPECT_EQ(ToHex(EncodingOf(CAsnObjectId("1.2.840.113549"))), "06062A864886F70D");
  EXPECT_EQ(ToHex(EncodingOf(CAsnObjectId("2"))), "060150");  // a lone arc stands as 40 x arc
}

TEST(SigAttrDer, MalformedObjectIdentifierTextsGiveNoEncoding) {
  std::string many_arcs = "1";
  for (int i = 0; i < 100; ++i) many_arcs += ".1";  // 101 arcs
  for (const std::string &text : {std::string(), std::string("1..2"), std::string("1.2."), std::string(".1"),
                                  std::string("1.a"), std::string("1.2 "), std::string("1.") + std::string(100, '1'),
                                  std::string("1.18446744073709551616"), many_arcs}) {
    EXPECT_EQ(CAsnObjectId(text).Encoding(), nullptr) << text;
  }
  std::string hundred_arcs = "1";
  for (int i = 0; i < 99; ++i) hundred_arcs += ".1";
  EXPECT_NE(CAsnObjectId(hundred_arcs).Encoding(), nullptr);
}

TEST(SigAttrDer, CapabilityEntriesAndLengthForms) {
  // RC2 carries its key size in a two-octet INTEGER, as the table fixes it.
  EXPECT_EQ(ToHex(EncodingOf(CAsnInteger(40, 2))), "02020028");
  EXPECT_EQ(ToHex(EncodingOf(CAsnInteger(128, 2))), "02020080");
  CAsnBuffer rc2;
  rc2.Join(CAsnObjectId("1.2.840.113549.3.2"), CAsnInteger(40, 2));
  EXPECT_EQ(ToHex(EncodingOf(CAsnSequence(rc2))), "300E06082A864886F70D030202020028");
  CAsnBuffer sha1;
  sha1.Take(CAsnObjectId("1.3.14.3.2.26"));
  CAsnBuffer list;
  list.Append(CAsnSequence(rc2));
  list.Append(CAsnSequence(sha1));
  EXPECT_EQ(ToHex(list.bytes()), "300E06082A864886F70D030202020028300706052B0E03021A");

  // Content of n octets: short form below 128, then 81 LL, then 82 HH LL.
  const std::pair<size_t, const char *> kLengths[] = {{0, "3000"},     {127, "307F"},     {128, "308180"},
                                                      {255, "3081FF"}, {256, "30820100"}, {65535, "3082FFFF"}};
  for (const auto &[n, header] : kLengths) {
    Bytes bytes(n, 0x5A);
    CAsnElement element;
    element.SetContent(0x30, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    Bytes encoding = EncodingOf(element);
    std::string expected_header = header;
    ASSERT_EQ(encoding.size(), n + expected_header.size() / 2);
    EXPECT_EQ(ToHex(Bytes(encoding.begin(), encoding.begin() + expected_header.size() / 2)), expected_header);
  }
}

TEST(SigAttrDer, WipeHookSeesEveryFreedEncoding) {
  static size_t wiped = 0;
  auto previous = AsnWipeHook;
  AsnWipeHook = [](unsigned long length, unsigned char *bytes) {
    for (unsigned long i = 0; i < length; ++i) wiped += bytes[i] == 0x2A;  // the OID's first content octet
  };
  { CAsnObjectId id("1.2.840.113549"); }
  AsnWipeHook = previous;
  EXPECT_EQ(wiped, 2u);  // content and encoding
}

TEST(SigAttrDer, KeyPreferenceValue) {
  Bytes issuer(60, 0x31);
  const std::uint8_t serial[] = {0x03, 0x02, 0x01};  // as CryptoAPI keeps 01 02 03
  Bytes value;
  ASSERT_TRUE(KeyPreferenceValue(issuer.data(), issuer.size(), serial, sizeof serial, &value));
  Bytes expected = FromHex("30820041");
  expected.insert(expected.end(), issuer.begin(), issuer.end());
  Bytes tail = FromHex("0203010203");
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(value.size(), 69u);
  EXPECT_EQ(ToHex(value), ToHex(expected));

  Bytes long_serial(128, 1);
  EXPECT_FALSE(KeyPreferenceValue(issuer.data(), issuer.size(), long_serial.data(), long_serial.size(), &value));
  Bytes long_issuer(0xFFFF, 1);
  EXPECT_FALSE(KeyPreferenceValue(long_issuer.data(), long_issuer.size(), serial, sizeof serial, &value));
}

TEST(SigAttrDer, Base64DecoderCases) {
  const std::pair<const char *, const char *> kCases[] = {
      {"QUJD", "414243"},
      {"QUI=", "4142"},
      {"QQ==", "41"},
      {"QU=D", "414003"},         // only the third "=": three octets
      {"QUJDRA", "414243"},       // the last two characters make no group
      {"Q U\r\nJ-D*", "414243"},  // characters outside the alphabet are dropped
      {"", ""},
  };
  for (const auto &[text, hex] : kCases) {
    std::string s = text;
    EXPECT_EQ(ToHex(Base64DecodeAll(s)), hex) << text;
  }
  EXPECT_EQ(Base64Decode("QUJDRA", 6, nullptr), 3u);
  EXPECT_EQ(Base64Decode("QQ==", 4, nullptr), 3u);  // the size pass counts "=" as a character
}

TEST(SigAttrDer, Base64DecodesWhatOpensslEncodes) {
  for (int length : {1, 2, 3, 47, 48, 49, 1000}) {
    Bytes data(static_cast<size_t>(length));
    ASSERT_EQ(RAND_bytes(data.data(), length), 1);
    std::string pem(static_cast<size_t>(4 * ((length + 2) / 3)) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(pem.data()), data.data(), length);
    pem.resize(static_cast<size_t>(n));
    for (size_t i = 64; i < pem.size(); i += 65) pem.insert(i, "\n");  // PEM lines
    EXPECT_EQ(ToHex(Base64DecodeAll(pem)), ToHex(data)) << length;
  }
}

TEST(SigAttrDer, HexIsLowercaseTwoDigitsAByte) {
  const std::uint8_t bytes[] = {0x0A, 0xFF, 0x00, 0x9B};
  EXPECT_EQ(HexText(bytes, sizeof bytes), "0aff009b");
  EXPECT_EQ(HexText(bytes, 0), "");
}

}  // namespace
}  // namespace thkq::test
