// Reading one extension of a certificate or an extensions list, decoded:
// 298 when it is absent, the decoder's code when it does not decode.
// For the chain checks here and the toolkit folders beneath them (sets,
// setchains, messages).
#pragma once

#include "toolkit/extensions/setext.h"
#include "toolkit/extensions/stdext.h"
#include "toolkit/objects/owned.h"
#include "toolkit/x509/cert.h"
#include "toolkit/x509/extlist.h"

// An extensions list made by a check, destroyed when it goes.
using ExtensionsOwner = Owned<ExtensionsListObject, DestroyExtensionsListObject>;

// The extensions of a decoded certificate (an empty list without any).
int ExtensionsOf(ExtensionsOwner *out, const CERT_INFO &info);
int FindInList(ExtensionObject *ext, ExtensionsListObject list, const unsigned char *oid,
               unsigned int oidLen);

int ListBasicConstraints(BASIC_CONSTRAINTS *bc, UINT4 *critical, ExtensionsListObject list);
int ListKeyUsage(KEY_USAGE_FLAGS *usage, UINT4 *critical, ExtensionsListObject list);
int ListPrivateKeyUsagePeriod(PRIVATE_KEY_USAGE_PERIOD *period, UINT4 *critical,
                              ExtensionsListObject list);
// The SET certificate type (2.23.42.7.1).
int ListCertificateType(CERTIFICATE_TYPE_FLAGS *type, UINT4 *critical, ExtensionsListObject list);

int CertBasicConstraints(BASIC_CONSTRAINTS *bc, UINT4 *critical, CertObject cert);
int CertKeyUsage(KEY_USAGE_FLAGS *usage, UINT4 *critical, CertObject cert);
int CertPrivateKeyUsagePeriod(PRIVATE_KEY_USAGE_PERIOD *period, UINT4 *critical, CertObject cert);
int CertCertificateType(CERTIFICATE_TYPE_FLAGS *type, UINT4 *critical, CertObject cert);

// A private-key usage period with both ends that holds the second.
bool WithinPeriod(UINT4 seconds, const PRIVATE_KEY_USAGE_PERIOD &p);
