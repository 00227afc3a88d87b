// Decode, encode and recode through mini-templates covering every flag, and
// the kit-level error codes.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/asn1/util.h"
#include "tests/support/failmalloc.h"

namespace {

using namespace asn1test;
using thkq::test::FromHex;
using thkq::test::ToHex;

// SEQUENCE {
//   version INTEGER,                          -- UINT2 handlers
//   flag BOOLEAN OPTIONAL,
//   any ANY,
//   [0] EXPLICIT OCTET STRING OPTIONAL,        -- contents handlers
//   [1] IMPLICIT SEQUENCE { INTEGER, ANY OPTIONAL },
//   SET OF INTEGER,                            -- item-list handlers
//   [2] IMPLICIT OCTET STRING OPTIONAL }
const ASN_TEMPLATE kAll[] = {
    {0x30, nullptr, nullptr, 0, nullptr},
    {0x02, cryptoC_ASN_GetUINT2, cryptoC_ASN_SetUINT2, 1, nullptr},
    {0x201, nullptr, nullptr, 2, nullptr},
    {0x102, nullptr, nullptr, 3, nullptr},
    {0x2A0, nullptr, nullptr, 0, nullptr},
    {0x04, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 4, nullptr},
    {0x12A1, nullptr, nullptr, 0, nullptr},
    {0x02, cryptoC_ASN_GetCanonicalInteger, cryptoC_ASN_SetNonNegativeInteger, 5, nullptr},
    {0x302, nullptr, nullptr, 6, nullptr},
    {0x103, nullptr, nullptr, 0, nullptr},
    {0x431, ListEnd, ListMore, 7, nullptr},
    {0x02, ListMember, ListWrite, 7, nullptr},
    {0x282, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 8, nullptr},
    {0x103, nullptr, nullptr, 0, nullptr},
};

// Storage for the values kAll reads and writes, one object per decode. A value's index in slots is
// the slot number in the fourth column of the template, and slot 0 stays null because the entries
// that carry 0 have nothing bound. The slots hold addresses of this object's own members, so a
// copied object would still decode into the one it was copied from.
struct AllValues {
  UINT2 version = 0;
  // These hold pointers, not bytes. After a decode they point into the input, so the input must
  // outlive both the checks and an encode from the same slots.
  ITEM flag{}, any{}, explicitOctets{}, magnitude{}, inner{}, tagged{};
  ItemList set;
  void *slots[9];
  AllValues() {
    // The order is the slot numbering of kAll: magnitude is 5, inner 6, set 7 and tagged 8.
    // Swapping two entries would hand a handler the wrong type through void *, which the compiler
    // cannot catch.
    void *s[9] = {nullptr,    &version, &flag, &any,   &explicitOctets,
                  &magnitude, &inner,   &set,  &tagged};
    std::copy(s, s + 9, slots);
  }
};

// Every entry of kAll is present here. The outer length 0x23 is 35, the sum of the members' sizes
// 3 + 3 + 4 + 6 + 8 + 8 + 3.
const char kAllDer[] =
    "30 23 020102 0101FF 0C026869 A004 04026162 A106 02020085 0500 3106 020101 020102 82017A";
// The entries without the 0x200 bit are what remains: the version, the ANY (a NULL here), [1] with
// its INTEGER, and the SET OF. The last is present as 31 00 because an empty SET OF is still a
// required element. The length is 3 + 2 + 5 + 2 = 12.
const char kMinimalDer[] = "30 0C 020100 0500 A103 020101 3100";
// kAllDer with indefinite and long-form lengths.
const char kAllBer[] =
    "30 80 020102 0101FF 0C026869 A080 04026162 0000 A18106 02020085 0500"
    " 3180 020101 020102 0000 8281017A 0000";

// One slot array serves both directions: Decode writes through it and Encode reads the same values
// back, so each Get handler has to be the inverse of the Set handler beside it in the template.
TEST(Engine, DecodeFillsSlotsAndEncodeRebuildsTheDer) {
  Bytes der = FromHex(kAllDer);
  AllValues v;
  ASSERT_EQ(Decode(kAll, v.slots, der), 0);
  EXPECT_EQ(v.version, 2);
  EXPECT_EQ(ToHex(v.flag.data, v.flag.len), "0101FF");
  // Offset 5 is the two header octets of the SEQUENCE plus the three octets of the version
  // INTEGER.
  EXPECT_EQ(v.flag.data, der.data() + 5);  // points into the input
  EXPECT_EQ(ToHex(v.any.data, v.any.len), "0C026869");
  // With cryptoC_ASN_GetContents the slot receives the contents alone, without 04 02. An entry
  // with no handler, such as the flag above, stores the whole element with its tag and length.
  EXPECT_EQ(ToHex(v.explicitOctets.data, v.explicitOctets.len), "6162");
  // The contents 00 85 arrive as 85: the leading zero that keeps the INTEGER positive is stripped
  // on decode. The encode has to put it back, or the value would read as negative and the final
  // comparison would fail.
  EXPECT_EQ(ToHex(v.magnitude.data, v.magnitude.len), "85");
  EXPECT_EQ(ToHex(v.inner.data, v.inner.len), "0500");
  ASSERT_EQ(v.set.items.size(), 2u);
  EXPECT_EQ(v.set.ofHandlerCalls, 1);  // once, after all members
  EXPECT_EQ(ToHex(v.tagged.data, v.tagged.len), "7A");
  Bytes again;
  ASSERT_EQ(Encode(kAll, v.slots, &again), 0);
  EXPECT_EQ(ToHex(again), ToHex(der));
}

// Each input goes two ways to the same DER: decoded to values and encoded from them through the
// handlers, and recoded directly with no slots. An error in one path shows up even when the other
// is right.
TEST(Engine, RoundTripTable) {
  struct Case {
    const char *name, *input, *der;
  } cases[] = {
      {"all present", kAllDer, kAllDer},
      {"optional elements absent, empty SET OF", kMinimalDer, kMinimalDer},
      {"indefinite and long-form lengths", kAllBer, kAllDer},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AllValues v;
    // The input needs a name because v's ITEMs point into it until Encode has run. The Recode
    // below can take a temporary, since its result is a separate buffer and no slot refers to the
    // input.
    Bytes input = FromHex(c.input);
    ASSERT_EQ(Decode(kAll, v.slots, input), 0);
    Bytes out;
    ASSERT_EQ(Encode(kAll, v.slots, &out), 0);
    EXPECT_EQ(ToHex(out), ToHex(FromHex(c.der)));
    Bytes recoded;
    ASSERT_EQ(Recode(kAll, nullptr, FromHex(c.input), &recoded), 0);
    EXPECT_EQ(ToHex(recoded), ToHex(FromHex(c.der)));
  }
}

TEST(Engine, RecodeFlattensConstructedStringsAtEveryLevel) {
  // kAllDer with a constructed UTF8String inside the ANY, a constructed
  // OCTET STRING under [0] and a 4-octet length.
  Bytes ber = FromHex(
      "30 80 020102 0101FF 2C80 0C0168 0C0169 0000 A080 2480 040161 040162 0000 0000"
      " A18400000006 02020085 0500 3180 020101 020102 0000 8281017A 0000");
  // The segments are joined under the primitive tag: 2C 80 0C 01 68 0C 01 69 00 00 becomes 0C 02
  // 68 69, and 24 80 04 01 61 04 01 62 00 00 becomes 04 02 61 62. The enclosing lengths shrink
  // with them, so A1 84 00 00 00 06 ends as A1 06 and the outer length as 0x23.
  Bytes der;
  ASSERT_EQ(Recode(kAll, nullptr, ber, &der), 0);
  EXPECT_EQ(ToHex(der), ToHex(FromHex(kAllDer)));
}

// The engine's blocks (outputs and scratch) come from T_malloc: out of
// memory at any step answers 518 and leaves nothing behind (the sanitizer
// build would report a leak).
TEST(Engine, OutOfMemoryAtAnyStepIs518) {
  const Bytes der = FromHex(kAllDer), ber = FromHex(kAllBer);
  AllValues v;
  // The decode runs before any allocation is made to fail, so the failures below fall on the call
  // under test and the slots already hold good values.
  ASSERT_EQ(Decode(kAll, v.slots, der), 0);
  // Frees the block of a run that succeeded, so a leak report can only come from a failed run.
  // After a failure out is left alone: the engine must already have released what it took.
  auto owned = [](int rc, ITEM *out) {
    if (rc == 0) T_free(out->data);
    return rc;
  };
  struct Case {
    const char *name;
    std::function<int()> run;
  } cases[] = {
      {"EncodeAlloc", [&] {
         ITEM out{};
         return owned(cryptoC_ASN_EncodeAlloc(&out, kAll, v.slots), &out);
       }},
      {"Encode", [&] {
         // The encoding takes 37 octets, so 64 are enough and a failed run cannot be answered with
         // the buffer-too-small code instead.
         unsigned char buf[64];
         unsigned len = 0;
         return cryptoC_ASN_Encode(buf, &len, sizeof buf, kAll, v.slots);
       }},
      {"RecodeAlloc", [&] {
         ITEM out{};
         return owned(cryptoC_ASN_RecodeAlloc(&out, kAll, nullptr, ber.data(),
                                              static_cast<unsigned>(ber.size())),
                      &out);
       }},
      {"EncodeAnyAlloc", [&] {
         ITEM out{};
         return owned(cryptoC_ASN_EncodeAnyAlloc(&out, der.data(), 20, 0x04), &out);
       }},
  };
  for (const auto &c : cases) {
    auto runs = thkq::test::RunUnderEachMallocFailure(c.run);
    // Without this check a call that never allocates would pass: the loop below would have no
    // codes to compare.
    EXPECT_FALSE(runs.failed.empty()) << c.name;
    for (int rc : runs.failed) EXPECT_EQ(rc, ASN_E_NO_MEMORY) << c.name;
    EXPECT_EQ(runs.completed, 0) << c.name;
  }
}

TEST(Engine, DecodeRecordCarriesIdentifierContentsAndElement) {
  // Static because the handler is a plain function pointer, and a lambda converts to one only if
  // it captures nothing. The copied record holds pointers into t and der, so it must be examined
  // while both are alive.
  static ASN_DECODE_RECORD seen;
  auto capture = [](ASN_DECODE_RECORD *rec, void *) {
    seen = *rec;
    return 0;
  };
  const ASN_TEMPLATE t[] = {{0x30, nullptr, nullptr, 0, nullptr},
                            {0x2A4, capture, nullptr, 1, nullptr},
                            {0x02, nullptr, nullptr, 0, nullptr},
                            {0x103, nullptr, nullptr, 0, nullptr}};
  int marker = 0;
  void *slots[2] = {nullptr, &marker};
  Bytes der = FromHex("3005 A403 020107");
  ASSERT_EQ(Decode(t, slots, der), 0);
  // The identifier is the octet found in the input, while tagWord is the template's word with its
  // flag bits. Here they differ by 0x200, the bit that makes the entry optional.
  EXPECT_EQ(seen.identifier, 0xA4u);
  EXPECT_EQ(seen.tagWord, 0x2A4u);
  // Zero means a whole element. A stream decoder sets ASN_PARTIAL_PIECE here when it hands over
  // part of one.
  EXPECT_EQ(seen.flags, 0u);
  EXPECT_EQ(seen.entry, &t[1]);
  EXPECT_EQ(ToHex(seen.contents.data, seen.contents.len), "020107");
  EXPECT_EQ(ToHex(seen.element.data, seen.element.len), "A403020107");
  // The element starts at its own tag, past the two header octets of the outer SEQUENCE. The
  // contents start two octets later still.
  EXPECT_EQ(seen.element.data, der.data() + 2);
}

// SEQUENCE { INTEGER (UINT2), INTEGER }
const ASN_TEMPLATE kPair[] = {{0x30, nullptr, nullptr, 0, nullptr},
                              {0x02, cryptoC_ASN_GetUINT2, cryptoC_ASN_SetUINT2, 1, nullptr},
                              {0x02, nullptr, nullptr, 2, nullptr},
                              {0x103, nullptr, nullptr, 0, nullptr}};

// Bytes running out, whether at the end of the input or at the end of the parent, give
// ASN_E_TRUNCATED. Bytes that are present but break the encoding rules or do not fit the template
// give ASN_E_BAD_ENCODING. A new case has to be placed by that distinction.
TEST(Engine, DecodeErrorTable) {
  // Recode calls no handlers: value checks of handlers do not apply there.
  struct Case {
    const char *name, *input;
    // A recodeCode of -1 means that the recode answers the same as the decode. Zero cannot serve
    // for this because it is a real expectation: 02 03 01 00 00 is 65536, too large for a UINT2,
    // yet it is a well-formed INTEGER that the recode accepts.
    int code, recodeCode = -1;
  } cases[] = {
      {"element longer than the input", "3006 020105 0201", ASN_E_TRUNCATED},
      {"empty input", "", ASN_E_TRUNCATED},
      {"member longer than its parent", "3006 020105 020306", ASN_E_TRUNCATED},
      {"indefinite length without end-of-contents", "3080 020105 020106", ASN_E_TRUNCATED},
      {"length octet 0x85", "3085000000000602010502010600", ASN_E_BAD_ENCODING},
      {"length octet 0xFF", "30FF", ASN_E_BAD_ENCODING},
      {"primitive with indefinite length", "3080 028005 0000", ASN_E_BAD_ENCODING},
      {"wrong tag", "3006 040105 020106", ASN_E_BAD_ENCODING},
      {"wrong outer tag", "3106 020105 020106", ASN_E_BAD_ENCODING},
      {"missing required element", "3003 020105", ASN_E_BAD_ENCODING},
      {"trailing bytes", "3006 020105 020106 FF", ASN_E_BAD_ENCODING},
      {"definite length not used up", "3008 020105 020106 0500", ASN_E_BAD_ENCODING},
      {"end-of-contents inside a definite length", "3008 020105 0000 020106", ASN_E_BAD_ENCODING},
      {"INTEGER too large for 16 bits", "3008 0203010000 020106", ASN_E_BAD_ENCODING, 0},
      {"negative INTEGER for 16 bits", "3006 0201FF 020106", ASN_E_BAD_ENCODING, 0},
      {"empty INTEGER", "3005 0200 020106", ASN_E_BAD_ENCODING, 0},
      {"multi-octet tag written for a small number", "3006 1F0205 020105", ASN_E_BAD_ENCODING},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    UINT2 a = 0;
    ITEM b{};
    void *slots[3] = {nullptr, &a, &b};
    // The input is a temporary that ends with this statement, so b may be left pointing at freed
    // memory and must not be read afterwards.
    EXPECT_EQ(Decode(kPair, slots, FromHex(c.input)), c.code);
    Bytes out;
    EXPECT_EQ(Recode(kPair, nullptr, FromHex(c.input), &out),
              c.recodeCode < 0 ? c.code : c.recodeCode);
  }
}

// Calls the engine directly, since the Decode helper treats bytes after the element as an error. A
// caller that reads elements one after another uses the consumed length to find the next one.
TEST(Engine, ConsumedLengthAllowsTrailingBytes) {
  Bytes in = FromHex("3006 020105 020106 FFFF");
  UINT2 a = 0;
  ITEM b{};
  void *slots[3] = {nullptr, &a, &b};
  unsigned consumed = 0;
  ASSERT_EQ(
      cryptoC_ASN_Decode(&consumed, kPair, slots, in.data(), static_cast<unsigned>(in.size())), 0);
  // Two header octets and two INTEGERs of three octets each; the two FF octets are not counted.
  EXPECT_EQ(consumed, 8u);
  EXPECT_EQ(a, 5);
}

// The second INTEGER has no handler and no 0x200 bit, so the encoder has nothing to build it from
// and may not leave it out. A null slot and a slot with an empty ITEM must give the same answer.
TEST(Engine, EncodeRequiredValueAbsentIs520) {
  UINT2 a = 5;
  void *slots[3] = {nullptr, &a, nullptr};
  Bytes out;
  EXPECT_EQ(Encode(kPair, slots, &out), ASN_E_BAD_ARGUMENT);
  ITEM empty{};
  slots[2] = &empty;  // an empty ITEM counts as absent
  EXPECT_EQ(Encode(kPair, slots, &out), ASN_E_BAD_ARGUMENT);
}

TEST(Engine, EncodeIntoCallerBuffer) {
  UINT2 a = 5;
  // The entry for slot 2 has no handler, so its slot supplies a complete element with tag and
  // length. Slot 1 goes through cryptoC_ASN_SetUINT2 and supplies a bare number.
  Bytes six = FromHex("020106");
  ITEM b = ItemOf(six);
  void *slots[3] = {nullptr, &a, &b};
  unsigned char buf[8];
  unsigned len = 0;
  // The required length is reported even on failure, so a caller can allocate 8 octets and call
  // again. Seven and eight are the two sides of the limit: an exact fit must succeed.
  EXPECT_EQ(cryptoC_ASN_Encode(buf, &len, 7, kPair, slots), ASN_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 8u);
  ASSERT_EQ(cryptoC_ASN_Encode(buf, &len, 8, kPair, slots), 0);
  EXPECT_EQ(ToHex(buf, len), "3006020105020106");
}

TEST(Engine, NoEncodingMarkerSkipsOnDecodeAndOmitsOnEncode) {
  // SEQUENCE { [0] EXPLICIT INTEGER OPTIONAL, INTEGER }
  const ASN_TEMPLATE t[] = {{0x30, nullptr, nullptr, 0, nullptr},
                            {0x2A0, nullptr, nullptr, 1, nullptr},
                            {0x02, cryptoC_ASN_GetUINT2, cryptoC_ASN_SetUINT2, 2, nullptr},
                            {0x02, cryptoC_ASN_GetUINT2, cryptoC_ASN_SetUINT2, 3, nullptr},
                            {0x103, nullptr, nullptr, 0, nullptr}};
  // The 9 makes a stray write visible after the decode, and it later serves as the value to encode
  // once the marker is gone.
  UINT2 version = 9, serial = 0;
  // What counts is the address of cryptoC_ASN_NoEncoding in the wrapper's slot. The child's slot
  // stays filled with version, which shows that the marker on the wrapper overrides a value below
  // it.
  void *slots[4] = {nullptr, &cryptoC_ASN_NoEncoding, &version, &serial};
  ASSERT_EQ(Decode(t, slots, FromHex("3003 020107")), 0);
  EXPECT_EQ(serial, 7);
  EXPECT_EQ(version, 9);  // untouched
  // Skipped, not tried: a present wrapper is then in the INTEGER's place.
  EXPECT_EQ(Decode(t, slots, FromHex("3008 A003020102 020107")), ASN_E_BAD_ENCODING);
  Bytes out;
  ASSERT_EQ(Encode(t, slots, &out), 0);
  EXPECT_EQ(ToHex(out), "3003020107");
  slots[1] = nullptr;  // built from its child
  // A null slot on an entry without a handler is not an omission. The child has the value 9, so
  // the wrapper is built around it as A0 03 02 01 09, and the outer length grows from 3 to 8.
  ASSERT_EQ(Encode(t, slots, &out), 0);
  EXPECT_EQ(ToHex(out), "3008A003020109020107");
}

TEST(Engine, ConstructedHandlerAddsTheElementOrOmitsItOrLetsChildrenEncode) {
  // The handler may not capture, so it reads its behaviour from this static. Each value is also
  // the index of the matching string in expected.
  static int mode;
  auto handler = [](ASN_ENCODE_CTX *ctx, unsigned tag, void *, void *) {
    static const unsigned char kNull[] = {0x05, 0x00};
    if (mode == 0) return cryptoC_ASN_AddElement(ctx, ASN_ANY, kNull, 2);  // replaces
    // The cast gives this branch the same type as the others; a lambda without a declared return
    // type must return one type throughout.
    if (mode == 1) return static_cast<int>(ASN_NO_MORE_MEMBERS);           // omits
    // The handler receives the identifier octet A1 without the flag bits of the template's word
    // 0x12A1.
    EXPECT_EQ(tag, 0x0A1u);
    return 0;  // children
  };
  const ASN_TEMPLATE t[] = {{0x30, nullptr, nullptr, 0, nullptr},
                            {0x12A1, nullptr, handler, 1, nullptr},
                            {0x02, cryptoC_ASN_GetUINT2, cryptoC_ASN_SetUINT2, 2, nullptr},
                            {0x103, nullptr, nullptr, 0, nullptr},
                            {0x103, nullptr, nullptr, 0, nullptr}};
  int state = 0;
  UINT2 value = 0x80;
  void *slots[3] = {nullptr, &state, &value};
  // Mode 0 puts the NULL where the A1 element would stand and mode 1 leaves an empty SEQUENCE.
  // Mode 2 encodes the child: 0x80 has its top bit set and needs a leading zero, so the INTEGER is
  // 02 02 00 80, A1 has length 4 and the outer SEQUENCE 6.
  const char *expected[] = {"30020500", "3000", "3006a104020200 80"};
  for (mode = 0; mode < 3; mode++) {
    Bytes out;
    ASSERT_EQ(Encode(t, slots, &out), 0);
    EXPECT_EQ(ToHex(out), ToHex(FromHex(expected[mode])));
  }
}

TEST(Engine, OptionalEntryWithHandlerAndNoValueIsLeftOut) {
  // Two alternatives of one element, chosen by filling one slot: the other's
  // handler is never called, and its children are not looked at.
  static int calls;
  auto handler = [](ASN_ENCODE_CTX *, unsigned, void *, void *) {
    calls++;
    return 0;
  };
  // Both alternatives hold an OCTET STRING that reads slot 3. If the encoder looked at the
  // children of the alternative not chosen, it would find a value there and write the contents
  // twice.
  const ASN_TEMPLATE t[] = {{0x30, nullptr, nullptr, 0, nullptr},
                            {0x2A0, nullptr, handler, 1, nullptr},
                            {0x04, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 3, nullptr},
                            {0x12A1, nullptr, handler, 2, nullptr},
                            {0x04, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 3, nullptr},
                            {0x103, nullptr, nullptr, 0, nullptr},
                            {0x103, nullptr, nullptr, 0, nullptr}};
  Bytes abc = FromHex("616263");
  ITEM content = ItemOf(abc);
  int chosen = 0;
  // With a handler on an optional entry, a null slot means that the entry is absent, unlike a null
  // slot on an entry without one, which is built from its child. The address of chosen is merely a
  // non-null value, as the handler ignores it.
  void *slots[4] = {nullptr, nullptr, &chosen, &content};
  Bytes out;
  calls = 0;
  ASSERT_EQ(Encode(t, slots, &out), 0);
  EXPECT_EQ(ToHex(out), ToHex(FromHex("3007 A105 0403616263")));
  EXPECT_EQ(calls, 1);
  slots[1] = &chosen;
  slots[2] = nullptr;
  ASSERT_EQ(Encode(t, slots, &out), 0);
  EXPECT_EQ(ToHex(out), ToHex(FromHex("3007 A005 0403616263")));
  // The counter is not reset between the encodes, so 2 means one call for each chosen alternative
  // and none for the other.
  EXPECT_EQ(calls, 2);
}

TEST(Engine, SetOfIsSortedOnFreshEncodesOnly) {
  // Members 02 02 03 00, 02 01 02, 02 01 01: DER order puts the shorter first
  // where they differ in the length octet.
  Bytes m1 = FromHex("0300"), m2 = FromHex("02"), m3 = FromHex("01");
  // Encodes the same three members, given in descending order, under different tag words. An OF
  // entry is followed by exactly one member entry and takes no 0x103, so two entries make a
  // complete template.
  auto encodeWith = [&](unsigned tag) {
    const ASN_TEMPLATE t[] = {{tag, ListEnd, ListMore, 1, nullptr},
                              {0x02, ListMember, ListWrite, 1, nullptr}};
    ItemList l;
    l.items = {ItemOf(m1), ItemOf(m2), ItemOf(m3)};
    void *slots[2] = {nullptr, &l};
    Bytes out;
    EXPECT_EQ(Encode(t, slots, &out), 0);
    return ToHex(out);
  };
  // The plain SET OF sorts, and so does the context tag with the 0x2000 bit in 0x24A0. The
  // SEQUENCE OF and the unflagged 0x4A0 keep the given order. In the sorted result 02 02 03 00
  // goes last because its second octet, 02, is above the 01 of the others.
  EXPECT_EQ(encodeWith(0x431), ToHex(FromHex("310a 020101 020102 02020300")));
  EXPECT_EQ(encodeWith(0x430), ToHex(FromHex("300a 02020300 020102 020101")));
  EXPECT_EQ(encodeWith(0x24A0), ToHex(FromHex("a00a 020101 020102 02020300")));
  EXPECT_EQ(encodeWith(0x4A0), ToHex(FromHex("a00a 02020300 020102 020101")));

  // A received SET OF keeps its order (signed bytes must survive) unless the
  // entry carries the sorted flag.
  Bytes unsortedSet = FromHex("310a 02020300 020102 020101");
  Bytes unsortedTagged = FromHex("a00a 02020300 020102 020101");
  const ASN_TEMPLATE setOf[] = {{0x431, nullptr, nullptr, 0, nullptr},
                                {0x02, nullptr, nullptr, 0, nullptr}};
  const ASN_TEMPLATE sortedOf[] = {{0x24A0, nullptr, nullptr, 0, nullptr},
                                   {0x02, nullptr, nullptr, 0, nullptr}};
  Bytes out;
  ASSERT_EQ(Recode(setOf, nullptr, unsortedSet, &out), 0);
  EXPECT_EQ(ToHex(out), ToHex(unsortedSet));
  // The same octets under the 0x2000 bit do get reordered, so that bit must not be set on an entry
  // whose received order is covered by a signature.
  ASSERT_EQ(Recode(sortedOf, nullptr, unsortedTagged, &out), 0);
  EXPECT_EQ(ToHex(out), ToHex(FromHex("a00a 020101 020102 02020300")));
}

// What a sorted recode would leave in its order: exactly the runs already in
// DER order.
TEST(Engine, SortedSetCheckAgreesWithSortedRecode) {
  struct Case {
    const char *contents;
    int sorted;
  } cases[] = {
      {"", 1},
      {"020101", 1},
      {"020101 020102 02020300", 1},
      {"020101 020101", 1},                    // equal members
      {"02020300 020102 020101", 0},           // the longer first
      {"020102 020101", 0},
      {"0401AA 0402AA00", 1},                  // equal prefix: the shorter first
      {"0402AA00 0401AA", 0},
      {"020101 0201", 0},                      // cut short
  };
  // The member is an ANY so that INTEGER and OCTET STRING cases can share one template.
  const ASN_TEMPLATE sortedOf[] = {{0x24A0, nullptr, nullptr, 0, nullptr},
                                   {0x102, nullptr, nullptr, 0, nullptr}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.contents);
    Bytes contents = FromHex(c.contents);
    EXPECT_EQ(cryptoC_ASN_IsSortedSet(contents.data(), static_cast<unsigned int>(contents.size())),
              c.sorted);
    Bytes in = contents;
    // Wraps the members in [0] with a single length octet, which is valid because the contents
    // stay below 0x80 octets; the longest case has 10. A longer case would need a long-form
    // length.
    in.insert(in.begin(), {0xA0, static_cast<uint8_t>(contents.size())});
    Bytes out;
    if (Recode(sortedOf, nullptr, in, &out) != 0) {
      EXPECT_EQ(c.sorted, 0) << "what the recode refuses is not sorted";
      continue;
    }
    // The comparison runs both ways: sorted members must come back unchanged, and unsorted ones
    // must come back different.
    EXPECT_EQ(out == in, c.sorted == 1) << ToHex(out);
  }
}

