// Certificate and attribute-certificate records of the in-memory store.
#include "common/tmem.h"
#include "toolkit/store/dbaseim.h"

namespace {

// Adds and looks up the certificate and attribute-certificate records hanging off one store root,
// each kind in its own singly linked list. Both public inserts pack their arguments into a Keys
// and run the same template, which digests the keys, settles any clash with a record of the same
// issuer and serial, builds the new record completely and only then links it at the head. Selects
// digest their arguments the same way and walk the list from the head, so hits come out newest
// first. The handle passed to each operation is the root itself.
DbaseIMRoot *Root(void *handle) { return static_cast<DbaseIMRoot *>(handle); }

// The first record from the head with the issuer-serial digest, and the
// record before it.
template <typename Record>
Record *FindByIS(Record *head, const unsigned char *digest, Record **prev) {
  *prev = nullptr;
  // The step expression moves prev along before r, so on a hit prev is the record before it, or
  // null at the head. After a miss prev is left on the last record, so it means something only
  // together with a non-null result.
  for (Record *r = head; r; *prev = r, r = r->next)
    if (DbSameDigest(r->isDigest, digest)) return r;
  return nullptr;
}

// Puts `fresh` in place of `old` (which may be null) at the head: the new
// record is complete before the old one goes.
template <typename Record>
void Swap(Record **head, Record *prev, Record *old, Record *fresh) {
  if (old) {
    // Unlinking comes before the new record is linked, because prev describes the list as it was
    // searched. If old is the head, this also moves the head on, so fresh never points at the
    // freed record.
    DbUnlink(head, prev, old);
    DbFreeRecord(old);
  }
  fresh->next = *head;
  *head = fresh;
}

}  // namespace

namespace {

// The identity of a record (issuer and serial) and its second key (subject
// or holder), each keyed by its MD5.
struct Keys {
  const unsigned char *issuer;
  unsigned int issuerLen;
  const unsigned char *serial;
  unsigned int serialLen;
  const unsigned char *second;
  unsigned int secondLen;
};

// These overloads let the shared insert read the second key's length, which the two record kinds
// keep under different field names.
UINT4 SecondLen(const DbaseIMCertRecord *r) { return r->subjectLen; }
UINT4 SecondLen(const DbaseIMACRecord *r) { return r->holderLen; }

// The insert both record kinds share: the DER and the second key follow the
// head; `finish` fills what only one kind has. The new record is complete
// before the one it replaces goes.
template <typename Record, typename Finish>
int InsertKeyed(Record **head, const Keys &k, ListObject list, Finish finish) {
  ITEM der{};
  UINT4 flags = 0;
  if (int rc = DbInsertEntry(&der, &flags, list)) return rc;
  // A do-not-store entry counts as success: nothing is digested and the list is not touched.
  if (flags & DBASE_DO_NOT_STORE) return 0;
  unsigned char isDigest[DB_DIGEST_LEN], secondDigest[DB_DIGEST_LEN];
  if (DbDigest(isDigest, k.issuer, k.issuerLen, k.serial, k.serialLen) ||
      DbDigest(secondDigest, k.second, k.secondLen, nullptr, 0))
    return TK_STORE_CALLBACK;
  Record *prev = nullptr;
  Record *old = FindByIS(*head, isDigest, &prev);
  if (old) {
    const unsigned char *oldDER = old->der;
    int rule = DbReplaceRule(old->flags, oldDER, old->derLen, flags, der);
    // Rule 1 keeps the old record in its place and reports success; any other non-zero rule goes
    // back to the caller as the error. Nothing has been allocated or unlinked yet.
    if (rule) return rule == 1 ? 0 : rule;
    // The same bytes, keys and flags: the record only becomes the newest.
    const unsigned char *oldSecond =
        reinterpret_cast<unsigned char *>(old + 1) + (old->heldDER ? 0 : old->derLen);
    // The second key is compared too, since the record was found by issuer and serial alone and
    // may carry another subject or holder. Lengths are tested before bytes, so neither compare
    // runs past the stored data. On a match the record moves with its id unchanged.
    if (old->flags == flags && old->derLen == der.len && SecondLen(old) == k.secondLen &&
        T_memcmp(oldDER, der.data, der.len) == 0 &&
        T_memcmp(oldSecond, k.second, k.secondLen) == 0) {
      DbUnlink(head, prev, old);
      old->next = *head;
      *head = old;
      return 0;
    }
  }
  // A large DER in a shared block is held, not copied.
  SHARED_HOLD *held = HoldSharedBytes(der.data, der.len);
  // For a DER of 3000 bytes and a subject of 100, a copying record has 3100 bytes after its head
  // and the subject at offset 3000; a holding one has 100 bytes and the subject at offset 0.
  // CertRecordSubject relies on this layout.
  const unsigned int copied = held ? 0 : der.len;
  auto *r = reinterpret_cast<Record *>(
      T_malloc(static_cast<unsigned int>(sizeof(Record)) + copied + k.secondLen));
  if (!r) {
    ReleaseSharedHold(&held);
    return TK_STORE_CALLBACK;
  }
  *r = Record{};
  T_memcpy(r->isDigest, isDigest, DB_DIGEST_LEN);
  r->derLen = der.len;
  r->flags = flags;
  auto *bytes = reinterpret_cast<unsigned char *>(r + 1);
  r->der = held ? der.data : bytes;
  r->heldDER = held;
  T_memcpy(bytes, der.data, copied);
  T_memcpy(bytes + copied, k.second, k.secondLen);
  // The record is not linked yet, so a failure here only has to free it, which also releases its
  // hold; the old record stays in the list.
  if (finish(r, secondDigest)) {
    DbFreeRecord(r);
    return TK_STORE_CALLBACK;
  }
  Swap(head, prev, old, r);
  return 0;
}

}  // namespace

