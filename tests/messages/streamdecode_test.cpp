/*
 * Builds BER messages byte by byte and checks what the stream decoder returns, what its handlers
 * are given and how it manages its window. Small builders nest into a message, which a ChunkSource
 * hands out in reads of a chosen size while a Recorder in the slot array logs deliveries. A table
 * of messages runs through Decode and also through CrossCheck, which compares windowed decoding
 * with the engine's whole-buffer result. The remaining tests cover pieces, window growth and
 * wiping, failure codes, and what slots may hold. Two of them install process-wide memory hooks,
 * which must be removed before the test can return.
 */
#include "toolkit/messages/streamdecode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <vector>
#include <string>

#include "tests/support/testsupport.h"
#include "tests/messages/streamcheck.h"
#include "common/tmem.h"
#include "toolkit/objects/tkerrors.h"

using streamcheck::Bytes;
using streamcheck::ChunkSource;
using streamcheck::Recorder;

namespace {

// The two must be different vectors: inserting a vector's own range into itself is undefined.
void Append(Bytes *out, const Bytes &b) { out->insert(out->end(), b.begin(), b.end()); }

// identifier, DER length, contents.
Bytes Tlv(uint8_t id, const Bytes &contents) {
  Bytes out{id};
  size_t n = contents.size();
  // Lengths up to 127 take one octet. Longer ones take 0x80 plus the count of length octets, then
  // the length: 5000 is 0x1388 and gives 82 13 88.
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else {
    Bytes len;
    // Takes the lowest byte first and inserts it at the front, so the octets end up most
    // significant first. The loop leaves n at zero, so nothing after it may use n as the size.
    for (; n; n >>= 8) len.insert(len.begin(), static_cast<uint8_t>(n));
    out.push_back(static_cast<uint8_t>(0x80 | len.size()));
    Append(&out, len);
  }
  Append(&out, contents);
  return out;
}
// identifier, 0x80, contents, end-of-contents.
Bytes Ind(uint8_t id, const Bytes &contents) {
  Bytes out{id, 0x80};
  Append(&out, contents);
  out.push_back(0);
  out.push_back(0);
  return out;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto &p : parts) Append(&out, p);
  return out;
}
Bytes Text(const std::string &s) { return Bytes(s.begin(), s.end()); }
Bytes Hex(const char *h) { return thkq::test::FromHex(h); }

// Decodes through T_BERDecodeFromStream over a stream handing out `chunk`
// bytes a read; the recorder gets every slot the mask names.
int Decode(const streamcheck::Shape &s, const Bytes &msg, size_t chunk, Recorder *rec,
           uint64_t mask = ~0ull, ChunkSource *srcOut = nullptr) {
  // Record works out an entry's index by subtracting this pointer from the entry's address, so it
  // must be the very template being decoded.
  rec->t = s.t;
  // Slots count from 1, hence the extra element. Index 0 stays null, as does each slot the mask
  // leaves out, and those entries record nothing.
  std::vector<void *> slots(s.slots + 1, nullptr);
  for (unsigned k = 1; k <= s.slots; ++k) {
    if ((mask >> (k - 1)) & 1) slots[k] = rec;
  }
  ChunkSource src(msg.data(), msg.size(), chunk);
  int rc = T_BERDecodeFromStream(s.t, slots.data(), &src.io);
  // Only this figure is copied out. Copying the whole source would leave its io.handle pointing at
  // the local src, which ends with this call.
  if (srcOut) srcOut->largestAsk = src.largestAsk;
  return rc;
}

// Returns a reference into the static table, so callers may keep it. An unknown name throws, which
// fails the test instead of decoding with the wrong template.
const streamcheck::Shape &Shape(const char *name) {
  for (const auto &s : streamcheck::kShapes) {
    if (std::string(s.name) == name) return s;
  }
  throw std::runtime_error(name);
}

// A chunk of 1 or 2 splits headers across reads, 7 puts read boundaries at odd places inside
// elements, and 0 gives as much as each read asks for.
const size_t kChunks[] = {1, 2, 7, 4096, 0};

