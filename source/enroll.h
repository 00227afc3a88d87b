// The request encoders run inside a signer cycle (signercycle.h); each
// answers {"csr", "transaction_id", "nonce"} on success.
#pragma once


#include "common/ttypes.h"
#include "source/signerctx.h"

// Enrollment. IsPKCS10: whether the DER is a PKCS#10 request, a browser key
// request or a SubjectPublicKeyInfo (each checked as the toolkit reads it,
// signatures included), with its PKCSReq kind (crsbody.h).
bool IsPKCS10(const ITEM *der, int *kind);
int EncodePKCSReq(THSignerContext *ctx, const THKQ_NAME *request, THKQ_NAME **answer);

// Queries. ConvertName: the Name DER of a printable distinguished name in
// a new T_malloc block (out cleared first); 0 or the toolkit status of the
// first failing step.
int ConvertName(const char *text, ITEM *out);
int EncodeGetCRL(THSignerContext *ctx, const THKQ_NAME *request, THKQ_NAME **answer);
int EncodeGetCert(THSignerContext *ctx, const THKQ_NAME *request, THKQ_NAME **answer);

// Revocation and pass-through. ConvertPrintableAttributeToUpperAlloc: a new
// T_malloc copy of the text with every attribute type (the text before an
// '=' back to the previous ',' or the start) upper-cased; null for null or
// when memory runs out.
char *ConvertPrintableAttributeToUpperAlloc(const char *text);
int EncodeRevReq(THSignerContext *ctx, const THKQ_NAME *request, THKQ_NAME **answer);
int EncodePassThru(THSignerContext *ctx, const THKQ_NAME *request, THKQ_NAME **answer);
