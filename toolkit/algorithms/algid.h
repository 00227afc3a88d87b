// Algorithm identifiers: the toolkit's own algorithm numbers (signature,
// digest, DEK and PBE numbers, public-key types), the maps that translate them
// to AlgorithmIdentifier DER and to the crypto kit's algorithm and key
// objects, the rewriting of non-standard signature AlgorithmIdentifiers and
// the public-key helpers.
#pragma once

#include "common/ttypes.h"
#include "platform/cryptokit/cryptokit.h"
#include "toolkit/objects/memobj.h"
#include "toolkit/objects/tkerrors.h"

struct ALGORITHM_MAP;

// DEK setter: random key into the key object, random IV into the cipher
// object (either may be null), from the kit random object given.
typedef int (*DEK_SET_FUNC)(B_ALGORITHM_OBJ cipher, B_KEY_OBJ key, UINT4 dekType,
                            B_ALGORITHM_OBJ random, ERROR_CTX *errorCtx,
                            A_SURRENDER_CTX *surrender);
// DEK type word of a cipher object.
typedef int (*DEK_GET_TYPE_FUNC)(UINT4 *dekType, B_ALGORITHM_OBJ cipher, ERROR_CTX *errorCtx);
// PBE setter: the row's algorithm from salt data (8 bytes; 16 for PKCS #5 v2).
typedef int (*PBE_SET_FUNC)(const ALGORITHM_MAP *row, B_ALGORITHM_OBJ obj, UINT4 pbeType,
                            const unsigned char *salt);

// One row of a NULL-ended map (the row with a null ai ends it). Fields a map
// does not use stay null.
typedef struct ALGORITHM_MAP {
  int token;                     // the toolkit's number
  B_INFO_TYPE ai;                // the kit's algorithm info
  B_INFO_TYPE berAI;             // its AlgorithmIdentifier form
  B_INFO_TYPE digestAI;          // signature rows: digest; PBE rows: salt digest
  DEK_SET_FUNC setAlgorithmAndKey;  // DEK rows
  DEK_GET_TYPE_FUNC getType;        // DEK rows
  PBE_SET_FUNC setFromSalt;         // PBE rows
} ALGORITHM_MAP;

extern const ALGORITHM_MAP SIGNATURE_ALGORITHM_MAP[];
extern const ALGORITHM_MAP DIGEST_ALGORITHM_MAP[];
extern const ALGORITHM_MAP DEK_ALGORITHM_MAP[];
extern const ALGORITHM_MAP PBE_ALGORITHM_MAP[];

// Signature numbers.
enum {
  SIG_MD2_RSA = 7, SIG_MD5_RSA = 8, SIG_SHA1_RSA = 13, SIG_DSA_SHA1 = 14, SIG_PKIX_DSA_SHA1 = 15,
  SIG_OIW_DSA_SHA1 = 16, SIG_ECDSA_SHA1 = 17, SIG_SHA256_RSA = 23, SIG_SHA384_RSA = 24,
  SIG_SHA512_RSA = 25, SIG_ECDSA_SHA256 = 26, SIG_ECDSA_SHA384 = 27,
};
// Digest numbers.
enum { DIGEST_MD2 = 4, DIGEST_MD5 = 5, DIGEST_SHA1 = 6, DIGEST_SHA256 = 20, DIGEST_SHA384 = 21,
       DIGEST_SHA512 = 22 };
// DEK numbers (bits 0-3 of a DEK type word; RC2 adds its effective key bits
// in bits 4-11 as (bits + 224) mod 256).
enum { DEK_DES_CBC = 1, DEK_RC2_CBC = 2, DEK_DES_EDE3_CBC = 7, DEK_AES128_CBC = 11,
       DEK_AES192_CBC = 12, DEK_AES256_CBC = 13 };
// PBE numbers (bits 0-3 of a PBE type word; RC2 schemes as DEK words).
enum { PBE_MD2_DES = 9, PBE_MD5_DES = 10, PBE_MD2_RC2 = 11, PBE_MD5_RC2 = 12,
       PBE_PKCS5_V2_SHA256_3DES = 13 };
// Public-key types.
enum { KEY_TYPE_RSA = 3, KEY_TYPE_RSA_SET_OAEP = 5, KEY_TYPE_DSA = 6, KEY_TYPE_PKIX_DSA = 8,
       KEY_TYPE_EC = 9, KEY_TYPE_RSA_OAEP = 10 };