// The status is what T_BERDecodeFromStream must return at every chunk size. CrossCheck does not
// look at it; there the engine's success or failure is the reference.
struct Case {
  const char *name;
  const char *shape;
  Bytes msg;
  int status;
};

// Most failing messages are a good one with a single change, so the expected code can be put down
// to that change.
std::vector<Case> Cases() {
  const Bytes seqOf = Tlv(0x30, Cat({Hex("02 01 05"), Hex("01 01 FF")}));
  const Bytes body = Cat({Tlv(0x04, Text("hello")), seqOf, Tlv(0xA1, Hex("02 01 07"))});
  const Bytes definite = Tlv(0x30, body);
  const Bytes indefinite = Ind(0x30, Cat({Tlv(0x04, Text("hello")), Ind(0x30, Hex("02 01 05 01 01 FF")),
                                          Ind(0xA1, Hex("02 01 07"))}));
  // The string "hello" comes as "he", a nested constructed segment holding "l", and "lo". The
  // template entry names tag 0x04, yet the constructed form 0x24 has to be accepted for it.
  const Bytes segmented =
      Ind(0x30, Ind(0x24, Cat({Tlv(0x04, Text("he")), Ind(0x24, Tlv(0x04, Text("l"))),
                               Tlv(0x04, Text("lo"))})));
  Bytes big(250000, 0x5A);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  const Bytes bigOctets = Tlv(0x04, big);
  Bytes chunks;
  // Each segment is 5004 bytes with its header, so the 40 of them make about 200 KB under an
  // indefinite length, and the end is found only by going through the segments.
  for (int i = 0; i < 40; ++i) Append(&chunks, Tlv(0x04, Bytes(5000, static_cast<uint8_t>(i))));
  const Bytes bigIndefinite = Ind(0x24, chunks);
  Bytes deepIndefinite, deepDefinite = Hex("05 00");
  // Together with the next loop this gives 70 opening headers and 70 matching ends. The encoding
  // is balanced, so only its depth can be the reason for refusing it.
  for (int i = 0; i < 70; ++i) deepIndefinite.insert(deepIndefinite.begin(), {0x30, 0x80});
  for (int i = 0; i < 70; ++i) deepIndefinite.insert(deepIndefinite.end(), {0x00, 0x00});
  // Wraps a NULL 200 times, far deeper than the indefinite case, and must still decode: a definite
  // length tells where the outer element ends without looking inside.
  for (int i = 0; i < 200; ++i) deepDefinite = Tlv(0x30, deepDefinite);
  Bytes truncated = definite;
  truncated.pop_back();
  Bytes noEoc = indefinite;
  // Drops only the outermost end-of-contents; the two inner indefinite elements keep theirs.
  noEoc.resize(noEoc.size() - 2);
  Bytes trailing = definite;
  trailing.push_back(0x00);
  Bytes bigCut = bigOctets;
  bigCut.resize(bigCut.size() - 1000);
  // A length of 4 GB over a few hundred bytes: more than a window holds.
  const Bytes hugeCut = Cat({Hex("04 84 FF FF FF FF"), Bytes(300, 0x41)});

  // Input that ends too early expects TK_KIT_INPUT_SHORT, and input that is malformed or does not
  // fit the template expects TK_BAD_ENCODING. A member overrunning its parent counts as short: the
  // parent declares 11 bytes, the string takes 7 and the list needs 5. The 0x85 case encodes a
  // length of just 1, so it is the number of length octets that is refused, not the value.
  return {
      {"definite lengths", "strings", definite, 0},
      {"indefinite lengths", "strings", indefinite, 0},
      {"optional parts absent", "strings", Tlv(0x30, Tlv(0x04, Text("x"))), 0},
      {"constructed string, nested segments", "strings", segmented, 0},
      {"long primitive element in pieces", "pieces", bigOctets, 0},
      {"long primitive element held whole", "whole", bigOctets, 0},
      {"long constructed element in pieces", "pieces", bigIndefinite, 0},
      {"definite nesting is not walked past the template", "whole", deepDefinite, 0},
      {"indefinite nesting past the limit", "whole", deepIndefinite, TK_BAD_ENCODING},
      {"primitive with length octet 0x80", "whole", Hex("04 80 01 02 00 00"), TK_BAD_ENCODING},
      {"length octet 0x85", "whole", Hex("04 85 00 00 00 00 01 AA"), TK_BAD_ENCODING},
      {"definite element cut short", "strings", truncated, TK_KIT_INPUT_SHORT},
      {"indefinite element without its end", "strings", noEoc, TK_KIT_INPUT_SHORT},
      {"long element cut short", "pieces", bigCut, TK_KIT_INPUT_SHORT},
      {"long element cut short, held", "whole", bigCut, TK_KIT_INPUT_SHORT},
      {"header cut short", "whole", Hex("04 82 01"), TK_KIT_INPUT_SHORT},
      {"length past what a window holds, cut short", "whole", hugeCut, TK_KIT_INPUT_SHORT},
      {"inner length past what a window holds, cut short", "strings",
       Ind(0x30, hugeCut), TK_KIT_INPUT_SHORT},
      {"empty input", "whole", Bytes{}, TK_KIT_INPUT_SHORT},
      {"trailing byte", "strings", trailing, TK_BAD_ENCODING},
      {"trailing element", "whole", Cat({Hex("05 00"), Hex("05 00")}), TK_BAD_ENCODING},
      {"wrong tag", "strings", Tlv(0x31, body), TK_BAD_ENCODING},
      {"required member missing", "strings", Tlv(0x30, seqOf), TK_BAD_ENCODING},
      {"members leave contents over", "strings", Tlv(0x30, Cat({body, Hex("05 00")})),
       TK_BAD_ENCODING},
      {"member runs past its parent", "strings",
       Cat({Hex("30 0B"), Tlv(0x04, Text("hello")), Hex("30 03 02 01 05")}), TK_KIT_INPUT_SHORT},
      {"end-of-contents as an element", "whole", Hex("00 00"), TK_BAD_ENCODING},
  };
}

