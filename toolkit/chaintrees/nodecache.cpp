// The process-wide node caches, the lock that guards them with every node
// and tree, the list of live trees, and the life of nodes.
#include <cstdlib>
#include <cstring>

#include "common/tmem.h"
#include "toolkit/chaintrees/chainkey.h"
#include "toolkit/chaintrees/chainnode.h"
#include "toolkit/chaintrees/sigmemo.h"
#include "toolkit/store/ptslot.h"

namespace {

PTable *g_certCache = nullptr;  // identity key -> CertNode *
PTable *g_crlCache = nullptr;   // CRL key -> CrlNode *
CertChainTree *g_liveTrees = nullptr;
bool g_exitHandlerSet = false;

// CRL objects a newer CRL displaced. Another thread may still read one it
// was handed, so they live as long as the caches.
struct RetiredCRL {
  CRLObject crl;
  RetiredCRL *next;
};
RetiredCRL *g_retired = nullptr;

// End-entity nodes are not cached (that would keep one per certificate
// ever seen), but the last few freed are kept as spares: an answer's signer
// comes back with every answer, and making its node again (copy, keys,
// type) cost more than the rest of adding it to a tree.
constexpr unsigned int kSpareNodes = 16;
CertNode *g_spares[kSpareNodes] = {};
unsigned int g_nextSpare = 0;  // the slot the next freed node takes

template <typename T>
T *CacheLookUp(PTable *cache, const char *key) {
  return SearchPointer<T>(cache, reinterpret_cast<const unsigned char *>(key));
}

// A private copy of a certificate or CRL, decoded once now so that readers
// on other threads only ever read it.
int CopyCert(CertObject *copy, CertObject cert) {
  ITEM der{};
  if (int rc = GetCertDER(&der, cert, nullptr)) return rc;
  if (int rc = CreateCertObject(copy)) return rc;
  CERT_FIELDS fields;
  int rc = SetCertDER(*copy, &der, nullptr);
  if (!rc) rc = GetCertFields(&fields, *copy, nullptr);
  if (rc) DestroyCertObject(copy);
  return rc;
}

int CopyCRL(CRLObject *copy, CRLObject crl) {
  ITEM der{};
  if (int rc = GetCRL_DER(&der, crl, nullptr)) return rc;
  if (int rc = CreateCRLObject(copy)) return rc;
  CRL_INFO *info = nullptr;
  int rc = SetCRL_DER(*copy, &der, nullptr);
  if (!rc) rc = GetCRLInfo(&info, *copy, nullptr);
  if (rc) DestroyCRLObject(copy);
  return rc;
}

void Retire(CRLObject crl) {
  auto *r = NewZeroedArray<RetiredCRL>(1);
  if (!r) return;  // the object stays referenced nowhere: keep it rather than free it
  *r = RetiredCRL{crl, g_retired};
  g_retired = r;
}

void DestroyNode(CertNode *node) {
  DestroyCertObject(&node->info.cert);
  T_free(reinterpret_cast<POINTER>(node));
}

bool SameDER(CertObject a, CertObject b) {
  ITEM x{}, y{};
  return !GetCertDER(&x, a, nullptr) && !GetCertDER(&y, b, nullptr) && x.len == y.len &&
         (x.len == 0 || !T_memcmp(x.data, y.data, x.len));
}

// A spare node of the same certificate (same identity and DER), taken out
// of the spares; null when there is none.
CertNode *TakeSpare(const char *identity, CertObject cert) {
  for (CertNode *&spare : g_spares) {
    if (spare && !std::memcmp(spare->identityKey, identity, CHAIN_KEY_LEN) &&
        SameDER(spare->info.cert, cert)) {
      CertNode *node = spare;
      spare = nullptr;
      return node;
    }
  }
  return nullptr;
}

void KeepSpare(CertNode *node) {
  CertNode *&slot = g_spares[g_nextSpare];
  g_nextSpare = (g_nextSpare + 1) % kSpareNodes;
  if (slot) DestroyNode(slot);
  slot = node;
}

void DestroySpares() {
  for (CertNode *&spare : g_spares) {
    if (spare) DestroyNode(spare);
    spare = nullptr;
  }
  g_nextSpare = 0;
}

void UnlinkFromCRLNode(CertNode *node) {
  CrlNode *cn = node->crlNode;
  if (!cn) return;
  for (CertNode **p = &cn->certs; *p; p = &(*p)->nextOnCrl) {
    if (*p == node) {
      *p = node->nextOnCrl;
      break;
    }
  }
  node->crlNode = nullptr;
  node->nextOnCrl = nullptr;
  node->info.crl = nullptr;
}

void LinkToCRLNode(CertNode *node, CrlNode *cn) {
  node->crlNode = cn;
  node->info.crl = cn->crl;
  node->nextOnCrl = cn->certs;
  cn->certs = node;
}

// The CRL node of an input CRL: found (and brought up to date when the
// CRL is newer), or made and cached. *replaced is set when a cached node
// took a newer CRL.
int CRLNodeFor(CrlNode **out, bool *replaced, CRLObject crl) {
  *out = nullptr;
  *replaced = false;
  char key[CHAIN_KEY_LEN];
  if (int rc = VMakeCRLKey(key, crl)) return rc;
  CRL_INFO *info = nullptr;
  if (int rc = GetCRLInfo(&info, crl, nullptr)) return rc;
  if (CrlNode *cn = CacheLookUp<CrlNode>(g_crlCache, key)) {
    if (cn->thisUpdate == info->thisUpdate && cn->nextUpdate >= info->nextUpdate) {
      *out = cn;
      return 0;
    }
    CRLObject fresh = nullptr;
    if (int rc = CopyCRL(&fresh, crl)) return rc;
    Retire(cn->crl);
    cn->crl = fresh;
    cn->thisUpdate = info->thisUpdate;
    cn->nextUpdate = info->nextUpdate;
    for (CertNode *n = cn->certs; n; n = n->nextOnCrl) {
      n->info.crl = fresh;
      MarkTreesOfNode(n);
    }
    *replaced = true;
    *out = cn;
    return 0;
  }
  auto *cn = NewZeroedArray<CrlNode>(1);
  if (!cn) return TK_NO_MEMORY;
  if (int rc = CopyCRL(&cn->crl, crl)) {
    T_free(reinterpret_cast<POINTER>(cn));
    return rc;
  }
  cn->thisUpdate = info->thisUpdate;
  cn->nextUpdate = info->nextUpdate;
  T_memcpy(reinterpret_cast<POINTER>(cn->key), reinterpret_cast<CPOINTER>(key), CHAIN_KEY_LEN);
  if (!PTableInsert(g_crlCache, &cn, reinterpret_cast<unsigned char *>(cn->key))) {
    DestroyCRLObject(&cn->crl);
    T_free(reinterpret_cast<POINTER>(cn));
    return TK_NO_MEMORY;
  }
  *out = cn;
  return 0;
}

int NewNode(CertNode **out, const CERT_NODE_INFO *input, const char *identity, CrlNode *cn) {
  auto *node = NewZeroedArray<CertNode>(1);
  if (!node) return TK_NO_MEMORY;
  int rc = CopyCert(&node->info.cert, input->cert);
  if (!rc) rc = GetCertFields(&node->fields, node->info.cert, nullptr);
  if (!rc)
    rc = MakeCertNodeKeys(identity, node->ownKey, node->issuerKey, &node->flags, node->info.cert);
  if (!rc) rc = MakeCertNodeType(&node->certType, &node->keyUsage, &node->flags, node->info.cert);
  if (rc) {
    if (node->info.cert) DestroyCertObject(&node->info.cert);
    T_free(reinterpret_cast<POINTER>(node));
    return rc;
  }
  T_memcpy(reinterpret_cast<POINTER>(node->identityKey), reinterpret_cast<CPOINTER>(identity),
           CHAIN_KEY_LEN);
  node->info.status = input->status;
  node->info.statusTime = input->statusTime;
  node->info.fields = &node->fields;
  node->typeBits = MakeBitsCertType(node->certType);
  node->level = CertTypeLevel(node->certType);
  if (node->level > 0) {
    node->flags |= NODE_CACHED;
    if (!PTableInsert(g_certCache, &node,
                      reinterpret_cast<const unsigned char *>(node->identityKey))) {
      DestroyNode(node);
      return TK_NO_MEMORY;
    }
  }
  if (cn) LinkToCRLNode(node, cn);
  *out = node;
  return 0;
}

// Destroys the caches and everything in them; no tree may hold a node.
void DestroyCaches() {
  if (g_certCache) {
    for (unsigned char *k = PTableFirstKey(g_certCache); k; k = PTableNextKey(g_certCache, k)) {
      CertNode *node = KeyPointer<CertNode>(g_certCache, k);
      DestroyNode(node);
    }
    PTableEndTraverse(g_certCache);
    PTableClear(g_certCache);
    g_certCache = nullptr;
  }
  if (g_crlCache) {
    for (unsigned char *k = PTableFirstKey(g_crlCache); k; k = PTableNextKey(g_crlCache, k)) {
      CrlNode *cn = KeyPointer<CrlNode>(g_crlCache, k);
      DestroyCRLObject(&cn->crl);
      T_free(reinterpret_cast<POINTER>(cn));
    }
    PTableEndTraverse(g_crlCache);
    PTableClear(g_crlCache);
    g_crlCache = nullptr;
  }
  DestroySpares();
  while (g_retired) {
    RetiredCRL *next = g_retired->next;
    DestroyCRLObject(&g_retired->crl);
    T_free(reinterpret_cast<POINTER>(g_retired));
    g_retired = next;
  }
  // What chain building remembered serves the same live trees.
  MemoClear();
}

unsigned int CountOf(PTable *cache) {
  return cache ? PTableEntryInfo(cache) - PTableDeleteInfo(cache) : 0;
}

}  // namespace

