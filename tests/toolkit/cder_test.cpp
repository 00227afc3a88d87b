/*
 * Parses BER elements into a tree of nodes, edits the tree and re-encodes it, comparing each
 * result with hand-written hex or with what the OpenSSL command line reads. A parsed node keeps
 * its input octets, indefinite lengths included, until an edit rewrites its header with a definite
 * length. Children obtained from a node stay part of its tree, so a change made through a child
 * also changes the lengths of the elements above it. Appending and inserting take copies, which
 * lets one source node be used several times.
 */
#include "toolkit/objects/cder.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "common/tmem.h"
#include "tests/support/testsupport.h"

using thkq::test::Bytes;
using thkq::test::FromHex;
using thkq::test::ToHex;

namespace {

// Points at the vector's own storage without copying, so the vector must outlive the item. This is
// why the tests keep their input in named variables.
ITEM ItemOf(const Bytes &b) { return ITEM{const_cast<unsigned char *>(b.data()), static_cast<unsigned>(b.size())}; }
Bytes BytesOf(const ITEM &i) { return Bytes(i.data, i.data + i.len); }
// Copies the octets out at once, so the result can be kept and compared after the node has
// changed.
Bytes Encoding(const CDER &n) {
  ITEM i;
  n.GetDEREncoding(&i);
  return BytesOf(i);
}
Bytes Contents(const CDER &n) {
  ITEM i;
  n.GetDERContents(&i);
  return BytesOf(i);
}
std::string Hex(const Bytes &b) { return ToHex(b); }
// Goes through bytes and back, so the spaces in a literal do not matter when it is compared with
// the output of Hex.
std::string H(const char *hex) { return ToHex(FromHex(hex)); }

// At most four length octets are read: 84 00 00 00 01 is accepted although it is not minimal, and
// 85 is refused even for the value 1. A child that runs past its parent gives
// CDER_E_NOT_ONE_ELEMENT inside a definite length, but CDER_E_DATA_ENDS inside an indefinite one,
// where no end is known.
TEST(CderParse, Table) {
  const struct {
    const char *name, *hex;
    int status;
  } cases[] = {
      {"definite sequence", "30 03 02 01 05", 0},
      {"indefinite sequence", "30 80 02 01 05 00 00", 0},
      {"trailing byte", "30 03 02 01 05 FF", CDER_E_NOT_ONE_ELEMENT},
      {"primitive with indefinite length", "04 80 01 02 00 00", CDER_E_LENGTH_FORM},
      {"length octet 0x85", "04 85 00 00 00 00 01 AA", CDER_E_LENGTH_FORM},
      {"length octet 0xFF", "04 FF", CDER_E_LENGTH_FORM},
      {"empty input", "", CDER_E_DATA_ENDS},
      {"tag only", "30", CDER_E_DATA_ENDS},
      {"contents cut short", "04 05 01 02", CDER_E_DATA_ENDS},
      {"long length cut short", "04 82 01", CDER_E_DATA_ENDS},
      {"high tag cut short", "1F 81", CDER_E_DATA_ENDS},
      {"child runs past the contents", "30 04 02 03 05 00", CDER_E_NOT_ONE_ELEMENT},
      {"indefinite without end octets", "30 80 02 01 05", CDER_E_DATA_ENDS},
      {"indefinite with a child past the end", "30 80 02 05 00 00", CDER_E_DATA_ENDS},
      {"indefinite with a bad nested header", "30 80 02 85 00 00", CDER_E_LENGTH_FORM},
      {"nested indefinite primitive", "30 06 04 80 00 00 00 00", CDER_E_LENGTH_FORM},
      {"four length octets", "04 84 00 00 00 01 AA", 0},
      {"length beyond 32 bits of data", "04 84 FF FF FF FF AA", CDER_E_DATA_ENDS},
      {"high tag number", "BF 87 68 03 02 01 05", 0},
      {"empty sequence", "30 00", 0},
  };
  for (const auto &c : cases) {
    Bytes in = FromHex(c.hex);
    ITEM item = ItemOf(in);
    CDER node;
    EXPECT_EQ(node.SetDEREncoding(&item, 0), c.status) << c.name;
    if (c.status == 0) {
      EXPECT_EQ(Hex(Encoding(node)), Hex(in)) << c.name << ": keeps its own encoding";
    } else {
      EXPECT_EQ(Encoding(node).size(), 0u) << c.name << ": a failed parse leaves it empty";
      EXPECT_TRUE(node.IsLeaf());
      EXPECT_EQ(node.GetDERCount(), 0u);
    }
  }
}

TEST(CderParse, IndefiniteThenAppendRewritesDefinite) {
  Bytes in = FromHex("30 80 02 01 05 00 00");
  ITEM item = ItemOf(in);
  CDER root;
  ASSERT_EQ(root.SetDEREncoding(&item, 0), 0);
  EXPECT_FALSE(root.IsLeaf());
  ASSERT_EQ(root.GetDERCount(), 1u);
  CDER *child = nullptr;
  ASSERT_EQ(root.GetDER(&child, 0), 0);
  EXPECT_EQ(Hex(Encoding(*child)), H("02 01 05"));
  ITEM contents;
  root.GetDERContents(&contents);
  // The contents leave out the two end octets: 7 in all, less 2 for the header and 2 for the end,
  // gives 3.
  EXPECT_EQ(contents.len, 3u);
  ITEM whole;
  root.GetDEREncoding(&whole);
  EXPECT_EQ(whole.len, 7u);
  EXPECT_EQ(contents.data, whole.data + 2) << "contents start at the INTEGER";
  unsigned tag = 0;
  root.GetDERType(&tag);
  // The indefinite form is reported as a flag on top of the tag, so a plain comparison with 0x30
  // fails until the node has been re-encoded.
  EXPECT_EQ(tag, 0x30u | CDER_INDEFINITE);
  int der = 1;
  root.IsDER(&der);
  EXPECT_EQ(der, 0);
  EXPECT_EQ(root.IsDefiniteLen(), 0);

  CDER seven;
  Bytes seven_bytes = FromHex("07");
  ITEM seven_contents = ItemOf(seven_bytes);
  ASSERT_EQ(seven.SetDERContents(&seven_contents, 2, 0), 0);
  // Starts at a value that cannot be right, to show that AppendDER stores the position of the new
  // child, here 1.
  unsigned index = 9;
  ASSERT_EQ(root.AppendDER(&seven, &index), 0);
  EXPECT_EQ(index, 1u);
  // The edit replaces the 80 by a real length and drops the end octets: two INTEGERs of 3 octets
  // each make 06.
  EXPECT_EQ(Hex(Encoding(root)), H("30 06 02 01 05 02 01 07"));
  root.GetDERType(&tag);
  EXPECT_EQ(tag, 0x30u);
  root.IsDER(&der);
  EXPECT_EQ(der, 1);
}

TEST(CderParse, IsDerSeesTheInnermostIndefinite) {
  Bytes in = FromHex("30 09 30 07 30 80 02 01 05 00 00");
  ITEM item = ItemOf(in);
  CDER root;
  ASSERT_EQ(root.SetDEREncoding(&item, 0), 0);
  int der = 1;
  root.IsDER(&der);
  // IsDER looks through the whole tree, while IsDefiniteLen further down judges a node by its own
  // header alone. The outer two levels are definite here and only the third is not.
  EXPECT_EQ(der, 0);
  CDER *mid = nullptr, *inner = nullptr;
  ASSERT_EQ(root.GetDER(&mid, 0), 0);
  ASSERT_EQ(mid->GetDER(&inner, 0), 0);
  EXPECT_EQ(root.IsDefiniteLen(), 1);
  EXPECT_EQ(inner->IsDefiniteLen(), 0);
  // Re-emitting the innermost element makes the whole tree DER.
  ASSERT_EQ(inner->RecalcLen(), 0);
  // The innermost element loses its two end octets and goes from 7 octets to 5, so the lengths
  // above it fall from 07 to 05 and from 09 to 07.
  EXPECT_EQ(Hex(Encoding(root)), H("30 07 30 05 30 03 02 01 05"));
  root.IsDER(&der);
  EXPECT_EQ(der, 1);
}

TEST(CderParse, BuriedOctetStringOnlyWhenAskedAndStrict) {
  Bytes in = FromHex("04 05 30 03 02 01 05");
  ITEM item = ItemOf(in);
  EXPECT_EQ(IsBuriedConstructed(&item), 1);
  CDER node;
  ASSERT_EQ(node.SetDEREncoding(&item, 0), 0);
  EXPECT_TRUE(node.IsLeaf());
  // The second argument asks the parser to look inside an OCTET STRING whose contents are
  // themselves an element. Parsing into the same node replaces its former tree.
  ASSERT_EQ(node.SetDEREncoding(&item, 1), 0);
  EXPECT_FALSE(node.IsLeaf());
  ASSERT_EQ(node.GetDERCount(), 1u);
  ASSERT_EQ(node.SetDEREncodingSimple(&item, 1, 1), 0);
  EXPECT_TRUE(node.IsLeaf()) << "the tolerant parse does not descend";
  // In order: an octet after the OCTET STRING, an octet after the element inside it, no contents,
  // a constructed tag, a tag number that continues in further octets, and an inner length longer
  // than the data.
  const char *not_buried[] = {"04 03 02 01 05 FF", "04 04 02 01 05 FF", "04 00", "24 03 02 01 05",
                              "1F 04 03 02 01 05", "04 02 02 05"};
  for (const char *hex : not_buried) {
    Bytes b = FromHex(hex);
    ITEM i = ItemOf(b);
    EXPECT_EQ(IsBuriedConstructed(&i), 0) << hex;
  }
}

TEST(CderParse, TolerantParseKeepsTheBytes) {
  // The inner SEQUENCE's child claims more than it holds.
  Bytes in = FromHex("30 06 30 04 02 05 01 02");
  ITEM item = ItemOf(in);
  CDER node;
  EXPECT_EQ(node.SetDEREncodingSimple(&item, 0, 0), CDER_E_NOT_ONE_ELEMENT);
  // The last argument makes the parse tolerant: what cannot be divided further stays a leaf with
  // its octets intact, instead of failing the whole input.
  ASSERT_EQ(node.SetDEREncodingSimple(&item, 0, 1), 0);
  EXPECT_EQ(Hex(Encoding(node)), Hex(in));
  ASSERT_EQ(node.GetDERCount(), 1u);
  CDER *inner = nullptr;
  ASSERT_EQ(node.GetDER(&inner, 0), 0);
  EXPECT_TRUE(inner->IsLeaf());
  EXPECT_EQ(inner->GetDERCount(), 0u);
}

// Wraps a NULL in the given number of SEQUENCEs. Either form adds four octets a level, and the
// definite one uses two length octets even for small sizes, so the total has to stay below 65536.
Bytes Nested(int depth, bool indefinite) {
  Bytes b = FromHex("05 00");
  for (int i = 0; i < depth; ++i) {
    Bytes outer;
    if (indefinite) {
      outer = {0x30, 0x80};
      outer.insert(outer.end(), b.begin(), b.end());
      outer.push_back(0);
      outer.push_back(0);
    } else {
      outer = {0x30, 0x82, static_cast<uint8_t>(b.size() >> 8), static_cast<uint8_t>(b.size())};
      outer.insert(outer.end(), b.begin(), b.end());
    }
    b = outer;
  }
  return b;
}

TEST(CderParse, DepthIsBounded) {
  for (bool indefinite : {false, true}) {
    // The NULL at the centre is a level too, so CDER_MAX_DEPTH - 1 SEQUENCEs make exactly
    // CDER_MAX_DEPTH levels, which must still parse.
    Bytes ok = Nested(CDER_MAX_DEPTH - 1, indefinite);
    ITEM item = ItemOf(ok);
    CDER node;
    EXPECT_EQ(node.SetDEREncoding(&item, 0), 0) << indefinite;
    Bytes deep = Nested(CDER_MAX_DEPTH + 200, indefinite);
    item = ItemOf(deep);
    EXPECT_EQ(node.SetDEREncoding(&item, 0), CDER_E_LENGTH_FORM) << indefinite;
    unsigned total = 0;
    if (indefinite) {
      // Finding the end of an indefinite element means following the nesting inside it, so this
      // function needs the depth limit as well.
      EXPECT_EQ(GetIndefiniteElementLen(&total, &item), CDER_E_LENGTH_FORM);
    }
  }
}

TEST(CderParse, HeaderDecoding) {
  Bytes in = FromHex("BF 87 68 81 03 02 01 05");
  unsigned total = 0, tag = 0, extra = 0;
  ITEM contents;
  // Three tag octets, two length octets and three of contents make 8. The tag is reported as its
  // first octet only, with the two that follow it counted in extra, so the contents start at
  // offset 5.
  ASSERT_EQ(BERDecodeType(&total, &tag, &extra, &contents, in.data(), in.size()), 0);
  EXPECT_EQ(total, 8u);
  EXPECT_EQ(tag, 0xBFu);
  EXPECT_EQ(extra, 2u);
  EXPECT_EQ(contents.data, in.data() + 5);
  EXPECT_EQ(contents.len, 3u);
  Bytes indef = FromHex("A0 80 30 80 00 00 04 01 AA 00 00 FF");
  ASSERT_EQ(BERDecodeType(&total, &tag, &extra, &contents, indef.data(), indef.size()), 0);
  // The header alone does not tell where an indefinite element ends, so both lengths come back as
  // 0 and the caller has to search for the end.
  EXPECT_EQ(total, 0u);
  EXPECT_EQ(tag, 0xA0u | CDER_INDEFINITE);
  EXPECT_EQ(contents.len, 0u);
  ITEM whole = ItemOf(indef);
  ASSERT_EQ(GetIndefiniteElementLen(&total, &whole), 0);
  // The header takes 2 octets, the nested indefinite element 4, the OCTET STRING 3 and the end
  // octets 2, which makes 11. The end octets of the nested element must not be taken for the outer
  // ones, and the FF after the element is not counted.
  EXPECT_EQ(total, 11u);
  ASSERT_EQ(CDER::BERDecodeTypeAndIndefinite(&total, &tag, &extra, &contents, indef.data(),
                                             indef.size()),
            0);
  EXPECT_EQ(total, 11u);
  EXPECT_EQ(contents.len, 7u) << "without the end-of-contents octets";
  EXPECT_EQ(IsConstructed(&whole), 1);
  Bytes prim = FromHex("04 01 AA");
  ITEM p = ItemOf(prim);
  EXPECT_EQ(IsConstructed(&p), 0);
  // Judged from a header the engine reads: a constructed bit alone is not enough.
  for (const char *bad : {"3F", "2F", "3F 81", "A0 85 0000000001"}) {
    Bytes b = FromHex(bad);
    ITEM i = ItemOf(b);
    EXPECT_EQ(IsConstructed(&i), 0) << bad;
  }
}

TEST(CderEncode, LengthForms) {
  // The sizes lie on both sides of each step in the length form: 127 is the last that fits a
  // single octet, 255 the last with one octet after 81 and 65535 the last with two after 82.
  for (unsigned n : {0u, 1u, 127u, 128u, 200u, 255u, 256u, 300u, 65535u, 65536u}) {
    Bytes contents(n, 0x5A);
    ITEM c = ItemOf(contents);
    CDER node;
    ASSERT_EQ(node.SetDERContents(&c, 4, 0), 0);
    Bytes enc = Encoding(node);
    // Oracle: OpenSSL's own reading of the element.
    std::string parsed = thkq::test::Openssl({"asn1parse", "-inform", "DER"},
                                             std::string(enc.begin(), enc.end()));
    std::ostringstream want;
    // asn1parse pads the length to at least four places, so the expected text needs the same
    // padding; 65536 simply runs wider.
    want << "l=" << std::setw(4) << n << " prim: OCTET STRING";
    EXPECT_NE(parsed.find(want.str()), std::string::npos) << parsed;
    EXPECT_EQ(Contents(node), contents);
  }
  Bytes c200(200, 1), c300(300, 2);
  CDER a, b;
  ITEM i200 = ItemOf(c200), i300 = ItemOf(c300);
  ASSERT_EQ(a.SetDERContents(&i200, 4, 0), 0);
  ASSERT_EQ(b.SetDERContents(&i300, 4, 0), 0);
  Bytes ea = Encoding(a), eb = Encoding(b);
  // 200 is C8, which has its top bit set and so needs the 81 in front. 300 is 0x012C and takes two
  // octets after 82.
  EXPECT_EQ(Hex(Bytes(ea.begin(), ea.begin() + 3)), H("04 81 C8"));
  EXPECT_EQ(ea.size(), 203u);
  EXPECT_EQ(Hex(Bytes(eb.begin(), eb.begin() + 4)), H("04 82 01 2C"));
  EXPECT_EQ(eb.size(), 304u);
}

TEST(CderEncode, DigestBytesStayAsTheyAre) {
  // An INTEGER made from a digest keeps its bytes: no zero added or removed.
  Bytes digest = FromHex("00 00 FF 10");
  ITEM d = ItemOf(digest);
  CDER node;
  ASSERT_EQ(node.SetDERContents(&d, 2, 0), 0);
  EXPECT_EQ(Hex(Encoding(node)), H("02 04 00 00 FF 10"));
}

TEST(CderEncode, DerEncodeTypeAndAlloc) {
  Bytes contents = FromHex("01 02 03");
  ITEM c = ItemOf(contents);
  ITEM out = {nullptr, 0};
  // With a null data pointer the call only reports the length needed, here 2 + 3 = 5. The caller
  // then supplies a buffer and its size, and a size of 4 is refused.
  ASSERT_EQ(DEREncodeType(&out, 0, 0x04, 0, &c), 0);
  EXPECT_EQ(out.len, 5u);
  unsigned char buf[5];
  out.data = buf;
  EXPECT_EQ(DEREncodeType(&out, 4, 0x04, 0, &c), CDER_E_BUFFER);
  ASSERT_EQ(DEREncodeType(&out, 5, 0x04, 0, &c), 0);
  EXPECT_EQ(Hex(Bytes(buf, buf + 5)), H("04 03 01 02 03"));
  // A first tag octet continues in further octets exactly when its low five bits are all ones.
  // 0x04 with one further octet and 0x1F with none both break that rule.
  EXPECT_EQ(DEREncodeType(&out, 5, 0x04, 1, &c), CDER_E_LENGTH_FORM);
  EXPECT_EQ(DEREncodeType(&out, 5, 0x1F, 0, &c), CDER_E_LENGTH_FORM);
  ITEM alloc = {nullptr, 0};
  ASSERT_EQ(BEREncodeAnyAlloc(&alloc, &c, 0x80), 0);
  EXPECT_EQ(Hex(BytesOf(alloc)), H("80 03 01 02 03"));
  T_free(alloc.data);
}

TEST(CderEdit, BuildGetCertBody) {
  Bytes issuer = thkq::test::FromHex("30 0D 31 0B 30 09 06 03 55 04 03 0C 02 43 41");
  ITEM issuerItem = ItemOf(issuer);
  CDER issuerNode, serialNode, body;
  ASSERT_EQ(issuerNode.SetDEREncoding(&issuerItem, 0), 0);
  Bytes serial = FromHex("01 23");
  ITEM serialItem = ItemOf(serial);
  ASSERT_EQ(serialNode.SetDERContents(&serialItem, 2, 0), 0);
  // Giving an empty node a constructed type turns it into an empty SEQUENCE that can take
  // children; without it, the appends below would be refused as on a leaf.
  ASSERT_EQ(body.SetDERType(0x30), 0);
  EXPECT_FALSE(body.IsLeaf());
  CDER *child = nullptr;
  ASSERT_EQ(body.AppendDER(&issuerNode, &child), 0);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->GetDERCount(), 1u) << "the copy is parsed";
  ASSERT_EQ(body.AppendDER(&serialNode), 0);
  // The issuer takes 15 octets and the serial number 4, so the length is 19 = 0x13. One more
  // serial number in front raises it to 23 = 0x17.
  EXPECT_EQ(Hex(Encoding(body)), H("30 13 30 0D 31 0B 30 09 06 03 55 04 03 0C 02 43 41 02 02 01 23"));
  // Insert in front, then delete it again.
  ASSERT_EQ(body.InsertDER(0, &serialNode), 0);
  EXPECT_EQ(body.GetDERCount(), 3u);
  EXPECT_EQ(Hex(Encoding(body)).substr(0, 14), H("30 17 02 02 01 23 30"));
  ASSERT_EQ(body.DeleteDER(0), 0);
  EXPECT_EQ(Hex(Encoding(body)), H("30 13 30 0D 31 0B 30 09 06 03 55 04 03 0C 02 43 41 02 02 01 23"));
  EXPECT_EQ(body.DeleteDER(2), CDER_E_INDEX) << "index equal to the count";
  EXPECT_EQ(body.InsertDER(3, &serialNode), CDER_E_INDEX);
  ASSERT_EQ(body.InsertDER(2, &serialNode), 0) << "at the count it appends";
  EXPECT_EQ(body.GetDERCount(), 3u);
  // Starts as a non-null pointer to show that a failed GetDER clears it.
  CDER *none = reinterpret_cast<CDER *>(&body);
  EXPECT_EQ(body.GetDER(&none, 3), CDER_E_INDEX);
  EXPECT_EQ(none, nullptr);
  // Leaves refuse children.
  EXPECT_EQ(serialNode.AppendDER(&issuerNode), CDER_E_LEAF);
  EXPECT_EQ(serialNode.InsertDER(0, &issuerNode), CDER_E_LEAF);
  EXPECT_EQ(serialNode.DeleteDER(0), CDER_E_LEAF);
  // Appending a node with no encoding leaves an empty child and fails.
  CDER empty;
  EXPECT_EQ(body.AppendDER(&empty), CDER_E_DATA_ENDS);
  // The count rises from 3 to 4 although the append failed, so callers must not take an error to
  // mean that the tree is unchanged.
  EXPECT_EQ(body.GetDERCount(), 4u);
  EXPECT_EQ(Encoding(body).size(), 25u) << "the empty child adds nothing";
}

