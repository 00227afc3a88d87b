// Shared blocks, their holds, and holds kept by memory objects.
#include "toolkit/objects/sharedbytes.h"

#include <atomic>
#include <mutex>

#include "common/tmem.h"
#include "toolkit/objects/tkerrors.h"

namespace {

struct SharedBlock;

}  // namespace

// One view of len bytes at data. owner is 1 for the hold made by ShareBlock and 0 for readers; the
// block lives until its last hold goes, whichever kind that is.
struct SHARED_HOLD {
  SharedBlock *block;
  const unsigned char *data;
  unsigned int len;
  int owner;
  SHARED_HOLD *next;  // the block's holds
};

namespace {

struct SharedBlock {
  unsigned char *bytes;
  unsigned int len;
  int secret;
  // Set when the owner's hold is released and not cleared again; from then on MayHold is stricter
  // for secret blocks.
  int ownerGone;
  SHARED_HOLD *holds;
  SharedBlock *next;  // the shared blocks
};

// Trivially destroyed, so that holds released by other exit handlers (the
// process-wide caches) still find them.
constinit std::mutex g_lock;
// This list and the hold chain of each block on it are guarded by g_lock.
SharedBlock *g_blocks = nullptr;
// Length of g_blocks, changed under the lock but read without it, so that callers can leave early
// when nothing is shared.
std::atomic<unsigned int> g_count{0};

bool Within(const unsigned char *outer, unsigned int outerLen, const unsigned char *p,
            unsigned int len) {
  // Testing len first keeps outerLen - len from wrapping. With 100 outer bytes and len 40, offsets
  // 0 to 60 fit.
  return p >= outer && len <= outerLen && static_cast<size_t>(p - outer) <= outerLen - len;
}

bool Overlaps(const SHARED_HOLD *h, const unsigned char *p, unsigned int len) {
  // Both ranges exclude their end, so ranges that merely touch do not overlap.
  return p < h->data + h->len && h->data < p + len;
}

// The block holding any of the len bytes at p; call under the lock.
SharedBlock *BlockOf(const unsigned char *p, unsigned int len) {
  for (SharedBlock *b = g_blocks; b; b = b->next)
    if (p < b->bytes + b->len && b->bytes < p + len) return b;
  return nullptr;
}

// After its owner has gone, a secret block's bytes outside every hold are
// wiped: a new hold must lie within one of the holds left.
bool MayHold(const SharedBlock *b, const unsigned char *p, unsigned int len) {
  // BlockOf accepts any overlap, so a range that sticks out of the block is turned away here.
  if (!Within(b->bytes, b->len, p, len)) return false;
  if (!b->secret || !b->ownerGone) return true;
  for (const SHARED_HOLD *h = b->holds; h; h = h->next)
    if (Within(h->data, h->len, p, len)) return true;
  return false;
}

// Wipes, three passes, every byte of a secret block that no hold lies on.
void WipeUnheld(SharedBlock *b) {
  // Holds are unsorted and may overlap, so each round scans them all. In a 1000-byte block with
  // holds on 100-299 and 200-499, this wipes 0-99, skips to 300, then to 500, and wipes 500-999.
  size_t at = 0;
  while (at < b->len) {
    size_t coveredTo = at;
    for (const SHARED_HOLD *h = b->holds; h; h = h->next) {
      const size_t start = static_cast<size_t>(h->data - b->bytes);
      if (start <= at && start + h->len > coveredTo) coveredTo = start + h->len;
    }
    if (coveredTo > at) {
      at = coveredTo;
      continue;
    }
    // The gap ends at the nearest hold that starts further on, or at the end of the block.
    size_t next = b->len;
    for (const SHARED_HOLD *h = b->holds; h; h = h->next) {
      const size_t start = static_cast<size_t>(h->data - b->bytes);
      if (start > at && start < next) next = start;
    }
    T_Clear(b->bytes + at, static_cast<unsigned int>(next - at));
    at = next;
  }
}

// Takes the block out of the list of shared blocks; call under the lock.
void Unlink(SharedBlock *b) {
  for (SharedBlock **p = &g_blocks; *p; p = &(*p)->next) {
    if (*p == b) {
      *p = b->next;
      g_count.fetch_sub(1, std::memory_order_relaxed);
      return;
    }
  }
}

// Call under the lock, while the hold's block still exists.
void Detach(SHARED_HOLD *hold) {
  for (SHARED_HOLD **p = &hold->block->holds; *p; p = &(*p)->next) {
    if (*p == hold) {
      *p = hold->next;
      return;
    }
  }
}

// Puts the hold at the front of the chain, an order UnshareBlock relies on. Needs the lock once
// the block is listed; ShareBlock calls it earlier, when no other thread can reach the block.
SHARED_HOLD *NewHold(SharedBlock *b, const unsigned char *data, unsigned int len, int owner) {
  auto *h = NewZeroedArray<SHARED_HOLD>(1);
  if (!h) return nullptr;
  *h = SHARED_HOLD{b, data, len, owner, b->holds};
  b->holds = h;
  return h;
}

}  // namespace

