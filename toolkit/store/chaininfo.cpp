// Chain info and its trusted roots.
#include "toolkit/store/chaininfo.h"

#include <climits>
#include <cstdlib>

#include "common/tmem.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/objects/itemutil.h"
#include "toolkit/store/ptslot.h"

namespace {

// The table's slots hold pointers to entries, so the result is the stored entry itself and changes
// to it stay in the table.
RootEntry *EntryAt(PTable *table, const unsigned char *key) {
  return SearchPointer<RootEntry>(table, key);
}

// The entry of a handle, null without one.
RootEntry *HeldEntry(const CHAIN_INFO *ci, ROOT_HANDLE handle) {
  // A missing chain info, list or handle all end as null, which the flag setters report as
  // TK_NOT_FOUND.
  return ci && ci->rootList && handle ? EntryAt(ci->rootList, handle) : nullptr;
}

int CopyBytes(unsigned char **out, const unsigned char *in, unsigned int len) {
  *out = T_malloc(len);
  if (!*out) return TK_NO_MEMORY;
  T_memcpy(*out, in, len);
  return 0;
}

// Inserts an entry under a key; the entry is destroyed on failure.
int InsertEntry(ROOT_HANDLE *handle, PTable *table, const unsigned char *key, RootEntry **entry) {
  // The table stores the pointer, not the struct, and returns its own stored key. That key is what
  // callers later hold as a root handle; the local key buffer would be gone by then.
  unsigned char *stored = PTableInsert(table, entry, key);
  if (!stored) {
    DestroyRootEntry(entry);
    return TK_NO_MEMORY;
  }
  if (handle) *handle = stored;
  *entry = nullptr;
  return 0;
}

}  // namespace

// Overwrites the fields without releasing anything, so it is meant for a fresh struct: a root list
// already held would be lost.
void T_ChainInfoConstructor(CHAIN_INFO *ci) {
  if (ci) *ci = CHAIN_INFO{CHAIN_DEFAULT_MAX_CERTS, 0, nullptr, nullptr, 0};
}

// Only the roots are dropped. The certificate limit and the flags keep their values, so
// T_ChainInfoCopyRoot can use this to replace the roots, and a second call does nothing.
void T_ChainInfoDestroy(CHAIN_INFO *ci) {
  if (!ci || !ci->rootList) return;
  ResetRootListTree(ci->rootList);
  ci->rootList = nullptr;
}

// Builds a fixed-length key: blanks, then the SHA-1 digest of the name followed by the serial. An
// absent or empty serial adds nothing to the hash, so both give the name-only key.
int MakeKey(unsigned char *out, unsigned int outLen, const unsigned char *name,
            unsigned int nameLen, const unsigned char *serial, unsigned int serialLen) {
  if (!out || outLen < ROOT_KEY_LEN || !name) return TK_NULL_ARGUMENT;
  DigestObject sha1 = nullptr;
  if (int rc = CreateDigestObject(&sha1, DIGEST_SHA1)) return rc;
  unsigned char digest[64];
  unsigned int len = 0;
  int rc = DigestUpdate(sha1, name, nameLen, nullptr);
  if (!rc && serial && serialLen) rc = DigestUpdate(sha1, serial, serialLen, nullptr);
  if (!rc) rc = DigestFinal(digest, &len, sha1, nullptr);
  // The digest object is destroyed before rc is examined, so the error paths need no cleanup of
  // their own.
  DestroyDigestObject(&sha1);
  if (rc) return rc;
  // SHA-1 yields 20 bytes, so the key constants must leave exactly 20 after the blanks. The check
  // also keeps the copy below within the key.
  if (len != ROOT_KEY_LEN - ROOT_KEY_BLANKS) return TK_DIGEST_FAILED;
  T_memset(out, 0x20, ROOT_KEY_BLANKS);
  T_memcpy(out + ROOT_KEY_BLANKS, digest, len);
  return 0;
}

int CreateRootList(PTable **table) {
  if (!table) return TK_NULL_ARGUMENT;
  *table = PTableCreate(sizeof(RootEntry *), ROOT_KEY_LEN);
  return *table ? 0 : TK_NO_MEMORY;
}

