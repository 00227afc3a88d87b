// The crypto kit: algorithm and key objects, B_ calls, AI_/KI_ info types,
// AM_ methods and the kit's result codes, over OpenSSL 3 libcrypto in a
// private library context. See the folder README for the records behind
// each info type.
#pragma once

#include "common/ttypes.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Result codes (the toolkit converts them) -----------------------------
#define BE_ALLOC 518              // no memory
#define BE_CANCEL 519             // surrendered
#define BE_DATA 520               // bad argument, unexpected failure
#define BE_BAD_KEY 521            // key value refused
#define BE_BAD_PARAMETERS 522     // parameters refused
#define BE_INIT_FAILED 523        // initialisation or provider failure
#define BE_WRONG_ENCODING 524     // malformed BER, bad padding, bad Base64
#define BE_INPUT_LEN 525          // input shorter than claimed
#define BE_KEY_NOT_SET 529        // no key at cipher init
#define BE_KEY_OBJ 530            // invalid key object
#define BE_KEY_ALREADY_SET 532    // key object already holds a key
#define BE_METHOD_NOT_IN_CHOOSER 533  // method unavailable (key generation)
#define BE_NOT_SUPPORTED 535      // never possible here
#define BE_OUTPUT_LEN 536         // output buffer too small
#define BE_INPUT_TOO_LONG 537     // input too long
#define BE_RANDOM_NOT_INIT 538    // random object not initialised
#define BE_RANDOM_FAILED 539      // random generation failed
#define BE_SIGNATURE 540          // signature or DigestInfo does not match
#define BE_WRONG_ALGORITHM_INFO 541
#define BE_WRONG_KEY_INFO 542
#define BE_EC_UNSUPPORTED_CURVE 764
#define BE_EC_BAD_POINT 765
#define BE_EC_EXPLICIT_PARAMETERS 766

// ---- Objects and selectors ------------------------------------------------
typedef POINTER B_ALGORITHM_OBJ;  // opaque handle
typedef POINTER B_KEY_OBJ;        // opaque handle

// An info type; each AI_/KI_ name is one of these, so that its name is an
// address constant usable in static tables.
typedef struct B_InfoType {
  int id;
  const char *name;
} B_INFO_TYPE_ENTRY;
typedef const B_INFO_TYPE_ENTRY *B_INFO_TYPE;

// An algorithm method; a chooser is a null-ended array of them. The kit
// accepts any chooser and ignores it.
typedef struct B_AlgorithmMethod {
  const char *name;
} B_ALGORITHM_METHOD;
typedef const B_ALGORITHM_METHOD *const *B_ALGORITHM_CHOOSER;

// The toolkit's SURRENDER_CTX: a non-zero answer of Surrender stops a long
// operation with BE_CANCEL.
typedef struct {
  int (*Surrender)(POINTER handle);
  POINTER handle;
  POINTER reserved;
} A_SURRENDER_CTX;

// ---- Parameter and key records (info of the AI_/KI_ types) ---------------
// Digest chosen inside another algorithm (AI_HMAC, AI_EC_DSAWithDigest).
typedef struct {
  B_INFO_TYPE digestInfoType;  // AI_MD5, AI_SHA1, AI_SHA256 ...
  POINTER digestInfoParams;    // null
} B_DIGEST_SPECIFIER;

typedef struct {
  unsigned int effectiveKeyBits;
  unsigned char *iv;  // 8 bytes
} A_RC2_CBC_PARAMS;

// PKCS #5 v1.5 schemes with DES.
typedef struct {
  unsigned char *salt;  // 8 bytes
  unsigned int iterationCount;
} B_PBE_PARAMS;

// PKCS #5 v1.5 schemes with RC2.
typedef struct {
  unsigned int effectiveKeyBits;  // 64 only
  unsigned char *salt;            // 8 bytes
  unsigned int iterationCount;
} A_RC2_PBE_PARAMS;

