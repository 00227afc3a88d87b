// EMV card-issuer requests: the issuer's RSA public key in EMV's compact
// binary form, signed with message recovery by the key itself, the checks of
// a recovered block, and the derivation of ICC master keys from an issuer
// master key. Blocks handed to the caller come from T_malloc.
#pragma once

#include "common/ttypes.h"
#include "platform/cryptokit/cryptokit.h"
#include "toolkit/algorithms/randobj.h"
#include "toolkit/objects/tkerrors.h"
#include "toolkit/requests/pkcs10.h"

// Codes of this module (outside the toolkit's 256..511 table).
enum {
  EMV_E_IDENTIFIER_SHORT = 769,  // fewer identifier digits than the format's minimum
  EMV_E_KEY_LENGTH = 770,
  EMV_E_NOT_RSA = 771,
  EMV_E_HEADER = 772,            // recovered block does not start with 0x6A
  EMV_E_TRAILER = 773,           // recovered block does not end with 0xBC
  EMV_E_MISMATCH = 774,          // signature length or recovered digest
  EMV_E_UNKNOWN_FORMAT = 775,
  EMV_E_EXPONENT = 778,          // exponent other than 3 or 65537
  EMV_E_IDENTIFIER = 783,        // bad identifier on encoding
};

enum {
  EMV_HEADER = 0x6A,
  EMV_TRAILER = 0xBC,
  EMV_DIGEST_LEN = 20,      // SHA-1
  EMV_BLOCK_CAPACITY = 512,
  EMV_ALWAYS_ACCEPTED_BITS = 1984,
  EMV_ID_LENS_MAX = 7,
  EMV_ICC_KEY_LEN = 16,
};

typedef struct EMV_REQUEST {
  UINT4 format;
  ITEM identifier;             // ASCII digits
  unsigned char validity[4];   // ASCII digits MMYY
  UINT4 hashIndicator;         // 1: SHA-1
  UINT4 keyIndicator;          // 1: RSA
  UINT4 modulusBits;
  UINT4 exponentChoice;        // non-zero 65537, zero 3
} EMV_REQUEST;

// Signs a to-be-signed block for an external signer: writes the signature
// into signature->data (signature->len bytes of room, the modulus length)
// and sets signature->len. Called as (signature, block, 0, userData, extra).
typedef int (*EMV_SIGN_CALLBACK)(ITEM *signature, const ITEM *block, int reserved,
                                 void *userData, void *extra);

// What EncodeEMVRequestAlloc works on; request and signature are its
// outputs (new blocks the caller frees).
typedef struct EMV_REQUEST_RECORD {
  EMV_REQUEST *fields;
  ITEM request;
  ITEM signature;
  int externalSigner;
  EMV_SIGN_CALLBACK sign;
  void *userData;
  void *extra;
} EMV_REQUEST_RECORD;

typedef struct EMV_ID_LENS {
  UINT4 format;
  unsigned int minimum;
  unsigned int maximum;
  int pad;
} EMV_ID_LENS;
extern const EMV_ID_LENS kEMV_ID_LENS[EMV_ID_LENS_MAX];

// The fields a recovered block carries.
typedef struct EMV_RECOVERED_FIELDS {
  UINT4 format;
  char identifier[27];  // ASCII digits, NUL-terminated
  unsigned int identifierLen;
  unsigned char validity[4];  // ASCII digits MMYY
  UINT4 hashIndicator;
  UINT4 keyIndicator;
} EMV_RECOVERED_FIELDS;

// A new RSA key pair for the fields and its request: request data and
// signature into new blocks; on failure both are null. Of the record: the
// private key's protection and callback, random, errorCtx and surrender.
int GenerateEMVRequest(const CERT_REQUEST_SPEC *r, EMV_REQUEST *fields, ITEM *request,
                       ITEM *signature);