TEST(CderEdit, RecalcLenRunsUpTheTree) {
  // SEQUENCE { SEQUENCE { SET { INTEGER 5 } } , NULL }
  Bytes in = FromHex("30 09 30 05 31 03 02 01 05 05 00");
  ITEM item = ItemOf(in);
  CDER root;
  ASSERT_EQ(root.SetDEREncoding(&item, 0), 0);
  CDER *seq = nullptr, *set = nullptr, *integer = nullptr;
  ASSERT_EQ(root.GetDER(&seq, 0), 0);
  ASSERT_EQ(seq->GetDER(&set, 0), 0);
  ASSERT_EQ(set->GetDER(&integer, 0), 0);
  Bytes big(130, 0x11);
  ITEM bigItem = ItemOf(big);
  ASSERT_EQ(integer->SetDERContents(&bigItem, 2, 0), 0);
  // Each length passes 127 and grows to two octets, which enlarges the level above: 130 = 82, then
  // 133 = 85, 136 = 88 and, with the two octets of the NULL, 141 = 8D.
  Bytes want = FromHex("30 81 8D 30 81 88 31 81 85 02 81 82");
  want.insert(want.end(), big.begin(), big.end());
  want.push_back(0x05);
  want.push_back(0x00);
  EXPECT_EQ(Hex(Encoding(root)), Hex(want));
  // The child's encoding lies between the root's three header octets and the NULL at the end, so
  // it is the expected text without those.
  EXPECT_EQ(Hex(Encoding(*seq)), Hex(Bytes(want.begin() + 3, want.end() - 2)));
  // And shrinking back.
  Bytes small = FromHex("05");
  ITEM smallItem = ItemOf(small);
  ASSERT_EQ(integer->SetDERContents(&smallItem, 2, 0), 0);
  EXPECT_EQ(Hex(Encoding(root)), Hex(in));
  // A failed parse of a child empties it and still fixes the lengths above.
  Bytes bad = FromHex("02 05 01");
  ITEM badItem = ItemOf(bad);
  EXPECT_EQ(integer->SetDEREncoding(&badItem, 0), CDER_E_DATA_ENDS);
  // The emptied INTEGER stays in the tree as a child without octets, so the SET above it has
  // length 0 and the outer lengths shrink to 02 and 06.
  EXPECT_EQ(Hex(Encoding(root)), H("30 06 30 02 31 00 05 00"));
}

