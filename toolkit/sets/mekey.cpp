// A me member's key pair: read from the store by its certificate's public
// key (password-protected or plain), checked to belong to that key, and
// written back. Every buffer a private key passes through is wiped.
#include "common/tmem.h"
#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/objects/owned.h"
#include "toolkit/sets/mekey.h"

namespace {

// A key-blob buffer the size the store hands out, wiped when it goes.
using KeyBuffer = WipedBytes<DBASE_KEY_BLOB_MAX>;

// Null when the handle does not hold a me object; callers here turn that into TK_NOT_ME_SET.
ME_OBJECT_BODY *MeBody(MeObject member) {
  POINTER body = nullptr;
  return GetMemoryValue(&body, member, FinalizeMeObject) ? nullptr
                                                         : reinterpret_cast<ME_OBJECT_BODY *>(body);
}

}  // namespace

// Removes the password protection if there is any, decodes the result in the format the key kind
// names, then runs the kind's pair check. The public key must already be set, since that check
// compares against it.
int SetKeyPairFromBlob(B_KEY_OBJ privateKey, B_KEY_OBJ publicKey, const PUBLIC_KEY_MAP *kind,
                       const unsigned char *blob, unsigned int blobLen,
                       const StoredKeyAccess &access) {
  if (!kind || !blob) return TK_NULL_ARGUMENT;
  KeyBuffer plain;
  // ITEM has no const data pointer, hence the cast. With a password the item is pointed at the
  // decrypted buffer instead, which has to stay alive until the key is decoded.
  ITEM encoding{const_cast<unsigned char *>(blob), blobLen};
  if (access.password) {
    if (int rc = PasswordUnprotect(plain.data(), &plain.len, plain.size(), blob, blobLen,
                                   access.password, access.passwordLen, access.errorCtx,
                                   access.surrender))
      return rc;
    encoding = {plain.data(), plain.len};
  }
  if (int kit = B_SetKeyInfo(privateKey, kind->privateBER, reinterpret_cast<POINTER>(&encoding)))
    return PromoteBSAFE2Error("decoding private key", kit,
                              // A wrong password passes the padding check now and then
                              // and leaves bytes that are no key: still a wrong password.
                              access.password ? TK_PBE_DECRYPT : TK_KEY_PAIR_MISMATCH,
                              access.errorCtx);
  // A key kind without a pairCheck entry succeeds as soon as the private key decodes.
  return kind->pairCheck ? kind->pairCheck(privateKey, publicKey, access.errorCtx) : 0;
}

int LoadStoredKeyPair(B_KEY_OBJ privateKey, B_KEY_OBJ publicKey, const PUBLIC_KEY_MAP *kind,
                      const ITEM &spki, const StoredKeyAccess &access) {
  DbaseContext *ctx = access.ctx;
  if (!ctx || !ctx->SelectPrivateKey || !kind) return TK_NULL_ARGUMENT;
  KeyBuffer stored;
  int rc = ctx->SelectPrivateKey(stored.data(), &stored.len, spki.data, spki.len, ctx->handle);
  // Only "not found" passes through, so callers can tell a missing key from a store that failed;
  // other callback codes become TK_STORE_CALLBACK.
  if (rc) return rc == TK_NOT_FOUND ? rc : TK_STORE_CALLBACK;
  // The length is the callback's own word, so it is checked before that many bytes are read as a
  // blob.
  if (stored.len > stored.size()) return TK_STORE_CALLBACK;
  return SetKeyPairFromBlob(privateKey, publicKey, kind, stored.data(), stored.len, access);
}

