// Shared by the stream decoder's tests and its fuzz harness: a chunked memory
// stream, a handler that records what it is handed, a few templates, and the
// cross-check of the stream decoder against the engine's whole-buffer decode.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/ioctx.h"
#include "platform/asn1/asn1.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/messages/streamdecode.h"

namespace streamcheck {

using Bytes = std::vector<uint8_t>;

// An IO_CTX that hands out at most `chunk` bytes a read (0: all it can), can
// fail at an offset, and notes the largest read asked of it.
struct ChunkSource {
  const uint8_t *data = nullptr;
  size_t len = 0, pos = 0, chunk = 0;
  size_t failAt = SIZE_MAX;
  unsigned largestAsk = 0;
  IO_CTX io{};

  ChunkSource(const uint8_t *d, size_t n, size_t c) : data(d), len(n), chunk(c) {
    io.Read = &ChunkSource::Read;
    io.handle = this;
  }
  static int Read(unsigned char *buffer, unsigned *count, unsigned maximum, void *handle) {
    auto *s = static_cast<ChunkSource *>(handle);
    s->largestAsk = std::max(s->largestAsk, maximum);
    *count = 0;
    if (s->pos >= s->failAt) return IO_FAILURE;
    if (s->pos >= s->len) return IO_END_OF_DATA;
    size_t n = std::min<size_t>(maximum, s->len - s->pos);
    if (s->chunk) n = std::min(n, s->chunk);
    if (s->failAt != SIZE_MAX) n = std::min(n, s->failAt - s->pos);
    std::memcpy(buffer, s->data + s->pos, n);
    s->pos += n;
    *count = static_cast<unsigned>(n);
    return 0;
  }
};

struct Delivery {
  unsigned entry = 0, flags = 0, identifier = 0, pieces = 0;
  Bytes contents, element;
  bool operator==(const Delivery &o) const {
    return entry == o.entry && flags == o.flags && identifier == o.identifier &&
           contents == o.contents && element == o.element;
  }
};

// Slot value of every recording entry; pieces of one element are joined.
struct Recorder {
  const ASN_TEMPLATE *t = nullptr;
  std::vector<Delivery> log;
  int failWith = 0;  // answer of every handler call
};

inline int Record(ASN_DECODE_RECORD *r, void *value) {
  auto *rec = static_cast<Recorder *>(value);
  const auto entry = static_cast<unsigned>(r->entry - rec->t);
  const Bytes contents(r->contents.data, r->contents.data + r->contents.len);
  const Bytes element(r->element.data, r->element.data + r->element.len);
  if (!rec->log.empty() && (rec->log.back().flags & ASN_PARTIAL_PIECE) &&
      rec->log.back().entry == entry) {
    Delivery &d = rec->log.back();
    d.contents.insert(d.contents.end(), contents.begin(), contents.end());
    d.element.insert(d.element.end(), element.begin(), element.end());
    d.flags = r->flags;
    ++d.pieces;
  } else {
    rec->log.push_back(Delivery{entry, r->flags, r->identifier, 1, contents, element});
  }
  return rec->failWith;
}

#define SC_E(tag, slot) {tag, Record, nullptr, slot, nullptr}
#define SC_END {0x103, nullptr, nullptr, 0, nullptr}

// ContentInfo holding a signedData.
inline const ASN_TEMPLATE kSigned[] = {
    SC_E(0x30, 1),  SC_E(0x06, 2),  SC_E(0x2A0, 3),  SC_E(0x30, 4),   SC_E(0x02, 5),
    SC_E(0x431, 6), SC_E(0x30, 7),  SC_E(0x06, 8),   SC_E(0x302, 9),  SC_END,
    SC_E(0x30, 10), SC_E(0x06, 11), SC_E(0x2A0, 12), SC_E(0x4424, 13), SC_E(0x04, 14), SC_END,
    SC_E(0x6A0, 15), SC_E(0x102, 16), SC_E(0x6A1, 17), SC_E(0x102, 18),
    SC_E(0x431, 19), SC_E(0x30, 20), SC_E(0x02, 21), SC_E(0x102, 22), SC_E(0x102, 23),
    SC_E(0x6A0, 24), SC_E(0x102, 25), SC_E(0x102, 26), SC_E(0x04, 27), SC_E(0x6A1, 28),
    SC_E(0x102, 29), SC_END, SC_END, SC_END,
};
// ContentInfo holding an envelopedData; the encrypted content may come in pieces.
inline const ASN_TEMPLATE kEnveloped[] = {
    SC_E(0x30, 1),  SC_E(0x06, 2),  SC_E(0x2A0, 3),   SC_E(0x30, 4),   SC_E(0x02, 5),
    SC_E(0x32A0, 6), SC_E(0x302, 7), SC_END,
    SC_E(0x431, 8), SC_E(0x102, 9), SC_E(0x30, 10),   SC_E(0x06, 11),  SC_E(0x30, 12),
    SC_E(0x06, 13), SC_E(0x302, 14), SC_END, SC_E(0x46A0, 15), SC_E(0x04, 16), SC_END,
    SC_E(0x6A1, 17), SC_E(0x102, 18), SC_END, SC_END,
};
// Any element, in pieces when it outgrows the window.
inline const ASN_TEMPLATE kPieces[] = {SC_E(0x4102, 1)};
// Any element, whole.
inline const ASN_TEMPLATE kWhole[] = {SC_E(0x102, 1)};
// SEQUENCE { OCTET STRING (constructed allowed), SEQUENCE OF ANY OPTIONAL,
//            [1] EXPLICIT INTEGER OPTIONAL }
inline const ASN_TEMPLATE kStrings[] = {
    SC_E(0x30, 1), SC_E(0x04, 2), SC_E(0x630, 3), SC_E(0x102, 4), SC_E(0x2A1, 5), SC_E(0x02, 6),
    SC_END,
};
#undef SC_E
#undef SC_END

struct Shape {
  const char *name;
  const ASN_TEMPLATE *t;
  unsigned slots;  // highest slot index
};
inline const Shape kShapes[] = {{"signed", kSigned, 29},    {"enveloped", kEnveloped, 18},
                                {"pieces", kPieces, 1},     {"whole", kWhole, 1},
                                {"strings", kStrings, 6}};

// Decodes through the stream decoder (window and chunk as given) and through
// the engine over the whole buffer, with the same slots (bit k of mask: slot
// k+1 records). They must agree on success, and on success deliver the
// same elements in the same order. Answers what went wrong, or "".
inline std::string CrossCheck(const Shape &s, const uint8_t *data, size_t len, unsigned window,
                              size_t chunk, uint64_t mask, int *streamStatus = nullptr) {
  Recorder viaStream, viaEngine;
  viaStream.t = viaEngine.t = s.t;
  std::vector<void *> a(s.slots + 1, nullptr), b(s.slots + 1, nullptr);
  for (unsigned k = 1; k <= s.slots; ++k) {
    if ((mask >> ((k - 1) % 64)) & 1) {
      a[k] = &viaStream;
      b[k] = &viaEngine;
    }
  }
  ChunkSource src(data, len, chunk);
  BER_STREAM stream;
  T_BERStreamConstructor(&stream, &src.io);
  const int rs = PatchBERDecodeFromStream(s.t, a.data(), &stream, window);
  const int re = cryptoC_ASN_Decode(nullptr, s.t, b.data(), data, static_cast<unsigned>(len));
  if (streamStatus) *streamStatus = rs;
  std::string what = std::string(s.name) + " window " + std::to_string(window) + " chunk " +
                     std::to_string(chunk) + ": ";
  if (rs != 0 && rs != ASN_E_BAD_ENCODING && rs != ASN_E_TRUNCATED)
    return what + "stream decoder gave " + std::to_string(rs);
  if ((rs == 0) != (re == 0))
    return what + "stream " + std::to_string(rs) + " but engine " + std::to_string(re);
  if (rs) return "";
  if (viaStream.log.size() != viaEngine.log.size())
    return what + std::to_string(viaStream.log.size()) + " deliveries, engine " +
           std::to_string(viaEngine.log.size());
  for (size_t i = 0; i < viaStream.log.size(); ++i) {
    if (!(viaStream.log[i] == viaEngine.log[i]))
      return what + "delivery " + std::to_string(i) + " (entry " +
             std::to_string(viaStream.log[i].entry) + ") differs";
  }
  return "";
}

// Every shape over one input, with windows and chunks from tiny to whole and
// slot masks from all to none; the first disagreement, or "". quick: two
// window and chunk pairs and two masks (for replaying whole corpora).
inline std::string CheckAll(const uint8_t *data, size_t len, bool quick = false) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < len; ++i) h = (h ^ data[i]) * 1099511628211ull;
  const unsigned small = static_cast<unsigned>(1 + h % 61);
  const size_t chunk = 1 + (h >> 8) % 13;
  const unsigned windows[] = {BER_FLUSH_WINDOW, small, 7};
  const size_t chunks[] = {0, chunk};
  const uint64_t masks[] = {h ^ (h >> 17), 0x5555555555555555ull, ~0ull, 0ull};
  for (const Shape &s : kShapes) {
    for (unsigned w : windows) {
      for (size_t c : chunks) {
        if (quick && (w == 7 || (w == small) != (c == chunk))) continue;
        for (uint64_t m : masks) {
          if (quick && m != masks[0] && m != masks[1]) continue;
          std::string why = CrossCheck(s, data, len, w, c, m);
          if (!why.empty()) return why;
        }
      }
    }
  }
  return "";
}

// One window, chunk size and mask per shape, drawn from the input: cheap
// enough for fuzzing, where the inputs vary instead.
inline std::string CheckDrawn(const uint8_t *data, size_t len) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < len; ++i) h = (h ^ data[i]) * 1099511628211ull;
  for (const Shape &s : kShapes) {
    h = h * 6364136223846793005ull + 1442695040888963407ull;
    const unsigned window = (h >> 60) < 4 ? BER_FLUSH_WINDOW : static_cast<unsigned>(1 + (h >> 8) % 64);
    const size_t chunk = (h >> 56) & 1 ? 0 : 1 + (h >> 16) % 13;
    const uint64_t mask = (h >> 58) == 0 ? 0 : (h >> 58) == 1 ? ~0ull : h ^ (h << 21);
    std::string why = CrossCheck(s, data, len, window, chunk, mask);
    if (!why.empty()) return why;
  }
  return "";
}

}  // namespace streamcheck
