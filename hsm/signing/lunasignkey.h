// The private key a signature is made with, found by the DER of a name and
// remembered on the session for the next signature by that name.
#pragma once

#include "hsm/hwsign/lunahw.h"

// The private key of the type whose CKA_SUBJECT is the name's DER, and the
// length of its signatures (RSA: the modulus; DSA: 40 bytes; EC: by the
// curve); an RSA key's public half is read with it. The session's
// remembered key serves, *remembered then says so, and the length is the
// remembered one, which the caller holds against the signature the token
// makes. A remembered RSA key with its public half serves unread when
// signatureChecked (the caller checks its signature with
// CheckSigningKeySignature); any other after one attribute read shows its
// handle still names a private key of the type and subject. 283 null
// device, 298 none, TK_UNKNOWN_SIGNATURE for a key type we do not sign
// with, LUNA_UNKNOWN_CURVE for an EC key on another curve.
CK_RV FindSigningKey(CK_OBJECT_HANDLE *key, unsigned int *signatureLen, bool *remembered,
                     NameObject name, CK_KEY_TYPE keyType, bool signatureChecked,
                     unsigned char *device);
// Whether the token's signature of signedBytes (the DigestInfo) by the key
// FindSigningKey last gave opens, with the key's public half, to exactly
// those bytes: 0 when it does or when there is no public half to check
// with (DSA, EC, an RSA object without its exponent), 257 when it does
// not, 256 no memory.
CK_RV CheckSigningKeySignature(const ITEM *signedBytes, const ITEM *signature,
                               unsigned char *device);
// Drops the session's remembered key and its public half (the token
// refused it, signed with another length, or its signature did not
// verify; the session is closing).
void ForgetSigningKey(unsigned char *device);