// A SET that lists its members by type is put in order too. The template names the OCTET STRING
// first, but the octets decide, and tag 02 precedes tag 04. A decode of this output therefore
// cannot count on the order of the template.
TEST(Engine, UniversalSetListSortsItsChildrenOnEncode) {
  const ASN_TEMPLATE t[] = {{0x31, nullptr, nullptr, 0, nullptr},
                            {0x04, nullptr, nullptr, 1, nullptr},
                            {0x02, nullptr, nullptr, 2, nullptr},
                            {0x103, nullptr, nullptr, 0, nullptr}};
  Bytes a = FromHex("040100"), b = FromHex("020101");
  ITEM ia = ItemOf(a), ib = ItemOf(b);
  void *slots[3] = {nullptr, &ia, &ib};
  Bytes out;
  ASSERT_EQ(Encode(t, slots, &out), 0);
  EXPECT_EQ(ToHex(out), "3106020101040100");
}

// In a recode a slot holds the encoding of a default value, not a place to store one. An optional
// element that amounts to that encoding is left out and the lengths around it shrink: 30 05 A0 00
// 02 01 05 becomes 30 03 02 01 05. The indefinite form A0 80 00 00 matches as well, although its
// octets differ from the default's.
TEST(Engine, RecodeDropsDefaultEncodings) {
  // A certificate-like SEQUENCE { [0] EXPLICIT INTEGER OPTIONAL, INTEGER } and
  // a CRL-like SEQUENCE { INTEGER, SEQUENCE OF SEQUENCE {INTEGER} OPTIONAL }.
  const ASN_TEMPLATE cert[] = {{0x30, nullptr, nullptr, 0, nullptr},
                               {0x2A0, nullptr, nullptr, 1, nullptr},
                               {0x02, nullptr, nullptr, 0, nullptr},
                               {0x02, nullptr, nullptr, 0, nullptr},
                               {0x103, nullptr, nullptr, 0, nullptr}};
  const ASN_TEMPLATE crl[] = {
      {0x30, nullptr, nullptr, 0, nullptr},  {0x02, nullptr, nullptr, 0, nullptr},
      {0x630, nullptr, nullptr, 1, nullptr}, {0x30, nullptr, nullptr, 0, nullptr},
      {0x02, nullptr, nullptr, 0, nullptr},  {0x103, nullptr, nullptr, 0, nullptr},
      {0x103, nullptr, nullptr, 0, nullptr}};
  Bytes a000 = FromHex("A000"), s000 = FromHex("3000");
  ITEM versionDefault = ItemOf(a000), listDefault = ItemOf(s000);
  struct Case {
    const char *name;
    const ASN_TEMPLATE *t;
    ITEM *def;
    const char *in, *out;
  } cases[] = {
      {"A0 00 dropped", cert, &versionDefault, "3005 A000 020105", "3003 020105"},
      {"A0 80 00 00 dropped", cert, &versionDefault, "3080 A0800000 020105 0000", "3003 020105"},
      {"a real version kept", cert, &versionDefault, "3008 A003020102 020105",
       "3008 A003020102 020105"},
      {"30 00 dropped", crl, &listDefault, "3005 020101 3000", "3003 020101"},
      {"a non-empty list kept", crl, &listDefault, "300a 020101 3005 3003020109",
       "300a 020101 3005 3003020109"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    void *slots[2] = {nullptr, c.def};
    Bytes out;
    ASSERT_EQ(Recode(c.t, slots, FromHex(c.in), &out), 0);
    EXPECT_EQ(ToHex(out), ToHex(FromHex(c.out)));
  }
  // Without the default, an empty wrapper is a missing INTEGER.
  Bytes out;
  EXPECT_EQ(Recode(cert, nullptr, FromHex("3005 A000 020105"), &out), ASN_E_BAD_ENCODING);
}

TEST(Engine, StreamableOfAcceptsThePrimitiveFormAsOneMember) {
  // Keeps each input alive after the lambda returns, because the ItemLists are checked later and
  // point into these buffers.
  std::vector<Bytes> inputs;
  auto decodeWith = [&inputs](unsigned tag, const char *hex, ItemList *l) {
    const ASN_TEMPLATE t[] = {{tag, ListEnd, nullptr, 1, nullptr},
                              {0x04, ListMember, nullptr, 1, nullptr}};
    void *slots[2] = {nullptr, l};
    inputs.push_back(FromHex(hex));  // the members point into it
    return Decode(t, slots, inputs.back());
  };
  inputs.reserve(3);
  ItemList chunks;
  // The tag word adds 0x4000 to 0x4A0. The constructed form A0 is read as usual, with one list
  // item for each OCTET STRING.
  ASSERT_EQ(decodeWith(0x44A0, "A008 0402AABB 0402CCDD", &chunks), 0);
  ASSERT_EQ(chunks.items.size(), 2u);
  EXPECT_EQ(ToHex(chunks.items[1].data, chunks.items[1].len), "CCDD");
  ItemList one;
  // With the constructed bit clear, 80 03 holds the octets directly. They are delivered as if they
  // were the contents of one member, and the OF handler still runs once at the end, so the
  // handlers need no separate case for this form.
  ASSERT_EQ(decodeWith(0x44A0, "8003 AABBCC", &one), 0);
  ASSERT_EQ(one.items.size(), 1u);
  EXPECT_EQ(ToHex(one.items[0].data, one.items[0].len), "AABBCC");
  EXPECT_EQ(one.ofHandlerCalls, 1);
  ItemList strict;
  EXPECT_EQ(decodeWith(0x4A0, "8003 AABBCC", &strict), ASN_E_BAD_ENCODING);
}

TEST(Engine, OptionalAnyAndExplicitAbsentAtTheEnd) {
  const ASN_TEMPLATE t[] = {
      {0x30, nullptr, nullptr, 0, nullptr},  {0x06, nullptr, nullptr, 1, nullptr},
      {0x302, nullptr, nullptr, 2, nullptr}, {0x2A1, nullptr, nullptr, 0, nullptr},
      {0x01, nullptr, nullptr, 3, nullptr},  {0x103, nullptr, nullptr, 0, nullptr}};
  ITEM oid{}, params{}, flag{};
  void *slots[4] = {nullptr, &oid, &params, &flag};
  Bytes bare = FromHex("3003 06012A"), full = FromHex("300a 06012A 0500 A103 0101FF");
  ASSERT_EQ(Decode(t, slots, bare), 0);
  // Absent elements leave their slots as they were, so the null comes from the initialisation
  // above. Reusing an ITEM without clearing it would show the previous input's element.
  EXPECT_EQ(params.data, nullptr);
  EXPECT_EQ(flag.data, nullptr);
  Bytes out;
  // The BOOLEAN inside [1] is required, but its wrapper is optional and has nothing to hold, so
  // the whole wrapper is dropped rather than the encode failing. Compare a required member with no
  // value directly in a SEQUENCE, which is an error.
  ASSERT_EQ(Encode(t, slots, &out), 0);
  EXPECT_EQ(ToHex(out), "300306012A");
  ASSERT_EQ(Decode(t, slots, full), 0);
  EXPECT_EQ(ToHex(flag.data, flag.len), "0101FF");
  ASSERT_EQ(Encode(t, slots, &out), 0);
  EXPECT_EQ(ToHex(out), "300A06012A0500A1030101FF");
}

TEST(Engine, NestingDepthIsBounded) {
  // 64 levels of constructed elements in an ANY recode; 200 are refused.
  auto nested = [](int levels) {
    Bytes b;
    for (int i = 0; i < levels; i++) {
      b.push_back(0x30);
      b.push_back(0x80);
    }
    b.push_back(0x05);
    b.push_back(0x00);
    for (int i = 0; i < levels; i++) {
      b.push_back(0);
      b.push_back(0);
    }
    return b;
  };
  const ASN_TEMPLATE any[] = {{0x102, nullptr, nullptr, 0, nullptr}};
  Bytes out;
  ASSERT_EQ(Recode(any, nullptr, nested(60), &out), 0);
  // Each level costs two octets in DER, a tag and a short length, around the two of the NULL. That
  // holds at 60 levels because the outermost contents are 120 octets; beyond 127 the long form
  // would add to the size.
  EXPECT_EQ(out.size(), 60u * 2 + 2);
  EXPECT_EQ(Recode(any, nullptr, nested(200), &out), ASN_E_BAD_ENCODING);
  EXPECT_EQ(Recode(any, nullptr, nested(20000), &out), ASN_E_BAD_ENCODING);
  unsigned len = 0;
  Bytes deep = nested(20000);
  // The length scan has to follow the nesting to find the matching end-of-contents, so it needs a
  // depth limit of its own even when no template is involved.
  EXPECT_EQ(
      cryptoC__A_GetIndefiniteElementLen(&len, deep.data(), static_cast<unsigned>(deep.size())),
      ASN_E_BAD_ENCODING);
  // A template that recurses through an OF of SEQUENCE OF.
  const ASN_TEMPLATE ofOf[] = {{0x430, nullptr, nullptr, 0, nullptr},
                               {0x430, nullptr, nullptr, 0, nullptr},
                               {0x102, nullptr, nullptr, 0, nullptr}};
  EXPECT_EQ(Decode(ofOf, nullptr, nested(20000)), ASN_E_BAD_ENCODING);
}

TEST(Engine, SubTemplateAndKinds) {
  EXPECT_EQ(ASN_GetSubTemplate(kAll, 6), &kAll[6]);
  EXPECT_EQ(cryptoC_ASN_EntryKind(0x103), ASN_KIND_END);
  EXPECT_EQ(cryptoC_ASN_EntryKind(0x302), ASN_KIND_ANY);
  // The 0x400 bit decides before the low octet does: 0x31 alone is a list of typed members, and
  // with that bit it is an OF.
  EXPECT_EQ(cryptoC_ASN_EntryKind(0x431), ASN_KIND_OF);
  EXPECT_EQ(cryptoC_ASN_EntryKind(0x12A0), ASN_KIND_LIST);
  EXPECT_EQ(cryptoC_ASN_EntryKind(0x31), ASN_KIND_LIST);
  // The 0x1000 bit is what separates the two constructed context forms. 0x12A0 is a list closed by
  // 0x103, while 0x2A0 wraps a single child with no end entry.
  EXPECT_EQ(cryptoC_ASN_EntryKind(0x2A0), ASN_KIND_EXPLICIT);
  EXPECT_EQ(cryptoC_ASN_EntryKind(0x281), ASN_KIND_PRIMITIVE);
  unsigned end = 0;
  // The result is the index just past the entry's subtree. Entry 0 spans all 14 entries, entry 6
  // runs through its 0x103 at index 9, and entry 10 covers itself and its one member.
  ASSERT_EQ(cryptoC_ASN_SubtreeEnd(&end, kAll, 0), 0);
  EXPECT_EQ(end, 14u);
  ASSERT_EQ(cryptoC_ASN_SubtreeEnd(&end, kAll, 6), 0);
  EXPECT_EQ(end, 10u);
  ASSERT_EQ(cryptoC_ASN_SubtreeEnd(&end, kAll, 10), 0);
  EXPECT_EQ(end, 12u);
  // The toBeSigned-style sub-template decodes on its own.
  Bytes inner = FromHex("A106 02020085 0500");
  ITEM mag{}, any{};
  // A sub-template keeps the slot numbers of the full one, so the values stay at 5 and 6. Seven
  // places are enough because its entries refer to nothing higher; starting at another entry may
  // need a longer array.
  void *slots[7] = {nullptr, nullptr, nullptr, nullptr, nullptr, &mag, &any};
  ASSERT_EQ(Decode(ASN_GetSubTemplate(kAll, 6), slots, inner), 0);
  EXPECT_EQ(ToHex(mag.data, mag.len), "85");
}

}  // namespace

