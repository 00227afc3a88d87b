// CRS message bodies against an independent encoder: every body written by
// `openssl asn1parse -genconf` (tests/fixtures/genconf/crs-*.cnf) decodes to
// the fields the configuration names and encodes back byte for byte; names
// are read back by libcrypto.
#include "toolkit/messages/crsbody.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <cstring>
#include <string>

#include "common/tmem.h"
#include "tests/support/testsupport.h"
#include "toolkit/objects/tkerrors.h"

namespace {

using thkq::test::Bytes;
using thkq::test::FromHex;
using thkq::test::ToHex;

// Decodes CRS message bodies written by OpenSSL, checks the fields, then encodes them again and
// expects the same bytes. Decoded fields can point into the input, so a test keeps the input
// vector alive while it uses the body. Encoders hand back a block, which Take copies and frees.
// Further cases cover absent optional parts, unknown request kinds and malformed input, where a
// specific error code is expected.
Bytes Genconf(const std::string &name) {
  thkq::test::TempDir dir;
  thkq::test::Openssl({"asn1parse", "-genconf", std::string(THKQ_GENCONF_DIR "/") + name,
                       "-out", dir.file("g.der"), "-noout"});
  return thkq::test::ReadBytes(dir.file("g.der"));
}

// Lends the vector's memory without copying. Decoded bodies may refer to it, as the CertRep test
// shows by comparing pointers, so the vector must outlive the body as well as the call.
ITEM Item(const Bytes &b) {
  return ITEM{const_cast<unsigned char *>(b.data()), static_cast<unsigned>(b.size())};
}
// The length leaves out the terminating zero, so Text("x") is one byte long.
ITEM Text(const char *s) {
  return ITEM{reinterpret_cast<unsigned char *>(const_cast<char *>(s)),
              static_cast<unsigned>(std::char_traits<char>::length(s))};
}
std::string Str(const ITEM &i) { return std::string(reinterpret_cast<const char *>(i.data), i.len); }
std::string Hex(const ITEM &i) { return ToHex(i.data, i.len); }

// Takes an encoder's block.
Bytes Take(ITEM *der) {
  Bytes b(der->data, der->data + der->len);
  // The copy above must come before this. The ITEM is then reset, so the same variable can be
  // handed to another encoder, as the pass-through test does.
  T_free(der->data);
  *der = ITEM{nullptr, 0};
  return b;
}

// A Name as libcrypto prints it ("" when libcrypto refuses it).
std::string NameText(const ITEM &der) {
  const unsigned char *p = der.data;
  X509_NAME *name = d2i_X509_NAME(nullptr, &p, der.len);
  // d2i_X509_NAME moves p past what it read, so a p short of the end means trailing bytes, which
  // count as a refusal too. X509_NAME_free accepts the null of a failed parse.
  if (!name || p != der.data + der.len) {
    X509_NAME_free(name);
    return "";
  }
  char buf[256];
  X509_NAME_oneline(name, buf, sizeof buf);
  X509_NAME_free(name);
  return buf;
}

TEST(CRSPKCSReq, BodiesOfEveryKindDecodeToASequenceAndEncodeBack) {
  const struct {
    const char *file;
    int kind;
    const char *regInfo;
  } kCases[] = {
      {"crs-pkcsreq.cnf", CRS_REQUEST_SEQUENCE, "public_key=MIIB%00&common_name=Jane+Doe%00&"},
      {"crs-pkcsreq-tagged0.cnf", CRS_REQUEST_TAGGED_0, "public_key=MIIC%00&"},
      {"crs-pkcsreq-tagged1.cnf", CRS_REQUEST_TAGGED_1, "public_key=MIIB%00&"},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.file);
    Bytes theirs = Genconf(c.file);
    ITEM der = Item(theirs);
    CRS_PKCSREQ body;
    ASSERT_EQ(GetCRSPKCSReq(&body, &der), 0);
    EXPECT_EQ(body.kind, c.kind);
    EXPECT_EQ(Str(body.regInfo), c.regInfo);
    // The request comes back as a SEQUENCE holding the received contents.
    ASSERT_GE(body.request.len, 2u);
    EXPECT_EQ(body.request.data[0], 0x30);
    ASSERT_GE(theirs.size(), 4u);
    // The outer header is two bytes long here, so index 2 holds the tag of the request as it was
    // received.
    unsigned requestTag = theirs[2];
    EXPECT_EQ(requestTag, c.kind == 1 ? 0x30u : c.kind == 2 ? 0xA0u : 0xA1u);
    // Everything after the tag must match: the length octets and the contents. Just the first byte
    // may differ, for example 0xA0 received and 0x30 handed out.
    EXPECT_EQ(Bytes(body.request.data + 1, body.request.data + body.request.len),
              Bytes(theirs.begin() + 3, theirs.begin() + 3 + body.request.len - 1));

    ITEM again = {nullptr, 0};
    // The encoder has to put the original tag back from kind, since the request itself now starts
    // with 0x30 in all three cases.
    ASSERT_EQ(SetCRSPKCSReq(&again, &body), 0);
    EXPECT_EQ(ToHex(Take(&again)), ToHex(theirs));
    // The decoded request is a block of its own that the caller frees, unlike regInfo, which is
    // not freed here. It must stay until the encoder above has read it.
    T_free(body.request.data);
  }
}

