// Private-key records of the in-memory store. A key blob is secret: every
// record that leaves the store is wiped before it is freed.
#include "common/tmem.h"
#include "toolkit/store/dbaseim.h"

namespace {

DbaseIMKeyRecord *FindKey(DbaseIMKeyRecord *head, const unsigned char *digest,
                          DbaseIMKeyRecord **prev) {
  *prev = nullptr;
  for (DbaseIMKeyRecord *r = head; r; *prev = r, r = r->next)
    if (DbSameDigest(r->keyIdDigest, digest)) return r;
  return nullptr;
}

}  // namespace

int InsertPrivateKeyIM(const unsigned char *keyId, unsigned int keyIdLen,
                       const unsigned char *blob, unsigned int blobLen, void *handle) {
  auto *root = static_cast<DbaseIMRoot *>(handle);
  if (!root || (!blob && blobLen)) return TK_STORE_CALLBACK;
  if (blobLen > DBASE_KEY_BLOB_MAX) return TK_STORE_CALLBACK;
  unsigned char digest[DB_DIGEST_LEN];
  if (DbDigest(digest, keyId, keyIdLen, nullptr, 0)) return TK_STORE_CALLBACK;
  // The new record is complete before the old one goes, so a failure keeps
  // the stored key.
  auto *r = reinterpret_cast<DbaseIMKeyRecord *>(T_malloc(sizeof(DbaseIMKeyRecord)));
  if (!r) return TK_STORE_CALLBACK;
  T_memset(reinterpret_cast<POINTER>(r), 0, sizeof(DbaseIMKeyRecord));
  T_memcpy(r->keyIdDigest, digest, DB_DIGEST_LEN);
  T_memcpy(r->blob, blob, blobLen);
  r->blobLen = blobLen;
  DbaseIMKeyRecord *prev = nullptr;
  if (DbaseIMKeyRecord *old = FindKey(root->keys, digest, &prev)) {
    DbUnlink(&root->keys, prev, old);
    T_SafeFree(reinterpret_cast<POINTER>(old), sizeof(DbaseIMKeyRecord));
  }
  r->next = root->keys;
  root->keys = r;
  return 0;
}

int SelectPrivateKeyIM(unsigned char *blob, unsigned int *blobLen, const unsigned char *keyId,
                       unsigned int keyIdLen, void *handle) {
  auto *root = static_cast<DbaseIMRoot *>(handle);
  if (!root || !blob || !blobLen) return TK_NOT_FOUND;
  unsigned char digest[DB_DIGEST_LEN];
  if (DbDigest(digest, keyId, keyIdLen, nullptr, 0)) return TK_NOT_FOUND;
  DbaseIMKeyRecord *prev = nullptr;
  DbaseIMKeyRecord *r = FindKey(root->keys, digest, &prev);
  if (!r) return TK_NOT_FOUND;
  T_memcpy(blob, r->blob, r->blobLen);
  *blobLen = r->blobLen;
  return 0;
}
