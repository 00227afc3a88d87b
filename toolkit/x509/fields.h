// Certificate and CRL field records: flat records of values and object
// handles that callers read from a certificate or CRL and set back to build a
// new toBeSigned. The record lives in a fields object, a child of the
// certificate or CRL, made once; its names, extensions and CRL entries are
// children of the fields object. Handles in a record handed out stay owned
// by the certificate or CRL.
#pragma once

#include "common/ttypes.h"
#include "platform/asn1/asn1.h"
#include "platform/cryptokit/cryptokit.h"
#include "toolkit/x509/cert.h"
#include "toolkit/x509/crl.h"
#include "toolkit/x509/crlentries.h"
#include "toolkit/x509/extlist.h"
#include "toolkit/names/name.h"

typedef struct CERT_FIELDS {
  UINT4 version;                     // 0, 1 or 2
  ITEM serialNumber;                 // two's complement, shortest form
  int signatureType;                 // number of SIGNATURE_ALGORITHM_MAP
  NameObject issuer;
  UINT4 notBefore;                   // seconds since 1970
  UINT4 notAfter;
  NameObject subject;
  ITEM subjectPublicKeyInfo;         // whole DER
  ExtensionsListObject extensions;
} CERT_FIELDS;

typedef struct CRL_FIELDS {
  UINT4 version;                     // 0 when absent
  int signatureType;
  NameObject issuer;
  UINT4 thisUpdate;
  UINT4 nextUpdate;
  CRLEntriesObject entries;
  ExtensionsListObject extensions;
} CRL_FIELDS;

extern const ASN_TEMPLATE CRL_ENTRIES_TEMPLATE[];
extern const ASN_TEMPLATE PUBLIC_KEY_TEMPLATE[];

void FinalizeCertFieldsObject(UINT4 *typeId, POINTER body);
void FinalizeCRLFieldsObject(UINT4 *typeId, POINTER body);

int GetCertFields(CERT_FIELDS *fields, CertObject cert, ERROR_CTX *errorCtx);
// Re-encodes the toBeSigned from the record; the certificate is then
// unsigned. 323 when notAfter precedes notBefore, 321 for a version that does
// not go with the extensions.
int SetCertFields(CertObject cert, const CERT_FIELDS *fields, ERROR_CTX *errorCtx);
int EncodeCertInnerDERAlloc(ITEM *inner, MemoryObject fields, ERROR_CTX *errorCtx);

int GetCRLFields(CRL_FIELDS *fields, CRLObject crl, ERROR_CTX *errorCtx);
int SetCRLFields(CRLObject crl, const CRL_FIELDS *fields, ERROR_CTX *errorCtx);
int EncodeCRLInnerDERAlloc(ITEM *inner, MemoryObject fields, ERROR_CTX *errorCtx);

// A name holding a copy of the DER, adopted by parent; null on failure.
int CreateChildNameFromDER(NameObject *name, const ITEM *der, MemoryObject parent,
                           ERROR_CTX *errorCtx);
// Sets the name `to` from the DER of `from`.
int CopyNameByDER(NameObject to, NameObject from, ERROR_CTX *errorCtx);
int GetSignatureTypeFromID(int *number, const ITEM *algId, ERROR_CTX *errorCtx);
// algId points into the kit algorithm object, valid while it lives unchanged.
int GetSignatureAlgorithmIDFromType(ITEM *algId, int number, B_ALGORITHM_OBJ obj,
                                    ERROR_CTX *errorCtx);
// The public-key BIT STRING's bytes, pointing into the key DER.
int GetPublicKeyBits(ITEM *bits, const ITEM *spki);
// 1 when two extensions of the certificate share an OID.
int HasDuplicateExtensions(int *duplicate, CertObject cert, ERROR_CTX *errorCtx);

// CRL entry codec handlers (the entry record is internal to the codec).
int BERGetCRLSerialNumber(ASN_DECODE_RECORD *record, void *entry);
int BERGetCRLRevocationTime(ASN_DECODE_RECORD *record, void *entry);
int BERSetEntryExtension(ASN_DECODE_RECORD *record, void *entry);
int BERGetCRLEntry(ASN_DECODE_RECORD *record, void *entry);
int BERIsNewCRLEntry(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *entry);
int BERSetCRLSerialNumber(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *entry);
int BERSetCRLRevocationTime(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *entry);
