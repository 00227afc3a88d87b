// Attribute certificates (RFC 3281, versions 1 and 2): signed values whose
// toBeSigned is an AttributeCertificateInfo, decoded lazily into an AC_INFO
// record and exposed as an editable AC_FIELDS record. Version-1 certificates
// are read and written in their own layout but held in the version-2 form of
// their names. Failures reach the caller as 444 (reading the object), 445
// (decoding), 256 (memory) unless said otherwise.
#pragma once

#include "common/ttypes.h"
#include "platform/asn1/asn1.h"
#include "toolkit/algorithms/signedval.h"
#include "toolkit/names/attrs.h"
#include "toolkit/names/gtime.h"
#include "toolkit/objects/memobj.h"
#include "toolkit/objects/tkerrors.h"
#include "toolkit/x509/acname.h"
#include "toolkit/x509/extlist.h"

typedef MemoryObject ACObject;

// The decoded AttributeCertificateInfo: a data block of the certificate,
// read-only for callers. The ITEMs point into the certificate's toBeSigned
// DER or into blocks of the certificate, and stay valid until it is loaded
// or set anew.
typedef struct AC_INFO {
  UINT2 version;        // 0 v1, 1 v2
  ITEM holder;          // Holder DER in the v2 form (a v1 subject recoded)
  ITEM issuer;          // issuer DER in the v2Form (v1Form GeneralNames wrapped under [0])
  ITEM signature;       // AlgorithmIdentifier, whole DER
  ITEM serialNumber;    // two's complement, shortest form
  GTIME notBefore;
  GTIME notAfter;
  ITEM attributes;      // contents of the attributes SEQUENCE OF
  ITEM spare;           // never filled
  ITEM extensions;      // the Extensions SEQUENCE OF, empty when absent
} AC_INFO;

// The editable fields. Objects of a record handed out by GetACFields belong
// to the certificate (children of its fields object).
typedef struct AC_FIELDS {
  UINT2 version;  // 0 v1, 1 v2
  ACNameObject holder;
  ACNameObject issuer;
  int signatureType;  // number of SIGNATURE_ALGORITHM_MAP
  ITEM serialNumber;  // without leading zero bytes
  GTIME notBefore;
  GTIME notAfter;
  AttributesObject attributes;
  ExtensionsListObject extensions;
} AC_FIELDS;

extern const ASN_TEMPLATE AC_CERT_TEMPLATE[];
extern const ASN_TEMPLATE AC_CERT_VERSION_TEMPLATE[];
extern const HANDLER_INFO HANDLER_AC_INFO;

void FinalizeACObject(UINT4 *typeId, POINTER body);
void FinalizeACFieldsObject(UINT4 *typeId, POINTER body);
// 290 becomes 444, any other failure 445.
int PromoteACError(const char *context, int code, ERROR_CTX *errorCtx);

int CreateACObject(ACObject *handle);
int DestroyACObject(ACObject *handle);
// Signed certificate from BER (recoded to DER; DER comes back unchanged).
int SetACBER(ACObject ac, const ITEM *ber, ERROR_CTX *errorCtx);
// Signed certificate from DER, copied as it is.
int SetACDER(ACObject ac, const ITEM *der, ERROR_CTX *errorCtx);
// Unsigned certificate from an AttributeCertificateInfo in BER.
int SetACInnerBER(ACObject ac, const ITEM *ber, ERROR_CTX *errorCtx);
// Outputs point into the certificate.
int GetACDER(ITEM *der, ACObject ac, ERROR_CTX *errorCtx);
int GetACInnerDER(ITEM *inner, ACObject ac, ERROR_CTX *errorCtx);
int GetACSignature(ASN_BIT_STRING **signature, ACObject ac, ERROR_CTX *errorCtx);
int GetACInfo(AC_INFO **info, ACObject ac, ERROR_CTX *errorCtx);
int GetACSignatureAlgorithmID(ITEM *algId, ACObject ac, ERROR_CTX *errorCtx);
// Appends the signature to an unsigned certificate.
int AddACSignature(ACObject ac, const unsigned char *signature, unsigned int len,
                   ERROR_CTX *errorCtx);
// The fields child, null while not made.
int GetACFieldsObject(MemoryObject **slot, ACObject ac, ERROR_CTX *errorCtx);

// 304 null out; 270 a bad fields object.
int GetACFields(AC_FIELDS *fields, ACObject ac, ERROR_CTX *errorCtx);
// Re-encodes the toBeSigned from the record; the certificate is then
// unsigned. Every input is checked before anything changes: 304 null record,
// 321 version above 1, 323 notBefore after notAfter, 258 attributes missing
// or empty, 274 an empty serial, 296 a holder or issuer without a form (or of
// the wrong kind), 458 names without a form in version 1.
int SetACFields(ACObject ac, const AC_FIELDS *fields, ERROR_CTX *errorCtx);

// Version of a signed or inner DER (0 when absent).
int GetACVersionFrDER(UINT2 *version, const ITEM *der, ERROR_CTX *errorCtx);
int GetACVersionFrInnerDER(UINT2 *version, const ITEM *inner, ERROR_CTX *errorCtx);
// A new name of the kind holding a copy of the DER, adopted by parent.
int CreateChildACNameFromDER(ACNameObject *name, const ITEM *der, MemoryObject parent, int kind,
                             ERROR_CTX *errorCtx);

// Handler-table functions.
int EncodeACStub(ITEM *inner, MemoryObject fields, ERROR_CTX *errorCtx);
int AllocACInfoAndDecodeInnerDER(POINTER *record, const ITEM *inner, MemoryObject ac,
                                 ERROR_CTX *errorCtx);
// The toBeSigned from the fields object (a new T_malloc block).
int EncodeACCertInnerDERAlloc(ITEM *inner, MemoryObject fields, ERROR_CTX *errorCtx);
// The toBeSigned from a record (a new T_malloc block): 321 version above 1,
// 458 names without a version-1 form.
int EncodeACInnerDERFromInfoAlloc(ITEM *inner, const AC_INFO *info);
