// Attribute-certificate name objects: entries, DER, and the templates of the
// two kinds of names (RFC 3281 4.1, 4.2.2, 4.2.3).
#include "toolkit/x509/acname.h"

#include "common/tmem.h"
#include "toolkit/objects/itemutil.h"
#include "toolkit/x509/acentry.h"
#include "toolkit/x509/acform.h"

namespace {

// Keeps an attribute-certificate name in two forms, the DER of the whole name and a list of parsed
// entries, and makes the missing one when it is asked for. The setters store DER and discard the
// entries, and the first read by type or index decodes that DER into entries. Adding or deleting
// an entry drops the DER, which GetACNameDER then encodes afresh. Blocks belong to the memory
// object, but what a row's parse builds beyond them is released by that row's destroy. A change
// must therefore keep the two forms in agreement and pair each parsed value with its row.
const char kReading[] = "reading AC name object";

struct AC_NAME_ENTRY {
  int entryType;
  const ADD_AC_NAME_ROW *row;
  AC_ENTRY_VALUE *value;  // a data block of the name
};

// Entries arrays grow by this many.
constexpr unsigned int kEntryGrowth = 3;

// With neither form present the name is empty. DER alone means set but not yet parsed, entries
// alone means edited since the last encoding, and both together must describe the same name.
struct AC_NAME_BODY {
  int kind;
  ITEM der;                // a data block, or empty when it must be encoded
  AC_NAME_ENTRY *entries;  // a data block
  unsigned int capacity;
  unsigned int count;
};

int Body(AC_NAME_BODY **body, ACNameObject name) {
  return GetMemoryValue(reinterpret_cast<POINTER *>(body), name, FinalizeACNameObject);
}

// The public functions check the name with this first; later lookups in the same call use Body and
// return its code as it is.
int BodyOrPromote(AC_NAME_BODY **body, ACNameObject name, ERROR_CTX *errorCtx) {
  int rc = Body(body, name);
  return rc ? PromoteError(kReading, rc, TK_BAD_NAME_OBJECT, errorCtx) : 0;
}

// Has to follow each change of the entries: GetACNameDER encodes only when der.len is 0 and would
// otherwise hand out the old encoding.
void DropDER(AC_NAME_BODY *b, ACNameObject name) {
  POINTER der = b->der.data;
  if (der) MemoryFree(&der, name);
  b->der = ITEM{};
}

// Releases an entry's blocks and arrays.
void ReleaseEntry(AC_NAME_ENTRY *e, ACNameObject name) {
  if (!e->value) return;
  // destroy runs while the value still exists, along with the DER its items point into; only then
  // are the two blocks freed.
  e->row->destroy(e->value);
  POINTER der = e->value->der.data;
  MemoryFree(&der, name);
  POINTER value = reinterpret_cast<POINTER>(e->value);
  MemoryFree(&value, name);
  // The null value makes a second release, or the finalizer, pass over this entry.
  e->value = nullptr;
}

// Makes an entry value from a DER block the name has adopted; on failure
// the block is freed again.
int NewEntryValue(AC_ENTRY_VALUE **out, const ADD_AC_NAME_ROW *row, POINTER der,
                  unsigned int len, ACNameObject name) {
  POINTER block = nullptr;
  int rc = MemoryAlloc(&block, sizeof(AC_ENTRY_VALUE), name);
  if (!rc) {
    auto *value = reinterpret_cast<AC_ENTRY_VALUE *>(block);
    // The DER is stored in the value before parsing, so the parsed items can point into a block
    // that lives as long as the value does.
    value->der = ITEM{der, len};
    rc = row->parse(value, &value->der);
    if (!rc) {
      *out = value;
      return 0;
    }
    MemoryFree(&block, name);
  }
  MemoryFree(&der, name);
  return rc;
}

// Appends an entry for the T_malloc DER block (consumed in every case). The
// entries array may move; the name is unchanged on failure.
int AppendEntry(ACNameObject name, const ADD_AC_NAME_ROW *row, ITEM *der) {
  POINTER block = der->data;
  unsigned int len = der->len;
  *der = ITEM{};
  if (int rc = MemoryAdoptData(&block, len, name)) return rc;
  AC_NAME_BODY *b = nullptr;
  if (int rc = Body(&b, name)) {
    MemoryFree(&block, name);
    return rc;
  }
  // A new name has capacity 0, so the first append allocates 3 slots. Those hold one entry of each
  // type, and a fourth append would grow the array to 6.
  if (b->count == b->capacity) {
    POINTER entries = reinterpret_cast<POINTER>(b->entries);
    if (int rc = MemoryRealloc(&entries, (b->capacity + kEntryGrowth) * sizeof(AC_NAME_ENTRY),
                               name)) {
      MemoryFree(&block, name);
      return rc;
    }
    b->entries = reinterpret_cast<AC_NAME_ENTRY *>(entries);
    b->capacity += kEntryGrowth;
  }
  AC_ENTRY_VALUE *value = nullptr;
  // The count rises only once the value exists, so a failed parse leaves at most some spare
  // capacity behind.
  if (int rc = NewEntryValue(&value, row, block, len, name)) return rc;
  b->entries[b->count++] = AC_NAME_ENTRY{row->entryType, row, value};
  return 0;
}

// Writes *index on a hit only. The returned pointer goes stale when the entries array grows or an
// entry before it is deleted.
AC_NAME_ENTRY *FindEntry(AC_NAME_BODY *b, int entryType, unsigned int *index) {
  for (unsigned int i = 0; i < b->count; i++) {
    if (b->entries[i].entryType == entryType) {
      if (index) *index = i;
      return &b->entries[i];
    }
  }
  return nullptr;
}

// Fills the entries from the cached DER when there are none yet.
int ParseWhenNeeded(AC_NAME_BODY **b, ACNameObject name, ERROR_CTX *errorCtx) {
  if ((*b)->count) return 0;
  if (!(*b)->der.len) return TK_BAD_NAME_OBJECT;
  // The decoded elements point into the cached DER. AppendEntry leaves that DER in place, so they
  // hold through the whole loop.
  const ITEM der = (*b)->der;
  ACNameFormElements elements{};
  int rc = DecodeACNameForm(&elements, (*b)->kind, &der);
  for (unsigned int i = 0; !rc && i < elements.count; i++) {
    ITEM entryDER{};
    rc = ACNameElementToEntryDERAlloc(&entryDER, &elements.element[i]);
    if (!rc) rc = AppendEntry(name, FindACNameRow(elements.element[i].entryType), &entryDER);
  }
  if (!rc && elements.count == 0) rc = TK_BAD_ENCODING;
  // The body is looked up again before the result is tested, because the cleanup and the caller's
  // pointer both need it.
  if (int brc = Body(b, name)) return brc;
  // A partial parse is undone: if the second of three elements fails, the first entry is released
  // and the count returns to 0. The DER stays, so a later call decodes it again.
  if (rc) {
    for (unsigned int i = 0; i < (*b)->count; i++) ReleaseEntry(&(*b)->entries[i], name);
    (*b)->count = 0;
    return PromoteError("parsing AC name", rc, rc == TK_NO_MEMORY ? rc : TK_BAD_ENCODING,
                        errorCtx);
  }
  return 0;
}

// Callers must have parsed the name already, since dropping the DER would lose entries not yet
// read from it. Deleting index 0 of 3 moves entries 1 and 2 down to 0 and 1, which keeps their
// order.
int DeleteAt(AC_NAME_BODY *b, unsigned int index, ACNameObject name) {
  ReleaseEntry(&b->entries[index], name);
  for (unsigned int i = index + 1; i < b->count; i++) b->entries[i - 1] = b->entries[i];
  b->count--;
  DropDER(b, name);
  return 0;
}

int SetDERBlock(ACNameObject name, ITEM *block, ERROR_CTX *errorCtx) {
  AC_NAME_BODY *b = nullptr;
  if (int rc = BodyOrPromote(&b, name, errorCtx)) {
    T_free(block->data);
    return rc;
  }
  const int kind = b->kind;
  // The new DER is already in its own block here, so it may have been made from this name's old
  // bytes. The reset clears the kind too, hence the save and restore around it.
  ResetMemoryObject(name);
  b->kind = kind;
  POINTER data = block->data;
  unsigned int len = block->len;
  *block = ITEM{};
  // If the adoption fails the name stays empty, with its kind kept; the old contents are already
  // gone.
  if (int rc = MemoryAdoptData(&data, len, name)) return rc;
  b->der = ITEM{data, len};
  return 0;
}

}  // namespace

