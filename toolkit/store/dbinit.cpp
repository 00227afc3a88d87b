// The store context, the in-memory store's life, and the helpers its
// operations share: digests, insert lists, the replacement rule and the
// common-name field.
#include <atomic>

#include "common/tmem.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/names/name.h"
#include "toolkit/objects/itemutil.h"
#include "toolkit/store/dbaseim.h"

namespace {

// Fills a context with the in-memory callbacks, creates and frees the root those callbacks take as
// their handle, and supplies helpers the inserts and selects share. DbaseInitIM makes an empty
// root, inserts then hang records on its lists, and DefaultDbaseFinal frees the lists first and
// the root last. CRL issuers and identities are compared as DbDigest results, so insert and select
// must hash the same parts in the same order. Record ids from one counter let DbaseContentState
// describe what a store holds.
constexpr int kPrintableString = 19;

template <typename Record>
void FreeList(Record *r) {
  while (r) {
    Record *next = r->next;
    DbFreeRecord(r);
    r = next;
  }
}

}  // namespace

// Overwrites the whole context, handle and v3 included, so a handle must be set after this call.
void InitDbaseContext(DbaseContext *ctx) {
  if (!ctx) return;
  *ctx = DbaseContext{};
  ctx->InsertCert = InsertCertIM;
  ctx->InsertCRL = InsertCRL_IM;
  ctx->InsertPrivateKey = InsertPrivateKeyIM;
  ctx->SelectCertByIssuerSerial = SelectCertByIssuerSerialIM;
  ctx->SelectCertsBySubject = SelectCertsBySubjectIM;
  ctx->SelectCRLByIssuerTime = SelectCRLByIssuerTimeIM;
  ctx->SelectPrivateKey = SelectPrivateKeyIM;
  ctx->SelectCRLByIssuerTimeCDP = SelectCRLByIssuerTimeCDPIM;
  ctx->InsertAttribCert = InsertAttribCertIM;
}

// Without v3 the context is still set up, only lacking the issuer-serial select. v3 must outlive
// ctx, which keeps just the pointer.
void InitV3DbaseContext(DbaseContext *ctx, V3DbaseTable *v3) {
  InitDbaseContext(ctx);
  if (!ctx || !v3) return;
  v3->SelectCRLByIssuerSerialTime = SelectCRLByIssuerSerialTimeIM;
  v3->reserved = 0;
  ctx->v3 = v3;
}

int InitFunctionNull(void *) { return 0; }

int DbaseInitIM(void **handle, DBASE_INIT_FUNC init) {
  if (!handle) return TK_NULL_ARGUMENT;
  *handle = nullptr;
  auto *root = reinterpret_cast<DbaseIMRoot *>(T_malloc(sizeof(DbaseIMRoot)));
  if (!root) return TK_NO_MEMORY;
  *root = DbaseIMRoot{};
  if (init) {
    // init sees the root before the caller does; if it fails, the root is freed and *handle stays
    // null.
    if (int rc = init(root)) {
      T_free(reinterpret_cast<POINTER>(root));
      return rc;
    }
  }
  *handle = root;
  return 0;
}

unsigned long long DbNewRecordId() {
  static std::atomic<unsigned long long> last{0};
  // Pre-increment makes the first id 1, leaving 0 free as DbaseContentState's separator, and the
  // atomic counter keeps ids distinct across threads and stores.
  return ++last;
}

// Lists the certificate ids, a 0, then the CRL ids: certificates 3, 1 and CRL 2 give 3, 1, 0, 2. A
// replaced CRL shows up because its successor has a new id. False when a compared callback is not
// the in-memory one, as the ids then say nothing about the answers.
bool DbaseContentState(std::vector<unsigned long long> *state, const DbaseContext *ctx) {
  state->clear();
  if (!ctx || !ctx->handle || ctx->InsertCert != InsertCertIM || ctx->InsertCRL != InsertCRL_IM ||
      ctx->SelectCertByIssuerSerial != SelectCertByIssuerSerialIM ||
      ctx->SelectCertsBySubject != SelectCertsBySubjectIM ||
      ctx->SelectCRLByIssuerTime != SelectCRLByIssuerTimeIM ||
      ctx->SelectCRLByIssuerTimeCDP != SelectCRLByIssuerTimeCDPIM ||
      (ctx->v3 && ctx->v3->SelectCRLByIssuerSerialTime != SelectCRLByIssuerSerialTimeIM))
    return false;
  const auto *root = static_cast<const DbaseIMRoot *>(ctx->handle);
  state->reserve(16);  // an RA's store holds a handful: one block
  for (const DbaseIMCertRecord *r = root->certs; r; r = r->next) state->push_back(r->id);
  state->push_back(0);  // ids start at 1
  for (const DbaseIMCRLRecord *r = root->crls; r; r = r->next) state->push_back(r->id);
  return true;
}

int DefaultDbaseInit(void **handle, ERROR_CTX *) { return DbaseInitIM(handle, InitFunctionNull); }

