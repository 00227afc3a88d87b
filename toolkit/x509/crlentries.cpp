// CRL entry sets over the keyed table.
#include "toolkit/x509/crlentries.h"

#include "common/tmem.h"
#include "toolkit/objects/templateglue.h"

namespace {

// Fetches the body behind a handle. The finalizer doubles as the type tag:
// FinalizeCRLEntriesObject reports the kind's id when given a typeId pointer, so a handle of
// another kind is refused here.
int Body(CRL_ENTRIES_BODY **body, CRLEntriesObject entries) {
  return GetMemoryValue(reinterpret_cast<POINTER *>(body), entries, FinalizeCRLEntriesObject);
}

// A table slot holds a pointer to the record, not the record itself. The pointer is copied out
// bytewise, so the slot needs no particular alignment. The set still owns what is returned.
CRL_ENTRY *StoredAt(PTable *table, const unsigned char *key) {
  CRL_ENTRY *entry = nullptr;
  T_memcpy(reinterpret_cast<POINTER>(&entry),
           static_cast<CPOINTER>(PTableDataRec(table, key)), sizeof(entry));
  return entry;
}

// While a list is still pending in listed, the table does not yet hold its entries, so the count
// comes from the list's own tally of distinct serials. This lets the count be read without
// settling.
unsigned int Live(const CRL_ENTRIES_BODY *body) {
  if (body->listed.list) return body->listed.distinct;
  return body->table ? PTableActiveInfo(body->table) : 0;
}

// Any change of the set: the index no longer holds.
void Changed(CRL_ENTRIES_BODY *body) {
  FreeSerialIndex(&body->index);
  body->quietLookups = 0;
}

// Frees every stored record, the table itself and the list's index.
void FreeTable(CRL_ENTRIES_BODY *body) {
  // The serial index hands out keys that lie inside the table, so it must go before the table
  // does.
  Changed(body);
  FreeListedIndex(&body->listed);
  if (!body->table) return;
  // The cursor walk: no search from the top for each key.
  for (unsigned char *key = PTableFirstKey(body->table); key;
       key = PTableNextKey(body->table, nullptr)) {
    CRL_ENTRY *entry = StoredAt(body->table, key);
    DestroyCRLEntry(&entry);
  }
  // The table knows just the pointers, so the records had to be freed in the walk above; clearing
  // first would leak them. The table is null afterwards until CreateTable runs again.
  PTableClear(body->table);
  body->table = nullptr;
}

void FreeDER(CRL_ENTRIES_BODY *body) {
  if (body->der) {
    T_memset(body->der, 0, body->derLen);
    T_free(body->der);
  }
  body->der = nullptr;
  body->derLen = 0;
}

int CreateTable(CRL_ENTRIES_BODY *body) {
  body->table = PTableCreate(sizeof(CRL_ENTRY *), CRL_ENTRY_KEY_LEN);
  return body->table ? 0 : TK_NO_MEMORY;
}

// The handler's address tells which struct the untyped input is. A further handler table with
// another input type would need its own case here, or its input would be read as a CRL_ENTRY.
const ITEM *SerialOf(const void *in, const CRL_ENTRY_HANDLER_TABLE *handler) {
  if (handler == &CRL_ENTRY_INFO_HANDLER)
    return &static_cast<const CRL_ENTRY_INFO *>(in)->serialNumber;
  return &static_cast<const CRL_ENTRY *>(in)->serialNumber;
}

// Shared by both adds. An entry already listed keeps the earlier revocation
// time: a later one is ignored, an earlier one replaces it. The copy is made
// first, so the key is looked up and inserted in one pass.
int AddEntryToTree(unsigned char **keyOut, CRL_ENTRIES_BODY *body, const void *in,
                   const CRL_ENTRY_HANDLER_TABLE *handler) {
  const ITEM *serial = SerialOf(in, handler);
  if (!serial->data || serial->len == 0) return TK_BAD_ARGUMENT;
  unsigned char key[CRL_ENTRY_KEY_LEN];
  int status = MakeKey(key, serial);
  if (status) return status;
  // A reset or a failed settle can leave the body without a table, so one is made on demand.
  if (!body->table && (status = CreateTable(body))) return status;
  Changed(body);
  CRL_ENTRY *copy = nullptr;
  if ((status = handler->AllocateCopy(&copy, in))) return status;
  // For a serial already present the insert keeps the old slot and returns its key. The pointer
  // read back then differs from copy, which is how a duplicate is told from a new entry.
  unsigned char *stored = PTableInsert(body->table, &copy, key);
  if (!stored) {
    handler->Destroy(&copy);
    return TK_NO_MEMORY;
  }
  CRL_ENTRY *listed = StoredAt(body->table, stored);
  if (listed != copy) {
    // With 100 stored and 200 coming in, Compare gives -1 and the new copy is dropped; with 200
    // stored and 100 coming in it gives 1 and the record is replaced. Equal times keep the stored
    // record. An ignored entry returns without touching derStale, since the set's content is the
    // same.
    if (handler->Compare(listed, in) <= 0) {
      handler->Destroy(&copy);
      if (keyOut) *keyOut = stored;
      return 0;
    }
    // The key stays in place and just the pointer in its slot is overwritten. Entry pointers
    // handed out earlier for this serial are dangling from here on.
    DestroyCRLEntry(&listed);
    T_memcpy(static_cast<POINTER>(PTableDataRec(body->table, stored)),
             reinterpret_cast<CPOINTER>(&copy), sizeof(copy));
  }
  body->derStale = 1;
  if (keyOut) *keyOut = stored;
  return 0;
}

// Settles first, so a walk sees the listed entries as well. With first set, the incoming *key is
// ignored; otherwise it must be the key from the previous step. At the end *entry is null and *key
// keeps its last value.
int FirstOrNext(CRL_ENTRY **entry, unsigned char **key, CRL_ENTRIES_BODY *body, bool first) {
  if (!entry || !key) return TK_NULL_ARGUMENT;
  *entry = nullptr;
  if (int status = SettleCRLEntries(body)) return status;
  if (!body->table || Live(body) == 0) return TK_NOT_FOUND;
  unsigned char *next = first ? PTableFirstKey(body->table) : PTableNextKey(body->table, *key);
  if (!next) return TK_NOT_FOUND;
  *key = next;
  *entry = StoredAt(body->table, next);
  return 0;
}

}  // namespace