// The entries are freed one by one because the table knows only their pointers. Destroying an
// entry clears just the local pointer, so the slots must not be read again before PTableClear.
void ResetRootListTree(PTable *table) {
  if (!table) return;
  for (unsigned char *key = PTableFirstKey(table); key; key = PTableNextKey(table, key)) {
    RootEntry *entry = KeyPointer<RootEntry>(table, key);
    DestroyRootEntry(&entry);
  }
  PTableEndTraverse(table);
  PTableClear(table);
}

// Makes a deep copy: name, key and serial get their own memory, so the source may go away
// afterwards. A null entry makes the call a no-op that returns 0.
int CopyRootEntryAlloc(RootEntry **entry, const RootEntry &from) {
  if (!entry) return 0;
  *entry = nullptr;
  auto *e = reinterpret_cast<RootEntry *>(T_malloc(sizeof(RootEntry)));
  if (!e) return TK_NO_MEMORY;
  *e = RootEntry{};
  e->skipSelfSigned = from.skipSelfSigned;
  e->skipSerial = from.skipSerial;
  // A length is recorded only after its bytes were copied, so the new entry never claims bytes it
  // does not have.
  int rc = CopyBytes(&e->name, from.name, from.nameLen);
  if (!rc) {
    e->nameLen = from.nameLen;
    rc = CopyBytes(&e->publicKey, from.publicKey, from.publicKeyLen);
  }
  if (!rc) {
    e->publicKeyLen = from.publicKeyLen;
    // The serial is optional: without one, the pointer stays null and the length 0.
    if (from.serial && from.serialLen) rc = CopyBytes(&e->serial, from.serial, from.serialLen);
  }
  if (!rc && e->serial) e->serialLen = from.serialLen;
  if (rc) {
    // The entry was cleared right after allocation, so the parts not yet copied are null and a
    // partial entry can be destroyed.
    DestroyRootEntry(&e);
    return rc;
  }
  *entry = e;
  return 0;
}

int AllocCopyRootEntry(RootEntry **entry, const unsigned char *name, unsigned int nameLen,
                       const unsigned char *publicKey, unsigned int publicKeyLen,
                       const unsigned char *serial, unsigned int serialLen, UINT4 skipSelfSigned,
                       UINT4 skipSerial) {
  // The fields only read: the entry's bytes stay the caller's.
  const RootEntry from = {const_cast<unsigned char *>(name),      nameLen,
                          const_cast<unsigned char *>(serial),    serialLen,
                          const_cast<unsigned char *>(publicKey), publicKeyLen,
                          skipSelfSigned,                         skipSerial};
  return CopyRootEntryAlloc(entry, from);
}

void DestroyRootEntry(RootEntry **entry) {
  if (!entry || !*entry) return;
  RootEntry *e = *entry;
  T_free(e->name);
  T_free(e->serial);
  T_free(e->publicKey);
  T_free(reinterpret_cast<POINTER>(e));
  *entry = nullptr;
}

int AddRootListEntry(ROOT_HANDLE *handle, PTable *table, const unsigned char *name,
                     unsigned int nameLen, const unsigned char *publicKey,
                     unsigned int publicKeyLen, const unsigned char *serial,
                     unsigned int serialLen) {
  if (!table || !name || !publicKey) return TK_NULL_ARGUMENT;
  unsigned char key[ROOT_KEY_LEN];
  if (int rc = MakeKey(key, sizeof key, name, nameLen, serial, serialLen)) return rc;
  // Adding the same name, serial and key twice is harmless and leaves the list as it was. With
  // name N and key A held, N with A gives 0 and N with B gives TK_ROOT_KEY_MISMATCH. The handle is
  // written only for a newly inserted root.
  if (const RootEntry *held = EntryAt(table, key)) {
    // One key per trusted name: another key under it is a conflict the
    // caller must see, never a silent success.
    return SameBytes({held->publicKey, held->publicKeyLen}, {publicKey, publicKeyLen})
               ? 0
               : TK_ROOT_KEY_MISMATCH;
  }
  RootEntry *entry = nullptr;
  // New roots start with skipSelfSigned at 0 and skipSerial at 1; the two setters below change
  // them later. CopyRootListTree keeps the values found in the source instead.
  if (int rc = AllocCopyRootEntry(&entry, name, nameLen, publicKey, publicKeyLen, serial,
                                  serialLen, 0, 1))
    return rc;
  return InsertEntry(handle, table, key, &entry);
}

