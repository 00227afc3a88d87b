// Keys, key usage, certificate type and level of chain nodes. Internal to
// the chain layer.
#pragma once

#include "toolkit/chaintrees/chainnode.h"

// The key of the issuer an authorityKeyIdentifier names by directoryName
// and serial; 298 when it names none that way.
int VMakeCertKeyFromKeyId(char key[CHAIN_KEY_LEN], const AUTHORITY_KEY_ID *aki);
// Own key and issuer key of a certificate whose identity key (issuer and
// serial, VMakeCertKey) is given; NODE_KEYS_FROM_NAMES joins *flags when the
// issuer is known by name only (the own key is then the subject's).
int MakeCertNodeKeys(const char identity[CHAIN_KEY_LEN], char own[CHAIN_KEY_LEN],
                     char issuer[CHAIN_KEY_LEN], UINT4 *flags, CertObject cert);
// A CRL's key: its issuer (or the authority's name and serial) and its
// issuing distribution point.
int VMakeCRLKey(char key[CHAIN_KEY_LEN], CRLObject crl);
// Key usage (zero without the extension) and certificate type (the SET
// extension, which sets NODE_SET_TYPE, or derived).
int MakeCertNodeType(CERTIFICATE_TYPE_FLAGS *type, KEY_USAGE_FLAGS *usage, UINT4 *flags,
                     CertObject cert);
UINT4 MakeBitsCertType(const CERTIFICATE_TYPE_FLAGS &type);
UINT4 CertTypeLevel(const CERTIFICATE_TYPE_FLAGS &type);
