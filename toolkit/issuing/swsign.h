// Software signing with the private keys of a me set: certificates,
// attribute certificates, CRLs and any DER block, plain and by the SET
// rules; verifying signed blocks with a you member's key; choosing a me
// member's key by subject or by SET key usage; a me member from a public key
// and a private key fetched through a callback; a key pair with its PKCS#10
// request. Buffers that held key material are wiped on every path.
#pragma once

#include "toolkit/algorithms/randobj.h"
#include "toolkit/requests/pkcs10.h"
#include "toolkit/sets/meyou.h"
#include "toolkit/x509/acert.h"

enum {
  TK_NO_ME_MEMBER = 299,          // no me member has that subject
  TK_EC_RANDOM_REQUIRED = 315,    // an EC key signs only with an EC random object
  TK_EC_KEY_NOT_ALLOWED = 316,    // SHA-1 with RSA only
  TK_NOT_ALLOWED_TO_SIGN = 348,   // the SET checks refused the certificate
  TK_NOT_AC_ISSUER = 461,         // the member may not issue attribute certificates
  TK_EC_KEY_SIZE = 463,           // an EC key of neither 256 nor 384 bits
};

enum { SW_SIGNATURE_MAX = 512, SW_PRIVATE_KEY_MAX = 2541 };

// Fetches the private key of a public key: writes its BER (or its
// password-protected form) into buffer (SW_PRIVATE_KEY_MAX bytes) and its
// length; answers 0, 298 when it has no key for that public key, anything
// else on failure.
typedef struct ME_KEY_CALLBACK {
  int (*callback)(unsigned char *buffer, unsigned int *len, const unsigned char *publicKey,
                  unsigned int publicKeyLen, void *userData);
  void *userData;
} ME_KEY_CALLBACK;

// ---- Blocks ----------------------------------------------------------------------------------
// SEQUENCE { block, AlgorithmIdentifier, BIT STRING } into a new T_malloc
// block; the block must be one complete DER SEQUENCE. SHA-1 with RSA (the
// SET signature); 316 an EC member, 454 an encryption-only key.
int SoftwareSignBlockAlloc(ITEM *out, const ITEM *block, MeSetObject set, unsigned int index);
// RSA members SHA-1 with RSA; EC members ECDSA with SHA-256 (256-bit keys)
// or SHA-384 (384-bit), with an EC random object (464 none or another
// kind; 463 another key size).
int SoftwareSignBlockAllocWithRandomObject(ITEM *out, const ITEM *block, MeSetObject set,
                                           unsigned int index, RandomObject random);
// SHA-1 with RSA with the key the pattern selects (the CRL-signing one when
// its cRLSign word is 1).
int SETSoftwareSignBlockAlloc(ITEM *out, const ITEM *block, MeSetObject set,
                              const KeyUsagePattern *pattern, unsigned int index);
// 0 when the member's key verifies the signed block; *block points at the
// signed part inside signedBlock. 454 an encryption-only key, 268 a
// signature that does not verify.
int SoftwareVerifyBlockAlloc(ITEM *block, const ITEM *signedBlock, YouSetObject set,
                             unsigned int index, ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
int SETSoftwareVerifyBlockAlloc(ITEM *block, const ITEM *signedBlock, YouSetObject set,
                                unsigned int index, const KeyUsagePattern *pattern,
                                ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);

// ---- Certificates, attribute certificates, CRLs ---------------------------------------------
// Signed with the key of the me member named by the object's issuer (299
// none) under the object's own signature algorithm, then stored when a
// store is given. An EC key signs a certificate only with an EC random
// object (315 none, 464 another kind).
int SoftwareSignCert(CertObject cert, MeSetObject set, RandomObject random, DbaseContext *ctx,
                     ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
// 461 when the member's certificate may not issue attribute certificates.
int SoftwareSignAttributesCert(ACObject ac, MeSetObject set, UINT4 unused, DbaseContext *ctx,
                               ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
int SoftwareSignCRL(CRLObject crl, MeSetObject set, UINT4 unused, DbaseContext *ctx,
                    ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
// The SET checks first: the certificate against the member's
// certificate-signing certificate (348 refused), the CRL against its
// CRL-signing certificate.
int SETSoftwareSignCert(CertObject cert, MeSetObject set, UINT4 unused, DbaseContext *ctx,
                        ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
int SETSoftwareSignCRL(CRLObject crl, MeSetObject set, UINT4 unused, DbaseContext *ctx,
                       ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
int SETValidateCRL(CRLObject crl, CertObject issuer);

// ---- Key choice ----------------------------------------------------------------------------
// Keys handed out belong to the member.
int GetMePrivateKeyByName(B_KEY_OBJ *key, unsigned int *index, const PUBLIC_KEY_MAP **kind,
                          MeSetObject set, const ITEM *subject, ERROR_CTX *errorCtx);
// The first member of the subject whose chain begins with a certificate of
// the pattern (the CRL-signing pattern: its second key); 340 none.
int GetMePrivateKeyCertByNameUsage(B_KEY_OBJ *key, CertObject *cert, MeSetObject set,
                                   const ITEM *subject, const KeyUsagePattern *pattern,
                                   ERROR_CTX *errorCtx);
int GetMePrivateKeyByIndex(B_KEY_OBJ *key, MeSetObject set, unsigned int index);
int GetMePrivateKeyATypeByIndex(B_KEY_OBJ *key, MeSetObject set, const PUBLIC_KEY_MAP **kind,
                                unsigned int index);
int IsMeRSAEncryptionKey(int *flag, MeSetObject set, unsigned int index);
int IsYouRSAEncryptionKey(int *flag, YouSetObject set, unsigned int index);
// The CRL-signing pattern: the second key (298 none); others: the first
// key when the member's key usage fits the pattern, else 298.
int SETGetMePrivateKeyByIndexUsage(B_KEY_OBJ *key, MeSetObject set, unsigned int index,
                                   const KeyUsagePattern *pattern);
int SETGetYouPublicKeyByIndexUsage(B_KEY_OBJ *key, YouSetObject set, unsigned int index,
                                   const KeyUsagePattern *pattern);

// ---- New members and keys -------------------------------------------------------------------
// A me member of the subject with the public key (SubjectPublicKeyInfo) and
// the private key the callback gives (decrypted with the password when one
// is given). 298 when the callback has no key, 275 another callback
// failure, 314 an undecodable public key, 311 a private key that does not
// decode or pair, 296 a bad subject. The set is unchanged on failure.
int AddMeByPublicKey(unsigned int *index, MeSetObject set, const unsigned char *subject,
                     unsigned int subjectLen, const unsigned char *publicKey,
                     unsigned int publicKeyLen, const unsigned char *password,
                     unsigned int passwordLen, const ME_KEY_CALLBACK *keyCallback,
                     ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
// A new RSA key pair and its PKCS#10 request for the subject, signed with
// SHA-256; the private key goes to keyCallback (protected with PBES2 when a
// password is given), the request to output. 302 no output, 296 no
// subject, 275 no key callback.
int SoftwareGenerateIARequest(const REQUEST_OUTPUT_CALLBACK *output, NameObject subject,
                              unsigned int modulusBits, const unsigned char *password,
                              unsigned int passwordLen, RandomObject random,
                              const PRIVATE_KEY_CALLBACK *keyCallback, ERROR_CTX *errorCtx,
                              A_SURRENDER_CTX *surrender);