void FinalizeACNameObject(UINT4 *typeId, POINTER body) {
  // A non-null typeId asks only for the type, and body is not touched.
  if (typeId) {
    *typeId = TYPE_ID_AC_NAME;
    return;
  }
  // The GeneralName arrays live outside the object; its blocks go with it.
  auto *b = reinterpret_cast<AC_NAME_BODY *>(body);
  for (unsigned int i = 0; b && i < b->count; i++)
    if (b->entries[i].value) b->entries[i].row->destroy(b->entries[i].value);
}

int CreateACNameObject(ACNameObject *handle, int kind) {
  if (!handle) return TK_NULL_ARGUMENT;
  *handle = nullptr;
  if (kind != AC_NAME_HOLDER && kind != AC_NAME_ISSUER) return TK_BAD_ARGUMENT;
  AC_NAME_BODY *b = nullptr;
  if (int rc = CreateMemoryObject(handle, reinterpret_cast<POINTER *>(&b), sizeof(AC_NAME_BODY),
                                  FinalizeACNameObject))
    return rc;
  // Only the kind is set; the other members are relied on to start as zero, which is the empty
  // state.
  b->kind = kind;
  return 0;
}

int DestroyACNameObject(ACNameObject *handle) {
  if (!handle) return TK_NULL_ARGUMENT;
  return DestroyMemoryObject(handle);
}