const CRL_ENTRY_HANDLER_TABLE CRL_ENTRY_HANDLER = {AllocateCopyCRLEntry, CompareCRLEntry,
                                                   DestroyCRLEntry};
const CRL_ENTRY_HANDLER_TABLE CRL_ENTRY_INFO_HANDLER = {AllocateCopyCRLEntryInfo,
                                                        CompareCRLEntryInfo, DestroyCRLEntry};

// Serves two calls: with typeId it reports the kind and leaves body alone, without it it frees
// what the body owns. A body whose setup stopped halfway is fine, as a null table or DER is
// skipped.
void FinalizeCRLEntriesObject(UINT4 *typeId, POINTER body) {
  if (typeId) {
    *typeId = TYPE_ID_CRL_ENTRIES;
    return;
  }
  auto *b = reinterpret_cast<CRL_ENTRIES_BODY *>(body);
  if (!b) return;
  FreeTable(b);
  FreeDER(b);
}

// Key layout: length octet, zero padding, then the serial flush right. For 01 02 03 key[0] is 3
// and the last three octets hold the serial. The length keeps apart octets that padding alone
// would merge, such as 80 and 00 80. CRL_MAX_SERIAL_LEN must stay below CRL_ENTRY_KEY_LEN, or the
// copy would overwrite the length, and below 0x80, since SearchTreeUsingKey rejects larger first
// octets.
int MakeKey(unsigned char key[CRL_ENTRY_KEY_LEN], const ITEM *serial) {
  if (!serial || !serial->data || serial->len == 0) return TK_BAD_ARGUMENT;
  unsigned char *data = serial->data;
  unsigned int len = serial->len;
  int status = ProcessSerialNumber(&data, &len);
  if (status) return status;
  if (len > CRL_MAX_SERIAL_LEN) return TK_BAD_ARGUMENT;
  T_memset(key, 0, CRL_ENTRY_KEY_LEN);
  key[0] = static_cast<unsigned char>(len);
  T_memcpy(key + CRL_ENTRY_KEY_LEN - len, data, len);
  return 0;
}