// Completes a me member whose chain tree is already filled; this is AddMe's default key loader.
// The certificate at position 0 supplies the public key, the key to look up in the store and the
// subject name.
int SetMeObjectFromCertChain(MeObject member, const unsigned char *password,
                             unsigned int passwordLen, DbaseContext *ctx, ERROR_CTX *errorCtx,
                             A_SURRENDER_CTX *surrender) {
  ME_OBJECT_BODY *b = MeBody(member);
  if (!b) return TK_NOT_ME_SET;
  if (!ctx || !ctx->SelectPrivateKey) return TK_NULL_ARGUMENT;
  unsigned int chainLength = 0;
  if (int rc = GetCertChainTreeCount(&chainLength, b->you.chainTree)) return rc;
  b->certsIncluded = chainLength + 1;
  b->includeCRLs = 1;
  CertObject cert = nullptr;
  if (int rc = GetCertChainTreeCert(&cert, b->you.chainTree, 0)) return rc;
  CERT_INFO *info = nullptr;
  if (int rc = GetCertInfo(&info, cert, errorCtx)) return rc;
  // Must come before the private key is loaded: it sets both the key kind that says how to decode
  // the blob and the public key the pair check needs.
  if (int rc = SetPublicKeyBER(b->you.publicKey, &b->you.keyKind, &info->subjectPublicKeyInfo,
                               errorCtx))
    return PromoteError("decoding certificate public key", rc, TK_CERT_CHAIN, errorCtx);
  if (int rc = LoadStoredKeyPair(b->privateKey, b->you.publicKey, b->you.keyKind,
                                 info->subjectPublicKeyInfo,
                                 {password, passwordLen, ctx, errorCtx, surrender}))
    return rc;
  // Last, so a member whose key fails to load keeps the subject name it had.
  return SetMeSubjectFromCert(member, info, errorCtx);
}

int SetMeSubjectFromCert(MeObject member, const CERT_INFO *info, ERROR_CTX *errorCtx) {
  ME_OBJECT_BODY *b = MeBody(member);
  if (!b) return TK_NOT_ME_SET;
  NameObject name = nullptr;
  // The new name is made before the old one is destroyed, so a name that cannot be decoded leaves
  // the member unchanged. The name is created as a child of the member, which is why the old one
  // is released through DestroyMemoryChild.
  if (int rc = CreateChildNameFromDER(&name, &info->subject, member, errorCtx)) return rc;
  if (b->you.subjectName) DestroyMemoryChild(&b->you.subjectName, member);
  b->you.subjectName = name;
  return 0;
}

// Encodes both halves of the member's key pair and hands them to the store, the public half as the
// lookup key. LoadStoredKeyPair later asks by the certificate's SubjectPublicKeyInfo, so the two
// encodings have to agree for the key to be found again.
int ReInsertMePrivateKey(MeSetObject set, unsigned int index, const unsigned char *password,
                         unsigned int passwordLen, UINT4 pbeType, DbaseContext *ctx,
                         ERROR_CTX *errorCtx) {
  if (!ctx || !ctx->InsertPrivateKey) return TK_NULL_ARGUMENT;
  MeObject member = nullptr;
  int rc = GetObjectListEntry(&member, nullptr, set, index, FinalizeMeSetObject);
  if (rc) return rc == TK_INDEX_RANGE ? rc : TK_NOT_ME_SET;
  ME_OBJECT_BODY *b = MeBody(member);
  // The key kind is null until a public key has been set, and without it there is no format to
  // encode in.
  if (!b || !b->you.keyKind) return TK_NOT_ME_SET;
  ITEM *keyId = nullptr, *blob = nullptr;
  if (int kit = B_GetKeyInfo(reinterpret_cast<POINTER *>(&keyId), b->you.publicKey,
                             b->you.keyKind->publicBER))
    return PromoteBSAFE2Error("encoding public key", kit, TK_NOT_ME_SET, errorCtx);
  if (int kit = B_GetKeyInfo(reinterpret_cast<POINTER *>(&blob), b->privateKey,
                             b->you.keyKind->privateBER))
    return PromoteBSAFE2Error("encoding private key", kit, TK_NOT_ME_SET, errorCtx);
  KeyBuffer protectedKey;
  const unsigned char *data = blob->data;
  unsigned int len = blob->len;
  // The pointer decides, not the length: a non-null password of length 0 still goes through
  // PasswordProtect, while null stores the plain encoding and leaves pbeType unused.
  if (password) {
    if ((rc = PasswordProtect(protectedKey.data(), &protectedKey.len, protectedKey.size(),
                              blob->data, blob->len, password, passwordLen, pbeType, errorCtx,
                              nullptr)))
      return rc;
    data = protectedKey.data();
    len = protectedKey.len;
  }
  if (ctx->InsertPrivateKey(keyId->data, keyId->len, data, len, ctx->handle))
    return TK_STORE_CALLBACK;
  return 0;
}
