/*
 * Keeps a sliding window of encoded bytes for a decoder, filled from a BER_STREAM or laid directly
 * over memory. The first flush sets up the window; later ones drop the used front and refill
 * behind the rest, while the enlarging flush widens it for one long element and needs an earlier
 * plain flush. Both read through one helper, which counts the bytes held and marks the end on a
 * short read. Either may move the window, so callers must go on with the pointers handed back.
 */
#include "toolkit/messages/flushstream.h"

#include <algorithm>
#include <cstdint>

#include "common/tmem.h"
#include "toolkit/objects/tkerrors.h"

namespace {

const PATCH_FLUSH_V_TABLE kFlushMethods = {PatchBERFlushStreamFlush,
                                           PatchBERFlushStreamOver32KFlush};

// One read into the window's free space up to `upTo` bytes held; over
// memory the window takes in the bytes that follow it.
int ReadInto(PATCH_BER_FLUSH_STREAM *fs, unsigned int upTo) {
  // Nothing to do is a success: the input has ended or enough is held already.
  if (fs->ended || upTo <= fs->held) return 0;
  const unsigned int want = upTo - fs->held;
  unsigned int got = 0;
  if (fs->memory) {
    const auto offset = static_cast<unsigned int>(fs->window - fs->memory);
    // Cannot wrap, as window and held stay inside the memory. With memoryLen 10, the window at 4
    // and 3 held, 3 are left; a want of 5 takes those 3 and sets ended.
    const unsigned int left = fs->memoryLen - offset - fs->held;
    got = left < want ? left : want;
    fs->held += got;
    // An exact fit does not set ended; the next read, which gets fewer bytes than asked, does.
    if (got < want) fs->ended = 1;
    return 0;
  }
  if (!fs->stream || !fs->stream->vtable || !fs->stream->vtable->Read) return TK_IO_FAILURE;
  if (int rc = fs->stream->vtable->Read(fs->stream, fs->window + fs->held, &got, want)) return rc;
  // A larger count would push held past the space offered to the stream.
  if (got > want) return TK_IO_FAILURE;
  fs->held += got;
  // held shrinks when bytes are dropped, but their remains stay in the block; this high mark tells
  // Discard how much to wipe.
  fs->touched = std::max(fs->touched, fs->held);
  if (got < want) fs->ended = 1;
  return 0;
}

void Discard(unsigned char *block, unsigned int len) {
  if (!block) return;
  T_memset(block, 0, len);
  T_free(block);
}

}  // namespace

void PatchBERFlushStreamConstructor(PATCH_BER_FLUSH_STREAM *fs, BER_STREAM *stream,
                                    unsigned int windowSize) {
  if (!fs) return;
  fs->vtable = &kFlushMethods;
  fs->window = nullptr;
  fs->ended = 0;
  fs->capacity = windowSize ? windowSize : static_cast<unsigned int>(BER_FLUSH_WINDOW);
  fs->held = 0;
  fs->reserved = 0;
  fs->stream = stream;
  fs->touched = 0;
  fs->memory = nullptr;
  fs->memoryLen = 0;
}

void PatchBERFlushStreamOverMemory(PATCH_BER_FLUSH_STREAM *fs, const ITEM *bytes,
                                   unsigned int windowSize) {
  PatchBERFlushStreamConstructor(fs, nullptr, windowSize);
  // A non-null memory pointer is what selects memory mode, so null input gets a dummy byte with
  // length 0.
  static const unsigned char none[1] = {0};
  fs->memory = bytes->data ? bytes->data : none;
  fs->memoryLen = bytes->data ? bytes->len : 0;
}

void PatchBERFlushStreamDestructor(PATCH_BER_FLUSH_STREAM *fs) {
  if (!fs) return;
  if (fs->memory) {
    fs->window = nullptr;
    fs->held = 0;
    return;
  }
  // Only what was read is wiped: zeroing the whole window cost more than
  // the rest of decoding a small message.
  Discard(fs->window, fs->touched);
  fs->window = nullptr;
  fs->held = 0;
  fs->touched = 0;
}

