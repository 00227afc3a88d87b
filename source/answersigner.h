// Who may sign a CA answer, and which of its certificates renew the
// configured ones. The configured administrator certificate signs answers;
// a renewal of it (same subject DER, issued by the configured CA
// certificate or by a renewal of it taken from the same answer, later
// notAfter) may stand in for it. A renewal of the CA certificate comes from
// the chain verified for the answer's signer, has the CA's subject and
// issuer DER, is signed by the configured root, ends later and is at least
// the CA the configured certificate is. Nothing here changes the context or
// a file.
#pragma once

#include "source/signerctx.h"

// What the answer's signer is to the configured administrator certificate.
enum AnswerSignerKind {
  ANSWER_SIGNER_CONFIGURED = 1,  // the same DER
  ANSWER_SIGNER_RENEWAL = 2,     // a renewal of it
};

// *kind for the signer certificate; issuers are the certificates a renewal
// may be issued by (the configured CA certificate, and the renewal of it
// FindCARenewal took from the same answer; null entries are skipped). 0, or
// THKQ_E_ANSWER_SIGNER after one log line when it is neither.
int CheckAnswerSigner(int *kind, CertObject signer, const THSignerContext *ctx,
                      const CertObject *issuers, size_t issuerCount);

// Same subject DER as the configured CA certificate and a later notAfter:
// what makes a certificate a claim to renew it.
bool ClaimsCARenewal(CertObject candidate, const THSignerContext *ctx);

// Why a claim to renew the configured CA certificate is no renewal, or null
// when it is one. A renewal is at least the CA the configured certificate
// is: version 3 with basicConstraints cA and, when it has keyUsage,
// keyCertSign; version 1 or 2 only when the configured certificate is of
// version 1 or 2 too and the key (SubjectPublicKeyInfo) is the same. It has
// the configured certificate's issuer DER and verifies with the configured
// root's key.
const char *CARenewalRefusal(CertObject candidate, const THSignerContext *ctx);

// A claim with no refusal.
bool IsCACertRenewal(CertObject candidate, const THSignerContext *ctx);

// The renewal of the CA certificate among the chain the chain builder
// verified for the answer's signer (member `signer` of the set, positions 1
// on), the latest when there are several; *renewal (owned by the set) stays
// null when there is none. A chain certificate counts only when every link
// below it verifies with its issuer's key: the builder leaves the issuer of
// a certificate the caller trusts (the configured administrator
// certificate) unchecked. Every claim not taken, in the chain or among the
// store's certificates of the CA's subject (where the answer's other
// certificates are once their own chains verify), gets one WARNING line
// with its subject, serial number and why. 0, or the toolkit status of a
// chain or store read that failed (nothing taken then).
int FindCARenewal(CertObject *renewal, THSignerContext *ctx, YouSetObject set,
                  unsigned int signer);

// True when cert's issuer DER is the subject DER of issuer and its signature
// verifies with issuer's key (over the to-be-signed bytes as received).
bool IsIssuedBy(CertObject cert, CertObject issuer);
