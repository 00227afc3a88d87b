// PTable: a PATRICIA trie over fixed-length binary keys, each with a
// fixed-size data record. Deletes only mark entries; the trie is rebuilt
// once enough deleted entries pile up. A table lives on the heap or inside
// one caller buffer; in a buffer every link is an offset from the table's
// start, so the buffer may be copied or moved as a whole.
//
// Keys must begin with a 0 bit and must not be all zero (the head node owns
// that key): inserts of other keys are refused. Not thread-safe.
#pragma once

#include <stdint.h>

typedef uintptr_t PTLink;  // address (heap table) or offset (buffer table)

struct PTNode {
  uint16_t bit;     // the key bit this node tests; bit 0 is the top bit of byte 0
  uint8_t active;   // 1 active, 0 deleted
  uint8_t seq;      // low byte of the table's sequence when stamped
  int32_t time;     // seconds when inserted or re-activated
  PTLink link[2];   // children for bit values 0 and 1
  PTLink thread;    // node whose child link climbs back up to this one
  PTLink parent;    // node whose child link descends to this one
  // followed by the key slot, then the data slot
};

struct PTable {
  PTLink base;  // non-zero for a buffer table
  uint32_t bufSize;
  uint32_t bufUsed;
  uint32_t dataLen;
  uint32_t dataSlot;
  uint32_t keyLen;
  uint32_t keySlot;
  uint32_t pageCount;
  uint32_t deleted;
  uint32_t traversing;
  uint32_t threshold;
  uint32_t entries;
  uint32_t sequence;
  int32_t stampSecond;
  PTLink pages;
  PTLink freeList;
  PTLink cursor;
  PTNode head;  // followed by the head's key slot (all zero)
};

enum { PTABLE_PAGE_SIZE = 2048, PTABLE_MAX_KEY = 8191 };

PTable *PTableCreate(unsigned dataLen, unsigned keyLen);
// Null when the buffer cannot hold the header or is not pointer-aligned.
PTable *PTableCreateWithBuf(unsigned dataLen, unsigned keyLen, void *buffer, unsigned bufSize);
void PTableInit(PTable *t, unsigned dataLen, unsigned keyLen);
void PTableClear(PTable *t);

unsigned char *PTableInsert(PTable *t, const void *data, const unsigned char *key);
void *PTableSearch(PTable *t, const unsigned char *key);
unsigned char *PTableDelete(PTable *t, const unsigned char *key);
PTNode *PTableLocate(PTable *t, const unsigned char *key);
unsigned char *PTableLookUp(PTable *t, const unsigned char *key);

unsigned char *PTableFirstKey(PTable *t);
unsigned char *PTableLastKey(PTable *t);
unsigned char *PTableNextKey(PTable *t, const unsigned char *key);
unsigned char *PTablePrevKey(PTable *t, const unsigned char *key);
void PTableBeginTraverse(PTable *t);
void PTableEndTraverse(PTable *t);
PTNode *PTableGoNext(PTable *t, PTNode *node);
PTNode *PTableGoPrev(PTable *t, PTNode *node);

void *PTableDataRec(PTable *t, const unsigned char *key);
unsigned char *PTableKeyData(PTable *t, const void *data);

// Active entries with from <= time <= to (to 0: now); with list, an array of
// their key pointers by (time, sequence), a T_malloc block the caller frees
// with T_free.
unsigned PTableTimeOrderListAlloc(PTable *t, int32_t from, int32_t to, unsigned char ***list);

PTNode *PTableAlloc(PTable *t);
PTable *PTableReBuild(PTable *t);
void PTableReInsertNode(PTable *t, PTNode *node);

unsigned PTableEntryInfo(const PTable *t);
unsigned PTableDeleteInfo(const PTable *t);
unsigned PTableActiveInfo(const PTable *t);
unsigned PTableMemInfo(const PTable *t);
unsigned PTableThreshHoldInfo(PTable *t, unsigned value);