// PBES2 (AI_PKCS5_V2_PBE): PBKDF2 and a CBC cipher.
typedef struct {
  unsigned char *salt;
  unsigned int saltLen;
  unsigned int iterationCount;
  unsigned int keyLength;      // bytes
  B_INFO_TYPE prf;             // AI_HMAC
  POINTER prfParams;           // B_DIGEST_SPECIFIER *
  B_INFO_TYPE prfBER;          // AI_HMAC_BER
  B_INFO_TYPE cipher;          // AI_DES_EDE3_CBCPadIV8
  POINTER cipherParams;        // the IV
  B_INFO_TYPE cipherBER;       // AI_DES_EDE3_CBCPadBER
} A_PKCS5_V2_PBE_PARAMS;

typedef struct {
  unsigned int modulusBits;
  ITEM publicExponent;  // 01 00 01 or 03
} A_RSA_KEY_GEN_PARAMS;

// AI_ECKeyGen on a named curve: 1 P-256, 2 P-384 (explicit parameters are
// not offered: AI_ECParameters and AI_ECAcceleratorTable answer 533).
typedef struct {
  unsigned int curve;
} A_EC_NAMED_CURVE_PARAMS;

// AI_ECRandom parameters, as the toolkit fills them; only the seed is used.
typedef struct {
  unsigned int fieldBits;
  unsigned int version;
  ITEM seed;
  unsigned int reserved1;
  B_INFO_TYPE digest;
  POINTER reserved2;
  POINTER reserved3;
} A_EC_RANDOM_PARAMS;

typedef struct {
  ITEM modulus;
  ITEM exponent;
} A_RSA_KEY;

typedef struct {
  ITEM prime;     // p
  ITEM subPrime;  // q
  ITEM base;      // g
} A_DSA_PARAMS;

// AI_DSAParamGen: the bit length of p, 1024, 2048 or 3072 (FIPS 186-4; q
// has 160, 224 or 256 bits).
typedef struct {
  unsigned int primeBits;
} A_DSA_PARAM_GEN_PARAMS;

typedef struct {
  ITEM key;  // y
  A_DSA_PARAMS params;
} A_DSA_PUBLIC_KEY;

// KI_ECPublic: the public point and the size word of the curve.
typedef struct {
  ITEM publicKey;            // uncompressed point 04 || X || Y
  unsigned int fieldElementBits;  // 256 or 384
  unsigned int curve;        // 1 P-256, 2 P-384
} A_EC_PUBLIC_KEY;

// ---- Functions ------------------------------------------------------------
int B_CreateAlgorithmObject(B_ALGORITHM_OBJ *obj);
// Accepts null and a pointer to null; wipes, frees and clears the handle.
void B_DestroyAlgorithmObject(B_ALGORITHM_OBJ *obj);
int B_SetAlgorithmInfo(B_ALGORITHM_OBJ obj, B_INFO_TYPE type, POINTER info);
// The info stays owned by the object (a BER type gives an ITEM *).
int B_GetAlgorithmInfo(POINTER *info, B_ALGORITHM_OBJ obj, B_INFO_TYPE type);

int B_CreateKeyObject(B_KEY_OBJ *key);
void B_DestroyKeyObject(B_KEY_OBJ *key);
int B_SetKeyInfo(B_KEY_OBJ key, B_INFO_TYPE type, POINTER info);
// The info stays owned by the key object.
int B_GetKeyInfo(POINTER *info, B_KEY_OBJ key, B_INFO_TYPE type);

// Bit length of a big-endian unsigned integer.
unsigned int B_IntegerBits(const unsigned char *integer, unsigned int len);

int B_DigestInit(B_ALGORITHM_OBJ obj, B_KEY_OBJ key, B_ALGORITHM_CHOOSER chooser,
                 A_SURRENDER_CTX *surrender);
int B_DigestUpdate(B_ALGORITHM_OBJ obj, const unsigned char *in, unsigned int inLen,
                   A_SURRENDER_CTX *surrender);
int B_DigestFinal(B_ALGORITHM_OBJ obj, unsigned char *out, unsigned int *outLen,
                  unsigned int maxOut, A_SURRENDER_CTX *surrender);

int B_EncryptInit(B_ALGORITHM_OBJ obj, B_KEY_OBJ key, B_ALGORITHM_CHOOSER chooser,
                  A_SURRENDER_CTX *surrender);
