// Our encoder against the OpenSSL command line: values written by
// `openssl asn1parse -genconf` are matched byte for byte, and decode back.
#include <gtest/gtest.h>

#include <string>

#include "tests/asn1/util.h"

namespace {

using namespace asn1test;
using thkq::test::FromHex;
using thkq::test::ToHex;

ITEM Text(const char *s) {
  return ITEM{reinterpret_cast<unsigned char *>(const_cast<char *>(s)),
              static_cast<unsigned>(std::char_traits<char>::length(s))};
}

// SEQUENCE { [0] EXPLICIT INTEGER, INTEGER, BOOLEAN, OID, UTCTime,
//   [2] IMPLICIT OCTET STRING, SET OF INTEGER, ENUMERATED, BIT STRING,
//   UTF8String, NULL }
const ASN_TEMPLATE kMixed[] = {
    {0x30, nullptr, nullptr, 0, nullptr},
    {0x2A0, nullptr, nullptr, 0, nullptr},
    {0x02, cryptoC_ASN_GetUINT2, cryptoC_ASN_SetUINT2, 1, nullptr},
    {0x02, cryptoC_ASN_GetCanonicalInteger, cryptoC_ASN_SetNonNegativeInteger, 2, nullptr},
    {0x01, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 3, nullptr},
    {0x06, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 4, nullptr},
    {0x17, OldBERGetUTCTime, OldBERSetUTCTime, 5, nullptr},
    {0x282, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 6, nullptr},
    {0x431, ListEnd, ListMore, 7, nullptr},
    {0x02, ListMember, ListWrite, 7, nullptr},
    {0x0A, cryptoC_ASN_GetUINT2, cryptoC_ASN_SetUINT2, 8, nullptr},
    {0x03, cryptoC_ASN_GetBitString, cryptoC_ASN_SetBitString, 9, nullptr},
    {0x0C, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 10, nullptr},
    {0x05, nullptr, nullptr, 11, nullptr},
    {0x103, nullptr, nullptr, 0, nullptr},
};

TEST(Genconf, MixedSequenceMatchesByteForByte) {
  Bytes theirs = Genconf(
      "asn1=SEQUENCE:seq\n[seq]\nversion=EXPLICIT:0,INTEGER:2\nserial=INTEGER:0xA1B2C3D4E5F6\n"
      "flag=BOOLEAN:TRUE\noid=OID:1.2.840.113549.1.1.11\ntime=UTCTIME:250101120000Z\n"
      "tagged=IMPLICIT:2,OCTETSTRING:hello\nset=SET:setsect\nenum=ENUMERATED:3\n"
      "bits=FORMAT:HEX,BITSTRING:A5C0\nutf=UTF8:hi\nnul=NULL\n"
      "[setsect]\na=INTEGER:300\nb=INTEGER:1\nc=INTEGER:2\n");
  UINT2 version = 2, enumerated = 3;
  Bytes serial = FromHex("A1B2C3D4E5F6"), ff = FromHex("FF"), oid = FromHex("2A864886F70D01010B");
  Bytes bits = FromHex("A5C0"), nul = FromHex("0500");
  Bytes m1 = FromHex("012C"), m2 = FromHex("01"), m3 = FromHex("02");
  ITEM serialItem = ItemOf(serial), flag = ItemOf(ff), oidItem = ItemOf(oid), hello = Text("hello");
  ITEM utf = Text("hi"), nulItem = ItemOf(nul);
  UINT4 time = 1735732800;  // 2025-01-01 12:00:00 UTC
  ItemList set;
  set.items = {ItemOf(m1), ItemOf(m2), ItemOf(m3)};  // DER sorting is the encoder's job
  ASN_BIT_STRING bitString{bits.data(), 2, 0};
  void *slots[12] = {nullptr, &version, &serialItem, &flag,      &oidItem, &time,
                     &hello,  &set,     &enumerated, &bitString, &utf,     &nulItem};
  Bytes ours;
  ASSERT_EQ(Encode(kMixed, slots, &ours), 0);
  EXPECT_EQ(ToHex(ours), ToHex(theirs));

  // Their DER decodes into the same values and encodes to the same bytes.
  UINT2 v2 = 0, e2 = 0;
  UINT4 t2 = 0;
  ITEM s2{}, f2{}, o2{}, h2{}, u2{}, n2{};
  ItemList set2;
  ASN_BIT_STRING b2{};
  void *back[12] = {nullptr, &v2, &s2, &f2, &o2, &t2, &h2, &set2, &e2, &b2, &u2, &n2};
  ASSERT_EQ(Decode(kMixed, back, theirs), 0);
  EXPECT_EQ(v2, 2);
  EXPECT_EQ(t2, time);
  EXPECT_EQ(ToHex(s2.data, s2.len), "A1B2C3D4E5F6");
  EXPECT_EQ(set2.items.size(), 3u);
  Bytes again;
  ASSERT_EQ(Encode(kMixed, back, &again), 0);
  EXPECT_EQ(ToHex(again), ToHex(theirs));
  Bytes recoded;
  ASSERT_EQ(Recode(kMixed, nullptr, theirs, &recoded), 0);
  EXPECT_EQ(ToHex(recoded), ToHex(theirs));
}

// SEQUENCE { OCTET STRING, SEQUENCE OF INTEGER, [1] IMPLICIT SEQUENCE { INTEGER },
//   SEQUENCE { OID, ANY OPTIONAL } }
const ASN_TEMPLATE kLong[] = {
    {0x30, nullptr, nullptr, 0, nullptr},
    {0x04, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 1, nullptr},
    {0x430, ListEnd, ListMore, 2, nullptr},
    {0x02, ListMember, ListWrite, 2, nullptr},
    {0x12A1, nullptr, nullptr, 0, nullptr},
    {0x02, cryptoC_ASN_GetUINT4, cryptoC_ASN_SetUINT4, 3, nullptr},
    {0x103, nullptr, nullptr, 0, nullptr},
    {0x30, nullptr, nullptr, 0, nullptr},
    {0x06, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 4, nullptr},
    {0x302, nullptr, nullptr, 5, nullptr},
    {0x103, nullptr, nullptr, 0, nullptr},
    {0x103, nullptr, nullptr, 0, nullptr},
};

TEST(Genconf, LongFormLengthsAndSequenceOrderMatch) {
  std::string hex;
  Bytes big;
  for (int i = 0; i < 300; i++) {
    static const char kDigits[] = "0123456789ABCDEF";
    big.push_back(static_cast<uint8_t>(i * 7));
    hex += kDigits[(i * 7 >> 4) & 15];
    hex += kDigits[(i * 7) & 15];
  }
  Bytes theirs = Genconf("asn1=SEQUENCE:seq\n[seq]\nbig=FORMAT:HEX,OCTETSTRING:" + hex +
                         "\nlist=SEQUENCE:list\nimp=IMPLICIT:1,SEQUENCE:inner\nalg=SEQUENCE:alg\n"
                         "[list]\na=INTEGER:300\nb=INTEGER:1\nc=INTEGER:128\n"
                         "[inner]\nn=INTEGER:0xFFFFFFFF\n"
                         "[alg]\noid=OID:1.3.14.3.2.26\n");
  Bytes m1 = FromHex("012C"), m2 = FromHex("01"), m3 = FromHex("0080");
  ItemList list;
  list.items = {ItemOf(m1), ItemOf(m2), ItemOf(m3)};
  UINT4 n = 0xFFFFFFFFu;
  Bytes sha1 = FromHex("2B0E03021A");
  ITEM bigItem = ItemOf(big), oid = ItemOf(sha1), params{};
  void *slots[6] = {nullptr, &bigItem, &list, &n, &oid, &params};
  Bytes ours;
  ASSERT_EQ(Encode(kLong, slots, &ours), 0);
  EXPECT_EQ(ToHex(ours), ToHex(theirs));
  EXPECT_EQ(ours[1], 0x82);  // long-form length
}

}  // namespace
