// PKCS#10 certificate requests (RFC 2986): key-pair generation with a
// request for the new key (PKCS#10, or CRMF and EMV through their encoders),
// request encoding, and decomposition of a received request into an
// unsigned certificate object after its self-signature is checked.
// Blocks handed to the caller come from T_malloc; the caller frees them.
#pragma once

#include "common/ioctx.h"
#include "common/ttypes.h"
#include "platform/asn1/asn1.h"
#include "platform/cryptokit/cryptokit.h"
#include "toolkit/algorithms/randobj.h"
#include "toolkit/names/attrs.h"
#include "toolkit/names/name.h"
#include "toolkit/objects/tkerrors.h"
#include "toolkit/x509/cert.h"
#include "toolkit/x509/extlist.h"

// Codes of the request modules beyond the shared table.
enum {
  TK_OUTPUT_CALLBACK = 302,  // the output callback refused the request
  TK_REQUEST_TOO_LARGE = 303,
};

// Largest request read from a stream, and the sizes of the scratch buffers.
enum {
  PKCS10_MAX_REQUEST = 0x7FFF,
  PKCS10_READ_CHUNK = 100000,
  PKCS10_SIGNATURE_MAX = 512,
  PKCS10_DIGEST_MAX = 64,
  PKCS10_PROTECTED_KEY_MAX = 2541,
};

// Validity of the certificate made from a request: two years of 365 days
// less one second.
enum { PKCS10_CERT_LIFETIME = 63071999 };

// Key-generation spec (the kind first; the other fields as the kind needs).
enum { KEYGEN_RSA = 1, KEYGEN_EC_PARAMETERS = 2, KEYGEN_EC_NAMED_CURVE = 5 };
typedef struct KEY_GEN_SPEC {
  int kind;
  unsigned int modulusBits;         // RSA
  int exponentChoice;               // RSA: non-zero 65537, zero 3
  B_ALGORITHM_OBJ ecParameters;     // EC with explicit parameters
  POINTER acceleratorTable;         // EC with explicit parameters, or null
  unsigned int curve;               // EC named curve: 1 P-256, 2 P-384
} KEY_GEN_SPEC;

// EC request spec of GeneratePKCS_ECRequest.
enum { EC_REQUEST_PARAMETERS_BER = 1, EC_REQUEST_GENERATE = 2, EC_REQUEST_NAMED_CURVE = 4 };
typedef struct EC_REQUEST_SPEC {
  int kind;
  unsigned int curve;        // named curve: 1 P-256, 2 P-384
  ITEM parametersBER;        // parameters as BER
  POINTER acceleratorTable;  // with the BER parameters, or null
  unsigned int generateBits;   // the two numbers of parameter generation
  unsigned int generateOption;
} EC_REQUEST_SPEC;

// Request formats of GenerateCertificateRequest.
enum { REQUEST_FORMAT_PKCS10 = 1, REQUEST_FORMAT_CRMF = 2, REQUEST_FORMAT_EMV = 3 };

// Receives a finished request; a non-zero answer gives 302.
typedef struct REQUEST_OUTPUT_CALLBACK {
  int (*callback)(const unsigned char *der, unsigned int len, void *userData);
  void *userData;
} REQUEST_OUTPUT_CALLBACK;

// Receives the new key pair: the public key's BER and the private key's
// encoding (password-protected when a password was given); both are wiped
// after the call. A non-zero answer gives 275.
typedef struct PRIVATE_KEY_CALLBACK {
  int (*callback)(const unsigned char *publicBER, unsigned int publicLen,
                  const unsigned char *privateKey, unsigned int privateLen, void *userData);
  void *userData;
} PRIVATE_KEY_CALLBACK;

// ---- Generation -----------------------------------------------------------------
// One request's arguments by name. Generation reads the key's fields
// (keySpec, random, and the protection and callback of the private key)
// and the form's; the PKCS#10 forms also read what the request says
// (subject, version, signatureType, attributes, the SKI and, with
// withExtensions, the extensions) and give the digest outputs.
typedef struct CERT_REQUEST_SPEC {
  const KEY_GEN_SPEC *keySpec;
  int format;           // REQUEST_FORMAT_*
  void *formatRequest;  // the CRMF_REQUEST_HOLDER or EMV_REQUEST_RECORD of formats 2 and 3
  // PKCS#10 with the extensions list as [3] IMPLICIT inside the
  // CertificationRequestInfo (a form of this toolkit, not of RFC 2986):
  // attributes optional, no SKI, signed without the random object.
  int withExtensions;
  NameObject subject;
  UINT4 version;  // 0-2
  int signatureType;
  AttributesObject attributes;      // or null
  ExtensionsListObject extensions;  // or null
  int skiMethod;       // 0 none; 1 or 2 a subjectKeyIdentifier of the new key is requested
  UINT4 skiParameter;  // the subjectKeyIdentifier's critical flag
  // Outputs, each may be null: the signature's digest of the
  // CertificationRequestInfo DER (the buffer at least 64 bytes).
  unsigned char *digest;
  unsigned int *digestLen;
  // The private key handed to keyCallback, password-protected when a
  // password is given.
  const unsigned char *password;
  unsigned int passwordLen;
  UINT4 pbeType;
  const PRIVATE_KEY_CALLBACK *keyCallback;
  RandomObject random;
  ERROR_CTX *errorCtx;
  A_SURRENDER_CTX *surrender;
} CERT_REQUEST_SPEC;