int T_ChainInfoAddRoot(ROOT_HANDLE *handle, CHAIN_INFO *ci, const unsigned char *name,
                       unsigned int nameLen, const unsigned char *publicKey,
                       unsigned int publicKeyLen, const unsigned char *serial,
                       unsigned int serialLen) {
  if (!ci || !name || !publicKey) return TK_NULL_ARGUMENT;
  B_KEY_OBJ scratch = nullptr;
  if (B_CreateKeyObject(&scratch)) return TK_NO_MEMORY;
  const PUBLIC_KEY_MAP *row = nullptr;
  const ITEM spki{const_cast<unsigned char *>(publicKey), publicKeyLen};
  // The key is decoded into a scratch object merely to see whether it is usable; what gets stored
  // is the caller's encoding.
  int rc = SetPublicKeyBER(scratch, &row, &spki, nullptr);
  B_DestroyKeyObject(&scratch);
  // Malformed and unsupported keys share one code, while other errors pass through unchanged.
  if (rc == TK_BAD_ENCODING || rc == TK_NOT_SUPPORTED) return TK_BAD_PUBLIC_KEY;
  if (rc) return rc;
  // A root's key must verify signatures, and an RSA-OAEP key is for encryption only.
  if (row && row->keyType == KEY_TYPE_RSA_OAEP) return TK_OAEP_KEY_SIGNING;
  // The list is created with the first root that passes the checks, so a refused key leaves a
  // rootless chain info without one.
  if (!ci->rootList && CreateRootList(&ci->rootList)) return TK_NO_MEMORY;
  return AddRootListEntry(handle, ci->rootList, name, nameLen, publicKey, publicKeyLen, serial,
                          serialLen);
}

unsigned int T_GetRootTreeCount(const CHAIN_INFO *ci) {
  if (!ci || !ci->rootList) return 0;
  // Deleted entries still figure in the table's entry number and are subtracted: 5 entries with 2
  // deleted count as 3.
  return PTableEntryInfo(ci->rootList) - PTableDeleteInfo(ci->rootList);
}

// The copy is shallow, so the pointers in *entry stay the list's. With a null entry no lookup
// takes place, and 0 then says only that a handle was given and a list exists.
int T_ChainInfoGetRoot(RootEntry *entry, ROOT_HANDLE handle, const CHAIN_INFO *ci) {
  if (!handle) return TK_NULL_ARGUMENT;
  if (!ci || !ci->rootList) return TK_NOT_FOUND;
  if (!entry) return 0;
  const RootEntry *stored = EntryAt(ci->rootList, handle);
  if (!stored) return TK_NOT_FOUND;
  *entry = *stored;
  return 0;
}

int T_ChainInfoGetFirstRoot(RootEntry *entry, ROOT_HANDLE *handle, const CHAIN_INFO *ci) {
  if (!ci || !ci->rootList) return TK_NOT_FOUND;
  unsigned char *key = PTableFirstKey(ci->rootList);
  // The traversal is closed at once, as the next step starts from the key alone. A caller may
  // therefore stop after any root without a closing call.
  PTableEndTraverse(ci->rootList);
  if (!key) return TK_NOT_FOUND;
  if (handle) *handle = key;
  if (entry) *entry = *KeyPointer<RootEntry>(ci->rootList, key);
  return 0;
}

// Continues from the key in *handle, which must come from an earlier call on this list. The handle
// moves only when there is a next root.
int T_ChainInfoGetNextRoot(RootEntry *entry, ROOT_HANDLE *handle, const CHAIN_INFO *ci) {
  if (!ci || !ci->rootList || !handle || !*handle) return TK_NOT_FOUND;
  unsigned char *key = PTableNextKey(ci->rootList, *handle);
  if (!key) return TK_NOT_FOUND;
  *handle = key;
  if (entry) *entry = *KeyPointer<RootEntry>(ci->rootList, key);
  return 0;
}

