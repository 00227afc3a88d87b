// Hardware signing: the callbacks of the toolkit's HW_CTX block over the
// token (an RSA private-key block operation and a DSA signature), the raw
// RSA transforms, and the lookups that find a key object by the DER of a
// distinguished name (the certificate's subject, or the directory name of
// its subjectAltName, as the caller chooses).
//
// "device" is always the LUNA_HANDLE of a logged-in session. Results are
// 0, a token code passed up unchanged, or a code of lunaerrors.h / the
// toolkit's. Every library call is traced through LogFunction. Blocks
// handed out come from T_malloc; those that held key results are wiped by
// the caller (T_SafeFree).
#pragma once

#include "common/ttypes.h"
#include "hsm/bridge/cryptoki.h"
#include "toolkit/algorithms/hwctx.h"
#include "toolkit/names/name.h"

// Zeroes the block and installs both callbacks and the key algorithm
// (HW_KEY_RSA or HW_KEY_DSA). The owner sets the device after login and the
// key-naming flag.
void LunaInitHWContext(HW_CTX *hw, unsigned int keyAlgorithm);

// RSA block callback (HW_RSA_BLOCK_FUNC). For the subject's RSA private key
// with an L-byte modulus: an input of L bytes is transformed as it is, a
// shorter one after PKCS #1 type-1 padding (00 01 FF.. 00 input); longer
// than L-3 bytes gives 286. *out: a new block of L+1 bytes, byte 0 zero and
// the raw result right-aligned. Serves signing (input a DigestInfo) and
// envelope opening (input the encrypted key).
int LunaEncryptBlockAllocBBNCompatible(POINTER device, ITEM subjectName, ITEM *out, ITEM in,
                                       int unused);
// DSA sign callback (HW_DSA_SIGN_FUNC): the DSA private key named by
// keyName signs the digest (CKM_DSA); *out: a new block of r || s (40 bytes
// for a 160-bit q).
int LunaDSASignBlockAlloc(ITEM *out, ITEM *digest, MemoryObject keyName, POINTER device);
// Verifies r || s over the data with the named DSA public key: 0, or the
// token's code (CKR_SIGNATURE_INVALID for a wrong signature).
CK_RV LunaDSAVerifyBlockAlloc(ITEM *signature, ITEM *data, int unused, NameObject name,
                              unsigned char *device);

// Key lookups: the first match in the token's order. 283 null device, the
// name's DER failure passed up, 298 when nothing matches. A null handle out
// only asks whether the key exists.
CK_RV GetPrivateKeyHandleFromSubjectName(CK_OBJECT_HANDLE *handle, NameObject name,
                                         unsigned char *device, CK_KEY_TYPE keyType);
CK_RV GetPublicKeyHandleFromSubjectName(CK_OBJECT_HANDLE *handle, NameObject name,
                                        unsigned char *device);  // RSA keys only
// The public key with the private key's type and id; LUNA_NO_PUBLIC_KEY
// when there is none.
CK_RV GetPublicKeyHandleByPrivateKeyHandle(CK_OBJECT_HANDLE *handle, CK_OBJECT_HANDLE privateKey,
                                           unsigned char *device);
// Collects every object of the search the caller began with
// C_FindObjectsInit (batches of 10) and finalises the search in every case.
// *handles: a new T_malloc array (null when none) of *count handles; both
// cleared on failure.
CK_RV FindAllObjectsAlloc(CK_OBJECT_HANDLE **handles, CK_ULONG *count, unsigned char *device);

// Raw RSA transforms (CKM_RSA_X_509) with a key handle: the private key
// (C_Decrypt) or the public key (C_Encrypt). *out: a new block of what the
// token answers (at most the modulus length); empty on failure.
CK_RV EncryptBlockAlloc(ITEM *out, ITEM *in, int unused, CK_OBJECT_HANDLE key,
                        unsigned char *device);
CK_RV DecryptBlockAlloc(ITEM *out, ITEM *in, int unused, CK_OBJECT_HANDLE key,
                        unsigned char *device);
// The same with the named subject's RSA private key, resp. RSA public key.
CK_RV LunaEncryptBlockAlloc(ITEM *out, ITEM *in, int unused, NameObject name,
                            unsigned char *device);
CK_RV LunaDecryptBlockAlloc(ITEM *out, ITEM *in, int unused, NameObject name,
                            unsigned char *device);

// Checks that the two keys belong together: the first min(20, DER length)
// bytes of the name's DER through the private key and back through the
// public key. LUNA_KEY_PAIR_MISMATCH when they come back different.
CK_RV VerifyRSAKeyPair(NameObject name, CK_OBJECT_HANDLE privateKey, CK_OBJECT_HANDLE publicKey,
                       unsigned char *device);
// A block of the modulus length L of the subject's RSA private key: the
// input itself when it is L bytes; else 01 FF.. 00 and the input (its
// first L-3 bytes when longer).
CK_RV PadDataAlloc(ITEM *out, NameObject name, ITEM in, unsigned char *device);