// The engine: a new key pair and its request. request: a new block
// (formats 1 and 2; may be null for the EMV format, which fills its
// record's outputs instead).
int GenerateKeyAndRequest(const CERT_REQUEST_SPEC *r, ITEM *request);

// The positional forms, for callers that pass the record's fields one by one.
// request: a new block (formats 1 and 2; the EMV format fills its record's
// outputs instead). formatRequest: the CRMF_REQUEST_HOLDER or EMV_REQUEST_RECORD
// of formats 2 and 3. skiParameter: the subjectKeyIdentifier's critical flag.
int GenerateCertificateRequest(ITEM *request, unsigned char *digest, unsigned int *digestLen,
                               NameObject subject, UINT4 version, int signatureType,
                               const KEY_GEN_SPEC *spec, AttributesObject attributes,
                               const unsigned char *password, unsigned int passwordLen,
                               UINT4 pbeType, int format, void *formatRequest, int skiMethod,
                               UINT4 skiParameter, RandomObject random,
                               const PRIVATE_KEY_CALLBACK *keyCallback, ERROR_CTX *errorCtx,
                               A_SURRENDER_CTX *surrender);
int GeneratePKCS_RSARequest(const REQUEST_OUTPUT_CALLBACK *output, unsigned char *digest,
                            unsigned int *digestLen, NameObject subject, UINT4 version,
                            int signatureType, unsigned int modulusBits, int exponentChoice,
                            AttributesObject attributes, const unsigned char *password,
                            unsigned int passwordLen, UINT4 pbeType, RandomObject random,
                            const PRIVATE_KEY_CALLBACK *keyCallback, ERROR_CTX *errorCtx,
                            A_SURRENDER_CTX *surrender);
