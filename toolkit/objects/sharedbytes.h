// Shared bytes: a large block that several readers hold instead of each
// copying it (a certificate of megabytes, the answer it came in, the
// store's record of it, the chain caches' nodes).
//
// A T_malloc block is shared once (ShareBlock) and is then found by any
// pointer into it: a reader about to copy bytes that lie in a shared block
// takes a hold on them instead (HoldSharedBytes) and reads them where they
// lie. The block is freed with its last hold, wiped as it was shared
// (secret: three passes; public: one). Holds are counted under one
// process-wide lock, so readers on several threads may hold one block.
//
// The owner (the one who shared the block) keeps writing into it only where
// no reader's hold lies (SharedBytesHeldWithin), and takes it back
// (UnshareBlock) only while nobody else holds it. When the owner of a secret
// block lets go while readers still hold parts, every byte outside those
// parts is wiped at once: only what the readers hold (public bytes, a
// certificate) outlives the owner. Bytes under a hold are never written.
//
// Only blocks of SHARED_BYTES_MIN bytes and more are shared; smaller ones
// are copied as always (a copy of a few kilobytes costs less than the lock).
#pragma once

#include "common/ttypes.h"
#include "toolkit/objects/memobj.h"

enum : unsigned int { SHARED_BYTES_MIN = 64 * 1024 };

// One holder's part of a shared block.
typedef struct SHARED_HOLD SHARED_HOLD;

// Shares the T_malloc block in *block (of SHARED_BYTES_MIN bytes or more)
// and gives its owner's hold on the whole of it; *block is cleared. secret:
// the block may hold secrets (see above). 304 for a smaller or null block,
// 256 without memory: the block then stays the caller's.
int ShareBlock(SHARED_HOLD **owner, ITEM *block, int secret);
// The owner takes its block back (*block; its hold ends): 0, or 290 while
// another hold is left (nothing changes).
int UnshareBlock(ITEM *block, SHARED_HOLD **owner);
// 1 when holds other than the owner's are left on its block.
int SharedBlockHeld(const SHARED_HOLD *owner);
// A new hold on the len bytes at data (len at least SHARED_BYTES_MIN) when
// they lie within a shared block, within what is still held once the
// owner of a secret block has let go; else null, as without memory.
SHARED_HOLD *HoldSharedBytes(const void *data, unsigned int len);
// Ends a hold and clears *hold (null does nothing); the last one frees the
// block.
void ReleaseSharedHold(SHARED_HOLD **hold);
// 1 when a hold other than its owner's lies on any of the len bytes at data.
int SharedBytesHeldWithin(const void *data, unsigned int len);
// Blocks shared now (for tests).
unsigned int SharedBlockCount(void);

// ---- Memory objects holding shared bytes --------------------------------------
// A hold adopted by an object lasts until the object is reset or destroyed
// (a child of it keeps the hold). The bytes are read only.

// The object takes the hold (consumed, also on failure: 290 bad object,
// 256 no memory).
int MemoryKeepHold(SHARED_HOLD **hold, MemoryObject handle);
// A data block of the object with the source's len bytes: those of a shared
// block are held where they lie (*viewed 1; nothing copied), others copied
// (MemoryAllocAndCopy; *viewed 0). viewed may be null.
int MemoryCopyOrShare(POINTER *block, const void *source, unsigned int len, MemoryObject handle,
                      int *viewed);
// Lets a block of the object go: a held view's hold ends, a data block is
// wiped and freed (MemoryFree). Clears *block.
void MemoryLetGo(POINTER *block, MemoryObject handle);
// 1 when block is a view the object holds (MemoryKeepHold, MemoryCopyOrShare).
int MemoryHoldsView(const void *block, MemoryObject handle);
