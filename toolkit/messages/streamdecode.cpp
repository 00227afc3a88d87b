#include "toolkit/messages/streamdecode.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "platform/asn1/reader.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/objects/tkerrors.h"

namespace {

constexpr uint64_t kNone = UINT64_MAX;
// Enough for the engine to judge any header.
constexpr uint64_t kHeaderMax = ASN_MAX_HEADER_LEN;

bool IsNoEncoding(const void *v) { return v == &cryptoC_ASN_NoEncoding; }

// Where the contents of the element being decoded end.
struct Frame {
  bool top = false;     // the stream's end closes it
  bool known = false;   // ends at `end` (definite or measured)
  uint64_t end = 0;     // absolute offset of the contents' end
};

// Positions are absolute stream offsets; the window holds [base_, base_ + held).
class Decoder {
 public:
  Decoder(PATCH_BER_FLUSH_STREAM *fs, const ASN_TEMPLATE *t, void **slots)
      : fs_(fs), t_(t), slots_(slots) {}
  ~Decoder() {
    for (auto &k : kept_) *k.item = ITEM{nullptr, 0};
  }

  int Run() {
    unsigned next = 0;
    Frame top;
    top.top = true;
    if (int rc = PatchDecodeElement(0, top, 0, &next, false)) return rc;
    if (int rc = EnsureAt(pos_, 1)) return rc;
    return Avail(pos_) ? ASN_E_BAD_ENCODING : 0;  // trailing bytes
  }

  // The stream's len bytes as the contents of t_[0], a constructed element
  // at the given depth whose header is not there.
  int RunContents(int depth, uint64_t len) {
    const int kind = cryptoC_ASN_EntryKind(t_[0].tag);
    if (kind != ASN_KIND_LIST && kind != ASN_KIND_OF && kind != ASN_KIND_EXPLICIT)
      return ASN_E_BAD_ARGUMENT;
    void *sv = SlotValue(t_[0]);
    if (IsNoEncoding(sv)) return ASN_E_BAD_ARGUMENT;
    Frame f;
    f.known = true;
    f.end = len;
    limit_ = f.end;
    pos_ = 0;
    unsigned next = 0;
    if (int rc = DecodeMembers(0, kind, f, depth, &next)) return rc;
    if (pos_ != f.end) return ASN_E_BAD_ENCODING;
    if (!sv) return 0;
    return Deliver(t_[0], 0, t_[0].tag & 0xFF, 0, f.end, 0, f.end);
  }

 private:
  enum Mode { kHold, kSkip, kPieces };
  struct Kept {
    ITEM *item;
    uint64_t at;
  };

  uint64_t HeldEnd() const { return base_ + fs_->held; }
  uint64_t Avail(uint64_t at) const { return HeldEnd() > at ? HeldEnd() - at : 0; }
  unsigned char *At(uint64_t at) const { return fs_->window + (at - base_); }
  uint64_t Capped(uint64_t at, uint64_t n) const {
    if (limit_ == kNone) return n;
    return at >= limit_ ? 0 : std::min(n, limit_ - at);
  }
  void *SlotValue(const ASN_TEMPLATE &e) const {
    return (e.slot && slots_) ? slots_[e.slot] : nullptr;
  }

