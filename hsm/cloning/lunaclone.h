// Running several HSMs as one: copying key pairs and secret keys between
// tokens, deleting key pairs, the cloning domain, the M-of-N activation
// secret, and high-availability recovery with the RSA login key pair.
// Nothing on the request-signing road calls these.
//
// Devices are LUNA_HANDLEs of logged-in read/write sessions; source and
// target usually sit on two tokens. Results are 0, a token code passed up
// unchanged, a toolkit code (256 no memory, 283 null device, 298 no such
// key, 300 unknown key type, 304 null argument) or a code of
// lunaerrors.h. CKR_FUNCTION_NOT_SUPPORTED (84) where a device other than
// the HSM (selector 0) is asked to clone.
#pragma once

#include "hsm/hwsign/lunahw.h"

// Key types of the clone and delete functions: CKK_RSA, CKK_DSA, CKK_EC
// (pairs), CKK_DES2, CKK_DES3 (secret keys), and this one for the RSA
// login pair of high availability.
#define LUNA_LOGIN_KEY_TYPE 0x8FFFFFFFUL

// ---- Cloning -------------------------------------------------------------------
// Copies the subject's key of the type from source to target: a pair by
// the HSM's private-key cloning and its public key by its attributes, a
// secret key under the RSA pair named wrappingName (LUNA_NO_WRAPPING_KEY
// without one). LUNA_KEY_EXISTS when the target has the key already. With
// verify, the copy is checked: a pair by its self test, a secret key
// against the source's. A pair whose public half cannot follow is removed
// from the target again.
CK_RV LunaCloneKey(NameObject subject, unsigned char *target, unsigned char *source,
                   CK_KEY_TYPE keyType, int verify, NameObject wrappingName);
// Creates on the target the public key of the source's private key (found
// by id) with the attributes listed, read from the source. For RSA, ENCRYPT
// is set unless the key is the login pair's. newKey may be null.
CK_RV ClonePublicFromPrivateHandle(unsigned char *target, unsigned char *source,
                                   CK_OBJECT_HANDLE privateKey, const CK_ATTRIBUTE_TYPE *types,
                                   CK_ULONG count, CK_OBJECT_HANDLE *newKey, int rsa);
CK_RV CloneRSAPublicFromPrivateHandle(unsigned char *target, unsigned char *source,
                                      CK_OBJECT_HANDLE privateKey, CK_OBJECT_HANDLE *newKey);
CK_RV CloneECCPublicFromPrivateHandle(unsigned char *target, unsigned char *source,
                                      CK_OBJECT_HANDLE privateKey, CK_OBJECT_HANDLE *newKey);
CK_RV CloneDSAPublicFromPrivateHandle(unsigned char *target, unsigned char *source,
                                      CK_OBJECT_HANDLE privateKey, CK_OBJECT_HANDLE *newKey);
// Destroys the subject's private key of the type and its public key (for
// LUNA_LOGIN_KEY_TYPE the login pair, whatever the subject); the first
// refusal of the token is the result.
CK_RV LunaDeleteKeyPair(NameObject subject, unsigned char *device, CK_KEY_TYPE keyType);
CK_RV LunaSetCloningDomain(ITEM *domain, unsigned char *device);

// ---- M-of-N ----------------------------------------------------------------------
// Flag bits of CA_M_OF_N_STATUS.flags.
enum {
  LUNA_MOFN_ON = 0x1,
  LUNA_MOFN_CLONEABLE = 0x2,
  LUNA_MOFN_ACTIVE = 0x4,
  LUNA_MOFN_SECURE = 0x8,
};
CK_RV LunaSetMofN(int flag, CryptoDevice selector);  // on when flag is 1
// N share holders of weight 1; the secret cloneable when asked.
CK_RV LunaGenerateMofN(CK_ULONG m, CK_ULONG n, unsigned char *device, int cloneable);
CK_RV LunaModifyMofN(CK_ULONG m, CK_ULONG n, unsigned char *device, int unused);
CK_RV LunaActivateMofN(unsigned char *device);
CK_RV CloneMofN(unsigned char *source, unsigned char *target);
CK_RV GetMofNStatus(CA_M_OF_N_STATUS *status, unsigned char *device);
// M and N of a secret that may be cloned securely; else 2306..2309 by the
// status flags.
CK_RV IsSecureMofNCloneAble(CK_ULONG *m, CK_ULONG *n, unsigned char *device);
// *flag: whether the HSM asks for M-of-N (its policies, else its fixed
// policy vector).
CK_RV IsSecureMofNRequired(CK_ULONG *flag, unsigned char *device);

// ---- High availability -------------------------------------------------------------
// The login key of the class (CKO_PRIVATE_KEY, else the public half):
// 298 none, LUNA_LOGIN_KEY_NOT_UNIQUE more than one.
CK_RV GetRSALoginKeyHandle(CK_OBJECT_HANDLE *key, unsigned char *device, CK_OBJECT_CLASS cls);
// The login public key's subject set into the name.
CK_RV GetRSALoginKeyName(NameObject name, unsigned char *device);
CK_RV InitHA(unsigned char *device);
CK_RV InitHAWithRSALoginKey(CK_OBJECT_HANDLE key, unsigned char *device);
// Sets (on) or clears the recovery bit of the extended token policy
// vector; an HSM without that vector (its read answers 32) is left as it is.
CK_RV LunaEnableHARecovery(unsigned char *device, int on);
CK_RV LunaSetExtendedTPV(CK_ULONG first, CK_ULONG second, unsigned char *device);
