// Token administration: factory reset, token and PIN initialisation, PIN
// change, the token label; the slots whose tokens are usable, told apart
// into CA tokens and user tokens; the names and public keys of the keys a
// token holds; and the token's own key pair and certificate. Nothing on
// the request-signing road calls these.
//
// "device" is a LUNA_HANDLE; the token functions use its slot, the others
// its session. Results are 0, a token code passed up unchanged, a toolkit
// code (256 no memory, 257 a token signature of the wrong length, 283 null
// device, 286 label too long, 300 unknown key type, 304 null argument) or
// a code of lunaerrors.h. Blocks and arrays handed out come from T_malloc;
// the caller frees them.
#pragma once

#include "hsm/hwsign/lunahw.h"
#include "toolkit/objects/itemlist.h"

// A CA token holds a data object with this label (36 characters and the
// terminating zero, all 37 bytes compared); its CA key pair is the RSA
// pair of the same label.
extern const char caLabel[37];

// ---- The token -------------------------------------------------------------------
CK_RV LunaResetToken(unsigned char *device);
// The label (at most 32 characters, blank-padded) and the SO PIN; the slot
// must have no open sessions.
CK_RV LunaInitToken(ITEM *soPin, const char *label, unsigned char *device);
// The user PIN, set by the logged-in SO. A device other than the HSM needs
// a PIN: CKR_PIN_LEN_RANGE without one.
CK_RV LunaInitPIN(ITEM *userPin, unsigned char *device);
CK_RV LunaChangePIN(ITEM *oldPin, ITEM *newPin, unsigned char *device);
// *label: a new block of the token's 32-character label and a zero byte.
CK_RV GetTokenLabelAlloc(char **label, unsigned char *device);

// ---- Slots -----------------------------------------------------------------------------
// Every slot with a token present. *slots: a new array of *count slots
// (null when none).
CK_RV GetAllTokensAlloc(CK_SLOT_ID **slots, CK_ULONG *count);
// 1 when a session opens on the slot, else 0.
int IsAvailableToken(CK_SLOT_ID slot);
// 1 when a session opens and the token holds the CA data object, else 0.
int IsCAToken(CK_SLOT_ID slot);
// The available slots whose IsCAToken is the kind (1 CA, 0 user), in slot
// order. On failure *slots is null and *count 0.
CK_RV GetTokensOfTypeAlloc(CK_SLOT_ID **slots, CK_ULONG *count, int kind);
CK_RV GetCATokensAlloc(CK_SLOT_ID **slots, CK_ULONG *count);
CK_RV GetUserTokensAlloc(CK_SLOT_ID **slots, CK_ULONG *count);

// ---- Listing the keys ------------------------------------------------------------
// Key types of the listing: CKK_RSA, CKK_DSA, CKK_EC (pairs, listed by
// their private keys) and CKK_DES2, CKK_DES3 (secret keys). In the type
// array the login private key of high availability is LUNA_LOGIN_KEY_TYPE.

// The subjects of all RSA private keys, in the token's order; the first
// failure ends the walk.
CK_RV LunaGetAllIANames(NameListObject names, unsigned char *device);
// The same, skipping keys whose subject does not read as a name.
CK_RV LunaGetAllIANamesV2(NameListObject names, unsigned char *device);
// Appends for each key of the type (pairs: with allKeys 0 only those that
// decipher) its name (a secret key's id read as a name) to names, its
// SubjectPublicKeyInfo DER to items (an empty item for a secret key), and,
// when types is not null, its type to *types (T_realloc'ed; *count grows by
// the keys added).
CK_RV LunaGetAllIANamesAndPublicKeysByKeyType(NameListObject names, ItemListObject items,
                                              UINT4 **types, unsigned int *count,
                                              unsigned char *device, CK_KEY_TYPE keyType,
                                              int allKeys);
// RSA (allKeys as given), DSA and EC keys (all); *count starts at 0.
CK_RV LunaGetAllIANamesAndPublicKeys(NameListObject names, ItemListObject items,
                                     unsigned char *device, UINT4 **types, unsigned int *count,
                                     int allKeys);
// As above, then triple- and double-length DES keys.
CK_RV LunaGetAllIANamesAndKeys(NameListObject names, ItemListObject items, unsigned char *device,
                               UINT4 **types, unsigned int *count, int allKeys);
// The SubjectPublicKeyInfo DER of each private key's public key, appended.
CK_RV GetAllPublicKeysByPrivateKeyHandlesAlloc(ItemListObject items,
                                               const CK_OBJECT_HANDLE *privateKeys,
                                               CK_ULONG count, unsigned char *device);
// The object's CKA_SUBJECT (idFlag 0) or CKA_ID (1) loaded into the name.
CK_RV GetSubjectNameByObjectHandle(NameObject name, CK_OBJECT_HANDLE object,
                                   unsigned char *device, int idFlag);

// ---- The token key pair and certificate -----------------------------------------------
// The HSM makes its token key pair (RSA 1024, exponent 3).
CK_RV GenerateTokenKeys(unsigned char *device);
// *certificate: a new block of the token certificate of the number.
CK_RV GetTokenCertificateAlloc(unsigned char *device, CK_ULONG number, ITEM *certificate);
// The CA private key; LUNA_CA_KEY_NOT_UNIQUE unless exactly one.
CK_RV FindPrivateKey(unsigned char *device, CK_OBJECT_HANDLE *key);
// The CA public key's exponent and modulus (new blocks).
CK_RV GetPublicKeyAlloc(unsigned char *device, ITEM *exponent, ITEM *modulus);
// The CA key pair's public numbers and its signature (sha1WithRSAEncryption,
// digest and signature made on the token) of the data; new blocks.
CK_RV SignTokenCertificateAlloc(unsigned char *device, ITEM *data, ITEM *exponent, ITEM *modulus,
                                ITEM *signature);
// Hands the HSM the signature of its token certificate and the signer's
// public key; access and number are passed through.
CK_RV InstallCertificate(unsigned char *device, CK_ULONG access, CK_ULONG number, ITEM *exponent,
                         ITEM *modulus, ITEM *signature);
