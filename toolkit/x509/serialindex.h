// A hash index over the keys of a CRL entry set, for lookups by serial once
// the set has stopped changing: one cache line or two a lookup instead of a
// walk down the keyed table. Open addressing, one key pointer a slot; the
// keys belong to the table, and the index is dropped whenever it changes.
#pragma once

#include "toolkit/objects/ptable.h"

typedef struct CRL_SERIAL_INDEX {
  unsigned char **slots;  // T_malloc block of mask + 1 key pointers, or null
  unsigned int mask;
} CRL_SERIAL_INDEX;

// Indexes every active key of the table (CRL_ENTRY_KEY_LEN bytes each).
// 256 when memory runs out; the index is then empty.
int BuildSerialIndex(CRL_SERIAL_INDEX *index, PTable *table);
void FreeSerialIndex(CRL_SERIAL_INDEX *index);
// The table's key equal to key, or null.
unsigned char *FindInSerialIndex(const CRL_SERIAL_INDEX *index, const unsigned char *key);