// Key kinds of GetPublicKeyInfoFromBERAlloc.
enum { KEY_KIND_RSA = 0, KEY_KIND_DSA = 1, KEY_KIND_EC = 2, KEY_KIND_RSA_OAEP = 4 };

// Type word <-> RC2 effective key bits.
UINT4 RC2TypeBits(UINT4 effectiveBits);
unsigned int RC2EffectiveBits(UINT4 typeWord);

// Key size function: a new T_malloc 32-bit word the caller frees.
typedef int (*KEY_SIZE_FUNC)(UINT4 **size, B_KEY_OBJ key, ERROR_CTX *errorCtx);
typedef int (*KEY_PAIR_CHECK_FUNC)(B_KEY_OBJ privateKey, B_KEY_OBJ publicKey, ERROR_CTX *errorCtx);

typedef struct PUBLIC_KEY_MAP {
  int keyType;
  B_INFO_TYPE publicBER;   // KI of the SubjectPublicKeyInfo
  B_INFO_TYPE privateBER;  // KI of the private key
  B_INFO_TYPE publicAI;
  B_INFO_TYPE privateAI;
  KEY_SIZE_FUNC keySize;
  KEY_PAIR_CHECK_FUNC pairCheck;
} PUBLIC_KEY_MAP;

extern const PUBLIC_KEY_MAP PUBLIC_KEY_MAP_TABLE[];  // ended by keyType 0

typedef struct {
  int keyType;
  B_INFO_TYPE ai;
} DIGEST_ENCRYPTION_ALGORITHM_MAP_ENTRY;
extern const DIGEST_ENCRYPTION_ALGORITHM_MAP_ENTRY DIGEST_ENCRYPTION_ALGORITHM_MAP[];

// The chooser handed to every kit initialisation (48 methods, then null).
extern const B_ALGORITHM_METHOD *const MORLA_CHOOSER[];
enum { MORLA_CHOOSER_COUNT = 48 };

// Decoded signature AlgorithmIdentifier: whole encodings of the OID and of
// the parameters (empty when absent); both point into the DER decoded.
typedef struct {
  ITEM algorithm;
  ITEM parameters;
} SIGNATURE_ALGORITHM_ID;

// One rewriting rule for non-standard signature AlgorithmIdentifiers. A null
// matchParameters means the parameters are not compared; an empty one means
// none may be present.
typedef struct {
  ITEM matchOID;
  const ITEM *matchParameters;
  ITEM replacementOID;
  ITEM replacementParameters;
  int keepParameters;  // 1: the decoded parameters are kept as they came
  int signatureRow;    // index into SIGNATURE_ALGORITHM_MAP
} SIGN_OID_REPLACEMENT_ROW;
enum { MAX_SIGN_OID_REPLACEMENT = 9 };
extern const SIGN_OID_REPLACEMENT_ROW SIGN_OID_REPLACEMENT[MAX_SIGN_OID_REPLACEMENT];

// ---- Lookups ---------------------------------------------------------------
int FindAlgorithmEntryByToken(int *index, int token, const ALGORITHM_MAP *map);
int FindAlgorithmEntryByAlgObject(int *index, B_ALGORITHM_OBJ obj, const ALGORITHM_MAP *map,
                                  ERROR_CTX *errorCtx);
// der points into the algorithm object and stays valid until it changes.
int GetAlgorithmBERInfoFromMap(ITEM *der, B_ALGORITHM_OBJ obj, const ALGORITHM_MAP *map,
                               ERROR_CTX *errorCtx);
int SetAlgorithmBERInfoFromMap(B_ALGORITHM_OBJ obj, const ITEM *der, const ALGORITHM_MAP *map,
                               ERROR_CTX *errorCtx);
// Forgets which rows this thread's AlgorithmIdentifiers were last read by
// (for tests and benchmarks that start cold).
void ClearAlgorithmMemos(void);