namespace {

// Hands over an element that arrives in parts, without a decode of the whole. The caller supplies
// the identifier, the contents at hand and the element, and marks all parts but the last with
// ASN_PARTIAL_PIECE.
TEST(Engine, DeliverElementServesStreamDecoders) {
  static std::vector<unsigned> flagsSeen;
  auto piece = [](ASN_DECODE_RECORD *rec, void *v) {
    flagsSeen.push_back(rec->flags);
    static_cast<std::string *>(v)->append(reinterpret_cast<char *>(rec->contents.data),
                                          rec->contents.len);
    return 0;
  };
  const ASN_TEMPLATE withHandler[] = {{0x102, piece, nullptr, 1, nullptr}};
  const ASN_TEMPLATE plain[] = {{0x04, nullptr, nullptr, 1, nullptr}};
  std::string joined;
  void *slots[2] = {nullptr, &joined};
  Bytes a = FromHex("0406616263"), b = FromHex("646566");
  // The header in a announces six content octets, of which three follow it there and the other
  // three are in b. So ca skips the two header octets, and cb is all of b.
  ITEM ca{a.data() + 2, 3}, whole = ItemOf(a), cb = ItemOf(b);
  ASSERT_EQ(cryptoC_ASN_DeliverElement(withHandler, slots, ASN_PARTIAL_PIECE, 0x04, &ca, &whole),
            0);
  ASSERT_EQ(cryptoC_ASN_DeliverElement(withHandler, slots, 0, 0x04, &cb, &whole), 0);
  EXPECT_EQ(joined, "abcdef");
  EXPECT_EQ(flagsSeen, (std::vector<unsigned>{ASN_PARTIAL_PIECE, 0}));
  ITEM stored{};
  slots[1] = &stored;
  ASSERT_EQ(cryptoC_ASN_DeliverElement(plain, slots, ASN_PARTIAL_PIECE, 0x04, &ca, &whole), 0);
  EXPECT_EQ(stored.data, nullptr);  // a piece is not the element
  ASSERT_EQ(cryptoC_ASN_DeliverElement(plain, slots, 0, 0x04, &ca, &whole), 0);
  // An entry without a handler stores the element from its tag onward, so the pointer is the start
  // of a and not that of ca, two octets in. It does so only once the call is not marked as a
  // piece.
  EXPECT_EQ(stored.data, a.data());
  // The no-encoding marker is accepted as a slot here too and the call still succeeds.
  slots[1] = &cryptoC_ASN_NoEncoding;
  EXPECT_EQ(cryptoC_ASN_DeliverElement(plain, slots, 0, 0x04, &ca, &whole), 0);
}

}  // namespace