int B_EncryptUpdate(B_ALGORITHM_OBJ obj, unsigned char *out, unsigned int *outLen,
                    unsigned int maxOut, const unsigned char *in, unsigned int inLen,
                    B_ALGORITHM_OBJ random, A_SURRENDER_CTX *surrender);
int B_EncryptFinal(B_ALGORITHM_OBJ obj, unsigned char *out, unsigned int *outLen,
                   unsigned int maxOut, B_ALGORITHM_OBJ random, A_SURRENDER_CTX *surrender);
int B_DecryptInit(B_ALGORITHM_OBJ obj, B_KEY_OBJ key, B_ALGORITHM_CHOOSER chooser,
                  A_SURRENDER_CTX *surrender);
int B_DecryptUpdate(B_ALGORITHM_OBJ obj, unsigned char *out, unsigned int *outLen,
                    unsigned int maxOut, const unsigned char *in, unsigned int inLen,
                    B_ALGORITHM_OBJ random, A_SURRENDER_CTX *surrender);
int B_DecryptFinal(B_ALGORITHM_OBJ obj, unsigned char *out, unsigned int *outLen,
                   unsigned int maxOut, B_ALGORITHM_OBJ random, A_SURRENDER_CTX *surrender);

int B_SignInit(B_ALGORITHM_OBJ obj, B_KEY_OBJ key, B_ALGORITHM_CHOOSER chooser,
               A_SURRENDER_CTX *surrender);
int B_SignUpdate(B_ALGORITHM_OBJ obj, const unsigned char *in, unsigned int inLen,
                 A_SURRENDER_CTX *surrender);
// RSA: PKCS #1 v1.5; DSA and ECDSA: DER SEQUENCE {r, s}.
int B_SignFinal(B_ALGORITHM_OBJ obj, unsigned char *signature, unsigned int *signatureLen,
                unsigned int maxSignatureLen, B_ALGORITHM_OBJ random,
                A_SURRENDER_CTX *surrender);
int B_VerifyInit(B_ALGORITHM_OBJ obj, B_KEY_OBJ key, B_ALGORITHM_CHOOSER chooser,
                 A_SURRENDER_CTX *surrender);
int B_VerifyUpdate(B_ALGORITHM_OBJ obj, const unsigned char *in, unsigned int inLen,
                   A_SURRENDER_CTX *surrender);
// 0 valid; BE_WRONG_ENCODING, BE_INPUT_LEN, BE_SIGNATURE: does not verify;
// any other code is a failure of the check itself.
int B_VerifyFinal(B_ALGORITHM_OBJ obj, const unsigned char *signature,
                  unsigned int signatureLen, B_ALGORITHM_OBJ random,
                  A_SURRENDER_CTX *surrender);

int B_RandomInit(B_ALGORITHM_OBJ obj, B_ALGORITHM_CHOOSER chooser, A_SURRENDER_CTX *surrender);
// Mixes the caller's bytes in as additional input (never the only entropy).
int B_RandomUpdate(B_ALGORITHM_OBJ obj, const unsigned char *in, unsigned int inLen,
                   A_SURRENDER_CTX *surrender);
int B_GenerateRandomBytes(B_ALGORITHM_OBJ obj, unsigned char *out, unsigned int outLen,
                          A_SURRENDER_CTX *surrender);

int B_GenerateInit(B_ALGORITHM_OBJ obj, B_ALGORITHM_CHOOSER chooser,
                   A_SURRENDER_CTX *surrender);
int B_GenerateKeypair(B_ALGORITHM_OBJ obj, B_KEY_OBJ publicKey, B_KEY_OBJ privateKey,
                      B_ALGORITHM_OBJ random, A_SURRENDER_CTX *surrender);
// DSA only: obj set with AI_DSAParamGen and started with B_GenerateInit;
// result is set to AI_DSAKeyGen with the new p, q and g (OpenSSL's DRBG
// supplies the randomness; random is not read). Other algorithms 533.
int B_GenerateParameters(B_ALGORITHM_OBJ obj, B_ALGORITHM_OBJ result, B_ALGORITHM_OBJ random,
                         A_SURRENDER_CTX *surrender);

