// Chain building and revocation status: the certificate chain of a set
// member, built from a certificate (or a subject name) up to a trusted root
// through the certificates of a store, each signature verified with its
// issuer's key and each certificate given a CertStatusCode from its issuer's
// CRL. The result goes into a chain tree (chaintree.h).
//
// What a chain must be (RFC 5280 6.1 as the reference):
// - it ends only at a trusted root of the chain info: a self-signed
//   certificate in the store ends nothing;
// - every issuer is a CA (basicConstraints cA, keyCertSign when keyUsage is
//   present), except certificates the caller stored as trusted
//   (DBASE_FROM_STORE: the configured certificates, old v1 CAs among them);
//   a pathLenConstraint is respected wherever it stands;
// - its length is bounded by the chain info's maximum, and a certificate
//   (subject and key) met again on the way up ends that way as a loop;
// - of several issuer candidates only those whose key verifies the
//   certificate are tried, and of those the best chain is kept. So no
//   certificate stands above another it did not sign: above a certificate
//   the caller stored as trusted neither (the trust is in that certificate,
//   not in whatever carries its issuer's name). Only the trusted root's own
//   certificate, stored as trusted, is taken without its signature;
// - a member's own certificate stored as trusted (the configured ones) is
//   believed even when no chain of verified issuers leads from it to a
//   trusted root (its CA re-keyed, say): it then stands alone in the tree,
//   status 2 or 3 by its dates, else 5 (no CRL can speak for it), and a
//   warning says so. A trusted issuer of another certificate is no anchor:
//   that chain must still reach a trusted root.
// Chain failures are 268 with a context text reported through the
// ERROR_CTX; revocation problems never fail a chain: they leave status 5.
#pragma once

#include "common/ttypes.h"
#include "platform/cryptokit/cryptokit.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/chaintrees/chaintree.h"
#include "toolkit/objects/tkerrors.h"
#include "toolkit/store/chaininfo.h"
#include "toolkit/store/dbase.h"
#include "toolkit/x509/cert.h"
#include "toolkit/x509/crl.h"

// A chain that cannot be built, or a certificate or CRL of it that does not
// verify.
enum { TK_CERT_CHAIN = 268 };

typedef MemoryObject YouSetObject;

// The chain of a certificate into the tree, the certificate itself at the
// given depth. flags: DBASE_FROM_STORE (a certificate the caller trusts)
// lets it stand alone when no verified issuer's chain is found, and spares
// its signature only when it is the trusted root's own certificate;
// DBASE_DO_NOT_STORE keeps it out of the store once verified.
int SelectCertChainByCert(CertChainTreeObject tree, unsigned int depth, CertObject cert,
                          UINT4 flags, UINT4 now, CHAIN_INFO *chainInfo, DbaseContext *ctx,
                          ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
// The chain for a subject: the issuer of a child at depth - 1 (child given),
// or a member's own subject at depth 0 (child null). With a key object the
// chosen certificate's public key is loaded into it and *kind (optional)
// gets its key kind.
int SelectCertChainAndKeyBySubject(B_KEY_OBJ key, const PUBLIC_KEY_MAP **kind,
                                   CertChainTreeObject tree, unsigned int depth,
                                   const ITEM *subject, UINT4 now, CHAIN_INFO *chainInfo,
                                   const CERT_INFO *child, DbaseContext *ctx, ERROR_CTX *errorCtx,
                                   A_SURRENDER_CTX *surrender);
// Builds a chain for each candidate (their flags plus DBASE_DO_NOT_STORE)
// and keeps the best in the tree; *chosen gets its index.
int SelectCertChainByCertList(unsigned int *chosen, CertChainTreeObject tree,
                              unsigned int depth, CertListObject candidates, UINT4 now,
                              CHAIN_INFO *chainInfo, DbaseContext *ctx, ERROR_CTX *errorCtx,
                              A_SURRENDER_CTX *surrender);
// Adds the trusted root's own certificate when the store holds it (issuer
// and key equal to the root's) with status 1, and its CRL when there is
// one. A stored root certificate the key does not verify (unless the caller
// stored it as trusted) is not added; neither is a CRL it does not verify.
int AddRootCert(CertChainTreeObject tree, const ITEM *rootName, const ITEM *rootKey,
                DbaseContext *ctx);
// Removes every candidate with the child's issuer and serial (the child
// itself).
int FilterSelfSignedCerts(CertListObject list, const CERT_INFO *child, ERROR_CTX *errorCtx);

// Status of a certificate by its issuer's CRL at the time: 5 without a
// usable CRL, 6 revoked (time: revocation), 4 out of date (time: the CRL's
// thisUpdate), else 1 (time left alone). crl (optional) is loaded with the
// CRL used.
int SelectRevocationStatus(CertStatusCode *status, UINT4 *time, const CERT_INFO *cert,
                           B_KEY_OBJ issuerKey, UINT4 when, CRLObject crl, DbaseContext *ctx,
                           ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
// The stored CRL of a version-3 certificate's issuer at the time, through its
// cRLDistributionPoints when it has them.
int SelectCRLFromCertInfo(CRLObject crl, UINT4 *flags, const CERT_INFO *cert, UINT4 when,
                          DbaseContext *ctx, ERROR_CTX *errorCtx);

// The chain status of a certificate, built in a scratch tree with flags 0.
int SelectChainStatusByCert(CertStatusCode *status, UINT4 *time, CertObject cert, UINT4 now,
                            CHAIN_INFO *chainInfo, DbaseContext *ctx, ERROR_CTX *errorCtx,
                            A_SURRENDER_CTX *surrender);
// 0 when the CRL verifies with the key of its issuer's chain and that chain's
// status is good (1); a CRL whose signer chain is not good must not be
// stored, so it answers 268. The signer must be allowed to sign CRLs
// (cRLSign when it has keyUsage).
int CheckCRLChainStatus(CRLObject crl, UINT4 now, CHAIN_INFO *chainInfo, DbaseContext *ctx,
                        ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
// *flag 1 when the certificate is self-issued and its own key verifies it.
// Failures are warnings: only the fatal codes come back.
int CheckSelfSignedCert(int *flag, CertObject cert, ERROR_CTX *errorCtx,
                        A_SURRENDER_CTX *surrender);
