// Administrative key operations on the token: generating RSA, DSA and EC
// key pairs under a subject name and the RSA login pair of high
// availability, importing, unwrapping and wrapping out RSA private keys,
// reading public keys back as SubjectPublicKeyInfo DER, stamping new pairs
// with a common CKA_ID, and the self test that signs with a new pair.
// Nothing on the request-signing road calls these.
//
// "device" is the LUNA_HANDLE of a logged-in read/write session. Results
// are 0, a token code passed up unchanged, a toolkit code, or a code of
// lunaerrors.h. Blocks handed out come from T_malloc; the caller frees
// them. A generated pair stays on the token when a later step (ids, self
// test) fails; an import that fails removes what it created.
#pragma once

#include "hsm/hwsign/lunahw.h"

// Label of the public half of the login pair of high availability.
#define HA_PUBLIC_KEY_LABEL "RSA Public Log In Key"

// Public exponent of new RSA keys.
typedef enum FERMAT_VALUES {
  FERMAT_F0 = 0,  // 3
  FERMAT_F2 = 1,  // 17
  FERMAT_F4 = 2,  // 65537
} FERMAT_VALUES;

// Curves of new EC keys (rows of EC_SUPORTED_CURVES).
typedef enum EC_SPECIAL_CURVES {
  EC_CURVE_P_256 = 1,
  EC_CURVE_P_384 = 2,
} EC_SPECIAL_CURVES;

// What the CKA_ID of a new pair is the MD5 digest of.
enum {
  KEY_ID_RSA = 0,     // the public key's CKA_MODULUS
  KEY_ID_RANDOM = 1,  // 16 random bytes from the token, then the given bytes
  KEY_ID_EC = 3,      // the public key's CKA_EC_PARAMS, then its CKA_EC_POINT
};
#define LUNA_KEY_ID_LEN 16

// ---- Generation ---------------------------------------------------------------
// The RSA pair under the subject (any existing keys of the subject
// notwithstanding), its ids, then with verify the self test. bits: the
// modulus length; fermat: a FERMAT_VALUES.
CK_RV GenerateRSAKeyPair(CK_OBJECT_HANDLE *publicKey, CK_OBJECT_HANDLE *privateKey,
                         NameObject subject, unsigned short bits, int fermat,
                         unsigned char *device, int verify);
// An RSA pair that wraps and unwraps (exponent 65537 with f4, else 3);
// LUNA_KEY_EXISTS when the subject already has an RSA or EC private key.
// Either handle out may be null.
CK_RV LunaGenerateRSAWrappingKeyPairAlloc(CK_OBJECT_HANDLE *publicKey,
                                          CK_OBJECT_HANDLE *privateKey, NameObject subject,
                                          unsigned short bits, int f4, unsigned char *device,
                                          int verify);
// A DSA pair over the given domain parameters (p, q, g as big-endian
// numbers); LUNA_KEY_EXISTS when the subject already has a DSA private key.
// Ids of kind KEY_ID_RANDOM over p; with verify the self test.
CK_RV GenerateDSAKeyPair(CK_OBJECT_HANDLE *publicKey, CK_OBJECT_HANDLE *privateKey,
                         NameObject subject, ITEM *prime, ITEM *subPrime, ITEM *base,
                         unsigned char *device, int verify);
// An EC pair on the curve (LUNA_UNKNOWN_CURVE for another value, before
// anything reaches the token); ids of kind KEY_ID_EC; with verify the self
// test.
CK_RV GenerateECKeyPair(CK_OBJECT_HANDLE *publicKey, CK_OBJECT_HANDLE *privateKey,
                        NameObject subject, int curve, unsigned char *device, int verify);
// The login pair of high availability: neither half signs, encrypts or
// wraps; the private half is neither modifiable nor extractable. Both carry
// the id of GetKeyID.
CK_RV GenerateRSALoginKeyWithFermat(NameObject subject, unsigned short bits, int fermat,
                                    unsigned char *device);
CK_RV GenerateRSALoginKey(NameObject subject, unsigned short bits, int f4,
                          unsigned char *device);
// LUNA_KEY_EXISTS when an RSA or EC private key carries the subject, 0 when
// neither does; other lookup failures pass up.
CK_RV DoesKeyExists(NameObject subject, unsigned char *device);

// ---- Generation with a self-signed request --------------------------------------
// Each generates as above, then returns in *request (a new block) the
// PKCS#10 request of the subject and the new public key, signed on the
// token: RSA with sha1WithRSAEncryption, DSA with dsa-with-sha1, EC with
// ECDSA over SHA-256 (P-256) or SHA-384 (P-384). LUNA_KEY_EXISTS when the
// subject already has an RSA or EC private key (RSA, EC) or a DSA private
// key (DSA). The pair stays on the token when a later step fails.
CK_RV LunaGenerateRSAKeyPairAllocWithFermat(ITEM *request, NameObject subject, unsigned short bits,
                                            int fermat, unsigned char *device, int verify);
// f4 set: exponent 65537, else 3.
CK_RV LunaGenerateRSAKeyPairAlloc(ITEM *request, NameObject subject, unsigned short bits, int f4,
                                  unsigned char *device, int verify);
