// Chain info: the rules by which a set's chains are built, above all its
// trusted roots, (name, public key, optional serial) triples that end a
// chain without a certificate. Roots live in a PTable keyed by 46 blanks and
// the SHA-1 of the name DER followed by the serial; a root's handle is its
// key as stored in the table, valid while the root list lives. Entries and
// their byte strings are private copies owned by the list. Not thread-safe:
// a chain info belongs to its set.
#pragma once

#include "common/ttypes.h"
#include "toolkit/objects/ptable.h"
#include "toolkit/objects/tkerrors.h"
#include "toolkit/x509/cert.h"

enum { ROOT_KEY_LEN = 66, ROOT_KEY_BLANKS = 46, CHAIN_DEFAULT_MAX_CERTS = 8 };

// A second root under a name (and serial) already held, with another key.
enum { TK_ROOT_KEY_MISMATCH = 449 };

typedef unsigned char *ROOT_HANDLE;

// Called with the candidate certificates of a subject; non-zero refuses the
// step.
typedef int (*CHAIN_CONSTRAINT_FUNC)(CertListObject candidates);

typedef struct CHAIN_INFO {
  unsigned int maxChainCertCount;
  UINT4 skipReceiveCertsAndCRLs;
  PTable *rootList;  // null until the first root
  CHAIN_CONSTRAINT_FUNC constraint;
  UINT4 reserved;
} CHAIN_INFO;

typedef struct RootEntry {
  unsigned char *name;
  unsigned int nameLen;
  unsigned char *serial;  // null when added without one
  unsigned int serialLen;
  unsigned char *publicKey;  // SubjectPublicKeyInfo
  unsigned int publicKeyLen;
  UINT4 skipSelfSigned;  // end the chain at the key, without the root's certificate
  UINT4 skipSerial;      // kept for callers; chain building does not read it
} RootEntry;

void T_ChainInfoConstructor(CHAIN_INFO *ci);
void T_ChainInfoDestroy(CHAIN_INFO *ci);
// 314 an undecodable key, 454 an encryption-only (OAEP) key, 256 no memory,
// 449 the name (and serial) is held with another key (the first root
// stays). The same name and key again: 0, nothing changes and *handle is
// not written.
int T_ChainInfoAddRoot(ROOT_HANDLE *handle, CHAIN_INFO *ci, const unsigned char *name,
                       unsigned int nameLen, const unsigned char *publicKey,
                       unsigned int publicKeyLen, const unsigned char *serial,
                       unsigned int serialLen);
int AddRootListEntry(ROOT_HANDLE *handle, PTable *table, const unsigned char *name,
                     unsigned int nameLen, const unsigned char *publicKey,
                     unsigned int publicKeyLen, const unsigned char *serial,
                     unsigned int serialLen);
// A new entry (T_malloc) holding copies of from's bytes and its flags; a
// serial is copied only when it has bytes.
int CopyRootEntryAlloc(RootEntry **entry, const RootEntry &from);
// CopyRootEntryAlloc of the entry these fields make.
int AllocCopyRootEntry(RootEntry **entry, const unsigned char *name, unsigned int nameLen,
                       const unsigned char *publicKey, unsigned int publicKeyLen,
                       const unsigned char *serial, unsigned int serialLen, UINT4 skipSelfSigned,
                       UINT4 skipSerial);
void DestroyRootEntry(RootEntry **entry);
unsigned int T_GetRootTreeCount(const CHAIN_INFO *ci);
// Copies of the entry's words (pointers into the stored entry).
int T_ChainInfoGetRoot(RootEntry *entry, ROOT_HANDLE handle, const CHAIN_INFO *ci);
int T_ChainInfoGetFirstRoot(RootEntry *entry, ROOT_HANDLE *handle, const CHAIN_INFO *ci);
int T_ChainInfoGetNextRoot(RootEntry *entry, ROOT_HANDLE *handle, const CHAIN_INFO *ci);
// In the order the roots were added; 285 past the end. Outputs point into
// the stored entry; the serial outputs may be null.
int T_ChainInfoGetRootUsingIndex(const CHAIN_INFO *ci, unsigned char **name,
                                 unsigned int *nameLen, unsigned char **publicKey,
                                 unsigned int *publicKeyLen, unsigned char **serial,
                                 unsigned int *serialLen, unsigned int index);
int T_ChainInfoSetSkipSelfSignedRoot(CHAIN_INFO *ci, ROOT_HANDLE handle, UINT4 flag);
int T_ChainInfoSetSkipSerialNumber(CHAIN_INFO *ci, ROOT_HANDLE handle, UINT4 flag);
// By name, and serial when one is given; 298 absent. handle may be null;
// *entry points at the stored entry.
int T_FindRootEntryByNameSerialNumber(ROOT_HANDLE *handle, RootEntry **entry, const ITEM *name,
                                      const ITEM *serial, PTable *rootList);
// Replaces dst's roots by deep copies of src's (src without roots: dst stays).
int T_ChainInfoCopyRoot(CHAIN_INFO *dst, const CHAIN_INFO *src);

int CreateRootList(PTable **table);
int CopyRootListTree(PTable *dst, PTable *src);
// Destroys every entry and frees the table.
void ResetRootListTree(PTable *table);
int MakeKey(unsigned char *out, unsigned int outLen, const unsigned char *name,
            unsigned int nameLen, const unsigned char *serial, unsigned int serialLen);
