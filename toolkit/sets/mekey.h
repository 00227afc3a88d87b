// Loading a me member's private key from the store. Internal to the trust
// layer.
#pragma once

#include "toolkit/sets/meyou.h"

// The private key stored under the SubjectPublicKeyInfo (password-protected
// when a password is given) into privateKey, checked to pair with publicKey.
// 298 when the store holds no key for it. Every buffer is wiped.
int LoadStoredKeyPair(B_KEY_OBJ privateKey, B_KEY_OBJ publicKey, const PUBLIC_KEY_MAP *kind,
                      const ITEM &spki, const unsigned char *password, unsigned int passwordLen,
                      DbaseContext *ctx, ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
// The member's subject name from the certificate.
int SetMeSubjectFromCert(MeObject member, const CERT_INFO *info, ERROR_CTX *errorCtx);
