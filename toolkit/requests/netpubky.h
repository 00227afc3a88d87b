// Browser key requests: a Netscape SignedPublicKeyAndChallenge (SPKAC) in
// Base64, whose self-signature is checked before its public key is handed
// out.
#pragma once

#include "common/ttypes.h"
#include "platform/asn1/asn1.h"
#include "platform/cryptokit/cryptokit.h"
#include "toolkit/objects/tkerrors.h"

// The subjectPublicKeyInfo DER of a verified SPKAC into a new block the
// caller frees (only on success). digest (at least 64 bytes) and digestLen
// may be null; with either, the signature's digest of the
// publicKeyAndChallenge is returned. Failures are also written to the
// library log.
int DecomposeNetscapeBase64PublicKeyBlockAlloc(ITEM *publicKey, unsigned char *digest,
                                               unsigned int *digestLen, const char *base64,
                                               ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
// Decodes an SPKAC; the outputs (each may be null) point into der.
int DecodeNETSCAPERequest(ITEM *publicKeyAndChallenge, ITEM *publicKeyInfo,
                          ITEM *signatureAlgorithm, ASN_BIT_STRING *signature, const ITEM *der);
// The RSA modulus length in bytes (length may be null); the kit's code on
// failure, which is logged.
int GetKeySize(unsigned int *length, const ITEM *rsaPublicBER);