TEST(StreamDecode, TableOverChunkSizes) {
  for (const Case &c : Cases()) {
    const auto &shape = Shape(c.shape);
    for (size_t chunk : kChunks) {
      Recorder rec;
      EXPECT_EQ(Decode(shape, c.msg, chunk, &rec), c.status) << c.name << ", chunk " << chunk;
      // The same with a tiny window and slots that let most of it stream,
      // against the engine's decode of the whole buffer.
      for (unsigned window : {BER_FLUSH_WINDOW, 1u, 7u, 64u}) {
        // For the messages of about 200 KB and more this leaves chunks 7, 4096 and 0 with the
        // default window and 64. The plain Decode above still runs them at every chunk size.
        if (c.msg.size() > 10000 && (chunk < 7 || window < 64)) continue;  // keep it quick
        // 0x2A sets bits 1, 3 and 5, which are slots 2, 4 and 6. In "strings" these are the
        // string, the list member and the integer, while their containers go unrecorded. The
        // one-slot shapes record nothing with it, just as with 0.
        for (uint64_t mask : {~0ull, 0ull, 0x2Aull}) {
          EXPECT_EQ(streamcheck::CrossCheck(shape, c.msg.data(), c.msg.size(), window, chunk, mask),
                    "")
              << c.name;
        }
      }
    }
  }
}

