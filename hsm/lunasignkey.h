// The private key a signature is made with, found by the DER of a name and
// remembered on the session for the next signature by that name.
#pragma once

#include "hsm/lunahw.h"

// The private key of the type whose CKA_SUBJECT is the name's DER, and the
// length of its signatures (RSA: the modulus; DSA: 40 bytes; EC: by the
// curve). The session's remembered key serves when one attribute read shows
// its handle still names a private key of the type and subject; *remembered
// then says so, and the length is the remembered one, which the caller
// holds against the signature the token makes. 283 null device, 298 none,
// TK_UNKNOWN_SIGNATURE for a key type we do not sign with,
// LUNA_UNKNOWN_CURVE for an EC key on another curve.
CK_RV FindSigningKey(CK_OBJECT_HANDLE *key, unsigned int *signatureLen, bool *remembered,
                     NameObject name, CK_KEY_TYPE keyType, unsigned char *device);
// Drops the session's remembered key (the token refused it, or signed
// with another length).
void ForgetSigningKey(unsigned char *device);
