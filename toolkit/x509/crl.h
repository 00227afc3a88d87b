// CRL objects: signed values holding one X.509 CRL, decoded lazily into a
// CRL_INFO record, with the lookup of one serial number's revocation time;
// and CRL lists (object lists of CRL objects with a flags word each). Every
// failure reaches the caller as 272 (decoding) or 273 (reading the object),
// memory as 256, "not listed" as 298.
#pragma once

#include "common/ttypes.h"
#include "platform/asn1/asn1.h"
#include "toolkit/objects/memobj.h"
#include "toolkit/objects/objlist.h"
#include "toolkit/algorithms/signedval.h"
#include "toolkit/objects/tkerrors.h"

typedef MemoryObject CRLObject;
typedef ObjectListObject CRLListObject;

// The decoded TBSCertList: a data block of the CRL; ITEMs point into its
// toBeSigned DER.
typedef struct CRL_INFO {
  UINT4 version;              // 0 when absent
  ITEM crlExtensions;         // contents of the [0] wrapper, empty when absent
  ITEM signature;             // AlgorithmIdentifier, whole DER
  ITEM issuer;                // Name, whole DER
  UINT4 thisUpdate;           // seconds since 1970
  UINT4 nextUpdate;
  ITEM revokedCertificates;   // the whole SEQUENCE OF, empty when absent
} CRL_INFO;

extern const ASN_TEMPLATE CRL_TEMPLATE[];
extern const ASN_TEMPLATE REVOCATION_TIME_TEMPLATE[];
// The CRL kind's handler table.
extern const HANDLER_INFO CRL_HANDLER_INFO;

typedef int (*CRL_INNER_ENCODER)(ITEM *inner, MemoryObject fields, ERROR_CTX *errorCtx);

void FinalizeCRLObject(UINT4 *typeId, POINTER body);
int PromoteCRLError(const char *context, int code, ERROR_CTX *errorCtx);

int CreateCRLObject(CRLObject *handle);
int SetCRL_BER(CRLObject crl, const ITEM *ber, ERROR_CTX *errorCtx);
int SetCRL_DER(CRLObject crl, const ITEM *der, ERROR_CTX *errorCtx);
int SetCRLInnerBER(CRLObject crl, const ITEM *ber, ERROR_CTX *errorCtx);
// TBSCertList DER from a record (new T_malloc block).
int EncodeCRLInnerDERFromInfoAlloc(ITEM *inner, const CRL_INFO *info);
int EncodeCRLInnerDERFromFields(CRLObject crl, CRL_INNER_ENCODER encoder, ERROR_CTX *errorCtx);
int AddCRLSignature(CRLObject crl, const unsigned char *signature, unsigned int len,
                    ERROR_CTX *errorCtx);
int GetCRL_DER(ITEM *der, CRLObject crl, ERROR_CTX *errorCtx);
int GetCRLInnerDER(ITEM *inner, CRLObject crl, ERROR_CTX *errorCtx);
int GetCRLInfo(CRL_INFO **info, CRLObject crl, ERROR_CTX *errorCtx);
int GetCRLSignature(ASN_BIT_STRING **signature, CRLObject crl, ERROR_CTX *errorCtx);
int GetCRLFieldsObject(MemoryObject **slot, CRLObject crl, ERROR_CTX *errorCtx);
int GetCRLSignatureAlgorithmID(ITEM *algId, CRLObject crl, ERROR_CTX *errorCtx);
// Revocation time of a serial (two's-complement octets; octets that only
// repeat the sign are ignored); 298 when not listed.
// The first entry with the serial answers.
int GetCRLRevocationTime(UINT4 *time, CRLObject crl, const unsigned char *serial,
                         unsigned int serialLen, ERROR_CTX *errorCtx);
int DestroyCRLObject(CRLObject *handle);

int EncodeCRLStub(ITEM *inner, MemoryObject fields, ERROR_CTX *errorCtx);
int AllocCRLInfoAndDecodeInnerDER(POINTER *record, const ITEM *inner, MemoryObject crl,
                                  ERROR_CTX *errorCtx);
// Adds one to the counter its slot points at for a true BOOLEAN.
int BERGetCriticalExtensionCount(ASN_DECODE_RECORD *record, void *counter);

// ---- CRL lists ------------------------------------------------------------------------
int CreateCRLListObject(CRLListObject *handle);
int GetCRLListCount(unsigned int *count, CRLListObject list);
int GetCRLListCRL(CRLObject *crl, UINT4 *flags, CRLListObject list, unsigned int index);
int AddCRLListCRL_BER(unsigned int *index, CRLListObject list, const ITEM *ber, UINT4 flags,
                      ERROR_CTX *errorCtx);
int AddCRLListUniqueCRL_DER(unsigned int *index, CRLListObject list, const ITEM *der,
                            UINT4 unused, ERROR_CTX *errorCtx);
int DeleteCRLListCRL(CRLListObject list, unsigned int index);
int DestroyCRLListObject(CRLListObject *handle);