int CreateCRLEntriesObject(CRLEntriesObject *handle) {
  CRL_ENTRIES_BODY *body = nullptr;
  int status = CreateMemoryObject(handle, reinterpret_cast<POINTER *>(&body),
                                  sizeof(CRL_ENTRIES_BODY), FinalizeCRLEntriesObject);
  if (status) return status;
  // There is no encoding yet, so the set starts out stale.
  body->derStale = 1;
  if ((status = CreateTable(body))) DestroyMemoryObject(handle);
  return status;
}

int DestroyCRLEntriesObject(CRLEntriesObject *handle) {
  if (!handle) return TK_NULL_ARGUMENT;
  CRL_ENTRIES_BODY *body;
  // Checks the kind before destroying, so a handle to some other object is left untouched.
  int status = Body(&body, *handle);
  if (status) return status;
  return DestroyMemoryObject(handle);
}

int ResetCRLEntries(CRLEntriesObject entries) {
  CRL_ENTRIES_BODY *body;
  int status = Body(&body, entries);
  if (status) return TK_NOT_CRL_ENTRIES;
  // A pending list is dropped along with the table, without being decoded first.
  FreeTable(body);
  FreeDER(body);
  body->derStale = 1;
  return CreateTable(body);
}

int GetCRLEntriesCount(unsigned int *count, CRLEntriesObject entries) {
  if (!count) return TK_NULL_ARGUMENT;
  *count = 0;
  CRL_ENTRIES_BODY *body;
  if (Body(&body, entries)) return TK_NOT_CRL_OBJECT;
  *count = Live(body);
  return 0;
}

int AddCRLEntry(unsigned char **key, const CRL_ENTRY *entry, CRLEntriesObject entries) {
  CRL_ENTRIES_BODY *body;
  if (Body(&body, entries)) return TK_NOT_CRL_ENTRIES;
  if (!entry) return TK_NULL_ARGUMENT;
  // The pending list has to be in the table before the add, or a serial in both would not be
  // compared by revocation time.
  if (int status = SettleCRLEntries(body)) return status;
  return AddEntryToTree(key, body, entry, &CRL_ENTRY_HANDLER);
}

int AddCRLEntryInfo(CRL_ENTRIES_BODY *body, const CRL_ENTRY_INFO *info) {
  if (!body || !info) return TK_NULL_ARGUMENT;
  if (int status = SettleCRLEntries(body)) return status;
  return AddEntryToTree(nullptr, body, info, &CRL_ENTRY_INFO_HANDLER);
}

// Moves a pending list into the table, after which the set is a plain table. Operations that
// change the set or hand out records call this first; the count and FindCRLEntryTime can work from
// the list directly.
int SettleCRLEntries(CRL_ENTRIES_BODY *body) {
  if (!body) return TK_NULL_ARGUMENT;
  if (!body->listed.list) return 0;
  // Taken out first: the adds below then see a plain set.
  CRL_LISTED_INDEX listed = body->listed;
  body->listed = CRL_LISTED_INDEX{};
  const UINT4 derStale = body->derStale;
  ITEM der = {const_cast<unsigned char *>(listed.list), listed.listLen};
  int status = FillCRLEntriesFromDER(body, &der);
  if (status) {
    // Drops the entries added before the failure. The list is put back only afterwards, because
    // FreeTable would free its index too; with it restored, a later call can try again.
    FreeTable(body);
    body->listed = listed;
    if (CreateTable(body)) return TK_NO_MEMORY;
    return status;
  }
  // The set still matches the list.
  body->derStale = derStale;
  FreeListedIndex(&listed);
  return 0;
}

