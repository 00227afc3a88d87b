// Decoding a CA answer (CertRep or RevResp): the signature by the
// administrator certificate or a renewal of it, the envelope opened with the
// RA key, the CRS attributes, and the body's certificate or CRL and
// registration information as a name/value list. Every check runs before
// the configured CA and administrator certificate files are renewed.
#pragma once

#include "include/thkq.h"
#include "source/signerctx.h"
#include "toolkit/messages/crsbody.h"

// Name text of the operation in messages.
#define DECODE_CERTREP_ROUTINE "DecodeCertRep"

// The operation on a started context. *answer gets the list built (also
// with some failures: a regInfo text that does not parse) or null. 0 or the
// API status of the failing step, each logged.
int DecodeCertRep(THSignerContext *ctx, const char *answerText, THKQ_NAME **answer);

// The body of an opened answer, read with decode (GetCRSCertRep): a CertRep
// SEQUENCE, or else one element whose contents are the regInfo text; body
// points into content. 0; THKQ_E_ANSWER_ATTRIBUTE (logged) when the content
// is neither; THKQ_E_INTERNAL (logged) when decode ran out of memory, for
// the content is then not known to be anything else.
int ReadCertRepBody(CRS_CERTREP *body, const ITEM &content,
                    int (*decode)(CRS_CERTREP *, const ITEM *) = GetCRSCertRep);
