// Triple-DES secret keys on the token: double- and triple-length keys named
// by a distinguished name (the name's DER in CKA_ID) or unnamed, keys
// derived from a password, CBC encryption and decryption, deletion, and
// moving a key to another token under a named RSA key pair, with the check
// that two tokens hold the same key. Nothing on the request-signing road
// calls these.
//
// "device" is the LUNA_HANDLE of a logged-in read/write session. Results
// are 0, a token code passed up unchanged, a toolkit code (256 no memory,
// 274 no name, 283 no device or key handle, 298 no key of that name) or
// a code of lunaerrors.h. Blocks handed out come from T_malloc; the
// caller frees them (plaintext with T_SafeFree).
#pragma once

#include "hsm/hwsign/lunahw.h"

// Key types of the functions below: CKK_DES2 (20) and CKK_DES3 (21); any
// other gives LUNA_NOT_DES_KEY_TYPE.
#define LUNA_DES_IV_LEN 8

// A new token key of the type (the handle out may be null). With a name,
// LUNA_KEY_EXISTS when a key of that name and type is there. With verify,
// the new key is compared with itself (LunaVerifyClonedSymmetricKey), which
// needs the name.
CK_RV LunaGenerate3DESKeyAlloc(CK_OBJECT_HANDLE *key, unsigned char *device, NameObject name,
                               int verify, CK_KEY_TYPE keyType);
// A triple-length token key derived from the password and salt
// (CKM_PBE_SHA1_DES3_EDE_CBC); iv (8 bytes) receives the derived IV.
CK_RV LunaGenerate3DESPBEKey(unsigned char *iv, CK_OBJECT_HANDLE *key, ITEM *password, ITEM *salt,
                             CK_ULONG iterations, unsigned char *device);

// CBC without padding under a fresh random IV: the plaintext must be whole
// blocks. A null ciphertext or plaintext ITEM does nothing and answers 0.
// *cipher (and *ivOut when asked, 8 bytes): new blocks.
CK_RV Luna3DESEncryptAlloc(ITEM *cipher, ITEM *ivOut, ITEM *plain, CK_OBJECT_HANDLE key,
                           unsigned char *device);
// The reverse with the given 8-byte IV; *plain: a new block.
CK_RV Luna3DESDecryptAlloc(ITEM *plain, ITEM *cipher, ITEM *iv, CK_OBJECT_HANDLE key,
                           unsigned char *device);

// The first secret key of the type whose CKA_ID is the name's DER.
CK_RV GetSymmetricKeyHandleFromSubjectName(CK_OBJECT_HANDLE *key, NameObject name,
                                           unsigned char *device, CK_KEY_TYPE keyType);
// Destroy the named key of the type; the token's result.
CK_RV LunaDelete3DESKeyByKeyName(NameObject name, unsigned char *device, CK_KEY_TYPE keyType);
CK_RV LunaDeleteSymmetricKey(NameObject name, unsigned char *device, CK_KEY_TYPE keyType);
// Destroys the key; on success *key is cleared.
CK_RV LunaDelete3DESKey(CK_OBJECT_HANDLE *key, unsigned char *device);

// The key wrapped (CKM_RSA_PKCS) with the public key of the RSA pair named
// wrappingName (LUNA_NO_WRAPPING_KEY when there is none). *wrapped: a new
// block.
CK_RV Wrap3DESKey(ITEM *wrapped, CK_OBJECT_HANDLE key, NameObject wrappingName,
                  unsigned char *device);
// Unwrapped with that pair's private key into the template's attributes.
CK_RV Unwrap3DESKey(CK_OBJECT_HANDLE *key, ITEM *wrapped, NameObject wrappingName,
                    CK_ATTRIBUTE *tmpl, CK_ULONG count, unsigned char *device);
// The key copied from source to target: wrapped on the source with the
// named pair's public key, unwrapped on the target with its private key,
// with the key's attributes as the source has them. The handle out may be
// null.
CK_RV Clone3DESKey(CK_OBJECT_HANDLE *newKey, CK_OBJECT_HANDLE key, unsigned char *source,
                   unsigned char *target, NameObject wrappingName);
// 0 when the keys of the name and type on a and b are one key: a block
// enciphered on a deciphers on b; else LUNA_KEYS_DIFFER.
CK_RV LunaVerifyClonedSymmetricKey(NameObject name, CK_KEY_TYPE keyType, unsigned char *a,
                                   unsigned char *b);
