// Certificates, attribute certificates and CRLs carried in a received
// message, stored in the certificate store: after their chains verify
// (signed messages; attribute certificates only from certificates-only
// messages), with a trusted self-signed issuer as fallback for certificates
// and CRLs (certificates-only messages), or unchecked for trusted reception
// (certificates, and CRLs when the you set says so). Nothing from a message
// is ever stored as trusted: a self-signed certificate it carries never
// ends a chain.
#include "common/ownership.h"
#include "common/tmem.h"
#include "toolkit/chains/chain.h"
#include "toolkit/messages/recvstate.h"
#include "toolkit/objects/itemutil.h"
#include "toolkit/setchains/acchain.h"
#include "toolkit/sets/meyouaccess.h"

namespace {

unsigned int CertCount(PKCS7Message *m) {
  unsigned int n = 0;
  return m->certList && !GetCertListCount(&n, m->certList) ? n : 0;
}

unsigned int ACCount(PKCS7Message *m) {
  unsigned int n = 0;
  return m->acList && !GetACListCount(&n, m->acList) ? n : 0;
}

unsigned int CRLCount(PKCS7Message *m) {
  unsigned int n = 0;
  return m->crlList && !GetCRLListCount(&n, m->crlList) ? n : 0;
}

// The store holds this very certificate already (same DER): checking it
// again would store nothing new. The stored bytes are compared as they
// are, not decoded.
bool AlreadyStored(CertObject cert, RECEIVE_STATE *st) {
  CERT_INFO *info = nullptr;
  ITEM der = {}, stored = {};
  DbaseContext *ctx = st->ctx;
  if (!ctx || !ctx->SelectCertByIssuerSerial || GetCertInfo(&info, cert, st->errorCtx) ||
      GetCertDER(&der, cert, st->errorCtx))
    return false;
  ListObject hits = nullptr;
  if (CreateListObject(&hits)) return false;
  const bool same = !ctx->SelectCertByIssuerSerial(hits, info->issuer.data, info->issuer.len,
                                                   info->serialNumber.data,
                                                   info->serialNumber.len, ctx->handle) &&
                    !GetListEntry(&stored, nullptr, 0, hits) && T_ItemEqual(&der, &stored);
  DestroyListObject(&hits);
  return same;
}

// One pass over the certificates, last first; *progress when one was stored.
int CertPass(RECEIVE_STATE *st, int *handled, UINT4 now, CHAIN_INFO *chainInfo, bool patch,
             int *progress) {
  PKCS7Message *m = st->m;
  ERROR_CTX *errorCtx = st->errorCtx;
  for (unsigned int i = CertCount(m); i-- > 0;) {
    if (handled[i]) continue;
    CertObject cert = nullptr;
    UINT4 flags = 0;
    if (GetCertListCert(&cert, &flags, m->certList, i)) continue;
    if (AlreadyStored(cert, st)) {
      handled[i] = 1;
      continue;
    }
    int self = 0;
    if (int s = CheckSelfSignedCert(&self, cert, errorCtx, st->surrender)) {
      if ((s = WarningIgnoreError("checking self signed certificate", s, errorCtx))) return s;
    }
    int s = 0;
    if (self) {
      // Stored without trust: only a configured certificate is a root.
      s = InsertCertEtc(cert, 0, st->ctx, errorCtx);
      if (s) {
        if ((s = WarningIgnoreError("inserting self-signed certificate from message", s, errorCtx)))
          return s;
        continue;
      }
    } else {
      CertStatusCode status = 0;
      UINT4 when = 0;
      s = chainInfo ? SelectChainStatusByCert(&status, &when, cert, now, chainInfo, st->ctx,
                                              errorCtx, st->surrender)
                    : TK_CERT_CHAIN;
      if (s && patch && !IsUnpromotableError(s)) {
        s = VerifySignatureBySelfSignedCert(cert, st);
        if (!s) s = InsertCertEtc(cert, 0, st->ctx, errorCtx);
        if (s) {
          if ((s = WarningIgnoreError("verifying cert in message by issuer self-signed cert", s,
                                      errorCtx))) {
            return s;
          }
          continue;
        }
      } else if (s) {
        if ((s = WarningIgnoreError("selecting certificate status", s, errorCtx))) return s;
        continue;
      }
    }
    handled[i] = 1;
    *progress = 1;
  }
  return 0;
}

// Attribute certificates, last first, stored once their issuer's chain is
// built and its key verifies them; the issuer members the checks add to the
// you set are removed again.
int ACPass(RECEIVE_STATE *st, int *handled, int *progress) {
  PKCS7Message *m = st->m;
  ERROR_CTX *errorCtx = st->errorCtx;
  if (!m->peerYouSet) return 0;
  for (unsigned int i = ACCount(m); i-- > 0;) {
    if (handled[i]) continue;
    ACObject ac = nullptr;
    UINT4 flags = 0;
    if (GetACListCert(&ac, &flags, m->acList, i)) continue;
    unsigned int before = 0;
    if (int s = GetYouMemberCount(&before, m->peerYouSet)) return s;
    CertStatusCode status = 0, chainStatus = 0;
    int s = GetACCertAndChainStatus(&status, nullptr, &chainStatus, nullptr, ac, m->peerYouSet,
                                    st->ctx, errorCtx, st->surrender);
    DestroyYouSetMembers(m->peerYouSet, before);
    if (s) {
      if ((s = WarningIgnoreError("selecting attribute certificate status", s, errorCtx)))
        return s;
      continue;
    }
    if ((s = InsertAttribCertEtc(ac, 0, st->ctx, errorCtx))) {
      if ((s = WarningIgnoreError("inserting attribute certificate from message", s, errorCtx)))
        return s;
      continue;
    }
    handled[i] = 1;
    *progress = 1;
  }
  return 0;
}

// CRLs, last first, stored when their signer's chain is good; in the patch
// form also when a trusted self-signed certificate of their issuer signed
// them.
int CRLPass(RECEIVE_STATE *st, int *handled, UINT4 now, CHAIN_INFO *chainInfo, bool patch,
            int *progress) {
  PKCS7Message *m = st->m;
  ERROR_CTX *errorCtx = st->errorCtx;
  if (!chainInfo && !patch) return 0;
  for (unsigned int i = CRLCount(m); i-- > 0;) {
    if (handled[i]) continue;
    CRLObject crl = nullptr;
    UINT4 flags = 0;
    if (GetCRLListCRL(&crl, &flags, m->crlList, i)) continue;
    int s = chainInfo ? CheckCRLChainStatus(crl, now, chainInfo, st->ctx, errorCtx, st->surrender)
                      : TK_CERT_CHAIN;
    if (s && patch && !IsUnpromotableError(s)) {
      s = VerifyCRLBySelfSignedCert(crl, st);
      if (s) {
        if ((s = WarningIgnoreError("verifying CRL in message by issuer self-signed cert", s,
                                    errorCtx))) {
          return s;
        }
        continue;
      }
    } else if (s) {
      if ((s = WarningIgnoreError("checking status of CRL in message", s, errorCtx))) return s;
      continue;
    }
    if ((s = InsertCRLEtc(crl, 0, st->ctx, errorCtx))) {
      if ((s = WarningIgnoreError("inserting CRL from message", s, errorCtx))) return s;
      continue;
    }
    handled[i] = 1;
    *progress = 1;
  }
  return 0;
}

// A zeroed flag per item (none for no items).
int MakeHandled(OwnedArray<int> *handled, unsigned int n) {
  if (!n) return 0;
  handled->h = NewZeroedArray<int>(n);
  return handled->h ? 0 : TK_NO_MEMORY;
}

// Passes until one makes no progress. In the patch form attribute
// certificates are checked too, and a pass that stored only certificates
// does not start another.
int StoreCertsAndCRLs(RECEIVE_STATE *st, bool patch) {
  PKCS7Message *m = st->m;
  if (!st->ctx) return 0;
  CHAIN_INFO *chainInfo = nullptr;
  if (m->peerYouSet && GetYouSetChainInfo(&chainInfo, m->peerYouSet)) chainInfo = nullptr;
  const UINT4 now = T_time(nullptr);
  OwnedArray<int> certs, acs, crls;
  if (int s = MakeHandled(&certs, CertCount(m))) return s;
  if (int s = MakeHandled(&acs, patch ? ACCount(m) : 0)) return s;
  if (int s = MakeHandled(&crls, CRLCount(m))) return s;
  for (;;) {
    int certProgress = 0, acProgress = 0, crlProgress = 0;
    if (int s = CertPass(st, certs.h, now, chainInfo, patch, &certProgress)) return s;
    if (patch) {
      if (int s = ACPass(st, acs.h, &acProgress)) return s;
    }
    if (int s = CRLPass(st, crls.h, now, chainInfo, patch, &crlProgress)) return s;
    if (!crlProgress && !acProgress && (patch || !certProgress)) return 0;
  }
}

}  // namespace

