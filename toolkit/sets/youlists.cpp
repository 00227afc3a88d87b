// The certificates and CRLs of a you member's chain.
#include "toolkit/sets/youlists.h"

#include "toolkit/chains/extcheckutil.h"
#include "toolkit/sets/meyouaccess.h"

namespace {

// The list receives the certificate's DER and not the object, so the chain's own certificate is
// not altered.
int AppendCert(CertListObject certs, CertObject cert) {
  ITEM der{};
  if (int rc = GetCertDER(&der, cert, nullptr)) return rc;
  return AddCertListCertBER(nullptr, certs, &der, 0, nullptr);
}

// An entry without a CRL is normal and counts as success, so the walk goes on.
int AppendCRL(CRLListObject crls, CRLObject crl) {
  if (!crl) return 0;
  ITEM der{};
  if (int rc = GetCRL_DER(&der, crl, nullptr)) return rc;
  return AddCRLListCRL_BER(nullptr, crls, &der, 0, nullptr);
}

// Each chain entry of the member in turn.
template <typename Visit>
int WalkChain(YouSetObject set, unsigned int index, Visit visit) {
  // The set and the index are checked here, for both public functions. The first nonzero result
  // from the visitor ends the walk, and whatever was appended by then stays in the caller's lists.
  YOU_OBJECT_BODY *b = nullptr;
  if (int rc = GetYouSetYouStruct(&b, set, index)) return rc;
  unsigned int count = 0;
  if (int rc = GetCertChainTreeCount(&count, b->chainTree)) return rc;
  for (unsigned int i = 0; i < count; i++) {
    CERT_NODE_INFO node{};
    if (int rc = GetCertChainTreeCertInfoByIndex(&node, b->chainTree, i)) return rc;
    if (int rc = visit(node)) return rc;
  }
  return 0;
}

}  // namespace

int GetCertAndCRLListsFromYou(CertListObject certs, CRLListObject crls, YouSetObject set,
                              unsigned int index) {
  if (!certs || !crls) return TK_NULL_ARGUMENT;
  return WalkChain(set, index, [&](const CERT_NODE_INFO &node) {
    KEY_USAGE_FLAGS usage{};
    UINT4 critical = 0;
    // The node's own decoded fields: shared certificates are only read.
    int rc = node.fields ? ListKeyUsage(&usage, &critical, node.fields->extensions) : TK_NOT_FOUND;
    // Certificates without a usable keyUsage are passed over, not treated as errors. In a chain of
    // three where only the upper two have keyCertSign, two certificates are added.
    if (rc == TK_NOT_FOUND || (!rc && !usage.keyCertSign)) return 0;
    if (rc) return rc;
    if ((rc = AppendCert(certs, node.cert))) return rc;
    return AppendCRL(crls, node.crl);
  });
}

int SETGetCertAndCRLListsFromYou(CertListObject certs, CRLListObject crls, YouSetObject set,
                                 unsigned int index) {
  if (!certs || !crls) return TK_NULL_ARGUMENT;
  return WalkChain(set, index, [&](const CERT_NODE_INFO &node) {
    // No filter applies here, so the same chain of three adds three certificates. A failing CRL
    // stops the walk before its certificate is added.
    if (int rc = AppendCRL(crls, node.crl)) return rc;
    return AppendCert(certs, node.cert);
  });
}