namespace {

// What recoding would leave as it is: exactly the inputs in DER form.
TEST(Engine, DerFormCheckAgreesWithRecode) {
  struct Case {
    const char *input;
    int der;
  } cases[] = {
      {"3006 020105 0101FF", 1},
      {"3080 020105 0000", 0},                 // indefinite length
      {"3081 06 020105 0101FF", 0},            // long form where the short one does
      {"3008 0282000105 0101FF", 0},           // the same, one level down
      {"2408 0402 AABB 0402 CCDD", 0},         // a constructed OCTET STRING
      {"A407 3005 0403 AABBCC", 1},            // a context tag wrapping DER
      {"3003 020105 00", 0},                   // bytes after the element
      {"3006 020105", 0},                      // cut short
      {"", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input);
    Bytes in = FromHex(c.input);
    // The whole input must be a single element in DER form. The check goes down into constructed
    // elements, so a long-form length inside a sound outer SEQUENCE also gives 0.
    EXPECT_EQ(cryptoC_ASN_IsDER(in.data(), static_cast<unsigned int>(in.size())), c.der);
    if (!c.der) continue;
    // DER form comes back from a recode through ANY byte for byte.
    static const ASN_TEMPLATE kAny[] = {{0x102, nullptr, nullptr, 0, nullptr}};
    Bytes out;
    ASSERT_EQ(Recode(kAny, nullptr, in, &out), 0);
    EXPECT_EQ(ToHex(out), ToHex(in));
  }
}

// An OF whose member is an ANY with nothing to deliver is only read through
// (names' RDNs, a certificate's extensions); it answers exactly as the same
// OF whose members are delivered to a slot, which takes the general walk:
// same codes, and the element after it read the same.
TEST(Engine, OfAnyReadThroughAnswersAsTheGeneralWalk) {
  // The member sits inside the SEQUENCE and the OF, so 60 levels make 62 in all. Both walks have
  // to count the enclosing levels alike, or they would refuse at different depths.
  auto nestedMember = [](int levels) {
    Bytes b;
    for (int i = 0; i < levels; i++) b.insert(b.end(), {0x30, 0x80});
    b.insert(b.end(), {0x05, 0x00});
    for (int i = 0; i < levels; i++) b.insert(b.end(), {0x00, 0x00});
    // SEQUENCE { SEQUENCE OF (indefinite) { member }, INTEGER 5 }
    Bytes in = {0x30, 0x80, 0x30, 0x80};
    in.insert(in.end(), b.begin(), b.end());
    in.insert(in.end(), {0x00, 0x00, 0x02, 0x01, 0x05, 0x00, 0x00});
    return in;
  };
  struct Case {
    const char *name;
    Bytes input;
  } cases[] = {
      {"two members", FromHex("300B 3006 020101 0C0161 020105")},
      {"no member", FromHex("3005 3000 020105")},
      {"member longer than the OF", FromHex("300B 3006 020101 0C0261 020105")},
      {"constructed member of indefinite length", FromHex("300C 3007 3080020101 0000 020105")},
      {"primitive member of indefinite length", FromHex("3009 3004 0280 0000 020105")},
      {"member with length octet 0x85", FromHex("3008 3003 028500 020105")},
      {"end-of-contents as a member", FromHex("3007 3002 0000 020105")},
      {"OF and outer of indefinite length", FromHex("3080 3080 020101 0000 020105 0000")},
      {"member nested 60 deep", nestedMember(60)},
      {"member nested 70 deep", nestedMember(70)},
      {"multi-octet member tag", FromHex("300A 3005 1F8101 0161 020105")},
      {"member cut short", FromHex("3006 3004 0205 0101 020105")},
  };
  // SEQUENCE { SEQUENCE OF ANY, INTEGER (UINT2) }: the member's slot 2 is
  // empty for the read-through, set for the general walk.
  const ASN_TEMPLATE t[] = {{0x30, nullptr, nullptr, 0, nullptr},
                            {0x430, nullptr, nullptr, 0, nullptr},
                            {0x102, nullptr, nullptr, 2, nullptr},
                            {0x02, cryptoC_ASN_GetUINT2, cryptoC_ASN_SetUINT2, 1, nullptr},
                            {0x103, nullptr, nullptr, 0, nullptr}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    UINT2 fast = 0, general = 0;
    ITEM member{};
    void *fastSlots[3] = {nullptr, &fast, nullptr};
    void *generalSlots[3] = {nullptr, &general, &member};
    // The table gives no codes: the general walk's answer is the expectation, and the cases cover
    // accepted and refused inputs alike.
    const int code = Decode(t, generalSlots, c.input);
    EXPECT_EQ(Decode(t, fastSlots, c.input), code);
    // This holds on failure too. Both variables start at 0, so a walk that had stored the INTEGER
    // before failing would differ from one that had not.
    EXPECT_EQ(fast, general);
    if (code == 0) {
      // Reading 5 shows that both walks left the OF at the right octet and did not merely agree on
      // a code.
      EXPECT_EQ(fast, 5);
    }
  }
}

}  // namespace
