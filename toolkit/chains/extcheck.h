// Checks of a certificate's extensions against its issuer's certificate,
// made before an issuer signs a certificate or a CRL and while SET chains
// are built: basic constraints, key usages, validity and private-key usage
// periods and the authority key identifier (the SET hierarchy's own checks
// are toolkit/setchains' setcheck.h). Each check returns a status and most
// set an ok flag; the caller turns ok 0 into the code each rule names. Every
// extensions list a check makes is destroyed on every path. Outputs of the
// Alloc functions are T_malloc blocks the caller frees.
#pragma once

#include "common/ttypes.h"
#include "toolkit/chaintrees/chaintree.h"
#include "toolkit/extensions/certtype.h"
#include "toolkit/extensions/stdext.h"
#include "toolkit/names/gtime.h"
#include "toolkit/x509/cert.h"
#include "toolkit/x509/crl.h"
#include "toolkit/x509/extlist.h"

enum {
  TK_BAD_CERT_TYPE = 329,
  TK_NO_SIGNER_KEY_PERIOD = 340,
  TK_DSA_SHA1_IN_SET_PATH = 404,
  TK_ISSUER_KEY_PERIOD_OVER = 409,
  TK_SUBJECT_OUTSIDE_ISSUER = 421,
};

// The certificate's basicConstraints (required) critical and cA with a CA
// key usage, the second list's (when given) critical too, and the path
// condition: mode 0: the second is not a CA or its path length is below the
// certificate's; other modes: the certificate's path length + 1 at least
// depth. An absent path length constrains nothing.
int CheckBasicConstraint(int *ok, CertObject cert, ExtensionsListObject second,
                         UINT4 pathMode, UINT4 depth);
// keyUsage (required) in one of three patterns: CA (keyCertSign or
// cRLSign, no other usage but nonRepudiation), encryption
// (keyEncipherment or dataEncipherment alone), signature (digitalSignature
// alone). extensions null: read from info.
int CheckKeyUsages(int *ok, CertObject cert, const CERT_INFO *info,
                   ExtensionsListObject extensions);
int CheckValidityAndPrivateKeyUsage(int *ok, CertObject issuer, const CERT_INFO *subject,
                                    ERROR_CTX *errorCtx);
// The subject's authority key identifier names the issuer by its issuer
// name and serial, not critical; none passes only for a SET root type.
int CheckAuthorityKeyID(int *ok, CertObject issuer, ExtensionsListObject subjectExtensions,
                        ERROR_CTX *errorCtx);
// The authority key identifier's first directory name (DER) and serial.
// 298 no such extension, 325 no directory name.
int GetAuthorityKeyIDAlloc(ITEM *issuerName, ITEM *serial, ExtensionsListObject extensions,
                           ERROR_CTX *errorCtx);
// 329 without a readable SET certificate type; a root type: the
// certificate's own issuer and serial.
int GetAuthorityKeyIDFromCertObjectAlloc(ITEM *issuerName, ITEM *serial, CertObject cert,
                                         ERROR_CTX *errorCtx);
// keyUsage required (its failure returned) and critical (else 268); ok by
// ValidateKeyUsage.
int CertKeyUsageOK(int *ok, CertObject cert, const KeyUsagePattern *pattern);
// 1 unless one of the first seven usages is 1 on one side and 0 on the
// other.
int ValidateKeyUsage(const KeyUsagePattern *pattern, const KEY_USAGE_FLAGS *usage);
// The issuer may sign CRLs (326), has a private-key usage period (328) in
// force now (else 409); ok when the CRL's thisUpdate lies within it.
int CheckCRLIssuerPrivateKeyUsage(int *ok, const CRL_INFO *crl, CertObject issuer);
// 1 when the seconds are later, -1 earlier, 0 the same second (-1 when the
// GTIME has a fraction).
int CompareUTCToGeneralizedTime(UINT4 seconds, const GTIME *time);
