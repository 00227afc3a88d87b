// The SET chain walk's steps, each asked with the build's one call record
// (ChainCall: the time it checks at, the chain info, the store, where
// reports go, the surrender context), as the plain chain's steps are. The
// positional functions of setchain.h fill a ChainCall and call these.
// Internal to the SET chain layer.
#pragma once

#include "toolkit/chains/chainpath.h"
#include "toolkit/setchains/setchain.h"

// The call at another time (a step that asks at the child's notAfter, say).
inline ChainCall ChainCallAt(const ChainCall &call, UINT4 when) {
  ChainCall at = call;
  at.now = when;
  return at;
}

// SETNewSelectCertChainByCerts.
int SETChainByCert(const ChainCall &call, CertChainTreeObject tree, unsigned int depth,
                   CertObject cert, UINT4 flags, UINT4 crlSignerMode);
// SETSelectCertChainAndKeysBySubjectSerials.
int SETIssuerChainAndKeys(const ChainCall &call, const PUBLIC_KEY_MAP **kind,
                          CertChainTreeObject tree, SET_SEARCH_RECORD *record,
                          unsigned int depth, const CERT_INFO *child, int nameOnly);
// SETNewSelectIssuerCertChainByCerts.
int SETIssuerChains(const ChainCall &call, CertChainTreeObject tree, unsigned int depth,
                    CertObject issuerCert, CertObject crlSignerCert, const CERT_INFO *child);
// ScanForRoot.
int SETFindRoot(const ChainCall &call, SET_SEARCH_RECORD *record, CertChainTreeObject tree,
                const PUBLIC_KEY_MAP **kind, int nameOnly);
// SETNewAddRootCert (call.ci unused).
int SETAddRoot(const ChainCall &call, SET_SEARCH_RECORD *record, int *crlKeyLoaded,
               CertChainTreeObject tree, int requireCertType, const ITEM *rootKey,
               UINT4 skipSelfSigned);
// AddCRLSigningRootCert (call.ci and call.now unused).
int SETAddCRLSigningRoot(const ChainCall &call, CertChainTreeObject tree,
                         SET_SEARCH_RECORD *record, UINT4 skipSelfSigned);
// SelectCRLSigningCert at call.now (call.ci unused).
int SETCRLSignerOf(const ChainCall &call, CertObject *signer, CRLObject crl, UINT4 *crlFlags,
                   const ITEM *issuer, UINT4 *haveCRL, CertObject certSigningCert);
// SETGetRevocationStatusFromCRL at call.now (call.ci and call.ctx unused).
int SETSerialStatusByCRL(const ChainCall &call, CertStatusCode *status, UINT4 *time,
                         const ITEM *serial, B_KEY_OBJ crlKey, CRLObject crl, UINT4 crlFlags);