std::recursive_mutex &ChainLock() {
  static std::recursive_mutex lock;
  return lock;
}

int EnsureCaches() {
  if (!g_exitHandlerSet) {
    // Registered after the lock exists, so it runs before the lock dies.
    ChainLock();
    if (std::atexit(CleanUpAllCache) == 0) g_exitHandlerSet = true;
  }
  if (!g_certCache) g_certCache = PTableCreate(sizeof(CertNode *), CHAIN_KEY_LEN);
  if (!g_crlCache) g_crlCache = PTableCreate(sizeof(CrlNode *), CHAIN_KEY_LEN);
  return g_certCache && g_crlCache ? 0 : TK_NO_MEMORY;
}

int MakeCertNode_FromInfo(CertNode **out, const CERT_NODE_INFO *input) {
  if (!out || !input || !input->cert) return TK_NULL_ARGUMENT;
  *out = nullptr;
  if (int rc = EnsureCaches()) return rc;
  CrlNode *cn = nullptr;
  bool replaced = false;
  if (input->crl) {
    if (int rc = CRLNodeFor(&cn, &replaced, input->crl)) return rc;
  }
  CERT_INFO *info = nullptr;
  if (int rc = GetCertInfo(&info, input->cert, nullptr)) return rc;
  char identity[CHAIN_KEY_LEN];
  if (int rc = VMakeCertKey(identity, &info->issuer, &info->serialNumber, nullptr)) return rc;
  if (CertNode *node = CacheLookUp<CertNode>(g_certCache, identity)) {
    node->info.status = input->status;
    node->info.statusTime = input->statusTime;
    if (replaced || (cn != nullptr) != (node->crlNode != nullptr)) MarkTreesOfNode(node);
    if (cn && !node->crlNode) LinkToCRLNode(node, cn);
    *out = node;
    return 0;
  }
  if (CertNode *node = TakeSpare(identity, input->cert)) {
    node->info.status = input->status;
    node->info.statusTime = input->statusTime;
    if (cn) LinkToCRLNode(node, cn);
    *out = node;
    return 0;
  }
  return NewNode(out, input, identity, cn);
}

