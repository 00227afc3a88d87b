// The memory-object layer of chain trees: a toolkit handle whose one-word
// body points at the tree record.
#include "toolkit/chaintrees/chainnode.h"

namespace {

// Wraps tree records in toolkit memory objects, whose body is a single pointer to the record. Most
// calls first go through Record, which checks the handle by its finalizer and refuses an empty
// slot, and then hand over to the tree layer, which does the work under its lock. What the getters
// answer is borrowed from the tree's nodes, so it must not be used after the tree is reset or
// destroyed.
int Record(CertChainTree ***slot, CertChainTreeObject tree) {
  POINTER body = nullptr;
  if (int rc = GetMemoryValue(&body, tree, FinalizeCertChainTreeObject)) return rc;
  *slot = reinterpret_cast<CertChainTree **>(body);
  return *slot && **slot ? 0 : TK_BAD_OBJECT;
}

int Add(CertChainTreeObject tree, CertObject cert, CertStatusCode status, UINT4 time,
        CRLObject crl) {
  CertChainTree **record = nullptr;
  if (int rc = Record(&record, tree)) return rc;
  // The two null fields are not inputs; the tree layer sets up its own record for the node.
  const CERT_NODE_INFO input{cert, status, time, nullptr, nullptr, crl};
  return Insert_CertChainTree(*record, &input);
}

}  // namespace

// Serves two calls: with typeId it only reports the type, and without it tears the tree down. An
// empty slot is fine, since Destroy_CertChainTree ignores a null tree.
void FinalizeCertChainTreeObject(UINT4 *typeId, POINTER body) {
  if (typeId) {
    *typeId = TYPE_ID_CHAIN_TREE;
    return;
  }
  if (body) Destroy_CertChainTree(reinterpret_cast<CertChainTree **>(body));
}

int CreateCertChainTreeObject(CertChainTreeObject *tree) {
  if (!tree) return TK_NULL_ARGUMENT;
  *tree = nullptr;
  POINTER body = nullptr;
  if (int rc = CreateMemoryObject(tree, &body, sizeof(CertChainTree *),
                                  FinalizeCertChainTreeObject))
    return rc;
  if (int rc = Create_CertChainTreeAlloc(reinterpret_cast<CertChainTree **>(body))) {
    // The failed call left the slot null, so the finalizer has no tree to tear down and only the
    // object goes.
    DestroyMemoryObject(tree);
    return rc;
  }
  return 0;
}

int DestroyCertChainTreeObject(CertChainTreeObject *tree) {
  if (!tree) return TK_NULL_ARGUMENT;
  return DestroyMemoryObject(tree);
}

int ResetCertChainTreeObject(CertChainTreeObject tree) {
  POINTER body = nullptr;
  // Goes to the body directly rather than through Record, because an object with an empty slot can
  // still be given a new tree.
  if (int rc = GetMemoryValue(&body, tree, FinalizeCertChainTreeObject)) return rc;
  // The fresh record first, so the caches never see a moment without a
  // tree of this object.
  CertChainTree *fresh = nullptr;
  // On failure the old tree is still in place and unchanged.
  if (int rc = Create_CertChainTreeAlloc(&fresh)) return rc;
  auto **slot = reinterpret_cast<CertChainTree **>(body);
  if (*slot) {
    std::lock_guard<std::recursive_mutex> guard(ChainLock());
    fresh->store = (*slot)->store;  // built over the same store
  }
  // Destroying clears the slot as well, so it has to come before the fresh record is stored.
  Destroy_CertChainTree(slot);
  *slot = fresh;
  return 0;
}

int AddCertChainTreeCertAndStatus(CertChainTreeObject tree, CertObject cert,
                                  CertStatusCode status, UINT4 time, CRLObject crl) {
  // Both public adders take this same path and give the same result.
  return Add(tree, cert, status, time, crl);
}

int SETAddCertChainTreeCertAndStatus(CertChainTreeObject tree, CertObject cert,
                                     CertStatusCode status, UINT4 time, CRLObject crl) {
  return Add(tree, cert, status, time, crl);
}

// The store is read when a node is made, so it should be set before certificates are added; nodes
// already in the tree are not made anew.
int SetCertChainTreeStore(CertChainTreeObject tree, const void *store) {
  CertChainTree **record = nullptr;
  if (int rc = Record(&record, tree)) return rc;
  std::lock_guard<std::recursive_mutex> guard(ChainLock());
  (*record)->store = store;
  return 0;
}

int GetCertChainTreeCount(unsigned int *count, CertChainTreeObject tree) {
  if (!count) return TK_NULL_ARGUMENT;
  CertChainTree **record = nullptr;
  if (int rc = Record(&record, tree)) return rc;
  return ReadTreeStatus(*record, count, nullptr, nullptr, nullptr);
}

int GetCertChainTreeChainStatus(CertStatusCode *status, UINT4 *time, CertChainTreeObject tree) {
  CertChainTree **record = nullptr;
  if (int rc = Record(&record, tree)) return rc;
  return ReadTreeStatus(*record, nullptr, status, time, nullptr);
}

