// Checks before signing in a SET hierarchy, and the SET rules on a signer
// in a you set (the plain X.509 checks are signcheck.h's).
#pragma once

#include "toolkit/sets/meyou.h"
#include "toolkit/x509/cert.h"

// SET checks before the issuer signs the subject: *ok 1 when they pass.
// 404 a subject signed with DSA (signature number 14); 327 the issuer not a
// CA with critical constraints; 409 the issuer's private-key period
// missing or not in force now; 326 the subject's keyUsage missing, not
// critical or of no SET kind; then the rules of its kind (signature,
// encryption, CRL-signing or certificate-signing certificate).
int SETValidCertToBeSigned(int *ok, CertObject issuer, CertObject subject);
// The SET rules on a signer in a you set: its certificate (chain position
// 0) a critical digitalSignature-only, non-CA certificate with a private-key
// usage period and a SET type, vouched for by its issuer (position 1) when
// the chain holds it. 0 or the rule's code (268, 325-329, 340, 346).
int CheckSignerYouSet(YouSetObject set, unsigned int index);
