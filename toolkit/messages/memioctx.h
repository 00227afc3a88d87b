// IO_CTX records over a caller's memory buffer, for toolkit callers.
#pragma once

#include "common/ioctx.h"
#include "common/ttypes.h"

// Fills ctx with the memory stream routines over the initial bytes (or none),
// reading from position 0. The bytes are not copied: they must outlive the
// context, and must be a T_malloc block if the context is written to (a
// write grows the block) or destroyed with the free-data flag. 256 when the
// buffer record cannot be allocated; 274 without a context.
int CreateMemIOContext(IO_CTX *ctx, const ITEM *initial);

// Frees the buffer record and zeroes ctx; with freeData set, the data block
// too (wiped first). Nothing for a null context or one without a handle.
void DestroyMemIOContext(IO_CTX *ctx, int freeData);