// AI_RFC1113Recode: encoding gives one continuous Base64 text; decoding
// takes the text in any pieces (lines without their line ends).
int B_EncodeInit(B_ALGORITHM_OBJ obj);
int B_EncodeUpdate(B_ALGORITHM_OBJ obj, unsigned char *out, unsigned int *outLen,
                   unsigned int maxOut, const unsigned char *in, unsigned int inLen);
int B_EncodeFinal(B_ALGORITHM_OBJ obj, unsigned char *out, unsigned int *outLen,
                  unsigned int maxOut);
int B_DecodeInit(B_ALGORITHM_OBJ obj);
int B_DecodeUpdate(B_ALGORITHM_OBJ obj, unsigned char *out, unsigned int *outLen,
                   unsigned int maxOut, const unsigned char *in, unsigned int inLen);
int B_DecodeFinal(B_ALGORITHM_OBJ obj, unsigned char *out, unsigned int *outLen,
                  unsigned int maxOut);

// DigestInfo ::= SEQUENCE { AlgorithmIdentifier (given as DER), OCTET STRING }.
int B_EncodeDigestInfo(unsigned char *out, unsigned int *outLen, unsigned int maxOut,
                       const ITEM *digestAlgorithm, const unsigned char *digest,
                       unsigned int digestLen);
// Strict: one DER structure, no trailing bytes. Both ITEMs point into the input.
int B_DecodeDigestInfo(ITEM *digestAlgorithm, ITEM *digest, const unsigned char *digestInfo,
                       unsigned int digestInfoLen);

