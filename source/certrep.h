// Decoding a CA answer (CertRep or RevResp): the signature by the
// administrator certificate or a renewal of it, the envelope opened with the
// RA key, the CRS attributes, and the body's certificate or CRL and
// registration information as a name/value list. Every check runs before
// the configured CA and administrator certificate files are renewed.
#pragma once

#include "include/thkq.h"
#include "source/signerctx.h"

// Name text of the operation in messages.
#define DECODE_CERTREP_ROUTINE "DecodeCertRep"

// The operation on a started context. *answer gets the list built (also
// with some failures: a regInfo text that does not parse) or null. 0 or the
// API status of the failing step, each logged.
int DecodeCertRep(THSignerContext *ctx, const char *answerText, THKQ_NAME **answer);
