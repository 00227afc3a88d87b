// CRMF certificate request messages (RFC 2511 / RFC 4211): a CertReqMsg with
// its CertRequest (certReqId, CertTemplate, controls), proof of possession
// by signature, and regInfo. Encoding signs the CertRequest with the new
// key; decoding checks that signature over the CertRequest as received.
#pragma once

#include "common/ttypes.h"
#include "platform/asn1/asn1.h"
#include "platform/cryptokit/cryptokit.h"
#include "toolkit/algorithms/randobj.h"
#include "toolkit/names/attrs.h"
#include "toolkit/names/name.h"
#include "toolkit/objects/tkerrors.h"
#include "toolkit/x509/extlist.h"

// Codes of this module beyond the shared table.
enum {
  TK_BAD_CERT_REQ_MSG = 433,      // the CertReqMsg does not decode
  TK_POP_NOT_SUPPORTED = 434,     // raVerified, keyEncipherment, keyAgreement
};

// Present-fields flags of the CertTemplate.
enum {
  CRMF_VERSION = 0x8000,
  CRMF_SERIAL_NUMBER = 0x4000,
  CRMF_SIGNING_ALG = 0x2000,
  CRMF_ISSUER = 0x1000,
  CRMF_NOT_BEFORE = 0x800,
  CRMF_NOT_AFTER = 0x400,
  CRMF_SUBJECT = 0x200,
  CRMF_PUBLIC_KEY = 0x100,
  CRMF_EXTENSIONS = 0x80,
};

// One request. Controls and regInfo: each attribute type is one {OID,
// value} entry (its first value). After DecodeCRMFRequestAlloc every
// pointer and object in the record is the caller's: release them with
// FreeCRMFRequest.
typedef struct CRMF_REQUEST {
  ITEM certReqId;                   // magnitude of a non-negative INTEGER
  UINT2 presentFields;              // CRMF_* flags
  UINT2 version;
  ITEM *serialNumber;               // magnitude
  int signingAlg;                   // signature number
  NameObject issuer;
  UINT4 notBefore;                  // seconds since 1970
  UINT4 notAfter;
  NameObject subject;
  ITEM publicKey;                   // SubjectPublicKeyInfo DER
  ExtensionsListObject extensions;
  AttributesObject controls;
  int popVerified;                  // 1: a signature proof of possession verified
  int popSignatureType;             // its signature number
  AttributesObject regInfo;
} CRMF_REQUEST;

// What key generation hands to the encoder: the request in the second word.
typedef struct CRMF_REQUEST_HOLDER {
  void *reserved;
  CRMF_REQUEST *request;
} CRMF_REQUEST_HOLDER;

extern const ASN_TEMPLATE CRMF_CERT_REQ_TEMPLATE[];
extern const ASN_TEMPLATE CRMF_CERT_MSG_TEMPLATE[];

// A signed CertReqMsg for the key pair into a new block; the record's
// popSignatureType names the proof-of-possession signature. The record is
// left as it was. random is not used.
int EncodeCRMFRequestAlloc(ITEM *der, const CRMF_REQUEST_HOLDER *holder,
                           const ITEM *publicKeyBER, B_KEY_OBJ privateKey, RandomObject random,
                           ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
// The DER CertRequest alone (a new block).
int GetCertRequestDERAlloc(ITEM *der, const CRMF_REQUEST *request, ERROR_CTX *errorCtx);
// Fills a cleared record from a CertReqMsg and checks its proof of
// possession. On failure the record holds nothing to release.
int DecodeCRMFRequestAlloc(CRMF_REQUEST *request, const ITEM *certReqMsg, ERROR_CTX *errorCtx,
                           A_SURRENDER_CTX *surrender);
// Fills a cleared record from a CertRequest (no signature check).
int DecodeCRMFCertRequestAlloc(CRMF_REQUEST *request, const ITEM *certRequest);
// Releases what a decoder allocated and clears the record.
void FreeCRMFRequest(CRMF_REQUEST *request);

// Template handlers; the slot value of the decode handlers is the record.
int BERSetOptNonNegativeInteger(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *item);
int BERIsNewRegInfos(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *cursor);
int BERGetNewRegInfo(ASN_DECODE_RECORD *record, void *cursor);
int BERGetCertVersion(ASN_DECODE_RECORD *record, void *request);
int BERGetLargeInteger(ASN_DECODE_RECORD *record, void *item);
int BERGetSerialNumberAlloc(ASN_DECODE_RECORD *record, void *request);
int BERGetCertIssuerName(ASN_DECODE_RECORD *record, void *request);
int BERGetCertSubjectName(ASN_DECODE_RECORD *record, void *request);
int BERGetPublicKeyAlloc(ASN_DECODE_RECORD *record, void *request);
int BERGetCertExtensions(ASN_DECODE_RECORD *record, void *request);
int BERGetCertSignAlgID(ASN_DECODE_RECORD *record, void *request);
int BERGetPOPSignAlg(ASN_DECODE_RECORD *record, void *pop);
int BERPOPNotSupported(ASN_DECODE_RECORD *record, void *unused);