  // Moves kept slot ITEMs with the window; drops those whose bytes left it.
  void Rebase() {
    for (size_t i = 0; i < kept_.size();) {
      Kept &k = kept_[i];
      if (k.at >= base_ && k.at + k.item->len <= HeldEnd()) {
        k.item->data = At(k.at);
        ++i;
      } else {
        *k.item = ITEM{nullptr, 0};
        kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }

  // Makes n bytes from `at` available (bounded by the innermost known end),
  // unless the stream ends first; the caller checks Avail. Bytes before the
  // position (or the pinned held element) may leave the window.
  int EnsureAt(uint64_t at, uint64_t n) {
    n = Capped(at, n);
    const uint64_t want = at + n;
    if (HeldEnd() >= want || (fs_->window && fs_->ended)) return 0;
    const uint64_t keep = std::min(pos_, pin_);
    if (!fs_->window || keep > base_ || fs_->held < fs_->capacity) {
      unsigned char *data = fs_->window ? At(keep) : nullptr;
      unsigned int avail = 0;
      int rc = fs_->vtable->Flush(fs_, &data, &avail);
      if (fs_->window) base_ = keep;
      Rebase();
      if (rc) return rc;
      if (HeldEnd() >= want || fs_->ended) return 0;
    }
    // One window holds at most 4 GB: what lies beyond is asked for only
    // when the bytes up to there came, so a stream that ends first leaves
    // the element cut short rather than too big.
    const uint64_t most = uint64_t{UINT32_MAX} - BER_FLUSH_SLACK;
    const uint64_t upTo = std::min(want, base_ + most);
    if (upTo <= at) return ASN_E_NO_MEMORY;  // the window itself is full to 4 GB
    unsigned char *data = At(keep);
    unsigned char *start = At(at);
    unsigned int avail = 0;
    int rc = fs_->vtable->Over32KFlush(fs_, &data, &avail, &start,
                                       static_cast<unsigned int>(upTo - at));
    Rebase();
    if (!rc && HeldEnd() < want && !fs_->ended) rc = ASN_E_NO_MEMORY;
    return rc;
  }

  // What the window holds from `at`, up to the innermost known end.
  asn1::Reader HeldFrom(uint64_t at) const {
    const uint64_t n = Capped(at, Avail(at));
    return n ? asn1::Reader(At(at), static_cast<size_t>(n)) : asn1::Reader();
  }
  bool EndOfContentsAt(uint64_t at) const { return HeldFrom(at).AtEndOfContents(); }

  // Reads the header at `at`: 525 when it is cut short, 524 when malformed.
  int PatchedBERDecodeType(uint64_t at, ASN_HEADER *h) {
    if (int rc = EnsureAt(at, kHeaderMax)) return rc;
    return PatchedBERDecodeTypeNoFill(at, h);
  }

  int AtEnd(const Frame &f, bool *atEnd) {
    if (f.known) {
      *atEnd = pos_ >= f.end;
      return 0;
    }
    if (int rc = EnsureAt(pos_, f.top ? 1 : 2)) return rc;
    if (f.top) {
      *atEnd = Avail(pos_) == 0;
    } else {
      *atEnd = EndOfContentsAt(pos_);
    }
    return 0;
  }

  int Deliver(const ASN_TEMPLATE &e, unsigned flags, unsigned identifier, uint64_t contentsFrom,
              uint64_t contentsTo, uint64_t from, uint64_t to) {
    ITEM contents = {contentsTo > contentsFrom ? At(contentsFrom) : At(from),
                     static_cast<unsigned int>(contentsTo > contentsFrom ? contentsTo - contentsFrom
                                                                         : 0)};
    ITEM element = {At(from), static_cast<unsigned int>(to - from)};
    int rc = cryptoC_ASN_DeliverElement(&e, slots_, flags, identifier, &contents, &element);
    void *sv = SlotValue(e);
    if (!rc && !e.decode && sv && !IsNoEncoding(sv) && !(flags & ASN_PARTIAL_PIECE)) {
      auto *item = static_cast<ITEM *>(sv);
      std::erase_if(kept_, [item](const Kept &k) { return k.item == item; });
      kept_.push_back(Kept{item, from});
    }
    return rc;
  }

  // Walks the element whose header h starts at pos_ to its end (*end).
  // kHold keeps it whole in the window (pos_ stays); kSkip lets it stream
  // past; with allowPieces a hold that outgrows the window turns into
  // delivering pieces to e. pos_ ends past the element unless it was held.
  // Indefinite lengths nest at most to ASN_MAX_DEPTH, counted as the engine
  // counts them.
  int Walk(const ASN_HEADER &h, int depth, Mode mode, bool allowPieces, const ASN_TEMPLATE *e,
           uint64_t *end, bool *held) {
    const uint64_t start = pos_;
    uint64_t c = start + h.headerLen;
    uint64_t pieceStart = start;
    const uint64_t contentsStart = c;

    auto emit = [&](uint64_t to, bool last) -> int {
      const uint64_t cEnd = (last && h.indefinite) ? to - 2 : to;
      int rc = Deliver(*e, last ? 0 : ASN_PARTIAL_PIECE, h.identifier,
                       std::max(pieceStart, contentsStart), cEnd, pieceStart, to);
      pieceStart = to;
      pos_ = to;
      return rc;
    };
    // Makes [at, at + n) available; outside a hold only a little is needed.
    auto need = [&](uint64_t at, uint64_t n) -> int {
      if (mode == kHold && allowPieces && at + n - start > fs_->capacity) mode = kPieces;
      if (mode != kHold) n = std::min(n, kHeaderMax);
      if (Avail(at) >= Capped(at, n)) return 0;
      if (mode == kPieces && at > pieceStart) {
        if (int rc = emit(at, false)) return rc;
      }
      if (mode == kSkip) pos_ = at;
      return EnsureAt(at, n);
    };
    auto flow = [&](uint64_t target) -> int {
      while (c < target) {
        const uint64_t n = target - c;
        if (int rc = need(c, n)) return rc;
        if (mode == kHold ? Avail(c) < n : Avail(c) == 0) return ASN_E_TRUNCATED;
        c = std::min(HeldEnd(), target);
        if (mode == kSkip) pos_ = c;
      }
      return 0;
    };

    if (!h.indefinite) {
      if (int rc = flow(contentsStart + h.contentsLen)) return rc;
    } else {
      if (depth > ASN_MAX_DEPTH) return ASN_E_BAD_ENCODING;
      unsigned levels = 1;
      int cur = depth;
      for (;;) {
        if (int rc = need(c, 2)) return rc;
        if (EndOfContentsAt(c)) {
          c += 2;
          if (mode == kSkip) pos_ = c;
          if (--levels == 0) break;
          --cur;
          continue;
        }
        ASN_HEADER inner;
        if (int rc = need(c, kHeaderMax)) return rc;
        if (int rc = PatchedBERDecodeTypeNoFill(c, &inner)) return rc;
        if (inner.indefinite) {
          if (cur + 1 > ASN_MAX_DEPTH) return ASN_E_BAD_ENCODING;
          ++cur;
          ++levels;
          c += inner.headerLen;
          if (mode == kSkip) pos_ = c;
          continue;
        }
        const uint64_t target = c + inner.headerLen + inner.contentsLen;
        if (limit_ != kNone && target > limit_) return ASN_E_TRUNCATED;
        c += inner.headerLen;
        if (mode == kSkip) pos_ = c;
        if (int rc = flow(target)) return rc;
      }
    }
    *end = c;
    *held = mode == kHold;
    if (mode == kPieces) return emit(c, true);
    if (mode == kSkip) pos_ = c;
    return 0;
  }

  // Header parse over what the window holds at `at` (already made available).
  int PatchedBERDecodeTypeNoFill(uint64_t at, ASN_HEADER *h) {
    return asn1::PeekHeader(HeldFrom(at), h);
  }

  int SkipEntry(unsigned i, bool leaf, unsigned *next) {
    if (leaf) {
      *next = i + 1;
      return 0;
    }
    return cryptoC_ASN_SubtreeEnd(next, t_, i);
  }

  // A leaf ANY entry that may take its element in pieces.
  int cryptoC_DecodePartialElement(const ASN_TEMPLATE &e, const ASN_HEADER &h, int depth) {
    const uint64_t start = pos_;
    uint64_t end = 0;
    bool held = false;
    const bool fits = h.indefinite || uint64_t{h.headerLen} + h.contentsLen <= fs_->capacity;
    if (int rc = Walk(h, depth, fits ? kHold : kPieces, true, &e, &end, &held)) return rc;
    if (!held) return 0;
    const uint64_t cEnd = h.indefinite ? end - 2 : end;
    int rc = Deliver(e, 0, h.identifier, start + h.headerLen, cEnd, start, end);
    pos_ = end;
    return rc;
  }

  // Decodes t_[i] and everything under it; *next is the entry after its
  // subtree. forceMatch: the element at pos_ is this entry's whatever its tag
  // (the primitive form of a streamable OF, as its one member).
  int PatchDecodeElement(unsigned i, const Frame &parent, int depth, unsigned *next,
                         bool forceMatch) {
    const ASN_TEMPLATE &e = t_[i];
    const int kind = cryptoC_ASN_EntryKind(e.tag);
    if (kind == ASN_KIND_END || kind == ASN_KIND_INVALID) return ASN_E_BAD_ARGUMENT;
    void *sv = SlotValue(e);
    const bool leaf = kind == ASN_KIND_PRIMITIVE || kind == ASN_KIND_ANY;
    const bool optional = (e.tag & ASN_OPTIONAL) != 0;
    if (IsNoEncoding(sv)) return SkipEntry(i, leaf, next);
    bool atEnd = false;
    if (int rc = AtEnd(parent, &atEnd)) return rc;
    if (atEnd) {
      if (!optional) return depth == 0 ? ASN_E_TRUNCATED : ASN_E_BAD_ENCODING;
      return SkipEntry(i, leaf, next);
    }

    ASN_HEADER h;
    if (int rc = PatchedBERDecodeType(pos_, &h)) return rc;
    const int how = forceMatch ? ASN_MATCH_TAG : cryptoC_ASN_MatchEntry(&e, &h);
    const bool primitiveMember = how == ASN_MATCH_PRIMITIVE_MEMBER;
    if (how == ASN_MATCH_NONE) {
      if (!optional) return ASN_E_BAD_ENCODING;
      return SkipEntry(i, leaf, next);
    }

    const uint64_t start = pos_;
    if (!h.indefinite && limit_ != kNone &&
        start + h.headerLen + uint64_t{h.contentsLen} > limit_)
      return ASN_E_TRUNCATED;
    const bool deliver = sv != nullptr;

    if (leaf) {
      *next = i + 1;
      uint64_t end = 0;
      bool held = false;
      if (!deliver) return Walk(h, depth, kSkip, false, nullptr, &end, &held);
      if (kind == ASN_KIND_ANY && (e.tag & ASN_STREAMABLE) && e.decode && pin_ == kNone)
        return cryptoC_DecodePartialElement(e, h, depth);
      if (int rc = Walk(h, depth, kHold, false, nullptr, &end, &held)) return rc;
      const uint64_t cEnd = h.indefinite ? end - 2 : end;
      int rc = Deliver(e, 0, h.identifier, start + h.headerLen, cEnd, start, end);
      pos_ = end;
      return rc;
    }

    // Constructed: a delivered element is held whole (and pinned) first, so
    // that nothing under it moves before its handler has run.
    uint64_t end = kNone;
    const uint64_t savedPin = pin_, savedLimit = limit_;
    if (deliver) {
      bool held = false;
      if (int rc = Walk(h, depth, kHold, false, nullptr, &end, &held)) return rc;
      pin_ = std::min(pin_, start);
    }
    int rc = DecodeConstructed(i, kind, h, depth, primitiveMember, &end, next);
    limit_ = savedLimit;
    if (!rc && deliver) {
      const uint64_t cFrom = primitiveMember ? start + h.headerLen : start + h.headerLen;
      const uint64_t cEnd = h.indefinite ? end - 2 : end;
      rc = Deliver(e, 0, h.identifier, cFrom, cEnd, start, end);
    }
    pin_ = savedPin;
    return rc;
  }

  // The members of the constructed element at pos_; pos_ ends past it.
  // *end: its end when already measured (kNone otherwise), then its end.
  int DecodeConstructed(unsigned i, int kind, const ASN_HEADER &h, int depth,
                        bool primitiveMember, uint64_t *end, unsigned *next) {
    const uint64_t start = pos_;
    if (primitiveMember) {
      // The primitive form of a streamable OF is its one member.
      const uint64_t elementEnd = start + h.headerLen + uint64_t{h.contentsLen};
      Frame member;
      member.known = true;
      member.end = elementEnd;
      limit_ = std::min(limit_, elementEnd);
      if (int rc = PatchDecodeElement(i + 1, member, depth + 1, next, true)) return rc;
      if (pos_ < elementEnd) {
        // A member that took nothing (no-encoding marker) leaves the element skipped.
        uint64_t skipped = 0;
        bool held = false;
        if (int rc = Walk(h, depth, kSkip, false, nullptr, &skipped, &held)) return rc;
      }
      *end = elementEnd;
      return 0;
    }
    if (depth >= ASN_MAX_DEPTH) return ASN_E_BAD_ENCODING;
    Frame f;
    if (!h.indefinite) {
      f.known = true;
      f.end = start + h.headerLen + uint64_t{h.contentsLen};
    } else if (*end != kNone) {
      f.known = true;
      f.end = *end - 2;
    }
    if (f.known) limit_ = std::min(limit_, f.end);
    pos_ = start + h.headerLen;
    if (int rc = DecodeMembers(i, kind, f, depth, next)) return rc;

    // The members must fill the contents exactly.
    if (f.known) {
      if (pos_ != f.end) return ASN_E_BAD_ENCODING;
      pos_ = h.indefinite ? f.end + 2 : f.end;
    } else {
      if (int rc = EnsureAt(pos_, 2)) return rc;
      const uint64_t n = Capped(pos_, Avail(pos_));
      if (n < 2) return ASN_E_TRUNCATED;
      if (!EndOfContentsAt(pos_)) return ASN_E_BAD_ENCODING;
      pos_ += 2;
    }
    *end = pos_;
    return 0;
  }

  // The members of the constructed t_[i] whose contents start at pos_ and
  // end as f says.
  int DecodeMembers(unsigned i, int kind, const Frame &f, int depth, unsigned *next) {
    switch (kind) {
      case ASN_KIND_EXPLICIT:
        return PatchDecodeElement(i + 1, f, depth + 1, next, false);
      case ASN_KIND_LIST: {
        unsigned j = i + 1;
        while (cryptoC_ASN_EntryKind(t_[j].tag) != ASN_KIND_END) {
          if (int rc = PatchDecodeElement(j, f, depth + 1, &j, false)) return rc;
        }
        *next = j + 1;
        return 0;
      }
      case ASN_KIND_OF: {
        bool atEnd = false;
        if (int rc = AtEnd(f, &atEnd)) return rc;
        if (atEnd) return cryptoC_ASN_SubtreeEnd(next, t_, i);
        while (!atEnd) {
          const uint64_t before = pos_;
          if (int rc = PatchDecodeElement(i + 1, f, depth + 1, next, false)) return rc;
          if (pos_ == before) return ASN_E_BAD_ENCODING;  // member did not match
          if (int rc = AtEnd(f, &atEnd)) return rc;
        }
        return 0;
      }
      default:
        return ASN_E_BAD_ARGUMENT;
    }
  }

  PATCH_BER_FLUSH_STREAM *fs_;
  const ASN_TEMPLATE *t_;
  void **slots_;
  uint64_t base_ = 0;      // stream offset of the window's first byte
  uint64_t pos_ = 0;       // decoding position
  uint64_t pin_ = kNone;   // start of the outermost held element
  uint64_t limit_ = kNone; // innermost known end of the contents being read
  std::vector<Kept> kept_;
};

}  // namespace

int PatchBERDecodeFromStream(const ASN_TEMPLATE *t, void **slots, BER_STREAM *stream,
                             unsigned int windowSize) {
  if (!t || !stream) return ASN_E_BAD_ARGUMENT;
  PATCH_BER_FLUSH_STREAM fs;
  PatchBERFlushStreamConstructor(&fs, stream, windowSize);
  int rc;
  try {
    Decoder d(&fs, t, slots);
    rc = d.Run();
  } catch (const std::bad_alloc &) {
    rc = ASN_E_NO_MEMORY;
  }
  PatchBERFlushStreamDestructor(&fs);
  return rc;
}

namespace {

// The decoder over the caller's bytes, read where they lie; depth < 0 for
// one whole element, else the contents of t[0] at that depth.
int DecodeInMemory(const ASN_TEMPLATE *t, void **slots, const ITEM *data, int depth,
                   unsigned int windowSize) {
  if (!t || !data || (!data->data && data->len)) return TK_BAD_ARGUMENT;
  PATCH_BER_FLUSH_STREAM fs;
  PatchBERFlushStreamOverMemory(&fs, data, windowSize);
  int rc;
  try {
    Decoder d(&fs, t, slots);
    rc = depth < 0 ? d.Run() : d.RunContents(depth, data->len);
  } catch (const std::bad_alloc &) {
    rc = ASN_E_NO_MEMORY;
  }
  PatchBERFlushStreamDestructor(&fs);
  return rc ? ConvertBSAFE2Error(rc) : 0;
}

}  // namespace

int T_BERDecodeFromMemory(const ASN_TEMPLATE *t, void **slots, const ITEM *data,
                          unsigned int windowSize) {
  return DecodeInMemory(t, slots, data, -1, windowSize);
}

int T_BERDecodeContentsFromMemory(const ASN_TEMPLATE *t, void **slots, const ITEM *contents,
                                  int depth, unsigned int windowSize) {
  return DecodeInMemory(t, slots, contents, depth < 0 ? 0 : depth, windowSize);
}

int T_BERDecodeFromStream(const ASN_TEMPLATE *t, void **slots, IO_CTX *io,
                          unsigned int windowSize) {
  if (!io) return TK_BAD_ARGUMENT;
  BER_STREAM stream;
  T_BERStreamConstructor(&stream, io);
  int rc = PatchBERDecodeFromStream(t, slots, &stream, windowSize);
  return rc ? ConvertBSAFE2Error(rc) : 0;
}