int ResetACNameObject(ACNameObject name) {
  AC_NAME_BODY *b = nullptr;
  if (Body(&b, name)) return TK_BAD_NAME_OBJECT;
  const int kind = b->kind;
  ResetMemoryObject(name);
  b->kind = kind;
  return 0;
}

int AddACName(ACNameObject name, const void *value, int entryType, ERROR_CTX *errorCtx) {
  AC_NAME_BODY *b = nullptr;
  if (int rc = BodyOrPromote(&b, name, errorCtx)) return rc;
  if (!value) return TK_BAD_ARGUMENT;
  const ADD_AC_NAME_ROW *row = FindACNameRow(entryType);
  if (!row) return PromoteError("unknown AC name entry type", 0, TK_BAD_ARGUMENT, errorCtx);
  // A name that has only DER is parsed before the add. Otherwise the old entries would vanish with
  // the DER dropped below, and the duplicate check would not see them.
  if (b->count == 0 && b->der.len) {
    if (int rc = ParseWhenNeeded(&b, name, errorCtx)) return rc;
  }
  if (FindEntry(b, entryType, nullptr))
    return PromoteError("adding AC name entry", 0, TK_BAD_NAME_OBJECT, errorCtx);
  if (int rc = row->verify(value)) return rc;
  // The value is encoded and then parsed back from that DER by AppendEntry, so the stored entry
  // does not depend on the caller's memory.
  ITEM der{};
  if (int rc = row->encodeAlloc(&der, value)) return rc;
  if (int rc = AppendEntry(name, row, &der)) return rc;
  if (int rc = Body(&b, name)) return rc;
  // Dropped only after the append has succeeded, so a failed add keeps the cached DER.
  DropDER(b, name);
  return 0;
}