int DeleteCRLEntry(CRLEntriesObject entries, const unsigned char *key) {
  CRL_ENTRIES_BODY *body;
  if (Body(&body, entries)) return TK_NOT_CRL_OBJECT;
  if (!key) return TK_NULL_ARGUMENT;
  if (int status = SettleCRLEntries(body)) return status;
  unsigned char *storedKey = nullptr;
  CRL_ENTRY *stored = nullptr;
  // The record pointer must be fetched before the delete, which takes away the slot holding it.
  // The record is freed only once the table has let go of it.
  if (SearchTreeUsingKey(&storedKey, &stored, body->table, key)) return TK_NOT_FOUND;
  Changed(body);
  if (!PTableDelete(body->table, key)) return TK_CRL_ENTRY_NOT_DELETED;
  DestroyCRLEntry(&stored);
  body->derStale = 1;
  return 0;
}

// Returns the set's own record, which the caller must not free and which is valid until that entry
// is deleted or replaced. On a miss *entry is null and *key is unchanged.
int FindCRLEntry(unsigned char **key, CRL_ENTRY **entry, CRLEntriesObject entries,
                 const CRL_ENTRY *wanted) {
  if (!entry) return TK_NULL_ARGUMENT;
  *entry = nullptr;
  CRL_ENTRIES_BODY *body;
  if (Body(&body, entries)) return TK_NOT_CRL_ENTRIES;
  if (!wanted) return TK_NULL_ARGUMENT;
  int status = SettleCRLEntries(body);
  if (status) return status;
  unsigned char *found = nullptr;
  if (body->index.slots) {
    unsigned char wantedKey[CRL_ENTRY_KEY_LEN];
    // A serial that cannot be turned into a key cannot be in the set either, so that failure
    // counts as not found.
    if (MakeKey(wantedKey, &wanted->serialNumber) ||
        !(found = FindInSerialIndex(&body->index, wantedKey)))
      return TK_NOT_FOUND;
    *entry = StoredAt(body->table, found);
    status = 0;
  } else {
    status = SearchTree(&found, entry, body->table, wanted);
    // Without memory for the index the table answers on.
    if (++body->quietLookups >= 2 && body->table) BuildSerialIndex(&body->index, body->table);
  }
  if (!status && key) *key = found;
  return status;
}

int FindCRLEntryTime(UINT4 *time, CRLEntriesObject entries, const ITEM *serial) {
  if (!time || !serial) return TK_NULL_ARGUMENT;
  CRL_ENTRIES_BODY *body;
  if (Body(&body, entries)) return TK_NOT_CRL_ENTRIES;
  // A pending list is searched as it stands, so asking for a time does not force the whole list
  // into the table.
  if (body->listed.list) {
    unsigned char *data = serial->data;
    unsigned int len = serial->len;
    if (ProcessSerialNumber(&data, &len)) return TK_NOT_FOUND;
    return FindListedSerial(time, &body->listed, data, len);
  }
  // A stand-alone record that borrows the caller's serial; the search reads nothing else from it.
  CRL_ENTRY want = {*serial, 0, nullptr};
  CRL_ENTRY *entry = nullptr;
  int status = FindCRLEntry(nullptr, &entry, entries, &want);
  if (!status) *time = entry->revocationTime;
  return status;
}

int GetCRLEntry(CRL_ENTRY **entry, const unsigned char *key, CRLEntriesObject entries) {
  if (!entry) return TK_NULL_ARGUMENT;
  *entry = nullptr;
  CRL_ENTRIES_BODY *body;
  if (Body(&body, entries)) return TK_NOT_CRL_ENTRIES;
  if (int status = SettleCRLEntries(body)) return status;
  if (!key || Live(body) == 0) return TK_NOT_FOUND;
  unsigned char *found = nullptr;
  return SearchTreeUsingKey(&found, entry, body->table, key);
}

int GetFirstCRLEntry(CRL_ENTRY **entry, unsigned char **key, CRLEntriesObject entries) {
  CRL_ENTRIES_BODY *body;
  if (Body(&body, entries)) return TK_NOT_CRL_ENTRIES;
  return FirstOrNext(entry, key, body, true);
}

