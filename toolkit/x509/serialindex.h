// Hash indexes of CRL serials, for lookups by serial: one cache line or two a
// lookup instead of a walk down the keyed table. Both use open addressing and
// the same hash of a serial's bytes (its shortest form).
//
// CRL_SERIAL_INDEX covers the keys of an entry set that has stopped
// changing: one key pointer a slot; the keys belong to the table, and the
// index is dropped whenever it changes.
//
// CRL_LISTED_INDEX covers a revoked list as the CRL holds it, before any
// entry set is built from it: one read of the list collects each entry's
// serial (where it lies in the list) and revocation time, then the slots are
// sized from the count. A serial listed twice keeps its earlier time, as an
// entry set keeps it. The list is not copied: it must outlive the index.
#pragma once

#include <stdint.h>

#include "common/ttypes.h"
#include "toolkit/objects/ptable.h"

typedef struct CRL_SERIAL_INDEX {
  unsigned char **slots;  // T_malloc block of mask + 1 key pointers, or null
  unsigned int mask;
} CRL_SERIAL_INDEX;

typedef struct CRL_LISTED_SERIAL {
  uint32_t hash;
  uint32_t serialAt;   // offset of the serial's bytes in the list
  uint32_t serialLen;
  UINT4 time;
} CRL_LISTED_SERIAL;

// A slot holds twelve bytes, so that the table of a million serials stays
// under the size from which the C library maps every block afresh (and
// pays a page fault for every 4 KB of it each time).
typedef struct CRL_LISTED_SLOT {
  uint32_t tag;       // the serial's length (low byte; 0: an empty slot) and
                      // the high 24 bits of its hash
  uint32_t serialAt;  // offset of the serial's bytes in the list
  UINT4 time;
} CRL_LISTED_SLOT;

typedef struct CRL_LISTED_INDEX {
  const unsigned char *list;  // the list indexed, or null: no index
  unsigned int listLen;
  CRL_LISTED_SERIAL *read;    // T_malloc block of the entries read so far
  unsigned int readCount;
  unsigned int readCapacity;
  CRL_LISTED_SLOT *slots;     // T_malloc block of mask + 1, once finished
  unsigned int mask;
  unsigned int distinct;      // serials listed, each counted once
} CRL_LISTED_INDEX;

// Indexes every active key of the table (CRL_ENTRY_KEY_LEN bytes each).
// 256 when memory runs out; the index is then empty.
int BuildSerialIndex(CRL_SERIAL_INDEX *index, PTable *table);
void FreeSerialIndex(CRL_SERIAL_INDEX *index);
// The table's key equal to key, or null.
unsigned char *FindInSerialIndex(const CRL_SERIAL_INDEX *index, const unsigned char *key);

// Starts an index over list (not empty); 256 when memory runs out.
int StartListedIndex(CRL_LISTED_INDEX *index, const ITEM *list);
// One entry read: its serial (shortest form, inside the list, at most
// CRL_MAX_SERIAL_LEN bytes) and time.
int AddListedSerial(CRL_LISTED_INDEX *index, const ITEM *serial, UINT4 time);
// Hashes what was read into slots; 256 when memory runs out.
int FinishListedIndex(CRL_LISTED_INDEX *index);
// Time of a serial in its shortest form; 298 when not listed.
int FindListedSerial(UINT4 *time, const CRL_LISTED_INDEX *index, const unsigned char *serial,
                     unsigned int serialLen);
void FreeListedIndex(CRL_LISTED_INDEX *index);