int GetSigAlgFromDER(SIGNATURE_ALGORITHM_ID *out, const ITEM *der);
// der: new T_malloc block.
int SetSigAlgToDER(ITEM *der, const SIGNATURE_ALGORITHM_ID *in);
// out: a new T_malloc block when a replacement row matches, else {null, 0}.
int ReplaceSpecialSignOIDAlloc(ITEM *out, const ITEM *der);
// scratch receives the re-encoded DER only while the call runs; it is freed
// and cleared before return.
int FindSpecialSignOIDAlloc(B_ALGORITHM_OBJ obj, ITEM *scratch, const ITEM *der, int *done,
                            ERROR_CTX *errorCtx);

int RecognizeSignatureAlgorithm(B_INFO_TYPE *ai, B_INFO_TYPE *digestAI, int number);
int GetSignatureAlgorithmType(int *number, B_ALGORITHM_OBJ obj, ERROR_CTX *errorCtx);
int GetSignatureAlgorithmID(ITEM *der, B_ALGORITHM_OBJ obj, ERROR_CTX *errorCtx);
int SetSignatureAlgorithmFromID(B_ALGORITHM_OBJ obj, const ITEM *der, ERROR_CTX *errorCtx);

int GetDigestAlgorithmType(int *number, B_ALGORITHM_OBJ obj, ERROR_CTX *errorCtx);
int GetDigestAlgorithmBERInfoType(B_INFO_TYPE *berAI, B_ALGORITHM_OBJ obj, ERROR_CTX *errorCtx);
int GetDigestAlgorithmID(ITEM *der, B_ALGORITHM_OBJ obj, ERROR_CTX *errorCtx);
int SetDigestAlgorithmFromType(B_ALGORITHM_OBJ obj, int number);
int SetDigestAlgorithmFromID(B_ALGORITHM_OBJ obj, const ITEM *der, ERROR_CTX *errorCtx);

// ---- Content encryption ------------------------------------------------------
int SetDEKAlgorithmFromID(B_ALGORITHM_OBJ obj, const ITEM *der, ERROR_CTX *errorCtx);
// random: a toolkit random object (see randobj.h).
int SetDEKAlgorithmAndKeyFromType(B_ALGORITHM_OBJ cipher, B_KEY_OBJ key, UINT4 dekType,
                                  MemoryObject random, ERROR_CTX *errorCtx,
                                  A_SURRENDER_CTX *surrender);
int GetDEKAlgorithmType(UINT4 *dekType, B_ALGORITHM_OBJ cipher, ERROR_CTX *errorCtx);

int DES_CBCSetAlgorithmAndKey(B_ALGORITHM_OBJ, B_KEY_OBJ, UINT4, B_ALGORITHM_OBJ, ERROR_CTX *,
                              A_SURRENDER_CTX *);
int DES_EDE3_CBCSetAlgorithmAndKey(B_ALGORITHM_OBJ, B_KEY_OBJ, UINT4, B_ALGORITHM_OBJ,
                                   ERROR_CTX *, A_SURRENDER_CTX *);
int RC2_CBCSetAlgorithmAndKey(B_ALGORITHM_OBJ, B_KEY_OBJ, UINT4, B_ALGORITHM_OBJ, ERROR_CTX *,
                              A_SURRENDER_CTX *);
int AES128_CBCPadSetAlgorithmAndKey(B_ALGORITHM_OBJ, B_KEY_OBJ, UINT4, B_ALGORITHM_OBJ,
                                    ERROR_CTX *, A_SURRENDER_CTX *);
int AES192_CBCPadSetAlgorithmAndKey(B_ALGORITHM_OBJ, B_KEY_OBJ, UINT4, B_ALGORITHM_OBJ,
                                    ERROR_CTX *, A_SURRENDER_CTX *);
int AES256_CBCPadSetAlgorithmAndKey(B_ALGORITHM_OBJ, B_KEY_OBJ, UINT4, B_ALGORITHM_OBJ,
                                    ERROR_CTX *, A_SURRENDER_CTX *);
int DES_CBCGetAlgorithmType(UINT4 *, B_ALGORITHM_OBJ, ERROR_CTX *);
int DES_EDE3_CBCGetAlgorithmType(UINT4 *, B_ALGORITHM_OBJ, ERROR_CTX *);
int RC2_CBCGetAlgorithmType(UINT4 *, B_ALGORITHM_OBJ, ERROR_CTX *);
int AES128_CBCPadGetAlgorithmType(UINT4 *, B_ALGORITHM_OBJ, ERROR_CTX *);
int AES192_CBCPadGetAlgorithmType(UINT4 *, B_ALGORITHM_OBJ, ERROR_CTX *);
int AES256_CBCPadGetAlgorithmType(UINT4 *, B_ALGORITHM_OBJ, ERROR_CTX *);