TEST(CRSPKCSReq, UnknownKindAndNonSequenceRequestAreRefused) {
  Bytes seq = FromHex("3003020101"), octets = FromHex("0403010203");
  CRS_PKCSREQ body = {Item(seq), Text("x"), 4};
  ITEM der = {nullptr, 0};
  EXPECT_EQ(SetCRSPKCSReq(&der, &body), TK_UNKNOWN_REQUEST_KIND);
  EXPECT_EQ(der.data, nullptr);
  body.kind = 0;
  EXPECT_EQ(SetCRSPKCSReq(&der, &body), TK_UNKNOWN_REQUEST_KIND);
  // The kind is valid this time, so the refusal comes from the request's own tag, 0x04 instead of
  // 0x30.
  body = {Item(octets), Text("x"), CRS_REQUEST_TAGGED_0};
  EXPECT_EQ(SetCRSPKCSReq(&der, &body), TK_BAD_ENCODING) << "only a SEQUENCE is re-tagged";
  // A body whose request is neither a SEQUENCE nor [0] nor [1].
  Bytes odd = FromHex("300A" "A2030201 01" "0403 787878");
  // The lengths are right: 0x0A covers two elements of five bytes each. Just the tag 0xA2 is
  // unacceptable.
  ITEM in = Item(odd);
  EXPECT_EQ(GetCRSPKCSReq(&body, &in), TK_BAD_ENCODING);
  // The body still held the octets pointer from above, so the failing decoder must have cleared
  // it. The caller is left with nothing to free.
  EXPECT_EQ(body.request.data, nullptr);
}

TEST(CRSCertRep, ContentInfoAndRegInfoDecodeAndEncodeBack) {
  Bytes theirs = Genconf("crs-certrep.cnf");
  ITEM der = Item(theirs);
  CRS_CERTREP body;
  ASSERT_EQ(GetCRSCertRep(&body, &der), 0);
  ASSERT_NE(body.certOrCRL.data, nullptr);
  EXPECT_EQ(body.certOrCRL.data, theirs.data() + 2) << "taken whole, in place";
  // The 37 bytes include the element's own tag and length, as the pointer starts directly after
  // the two-byte outer header.
  EXPECT_EQ(body.certOrCRL.len, 37u);
  EXPECT_EQ(Str(body.regInfo), "status=issued%00&");
  ITEM again = {nullptr, 0};
  ASSERT_EQ(SetCRSCertRep(&again, &body), 0);
  EXPECT_EQ(ToHex(Take(&again)), ToHex(theirs));
}