// ---- Algorithm info types -------------------------------------------------
#define THKQ_AI(name) extern const B_INFO_TYPE_ENTRY name[1];
// Digests (info null); _BER: ITEM * of the AlgorithmIdentifier DER.
THKQ_AI(AI_MD2) THKQ_AI(AI_MD2_BER) THKQ_AI(AI_MD5) THKQ_AI(AI_MD5_BER)
THKQ_AI(AI_SHA1) THKQ_AI(AI_SHA1_BER) THKQ_AI(AI_SHA256) THKQ_AI(AI_SHA256_BER)
THKQ_AI(AI_SHA384) THKQ_AI(AI_SHA384_BER) THKQ_AI(AI_SHA512) THKQ_AI(AI_SHA512_BER)
// HMAC: B_DIGEST_SPECIFIER *; keyed by KI_Item.
THKQ_AI(AI_HMAC) THKQ_AI(AI_HMAC_BER)
// Signatures (info null; AI_EC_DSAWithDigest takes a B_DIGEST_SPECIFIER *).
THKQ_AI(AI_MD2WithRSAEncryption) THKQ_AI(AI_MD2WithRSAEncryptionBER)
THKQ_AI(AI_MD5WithRSAEncryption) THKQ_AI(AI_MD5WithRSAEncryptionBER)
THKQ_AI(AI_SHA1WithRSAEncryption) THKQ_AI(AI_SHA1WithRSAEncryptionBER)
THKQ_AI(AI_SHA256WithRSAEncryption) THKQ_AI(AI_SHA256WithRSAEncryptionBER)
THKQ_AI(AI_SHA384WithRSAEncryption) THKQ_AI(AI_SHA384WithRSAEncryptionBER)
THKQ_AI(AI_SHA512WithRSAEncryption) THKQ_AI(AI_SHA512WithRSAEncryptionBER)
THKQ_AI(AI_EC_DSAWithDigest) THKQ_AI(AI_EC_DSAWithDigest_BER)
THKQ_AI(AI_EC_DSAWithDigestSHA256) THKQ_AI(AI_EC_DSAWithDigestSHA256_BER)
THKQ_AI(AI_EC_DSAWithDigestSHA384) THKQ_AI(AI_EC_DSAWithDigestSHA384_BER)
THKQ_AI(AI_PKIX_DSAWithSHA1) THKQ_AI(AI_PKIX_DSAWithSHA1_BER)
THKQ_AI(AI_DSAWithSHA1) THKQ_AI(AI_DSAWithSHA1_BER)
THKQ_AI(AI_OIW_DSAWithSHA1) THKQ_AI(AI_OIW_DSAWithSHA1_BER)
// Public-key algorithms (info null). AI_PKIX_DSA, AI_DSA and AI_EC_DSA also
// sign and verify: the input is then the digest itself (at most 64 bytes).
THKQ_AI(AI_PKCS_RSAPublic) THKQ_AI(AI_PKCS_RSAPublicBER)
THKQ_AI(AI_PKCS_RSAPrivate) THKQ_AI(AI_PKCS_RSAPrivateBER)
THKQ_AI(AI_PKCS_OAEP_RSAPublic) THKQ_AI(AI_PKCS_OAEP_RSAPublicBER)
THKQ_AI(AI_PKCS_OAEP_RSAPrivate) THKQ_AI(AI_PKCS_OAEP_RSAPrivateBER)
THKQ_AI(AI_SET_OAEP_RSAPublic) THKQ_AI(AI_SET_OAEP_RSAPrivate)
THKQ_AI(AI_RSAPrivate) THKQ_AI(AI_RSAPublic)
THKQ_AI(AI_PKIX_DSA) THKQ_AI(AI_DSA) THKQ_AI(AI_EC_DSA) THKQ_AI(AI_EC_ES)
// Content ciphers: IV (unsigned char *, 8 or 16 bytes); RC2: A_RC2_CBC_PARAMS *.
THKQ_AI(AI_DES_CBCPadIV8) THKQ_AI(AI_DES_CBCPadBER)
THKQ_AI(AI_DES_EDE3_CBCPadIV8) THKQ_AI(AI_DES_EDE3_CBCPadBER)
THKQ_AI(AI_RC2_CBCPad) THKQ_AI(AI_RC2_CBCPadBER)
THKQ_AI(AI_AES128_CBCPad) THKQ_AI(AI_AES128_CBCPadBER)
THKQ_AI(AI_AES192_CBCPad) THKQ_AI(AI_AES192_CBCPadBER)
THKQ_AI(AI_AES256_CBCPad) THKQ_AI(AI_AES256_CBCPadBER)
// Password-based: B_PBE_PARAMS *, A_RC2_PBE_PARAMS *, A_PKCS5_V2_PBE_PARAMS *.
THKQ_AI(AI_MD2WithDES_CBCPad) THKQ_AI(AI_MD2WithDES_CBCPadBER)
THKQ_AI(AI_MD5WithDES_CBCPad) THKQ_AI(AI_MD5WithDES_CBCPadBER)
THKQ_AI(AI_MD2WithRC2_CBCPad) THKQ_AI(AI_MD2WithRC2_CBCPadBER)
THKQ_AI(AI_MD5WithRC2_CBCPad) THKQ_AI(AI_MD5WithRC2_CBCPadBER)
THKQ_AI(AI_PKCS5_V2_PBE) THKQ_AI(AI_PKCS5_V2_PBE_BER)
// Key and parameter generation: A_RSA_KEY_GEN_PARAMS *, A_EC_NAMED_CURVE_PARAMS *;
// AI_DSAParamGen: A_DSA_PARAM_GEN_PARAMS *; AI_DSAKeyGen: A_DSA_PARAMS *
// (what B_GenerateParameters writes; DSA key generation is not offered).
THKQ_AI(AI_RSAKeyGen) THKQ_AI(AI_ECKeyGen) THKQ_AI(AI_ECParameters)
THKQ_AI(AI_ECAcceleratorTable) THKQ_AI(AI_DSAParamGen) THKQ_AI(AI_DSAKeyGen)
// Random generators (AI_ECRandom: A_EC_RANDOM_PARAMS * or null).
THKQ_AI(AI_X962Random_V0) THKQ_AI(AI_ECRandom)
// Base64 (RFC 1113) recoder (info null).
THKQ_AI(AI_RFC1113Recode)

