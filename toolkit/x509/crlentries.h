// CRL entry sets: the revokedCertificates of one CRL as a set keyed by serial
// number, each entry {serial, revocation time, entry extensions}, held in a
// PTable. The object also keeps the entries' DER as decoded and a flag that
// says whether it still matches the set.
#pragma once

#include "common/ttypes.h"
#include "toolkit/x509/extlist.h"
#include "toolkit/objects/memobj.h"
#include "toolkit/objects/ptable.h"
#include "toolkit/objects/tkerrors.h"
#include "toolkit/x509/serialindex.h"

typedef MemoryObject CRLEntriesObject;

enum {
  TK_CRL_ENTRY_NOT_DELETED = 412,
  TK_NOT_CRL_ENTRIES = 413,
};

// Key of an entry: one length byte, zero bytes, then the serial right-aligned.
// The length byte keeps serials that differ only in leading bytes apart
// (01 and 20 01), and it keeps every key inside the table's domain: the top
// bit is clear and the key is never all zero.
enum { CRL_ENTRY_KEY_LEN = 66, CRL_MAX_SERIAL_LEN = CRL_ENTRY_KEY_LEN - 1 };

// derStale 0 without a DER copy: the set was decoded from a CRL's list and
// still matches it; the CRL's field code takes a copy before it resets the
// CRL, and an encoder that finds none builds the list from the set.
// A set decoded from a CRL's list starts as an index over that list
// (`listed`), which answers counts and revocation times; the table is built
// from the list when first asked for anything else (SettleCRLEntries).
// The serial index is built by the second lookup after the last change to
// the table and dropped by the next change.
typedef struct CRL_ENTRIES_BODY {
  PTable *table;         // data: one CRL_ENTRY pointer per key
  UINT4 derStale;        // 1: the DER below is out of date
  unsigned char *der;    // heap copy of the revokedCertificates as decoded
  unsigned int derLen;
  CRL_SERIAL_INDEX index;
  unsigned int quietLookups;  // lookups since the last change
  CRL_LISTED_INDEX listed;    // list set: the table is still to be built
} CRL_ENTRIES_BODY;

// A stored entry: a heap record owned by its table entry, its serial in the
// same block.
typedef struct CRL_ENTRY {
  ITEM serialNumber;                 // own copy, two's complement, shortest form
  UINT4 revocationTime;              // seconds since 1970
  ExtensionsListObject extensions;   // own list, or null
} CRL_ENTRY;

// An entry as the CRL decoder hands it in; everything points into the DER.
typedef struct CRL_ENTRY_INFO {
  ITEM serialNumber;
  UINT4 revocationTime;
  ITEM extensions;  // the entry's Extensions SEQUENCE, or empty
} CRL_ENTRY_INFO;

typedef struct CRL_ENTRY_HANDLER_TABLE {
  int (*AllocateCopy)(CRL_ENTRY **out, const void *in);
  int (*Compare)(const CRL_ENTRY *stored, const void *in);  // stored time - new time
  void (*Destroy)(CRL_ENTRY **entry);
} CRL_ENTRY_HANDLER_TABLE;

extern const CRL_ENTRY_HANDLER_TABLE CRL_ENTRY_HANDLER;
extern const CRL_ENTRY_HANDLER_TABLE CRL_ENTRY_INFO_HANDLER;

void FinalizeCRLEntriesObject(UINT4 *typeId, POINTER body);

// Serial (in its shortest form) to key; empty: 274, over 65 bytes: 274.
int MakeKey(unsigned char key[CRL_ENTRY_KEY_LEN], const ITEM *serial);

int CreateCRLEntriesObject(CRLEntriesObject *handle);
int DestroyCRLEntriesObject(CRLEntriesObject *handle);
int ResetCRLEntries(CRLEntriesObject entries);
// Live entries (added minus deleted); 273 for another kind of object.
int GetCRLEntriesCount(unsigned int *count, CRLEntriesObject entries);

// A serial added twice keeps the entry with the earlier revocation time.
// key (optional) receives the table's key, valid while the entry lives.
int AddCRLEntry(unsigned char **key, const CRL_ENTRY *entry, CRLEntriesObject entries);
int AddCRLEntryInfo(CRL_ENTRIES_BODY *body, const CRL_ENTRY_INFO *info);
// Builds the table of a set that still stands for its CRL's list; the list
// must be alive. 256 leaves the set as it was.
int SettleCRLEntries(CRL_ENTRIES_BODY *body);
// Adds every entry of a revokedCertificates list to the set (the entry codec,
// crlfields.cpp).
int FillCRLEntriesFromDER(CRL_ENTRIES_BODY *body, const ITEM *der);
int DeleteCRLEntry(CRLEntriesObject entries, const unsigned char *key);
// Entries returned are owned by the set.
int FindCRLEntry(unsigned char **key, CRL_ENTRY **entry, CRLEntriesObject entries,
                 const CRL_ENTRY *wanted);
// Revocation time of a serial (two's complement; octets that only repeat the
// sign are ignored); 298 when not listed. Answers from the list's index
// while the set has one.
int FindCRLEntryTime(UINT4 *time, CRLEntriesObject entries, const ITEM *serial);
int GetCRLEntry(CRL_ENTRY **entry, const unsigned char *key, CRLEntriesObject entries);
// Key order; 298 when empty and at the end.
int GetFirstCRLEntry(CRL_ENTRY **entry, unsigned char **key, CRLEntriesObject entries);
int GetNextCRLEntry(CRL_ENTRY **entry, unsigned char **key, CRLEntriesObject entries);
int GetFirstCRLEntryFromStruct(CRL_ENTRY **entry, unsigned char **key, CRL_ENTRIES_BODY *body);
int GetNextCRLEntryFromStruct(CRL_ENTRY **entry, unsigned char **key, CRL_ENTRIES_BODY *body);
int CopyCRLEntriesObject(CRLEntriesObject destination, CRLEntriesObject source);

int SetCRLEntriesDER(CRL_ENTRIES_BODY *body, const ITEM *der);
int ResetCRLEntriesDER(CRL_ENTRIES_BODY *body);

int SearchTree(unsigned char **key, CRL_ENTRY **entry, PTable *table, const CRL_ENTRY *wanted);
int SearchTreeUsingKey(unsigned char **key, CRL_ENTRY **entry, PTable *table,
                       const unsigned char *wanted);

int AllocateCopyCRLEntry(CRL_ENTRY **out, const void *entry);
int AllocateCopyCRLEntryInfo(CRL_ENTRY **out, const void *info);
int CompareCRLEntry(const CRL_ENTRY *stored, const void *entry);
int CompareCRLEntryInfo(const CRL_ENTRY *stored, const void *info);
void DestroyCRLEntry(CRL_ENTRY **entry);