void FreeCertNode(CertNode *node) {
  if (!node || (node->flags & NODE_CACHED) || node->entries) return;
  UnlinkFromCRLNode(node);
  if (g_certCache) {
    KeepSpare(node);  // the caches' life: they take the spares along
  } else {
    DestroyNode(node);
  }
}

void MarkTreesOfNode(CertNode *node) {
  for (TreeEntry *e = node ? node->entries : nullptr; e; e = e->nextOfNode) e->tree->changed = 1;
}

void TearDownTree(CertChainTree *tree) {
  for (ChainLevel &level : tree->level) {
    for (TreeEntry *e = level.first; e;) {
      TreeEntry *next = e->nextInLevel;
      CertNode *node = e->node;
      for (TreeEntry **p = &node->entries; *p; p = &(*p)->nextOfNode) {
        if (*p == e) {
          *p = e->nextOfNode;
          break;
        }
      }
      T_free(reinterpret_cast<POINTER>(e));
      FreeCertNode(node);
      e = next;
    }
  }
  PTableClear(tree->entries);
  T_free(reinterpret_cast<POINTER>(tree));
}

void RegisterLiveTree(CertChainTree *tree) {
  tree->prevLive = nullptr;
  tree->nextLive = g_liveTrees;
  if (g_liveTrees) g_liveTrees->prevLive = tree;
  g_liveTrees = tree;
}

