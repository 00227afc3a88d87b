// Checks before signing: the plain X.509 rules a certificate to be signed
// must meet against the certificate of the issuer that signs it (basic
// constraints and key usage of the issuer, the DSA key-usage rule, path
// lengths, validity within the issuer's).
#pragma once

#include "toolkit/chains/extcheck.h"
#include "toolkit/x509/cert.h"

// issuer may be null: then only the subject's own rules apply. checkValidity
// non-zero (with an issuer): the subject's validity must be in order (else
// 323) and lie within the issuer's (else 421). 0 when every rule passes; 321 a version 3
// subject without extensions; 326 key usage; 327 basic constraints or path
// length; decoding failures as the readers answer them.
int ValidateCertToBeSigned(CertObject issuer, CertObject subject, int checkValidity);