TEST(CderEdit, HighTagNumberSurvivesReEncoding) {
  Bytes in = FromHex("BF 87 68 03 02 01 05");
  ITEM item = ItemOf(in);
  CDER root;
  ASSERT_EQ(root.SetDEREncoding(&item, 0), 0);
  CDER seven;
  Bytes s = FromHex("07");
  ITEM si = ItemOf(s);
  ASSERT_EQ(seven.SetDERContents(&si, 2, 0), 0);
  ASSERT_EQ(root.AppendDER(&seven), 0);
  // All three tag octets have to be written again, not just the first, while the length goes from
  // 03 to 06.
  EXPECT_EQ(Hex(Encoding(root)), H("BF 87 68 06 02 01 05 02 01 07"));
}

TEST(CderEdit, ParseFromItsOwnEncoding) {
  // The answer decoder takes the contents of an element and parses them
  // into the same node.
  Bytes in = FromHex("A0 05 30 03 02 01 05");
  ITEM item = ItemOf(in);
  CDER node;
  ASSERT_EQ(node.SetDEREncoding(&item, 0), 0);
  ITEM contents;
  node.GetDERContents(&contents);
  // The input comes from the node itself, so the parse must not release or overwrite the old
  // encoding before it has finished reading from it.
  ASSERT_EQ(node.SetDEREncoding(&contents, 0), 0);
  EXPECT_EQ(Hex(Encoding(node)), H("30 03 02 01 05"));
  ITEM whole;
  node.GetDEREncoding(&whole);
  ASSERT_EQ(node.SetDEREncoding(&whole, 0), 0);
  EXPECT_EQ(Hex(Encoding(node)), H("30 03 02 01 05"));
  // Appending a node to itself copies it.
  ASSERT_EQ(node.AppendDER(&node), 0);
  // The copy is of the node as it was before the append, so it holds one INTEGER and no further
  // copy of itself: 3 + 5 = 8 octets.
  EXPECT_EQ(Hex(Encoding(node)), H("30 08 02 01 05 30 03 02 01 05"));
  ASSERT_EQ(node.ResetDER(), 0);
  EXPECT_TRUE(node.IsLeaf());
  EXPECT_EQ(Encoding(node).size(), 0u);
}

