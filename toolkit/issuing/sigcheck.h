// Signatures checked with a set member's key. Internal to the issuing
// library.
#pragma once

#include "toolkit/sets/meyou.h"
#include "toolkit/x509/acert.h"

// The you member's public key (second: its CRL-signing key); 454 for an
// encryption-only key, 314 when the member holds none.
int SigningKeyOfYou(B_KEY_OBJ *key, YouSetObject set, unsigned int index, bool second);
// 0 when the key verifies the signed object over its toBeSigned DER with
// the object's own signature algorithm; 257 when it does not.
int VerifyCertWithMemberKey(CertObject cert, B_KEY_OBJ key, ERROR_CTX *errorCtx,
                            A_SURRENDER_CTX *surrender);
int VerifyCRLWithMemberKey(CRLObject crl, B_KEY_OBJ key, ERROR_CTX *errorCtx,
                           A_SURRENDER_CTX *surrender);