int GetACNameByType(void **value, int entryType, ACNameObject name, ERROR_CTX *errorCtx) {
  AC_NAME_BODY *b = nullptr;
  if (int rc = BodyOrPromote(&b, name, errorCtx)) return rc;
  if (!value) return TK_NULL_ARGUMENT;
  *value = nullptr;
  // An empty name fails here with TK_BAD_NAME_OBJECT; TK_NOT_FOUND below means that there are
  // entries but none of this type.
  if (int rc = ParseWhenNeeded(&b, name, errorCtx)) return rc;
  AC_NAME_ENTRY *e = FindEntry(b, entryType, nullptr);
  if (!e) return TK_NOT_FOUND;
  *value = &e->value->fields;
  return 0;
}

int GetACNameDER(unsigned char **der, unsigned int *len, ACNameObject name, ERROR_CTX *errorCtx) {
  AC_NAME_BODY *b = nullptr;
  if (int rc = BodyOrPromote(&b, name, errorCtx)) return rc;
  if (!der || !len) return TK_NULL_ARGUMENT;
  if (!b->der.len) {
    if (!b->count) return TK_BAD_NAME_OBJECT;
    ACNameFormElements elements{};
    // Entries go in the order they were added, each with its type; the tag stays 0 because it
    // serves decoding only. Three elements suffice, as each of the three types can be added once.
    for (unsigned int i = 0; i < b->count; i++)
      elements.element[elements.count++] =
          ACNameFormElement{b->entries[i].entryType, 0, b->entries[i].value->der};
    ITEM encoded{};
    if (int rc = EncodeACNameFormAlloc(&encoded, b->kind, &elements)) return rc;
    POINTER block = encoded.data;
    if (int rc = MemoryAdoptData(&block, encoded.len, name)) return rc;
    if (int rc = Body(&b, name)) return rc;
    b->der = ITEM{block, encoded.len};
  }
  *der = b->der.data;
  *len = b->der.len;
  return 0;
}

int SetACNameBER(ACNameObject name, const unsigned char *ber, unsigned int len,
                 ERROR_CTX *errorCtx) {
  AC_NAME_BODY *b = nullptr;
  if (int rc = BodyOrPromote(&b, name, errorCtx)) return rc;
  if (!ber || !len) return TK_BAD_ARGUMENT;
  ITEM der{};
  // The recoding finishes before the name is changed, so undecodable BER leaves the old contents
  // in place.
  if (int rc = RecodeACNameFormAlloc(&der, b->kind, ber, len))
    return PromoteError("recoding AC name", rc, rc == TK_NO_MEMORY ? rc : TK_BAD_ENCODING,
                        errorCtx);
  return SetDERBlock(name, &der, errorCtx);
}

int SetACNameDER(ACNameObject name, const unsigned char *der, unsigned int len,
                 ERROR_CTX *errorCtx) {
  AC_NAME_BODY *b = nullptr;
  if (int rc = BodyOrPromote(&b, name, errorCtx)) return rc;
  if (!der || !len) return TK_BAD_ARGUMENT;
  ITEM copy{};
  const ITEM in{const_cast<unsigned char *>(der), len};
  // The bytes are copied without being decoded, so malformed DER shows up at the first call that
  // needs the entries.
  if (T_ItemAllocAndCopy(&copy, &in)) return TK_NO_MEMORY;
  return SetDERBlock(name, &copy, errorCtx);
}

int GetACNameTypeCount(unsigned int *count, ACNameObject name, ERROR_CTX *errorCtx) {
  AC_NAME_BODY *b = nullptr;
  if (int rc = BodyOrPromote(&b, name, errorCtx)) return rc;
  if (!count) return TK_NULL_ARGUMENT;
  *count = 0;
  // An empty name counts as 0 here, where ParseWhenNeeded would report an error.
  if (b->count == 0 && !b->der.len) return 0;
  if (int rc = ParseWhenNeeded(&b, name, errorCtx)) return rc;
  *count = b->count;
  return 0;
}

