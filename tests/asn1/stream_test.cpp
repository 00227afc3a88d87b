// Streamed encoding: indefinite-length parents of live streamable entries,
// members written as soon as they exist.
#include <gtest/gtest.h>

#include <string>

#include "tests/asn1/util.h"

namespace {

using namespace asn1test;
using thkq::test::FromHex;
using thkq::test::ToHex;

// CaptureWrite casts the BER_STREAM pointer back to Capture, so stream must stay the first member.
struct Capture {
  BER_STREAM stream;
  std::string written;
  int writes = 0;
  int failAt = 0;  // fail the n-th write (1-based); 0: never
};

// The counter is raised before the comparison, so the first write is number 1 and a failAt of 0
// matches none. A failing write appends nothing to written.
int CaptureWrite(BER_STREAM *s, const unsigned char *data, unsigned len) {
  auto *c = reinterpret_cast<Capture *>(s);
  if (++c->writes == c->failAt) return 288;
  c->written.append(reinterpret_cast<const char *>(data), len);
  return 0;
}
// Reports success with zero bytes, which fills the read entry of the table.
int NoRead(BER_STREAM *, unsigned char *, unsigned *got, unsigned) {
  *got = 0;
  return 0;
}
const V_TABLE kCaptureTable = {CaptureWrite, NoRead};

// State shared by ChunkMore and ChunkWrite through one slot: next is the index of the part to
// write next. With out left null the check on earlier parts is skipped.
struct Chunks {
  std::vector<std::string> parts;
  size_t next = 0;
  Capture *out = nullptr;
  bool eachWrittenBeforeNext = true;
};

// Decides whether another member follows without advancing next. The check searches all the bytes
// written so far, so a part must not also occur elsewhere in the stream, or a late write would go
// unnoticed.
int ChunkMore(ASN_ENCODE_CTX *, unsigned, void *, void *v) {
  auto *c = static_cast<Chunks *>(v);
  // The member produced last time is already in the stream.
  if (c->next > 0 && c->out && c->out->written.find(c->parts[c->next - 1]) == std::string::npos)
    c->eachWrittenBeforeNext = false;
  return c->next < c->parts.size() ? 0 : ASN_NO_MORE_MEMBERS;
}
// Advances next, so it relies on ChunkMore having returned 0 first; past the last part the index
// would be out of range.
int ChunkWrite(ASN_ENCODE_CTX *ctx, unsigned tag, void *, void *v) {
  auto *c = static_cast<Chunks *>(v);
  const std::string &p = c->parts[c->next++];
  return cryptoC_ASN_AddElement(ctx, tag, reinterpret_cast<const unsigned char *>(p.data()),
                                static_cast<unsigned>(p.size()));
}

// ContentInfo ::= SEQUENCE { contentType OID, content [0] EXPLICIT OCTET STRING }
// with the OCTET STRING written as constructed chunks.
ASN_TEMPLATE kData[] = {
    {0x30, nullptr, nullptr, 0, nullptr},
    {0x06, nullptr, cryptoC_ASN_SetContents, 1, nullptr},
    {0x2A0, nullptr, nullptr, 0, nullptr},
    {0x4424, ListEnd, ChunkMore, 2, nullptr},
    {0x04, ListMember, ChunkWrite, 2, nullptr},
    {0x103, nullptr, nullptr, 0, nullptr},
};
// Contents octets only: the encoder puts 06 09 in front of these nine bytes.
const unsigned char kDataOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};

