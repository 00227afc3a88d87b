// Certificate objects: signed values holding one X.509 certificate, decoded
// lazily into a CERT_INFO record, and certificate lists (object lists of
// certificate objects with a flags word each). Every failure reaches the
// caller as 269 (decoding) or 270 (reading the object), memory as 256.
#pragma once

#include "common/ttypes.h"
#include "platform/asn1/asn1.h"
#include "toolkit/objects/memobj.h"
#include "toolkit/objects/objlist.h"
#include "toolkit/objects/owned.h"
#include "toolkit/algorithms/signedval.h"
#include "toolkit/objects/tkerrors.h"

typedef MemoryObject CertObject;
typedef ObjectListObject CertListObject;

// The decoded TBSCertificate: a data block of the certificate, read-only for
// callers. The ITEMs point into the certificate's toBeSigned DER and stay
// valid until the certificate is loaded or set anew.
typedef struct CERT_INFO {
  UINT2 version;              // 0 (v1), 1 (v2), 2 (v3); 0 without the wrapper
  ITEM serialNumber;          // two's-complement contents, shortest form
  ITEM signature;             // AlgorithmIdentifier, whole DER
  ITEM issuer;                // Name, whole DER
  UINT4 notBefore;            // seconds since 1970
  UINT4 notAfter;
  ITEM subject;               // Name, whole DER
  ITEM subjectPublicKeyInfo;  // whole DER
  ITEM extensions;            // the whole [3] element, empty when absent
} CERT_INFO;

extern const ASN_TEMPLATE CERT_TEMPLATE_V3[];
extern const HANDLER_INFO HANDLER_INFO_V3;

// Encoder of the toBeSigned from a fields object (a new T_malloc block).
typedef int (*CERT_INNER_ENCODER)(ITEM *inner, MemoryObject fields, ERROR_CTX *errorCtx);

void FinalizeCertObject(UINT4 *typeId, POINTER body);
int PromoteCertError(const char *context, int code, ERROR_CTX *errorCtx);

int CreateCertObject(CertObject *handle);
// Signed certificate from BER (kept as DER).
int SetCertBER(CertObject cert, const ITEM *ber, ERROR_CTX *errorCtx);
// Signed certificate from DER, copied as it is.
int SetCertDER(CertObject cert, const ITEM *der, ERROR_CTX *errorCtx);
// Unsigned certificate from a TBSCertificate in BER.
int SetCertInnerBER(CertObject cert, const ITEM *ber, ERROR_CTX *errorCtx);
int SetCertInfo(CertObject cert, const CERT_INFO *info, ERROR_CTX *errorCtx);
// TBSCertificate DER (new T_malloc block); 321 for extensions below v3 or a
// v3 record without them.
int EncodeCertInnerDERFromInfoAlloc(ITEM *inner, const CERT_INFO *info);
int EncodeCertInnerDERFromFields(CertObject cert, CERT_INNER_ENCODER encoder,
                                 ERROR_CTX *errorCtx);
int AddCertSignature(CertObject cert, const unsigned char *signature, unsigned int len,
                     ERROR_CTX *errorCtx);
// Outputs point into the certificate.
int GetCertDER(ITEM *der, CertObject cert, ERROR_CTX *errorCtx);
int GetCertInnerDER(ITEM *inner, CertObject cert, ERROR_CTX *errorCtx);
int GetCertInfo(CERT_INFO **info, CertObject cert, ERROR_CTX *errorCtx);
int GetCertSignature(ASN_BIT_STRING **signature, CertObject cert, ERROR_CTX *errorCtx);
int GetCertFieldsObject(MemoryObject **slot, CertObject cert, ERROR_CTX *errorCtx);
int GetCertSignatureAlgorithmID(ITEM *algId, CertObject cert, ERROR_CTX *errorCtx);
// A certificate that is a child only loses the caller's handle.
int DestroyCertObject(CertObject *handle);
using CertOwner = Owned<CertObject, DestroyCertObject>;

// Handler-table functions.
int EncodeCertStub(ITEM *inner, MemoryObject fields, ERROR_CTX *errorCtx);
int AllocCertInfoAndDecodeInnerDER_V3(POINTER *record, const ITEM *inner, MemoryObject cert,
                                      ERROR_CTX *errorCtx);

// ---- Certificate lists --------------------------------------------------------------
int CreateCertListObject(CertListObject *handle);
int GetCertListCount(unsigned int *count, CertListObject list);
// The certificate stays owned by the list; flags may be null.
int GetCertListCert(CertObject *cert, UINT4 *flags, CertListObject list, unsigned int index);
// A signed certificate, else an unsigned TBSCertificate; index may be null.
int AddCertListCertBER(unsigned int *index, CertListObject list, const ITEM *ber, UINT4 flags,
                       ERROR_CTX *errorCtx);
// Adds nothing (and answers 0) when a byte-identical certificate is listed.
int AddCertListUniqueCertDER(unsigned int *index, CertListObject list, const ITEM *der,
                             UINT4 unused, ERROR_CTX *errorCtx);
int DeleteCertListCert(CertListObject list, unsigned int index);
int DestroyCertListObject(CertListObject *handle);
using CertListOwner = Owned<CertListObject, DestroyCertListObject>;

// Deletes each certificate from index `from` on that keep(cert, flags, &kept)
// leaves unkept, walking from the end so that a deletion moves no
// certificate still to be seen; a non-zero answer of keep stops the walk
// with it.
template <typename Keep>
int KeepCertListCerts(CertListObject list, Keep keep, unsigned int from = 0) {
  unsigned int count = 0;
  if (int rc = GetCertListCount(&count, list)) return rc;
  for (unsigned int i = count; i-- > from;) {
    CertObject cert = nullptr;
    UINT4 flags = 0;
    if (int rc = GetCertListCert(&cert, &flags, list, i)) return rc;
    bool kept = true;
    if (int rc = keep(cert, flags, &kept)) return rc;
    if (!kept) {
      if (int rc = DeleteCertListCert(list, i)) return rc;
    }
  }
  return 0;
}