TEST(StreamDecode, DeliversTheElements) {
  const Bytes msg = Ind(0x30, Cat({Ind(0x24, Cat({Tlv(0x04, Text("ab")), Tlv(0x04, Text("c"))})),
                                   Tlv(0x30, Hex("02 01 09")), Ind(0xA1, Hex("02 01 07"))}));
  for (size_t chunk : kChunks) {
    Recorder rec;
    ASSERT_EQ(Decode(Shape("strings"), msg, chunk, &rec), 0);
    // Post-order: the string, the list member, the list, the integer, its
    // wrapper, the sequence.
    ASSERT_EQ(rec.log.size(), 6u);
    // The identifier is the one received, constructed bit included, not the 0x04 of the template
    // entry.
    EXPECT_EQ(rec.log[0].identifier, 0x24u);
    EXPECT_EQ(rec.log[0].contents, Hex("04 02 61 62 04 01 63")) << "contents as received";
    EXPECT_EQ(rec.log[1].element, Hex("02 01 09"));
    EXPECT_EQ(rec.log[2].element, Hex("30 03 02 01 09"));
    EXPECT_EQ(rec.log[3].contents, Hex("07"));
    // The element runs from its header through its end-of-contents, while the contents leave out
    // the two bytes at either end.
    EXPECT_EQ(rec.log[5].element, msg);
    EXPECT_EQ(rec.log[5].contents, Bytes(msg.begin() + 2, msg.end() - 2));
  }
}

TEST(StreamDecode, LongElementComesInPieces) {
  Bytes big(300000);
  // The pattern repeats every 251 bytes, so a piece joined at a wrong offset shows in the
  // comparison unless the shift is a multiple of 251.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i % 251);
  const Bytes msg = Tlv(0x04, big);
  for (size_t chunk : kChunks) {
    Recorder rec;
    // An empty source that is never read; it only carries the largest read request back from
    // Decode.
    ChunkSource seen(nullptr, 0, 0);
    ASSERT_EQ(Decode(Shape("pieces"), msg, chunk, &rec, ~0ull, &seen), 0);
    ASSERT_EQ(rec.log.size(), 1u);
    EXPECT_GE(rec.log[0].pieces, 3u) << "three windows' worth";
    // Record overwrites the flags with those of the latest piece, so this sees the final call
    // only.
    EXPECT_EQ(rec.log[0].flags, 0u) << "the last piece comes without the partial bit";
    EXPECT_EQ(rec.log[0].contents, big);
    EXPECT_EQ(rec.log[0].element, msg);
    EXPECT_LE(seen.largestAsk, static_cast<unsigned>(BER_FLUSH_WINDOW)) << "window not enlarged";
  }
}

// SEQUENCE { OID, OCTET STRING } with only the string recorded.
const ASN_TEMPLATE kOidAndString[] = {{0x30, nullptr, nullptr, 0, nullptr},
                                      {0x06, nullptr, nullptr, 0, nullptr},
                                      {0x04, streamcheck::Record, nullptr, 1, nullptr},
                                      {0x103, nullptr, nullptr, 0, nullptr}};

// The string's entry is a plain 0x04, without the 0x4000 bit that kPieces carries, so its 3 MB
// must reach the handler in one call. That forces the window to grow, which shows as a read
// request above the default size.
TEST(StreamDecode, ElementLargerThanTheWindowIsHeldWhole) {
  Bytes big(3 << 20, 0x33);
  const Bytes msg = Tlv(0x30, Cat({Hex("06 03 2A 03 04"), Tlv(0x04, big)}));
  const ASN_TEMPLATE *t = kOidAndString;
  Recorder rec;
  rec.t = t;
  void *slots[] = {nullptr, &rec};
  ChunkSource src(msg.data(), msg.size(), 4096);
  ASSERT_EQ(T_BERDecodeFromStream(t, slots, &src.io), 0);
  ASSERT_EQ(rec.log.size(), 1u);
  EXPECT_EQ(rec.log[0].pieces, 1u);
  EXPECT_EQ(rec.log[0].contents, big);
  EXPECT_GT(src.largestAsk, static_cast<unsigned>(BER_FLUSH_WINDOW)) << "window enlarged";
}

