// Choosing a me member's key, and a me member from a public key and a
// private key fetched through a callback.
#include "common/tmem.h"
#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/issuing/issuetools.h"
#include "toolkit/issuing/swsign.h"
#include "toolkit/x509/fields.h"
#include "toolkit/objects/itemutil.h"
#include "toolkit/chains/extcheck.h"
#include "toolkit/sets/mekey.h"
#include "toolkit/sets/meyouaccess.h"
#include "toolkit/objects/owned.h"

namespace {

// Whether a key object holds a key at all.
bool KeyLoaded(B_KEY_OBJ key) {
  // Only BE_KEY_OBJ, the crypto kit's answer for an object without key data, counts as empty.
  // Another error, such as for a DSA or EC key asked for RSA information, still means that a key
  // is present. A null handle is caught first and never reaches the kit.
  POINTER info = nullptr;
  return key && B_GetKeyInfo(&info, key, KI_RSAPublic) != BE_KEY_OBJ;
}

// Compares the DER of the two names byte for byte. A member without a subject, or whose name does
// not encode, simply does not match, so a search goes on to the next member instead of failing.
bool SameSubject(const YOU_OBJECT_BODY &b, const ITEM &subject) {
  ITEM der{};
  if (!b.subjectName || GetNameDER(&der.data, &der.len, b.subjectName, nullptr)) return false;
  return T_ItemEqual(&der, &subject) != 0;
}

// A key buffer of the callback's size, wiped when it goes.
using KeyBuffer = WipedBytes<SW_PRIVATE_KEY_MAX>;

// Either set's key usage answer for a pattern: the CRL-signing pattern the
// second key, others the first when the member's usage fits.
int KeyByUsage(B_KEY_OBJ *key, const YOU_OBJECT_BODY &you, B_KEY_OBJ first, B_KEY_OBJ second,
               const KeyUsagePattern *pattern) {
  // The caller's key is cleared once the arguments are known to be good, so an answer of
  // TK_NOT_FOUND leaves it null and not stale.
  if (!key || !pattern) return TK_NULL_ARGUMENT;
  *key = nullptr;
  // The CRL branch never looks at the member's key usage: holding a second key is enough. Only the
  // other patterns go through ValidateKeyUsage below.
  if (pattern->cRLSign == 1) {
    if (!KeyLoaded(second)) return TK_NOT_FOUND;
    *key = second;
    return 0;
  }
  // An unknown key usage counts as a misfit, so a member that was never given one gets
  // TK_NOT_FOUND even when its first key is loaded.
  if (!you.keyUsageKnown || !ValidateKeyUsage(pattern, &you.keyUsage) || !KeyLoaded(first))
    return TK_NOT_FOUND;
  *key = first;
  return 0;
}

}  // namespace

// Walks the set in index order and stops at the first match. With subjects A, B, B a search for B
// answers index 1, and the member at 2 is never reached. The index and kind outputs may be null;
// the outputs are written only on a match.
int GetMePrivateKeyByName(B_KEY_OBJ *key, unsigned int *index, const PUBLIC_KEY_MAP **kind,
                          MeSetObject set, const ITEM *subject, ERROR_CTX *) {
  if (!key || !subject) return TK_NULL_ARGUMENT;
  unsigned int count = 0;
  if (int rc = GetMeMemberCount(&count, set)) return rc;
  for (unsigned int i = 0; i < count; i++) {
    ME_OBJECT_BODY *b = nullptr;
    // A member that cannot be read ends the whole search with its error, even if a later one would
    // match.
    if (int rc = GetMeSetMeStruct(&b, set, i)) return rc;
    if (!SameSubject(b->you, *subject)) continue;
    *key = b->privateKey;
    if (index) *index = i;
    if (kind) *kind = b->you.keyKind;
    return 0;
  }
  return TK_NO_ME_MEMBER;
}

