// Certificates decoded before, remembered by their exact bytes: setting the
// same bytes again copies the split and the decoded record instead of
// reading them again (a decoding depends on the bytes alone). Only what a
// successful SetCertBER read from DER it kept unchanged is remembered, so a
// hit answers what that decoding answered. Bounded in count and size;
// internal to the certificate object.
#pragma once

#include "toolkit/x509/cert.h"

// True when the bytes were remembered: the object is then set from them
// (its old content gone, as any set does) and *status is the set's answer
// (0, or a memory failure that left the object as a failed set does).
bool SetCertFromMemo(int *status, CertObject cert, const ITEM *der, ERROR_CTX *errorCtx);

// Remembers the decoding the object holds: its DER, where its toBeSigned
// and signature lie, and its decoded record.
void RememberCertDecoding(CertObject cert);

// Sets served from memory since the process started (for tests).
unsigned long CertMemoHits(void);
// Forgets every certificate (for benchmarks that start cold).
void CertMemoClear(void);

// Forget the AlgorithmIdentifiers this thread recognised in certificates
// and CRLs it read (sigtype.cpp) and those it wrote for signature numbers
// (certfields.cpp), for the same benchmarks.
void ClearRecognisedSignatureMemo(void);
void ClearWrittenSignatureMemo(void);