// ---- Password-based encryption -------------------------------------------------
enum { PBE_ITERATION_COUNT = 1024 };
int RecognizePBEAlgorithm(B_INFO_TYPE *saltDigestAI, B_INFO_TYPE *berAI, UINT4 pbeType);
// salt: 8 bytes of salt data, 16 for the PKCS #5 v2 scheme (salt, then IV).
int SetPBEAlgorithmFromSalt(B_ALGORITHM_OBJ obj, UINT4 pbeType, const unsigned char *salt,
                            ERROR_CTX *errorCtx);
int SetPBEAlgorithmFromID(B_ALGORITHM_OBJ obj, const ITEM *der, ERROR_CTX *errorCtx);
// Bytes of salt data a PBE type needs (0 for an unknown type).
unsigned int PBESaltDataLength(UINT4 pbeType);
int DES_PBESetAlgorithmFromSalt(const ALGORITHM_MAP *, B_ALGORITHM_OBJ, UINT4, const unsigned char *);
int RC2_PBESetAlgorithmFromSalt(const ALGORITHM_MAP *, B_ALGORITHM_OBJ, UINT4, const unsigned char *);
int SHA256_3DES_PBESetAlgorithmFromSalt(const ALGORITHM_MAP *, B_ALGORITHM_OBJ, UINT4,
                                        const unsigned char *);

// ---- Public keys -----------------------------------------------------------------
int GetEncryptionAlgorithmType(int *keyType, B_ALGORITHM_OBJ obj, ERROR_CTX *errorCtx);
// row (optional) receives the PUBLIC_KEY_MAP row that accepted the key.
int SetPublicKeyBER(B_KEY_OBJ key, const PUBLIC_KEY_MAP **row, const ITEM *spki,
                    ERROR_CTX *errorCtx);
int GetPrivateAIFromPublicAlgorithm(B_INFO_TYPE *privateAI, B_ALGORITHM_OBJ publicAlg,
                                    ERROR_CTX *errorCtx);
// kind and size optional; *size is a new T_malloc word the caller frees.
int GetPublicKeyInfoFromBERAlloc(int *kind, UINT4 **size, const ITEM *spki, ERROR_CTX *errorCtx);
// Appends the RSA modulus as lower-case hex to the NUL-terminated text in
// buffer (capacity bytes in all): 301 when it does not fit, the text then
// unchanged. A key that is not RSA empties the text and answers 0.
int GetRSAPublicKeyModulus(char *buffer, unsigned int capacity, const ITEM *spki,
                           ERROR_CTX *errorCtx);

int GetRSAPublicKeyInfoAlloc(UINT4 **size, B_KEY_OBJ key, ERROR_CTX *errorCtx);
int GetDSAPublicKeyInfoAlloc(UINT4 **size, B_KEY_OBJ key, ERROR_CTX *errorCtx);
int PKIXGetDSAPublicKeyInfoAlloc(UINT4 **size, B_KEY_OBJ key, ERROR_CTX *errorCtx);
int GetECPublicKeyInfoAlloc(UINT4 **size, B_KEY_OBJ key, ERROR_CTX *errorCtx);

// 0 when the private key belongs to the public key, else 311.
int VerifyRSAKeypair(B_KEY_OBJ privateKey, B_KEY_OBJ publicKey, ERROR_CTX *errorCtx);
int VerifyDSAKeypair(B_KEY_OBJ privateKey, B_KEY_OBJ publicKey, ERROR_CTX *errorCtx);
int PKIXVerifyDSAKeypair(B_KEY_OBJ privateKey, B_KEY_OBJ publicKey, ERROR_CTX *errorCtx);
int VerifyAllDSAKeypair(B_KEY_OBJ privateKey, B_KEY_OBJ publicKey, ERROR_CTX *errorCtx);
int VerifyECKeypair(B_KEY_OBJ privateKey, B_KEY_OBJ publicKey, ERROR_CTX *errorCtx);

int DefaultHardwareInit(void);
void DefaultHardwareFinal(void);