// The opposite of the held element: the input is about 4 MB, but each member is 4004 bytes with
// its header and neither container has a slot. Nothing needs more than one member at a time, so
// the window must keep its first size.
TEST(StreamDecode, ManySmallElementsStayInTheWindow) {
  Bytes chunks, all;
  for (int i = 0; i < 1000; ++i) {
    Bytes piece(4000, static_cast<uint8_t>(i));
    Append(&chunks, Tlv(0x04, piece));
    Append(&all, piece);
  }
  // SEQUENCE { [0] IMPLICIT OF OCTET STRING, streamable } of 4 MB.
  const Bytes msg = Ind(0x30, Ind(0xA0, chunks));
  const ASN_TEMPLATE t[] = {{0x30, nullptr, nullptr, 0, nullptr},
                            {0x44A0, nullptr, nullptr, 0, nullptr},
                            {0x04, streamcheck::Record, nullptr, 1, nullptr},
                            {0x103, nullptr, nullptr, 0, nullptr}};
  Recorder rec;
  rec.t = t;
  void *slots[] = {nullptr, &rec};
  ChunkSource src(msg.data(), msg.size(), 0);
  ASSERT_EQ(T_BERDecodeFromStream(t, slots, &src.io), 0);
  ASSERT_EQ(rec.log.size(), 1000u);
  Bytes joined;
  for (const auto &d : rec.log) Append(&joined, d.contents);
  EXPECT_EQ(joined, all);
  EXPECT_LE(src.largestAsk, static_cast<unsigned>(BER_FLUSH_WINDOW));
}

// The window is zeroed over every byte it held before it is freed, also
// when it is enlarged: blocks start filled with a byte the input never
// holds, and a freed window holds only that byte and zeros.
TEST(StreamDecode, WindowIsZeroedOverWhatItHeld) {
  constexpr unsigned char kFill = 0xA5;
  // The hooks below are lambdas without captures, so they reach this test's locals through static
  // pointers, set anew on each run.
  static std::map<void *, size_t> *sizes;
  static std::vector<std::pair<size_t, bool>> *freed;  // window size, nothing of the input left
  std::map<void *, size_t> sizeOf;
  std::vector<std::pair<size_t, bool>> seen;
  sizes = &sizeOf;
  freed = &seen;
  for (const size_t n : {size_t{3000}, size_t{150000}}) {
    SCOPED_TRACE(n);
    const Bytes payload(n, 0x33);
    const Bytes msg = Tlv(0x30, Cat({Hex("06 03 2A 03 04"), Tlv(0x04, payload)}));
    // A zero or fill byte in the message could not be told from wiped or untouched memory, so both
    // are ruled out, length octets included.
    ASSERT_EQ(std::count(msg.begin(), msg.end(), 0), 0);
    ASSERT_EQ(std::count(msg.begin(), msg.end(), kFill), 0);
    seen.clear();
    const ASN_TEMPLATE *t = kOidAndString;
    Recorder rec;
    rec.t = t;
    void *slots[] = {nullptr, &rec};
    ChunkSource src(msg.data(), msg.size(), 0);
    thkq::memhooks::SetMalloc([](size_t size) {
      void *p = std::malloc(size);
      if (p) {
        // Marks bytes the decoder never wrote, so the free hook can accept them without mistaking
        // them for input.
        std::memset(p, kFill, size);
        (*sizes)[p] = size;
      }
      return p;
    });
    thkq::memhooks::SetFree([](void *p) {
      // Blocks allocated before the hooks went in are not in the map and are simply freed. Known
      // ones are scanned first, since their bytes may not be read after std::free.
      auto at = sizes->find(p);
      if (at != sizes->end()) {
        if (at->second >= BER_FLUSH_WINDOW) {  // windows: the blocks of at least the first size
          const auto *b = static_cast<const unsigned char *>(p);
          freed->emplace_back(at->second, std::all_of(b, b + at->second, [](unsigned char c) {
                                return c == 0 || c == kFill;
                              }));
        }
        sizes->erase(at);
      }
      std::free(p);
    });
    const int rc = T_BERDecodeFromStream(t, slots, &src.io);
    // Both hooks come out before the first ASSERT, which returns from the test on failure and
    // would leave them pointing at destroyed locals.
    thkq::memhooks::SetMalloc(nullptr);
    thkq::memhooks::SetFree(nullptr);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(rec.log.size(), 1u);
    EXPECT_EQ(rec.log[0].contents, payload);
    // The 3000-byte payload fits the first window, so one block is freed. The 150000-byte one has
    // to be held whole, so the outgrown window and its replacement are both checked.
    ASSERT_EQ(seen.size(), n < BER_FLUSH_WINDOW ? 1u : 2u) << "the window, and its enlargement";
    for (const auto &[size, clean] : seen) EXPECT_TRUE(clean) << "a window of " << size << " bytes";
  }
}

