// PKCS#7 support operations: content types, ContentInfo wrapping and
// unwrapping, the contentType attribute, and the content source that reads
// a ContentInfo from a stream in pieces. Expected encodings are built here
// element by element; OIDs come from libcrypto.
#include <gtest/gtest.h>
#include <openssl/objects.h>

#include <string>
#include <vector>

#include "common/tmem.h"
#include "tests/messages/pkcsworld.h"
#include "toolkit/messages/contentsource.h"
#include "toolkit/messages/memioctx.h"
#include "toolkit/messages/pkcshead.h"

namespace thkq::test {
namespace {

// OBJ_txt2obj is called with 1, so it takes the dotted form and no names. The result is the
// contents octets alone, without tag and length; a caller that needs the whole element wraps it in
// Tlv(0x06, ...). "1.2.840.113549.1.7.1" gives nine octets, so its element is eleven long.
Bytes Oid(const char *dotted) {
  ASN1_OBJECT *o = OBJ_txt2obj(dotted, 1);
  Bytes out(OBJ_get0_data(o), OBJ_get0_data(o) + OBJ_length(o));
  ASN1_OBJECT_free(o);
  return out;
}

// Builds an element of indefinite length: tag, 0x80, the contents, then the 00 00 that ends it.
// Those last two octets are never written; they are left over from the zero fill. Three octets of
// contents give seven in all.
Bytes Indef(std::uint8_t tag, const Bytes &contents) {
  // Sized first: GCC 12 at -O3 misreads inserts into a two-byte vector.
  Bytes out(contents.size() + 4, 0);
  out[0] = tag;
  out[1] = 0x80;
  std::copy(contents.begin(), contents.end(), out.begin() + 2);
  return out;
}

// The left operand comes by value, so the caller's copy stays as it was and calls can be nested
// freely.
Bytes Cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Indexed by the toolkit's content type code. The codes start at 1, so slot 0 holds a null pointer
// and must not be passed to Oid.
const char *kOids[] = {nullptr, "1.2.840.113549.1.7.1", "1.2.840.113549.1.7.2",
                       "1.2.840.113549.1.7.3", "1.2.840.113549.1.7.4", "1.2.840.113549.1.7.5"};

// A view, not a copy: the ITEM points into b, so b must outlive it and must not be resized
// meanwhile. The const_cast is there because ITEM has a pointer to non-const data.
ITEM ItemOf(const Bytes &b) {
  return ITEM{const_cast<unsigned char *>(b.data()), static_cast<unsigned int>(b.size())};
}

// Copies the octets out, then frees the toolkit's buffer and clears the ITEM, so the same variable
// can be handed to another allocating call without a leak or a stale pointer.
Bytes Take(ITEM *i) {
  Bytes out(i->data, i->data + i->len);
  T_free(i->data);
  *i = {};
  return out;
}

TEST(ContentTypes, OidsAndCodes) {
  // Each code is checked in both directions: the OID must give the code, and the code's row must
  // hold the same OID octets.
  for (int code = 1; code <= 5; ++code) {
    SCOPED_TRACE(code);
    const Bytes oid = Oid(kOids[code]);
    const ITEM item = ItemOf(oid);
    int found = 0;
    EXPECT_EQ(GetContentTypeFromOID(&found, &item, nullptr), 0);
    EXPECT_EQ(found, code);
    const PKCS_CONTENT_TYPE *row = nullptr;
    ASSERT_EQ(FindContentTypeEntry(&row, code, nullptr), 0);
    EXPECT_EQ(Bytes(row->oid, row->oid + row->oidLen), oid);
  }
  // The second OID differs from the known ones in its last octet alone. The third is a proper
  // prefix of them, eight octets against nine, so a lookup that compared only the shorter length
  // would wrongly find a match.
  struct Case {
    const char *oid;
    int want;
  } cases[] = {{"2.16.840.1.113730.2.5", TK_NETSCAPE_SEQUENCE},
               {"1.2.840.113549.1.7.6", TK_BAD_ENCODING},
               {"1.2.840.113549.1.7", TK_BAD_ENCODING}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.oid);
    const Bytes oid = Oid(c.oid);
    const ITEM item = ItemOf(oid);
    int found = 0;
    EXPECT_EQ(GetContentTypeFromOID(&found, &item, nullptr), c.want);
  }
  const PKCS_CONTENT_TYPE *row = nullptr;
  for (int code : {0, 6, 8, -1}) EXPECT_EQ(FindContentTypeEntry(&row, code, nullptr), TK_BAD_ARGUMENT);
}

TEST(ContentInfo, WrapAndUnwrap) {
  const Bytes content = {0x02, 0x01, 0x00, 0x04, 0x02, 0xAB, 0xCD};  // INTEGER, OCTET STRING
  // The expected bytes show the one difference between types: data puts the content in an OCTET
  // STRING (0x04), the others in a SEQUENCE (0x30). For data the seven octets become 9 with their
  // header, 11 inside [0], 22 beside the 11 of the OID element, and 24 in all.
  struct Case {
    int code;
    Bytes expected;
  } cases[] = {
      {1, Tlv(0x30, Cat(Tlv(0x06, Oid(kOids[1])), Tlv(0xA0, Tlv(0x04, content))))},
      {3, Tlv(0x30, Cat(Tlv(0x06, Oid(kOids[3])), Tlv(0xA0, Tlv(0x30, content))))},
      {2, Tlv(0x30, Cat(Tlv(0x06, Oid(kOids[2])), Tlv(0xA0, Tlv(0x30, content))))},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    ITEM out{};
    const ITEM in = ItemOf(content);
    ASSERT_EQ(PrepareContentInfoFromContentAndTypeAlloc(&out, c.code, &in), 0);
    const Bytes der = Take(&out);
    EXPECT_EQ(der, c.expected);
    ITEM element{};
    int code = 0;
    const ITEM whole = ItemOf(der);
    ASSERT_EQ(GetContentAndTypeFromContentInfo(&element, &code, &whole), 0);
    EXPECT_EQ(code, c.code);
    ITEM inner{};
    // Unwrapping must give back exactly what was wrapped, without the 0x04 or 0x30 header. The
    // inner ITEM is not freed here, and der stays alive while it is read.
    ASSERT_EQ(CheckAndGetInnerContent(&inner, &whole, c.code, 1), 0);
    EXPECT_EQ(Bytes(inner.data, inner.data + inner.len), content);
  }
  ITEM out{};
  const ITEM in = ItemOf(content);
  // Code 9 names no content type. The output must stay untouched on this failure, so there is
  // nothing to free.
  EXPECT_EQ(PrepareContentInfoFromContentAndTypeAlloc(&out, 9, &in), TK_BAD_ARGUMENT);
  EXPECT_EQ(out.data, nullptr);
}

// The head alone, for content already in place: with the content behind it
// it is the whole ContentInfo, whichever length octets the sizes take.
TEST(ContentInfo, HeadBeforeContentInPlace) {
  // The sizes lie around the points where a DER length grows by an octet: 128, 256 and 65536. The
  // enclosing elements cross these points earlier than the content does: with 127 octets the inner
  // length is still the single octet 7F, while [0] holds 129 and needs 81 81.
  for (std::size_t size : {0u, 1u, 100u, 127u, 128u, 200u, 255u, 256u, 65535u, 65536u, 70000u}) {
    for (int code : {1, 3}) {
      SCOPED_TRACE(testing::Message() << size << " bytes, type " << code);
      const Bytes content(size, 0x5A);
      unsigned char head[PKCS_CONTENT_INFO_HEAD_MAX];
      unsigned int headLen = 0;
      ASSERT_EQ(PrepareContentInfoHead(head, &headLen, code, static_cast<unsigned>(size)), 0);
      Bytes whole(head, head + headLen);
      whole.insert(whole.end(), content.begin(), content.end());
      EXPECT_EQ(whole, Tlv(0x30, Cat(Tlv(0x06, Oid(kOids[code])),
                                     Tlv(0xA0, Tlv(code == 1 ? 0x04 : 0x30, content)))));
      ITEM out{};
      const ITEM in = ItemOf(content);
      // The allocating function must agree octet for octet with the head plus the content, so the
      // two ways of wrapping cannot drift apart.
      ASSERT_EQ(PrepareContentInfoFromContentAndTypeAlloc(&out, code, &in), 0);
      EXPECT_EQ(Take(&out), whole);
    }
  }
  unsigned char head[PKCS_CONTENT_INFO_HEAD_MAX];
  unsigned int headLen = 0;
  EXPECT_EQ(PrepareContentInfoHead(head, &headLen, 9, 1), TK_BAD_ARGUMENT);
  // Only the size is passed, so no such content has to exist. With four length octets each, the
  // inner headers and the OID add 6 + 6 + 11 = 23, so the outermost length is 0xFFFFFF17 and still
  // fits 32 bits.
  ASSERT_EQ(PrepareContentInfoHead(head, &headLen, 3, 0xFFFFFF00u), 0);
  EXPECT_LE(headLen, unsigned{PKCS_CONTENT_INFO_HEAD_MAX});
}

TEST(ContentInfo, IndefiniteSignedData) {
  const Bytes content = {0x02, 0x01, 0x01};
  ITEM out{};
  const ITEM in = ItemOf(content);
  // For signedData all three wrappers become indefinite, so the encoding ends in six zero octets.
  // Three octets of content grow to 7, then 11, then 22 with the OID element, then 26.
  ASSERT_EQ(PrepareIndefContentInfoFromContentAndTypeAlloc(&out, 2, &in, nullptr), 0);
  const Bytes der = Take(&out);
  EXPECT_EQ(der, Indef(0x30, Cat(Tlv(0x06, Oid(kOids[2])), Indef(0xA0, Indef(0x30, content)))));
  ITEM inner{};
  const ITEM whole = ItemOf(der);
  ASSERT_EQ(CheckAndGetInnerContent(&inner, &whole, 2, 1), 0);
  EXPECT_EQ(Bytes(inner.data, inner.data + inner.len), content);
  // Other types keep definite lengths.
  ASSERT_EQ(PrepareIndefContentInfoFromContentAndTypeAlloc(&out, 3, &in, nullptr), 0);
  EXPECT_EQ(Take(&out), Tlv(0x30, Cat(Tlv(0x06, Oid(kOids[3])), Tlv(0xA0, Tlv(0x30, content)))));
}

TEST(ContentInfo, CheckAndGetInnerContent) {
  const Bytes plain = {'h', 'e', 'l', 'l', 'o'};
  const Bytes data = Tlv(0x30, Cat(Tlv(0x06, Oid(kOids[1])), Tlv(0xA0, Tlv(0x04, plain))));
  // With a type that does not match, the require argument picks the error: TK_OTHER_CONTENT_TYPE
  // when it is 1, TK_BAD_ARGUMENT when it is 0. Input that is no ContentInfo passes through
  // unchanged for data or for code 0, but is an encoding error for enveloped.
  struct Case {
    const char *name;
    Bytes input;
    int code, require, want;
    Bytes out;
  } cases[] = {
      {"data, required data", data, 1, 1, 0, plain},
      {"data, required enveloped", data, 3, 1, TK_OTHER_CONTENT_TYPE, {}},
      {"data, enveloped not required", data, 3, 0, TK_BAD_ARGUMENT, {}},
      {"plain bytes as data", plain, 1, 1, 0, plain},
      {"plain bytes, no type", plain, 0, 0, 0, plain},
      {"plain bytes as enveloped", plain, 3, 1, TK_BAD_ENCODING, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ITEM out{};
    const ITEM in = ItemOf(c.input);
    EXPECT_EQ(CheckAndGetInnerContent(&out, &in, c.code, c.require), c.want);
    if (!c.want) {
      EXPECT_EQ(Bytes(out.data, out.data + out.len), c.out);
    }
  }
}

TEST(ContentTypeAttribute, SetReplacesAndGetReads) {
  AttributesObject a = nullptr;
  ASSERT_EQ(CreateAttributesObject(&a), 0);
  int code = 0;
  // With no contentType attribute in the set, reading it is an error and not a default type.
  EXPECT_EQ(GetContentTypeAttribute(&code, a, nullptr), TK_BAD_ENCODING);
  for (int want : {1, 3, 2}) {
    ASSERT_EQ(SetContentTypeAttribute(a, want, nullptr), 0);
    EXPECT_EQ(GetContentTypeAttribute(&code, a, nullptr), 0);
    EXPECT_EQ(code, want);
  }
  unsigned int count = 0;
  const Bytes type = Oid("1.2.840.113549.1.9.3");
  EXPECT_EQ(GetAttributeValueCount(&count, a, type.data(), static_cast<unsigned>(type.size()),
                                   nullptr),
            0);
  // Three types were set one after another, so a count of one shows that setting replaces the
  // value and does not add to it.
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(SetContentTypeAttribute(a, 7, nullptr), TK_BAD_ARGUMENT);
  DestroyAttributesObject(&a);
}

// ---- The content source ----------------------------------------------------------------

struct SourceRun {
  // Zero once the source has reported its end; otherwise the first failure, from opening or from a
  // later piece. Pieces read before a failure stay in contents.
  int status = 0;
  Bytes contents;
  Bytes header;
  unsigned pieces = 0;
};

// Reads a stream of the bytes through a source in small stream reads.
SourceRun ReadSource(const Bytes &input, int raw, int code) {
  SourceRun r;
  unsigned char *copy = static_cast<unsigned char *>(T_malloc(static_cast<unsigned>(input.size())));
  std::copy(input.begin(), input.end(), copy);
  ITEM initial = {copy, static_cast<unsigned int>(input.size())};
  IO_CTX io{};
  EXPECT_EQ(CreateMemIOContext(&io, &initial), 0);
  CONTENT_SOURCE src{};
  r.status = OpenContentSource(&src, &io, raw, code);
  if (!r.status) {
    r.header.assign(src.header, src.header + src.headerLen);
    for (;;) {
      unsigned char *piece = nullptr;
      unsigned int len = 0;
      int done = 0;
      r.status = NextContentPiece(&src, &piece, &len, &done);
      // The piece of the call that reports done is not appended. The source must therefore deliver
      // all its content before that call, or the comparisons of contents would fail.
      if (r.status || done) break;
      r.contents.insert(r.contents.end(), piece, piece + len);
      ++r.pieces;
    }
  }
  // The source is closed before the stream it reads from, and also after an open that failed.
  CloseContentSource(&src);
  DestroyMemIOContext(&io, 1);
  return r;
}

TEST(ContentSource, ContentInfoShapes) {
  const Bytes body = Pseudo(250003, 3);
  const Bytes inner = Cat(Tlv(0x02, {1}), Tlv(0x04, body));
  const Bytes oid = Tlv(0x06, Oid(kOids[3]));
  struct Case {
    const char *name;
    Bytes input;
    int code, want;
  } cases[] = {
      {"all definite", Tlv(0x30, Cat(oid, Tlv(0xA0, Tlv(0x30, inner)))), 3, 0},
      {"all indefinite", Indef(0x30, Cat(oid, Indef(0xA0, Indef(0x30, inner)))), 3, 0},
      {"indefinite inside definite", Tlv(0x30, Cat(oid, Tlv(0xA0, Indef(0x30, inner)))), 3, 0},
      {"definite inside indefinite", Indef(0x30, Cat(oid, Indef(0xA0, Tlv(0x30, inner)))), 3, 0},
      {"another type", Tlv(0x30, Cat(oid, Tlv(0xA0, Tlv(0x30, inner)))), 2,
       TK_OTHER_CONTENT_TYPE},
      {"bytes after it", Cat(Tlv(0x30, Cat(oid, Tlv(0xA0, Tlv(0x30, inner)))), {0}), 3,
       TK_BAD_ENCODING},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const SourceRun r = ReadSource(c.input, 0, c.code);
    EXPECT_EQ(r.status, c.want);
    if (c.want) continue;
    EXPECT_EQ(r.contents, inner);
    // The 250011 octets must arrive in at least three pieces, which shows that the source does not
    // gather the whole content first.
    EXPECT_GE(r.pieces, 3u);
  }
  // Cut short, and a broken end-of-contents.
  Bytes cut = Tlv(0x30, Cat(oid, Tlv(0xA0, Tlv(0x30, inner))));
  cut.resize(cut.size() - 10);
  EXPECT_EQ(ReadSource(cut, 0, 3).status, TK_BAD_ENCODING);
  Bytes broken = Indef(0x30, Cat(oid, Indef(0xA0, Indef(0x30, inner))));
  // The encoding ends in three pairs of zeros: the content's, the one for [0], and the outermost.
  // This octet is the second of the middle pair, so the end of [0] reads 00 01.
  broken[broken.size() - 3] = 1;
  EXPECT_EQ(ReadSource(broken, 0, 3).status, TK_BAD_ENCODING);
  Bytes cutIndef = Indef(0x30, Cat(oid, Indef(0xA0, Indef(0x30, inner))));
  // Removes the outermost end-of-contents only. The content is complete at that point, but the
  // source must still fail and not report a normal end.
  cutIndef.resize(cutIndef.size() - 2);
  EXPECT_EQ(ReadSource(cutIndef, 0, 3).status, TK_BAD_ENCODING);
}

TEST(ContentSource, RawAndPlainData) {
  const Bytes body = Pseudo(100001, 4);
  for (int raw : {0, 1}) {
    const SourceRun r = ReadSource(body, raw, 1);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.contents, body);
    EXPECT_TRUE(r.header.empty());
  }
  const SourceRun empty = ReadSource({}, 1, 1);
  EXPECT_EQ(empty.status, 0);
  EXPECT_TRUE(empty.contents.empty());
  // Plain bytes are no enveloped content.
  EXPECT_EQ(ReadSource(body, 0, 3).status, TK_BAD_ENCODING);
  // Data in a ContentInfo gives its octets.
  const Bytes data = Tlv(0x30, Cat(Tlv(0x06, Oid(kOids[1])), Tlv(0xA0, Tlv(0x04, body))));
  const SourceRun wrapped = ReadSource(data, 0, 1);
  EXPECT_EQ(wrapped.status, 0);
  EXPECT_EQ(wrapped.contents, body);
}

// Data as a constructed OCTET STRING (BER): the octets of its segments, in
// order, across the source's pieces; a malformed string is refused.
TEST(ContentSource, DataInSegments) {
  const Bytes body = Pseudo(230001, 6);
  const auto part = [&](std::size_t from, std::size_t to) {
    return Bytes(body.begin() + static_cast<long>(from), body.begin() + static_cast<long>(to));
  };
  // Three segments, one of them empty, the longest across a piece boundary.
  const Bytes segments = Cat(Cat(Tlv(0x04, part(0, 7)), Tlv(0x04, {})),
                             Tlv(0x04, part(7, body.size())));
  // In reading order: octets 0 to 5 as a plain segment, then an indefinite string holding 5 to 100
  // and a definite string with 100 to 150, then the rest. Reading the segments depth first
  // therefore gives the body back in order.
  const Bytes nested = Cat(Tlv(0x04, part(0, 5)),
                           Cat(Indef(0x24, Cat(Tlv(0x04, part(5, 100)), Tlv(0x24, Tlv(0x04, part(100, 150))))),
                               Tlv(0x04, part(150, body.size()))));
  const Bytes oid = Tlv(0x06, Oid(kOids[1]));
  auto info = [&](const Bytes &string, bool indefinite) {
    return indefinite ? Indef(0x30, Cat(oid, Indef(0xA0, string)))
                      : Tlv(0x30, Cat(oid, Tlv(0xA0, string)));
  };
  // Puts the given number of indefinite strings around one plain segment, so the nesting can be
  // set to the limit and to one past it.
  auto deep = [&](int levels) {
    Bytes string = Tlv(0x04, body);
    for (int i = 0; i < levels; ++i) string = Indef(0x24, string);
    return string;
  };
  const Bytes definite = info(Tlv(0x24, segments), false);
  Bytes shortString = Tlv(0x24, Cat(Tlv(0x04, part(0, 7)), Tlv(0x04, part(7, 20))));
  // The segments take 9 + 15 = 24 octets, so the length octet is 0x18 and becomes 0x17. This works
  // because the string is short enough for a length of one octet.
  shortString[1] = static_cast<std::uint8_t>(shortString[1] - 1);  // the last segment overruns it
  struct Case {
    const char *name;
    Bytes input;
    int want;
  } cases[] = {
      {"indefinite, in indefinite wrappers", info(Indef(0x24, segments), true), 0},
      {"indefinite, in definite wrappers", info(Indef(0x24, segments), false), 0},
      {"definite", definite, 0},
      {"definite, in indefinite wrappers", info(Tlv(0x24, segments), true), 0},
      {"nested strings", info(Indef(0x24, nested), false), 0},
      {"a segment of another type", info(Indef(0x24, Cat(segments, Tlv(0x05, {}))), true),
       TK_BAD_ENCODING},
      {"a segment past the string's end", info(shortString, true), TK_BAD_ENCODING},
      {"no end-of-contents", Indef(0x30, Cat(oid, Indef(0xA0, Cat(Bytes{0x24, 0x80}, segments)))),
       TK_BAD_ENCODING},
      {"cut short", Bytes(definite.begin(), definite.end() - 100), TK_BAD_ENCODING},
      {"bytes after it", Cat(info(Indef(0x24, segments), false), {0}), TK_BAD_ENCODING},
      {"nested as deep as allowed", info(deep(CONTENT_STRING_NEST), true), 0},
      {"nested too deep", info(deep(CONTENT_STRING_NEST + 1), true), TK_BAD_ENCODING},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const SourceRun r = ReadSource(c.input, 0, 1);
    EXPECT_EQ(r.status, c.want);
    if (c.want) continue;
    EXPECT_EQ(r.contents, body);
    EXPECT_TRUE(r.header.empty());
  }
  // The wrappers' definite lengths must agree with where the string ends.
  const Bytes inner = Cat(Indef(0x24, segments), {0, 0});
  // The two extra zeros follow the string's own end but lie within the definite length of [0]. The
  // wrappers agree with each other, yet the string stops two octets before they do.
  EXPECT_EQ(ReadSource(Tlv(0x30, Cat(oid, Tlv(0xA0, inner))), 0, 1).status, TK_BAD_ENCODING);
  // Other types are never segments.
  EXPECT_EQ(ReadSource(Tlv(0x30, Cat(Tlv(0x06, Oid(kOids[3])), Tlv(0xA0, Tlv(0x24, segments)))),
                       0, 3)
                .status,
            TK_BAD_ARGUMENT);
}

}  // namespace
}  // namespace thkq::test
