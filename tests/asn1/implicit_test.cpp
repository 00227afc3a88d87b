// Implicitly tagged values decoded in place: cryptoC_ASN_DecodeContents reads
// the contents of an [n] IMPLICIT element as those of the template's own
// SEQUENCE, SET or EXPLICIT entry, with the verdicts the re-wrapped element
// gets, pointing into the input; recode writes the element the tag stood for
// (checked against `openssl asn1parse -genconf`).
#include <gtest/gtest.h>

#include <string>

#include "tests/asn1/util.h"

namespace {

using namespace asn1test;
using thkq::test::FromHex;
using thkq::test::ToHex;

// SEQUENCE { INTEGER, OCTET STRING OPTIONAL, SET OF INTEGER }
const ASN_TEMPLATE kSeq[] = {
    {0x30, nullptr, nullptr, 0, nullptr},
    {0x02, cryptoC_ASN_GetUINT2, cryptoC_ASN_SetUINT2, 1, nullptr},
    {0x204, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 2, nullptr},
    {0x431, ListEnd, ListMore, 3, nullptr},
    {0x02, ListMember, ListWrite, 3, nullptr},
    {0x103, nullptr, nullptr, 0, nullptr},
};

struct SeqValues {
  UINT2 number = 0;
  ITEM octets{};
  ItemList set;
  void *slots[4] = {nullptr, &number, &octets, &set};
};

Bytes Wrapped(unsigned identifier, const Bytes &contents) {
  ITEM out{};
  EXPECT_EQ(cryptoC_ASN_EncodeAnyAlloc(&out, contents.data(), static_cast<unsigned>(contents.size()),
                                       identifier),
            0);
  return Take(&out);
}

int DecodeContents(const ASN_TEMPLATE *t, void **slots, const Bytes &contents) {
  return cryptoC_ASN_DecodeContents(t, slots, contents.data(),
                                    static_cast<unsigned>(contents.size()));
}

int RecodeContents(const ASN_TEMPLATE *t, const Bytes &contents, Bytes *out) {
  ITEM item{};
  int rc = cryptoC_ASN_RecodeContentsAlloc(&item, t, nullptr, contents.data(),
                                           static_cast<unsigned>(contents.size()));
  if (!rc) *out = Take(&item);
  return rc;
}

// The same contents in place and re-wrapped under the SEQUENCE tag: the same
// verdict, the same values.
TEST(Implicit, ContentsDecodeAsTheRewrappedElement) {
  struct Case {
    const char *hex;
    int code;
  } cases[] = {
      {"020105 0402AABB 3106 020101 020102", 0},
      {"020105 3100", 0},
      {"020105 3180 020101 0000", 0},               // BER inside
      {"02810105 0401AA 3100", 0},                  // long form
      {"020105", ASN_E_BAD_ENCODING},               // SET OF missing
      {"020105 3100 FF", ASN_E_BAD_ENCODING},       // not filled
      {"020105 0405AA", ASN_E_TRUNCATED},           // member past the end
      {"0201", ASN_E_TRUNCATED},                    // cut short
      {"0000", ASN_E_BAD_ENCODING},                 // end-of-contents as an element
      {"", ASN_E_BAD_ENCODING},                     // nothing at all
      {"020105 3105 020101 0400", ASN_E_BAD_ENCODING},  // wrong member
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.hex);
    const Bytes c = FromHex(k.hex);
    SeqValues inPlace, rewrapped;
    const Bytes element = Wrapped(0x30, c);
    ASSERT_EQ(Decode(kSeq, rewrapped.slots, element), k.code);
    ASSERT_EQ(DecodeContents(kSeq, inPlace.slots, c), k.code);
    if (k.code) continue;
    EXPECT_EQ(inPlace.number, rewrapped.number);
    EXPECT_EQ(ToHex(inPlace.octets.data, inPlace.octets.len),
              ToHex(rewrapped.octets.data, rewrapped.octets.len));
    EXPECT_EQ(inPlace.set.items.size(), rewrapped.set.items.size());
    if (inPlace.octets.len) {
      // Nothing copied: the slot points into the caller's contents.
      EXPECT_GE(inPlace.octets.data, c.data());
      EXPECT_LT(inPlace.octets.data, c.data() + c.size());
    }
    Bytes recoded, expectedDer;
    ASSERT_EQ(RecodeContents(kSeq, c, &recoded), 0);
    ASSERT_EQ(Recode(kSeq, nullptr, element, &expectedDer), 0);
    EXPECT_EQ(ToHex(recoded), ToHex(expectedDer));
  }
}

