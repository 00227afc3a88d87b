// The certificates and CRLs of a you member's chain, as a message to that
// peer carries them.
#pragma once

#include "toolkit/sets/meyou.h"

// Each chain certificate whose keyUsage has keyCertSign (its DER), then the
// CRL its chain entry holds.
int GetCertAndCRLListsFromYou(CertListObject certs, CRLListObject crls, YouSetObject set,
                              unsigned int index);
// Every chain entry: its CRL (when held), then its certificate.
int SETGetCertAndCRLListsFromYou(CertListObject certs, CRLListObject crls, YouSetObject set,
                                 unsigned int index);