int GetNextCRLEntry(CRL_ENTRY **entry, unsigned char **key, CRLEntriesObject entries) {
  CRL_ENTRIES_BODY *body;
  if (Body(&body, entries)) return TK_NOT_CRL_ENTRIES;
  return FirstOrNext(entry, key, body, false);
}

// The two FromStruct variants serve callers that already hold the body and so skip the handle
// check.
int GetFirstCRLEntryFromStruct(CRL_ENTRY **entry, unsigned char **key, CRL_ENTRIES_BODY *body) {
  if (!body) return TK_NULL_ARGUMENT;
  return FirstOrNext(entry, key, body, true);
}

int GetNextCRLEntryFromStruct(CRL_ENTRY **entry, unsigned char **key, CRL_ENTRIES_BODY *body) {
  if (!body) return TK_NULL_ARGUMENT;
  return FirstOrNext(entry, key, body, false);
}

// Merges into the destination rather than replacing it: its entries stay, and for a serial in both
// sets the earlier revocation time wins. Records are copied, so the sets share none.
int CopyCRLEntriesObject(CRLEntriesObject destination, CRLEntriesObject source) {
  CRL_ENTRIES_BODY *to, *from;
  if (Body(&to, destination) || Body(&from, source)) return TK_NOT_CRL_ENTRIES;
  if (Live(from) == 0) return 0;
  int status = SettleCRLEntries(from);
  if (!status) status = SettleCRLEntries(to);
  if (status) return status;
  if (!to->table && (status = CreateTable(to))) return status;
  for (unsigned char *key = PTableFirstKey(from->table); key;
       key = PTableNextKey(from->table, key)) {
    if ((status = AddEntryToTree(nullptr, to, StoredAt(from->table, key), &CRL_ENTRY_HANDLER))) {
      // The walk stops before its end, so it is closed explicitly.
      PTableEndTraverse(from->table);
      break;
    }
  }
  // Set even after a failure, because some entries may already have been added.
  to->derStale = 1;
  return status;
}

int SetCRLEntriesDER(CRL_ENTRIES_BODY *body, const ITEM *der) {
  if (!body || !der || (!der->data && der->len)) return TK_NULL_ARGUMENT;
  unsigned char *copy = nullptr;
  if (der->len) {
    // The copy is made before the old DER is freed. Running out of memory then leaves the old
    // encoding in place, and der may even point into it.
    copy = T_malloc(der->len);
    if (!copy) return TK_NO_MEMORY;
    T_memcpy(copy, der->data, der->len);
  }
  FreeDER(body);
  body->der = copy;
  body->derLen = der->len;
  // The bytes are not compared with the table; the caller vouches that they encode the current
  // set.
  body->derStale = 0;
  return 0;
}

int ResetCRLEntriesDER(CRL_ENTRIES_BODY *body) {
  if (!body) return TK_NULL_ARGUMENT;
  FreeDER(body);
  body->derStale = 1;
  return 0;
}

int SearchTree(unsigned char **key, CRL_ENTRY **entry, PTable *table, const CRL_ENTRY *wanted) {
  if (!wanted) return TK_NULL_ARGUMENT;
  unsigned char wantedKey[CRL_ENTRY_KEY_LEN];
  if (MakeKey(wantedKey, &wanted->serialNumber)) return TK_NOT_FOUND;
  return SearchTreeUsingKey(key, entry, table, wantedKey);
}

int SearchTreeUsingKey(unsigned char **key, CRL_ENTRY **entry, PTable *table,
                       const unsigned char *wanted) {
  if (entry) *entry = nullptr;
  if (!table || !wanted || PTableActiveInfo(table) == 0) return TK_NOT_FOUND;
  // Keys outside the table's domain are never stored.
  if (wanted[0] == 0 || (wanted[0] & 0x80)) return TK_NOT_FOUND;
  PTNode *node = PTableLocate(table, wanted);
  // A located node may be inactive, which counts as absent.
  if (!node || !node->active) return TK_NOT_FOUND;
  // The key is stored directly behind its node header.
  unsigned char *storedKey = reinterpret_cast<unsigned char *>(node + 1);
  if (key) *key = storedKey;
  if (entry) *entry = StoredAt(table, storedKey);
  return 0;
}