TEST(CRSCertRep, AbsentPartsStayNull) {
  const struct {
    const char *hex;
    bool cert, reg;
  } kCases[] = {
      {"3000", false, false},            // pending and failure answers
      {"30040402 6869", false, true},    // regInfo only
      {"30023000", true, false},         // an empty certOrCRL
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.hex);
    Bytes in = FromHex(c.hex);
    ITEM der = Item(in);
    CRS_CERTREP body;
    // Filling the struct with a pattern proves that the decoder itself writes the null pointers
    // for absent parts, instead of relying on the caller to clear them.
    std::memset(&body, 0x5A, sizeof body);
    ASSERT_EQ(GetCRSCertRep(&body, &der), 0);
    // Present but empty differs from absent: in "30023000" the inner 30 00 gives a non-null
    // pointer and is written back, while "3000" gives null for both parts.
    EXPECT_EQ(body.certOrCRL.data != nullptr, c.cert);
    EXPECT_EQ(body.regInfo.data != nullptr, c.reg);
    ITEM again = {nullptr, 0};
    ASSERT_EQ(SetCRSCertRep(&again, &body), 0);
    EXPECT_EQ(ToHex(Take(&again)), ToHex(in));
  }
}

TEST(CRSGetCert, IssuerSerialAndOptionalDecodeAndEncodeBack) {
  Bytes theirs = Genconf("crs-getcert.cnf");
  ITEM der = Item(theirs);
  CRS_GETCERT body;
  ASSERT_EQ(GetCRSGetCert(&body, &der), 0);
  EXPECT_EQ(NameText(body.issuer), "/C=US/O=Fixture Org/CN=Fixture CA");
  // The field holds the INTEGER's content octets as received, without tag and length. Dropping the
  // leading zero would break the byte-for-byte encoding below.
  EXPECT_EQ(Hex(body.serial), "00D2F01A") << "two's complement: the zero keeps it positive";
  EXPECT_EQ(Str(body.optional), "note");
  ITEM again = {nullptr, 0};
  ASSERT_EQ(SetCRSGetCert(&again, &body), 0);
  EXPECT_EQ(ToHex(Take(&again)), ToHex(theirs));
}

TEST(CRSGetCRL, IssuerTimeAndOptionalDecodeAndEncodeBack) {
  Bytes theirs = Genconf("crs-getcrl.cnf");
  ITEM der = Item(theirs);
  CRS_GETCRL body;
  ASSERT_EQ(GetCRSGetCRL(&body, &der), 0);
  EXPECT_EQ(NameText(body.issuer), "/CN=Fixture CA");
  // The year is the full number, not an offset from 1900 as in struct tm.
  EXPECT_EQ(body.time.year, 2024);
  EXPECT_EQ(body.time.month, 3);
  EXPECT_EQ(body.time.day, 15);
  EXPECT_EQ(body.time.hour, 12);
  EXPECT_EQ(body.time.minute, 30);
  EXPECT_EQ(body.time.second, 45);
  EXPECT_EQ(Str(body.optional), "dp");
  ITEM again = {nullptr, 0};
  ASSERT_EQ(SetCRSGetCRL(&again, &body), 0);
  EXPECT_EQ(ToHex(Take(&again)), ToHex(theirs));
}

TEST(CRSRevReq, EveryFieldDecodesAndEncodesBack) {
  Bytes theirs = Genconf("crs-revreq.cnf");
  ITEM der = Item(theirs);
  CRS_REVREQ body;
  ASSERT_EQ(GetCRSRevReq(&body, &der), 0);
  EXPECT_EQ(NameText(body.issuer), "/CN=Fixture CA");
  EXPECT_EQ(Hex(body.serial), "1006");
  ASSERT_EQ(body.reason.len, 1u);
  // Bits count from the top of the octet, so bit 1 is 0x80 >> 1 = 0x40. Two bits are in use, which
  // leaves the 6 unused bits expected next.
  EXPECT_EQ(body.reason.data[0], 0x40) << "keyCompromise, bit 1";
  EXPECT_EQ(body.reason.unusedBits, 6u);
  EXPECT_EQ(Str(body.challenge), "secret");
  EXPECT_EQ(Str(body.comment), "key lost");
  EXPECT_EQ(Str(body.optional), "extra");
  ITEM again = {nullptr, 0};
  ASSERT_EQ(SetCRSRevReq(&again, &body), 0);
  EXPECT_EQ(ToHex(Take(&again)), ToHex(theirs));
}