bool UnregisterLiveTree(CertChainTree *tree) {
  CertChainTree *t = g_liveTrees;
  while (t && t != tree) t = t->nextLive;
  if (!t) return false;
  if (t->prevLive) {
    t->prevLive->nextLive = t->nextLive;
  } else {
    g_liveTrees = t->nextLive;
  }
  if (t->nextLive) t->nextLive->prevLive = t->prevLive;
  return true;
}

void ReleaseCachesWhenUnused() {
  // The caches serve live trees only: the last tree takes them along.
  if (!g_liveTrees) DestroyCaches();
}

void Cache_DestroyAll(void) {
  std::lock_guard<std::recursive_mutex> guard(ChainLock());
  while (g_liveTrees) {
    CertChainTree *tree = g_liveTrees;
    g_liveTrees = tree->nextLive;
    TearDownTree(tree);
  }
  DestroyCaches();
}

void CleanUpAllCache(void) { Cache_DestroyAll(); }

int CacheUpdateCert(CertObject cert) {
  std::lock_guard<std::recursive_mutex> guard(ChainLock());
  if (!g_certCache) return 0;
  CERT_INFO *info = nullptr;
  if (int rc = GetCertInfo(&info, cert, nullptr)) return rc;
  char identity[CHAIN_KEY_LEN];
  if (int rc = VMakeCertKey(identity, &info->issuer, &info->serialNumber, nullptr)) return rc;
  MarkTreesOfNode(CacheLookUp<CertNode>(g_certCache, identity));
  return 0;
}

int CacheUpdateCRL(CRLObject crl) {
  std::lock_guard<std::recursive_mutex> guard(ChainLock());
  if (!g_crlCache) return 0;
  char key[CHAIN_KEY_LEN];
  if (int rc = VMakeCRLKey(key, crl)) return rc;
  if (CrlNode *cn = CacheLookUp<CrlNode>(g_crlCache, key))
    for (CertNode *n = cn->certs; n; n = n->nextOnCrl) MarkTreesOfNode(n);
  return 0;
}

unsigned int CachedCertNodeCount(void) {
  std::lock_guard<std::recursive_mutex> guard(ChainLock());
  return CountOf(g_certCache);
}

unsigned int CachedCRLNodeCount(void) {
  std::lock_guard<std::recursive_mutex> guard(ChainLock());
  return CountOf(g_crlCache);
}
