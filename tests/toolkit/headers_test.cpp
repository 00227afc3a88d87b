// One verdict on identifier and length octets everywhere: the same encodings
// through every entry point that reads headers (the engine's reader, header
// decoder and template decode, CDER and BERDecodeType, T_BERIdentifier, the
// stream decoder, the kit's DER reader), each judged in its own result codes.
#include <gtest/gtest.h>

#include <string>

#include "platform/asn1/reader.h"
#include "platform/cryptokit/derutil.h"
#include "tests/support/testsupport.h"
#include "toolkit/messages/memioctx.h"
#include "toolkit/messages/streamdecode.h"
#include "toolkit/objects/cder.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/objects/tkerrors.h"

namespace {

using thkq::test::Bytes;
using thkq::test::FromHex;

// kShort is for input that ends before the element does but is acceptable so far; kBad is for
// octets that more input could not mend.
enum Verdict { kOk, kBad, kShort };

// type: the header decoders (header and definite contents present; an
// indefinite length is not followed). ber: the whole input as one element,
// BER. der: the same under DER (X.690 10.1).
struct Case {
  const char *name;
  Bytes input;
  Verdict type, ber, der;
};

std::vector<Case> Cases() {
  // An example of the three columns is 3080 0500. The header decoders accept it because they do
  // not look for the end, BER finds the input short of its end-of-contents, and DER refuses it
  // already at the indefinite length 80.
  std::vector<Case> c = {
      {"NULL", FromHex("0500"), kOk, kOk, kOk},
      {"long-form length of a short value", FromHex("0481 05 0102030405"), kOk, kOk, kBad},
      {"length with a leading zero octet", FromHex("048200 05 0102030405"), kOk, kOk, kBad},
      {"four length octets", FromHex("048400000001 AA"), kOk, kOk, kBad},
      {"long-form zero length", FromHex("058100"), kOk, kOk, kBad},
      {"indefinite length", FromHex("3080 0500 0000"), kOk, kOk, kBad},
      {"indefinite length on a primitive", FromHex("0480 0000"), kBad, kBad, kBad},
      {"five length octets", FromHex("0485 0000000001 AA"), kBad, kBad, kBad},
      {"reserved length octet 0xFF", FromHex("04FF"), kBad, kBad, kBad},
      {"end-of-contents as an element", FromHex("0000"), kBad, kBad, kBad},
      {"tag number with a leading 0x80 octet", FromHex("1F800100"), kBad, kBad, kBad},
      {"small tag number in the long form", FromHex("1F0500"), kBad, kBad, kBad},
      {"six identifier octets", FromHex("1F818080800100"), kBad, kBad, kBad},
      {"tag number 31", FromHex("1F1F00"), kOk, kOk, kOk},
      {"tag number 2^28 - 1", FromHex("9FFFFFFF7F00"), kOk, kOk, kOk},
      {"high tag number, constructed", FromHex("BF8768 03 020105"), kOk, kOk, kOk},
      {"empty input", FromHex(""), kShort, kShort, kShort},
      {"identifier only", FromHex("04"), kShort, kShort, kShort},
      {"contents cut short", FromHex("0405 01"), kShort, kShort, kShort},
      {"length octets cut short", FromHex("0482 01"), kShort, kShort, kShort},
      {"identifier octets cut short", FromHex("1F81"), kShort, kShort, kShort},
      {"length beyond the input", FromHex("0484FFFFFFFF AA"), kShort, kShort, kShort},
      {"indefinite without end-of-contents", FromHex("3080 0500"), kOk, kShort, kBad},
      {"indefinite with a bad nested header", FromHex("3080 0485 0000"), kOk, kBad, kBad},
  };
  Bytes minimal = FromHex("0481 80");  // the shortest value that needs the long form
  // Appends 128 contents octets to the three header octets, 131 in all, so the length 80 matches
  // exactly.
  minimal.resize(minimal.size() + 0x80, 0x5A);
  c.push_back({"long form from 128 on", minimal, kOk, kOk, kOk});
  return c;
}

// Each family of readers has its own code for input that ends too soon. The caller passes the one
// that belongs to the function under test, and every other failure counts as kBad.
Verdict Of(int code, int shortCode) {
  if (!code) return kOk;
  return code == shortCode ? kShort : kBad;
}
// Entry points that only answer success or failure.
Verdict Failed(Verdict v) { return v == kOk ? kOk : kBad; }
// Used together with Failed: both sides fold kShort into kBad, so a function without a separate
// code for short input is still held to the same table.
Verdict OkOrFail(bool ok) { return ok ? kOk : kBad; }

// The item shares the vector's storage and must not outlive it.
ITEM ItemOf(const Bytes &b) {
  return ITEM{const_cast<unsigned char *>(b.data()), static_cast<unsigned int>(b.size())};
}

// The template decoders all get this one template, so a difference between them cannot come from
// the template. Callers pass two slots, with the receiving ITEM in the second.
const ASN_TEMPLATE kAny[] = {{0x102, nullptr, nullptr, 1, nullptr}};

// Runs the input through one of the two stream entry points. With toolkitCodes a short input
// answers TK_KIT_INPUT_SHORT, without it ASN_E_TRUNCATED, so the caller must compare with the
// matching code. The decoded element is dropped; only the status counts.
int StreamDecode(const Bytes &in, bool toolkitCodes) {
  IO_CTX io;
  ITEM initial = ItemOf(in);
  EXPECT_EQ(CreateMemIOContext(&io, &initial), 0);
  ITEM element{};
  void *slots[2] = {nullptr, &element};
  int rc;
  if (toolkitCodes) {
    rc = T_BERDecodeFromStream(kAny, slots, &io);
  } else {
    BER_STREAM stream;
    T_BERStreamConstructor(&stream, &io);
    rc = PatchBERDecodeFromStream(kAny, slots, &stream);
  }
  DestroyMemIOContext(&io, 0);
  return rc;
}

TEST(HeaderVerdicts, EveryEntryPointJudgesAlike) {
  for (const Case &c : Cases()) {
    SCOPED_TRACE(c.name);
    const Bytes &in = c.input;
    const unsigned len = static_cast<unsigned>(in.size());
    const unsigned char *data = in.data();

    // Header decoders.
    unsigned total = 0, id = 0, extra = 0;
    ITEM contents{};
    EXPECT_EQ(Of(BERDecodeType(&total, &id, &extra, &contents, data, len), CDER_E_DATA_ENDS),
              c.type)
        << "BERDecodeType";
    EXPECT_EQ(OkOrFail(!cryptoC_ASN_DecodeType(&total, &id, &extra, &contents, data, len)),
              Failed(c.type))
        << "cryptoC_ASN_DecodeType";
    EXPECT_EQ(OkOrFail(!T_BERDecodeType(&total, &id, &extra, &contents, data, len)),
              Failed(c.type))
        << "T_BERDecodeType";
    // The first identifier octet alone: 0 for a malformed header (one cut
    // short may still have its identifier and length).
    const ITEM header = ItemOf(in);
    if (c.type != kShort) {
      // Only the first octet is expected, even for a tag number that takes several: BF8768 gives
      // BF. The 0 for a bad header cannot be mistaken for a good one, since no accepted case
      // starts with 00.
      EXPECT_EQ(T_BERIdentifier(&header), c.type == kOk ? unsigned{in[0]} : 0u)
          << "T_BERIdentifier";
    }

    // Whole-element readers, BER.
    asn1::Reader r(data, len), element;
    ASN_HEADER h;
    int rc = asn1::ReadElement(&r, &element, &h, 0);
    EXPECT_EQ(Of(rc, ASN_E_TRUNCATED), c.ber) << "asn1::ReadElement";
    // Each accepted input is exactly one element, so after a success the reader must have used all
    // of it, including the end-of-contents octets of an indefinite length.
    EXPECT_TRUE(rc || r.empty());
    EXPECT_EQ(Of(cryptoC__A_GetIndefiniteElementLen(&total, data, len), ASN_E_TRUNCATED), c.ber)
        << "cryptoC__A_GetIndefiniteElementLen";
    ITEM any{};
    void *slots[2] = {nullptr, &any};
    EXPECT_EQ(Of(cryptoC_ASN_Decode(nullptr, kAny, slots, data, len), ASN_E_TRUNCATED), c.ber)
        << "cryptoC_ASN_Decode";
    EXPECT_EQ(Of(T_BERDecode(nullptr, kAny, slots, data, len), TK_KIT_INPUT_SHORT), c.ber)
        << "T_BERDecode";
    CDER node;
    ITEM whole = ItemOf(in);
    EXPECT_EQ(Of(node.SetDEREncoding(&whole, 1), CDER_E_DATA_ENDS), c.ber) << "CDER";
    EXPECT_EQ(Of(GetIndefiniteElementLen(&total, &whole), CDER_E_DATA_ENDS), c.ber)
        << "GetIndefiniteElementLen";
    EXPECT_EQ(Of(CDER::BERDecodeTypeAndIndefinite(&total, &id, &extra, &contents, data, len),
                 CDER_E_DATA_ENDS),
              c.ber)
        << "CDER::BERDecodeTypeAndIndefinite";
    // Success alone is not enough here: the length found must also be the whole input, so an
    // element that stops early counts as a failure.
    EXPECT_EQ(OkOrFail(!BERDecodeTypeAndIndefinite(&total, &id, &extra, &contents, data, len) &&
                       total == len),
              Failed(c.ber))
        << "BERDecodeTypeAndIndefinite";
    EXPECT_EQ(Of(StreamDecode(in, false), ASN_E_TRUNCATED), c.ber) << "PatchBERDecodeFromStream";
    EXPECT_EQ(Of(StreamDecode(in, true), TK_KIT_INPUT_SHORT), c.ber) << "T_BERDecodeFromStream";

    // DER readers.
    asn1::Reader d(data, len);
    // The same reader in its DER form: 0481 05 with five octets passes above but fails here,
    // because a length of 5 fits in one octet.
    rc = asn1::ReadElement(&d, &element, &h, 0, asn1::Form::kDer);
    EXPECT_EQ(Of(rc, ASN_E_TRUNCATED), c.der) << "asn1::ReadElement, DER";
    kit::DerReader kr(data, len), kc;
    std::uint8_t tag = 0;
    // The emptiness check is needed because ReadAnyTlv takes one element and leaves the rest of
    // the input unread.
    EXPECT_EQ(OkOrFail(kr.ReadAnyTlv(&tag, &kc) && kr.empty()), Failed(c.der))
        << "kit::DerReader";
    if (c.der != kShort) {
      // Inputs cut short are left out because the tag may be complete when the element is not, as
      // with 04 alone.
      EXPECT_EQ(OkOrFail(kit::DerReader(data, len).PeekTag(&tag)), c.der)
          << "kit::DerReader::PeekTag";
    }
  }
}

}  // namespace
