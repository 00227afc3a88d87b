// Crypto operations over the kit: message and DER signatures (software and
// through the hardware-signing block), verification, symmetric encryption,
// digests and HMAC, ECDSA signature forms and password-based protection.
#pragma once

#include <initializer_list>

#include "common/ttypes.h"
#include "platform/asn1/asn1.h"
#include "platform/cryptokit/cryptokit.h"
#include "toolkit/algorithms/hwctx.h"
#include "toolkit/objects/memobj.h"
#include "toolkit/objects/owned.h"
#include "toolkit/objects/tkerrors.h"

// A signature value as certificates and CRLs hold it.
typedef ASN_BIT_STRING SIGNATURE_BITS;

// The kit's algorithm object, initialised for a digest number.
typedef B_ALGORITHM_OBJ DigestObject;

// ---- Signatures ------------------------------------------------------------------
// DigestInfo {digest AlgorithmIdentifier, digest} under the RSA private key.
int ComputeMessageSignature(B_ALGORITHM_OBJ rsaPrivate, unsigned char *out, unsigned int *outLen,
                            unsigned int maxOut, const unsigned char *digest,
                            unsigned int digestLen, B_ALGORITHM_OBJ digestAlg,
                            B_KEY_OBJ privateKey, ERROR_CTX *errorCtx,
                            A_SURRENDER_CTX *surrender);
// The same through the block's callbacks; signerName names the HSM key.
int HWComputeMessageSignature(unsigned char *out, unsigned int *outLen, unsigned int maxOut,
                              const unsigned char *digest, unsigned int digestLen,
                              B_ALGORITHM_OBJ digestAlg, MemoryObject signerName,
                              const HW_CTX *hw, ERROR_CTX *errorCtx);
