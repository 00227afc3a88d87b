// The frame of the exports that run a whole signer cycle: pick the context
// (a null one is glibContext, given the path and the request, and held
// for the whole cycle: see globallock.h), start it, run the operation on
// the request it carries, clean up in every case.
#pragma once

#include "source/signerctx.h"

// An operation on a started context; its status is the export's result.
typedef int (*SIGNER_OPERATION)(THSignerContext *ctx, const THKQ_NAME *request,
                                THKQ_NAME **answer);

// A null answer is refused with THKQ_E_INTERNAL and a log line; else
// *answer is cleared first. A context still holding an earlier start is
// cleaned up before it starts again (also in THKQ_InitSigner). The operation gets the context's override list
// when set, else its request list. The result is the start's status when it
// fails (logged as the start's failure when logStartFailure is set, which
// only THKQ_DecodeCertRep does), else the operation's.
int RunSignerCycle(const THKQ_NAME *request, THKQ_NAME **answer, const char *configPath,
                   THSignerContext *ctx, SIGNER_OPERATION operation, bool logStartFailure);