// One block: the record, then its serial.
int AllocateCopyCRLEntry(CRL_ENTRY **out, const void *in) {
  if (!out || !in) return TK_NULL_ARGUMENT;
  *out = nullptr;
  const auto *entry = static_cast<const CRL_ENTRY *>(in);
  unsigned char *serial = entry->serialNumber.data;
  unsigned int len = entry->serialNumber.len;
  int status = ProcessSerialNumber(&serial, &len);
  if (status) return status;
  if (len > CRL_MAX_SERIAL_LEN) return TK_BAD_ARGUMENT;
  auto *copy = reinterpret_cast<CRL_ENTRY *>(T_malloc(sizeof(CRL_ENTRY) + len));
  if (!copy) return TK_NO_MEMORY;
  // Cleared before anything can fail, so that DestroyCRLEntry finds a null extensions handle on
  // the error path.
  T_memset(reinterpret_cast<POINTER>(copy), 0, sizeof(*copy));
  copy->serialNumber.data = reinterpret_cast<unsigned char *>(copy + 1);
  T_memcpy(copy->serialNumber.data, serial, len);
  copy->serialNumber.len = len;
  copy->revocationTime = entry->revocationTime;
  ITEM extensions = {nullptr, 0};
  // Extensions travel as DER, so the copy gets a list object of its own instead of sharing the
  // source's. If the DER is empty, the copy has no list.
  if (entry->extensions) status = GetExtensionsDER(&extensions, entry->extensions);
  if (!status && extensions.len)
    status = CreateDeferredExtensionsList(&copy->extensions, &extensions, 0);
  if (status) {
    DestroyCRLEntry(&copy);
    return status;
  }
  *out = copy;
  return 0;
}

int AllocateCopyCRLEntryInfo(CRL_ENTRY **out, const void *in) {
  if (!out || !in) return TK_NULL_ARGUMENT;
  *out = nullptr;
  const auto *info = static_cast<const CRL_ENTRY_INFO *>(in);
  // Reuses the plain copy for serial and time. Extensions are left null there because this input
  // already carries them as DER, which is attached below.
  CRL_ENTRY plain = {info->serialNumber, info->revocationTime, nullptr};
  int status = AllocateCopyCRLEntry(out, &plain);
  if (status || info->extensions.len == 0) return status;
  if ((status = CreateDeferredExtensionsList(&(*out)->extensions, &info->extensions, 0)))
    DestroyCRLEntry(out);
  return status;
}

// Compares revocation times alone, as both sides already share a key. The explicit comparisons
// avoid a subtraction, which would wrap: 1 minus 0xFFFFFFFF gives 2 in 32 bits, though 1 is the
// earlier time.
int CompareCRLEntry(const CRL_ENTRY *stored, const void *entry) {
  UINT4 other = static_cast<const CRL_ENTRY *>(entry)->revocationTime;
  return stored->revocationTime < other ? -1 : stored->revocationTime > other ? 1 : 0;
}

int CompareCRLEntryInfo(const CRL_ENTRY *stored, const void *info) {
  UINT4 other = static_cast<const CRL_ENTRY_INFO *>(info)->revocationTime;
  return stored->revocationTime < other ? -1 : stored->revocationTime > other ? 1 : 0;
}

// The serial lies in the same block as the record and must not be freed separately. The extensions
// list is a separate object and goes first, while its handle can still be read.
void DestroyCRLEntry(CRL_ENTRY **entry) {
  if (!entry || !*entry) return;
  CRL_ENTRY *e = *entry;
  if (e->extensions) DestroyExtensionsListObject(&e->extensions);
  T_free(reinterpret_cast<POINTER>(e));
  *entry = nullptr;
}