int ComputeASNSignature(B_ALGORITHM_OBJ signatureAlg, unsigned char *out, unsigned int *outLen,
                        unsigned int maxOut, const ITEM *data, B_KEY_OBJ privateKey,
                        ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
int ComputeASNSignatureWithRandomObject(B_ALGORITHM_OBJ signatureAlg, unsigned char *out,
                                        unsigned int *outLen, unsigned int maxOut,
                                        const ITEM *data, B_KEY_OBJ privateKey,
                                        B_ALGORITHM_OBJ random, ERROR_CTX *errorCtx,
                                        A_SURRENDER_CTX *surrender);
// The digest inside an RSA signature's DigestInfo, checked against the
// expected digest algorithm (291 when it names another).
int DecryptMessageSignature(unsigned char *digest, unsigned int *digestLen, unsigned int maxDigest,
                            B_ALGORITHM_OBJ rsaPublic, B_KEY_OBJ publicKey,
                            const unsigned char *signature, unsigned int signatureLen,
                            B_ALGORITHM_OBJ expectedDigest, ERROR_CTX *errorCtx,
                            A_SURRENDER_CTX *surrender);
// 0 when the signature verifies, 257 when it does not.
int VerifyASNSignature(const ITEM *data, const SIGNATURE_BITS *signature,
                       const ITEM *signatureAlgorithm, B_KEY_OBJ publicKey, ERROR_CTX *errorCtx,
                       A_SURRENDER_CTX *surrender);
int VerifySignature(B_ALGORITHM_OBJ signatureAlg, const ITEM *data, const unsigned char *signature,
                    unsigned int signatureLen, B_KEY_OBJ publicKey, A_SURRENDER_CTX *surrender,
                    ERROR_CTX *errorCtx);

// ---- ECDSA signature forms ---------------------------------------------------------
// raw = r || s, two halves of equal length; out: new T_malloc DER block.
int EncodeECCSignatureAlloc(ITEM *out, const ITEM *raw);
// out: new T_malloc block of r || s, each left-padded with zeros to orderLen
// bytes (the byte length of the curve order; 0: the longer of r and s).
// A value longer than orderLen gives 266.
int DecodeECCSignatureAlloc(ITEM *out, const ITEM *der, unsigned int orderLen);

// ---- Encryption and digests ----------------------------------------------------------
int T_EncryptData(B_ALGORITHM_OBJ cipher, B_KEY_OBJ key, unsigned char *out, unsigned int *outLen,
                  unsigned int maxOut, const unsigned char *in, unsigned int inLen,
                  B_ALGORITHM_OBJ random, ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
int T_DecryptData(B_ALGORITHM_OBJ cipher, B_KEY_OBJ key, unsigned char *out, unsigned int *outLen,
                  unsigned int maxOut, const unsigned char *in, unsigned int inLen,
                  ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
int T_EncryptUpdateFinal(B_ALGORITHM_OBJ cipher, unsigned char *out, unsigned int *outLen,
                         unsigned int maxOut, const unsigned char *in, unsigned int inLen,
                         B_ALGORITHM_OBJ random, ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
int T_DecryptUpdateFinal(B_ALGORITHM_OBJ cipher, unsigned char *out, unsigned int *outLen,
                         unsigned int maxOut, const unsigned char *in, unsigned int inLen,
                         ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
int T_DigestData(B_INFO_TYPE digestAI, unsigned char *out, unsigned int *outLen,
                 unsigned int maxOut, const unsigned char *data, unsigned int dataLen,
                 ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);

int CreateDigestObject(DigestObject *obj, int digestNumber);
int DigestUpdate(DigestObject obj, const unsigned char *data, unsigned int len,
                 ERROR_CTX *errorCtx);
// out holds at least 64 bytes.
int DigestFinal(unsigned char *out, unsigned int *outLen, DigestObject obj, ERROR_CTX *errorCtx);
void DestroyDigestObject(DigestObject *obj);
using DigestOwner = Owned<DigestObject, DestroyDigestObject>;
// The digest of the parts one after another (null or empty parts skipped);
// out holds at least 64 bytes. Each thread keeps one object per digest for
// it (making an object costs more than hashing a name) and its last few
// inputs with their digests: meant for lookup keys over public data (names,
// serial numbers), never for secrets.
int DigestParts(unsigned char *out, unsigned int *outLen, int digestNumber,
                std::initializer_list<const ITEM *> parts);
// Forgets this thread's kept digest objects and recent digests (for tests
// and benchmarks that start cold).
void ClearDigestMemos(void);
// HMAC over MD5 (5) or SHA-1 (6) keyed with the bytes of key.
int CreateHMACDigestObject(DigestObject *obj, int digestNumber, const ITEM *key);

// ---- Password-based protection -------------------------------------------------------
// PBE_TEMPLATE DER {PBE AlgorithmIdentifier, encrypted data} into the caller's
// buffer; the salt is fresh random bytes.
int PasswordProtect(unsigned char *out, unsigned int *outLen, unsigned int maxOut,
                    const unsigned char *data, unsigned int dataLen, const unsigned char *password,
                    unsigned int passwordLen, UINT4 pbeType, ERROR_CTX *errorCtx,
                    A_SURRENDER_CTX *surrender);
int PasswordUnprotect(unsigned char *out, unsigned int *outLen, unsigned int maxOut,
                      const unsigned char *package, unsigned int packageLen,
                      const unsigned char *password, unsigned int passwordLen,
                      ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
// Digest of the password followed by the data.
int ComputeSalt(unsigned char *salt, unsigned int saltSize, B_INFO_TYPE digestAI,
                const unsigned char *data, unsigned int dataLen, const unsigned char *password,
                unsigned int passwordLen, ERROR_CTX *errorCtx);
int EncodePBEPackageAlloc(ITEM *der, const ITEM *oid, const ITEM *salt, UINT4 iterations,
                          const ITEM *encrypted);
// Each output optional; all point into the package.
int DecodePBEPackage(ITEM *oid, ITEM *salt, UINT4 *iterations, ITEM *encrypted,
                     const ITEM *package);