// One line of `openssl asn1parse`: depth, header length, contents length.
struct Shape {
  int depth, hl, len;
  bool operator==(const Shape &o) const { return depth == o.depth && hl == o.hl && len == o.len; }
};

// Visits a node before its children, the order in which asn1parse prints its lines. The header
// length is the distance between two pointers, so the contents must point into the encoding even
// when they are empty.
void Walk(const CDER &node, int depth, std::vector<Shape> *out) {
  ITEM whole, contents;
  node.GetDEREncoding(&whole);
  node.GetDERContents(&contents);
  out->push_back({depth, static_cast<int>(contents.data - whole.data), static_cast<int>(contents.len)});
  for (unsigned i = 0; i < node.GetDERCount(); ++i) {
    CDER *c = nullptr;
    node.GetDER(&c, i);
    Walk(*c, depth + 1, out);
  }
}

TEST(CderOracle, CertificateTreeMatchesOpenssl) {
  thkq::test::TempDir dir;
  thkq::test::Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                       "-nodes", "-keyout", dir.file("k.pem"), "-out", dir.file("c.der"),
                       "-outform", "DER", "-subj", "/CN=Tree Test/O=Example", "-days", "2",
                       "-addext", "subjectAltName=DNS:example.org"});
  Bytes der = thkq::test::ReadBytes(dir.file("c.der"));
  ITEM item = ItemOf(der);
  CDER root;
  // The 0 keeps OCTET STRINGs closed, as asn1parse does by default. With 1, the extension values
  // would add nodes that the listing does not have.
  ASSERT_EQ(root.SetDEREncoding(&item, 0), 0);
  EXPECT_EQ(Encoding(root), der);
  std::vector<Shape> ours;
  Walk(root, 0, &ours);
  std::string listing = thkq::test::Openssl({"asn1parse", "-inform", "DER", "-in", dir.file("c.der")});
  std::vector<Shape> theirs;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    // The offset at the start of each line is skipped, and a line counts only if all three numbers
    // are found.
    size_t at = line.find("d=");
    Shape s{};
    if (at != std::string::npos &&
        std::sscanf(line.c_str() + at, "d=%d hl=%d l=%d", &s.depth, &s.hl, &s.len) == 3)
      theirs.push_back(s);
  }
  // Makes sure the listing was really read before the two trees are compared.
  ASSERT_GT(theirs.size(), 20u);
  EXPECT_EQ(ours.size(), theirs.size());
  EXPECT_TRUE(ours == theirs);

  // Replace the serial (second element of the TBSCertificate) by a longer
  // one: every enclosing length must follow.
  CDER *tbs = nullptr;
  ASSERT_EQ(root.GetDER(&tbs, 0), 0);
  // Twenty octets with the top bit of the first one clear, so the number is positive and x509
  // prints it without a sign.
  Bytes serial = FromHex("7F 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13");
  ITEM serialItem = ItemOf(serial);
  CDER serialNode;
  ASSERT_EQ(serialNode.SetDERContents(&serialItem, 2, 0), 0);
  // The version is child 0, so the new serial number goes in at 1 and pushes the old one to 2,
  // which is the index deleted next.
  ASSERT_EQ(tbs->InsertDER(1, &serialNode), 0);
  ASSERT_EQ(tbs->DeleteDER(2), 0);
  thkq::test::WriteBytes(dir.file("edited.der"), Encoding(root));
  // The edit breaks the certificate's signature, but x509 only parses and prints here and does not
  // verify it, so this checks the structure and the lengths.
  std::string out = thkq::test::Openssl(
      {"x509", "-inform", "DER", "-in", dir.file("edited.der"), "-noout", "-serial", "-subject"});
  EXPECT_NE(out.find("serial=7F0102030405060708090A0B0C0D0E0F10111213"), std::string::npos) << out;
  EXPECT_NE(out.find("Tree Test"), std::string::npos) << out;
}

}  // namespace