int PatchBERFlushStreamFlush(PATCH_BER_FLUSH_STREAM *fs, unsigned char **data,
                             unsigned int *avail) {
  if (!fs || !data || !avail) return ASN_E_BAD_ARGUMENT;
  if (!fs->window) {
    fs->window = fs->memory ? const_cast<unsigned char *>(fs->memory) : T_malloc(fs->capacity);
    if (!fs->window) return ASN_E_NO_MEMORY;
    fs->held = 0;
  } else if (*data) {
    // A pointer just past the held bytes is allowed and means that all are used.
    if (*data < fs->window || *data > fs->window + fs->held) return ASN_E_BAD_ARGUMENT;
    const unsigned int from = static_cast<unsigned int>(*data - fs->window);
    if (from > 0) {
      if (fs->memory) {
        fs->window += from;
      } else {
        // The ranges can overlap, hence memmove. With 10 held and *data at offset 6, the last 4
        // move to the front and reading goes on behind them.
        T_memmove(fs->window, fs->window + from, fs->held - from);
      }
      fs->held -= from;
    }
  } else {
    // null: nothing held is needed any more
    if (fs->memory) fs->window += fs->held;
    fs->held = 0;
  }
  int rc = ReadInto(fs, fs->capacity);
  *data = fs->window;
  *avail = fs->held;
  return rc;
}

int PatchBERFlushStreamOver32KFlush(PATCH_BER_FLUSH_STREAM *fs, unsigned char **data,
                                    unsigned int *avail, unsigned char **elementStart,
                                    unsigned int elementLen) {
  if (!fs || !data || !avail || !elementStart) return ASN_E_BAD_ARGUMENT;
  if (!fs->window) return TK_KIT_INPUT_SHORT;
  if (fs->ended) return TK_BAD_ARGUMENT;
  unsigned char *w = fs->window;
  if (*data < w || *data > w + fs->held || *elementStart < w || *elementStart > w + fs->held)
    return ASN_E_BAD_ARGUMENT;
  // Offsets survive a new block or a moved window; the pointers are rebuilt from them at the end.
  const unsigned int dataOff = static_cast<unsigned int>(*data - w);
  const unsigned int startOff = static_cast<unsigned int>(*elementStart - w);
  // Summed in 64 bits so that a huge elementLen cannot wrap to a small need. The limit below keeps
  // need within 32 bits for the later casts.
  const uint64_t need = uint64_t{startOff} + elementLen;
  if (need + BER_FLUSH_SLACK > UINT32_MAX) return ASN_E_NO_MEMORY;
  // For a full window of 100000 and a need of 250000, capacity becomes 200000 and is filled, then
  // 400000, and reading stops at 250000.
  while (fs->held < need && !fs->ended) {
    if (need > fs->capacity) {
      // Double per step: the window never runs far ahead of the bytes, and
      // elements held one after another (each a little further) cost no more
      // than a few copies, not one copy each.
      const uint64_t grown = std::max<uint64_t>(uint64_t{fs->capacity} * 2, 64);
      const auto cap = static_cast<unsigned int>(std::min<uint64_t>(grown, UINT32_MAX));
      if (fs->memory) {
        fs->capacity = cap;  // the window over memory only widens
        const auto upTo = static_cast<unsigned int>(std::min<uint64_t>(need, fs->capacity));
        if (int rc = ReadInto(fs, upTo)) return rc;
        continue;
      }
      unsigned char *bigger = T_malloc(cap);
      if (!bigger) return ASN_E_NO_MEMORY;
      T_memcpy(bigger, fs->window, fs->held);
      Discard(fs->window, fs->touched);
      fs->window = bigger;
      fs->capacity = cap;
      // The new block contains just the copied bytes, so the high mark starts again from there.
      fs->touched = fs->held;
    }
    const auto upTo = static_cast<unsigned int>(std::min<uint64_t>(need, fs->capacity));
    if (int rc = ReadInto(fs, upTo)) return rc;
  }
  *data = fs->window + dataOff;
  *elementStart = fs->window + startOff;
  *avail = fs->held;
  // Also reached when the input ended too early, so the caller must check *avail against the
  // element's end.
  return 0;
}