// An indefinite element held whole in a tiny window, whose members each
// reach a little further: the window doubles, so it is reallocated a few
// dozen times at most, not once a member.
TEST(StreamDecode, WindowGrowsByDoublingWhileAnElementIsHeld) {
  Bytes members;
  for (int i = 0; i < 4000; ++i) Append(&members, Hex("02 01 05"));
  const Bytes msg = Ind(0x30, members);
  static int allocations;
  // The static is initialised only once per process, so a repeated run needs this reset.
  allocations = 0;
  thkq::memhooks::SetMalloc([](size_t n) {
    ++allocations;
    return std::malloc(n);
  });
  int status = -1;
  const std::string why = streamcheck::CrossCheck(Shape("whole"), msg.data(), msg.size(), 7, 0,
                                                  ~0ull, &status);
  thkq::memhooks::SetMalloc(nullptr);
  EXPECT_EQ(why, "");
  // CrossCheck also answers "" when both decoders fail, so success has to be checked separately.
  EXPECT_EQ(status, 0);
  // The message is 12004 bytes, and 7 doubled 11 times is 14336, so doubling needs about a dozen
  // windows. The rest of the 40 is room for other allocations made during CrossCheck.
  EXPECT_LE(allocations, 40) << "one window per member is quadratic in the element's size";
}

TEST(StreamDecode, StreamFailureEndsWithItsCode) {
  Bytes msg = Tlv(0x30, Cat({Tlv(0x04, Bytes(200000, 1)), Hex("02 01 01")}));
  // The source fails before the first byte, right after the two 5-byte headers, deep in the
  // string, and with one byte to go. Each must be reported as a stream failure, not as input that
  // ended early.
  for (size_t at : {size_t{0}, size_t{10}, size_t{150000}, msg.size() - 1}) {
    Recorder rec;
    rec.t = streamcheck::kWhole;
    void *slots[] = {nullptr, &rec};
    ChunkSource src(msg.data(), msg.size(), 7);
    src.failAt = at;
    EXPECT_EQ(T_BERDecodeFromStream(streamcheck::kWhole, slots, &src.io), TK_IO_FAILURE) << at;
  }
}

TEST(StreamDecode, HandlerCodeEndsDecoding) {
  Recorder rec;
  rec.t = streamcheck::kStrings;
  rec.failWith = TK_DIGEST_MISMATCH;
  // Slot 2 is the OCTET STRING, so the failing code comes from the innermost element while its
  // SEQUENCE is still open.
  void *slots[7] = {nullptr, nullptr, &rec};
  const Bytes msg = Tlv(0x30, Tlv(0x04, Text("x")));
  ChunkSource src(msg.data(), msg.size(), 0);
  EXPECT_EQ(T_BERDecodeFromStream(streamcheck::kStrings, slots, &src.io), TK_DIGEST_MISMATCH);
  // Record logs before it answers, so the failing delivery itself is the one counted.
  EXPECT_EQ(rec.log.size(), 1u) << "nothing after the failing handler";
}