TEST(Implicit, HandlerOfTheOuterEntrySeesTheContents) {
  static ASN_DECODE_RECORD seen;
  auto capture = [](ASN_DECODE_RECORD *rec, void *) {
    seen = *rec;
    return 0;
  };
  // [1] EXPLICIT INTEGER, read from the contents of an [5] IMPLICIT one.
  const ASN_TEMPLATE t[] = {{0xA1, capture, nullptr, 1, nullptr},
                            {0x02, cryptoC_ASN_GetUINT2, nullptr, 2, nullptr}};
  int marker = 0;
  UINT2 value = 0;
  void *slots[3] = {nullptr, &marker, &value};
  Bytes c = FromHex("020107");
  ASSERT_EQ(DecodeContents(t, slots, c), 0);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(seen.identifier, 0xA1u);
  EXPECT_EQ(seen.contents.data, c.data());
  EXPECT_EQ(seen.contents.len, 3u);
  EXPECT_EQ(seen.element.data, c.data());
  EXPECT_EQ(seen.element.len, 3u);
}

TEST(Implicit, OnlyConstructedEntriesHaveContentsToRead) {
  const ASN_TEMPLATE primitive[] = {{0x04, nullptr, nullptr, 0, nullptr}};
  const ASN_TEMPLATE any[] = {{0x102, nullptr, nullptr, 0, nullptr}};
  Bytes c = FromHex("0401AA");
  EXPECT_EQ(DecodeContents(primitive, nullptr, c), ASN_E_BAD_ARGUMENT);
  EXPECT_EQ(DecodeContents(any, nullptr, c), ASN_E_BAD_ARGUMENT);
  Bytes out;
  EXPECT_EQ(RecodeContents(primitive, c, &out), ASN_E_BAD_ARGUMENT);
  EXPECT_EQ(cryptoC_ASN_DecodeContents(kSeq, nullptr, nullptr, 3), ASN_E_BAD_ARGUMENT);
}

// OpenSSL writes the value twice, implicitly tagged and plain: the tagged
// element's contents recode to the plain DER, members of a sorted SET in
// DER order.
TEST(Implicit, RecodeGivesTheElementTheTagStoodFor) {
  const std::string body =
      "[seq]\nn=INTEGER:5\no=OCTETSTRING:hi\ns=SET:set\n[set]\na=INTEGER:300\nb=INTEGER:1\n";
  Bytes tagged = Genconf("asn1=IMPLICIT:1,SEQUENCE:seq\n" + body);
  Bytes plain = Genconf("asn1=SEQUENCE:seq\n" + body);
  ASSERT_EQ(tagged[0], 0xA1);
  ITEM contents{};
  ITEM element = {tagged.data(), static_cast<unsigned>(tagged.size())};
  ASSERT_EQ(cryptoC_ASN_DecodeAny(&contents, 0xA1, &element), 0);
  Bytes recoded;
  ASSERT_EQ(RecodeContents(kSeq, Bytes(contents.data, contents.data + contents.len), &recoded), 0);
  EXPECT_EQ(ToHex(recoded), ToHex(plain));

  // An implicitly tagged SET OF sorted on recode (ASN_SORTED).
  const ASN_TEMPLATE sortedSet[] = {{0x2431, nullptr, nullptr, 0, nullptr},
                                    {0x02, nullptr, nullptr, 0, nullptr}};
  const std::string set = "[set]\na=INTEGER:300\nb=INTEGER:1\n";
  Bytes setTagged = Genconf("asn1=IMPLICIT:2,SEQUENCE:set\n" + set);
  Bytes setPlain = Genconf("asn1=SET:set\n" + set);
  Bytes setContents(setTagged.begin() + 2, setTagged.end());
  ASSERT_EQ(RecodeContents(sortedSet, setContents, &recoded), 0);
  EXPECT_EQ(ToHex(recoded), ToHex(setPlain));
}

}  // namespace