int ReceiveMessageCertsAndCRLs(RECEIVE_STATE *st) { return StoreCertsAndCRLs(st, false); }

int ReceiveMessageCertsAndCRLsPatch(RECEIVE_STATE *st) { return StoreCertsAndCRLs(st, true); }

int ReceiveMessageAllCerts(RECEIVE_STATE *st) {
  PKCS7Message *m = st->m;
  ERROR_CTX *errorCtx = st->errorCtx;
  if (!st->ctx) return 0;
  for (unsigned int i = CertCount(m); i-- > 0;) {
    CertObject cert = nullptr;
    UINT4 flags = 0;
    if (GetCertListCert(&cert, &flags, m->certList, i)) continue;
    if (int s = InsertCertEtc(cert, 0, st->ctx, errorCtx)) {
      if ((s = WarningIgnoreError("inserting self-signed certificate from message", s, errorCtx)))
        return s;
    }
  }
  UINT4 trustedCRLs = 0;
  if (!m->peerYouSet || GetYouReceiveTrustedCRLs(&trustedCRLs, m->peerYouSet) || !trustedCRLs)
    return 0;
  for (unsigned int i = CRLCount(m); i-- > 0;) {
    CRLObject crl = nullptr;
    UINT4 flags = 0;
    if (GetCRLListCRL(&crl, &flags, m->crlList, i)) continue;
    if (int s = InsertCRLEtc(crl, 0, st->ctx, errorCtx)) {
      if ((s = WarningIgnoreError("inserting CRL from message", s, errorCtx))) return s;
    }
  }
  return 0;
}