// ---- Key info types -------------------------------------------------------
// KI_Item: ITEM *; KI_8Byte .. KI_32Byte, KI_DES8Strong, KI_DES24Strong:
// unsigned char * of that many bytes; *BER: ITEM * of the DER; KI_RSAPublic:
// A_RSA_KEY *; KI_DSAPublic: A_DSA_PUBLIC_KEY *; KI_ECPublic: A_EC_PUBLIC_KEY *.
THKQ_AI(KI_Item) THKQ_AI(KI_8Byte) THKQ_AI(KI_16Byte) THKQ_AI(KI_24Byte) THKQ_AI(KI_32Byte)
THKQ_AI(KI_DES8Strong) THKQ_AI(KI_DES24Strong)
THKQ_AI(KI_RSAPublicBER) THKQ_AI(KI_RSAPublic) THKQ_AI(KI_PKCS_RSAPrivateBER)
THKQ_AI(KI_RSAPublicOAEP_BER)
THKQ_AI(KI_DSAPublicX957BER) THKQ_AI(KI_DSAPrivateX957BER)
THKQ_AI(KI_DSAPublicBER) THKQ_AI(KI_DSAPrivateBER) THKQ_AI(KI_DSAPublic)
THKQ_AI(KI_ECPublicBER) THKQ_AI(KI_ECPrivateBER) THKQ_AI(KI_ECPublic)
#undef THKQ_AI

// ---- Algorithm methods (chooser entries) ---------------------------------
#define THKQ_AM(name) extern const B_ALGORITHM_METHOD name[1];
THKQ_AM(AM_MD2) THKQ_AM(AM_MD5) THKQ_AM(AM_SHA) THKQ_AM(AM_SHA256) THKQ_AM(AM_SHA384)
THKQ_AM(AM_SHA512) THKQ_AM(AM_SHA_RANDOM) THKQ_AM(AM_MD5_RANDOM) THKQ_AM(AM_EC_RANDOM)
THKQ_AM(AM_ENTROPY)
THKQ_AM(AM_RSA_ENCRYPT) THKQ_AM(AM_RSA_DECRYPT) THKQ_AM(AM_RSA_CRT_ENCRYPT)
THKQ_AM(AM_RSA_CRT_DECRYPT) THKQ_AM(AM_RSA_KEY_GEN) THKQ_AM(AM_RSA_STRONG_KEY_GEN)
THKQ_AM(AM_DES_CBC_ENCRYPT) THKQ_AM(AM_DES_CBC_DECRYPT)
THKQ_AM(AM_DES_EDE3_CBC_ENCRYPT) THKQ_AM(AM_DES_EDE3_CBC_DECRYPT)
THKQ_AM(AM_RC2_CBC_ENCRYPT) THKQ_AM(AM_RC2_CBC_DECRYPT)
THKQ_AM(AM_RC4_ENCRYPT) THKQ_AM(AM_RC4_DECRYPT)
THKQ_AM(AM_AES128_CBC_ENCRYPT) THKQ_AM(AM_AES128_CBC_DECRYPT)
THKQ_AM(AM_AES192_CBC_ENCRYPT) THKQ_AM(AM_AES192_CBC_DECRYPT)
THKQ_AM(AM_AES256_CBC_ENCRYPT) THKQ_AM(AM_AES256_CBC_DECRYPT)
THKQ_AM(AM_DSA_SIGN) THKQ_AM(AM_DSA_VERIFY) THKQ_AM(AM_PKIX_DSA_VERIFY)
THKQ_AM(AM_DSA_KEY_GEN) THKQ_AM(AM_DSA_PARAM_GEN)
THKQ_AM(AM_ECFP_PARAM_GEN) THKQ_AM(AM_ECF2POLY_PARAM_GEN) THKQ_AM(AM_ECFP_KEY_GEN)
THKQ_AM(AM_ECF2POLY_KEY_GEN) THKQ_AM(AM_ECFP_DSA_SIGN) THKQ_AM(AM_ECFP_DSA_VERIFY)
THKQ_AM(AM_ECF2POLY_DSA_SIGN) THKQ_AM(AM_ECF2POLY_DSA_VERIFY) THKQ_AM(AM_ECFP_ENCRYPT)
THKQ_AM(AM_ECFP_DECRYPT) THKQ_AM(AM_ECF2POLY_ENCRYPT) THKQ_AM(AM_ECF2POLY_DECRYPT)
#undef THKQ_AM

#ifdef __cplusplus
}
#endif