TEST(Stream, ThreeChunkElementIsWrittenWithIndefiniteLengths) {
  Capture cap{{&kCaptureTable, nullptr}};
  Chunks chunks;
  chunks.parts = {"first chunk", std::string(300, 'x'), "third"};
  chunks.out = &cap;
  ITEM oid{const_cast<unsigned char *>(kDataOid), sizeof kDataOid};
  // Indexed by the fourth field of each template entry. The OF entry and its member both name slot
  // 2, so both handlers get the same Chunks.
  void *slots[3] = {nullptr, &oid, &chunks};
  ASSERT_EQ(cryptoC_ASN_EncodeToStream(&cap.stream, kData, slots), 0);
  EXPECT_TRUE(chunks.eachWrittenBeforeNext);
  // A lower bound, leaving open how the engine groups headers and contents into writes.
  EXPECT_GE(cap.writes, 5);

  // Three indefinite lengths are opened here, and the three 0000 pairs in tail close them.
  Bytes expected = FromHex("3080 06092A864886F70D010701 A080 2480");
  auto add = [&expected](const std::string &s, const char *header) {
    Bytes h = FromHex(header);
    expected.insert(expected.end(), h.begin(), h.end());
    expected.insert(expected.end(), s.begin(), s.end());
  };
  add(chunks.parts[0], "040B");
  // 300 is 0x012C, too long for the short form, so the length takes 82 and two bytes.
  add(chunks.parts[1], "0482012C");
  add(chunks.parts[2], "0405");
  Bytes tail = FromHex("0000 0000 0000");
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(ToHex(reinterpret_cast<const uint8_t *>(cap.written.data()), cap.written.size()),
            ToHex(expected));

  // The OpenSSL command line reads it as BER with three primitive chunks.
  std::string parsed = thkq::test::Openssl({"asn1parse", "-inform", "DER"}, cap.written);
  size_t count = 0;
  // The enclosing OCTET STRING is listed as cons, so only the chunks are counted.
  for (size_t at = parsed.find("prim: OCTET STRING"); at != std::string::npos;
       at = parsed.find("prim: OCTET STRING", at + 1))
    count++;
  EXPECT_EQ(count, 3u) << parsed;
  EXPECT_NE(parsed.find("l=inf  cons: SEQUENCE"), std::string::npos) << parsed;
  EXPECT_NE(parsed.find(":pkcs7-data"), std::string::npos) << parsed;

  // Our decoder reads the chunks back.
  ItemList back;
  ITEM oidBack{};
  void *dslots[3] = {nullptr, &oidBack, &back};
  const ASN_TEMPLATE dec[] = {
      {0x30, nullptr, nullptr, 0, nullptr},    {0x06, cryptoC_ASN_GetContents, nullptr, 1, nullptr},
      {0x2A0, nullptr, nullptr, 0, nullptr},   {0x4424, ListEnd, nullptr, 2, nullptr},
      {0x04, ListMember, nullptr, 2, nullptr}, {0x103, nullptr, nullptr, 0, nullptr}};
  // The list keeps ITEMs, a pointer and a length each, so the decoded bytes stay in a local that
  // outlives the checks on it.
  Bytes streamed(cap.written.begin(), cap.written.end());
  ASSERT_EQ(Decode(dec, dslots, streamed), 0);
  ASSERT_EQ(back.items.size(), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(back.items[1].data), back.items[1].len),
            chunks.parts[1]);
}

TEST(Stream, WithoutLiveEntriesTheStreamGetsTheDer) {
  Chunks chunks;
  chunks.parts = {"a", "b"};
  ITEM oid{const_cast<unsigned char *>(kDataOid), sizeof kDataOid};
  void *slots[3] = {nullptr, &oid, &chunks};
  ASN_TEMPLATE plain[6];
  // Works on a copy, because kData is shared with the other tests.
  std::copy(kData, kData + 6, plain);
  plain[3].tag &= ~static_cast<unsigned>(ASN_STREAMABLE);
  Capture cap{{&kCaptureTable, nullptr}};
  ASSERT_EQ(cryptoC_ASN_EncodeToStream(&cap.stream, plain, slots), 0);
  // The first encoding used up the parts; without this reset the second would find no members.
  chunks.next = 0;
  Bytes der;
  ASSERT_EQ(Encode(plain, slots, &der), 0);
  EXPECT_EQ(cap.written, std::string(der.begin(), der.end()));
  // The complete DER arrives in a single write, unlike the chunk-by-chunk output above.
  EXPECT_EQ(cap.writes, 1);
  // Definite lengths add up from the inside: two 3-byte chunks give 06, their header makes 08, and
  // 11 bytes of OID plus 10 of [0] give 0x15.
  EXPECT_EQ(ToHex(der), ToHex(FromHex("3015 06092A864886F70D010701 A008 2406 040161 040162")));
}

TEST(Stream, EmptyOptionalLiveElementIsDroppedAndWriteFailuresEndTheEncoding) {
  // ChunkMore ends this list at once and next stays 0, so the same object serves both encodings.
  Chunks none;
  ITEM oid{const_cast<unsigned char *>(kDataOid), sizeof kDataOid};
  void *slots[3] = {nullptr, &oid, &none};
  Capture cap{{&kCaptureTable, nullptr}};
  ASSERT_EQ(cryptoC_ASN_EncodeToStream(&cap.stream, kData, slots), 0);
  EXPECT_EQ(ToHex(reinterpret_cast<const uint8_t *>(cap.written.data()), cap.written.size()),
            ToHex(FromHex("3080 06092A864886F70D010701 A080 2480 0000 0000 0000")));
  // The same with an OPTIONAL OF: its header and the [0] around it never go out.
  ASN_TEMPLATE optional[6];
  std::copy(kData, kData + 6, optional);
  optional[3].tag |= ASN_OPTIONAL;
  Capture dropped{{&kCaptureTable, nullptr}};
  ASSERT_EQ(cryptoC_ASN_EncodeToStream(&dropped.stream, optional, slots), 0);
  // Only the SEQUENCE was opened, so one end-of-contents pair remains.
  EXPECT_EQ(
      ToHex(reinterpret_cast<const uint8_t *>(dropped.written.data()), dropped.written.size()),
      ToHex(FromHex("3080 06092A864886F70D010701 0000")));

  Chunks chunks;
  chunks.parts = {"a", "b", "c"};
  slots[2] = &chunks;
  Capture failing{{&kCaptureTable, nullptr}};
  // The first write succeeds and the second fails; its code must come back from the encoder
  // unchanged.
  failing.failAt = 2;
  EXPECT_EQ(cryptoC_ASN_EncodeToStream(&failing.stream, kData, slots), 288);
}

}  // namespace