int GetACNameTypeByIndex(int *entryType, unsigned int index, ACNameObject name,
                         ERROR_CTX *errorCtx) {
  unsigned int count = 0;
  if (int rc = GetACNameTypeCount(&count, name, errorCtx)) return rc;
  if (!entryType) return TK_NULL_ARGUMENT;
  if (index >= count) return TK_NOT_FOUND;
  AC_NAME_BODY *b = nullptr;
  if (int rc = Body(&b, name)) return rc;
  *entryType = b->entries[index].entryType;
  return 0;
}

int DeleteACNameByIndex(unsigned int index, ACNameObject name, ERROR_CTX *errorCtx) {
  unsigned int count = 0;
  // This call also parses the name, which DeleteAt depends on. Later entries move down one place
  // after a deletion, so a loop that deletes several should run from the highest index.
  if (int rc = GetACNameTypeCount(&count, name, errorCtx)) return rc;
  if (index >= count) return TK_NOT_FOUND;
  AC_NAME_BODY *b = nullptr;
  if (int rc = Body(&b, name)) return rc;
  return DeleteAt(b, index, name);
}

int DeleteACNameByType(int entryType, ACNameObject name, ERROR_CTX *errorCtx) {
  unsigned int count = 0;
  // Called for its parsing; the count itself is not used.
  if (int rc = GetACNameTypeCount(&count, name, errorCtx)) return rc;
  AC_NAME_BODY *b = nullptr;
  if (int rc = Body(&b, name)) return rc;
  unsigned int index = 0;
  if (!FindEntry(b, entryType, &index)) return TK_NOT_FOUND;
  return DeleteAt(b, index, name);
}

int GetDirectoryNameInACIssuer(NameObject *directoryName, ACNameObject issuer,
                               ERROR_CTX *errorCtx) {
  if (!directoryName || !issuer) return TK_NULL_ARGUMENT;
  *directoryName = nullptr;
  AC_NAME_BODY *b = nullptr;
  if (int rc = Body(&b, issuer)) return PromoteError(kReading, rc, TK_BAD_NAME_OBJECT, errorCtx);
  if (b->kind != AC_NAME_ISSUER)
    return PromoteError("reading AC issuer name object", 0, TK_BAD_NAME_OBJECT, errorCtx);
  void *value = nullptr;
  int rc = GetACNameByType(&value, AC_ENTRY_GENERAL_NAMES, issuer, errorCtx);
  if (!rc) {
    const auto *names = static_cast<AC_GENERAL_NAMES *>(value);
    // Other choices and directory names without an object are passed over, and the first match
    // wins.
    for (unsigned int i = 0; i < names->count; i++) {
      if (names->names[i].choice == GN_DIRECTORY_NAME && names->names[i].directoryName) {
        *directoryName = names->names[i].directoryName;
        return 0;
      }
    }
    rc = TK_NOT_FOUND;
  }
  // Every failure except lack of memory is passed on as TK_NOT_FOUND, including an issuer whose
  // DER cannot be decoded.
  return PromoteError("finding AC issuer name object", rc, rc == TK_NO_MEMORY ? rc : TK_NOT_FOUND,
                      errorCtx);
}

int GetACIssuerDNDER(ITEM *der, ACNameObject issuer, ERROR_CTX *errorCtx) {
  if (!der || !issuer) return TK_NULL_ARGUMENT;
  *der = ITEM{};
  NameObject dn = nullptr;
  if (int rc = GetDirectoryNameInACIssuer(&dn, issuer, errorCtx)) return rc;
  return GetNameDER(&der->data, &der->len, dn, errorCtx);
}