// Unlike GetMePrivateKeyByName, a subject match alone is not enough: the member's chain must also
// hold a certificate for the pattern. If members 0 and 2 share the subject and only 2 has such a
// certificate, 0 is passed over and 2 supplies both key and certificate. The two outputs are set
// together, so they belong to the same member.
int GetMePrivateKeyCertByNameUsage(B_KEY_OBJ *key, CertObject *cert, MeSetObject set,
                                   const ITEM *subject, const KeyUsagePattern *pattern,
                                   ERROR_CTX *) {
  if (!key || !cert || !subject || !pattern) return TK_NULL_ARGUMENT;
  unsigned int count = 0;
  if (int rc = GetMeMemberCount(&count, set)) return rc;
  for (unsigned int i = 0; i < count; i++) {
    ME_OBJECT_BODY *b = nullptr;
    if (int rc = GetMeSetMeStruct(&b, set, i)) return rc;
    if (!SameSubject(b->you, *subject)) continue;
    CertObject first = nullptr;
    if (int rc = SETGetCertChainTreeCertByUsage(&first, b->you.chainTree, pattern, 0)) return rc;
    // No error but no certificate either means that this member does not serve the pattern; the
    // next one of the same subject may.
    if (!first) continue;
    B_KEY_OBJ chosen = b->privateKey;
    // The CRL pattern takes the second key without the CertKeyUsageOK test that the first key has
    // to pass.
    if (pattern->cRLSign == 1) {
      chosen = b->secondPrivateKey;
    } else {
      int ok = 0;
      if (int rc = CertKeyUsageOK(&ok, first, pattern)) return rc;
      if (!ok) continue;
    }
    *key = chosen;
    *cert = first;
    return 0;
  }
  // Also the answer when no member has the subject at all; this search does not tell the two cases
  // apart.
  return TK_MEMBER_MAY_NOT_SIGN;
}

int GetMePrivateKeyByIndex(B_KEY_OBJ *key, MeSetObject set, unsigned int index) {
  return GetMePrivateKeyATypeByIndex(key, set, nullptr, index);
}

// Either output may be null, which lets GetMePrivateKeyByIndex ask for the key alone. The handle
// is the member's own, so the caller must not destroy it.
int GetMePrivateKeyATypeByIndex(B_KEY_OBJ *key, MeSetObject set, const PUBLIC_KEY_MAP **kind,
                                unsigned int index) {
  ME_OBJECT_BODY *b = nullptr;
  if (int rc = GetMeSetMeStruct(&b, set, index)) return rc;
  if (key) *key = b->privateKey;
  if (kind) *kind = b->you.keyKind;
  return 0;
}

// A member whose key kind is not known yet answers 0, not an error.
int IsMeRSAEncryptionKey(int *flag, MeSetObject set, unsigned int index) {
  if (!flag) return TK_NULL_ARGUMENT;
  ME_OBJECT_BODY *b = nullptr;
  if (int rc = GetMeSetMeStruct(&b, set, index)) return rc;
  *flag = b->you.keyKind && b->you.keyKind->keyType == KEY_TYPE_RSA_OAEP;
  return 0;
}

int IsYouRSAEncryptionKey(int *flag, YouSetObject set, unsigned int index) {
  if (!flag) return TK_NULL_ARGUMENT;
  YOU_OBJECT_BODY *b = nullptr;
  if (int rc = GetYouSetYouStruct(&b, set, index)) return rc;
  *flag = b->keyKind && b->keyKind->keyType == KEY_TYPE_RSA_OAEP;
  return 0;
}

// A null key or pattern is refused inside KeyByUsage, after the index has been checked, so a bad
// index is reported first.
int SETGetMePrivateKeyByIndexUsage(B_KEY_OBJ *key, MeSetObject set, unsigned int index,
                                   const KeyUsagePattern *pattern) {
  ME_OBJECT_BODY *b = nullptr;
  if (int rc = GetMeSetMeStruct(&b, set, index)) return rc;
  return KeyByUsage(key, b->you, b->privateKey, b->secondPrivateKey, pattern);
}