int GeneratePKCS_RSARequestWithSKI(const REQUEST_OUTPUT_CALLBACK *output, unsigned char *digest,
                                   unsigned int *digestLen, NameObject subject, UINT4 version,
                                   int signatureType, unsigned int modulusBits,
                                   int exponentChoice, AttributesObject attributes,
                                   const unsigned char *password, unsigned int passwordLen,
                                   UINT4 pbeType, int skiMethod, UINT4 skiParameter,
                                   RandomObject random, const PRIVATE_KEY_CALLBACK *keyCallback,
                                   ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
// random must be an EC random object (null 304, another kind 464).
int GeneratePKCS_ECRequest(const REQUEST_OUTPUT_CALLBACK *output, unsigned char *digest,
                           unsigned int *digestLen, NameObject subject, UINT4 version,
                           int signatureType, const EC_REQUEST_SPEC *ecSpec,
                           AttributesObject attributes, const unsigned char *password,
                           unsigned int passwordLen, UINT4 pbeType, int skiMethod,
                           UINT4 skiParameter, RandomObject random,
                           const PRIVATE_KEY_CALLBACK *keyCallback, ERROR_CTX *errorCtx,
                           A_SURRENDER_CTX *surrender);
int GeneratePKCS_RSARequestV3(const REQUEST_OUTPUT_CALLBACK *output, unsigned char *digest,
                              unsigned int *digestLen, NameObject subject, UINT4 version,
                              int signatureType, unsigned int modulusBits, int exponentChoice,
                              AttributesObject attributes, ExtensionsListObject extensions,
                              const unsigned char *password, unsigned int passwordLen,
                              UINT4 pbeType, RandomObject random,
                              const PRIVATE_KEY_CALLBACK *keyCallback, ERROR_CTX *errorCtx,
                              A_SURRENDER_CTX *surrender);
// New DSA domain parameters with a prime p of primeBits bits (1024, 2048
// or 3072; q of 160, 224 or 256 bits), each a T_malloc block the caller
// frees. random must be a seeded random object (its codes as
// GetRandomAlgorithmObject gives them), though OpenSSL's DRBG supplies the
// randomness as for key generation; unused is not read. 304 null outputs;
// 274 another length or a kit failure; 256 memory; 267 cancelled.
int GenerateDSAParameterAlloc(ITEM *p, ITEM *q, ITEM *g, unsigned int primeBits,
                              RandomObject random, POINTER unused, A_SURRENDER_CTX *surrender);
// A new kit algorithm object holding EC parameters (the caller destroys it).
// This kit offers no explicit EC parameters: both kinds answer 295.
int GetECParamAlloc(B_ALGORITHM_OBJ *parameters, const EC_REQUEST_SPEC *ecSpec,
                    RandomObject random, A_SURRENDER_CTX *surrender);

// ---- Encoding -------------------------------------------------------------------
// A signed PKCS#10 request of a key pair made elsewhere, into a new block:
// the record's subject, version, signatureType, attributes, random and
// digest outputs (with withExtensions also its extensions).
int EncodeSignedPKCSRequest(const CERT_REQUEST_SPEC *r, const ITEM *publicKeyBER,
                            B_KEY_OBJ privateKey, ITEM *request);
// The positional forms.
// digest (at least 64 bytes) and digestLen may be null; with either, the
// signature's digest of the CertificationRequestInfo DER is returned.
int EncodePKCSRequestAlloc(ITEM *request, unsigned char *digest, unsigned int *digestLen,
                           NameObject subject, const ITEM *publicKeyBER, B_KEY_OBJ privateKey,
                           AttributesObject attributes, int signatureType, UINT4 version,
                           RandomObject random, ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
// The same with the extensions list as [3] IMPLICIT inside the
// CertificationRequestInfo (a form of this toolkit, not of RFC 2986).
int EncodePKCSRequestV3Alloc(ITEM *request, unsigned char *digest, unsigned int *digestLen,
                             NameObject subject, const ITEM *publicKeyBER, B_KEY_OBJ privateKey,
                             AttributesObject attributes, ExtensionsListObject extensions,
                             int signatureType, UINT4 version, ERROR_CTX *errorCtx,
                             A_SURRENDER_CTX *surrender);
// The DER CertificationRequestInfo alone (for signatures made elsewhere).
int EncodeUnsignedPKCSRequestAlloc(ITEM *info, NameObject subject, const ITEM *publicKeyInfo,
                                   AttributesObject attributes, UINT4 version);
// EC SubjectPublicKeyInfo from a curve OID element and the point as an OCTET
// STRING element; any null or empty argument 304.
int EncodeECPublicKeyWithNamedOIDAlloc(ITEM *spki, const ITEM *curveOID, const ITEM *point);
// Adds a subjectKeyIdentifier of the key to the extensionRequest attribute
// of *attributes (created when null), after copying `from` into it when
// given. Other requested extensions stay.
int CopyAndAddSKIToAttributesAlloc(AttributesObject *attributes, AttributesObject from,
                                   const ITEM *publicKeyInfo, int skiMethod, UINT4 skiParameter,
                                   ERROR_CTX *errorCtx);

// ---- Decomposition --------------------------------------------------------------
// Reads a DER or BER request from the stream, checks its self-signature over
// the CertificationRequestInfo as received, and sets the certificate object
// to an unsigned certificate: version 1, empty serial, issuer = subject =
// the request's subject, valid from now for PKCS10_CERT_LIFETIME seconds,
// the request's public key. attributes (optional) receives the request's
// attributes. Each call works on its own copy of the template.
int DecomposePKCSRequest(CertObject cert, unsigned char *digest, unsigned int *digestLen,
                         AttributesObject attributes, IO_CTX *input, ERROR_CTX *errorCtx,
                         A_SURRENDER_CTX *surrender);
int DecomposePKCSRequestWithNamePromotion(CertObject cert, unsigned char *digest,
                                          unsigned int *digestLen, AttributesObject attributes,
                                          IO_CTX *input, NAME_PROMOTE_FUNC chooser,
                                          ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
// Decodes a request (version at most 2); the ITEMs point into der. Any
// output may be null.
int DecodePKCSRequest(ITEM *info, ITEM *subject, ITEM *publicKeyInfo, AttributesObject attributes,
                      ITEM *signatureAlgorithm, ASN_BIT_STRING *signature, const ITEM *der,
                      ERROR_CTX *errorCtx);
int GetPKCSRequestVersion(UINT2 *version, const ITEM *request);
// The whole stream in a new block (PKCS10_MAX_REQUEST bytes at most: 303).
int ReadBlockAlloc(unsigned char **buffer, unsigned int *len, IO_CTX *input);

// Entries of the decomposition template (PKCS10_TEMPLATE_ENTRIES, its
// attributes entry at slot PKCS10_ATTRIBUTES_SLOT). Callers copy it and set
// the attributes entry of the copy for the request's version.
enum { PKCS10_TEMPLATE_ENTRIES = 29, PKCS10_ATTRIBUTES_SLOT = 5 };
extern const ASN_TEMPLATE PKCS10_REQUEST_TEMPLATE[PKCS10_TEMPLATE_ENTRIES];
// Decode handler: an INTEGER not above the UINT2 the slot holds, which it
// then replaces (266 above it).
int BERConstrainLessThanOrEqualUINT2(ASN_DECODE_RECORD *record, void *value);
// Sets the tag word of the first of count entries with the slot (285 when
// none has it).
int SetTemplateTypeByIndex(ASN_TEMPLATE *t, unsigned int count, unsigned int slot,
                           unsigned int tagWord);
// Attributes of a version-0 request: a DER-sorted SET; of other versions: an
// unsorted [0]. t is a caller's copy of PKCS10_REQUEST_TEMPLATE.
int MakeTemplate10(ASN_TEMPLATE *t);
int MakeTemplate16(ASN_TEMPLATE *t);