TEST(CRSRevReq, WithoutOptionalPartsOnlyIssuerSerialAndReasonAreWritten) {
  Bytes theirs = Genconf("crs-revreq.cnf");
  ITEM der = Item(theirs);
  CRS_REVREQ full;
  ASSERT_EQ(GetCRSRevReq(&full, &der), 0);
  // Zeroed first, so challenge, comment and optional have null data, which makes the encoder leave
  // them out. The three copied fields share memory with full.
  CRS_REVREQ bare = {};
  bare.issuer = full.issuer;
  bare.serial = full.serial;
  bare.reason = full.reason;
  ITEM out = {nullptr, 0};
  ASSERT_EQ(SetCRSRevReq(&out, &bare), 0);
  Bytes mine = Take(&out);
  // issuer (23 bytes), serial (4), reason (4) and nothing else.
  Bytes expected = {0x30, 31};
  // 23 + 4 + 4 = 31 bytes, taken from just after the two-byte outer header of the full body.
  expected.insert(expected.end(), theirs.begin() + 2, theirs.begin() + 2 + 31);
  EXPECT_EQ(ToHex(mine), ToHex(expected));
  ITEM back = Item(mine);
  CRS_REVREQ decoded;
  ASSERT_EQ(GetCRSRevReq(&decoded, &back), 0);
  EXPECT_EQ(decoded.challenge.data, nullptr);
  EXPECT_EQ(decoded.comment.data, nullptr);
  EXPECT_EQ(decoded.optional.data, nullptr);
}

TEST(CRSPassThru, DataAndNoDataEncodeAndDecode) {
  Bytes theirs = Genconf("crs-passthru.cnf");
  ITEM der = Item(theirs);
  CRS_PASSTHRU body;
  ASSERT_EQ(GetCRSPassThru(&body, &der), 0);
  EXPECT_EQ(Str(body.data), "op=ping%00&");
  ITEM again = {nullptr, 0};
  ASSERT_EQ(SetCRSPassThru(&again, &body), 0);
  EXPECT_EQ(ToHex(Take(&again)), ToHex(theirs));

  // Null data means no element at all, so the result is an empty SEQUENCE, 30 00, rather than one
  // holding an empty string.
  CRS_PASSTHRU none = {{nullptr, 0}};
  ASSERT_EQ(SetCRSPassThru(&again, &none), 0);
  EXPECT_EQ(ToHex(Take(&again)), "3000");
}

TEST(CRSBodies, MalformedInputGivesAnErrorCode) {
  Bytes getcert = Genconf("crs-getcert.cnf");
  // Bytes missing at the end of a valid body count as short input, while one byte too many is a
  // bad encoding. Octet 0x85 announces five length octets that do not follow, and this is expected
  // as a bad encoding, not as short input. "30023000" has an empty issuer and then no serial.
  const struct {
    const char *what;
    Bytes in;
    int status;
  } kCases[] = {
      {"cut short", Bytes(getcert.begin(), getcert.end() - 3), TK_KIT_INPUT_SHORT},
      {"trailing byte", [&] { Bytes b = getcert; b.push_back(0); return b; }(), TK_BAD_ENCODING},
      {"a SET instead of the SEQUENCE", [&] { Bytes b = getcert; b[0] = 0x31; return b; }(),
       TK_BAD_ENCODING},
      {"serial missing", FromHex("30023000"), TK_BAD_ENCODING},
      {"length octet 0x85", FromHex("3085"), TK_BAD_ENCODING},
      {"empty", {}, TK_KIT_INPUT_SHORT},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    ITEM der = Item(c.in);
    // The data pointer of an empty vector may be null. A real pointer with length 0 makes this
    // case test empty input rather than a null argument.
    if (!der.data) der.data = reinterpret_cast<unsigned char *>(const_cast<char *>(""));
    CRS_GETCERT body;
    EXPECT_EQ(GetCRSGetCert(&body, &der), c.status);
  }
  CRS_PASSTHRU p;
  EXPECT_EQ(GetCRSPassThru(&p, nullptr), TK_NULL_ARGUMENT);
  EXPECT_EQ(SetCRSPassThru(nullptr, &p), TK_NULL_ARGUMENT);
}

}  // namespace