CK_RV LunaGenerateDSAKeyPairAlloc(ITEM *request, NameObject subject, ITEM *prime, ITEM *subPrime,
                                  ITEM *base, unsigned char *device, int verify);
CK_RV LunaGenerateECKeyPairAlloc(ITEM *request, NameObject subject, int curve,
                                 unsigned char *device, int verify);

// ---- Key ids --------------------------------------------------------------------
// Writes the id of the kind (bytes: what KEY_ID_RANDOM digests after the
// random bytes) to the public key, then to the private key.
CK_RV SetIDFromHandles(CK_OBJECT_HANDLE privateKey, CK_OBJECT_HANDLE publicKey, int kind,
                       ITEM *bytes, unsigned char *device);
// The login pair's id: MD5 of 16 random bytes and the subject's DER. id
// must have room for LUNA_KEY_ID_LEN bytes; its length is set to that.
CK_RV GetKeyID(ITEM *id, ITEM *subjectDer, unsigned char *device);
// Fills out->data to out->len with the token's random bytes, after seeding
// the token's generator with the seed when seedFlag is set.
CK_RV GetRandom(ITEM *out, unsigned char *seed, unsigned int seedLen, unsigned char *device,
                int seedFlag);

// ---- Public keys read back ------------------------------------------------------------
// SubjectPublicKeyInfo DER of the key object by its CKA_KEY_TYPE (RSA, DSA,
// EC); TK_NOT_SUPPORTED for another type. *spki: a new block.
CK_RV GetPublicKeyFromObjectHandleAlloc(ITEM *spki, CK_OBJECT_HANDLE key, unsigned char *device);
CK_RV GetRSAPublicKeyFromObjectHandleAlloc(ITEM *spki, CK_OBJECT_HANDLE key,
                                           unsigned char *device);
CK_RV GetDSAPublicKeyFromObjectHandleAlloc(ITEM *spki, CK_OBJECT_HANDLE key,
                                           unsigned char *device);
CK_RV GetECPublicKeyFromObjectHandleAlloc(ITEM *spki, CK_OBJECT_HANDLE key,
                                          unsigned char *device);
// The key's CKA_EC_PARAMS (the curve OID element) and CKA_EC_POINT (the
// point as an OCTET STRING element), each a new block.
CK_RV GetECPublicKeyInfoAlloc(ITEM *params, ITEM *point, CK_OBJECT_HANDLE key,
                              unsigned char *device);

// ---- Import, unwrap and wrap -------------------------------------------------------
// A token RSA public key of the modulus and exponent under the subject DER.
CK_RV CreatePublicKeyObject(CK_OBJECT_HANDLE *publicKey, ITEM *modulus, ITEM *exponent,
                            ITEM *subjectDer, unsigned char *device);
// The public key of modulus and exponent, then the private key unwrapped
// (triple-DES CBC with the IV) from the wrapped PKCS#8 key, then the ids.
// TK_NULL_ARGUMENT when an input is missing. On failure nothing of it stays
// on the token.
CK_RV LunaImportPrivateKey(CK_OBJECT_HANDLE *publicKey, CK_OBJECT_HANDLE *privateKey,
                           ITEM *modulus, ITEM *exponent, ITEM *subjectDer, ITEM *wrappedKey,
                           ITEM *iv, CK_OBJECT_HANDLE unwrappingKey, unsigned char *device);
// The private key unwrapped (triple-DES CBC with padding, 8-byte iv) from
// the wrapped PKCS#8 key, its public key made from the modulus and exponent
// the token reports, then the ids. On failure nothing of it stays.
CK_RV LunaUnwrapRSAKey(CK_OBJECT_HANDLE *privateKey, CK_OBJECT_HANDLE *publicKey,
                       CK_OBJECT_HANDLE unwrappingKey, unsigned char *iv, ITEM *wrappedKey,
                       ITEM *subjectDer, unsigned char *device);
// The subject's RSA private key wrapped (triple-DES CBC with padding,
// 8-byte iv) with the wrapping key. *wrapped: a new block.
CK_RV LunaWrapRSAKeyAlloc(ITEM *wrapped, unsigned char *iv, CK_OBJECT_HANDLE wrappingKey,
                          NameObject subject, unsigned char *device);

// C_WrapKey of the key into a new block of room bytes (*wrapped).
CK_RV WrapKeyAlloc(ITEM *wrapped, CK_MECHANISM *mech, CK_OBJECT_HANDLE wrappingKey,
                   CK_OBJECT_HANDLE key, CK_ULONG room, unsigned char *device);

// ---- Self tests ------------------------------------------------------------------
// The subject's private key of the type signs the subject's DER with the
// mechanism; the public key of the same id verifies it. The token's
// verdict is the result.
CK_RV LunaVerifyKeyPairWithSigning(NameObject subject, CK_MECHANISM_TYPE mechanism,
                                   CK_KEY_TYPE keyType, unsigned char *device);
CK_RV LunaVerifyRSAKeyPair(NameObject subject, unsigned char *device);  // CKM_RSA_PKCS
CK_RV LunaVerifyDSAKeyPair(NameObject subject, unsigned char *device);  // CKM_DSA_SHA1
CK_RV LunaVerifyECCKeyPair(NameObject subject, unsigned char *device);  // CKM_ECDSA_SHA1