// *handle is nulled at the end, so a second call returns 0 at once. Key records bypass FreeList
// and go through T_SafeFree with their size. Views lent by the Peek functions dangle from here on.
int DefaultDbaseFinal(void **handle) {
  if (!handle || !*handle) return 0;
  auto *root = static_cast<DbaseIMRoot *>(*handle);
  FreeList(root->certs);
  FreeList(root->acs);
  FreeList(root->crls);
  for (DbaseIMKeyRecord *k = root->keys; k;) {
    DbaseIMKeyRecord *next = k->next;
    T_SafeFree(reinterpret_cast<POINTER>(k), sizeof(DbaseIMKeyRecord));
    k = next;
  }
  T_free(reinterpret_cast<POINTER>(root));
  *handle = nullptr;
  return 0;
}

int DbDigest(unsigned char out[DB_DIGEST_LEN], const unsigned char *a, unsigned int aLen,
             const unsigned char *b, unsigned int bLen) {
  unsigned char digest[64];
  unsigned int len = 0;
  const ITEM first{const_cast<unsigned char *>(a), aLen}, second{const_cast<unsigned char *>(b), bLen};
  // The length is checked as well, since out has room for exactly DB_DIGEST_LEN bytes; out is
  // written only on success.
  if (DigestParts(digest, &len, DIGEST_MD5, {&first, &second}) || len != DB_DIGEST_LEN)
    return TK_STORE_CALLBACK;
  T_memcpy(out, digest, DB_DIGEST_LEN);
  return 0;
}

bool DbSameDigest(const unsigned char *a, const unsigned char *b) {
  return T_memcmp(a, b, DB_DIGEST_LEN) == 0;
}

int DbInsertEntry(ITEM *der, UINT4 *flags, ListObject list) {
  POINTER data = nullptr;
  unsigned int len = 0;
  if (GetListDataAndFlags(&data, &len, flags, list) || !data || !len) return TK_NOT_LIST;
  *der = ITEM{data, len};
  return 0;
}

int DbAddRecordDER(ListObject result, unsigned char *der, UINT4 len, UINT4 flags) {
  unsigned int count = 0;
  if (int rc = GetListCount(&count, result)) return rc;
  // When a hold on the bytes is obtained, it is attached to result before the bare pointer is
  // added; otherwise the bytes go through AddListDataAndFlags.
  if (SHARED_HOLD *hold = HoldSharedBytes(der, len)) {
    if (int rc = MemoryKeepHold(&hold, result)) return rc;
    return AddListDataPointerAndFlags(result, der, len, flags);
  }
  return AddListDataAndFlags(result, der, len, flags);
}

// Returns 0 to replace, 1 when the trusted record already holds these bytes, and TK_STORE_CALLBACK
// when untrusted DER differs from a trusted record. An untrusted old record gives 0 whatever
// arrives.
int DbReplaceRule(UINT4 oldFlags, const unsigned char *oldDER, UINT4 oldLen, UINT4 newFlags,
                  const ITEM &newDER) {
  // A configured (trusted) record yields only to the caller's own trusted
  // insert; the same bytes arriving untrusted must not take its trust away.
  if (!(oldFlags & DBASE_FROM_STORE) || (newFlags & DBASE_FROM_STORE)) return 0;
  if (SameBytes({oldDER, oldLen}, newDER)) return 1;
  return TK_STORE_CALLBACK;
}

void DbFoldCommonName(unsigned char out[DB_COMMON_NAME_LEN], const unsigned char *text,
                      unsigned int len, bool printable) {
  T_memset(out, 0, DB_COMMON_NAME_LEN);
  if (len > DB_COMMON_NAME_LEN) len = DB_COMMON_NAME_LEN;
  for (unsigned int i = 0; i < len; i++) {
    unsigned char c = text[i];
    if (printable && c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    out[i] = c;
  }
}

// The value of the subject's last commonName, at most 64 bytes, letters
// folded to upper case for a PrintableString; 64 zero bytes without one. A
// subject the name decoder refuses keeps the zero field: the field only
// serves look-ups by name, and must not keep the certificate out.
int DbCommonName(unsigned char out[DB_COMMON_NAME_LEN], const unsigned char *subject,
                 unsigned int subjectLen) {
  T_memset(out, 0, DB_COMMON_NAME_LEN);
  NameObject name = nullptr;
  const ITEM der{const_cast<unsigned char *>(subject), subjectLen};
  int rc = CreateNameFromDER(&name, &der, nullptr);
  if (rc) return rc == TK_NO_MEMORY ? rc : 0;
  unsigned int count = 0;
  rc = GetNameAVACount(&count, name, nullptr);
  // The test comes before the decrement: with count 3 the body sees 2, 1, 0, and with count 0 it
  // does not run. Going backwards makes the last common name the first hit.
  for (unsigned int i = count; !rc && i-- > 0;) {
    const unsigned char *oid = nullptr;
    unsigned int oidLen = 0, valueLen = 0;
    int tag = 0;
    void *value = nullptr;
    rc = GetNameAVA(&oid, &oidLen, &tag, &value, &valueLen, nullptr, name, i, nullptr);
    if (!rc && SameBytes({oid, oidLen}, {AT_COMMON_NAME, sizeof AT_COMMON_NAME})) {
      DbFoldCommonName(out, static_cast<const unsigned char *>(value), valueLen,
                       tag == kPrintableString);
      break;
    }
  }
  DestroyNameObject(&name);
  return rc == TK_NO_MEMORY ? rc : 0;
}
