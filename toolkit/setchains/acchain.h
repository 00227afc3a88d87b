// Attribute-certificate chains: the attribute authority that signed an
// attribute certificate is added to a you set with its chain, its key checks
// the signature, and the certificate gets a status from its validity period
// (there is no revocation source for attribute certificates).
#pragma once

#include "toolkit/names/gtime.h"
#include "toolkit/sets/meyou.h"
#include "toolkit/x509/acert.h"

// Adds the issuer as a you member (it stays in the set) and verifies the
// signature with its key. *status: 3 after notAfter (time notAfter), 2
// before notBefore (time notBefore), else 5 (time notAfter). *chainStatus
// is the issuer member's chain status. The two time outputs may be null.
int GetACCertAndChainStatus(CertStatusCode *status, GTIME *statusTime,
                            CertStatusCode *chainStatus, GTIME *chainTime, ACObject ac,
                            YouSetObject youSet, DbaseContext *ctx, ERROR_CTX *errorCtx,
                            A_SURRENDER_CTX *surrender);
// A you member for the attribute authority of that name, its chain built
// from the certificates that may issue attribute certificates.
int GetACIssuerChain(unsigned int *index, YouSetObject youSet, NameObject issuer,
                     DbaseContext *ctx, ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
// SelectCertChainAndKeyBySubject, the candidates of the subject being those
// SelectACIssuerCertsBySubject keeps.
int SelectACCertChainAndKeyBySubject(B_KEY_OBJ key, const PUBLIC_KEY_MAP **kind,
                                     CertChainTreeObject tree, unsigned int depth,
                                     const ITEM *subject, UINT4 now, CHAIN_INFO *chainInfo,
                                     const CERT_INFO *child, DbaseContext *ctx,
                                     ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
// The stored certificates of the subject that may issue attribute
// certificates; the others are dropped with a warning.
int SelectACIssuerCertsBySubject(CertListObject list, const ITEM *subject, DbaseContext *ctx,
                                 ERROR_CTX *errorCtx);
// *ok 1 when keyUsage (if present) has keyCertSign and basicConstraints (if
// present) says cA; 326 / 327 otherwise, a null output 304.
int IsACIssuerCert(int *ok, CertObject cert, ERROR_CTX *errorCtx);
// The member's key verifies the attribute certificate: 0, 257 when it does
// not, 454 for an encryption-only key.
int VerifyACSignature(ACObject ac, YouSetObject youSet, unsigned int index, ERROR_CTX *errorCtx,
                      A_SURRENDER_CTX *surrender);