// On success the bytes belong to the block and the caller's ITEM is emptied; on failure the ITEM
// is left as it was and the caller still owns the bytes.
int ShareBlock(SHARED_HOLD **owner, ITEM *block, int secret) {
  if (!owner) return TK_NULL_ARGUMENT;
  *owner = nullptr;
  if (!block || !block->data || block->len < SHARED_BYTES_MIN) return TK_NULL_ARGUMENT;
  auto *b = NewZeroedArray<SharedBlock>(1);
  if (!b) return TK_NO_MEMORY;
  *b = SharedBlock{block->data, block->len, secret ? 1 : 0, 0, nullptr, nullptr};
  SHARED_HOLD *h = NewHold(b, block->data, block->len, 1);
  if (!h) {
    T_free(reinterpret_cast<POINTER>(b));
    return TK_NO_MEMORY;
  }
  {
    std::lock_guard<std::mutex> guard(g_lock);
    // Listed only once it has its owner hold, so other threads never find a block without holds.
    b->next = g_blocks;
    g_blocks = b;
    g_count.fetch_add(1, std::memory_order_relaxed);
  }
  *block = ITEM{nullptr, 0};
  *owner = h;
  return 0;
}

int UnshareBlock(ITEM *block, SHARED_HOLD **owner) {
  if (!block || !owner || !*owner || !(*owner)->owner) return TK_NULL_ARGUMENT;
  SHARED_HOLD *h = *owner;
  SharedBlock *b = h->block;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    // New holds go in front, so the owner is alone only if it is first and has no next. Unlinking
    // under the same lock keeps a reader from joining after this test.
    if (b->holds != h || h->next) return TK_BAD_OBJECT;
    Unlink(b);
  }
  *block = ITEM{b->bytes, b->len};
  T_free(reinterpret_cast<POINTER>(h));
  T_free(reinterpret_cast<POINTER>(b));
  *owner = nullptr;
  return 0;
}

// The answer can be outdated once the lock is dropped; UnshareBlock makes its own test.
int SharedBlockHeld(const SHARED_HOLD *owner) {
  if (!owner) return 0;
  std::lock_guard<std::mutex> guard(g_lock);
  for (const SHARED_HOLD *h = owner->block->holds; h; h = h->next)
    if (h != owner) return 1;
  return 0;
}

// Null is not only a failure: it also means the bytes are not shared, and MemoryCopyOrShare then
// makes a copy.
SHARED_HOLD *HoldSharedBytes(const void *data, unsigned int len) {
  if (!data || len < SHARED_BYTES_MIN || g_count.load(std::memory_order_relaxed) == 0)
    return nullptr;
  const auto *p = static_cast<const unsigned char *>(data);
  std::lock_guard<std::mutex> guard(g_lock);
  SharedBlock *b = BlockOf(p, len);
  if (!b || !MayHold(b, p, len)) return nullptr;
  return NewHold(b, p, len, 0);
}

void ReleaseSharedHold(SHARED_HOLD **hold) {
  if (!hold || !*hold) return;
  SHARED_HOLD *h = *hold;
  *hold = nullptr;
  SharedBlock *b = h->block;
  bool last = false;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    Detach(h);
    if (h->owner) b->ownerGone = 1;
    last = b->holds == nullptr;
    // Unlinked before the lock is dropped, so no new hold can find the block while it is being
    // freed below.
    if (last) {
      Unlink(b);
    } else if (h->owner && b->secret) {
      // Only what the readers hold outlives the owner.
      WipeUnheld(b);
    }
  }
  T_free(reinterpret_cast<POINTER>(h));
  if (!last) return;
  if (b->secret) {
    T_SafeFree(b->bytes, b->len);
  } else {
    thkq::Cleanse(b->bytes, b->len);
    T_free(b->bytes);
  }
  T_free(reinterpret_cast<POINTER>(b));
}

