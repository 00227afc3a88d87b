// Checks before signing: the plain X.509 rules a certificate to be signed
// must meet against the certificate of the issuer that signs it (basic
// constraints and key usage of the issuer, the DSA key-usage rule, path
// lengths, validity within the issuer's).
#pragma once

#include "toolkit/trust/extcheck.h"
#include "toolkit/trust/meyou.h"
#include "toolkit/x509/cert.h"

// issuer may be null: then only the subject's own rules apply. checkValidity
// non-zero (with an issuer): the subject's validity must be in order (else
// 323) and lie within the issuer's (else 421). 0 when every rule passes; 321 a version 3
// subject without extensions; 326 key usage; 327 basic constraints or path
// length; decoding failures as the readers answer them.
int ValidateCertToBeSigned(CertObject issuer, CertObject subject, int checkValidity);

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
