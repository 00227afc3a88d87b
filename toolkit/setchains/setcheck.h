// The SET hierarchy's checks of a certificate against its issuer's: the
// certificate types by level, brand names, signature and encryption
// certificates, and a CRL about to be signed. Each check returns a status
// and most set an ok flag; the caller turns ok 0 into the code each rule
// names. The general checks they build on are toolkit/chains' extcheck.h.
#pragma once

#include "toolkit/chains/extcheck.h"

enum {
  TK_BAD_BRAND_NAME = 346,
  TK_BAD_CRL_EXTENSIONS = 348,
  TK_CRITICAL_TUNNELING = 349,
};

// Before a CRL is signed: exactly two extensions, one the CRL number (else
// 348); the authority key identifier against the issuer (325); the issuer's
// private key in force for the CRL (328).
int SETValidateCRLInfo(const CRL_INFO *crl, CertObject issuer);
// Signature certificates: basicConstraints critical and not cA (327);
// certificate type critical without bca and rca (329); then
// CheckBasicExtensions.
int CheckDigitalSignatureCert(int *ok, CertObject issuer, const CERT_INFO *subject);
// Encryption certificates: basicConstraints not cA (327); certificate type
// without card, gca, bca and rca (329); a non-critical tunnelling extension
// (absent 348, critical 349); then CheckBasicExtensions.
int CheckDataKeyEnciphermentCert(int *ok, CertObject issuer, const CERT_INFO *subject);
// Authority key identifier (325), basic constraints (327), certificate type
// (329), validity and private-key usage (328), key usages (326), in this
// order; ok 1 when all pass. subjectExtensions may be null.
int CheckBasicExtensions(int *ok, CertObject issuer, const CERT_INFO *subject,
                         ExtensionsListObject subjectExtensions);
// The issuer's and the subject's certificate types: which type may issue
// which, level by level down from the root, and what the subject's
// basicConstraints allow at its level; subject null checks the issuer alone.
int CheckCertificateType(int *ok, CertObject issuer, const CERT_INFO *subject);
// The first organisation of each name: same string type, and the subject's
// equal to the issuer's or the issuer's followed by ':'. 0 or 346.
int CheckBrandNames(NameObject issuerSubject, const ITEM *subject);