// Only readers count, so an owner's own hold does not make its block look held. There is no
// minimum length, as even one byte can lie in a longer view.
int SharedBytesHeldWithin(const void *data, unsigned int len) {
  if (!data || !len || g_count.load(std::memory_order_relaxed) == 0) return 0;
  const auto *p = static_cast<const unsigned char *>(data);
  std::lock_guard<std::mutex> guard(g_lock);
  const SharedBlock *b = BlockOf(p, len);
  if (!b) return 0;
  for (const SHARED_HOLD *h = b->holds; h; h = h->next)
    if (!h->owner && Overlaps(h, p, len)) return 1;
  return 0;
}

unsigned int SharedBlockCount(void) { return g_count.load(std::memory_order_relaxed); }

namespace {

struct HoldBody {
  SHARED_HOLD *hold;
};

// With typeId set this only reports the kind; otherwise it releases the hold. A body whose hold is
// still null is left alone by ReleaseSharedHold.
void FinalizeHeldBytes(UINT4 *typeId, POINTER body) {
  if (typeId) {
    *typeId = TYPE_ID_SHARED_HOLD;
    return;
  }
  if (body) ReleaseSharedHold(&reinterpret_cast<HoldBody *>(body)->hold);
}

// The child of the object that keeps the hold on the view at block.
MemoryObject HoldChild(const void *block, MemoryObject handle) {
  if (!block || !handle || handle->self != handle) return nullptr;
  for (unsigned int i = 0; i < handle->childCount; ++i) {
    MemoryObject c = handle->children[i];
    // The type function is compared first, because only these children have a HoldBody as their
    // body.
    if (!c || c->typeFunc != FinalizeHeldBytes) continue;
    const SHARED_HOLD *h = reinterpret_cast<HoldBody *>(c->body)->hold;
    // Only the exact start of a view matches, not a pointer into its middle. If two holds start
    // there, the first is taken, so each MemoryLetGo drops one.
    if (h && h->data == block) return c;
  }
  return nullptr;
}

}  // namespace

// Takes over a non-null *hold whether it succeeds or fails, so the caller must not release it
// afterwards.
int MemoryKeepHold(SHARED_HOLD **hold, MemoryObject handle) {
  if (!hold || !*hold) return TK_NULL_ARGUMENT;
  MemoryObject child = nullptr;
  POINTER body = nullptr;
  int status = CreateMemoryChild(&child, &body, sizeof(HoldBody), handle, FinalizeHeldBytes);
  if (status) {
    ReleaseSharedHold(hold);
    return status;
  }
  reinterpret_cast<HoldBody *>(body)->hold = *hold;
  *hold = nullptr;
  return 0;
}

// When shared, *block is source itself and stays valid through the hold kept by handle; otherwise
// it is a separate copy. Either way it is given back with MemoryLetGo.
int MemoryCopyOrShare(POINTER *block, const void *source, unsigned int len, MemoryObject handle,
                      int *viewed) {
  if (viewed) *viewed = 0;
  if (block && len >= SHARED_BYTES_MIN) {
    if (SHARED_HOLD *hold = HoldSharedBytes(source, len)) {
      *block = nullptr;
      // A failure here is returned with *block null; it does not fall back to copying.
      if (int status = MemoryKeepHold(&hold, handle)) return status;
      *block = static_cast<POINTER>(const_cast<void *>(source));
      if (viewed) *viewed = 1;
      return 0;
    }
  }
  return MemoryAllocAndCopy(block, source, len, handle);
}

void MemoryLetGo(POINTER *block, MemoryObject handle) {
  if (!block) return;
  // A view points into a shared block, so it must not reach MemoryFree; destroying the child runs
  // FinalizeHeldBytes, which releases the hold.
  if (MemoryObject child = HoldChild(*block, handle)) {
    DestroyMemoryChild(&child, handle);
    *block = nullptr;
    return;
  }
  MemoryFree(block, handle);
}

int MemoryHoldsView(const void *block, MemoryObject handle) {
  return HoldChild(block, handle) != nullptr;
}