int InsertCertIM(const unsigned char *issuer, unsigned int issuerLen, const unsigned char *serial,
                 unsigned int serialLen, const unsigned char *subject, unsigned int subjectLen,
                 ListObject list, void *handle) {
  DbaseIMRoot *root = Root(handle);
  if (!root) return TK_STORE_CALLBACK;
  const Keys keys{issuer, issuerLen, serial, serialLen, subject, subjectLen};
  return InsertKeyed(&root->certs, keys, list,
                     [&](DbaseIMCertRecord *r, const unsigned char *subjectDigest) {
                       T_memcpy(r->subjectDigest, subjectDigest, DB_DIGEST_LEN);
                       r->subjectLen = subjectLen;
                       r->id = DbNewRecordId();
                       // A failure to derive the common name fails the whole insert.
                       return DbCommonName(r->commonName, subject, subjectLen);
                     });
}

int InsertAttribCertIM(const unsigned char *issuer, unsigned int issuerLen,
                       const unsigned char *serial, unsigned int serialLen,
                       const unsigned char *holder, unsigned int holderLen, ListObject list,
                       void *handle) {
  DbaseIMRoot *root = Root(handle);
  if (!root) return TK_STORE_CALLBACK;
  const Keys keys{issuer, issuerLen, serial, serialLen, holder, holderLen};
  return InsertKeyed(&root->acs, keys, list,
                     [&](DbaseIMACRecord *r, const unsigned char *holderDigest) {
                       T_memcpy(r->holderDigest, holderDigest, DB_DIGEST_LEN);
                       r->holderLen = holderLen;
                       return 0;
                     });
}

int SelectCertByIssuerSerialIM(ListObject result, const unsigned char *issuer,
                               unsigned int issuerLen, const unsigned char *serial,
                               unsigned int serialLen, void *handle) {
  DbaseIMRoot *root = Root(handle);
  if (!root) return TK_STORE_CALLBACK;
  unsigned char digest[DB_DIGEST_LEN];
  if (DbDigest(digest, issuer, issuerLen, serial, serialLen)) return TK_STORE_CALLBACK;
  DbaseIMCertRecord *prev = nullptr;
  DbaseIMCertRecord *r = FindByIS(root->certs, digest, &prev);
  return r ? DbAddRecordDER(result, CertRecordDER(r), r->derLen, r->flags) : 0;
}

int SelectCertsBySubjectIM(ListObject result, const unsigned char *subject,
                           unsigned int subjectLen, void *handle) {
  DbaseIMRoot *root = Root(handle);
  if (!root) return TK_STORE_CALLBACK;
  unsigned char digest[DB_DIGEST_LEN];
  if (DbDigest(digest, subject, subjectLen, nullptr, 0)) return TK_STORE_CALLBACK;
  for (DbaseIMCertRecord *r = root->certs; r; r = r->next) {
    if (!DbSameDigest(r->subjectDigest, digest)) continue;
    // A failure ends the walk, but hits appended before it are not taken back out of the result.
    if (int rc = DbAddRecordDER(result, CertRecordDER(r), r->derLen, r->flags)) return rc;
  }
  return 0;
}

int GetAllCerts(CertListObject list, void *handle) {
  DbaseIMRoot *root = Root(handle);
  if (!root) return TK_STORE_CALLBACK;
  for (DbaseIMCertRecord *r = root->certs; r; r = r->next) {
    const ITEM der{CertRecordDER(r), r->derLen};
    if (int rc = AddCertListCertBER(nullptr, list, &der, 0, nullptr)) return rc;
  }
  return 0;
}

int GetISDigestsBySmartNameAlloc(unsigned char **digests, unsigned int *count,
                                 const unsigned char *text, unsigned int len, void *handle) {
  DbaseIMRoot *root = Root(handle);
  if (!digests || !count || (!text && len)) return TK_NULL_ARGUMENT;
  *digests = nullptr;
  *count = 0;
  if (!root) return TK_STORE_CALLBACK;
  unsigned char wanted[DB_COMMON_NAME_LEN];
  // The text is folded into the same fixed 64-byte form the records hold, so whole fields can be
  // compared without a length.
  DbFoldCommonName(wanted, text, len, true);
  for (DbaseIMCertRecord *r = root->certs; r; r = r->next) {
    if (T_memcmp(r->commonName, wanted, DB_COMMON_NAME_LEN) != 0) continue;
    // The array grows by one digest per match: at the third, count is 2, so 48 bytes are requested
    // and the digest goes in at offset 32.
    POINTER grown = T_realloc(*digests, (*count + 1) * DB_DIGEST_LEN);
    if (!grown) {  // T_realloc freed the old array
      *digests = nullptr;
      *count = 0;
      return TK_NO_MEMORY;
    }
    *digests = grown;
    T_memcpy(grown + *count * DB_DIGEST_LEN, r->isDigest, DB_DIGEST_LEN);
    ++*count;
  }
  return 0;
}

int SetNameByISDigest(NameObject name, const unsigned char *digest, void *handle) {
  DbaseIMRoot *root = Root(handle);
  if (!digest) return TK_NULL_ARGUMENT;
  if (!root) return TK_STORE_CALLBACK;
  DbaseIMCertRecord *prev = nullptr;
  DbaseIMCertRecord *r = FindByIS(root->certs, digest, &prev);
  if (!r) return TK_NOT_FOUND;
  // The item only points into the stored record; no copy of the subject is made here.
  const ITEM subject{CertRecordSubject(r), r->subjectLen};
  return SetNameDER(name, &subject, nullptr);
}
