// Loading a me member's private key from the store. Internal to the trust
// layer.
#pragma once

#include "toolkit/sets/meyou.h"

// Where a me member's private key comes from: the store, and the password
// that protects it there (null: stored as it is).
struct StoredKeyAccess {
  const unsigned char *password = nullptr;
  unsigned int passwordLen = 0;
  DbaseContext *ctx = nullptr;
  ERROR_CTX *errorCtx = nullptr;
  A_SURRENDER_CTX *surrender = nullptr;
};

// A private key blob (PKCS #8, or password-protected when access has a
// password) into privateKey, checked to pair with publicKey. A wrong password
// gives 305. The decrypted key is wiped.
int SetKeyPairFromBlob(B_KEY_OBJ privateKey, B_KEY_OBJ publicKey, const PUBLIC_KEY_MAP *kind,
                       const unsigned char *blob, unsigned int blobLen,
                       const StoredKeyAccess &access);
// The private key stored under the SubjectPublicKeyInfo into privateKey,
// checked to pair with publicKey. 298 when the store holds no key for it.
// Every buffer is wiped.
int LoadStoredKeyPair(B_KEY_OBJ privateKey, B_KEY_OBJ publicKey, const PUBLIC_KEY_MAP *kind,
                      const ITEM &spki, const StoredKeyAccess &access);
// The member's subject name from the certificate.
int SetMeSubjectFromCert(MeObject member, const CERT_INFO *info, ERROR_CTX *errorCtx);