// The positional form (password a text and its length).
int GenerateEMV_RSARequestAlloc(ITEM *request, ITEM *signature, EMV_REQUEST *fields,
                                const ITEM *password, UINT4 pbeType, RandomObject random,
                                const PRIVATE_KEY_CALLBACK *keyCallback, ERROR_CTX *errorCtx,
                                A_SURRENDER_CTX *surrender);
int EncodeEMVRequestAlloc(EMV_REQUEST_RECORD *record, const ITEM *publicKeyBER,
                          B_KEY_OBJ privateKey, RandomObject random, ERROR_CTX *errorCtx,
                          A_SURRENDER_CTX *surrender);
int ValidateEMVRequestFields(const EMV_REQUEST *fields);
// Writes the key part of the request data at *position of buffer (3 * n
// bytes) and advances *position: modulus and exponent lengths, modulus,
// padding, exponent.
int EncodePublicKeyInfo(unsigned char *buffer, const ITEM *publicKeyBER, unsigned int *position,
                        unsigned int n, ERROR_CTX *errorCtx);
// block->data has room for capacity bytes; block->len becomes n.
int ConstructEMVToBeSignBlock(ITEM *block, unsigned int capacity, const ITEM *requestData,
                              UINT4 hashIndicator, UINT4 keyIndicator, unsigned int n,
                              ERROR_CTX *errorCtx);
// The raw RSA private-key operation on the block; signature->data has room
// for signature->len bytes, which becomes the signature's length.
int ComputeEMVSignatureWithRandomObject(ITEM *signature, const ITEM *block, B_KEY_OBJ privateKey,
                                        RandomObject random, ERROR_CTX *errorCtx,
                                        A_SURRENDER_CTX *surrender);
// The raw RSA public-key operation (a new block of the modulus length).
int VerifyAndRecoverEMVRSASignatureAlloc(ITEM *recovered, B_KEY_OBJ publicKey,
                                         const ITEM *signature, ERROR_CTX *errorCtx,
                                         A_SURRENDER_CTX *surrender);
int VerifyRecoveredEMVCertRequest(EMV_RECOVERED_FIELDS *fields, const ITEM *recovered,
                                  const ITEM *requestData, ERROR_CTX *errorCtx);
// Sets an unset key object to the RSA public key of request data.
int GetPublicKeyFromEMVToBeSignedRequest(B_KEY_OBJ key, const ITEM *requestData,
                                         ERROR_CTX *errorCtx);
// The 16-byte ICC master key (a new block: secret, the caller wipes and
// frees it with T_SafeFree) from the PAN digits, the PAN sequence number and
// the 16-byte issuer master key.
int DeriveICCMasterKeyAlloc(ITEM *key, const ITEM *pan, unsigned char panSequence,
                            const ITEM *issuerMasterKey, RandomObject random,
                            ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);

// Pieces.
// Packs the digits at out (room for the format's maximum / 2 bytes);
// *written receives the bytes used.
int EncodeIdentifierNumber(unsigned char *out, unsigned int *written, UINT4 format,
                           const ITEM *digits);
// Reads maximum / 2 bytes of data (len bytes available) into digits (room
// for 27 bytes, NUL-terminated).
int DecodeIdentifierNumber(char *digits, unsigned int *count, const unsigned char *data,
                           unsigned int len, UINT4 format);
int GetMaxIdentifierLen(unsigned int *maximum, UINT4 format);
int EncodeValidity(unsigned char *out, const unsigned char *validity);
void DecodeValidity(unsigned char *validity, const unsigned char *packed);
int VerifyEMVKeyLength(UINT4 format, UINT4 modulusBits);
// Significant bits of an RSA key's modulus.
int GetRSAModulusBits(unsigned int *bits, B_KEY_OBJ key, int isPrivate, ERROR_CTX *errorCtx);
// out: at least 64 bytes.
int DigestData(unsigned char *out, unsigned int *outLen, const ITEM *data, int digestNumber,
               ERROR_CTX *errorCtx);
// Gives each byte odd parity (bit 0 set or cleared).
void EMVSetDESParity(unsigned char *bytes, unsigned int len);
