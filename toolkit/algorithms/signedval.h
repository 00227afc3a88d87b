// Signed values: SIGNED { toBeSigned, signature algorithm, signature }, the
// shape certificates, CRLs and attribute certificates share. One object keeps
// whichever forms it has and derives the others on demand through its kind's
// HANDLER_INFO table.
#pragma once

#include "common/ttypes.h"
#include "platform/asn1/asn1.h"
#include "toolkit/objects/memobj.h"
#include "toolkit/objects/sharedbytes.h"
#include "toolkit/objects/tkerrors.h"

// SIGNED { toBeSigned, AlgorithmIdentifier, BIT STRING }; slots 1 and 2 take
// whole encodings, slot 3 an ASN_BIT_STRING.
extern const ASN_TEMPLATE SIGNED_VALUE_TEMPLATE[];

typedef struct HANDLER_INFO {
  // The kind's type function.
  FINALIZE_FUNC typeFunc;
  // The signature AlgorithmIdentifier of the decoded inner record; *algId
  // points into data the object owns.
  int (*getSignatureAlgorithmID)(ITEM *algId, MemoryObject obj, ERROR_CTX *errorCtx);
  // toBeSigned DER from the fields child: a new T_malloc block.
  int (*encodeInnerDER)(ITEM *inner, MemoryObject fields, ERROR_CTX *errorCtx);
  // Decodes the toBeSigned into a record allocated as a data block of obj.
  int (*allocAndDecodeInner)(POINTER *record, const ITEM *inner, MemoryObject obj,
                             ERROR_CTX *errorCtx);
} HANDLER_INFO;

// Body of a signed-value object. The ITEMs point into data blocks of the
// object: innerDER into signedDER when it was split from it.
typedef struct {
  ITEM signedDER;
  ITEM innerDER;
  POINTER innerInfo;
  ASN_BIT_STRING signature;  // data null while unsigned
  MemoryObject fields;
} SIGNED_VALUE;

int CreateSignedValueObject(MemoryObject *handle, const HANDLER_INFO *handler);
// The object takes the T_malloc block in *signedDER whatever the result, and
// the caller's ITEM is cleared. The answer is that of decoding the inner
// record; the object keeps the DER even when that fails.
int AdoptAndSetSignedValueDER(MemoryObject handle, ITEM *signedDER, const HANDLER_INFO *handler,
                              ERROR_CTX *errorCtx);
// The same for bytes of a shared block (sharedbytes.h): the object keeps
// the hold (consumed whatever the result) and reads the bytes where they
// lie, at signedDER->data (within the hold).
int HoldAndSetSignedValueDER(MemoryObject handle, SHARED_HOLD **hold, const ITEM *signedDER,
                             const HANDLER_INFO *handler, ERROR_CTX *errorCtx);
// Takes the block as AdoptAndSetSignedValueDER does, without reading it,
// and hands back the body: for a caller that sets the split and the decoded
// record itself, from the same bytes decoded before.
int AdoptSignedValueDERAsRead(SIGNED_VALUE **body, MemoryObject handle, ITEM *signedDER,
                              const HANDLER_INFO *handler);
// The same with a toBeSigned DER; the object is then unsigned.
int AdoptAndSetSignedValueInnerDER(MemoryObject handle, ITEM *innerDER,
                                   const HANDLER_INFO *handler, ERROR_CTX *errorCtx);
// Stores a copy with 0 unused bits; 290 when a signature is already there.
int AddSignedValueSignature(MemoryObject handle, const unsigned char *signature, unsigned int len,
                            const HANDLER_INFO *handler);
// Outputs point into the object.
int GetSignedValueDER(ITEM *out, MemoryObject handle, const HANDLER_INFO *handler,
                      ERROR_CTX *errorCtx);
int GetSignedValueInnerDER(ITEM *out, MemoryObject handle, const HANDLER_INFO *handler,
                           ERROR_CTX *errorCtx);
int GetSignedValueInnerInfo(POINTER *record, MemoryObject handle, const HANDLER_INFO *handler,
                            ERROR_CTX *errorCtx);
int GetSignedValueSignature(ASN_BIT_STRING **signature, MemoryObject handle,
                            const HANDLER_INFO *handler);
int GetSignedValueFieldsObject(MemoryObject **slot, MemoryObject handle,
                               const HANDLER_INFO *handler);
int DestroySignedValueObject(MemoryObject *handle);
// The toBeSigned of any signed encoding; points into the input.
int GetSignedInnerDER(ITEM *inner, const ITEM *signedDER);