int T_ChainInfoGetRootUsingIndex(const CHAIN_INFO *ci, unsigned char **name,
                                 unsigned int *nameLen, unsigned char **publicKey,
                                 unsigned int *publicKeyLen, unsigned char **serial,
                                 unsigned int *serialLen, unsigned int index) {
  if (!name || !nameLen || !publicKey || !publicKeyLen) return TK_NULL_ARGUMENT;
  if (!ci || !ci->rootList) return TK_INDEX_RANGE;
  unsigned char **keys = nullptr;
  // The index counts through a temporary list of keys in time order, not in key order. With 3
  // roots, 0 to 2 are valid and 3 gives TK_INDEX_RANGE.
  unsigned count = PTableTimeOrderListAlloc(ci->rootList, 0, INT32_MAX, &keys);
  if (index >= count) {
    T_free(reinterpret_cast<POINTER>(keys));
    return TK_INDEX_RANGE;
  }
  const RootEntry *e = KeyPointer<RootEntry>(ci->rootList, keys[index]);
  // Only the array of keys is freed. The entry belongs to the table, so the pointers handed out
  // below remain good.
  T_free(reinterpret_cast<POINTER>(keys));
  *name = e->name;
  *nameLen = e->nameLen;
  *publicKey = e->publicKey;
  *publicKeyLen = e->publicKeyLen;
  if (serial) *serial = e->serial;
  if (serialLen) *serialLen = e->serialLen;
  return 0;
}

int T_ChainInfoSetSkipSelfSignedRoot(CHAIN_INFO *ci, ROOT_HANDLE handle, UINT4 flag) {
  RootEntry *e = HeldEntry(ci, handle);
  if (!e) return TK_NOT_FOUND;
  e->skipSelfSigned = flag;
  return 0;
}

int T_ChainInfoSetSkipSerialNumber(CHAIN_INFO *ci, ROOT_HANDLE handle, UINT4 flag) {
  RootEntry *e = HeldEntry(ci, handle);
  if (!e) return TK_NOT_FOUND;
  e->skipSerial = flag;
  return 0;
}

int T_FindRootEntryByNameSerialNumber(ROOT_HANDLE *handle, RootEntry **entry, const ITEM *name,
                                      const ITEM *serial, PTable *rootList) {
  if (!rootList) return TK_NOT_FOUND;
  if (!name || !name->data) return TK_NULL_ARGUMENT;
  unsigned char key[ROOT_KEY_LEN];
  // The key is rebuilt just as it was on adding, so name and serial must match byte for byte. A
  // root filed with a serial is not found by name alone.
  if (int rc = MakeKey(key, sizeof key, name->data, name->len, serial ? serial->data : nullptr,
                       serial ? serial->len : 0))
    return rc;
  // The raw slot is kept because both results come from it: the stored key as handle and the entry
  // pointer.
  void *data = PTableSearch(rootList, key);
  if (!data) return TK_NOT_FOUND;
  if (handle) *handle = PTableKeyData(rootList, data);
  if (entry) *entry = SlotPointer<RootEntry>(data);
  return 0;
}

// The source's keys are reused, not hashed again, since they depend only on name and serial. A
// failure stops the loop and leaves dst partly filled, which the caller must clear.
int CopyRootListTree(PTable *dst, PTable *src) {
  if (!dst || !src) return TK_NULL_ARGUMENT;
  int rc = 0;
  for (unsigned char *key = PTableFirstKey(src); key && !rc; key = PTableNextKey(src, key)) {
    const RootEntry *e = KeyPointer<RootEntry>(src, key);
    RootEntry *copy = nullptr;
    rc = CopyRootEntryAlloc(&copy, *e);
    if (!rc) rc = InsertEntry(nullptr, dst, key, &copy);
  }
  // Runs after a failure as well, so the source's traversal does not stay open.
  PTableEndTraverse(src);
  return rc;
}

int T_ChainInfoCopyRoot(CHAIN_INFO *dst, const CHAIN_INFO *src) {
  if (!dst || !src) return TK_NULL_ARGUMENT;
  // A source without a list changes nothing: the destination keeps the roots it has.
  if (!src->rootList) return 0;
  // The old roots are replaced, not merged, and handles to them end here. If the copy then fails,
  // the destination is left with no roots rather than with some of them.
  T_ChainInfoDestroy(dst);
  if (CreateRootList(&dst->rootList)) return TK_NO_MEMORY;
  int rc = CopyRootListTree(dst->rootList, src->rootList);
  if (rc) T_ChainInfoDestroy(dst);
  return rc;
}