TEST(StreamDecode, NoEncodingMarkerSkipsTheEntry) {
  // SEQUENCE { INTEGER (skipped), OCTET STRING }: the marker's entry takes no input.
  const ASN_TEMPLATE t[] = {{0x30, nullptr, nullptr, 0, nullptr},
                            {0x02, streamcheck::Record, nullptr, 1, nullptr},
                            {0x04, streamcheck::Record, nullptr, 2, nullptr},
                            {0x103, nullptr, nullptr, 0, nullptr}};
  Recorder rec;
  rec.t = t;
  // Slot 1 holds the marker's address where a Recorder would be, so Record must not be called for
  // that entry. The INTEGER is not optional in the template, yet its absence from the input must
  // not be an error.
  void *slots[] = {nullptr, &cryptoC_ASN_NoEncoding, &rec};
  const Bytes msg = Tlv(0x30, Tlv(0x04, Text("ok")));
  ChunkSource src(msg.data(), msg.size(), 0);
  ASSERT_EQ(T_BERDecodeFromStream(t, slots, &src.io), 0);
  ASSERT_EQ(rec.log.size(), 1u);
  EXPECT_EQ(rec.log[0].entry, 2u);
}

// Slot value of the parent in the test below: sees its child's ITEM.
struct Parent {
  // Filled by the decoder, not by a handler: the OCTET STRING entry has none, and its slot points
  // here.
  ITEM child{};
  Bytes seen;
};
int ReadChild(ASN_DECODE_RECORD *, void *value) {
  auto *p = static_cast<Parent *>(value);
  if (!p->child.data) return TK_BAD_ARGUMENT;
  // Copied because the ITEM points into the decoder's window, whose bytes do not outlast the
  // decode.
  p->seen.assign(p->child.data, p->child.data + p->child.len);
  return 0;
}

TEST(StreamDecode, SlotItemServesTheEnclosingHandlerThenIsCleared) {
  // SET OF SEQUENCE { OCTET STRING }: each member's handler reads its child's ITEM.
  const ASN_TEMPLATE t[] = {{0x431, nullptr, nullptr, 0, nullptr},
                            {0x30, ReadChild, nullptr, 1, nullptr},
                            {0x04, nullptr, nullptr, 2, nullptr},
                            {0x103, nullptr, nullptr, 0, nullptr}};
  Bytes members;
  for (int i = 0; i < 30; ++i) Append(&members, Tlv(0x30, Tlv(0x04, Bytes(9000, static_cast<uint8_t>(i)))));
  const Bytes msg = Ind(0x31, members);
  // Five bytes cannot even hold a member's headers, so the window grows while a member is held,
  // and the child's pointer must still be right when ReadChild runs.
  for (unsigned window : {BER_FLUSH_WINDOW, 5u}) {
    Parent p;
    void *slots[] = {nullptr, &p, &p.child};
    ChunkSource src(msg.data(), msg.size(), 3);
    BER_STREAM stream;
    T_BERStreamConstructor(&stream, &src.io);
    ASSERT_EQ(PatchBERDecodeFromStream(t, slots, &stream, window), 0);
    EXPECT_EQ(p.seen, Tlv(0x04, Bytes(9000, 29))) << "the last member's child";
    EXPECT_EQ(p.child.data, nullptr) << "its bytes are gone with the window";
    EXPECT_EQ(p.child.len, 0u);
  }
}

TEST(StreamDecode, BadArguments) {
  Bytes msg = Hex("05 00");
  ChunkSource src(msg.data(), msg.size(), 0);
  void *slots[] = {nullptr, nullptr};
  EXPECT_EQ(T_BERDecodeFromStream(streamcheck::kWhole, slots, nullptr), TK_BAD_ARGUMENT);
  EXPECT_EQ(T_BERDecodeFromStream(nullptr, slots, &src.io), TK_BAD_ARGUMENT);
  // A template that starts with its end entry describes no element, and is refused like a null
  // one.
  const ASN_TEMPLATE endOnly[] = {{0x103, nullptr, nullptr, 0, nullptr}};
  EXPECT_EQ(T_BERDecodeFromStream(endOnly, slots, &src.io), TK_BAD_ARGUMENT);
}

}  // namespace