int SETGetYouPublicKeyByIndexUsage(B_KEY_OBJ *key, YouSetObject set, unsigned int index,
                                   const KeyUsagePattern *pattern) {
  YOU_OBJECT_BODY *b = nullptr;
  if (int rc = GetYouSetYouStruct(&b, set, index)) return rc;
  return KeyByUsage(key, *b, b->publicKey, b->secondPublicKey, pattern);
}

namespace {

// AddMeByPublicKey with the subject and key as ITEMs (only read) and the
// password, reports and surrender context in the key access record (its
// store unused).
int AddMeWithFetchedKey(unsigned int *index, MeSetObject set, const ITEM &name,
                        const ITEM &spki, const ME_KEY_CALLBACK *keyCallback,
                        const StoredKeyAccess &access) {
  ERROR_CTX *errorCtx = access.errorCtx;
  if (!index || !name.data || !spki.data || !keyCallback || !keyCallback->callback)
    return TK_NULL_ARGUMENT;
  // The count itself is not used. Asking for it rejects a bad set before the callback is made to
  // fetch a private key.
  unsigned int count = 0;
  if (int rc = GetMeMemberCount(&count, set)) return rc;
  // Until the set adopts it the new member belongs to this owner, so each early return below
  // destroys it and leaves the set unchanged.
  Owned<MeObject, DestroyMemoryObject> member;
  ME_OBJECT_BODY *b = nullptr;
  if (int rc = CreateMeObject(&member.h, &b)) return rc;
  // The public key goes in first because this call also finds the key kind, which
  // SetKeyPairFromBlob needs for reading the private key.
  if (int rc = SetPublicKeyBER(b->you.publicKey, &b->you.keyKind, &spki, errorCtx))
    return PromoteError("decoding public key", rc, TK_BAD_PUBLIC_KEY, errorCtx);
  KeyBuffer fetched;
  int rc = keyCallback->callback(fetched.data(), &fetched.len, spki.data, spki.len,
                                 keyCallback->userData);
  // Only "no key for this public key" passes through as it is; other callback failures become
  // TK_STORE_CALLBACK, whatever number the callback chose.
  if (rc) return rc == TK_NOT_FOUND ? rc : TK_STORE_CALLBACK;
  // The length comes from the callback, so it is checked before anything reads that many bytes:
  // 2541 is accepted, 2542 refused.
  if (fetched.len > fetched.size()) return TK_STORE_CALLBACK;
  if ((rc = SetKeyPairFromBlob(b->privateKey, b->you.publicKey, b->you.keyKind, fetched.data(),
                               fetched.len, access)))
    return rc;
  // The name is created as a child of the member, so it needs no owner of its own here.
  NameObject subjectName = nullptr;
  if ((rc = CreateChildNameFromDER(&subjectName, &name, member.h, errorCtx)))
    return rc == TK_BAD_ENCODING ? TK_BAD_NAME_OBJECT : rc;
  b->you.subjectName = subjectName;
  unsigned int at = 0;
  // Adoption comes last, when keys and subject are complete, so the set never holds a half-built
  // member.
  rc = AdoptObjectIntoObjectList(&at, &member.h, 0, set, FinalizeMeSetObject);
  member.Release();  // taken, or destroyed by the list
  if (rc) return rc == TK_BAD_OBJECT ? TK_NOT_ME_SET : rc;
  *index = at;
  return 0;
}

}  // namespace

int AddMeByPublicKey(unsigned int *index, MeSetObject set, const unsigned char *subject,
                     unsigned int subjectLen, const unsigned char *publicKey,
                     unsigned int publicKeyLen, const unsigned char *password,
                     unsigned int passwordLen, const ME_KEY_CALLBACK *keyCallback,
                     ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  // ITEM has no const form, hence the casts; the bytes are only read.
  const ITEM name{const_cast<unsigned char *>(subject), subjectLen};
  const ITEM spki{const_cast<unsigned char *>(publicKey), publicKeyLen};
  return AddMeWithFetchedKey(index, set, name, spki, keyCallback,
                             {password, passwordLen, nullptr, errorCtx, surrender});
}