int GetCertChainTreeChainState(UINT4 *state, CertChainTreeObject tree) {
  // Without a place for the answer this succeeds at once, and the handle is not checked.
  if (!state) return 0;
  CertChainTree **record = nullptr;
  if (int rc = Record(&record, tree)) return rc;
  return ReadTreeStatus(*record, nullptr, nullptr, nullptr, state);
}

int GetCertChainTreeCertInfoByIndex(CERT_NODE_INFO *info, CertChainTreeObject tree,
                                    unsigned int position) {
  if (!info) return TK_NULL_ARGUMENT;
  CertChainTree **record = nullptr;
  if (int rc = Record(&record, tree)) return rc;
  return ReadTreeNode(*record, position, info, nullptr);
}

int GetCertChainTreeCert(CertObject *cert, CertChainTreeObject tree, unsigned int position) {
  if (!cert) return TK_NULL_ARGUMENT;
  *cert = nullptr;
  CERT_NODE_INFO info{};
  int rc = GetCertChainTreeCertInfoByIndex(&info, tree, position);
  // The tree layer's "no node there" becomes an index error for callers of the object layer; other
  // codes pass unchanged.
  if (rc) return rc == TK_NO_CHAIN_NODE ? TK_INDEX_RANGE : rc;
  *cert = info.cert;
  return 0;
}

int GetCertChainTreeCertStatus(CertStatusCode *status, UINT4 *time, CertChainTreeObject tree,
                               const KeyUsagePattern *pattern, unsigned int position) {
  CertChainTree **record = nullptr;
  if (int rc = Record(&record, tree)) return rc;
  CERT_NODE_INFO info{};
  KEY_USAGE_FLAGS usage{};
  int rc = ReadTreeNode(*record, position, &info, &usage);
  if (rc) return rc == TK_NO_CHAIN_NODE ? TK_INDEX_RANGE : rc;
  // A null pattern accepts any node. On a mismatch status and time are left untouched.
  if (pattern && !MatchKeyUsage(pattern, &usage)) return TK_NOT_FOUND;
  if (status) *status = info.status;
  if (time) *time = info.statusTime;
  return 0;
}

int GetCertChainTreeIssuerSerial(NameObject *issuer, unsigned char **serial,
                                 unsigned int *serialLen, CertChainTreeObject tree,
                                 unsigned int position) {
  CERT_NODE_INFO info{};
  int rc = GetCertChainTreeCertInfoByIndex(&info, tree, position);
  if (rc) return rc == TK_NO_CHAIN_NODE ? TK_INDEX_RANGE : rc;
  // Each output is optional. The serial's bytes are not copied; the pointer leads into the node's
  // parsed fields.
  if (issuer) *issuer = info.fields->issuer;
  if (serial) *serial = info.fields->serialNumber.data;
  if (serialLen) *serialLen = info.fields->serialNumber.len;
  return 0;
}

int SETGetCertChainTreeCertByUsage(CertObject *cert, CertChainTreeObject tree,
                                   const KeyUsagePattern *pattern, unsigned int position) {
  if (!cert) return TK_NULL_ARGUMENT;
  *cert = nullptr;
  // Only the first node can be asked for, which is the first entry of the lowest non-empty level.
  if (position != 0) return TK_NOT_SUPPORTED;
  CertChainTree **record = nullptr;
  if (int rc = Record(&record, tree)) return rc;
  CERT_NODE_INFO info{};
  KEY_USAGE_FLAGS usage{};
  int rc = ReadTreeNode(*record, 0, &info, &usage);
  if (rc) return rc == TK_NO_CHAIN_NODE ? TK_INDEX_RANGE : rc;
  // A mismatch is not an error: the call answers 0 and *cert stays null. A null pattern matches
  // nothing here, unlike in GetCertChainTreeCertStatus.
  if (MatchKeyUsage(pattern, &usage)) *cert = info.cert;
  return 0;
}

// *cmp is 1 when a is better, -1 when b is, and 0 when no level that both trees have tells them
// apart. It is written only on success.
int CompareCertChainTrees(int *cmp, CertChainTreeObject a, CertChainTreeObject b) {
  if (!cmp) return TK_NULL_ARGUMENT;
  CertChainTree **ra = nullptr, **rb = nullptr;
  if (int rc = Record(&ra, a)) return rc;
  if (int rc = Record(&rb, b)) return rc;
  *cmp = Compare_CertChainTree2Tree(*ra, *rb);
  return 0;
}

int MergeCertChainTrees(CertChainTreeObject dst, CertChainTreeObject src) {
  // Merging walks src's table while inserting into dst, so one tree in both roles is refused.
  if (dst == src) return TK_BAD_OBJECT;
  CertChainTree **rd = nullptr, **rs = nullptr;
  if (int rc = Record(&rd, dst)) return rc;
  if (int rc = Record(&rs, src)) return rc;
  return Merge_CertChainTree2Tree(*rd, *rs);
}
