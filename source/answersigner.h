// Who may sign a CA answer, and which of its certificates renew the
// configured ones. The configured administrator certificate signs answers;
// a renewal of it (same subject DER, issued by the configured CA
// certificate, later notAfter) may stand in for it. A renewal of the CA
// certificate has its subject and issuer DER, is signed by the configured
// root and ends later. Nothing here changes the context or a file.
#pragma once

#include "source/signerctx.h"

// What the answer's signer is to the configured administrator certificate.
enum AnswerSignerKind {
  ANSWER_SIGNER_CONFIGURED = 1,  // the same DER
  ANSWER_SIGNER_RENEWAL = 2,     // a renewal of it
};

// *kind for the signer certificate; issuers are the certificates a renewal
// may be issued by (the configured CA certificate, and a renewal of it
// carried by the same answer; null entries are skipped). 0, or
// THKQ_E_ANSWER_SIGNER after one log line when it is neither.
int CheckAnswerSigner(int *kind, CertObject signer, const THSignerContext *ctx,
                      const CertObject *issuers, size_t issuerCount);

// True when candidate renews the configured CA certificate.
bool IsCACertRenewal(CertObject candidate, const THSignerContext *ctx);

// True when cert's issuer DER is the subject DER of issuer and its signature
// verifies with issuer's key (over the to-be-signed bytes as received).
bool IsIssuedBy(CertObject cert, CertObject issuer);
