// Certificate selection by usage: which of a subject's certificates may
// encrypt (kind 1) or sign certificates (kind 2), judged by their basic
// constraints and key usage.
#pragma once

#include "toolkit/x509/cert.h"
#include "toolkit/x509/extlist.h"

enum { CERT_KIND_ENCRYPTION = 1, CERT_KIND_CERT_SIGNING = 2 };
enum { TK_UNKNOWN_CERT_KIND = 340 };

// Both need basicConstraints (else 327) and keyUsage (else 326), each
// critical. *flag 1: keyEncipherment and dataEncipherment and no other usage,
// not a CA.
int CheckEncryptionBit(int *flag, ExtensionsListObject extensions);
// *flag 1: a CA with keyCertSign and none of digitalSignature,
// nonRepudiation, keyEncipherment, dataEncipherment, keyAgreement.
int CheckCertSigningBit(int *flag, ExtensionsListObject extensions);
// Deletes from the list every certificate below version 3 and every one
// that does not qualify for the kind (another kind: 340). A certificate
// whose constraints or usage are missing or not critical does not qualify;
// any other failure stops the pass, what was deleted staying deleted.
int PruneNonSpecifiedCerts(CertListObject list, int kind);
