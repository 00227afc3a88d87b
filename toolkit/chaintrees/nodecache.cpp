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

void DestroyCRLNode(CrlNode *cn) {
  DestroyCRLObject(&cn->crl);
  T_free(reinterpret_cast<POINTER>(cn));
}

// A CRL node of a store's own (not cached) goes with its last certificate.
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
  if (!cn->cached && !cn->certs) DestroyCRLNode(cn);
}

void LinkToCRLNode(CertNode *node, CrlNode *cn) {
  node->crlNode = cn;
  node->info.crl = cn->crl;
  node->nextOnCrl = cn->certs;
  cn->certs = node;
}

void DestroyNode(CertNode *node) {
  UnlinkFromCRLNode(node);
  DestroyCertObject(&node->info.cert);
  T_free(reinterpret_cast<POINTER>(node));
}

// The node's certificate is the input's: the same DER.
bool SameDER(const CertNode &node, CertObject cert) {
  ITEM der{};
  return !GetCertDER(&der, cert, nullptr) && der.len == node.der.len &&
         (der.len == 0 || !T_memcmp(der.data, node.der.data, der.len));
}

// Bytes at the end of a CRL compared: its signature lies there (whole for
// keys up to RSA-4096), and covers everything before it.
constexpr unsigned int kCRLTail = 600;

// The node holds the input's list: the same length and closing bytes (the
// signature, over everything else). Comparing the whole of a CRL of
// megabytes on every insert would cost the warm road what the caches save;
// two lists that differ yet end in the same signature would take a forged
// signature or a digest collision.
bool SameCRL(const CrlNode &cn, CRLObject crl) {
  if (cn.crl == crl) return true;
  ITEM der{};
  if (GetCRL_DER(&der, crl, nullptr) || der.len != cn.der.len) return false;
  const unsigned int tail = der.len < kCRLTail ? der.len : kCRLTail;
  return tail == 0 || !T_memcmp(der.data + der.len - tail, cn.der.data + der.len - tail, tail);
}

// ---- Stores ------------------------------------------------------------------------------
// A build may change a shared node (its status, its CRL) only when every
// tree holding it was built over the same store: then the change is news
// for them, and marks them. A tree or build that names no store goes with
// any.

bool SameStore(const CertChainTree *tree, const void *store) {
  return !store || !tree->store || tree->store == store;
}

bool HeldOnlyIn(const CertNode *node, const void *store) {
  for (const TreeEntry *e = node->entries; e; e = e->nextOfNode)
    if (!SameStore(e->tree, store)) return false;
  return true;
}

bool CRLHeldOnlyIn(const CrlNode *cn, const void *store) {
  for (const CertNode *n = cn->certs; n; n = n->nextOnCrl)
    if (!HeldOnlyIn(n, store)) return false;
  return true;
}

int NewCRLNode(CrlNode **out, CRLObject crl, const CRL_INFO &info, const char *key, bool cached) {
  auto *cn = NewZeroedArray<CrlNode>(1);
  if (!cn) return TK_NO_MEMORY;
  if (int rc = CopyCRL(&cn->crl, crl)) {
    T_free(reinterpret_cast<POINTER>(cn));
    return rc;
  }
  if (int rc = GetCRL_DER(&cn->der, cn->crl, nullptr)) {
    DestroyCRLNode(cn);
    return rc;
  }
  cn->thisUpdate = info.thisUpdate;
  cn->nextUpdate = info.nextUpdate;
  cn->cached = cached;
  T_memcpy(reinterpret_cast<POINTER>(cn->key), reinterpret_cast<CPOINTER>(key), CHAIN_KEY_LEN);
  if (cached &&
      !PTableInsert(g_crlCache, &cn, reinterpret_cast<const unsigned char *>(cn->key))) {
    DestroyCRLNode(cn);
    return TK_NO_MEMORY;
  }
  *out = cn;
  return 0;
}

// The CRL node of an input CRL for a build over the store: the cached one
// when it holds the same list; brought up to date when the CRL differs
// (unless it is of the same thisUpdate and ends no later) and only trees of
// the store read it (*replaced is set and they are marked); else, read by
// another store's trees, a node of the build's own. Made and cached when
// the key is new.
int CRLNodeFor(CrlNode **out, bool *replaced, CRLObject crl, const void *store) {
  *out = nullptr;
  *replaced = false;
  char key[CHAIN_KEY_LEN];
  if (int rc = VMakeCRLKey(key, crl)) return rc;
  CRL_INFO *info = nullptr;
  if (int rc = GetCRLInfo(&info, crl, nullptr)) return rc;
  CrlNode *cn = CacheLookUp<CrlNode>(g_crlCache, key);
  if (!cn) return NewCRLNode(out, crl, *info, key, true);
  if (SameCRL(*cn, crl)) {
    *out = cn;
    return 0;
  }
  if (!CRLHeldOnlyIn(cn, store)) return NewCRLNode(out, crl, *info, key, false);
  *out = cn;
  if (cn->thisUpdate == info->thisUpdate && cn->nextUpdate >= info->nextUpdate) return 0;
  CRLObject fresh = nullptr;
  ITEM der{};
  if (int rc = CopyCRL(&fresh, crl)) return rc;
  if (int rc = GetCRL_DER(&der, fresh, nullptr)) {
    DestroyCRLObject(&fresh);
    return rc;
  }
  Retire(cn->crl);
  cn->crl = fresh;
  cn->der = der;
  cn->thisUpdate = info->thisUpdate;
  cn->nextUpdate = info->nextUpdate;
  for (CertNode *n = cn->certs; n; n = n->nextOnCrl) {
    n->info.crl = fresh;
    MarkTreesOfNode(n);
  }
  *replaced = true;
  return 0;
}

// Links a node no tree holds to the input's CRL (none: unlinked).
int LinkUnheld(CertNode *node, CRLObject crl, const void *store) {
  if (crl && node->crlNode && SameCRL(*node->crlNode, crl)) return 0;
  UnlinkFromCRLNode(node);
  if (!crl) return 0;
  CrlNode *cn = nullptr;
  bool replaced = false;
  if (int rc = CRLNodeFor(&cn, &replaced, crl, store)) return rc;
  LinkToCRLNode(node, cn);
  return 0;
}

// A spare node of the same certificate (same identity and DER), taken out
// of the spares; null when there is none.
CertNode *TakeSpare(const char *identity, CertObject cert) {
  for (CertNode *&spare : g_spares) {
    if (spare && !std::memcmp(spare->identityKey, identity, CHAIN_KEY_LEN) &&
        SameDER(*spare, cert)) {
      CertNode *node = spare;
      spare = nullptr;
      return node;
    }
  }
  return nullptr;
}

// A spare keeps its CRL link: the next tree of its certificate most often
// reads the same list.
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

// A node made for the input, cached when `cache` is set and it is a CA's.
int NewNode(CertNode **out, const CERT_NODE_INFO *input, const char *identity, bool cache,
            const void *store) {
  auto *node = NewZeroedArray<CertNode>(1);
  if (!node) return TK_NO_MEMORY;
  int rc = CopyCert(&node->info.cert, input->cert);
  if (!rc) rc = GetCertDER(&node->der, node->info.cert, nullptr);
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
  if ((rc = LinkUnheld(node, input->crl, store))) {
    DestroyNode(node);
    return rc;
  }
  if (cache && node->level > 0) {
    node->flags |= NODE_CACHED;
    if (!PTableInsert(g_certCache, &node,
                      reinterpret_cast<const unsigned char *>(node->identityKey))) {
      DestroyNode(node);
      return TK_NO_MEMORY;
    }
  }
  *out = node;
  return 0;
}

// A node the input has alone (a spare of its certificate, or a new one),
// for a certificate whose cached node cannot serve it.
int OwnNode(CertNode **out, const CERT_NODE_INFO *input, const char *identity, bool cache,
            const void *store) {
  CertNode *node = TakeSpare(identity, input->cert);
  if (!node) return NewNode(out, input, identity, cache, store);
  if (int rc = LinkUnheld(node, input->crl, store)) {
    DestroyNode(node);
    return rc;
  }
  // A CA's node of its own from before, now that the cache has room for it.
  if (cache && node->level > 0) {
    if (!PTableInsert(g_certCache, &node,
                      reinterpret_cast<const unsigned char *>(node->identityKey))) {
      DestroyNode(node);
      return TK_NO_MEMORY;
    }
    node->flags |= NODE_CACHED;
  }
  node->info.status = input->status;
  node->info.statusTime = input->statusTime;
  *out = node;
  return 0;
}

// What a tree of another store reads in the node is what the input says.
bool SameStanding(const CertNode &node, const CERT_NODE_INFO &input) {
  if (node.info.status != input.status || node.info.statusTime != input.statusTime) return false;
  if (!input.crl || !node.crlNode) return !input.crl && !node.crlNode;
  return SameCRL(*node.crlNode, input.crl);
}

// Destroys the caches and everything in them; no tree may hold a node.
void DestroyCaches() {
  // Certificate nodes first: they unlink from the CRL nodes.
  DestroySpares();
  if (g_certCache) {
    for (unsigned char *k = PTableFirstKey(g_certCache); k; k = PTableNextKey(g_certCache, k))
      DestroyNode(KeyPointer<CertNode>(g_certCache, k));
    PTableEndTraverse(g_certCache);
    PTableClear(g_certCache);
    g_certCache = nullptr;
  }
  if (g_crlCache) {
    for (unsigned char *k = PTableFirstKey(g_crlCache); k; k = PTableNextKey(g_crlCache, k))
      DestroyCRLNode(KeyPointer<CrlNode>(g_crlCache, k));
    PTableEndTraverse(g_crlCache);
    PTableClear(g_crlCache);
    g_crlCache = nullptr;
  }
  while (g_retired) {
    RetiredCRL *next = g_retired->next;
    DestroyCRLObject(&g_retired->crl);
    T_free(reinterpret_cast<POINTER>(g_retired));
    g_retired = next;
  }
  // The CRLs chain building shared serve the same live trees; the
  // signatures it verified stay true (an explicit clean-up forgets them).
  MemoReleaseCRLs();
}

bool SameKey(const char *a, const char *b) {
  return T_memcmp(reinterpret_cast<CPOINTER>(a), reinterpret_cast<CPOINTER>(b), CHAIN_KEY_LEN) ==
         0;
}

// Sets the changed flag of every live tree holding a node the test picks
// (cached or a tree's own).
template <typename Test>
void MarkLiveTrees(Test picks) {
  for (CertChainTree *tree = g_liveTrees; tree; tree = tree->nextLive) {
    for (const ChainLevel &level : tree->level) {
      for (const TreeEntry *e = level.first; e; e = e->nextInLevel) {
        if (picks(*e->node)) tree->changed = 1;
      }
    }
  }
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

int MakeCertNode_FromInfo(CertNode **out, const CERT_NODE_INFO *input, const void *store) {
  if (!out || !input || !input->cert) return TK_NULL_ARGUMENT;
  *out = nullptr;
  if (int rc = EnsureCaches()) return rc;
  CERT_INFO *info = nullptr;
  if (int rc = GetCertInfo(&info, input->cert, nullptr)) return rc;
  char identity[CHAIN_KEY_LEN];
  if (int rc = VMakeCertKey(identity, &info->issuer, &info->serialNumber, nullptr)) return rc;
  CertNode *node = CacheLookUp<CertNode>(g_certCache, identity);
  if (!node) return OwnNode(out, input, identity, true, store);
  if (!SameDER(*node, input->cert)) {
    // Another certificate of the same issuer and serial (re-issued, or
    // another store's): it takes the cache over only from a node no tree
    // holds.
    if (node->entries) return OwnNode(out, input, identity, false, store);
    CertNode *fresh = nullptr;
    if (int rc = NewNode(&fresh, input, identity, false, store)) return rc;
    if (fresh->level > 0) {
      fresh->flags |= NODE_CACHED;
      std::memcpy(PTableSearch(g_certCache, reinterpret_cast<const unsigned char *>(identity)),
                  &fresh, sizeof fresh);
      DestroyNode(node);
    }
    *out = fresh;
    return 0;
  }
  if (!HeldOnlyIn(node, store)) {
    // Another store's trees read the node: it serves only an input it
    // answers alike.
    if (!SameStanding(*node, *input)) return OwnNode(out, input, identity, false, store);
    *out = node;
    return 0;
  }
  // The warm road: the same list (or none) as the node reads.
  CrlNode *cn = node->crlNode;
  if (input->crl ? !cn || !SameCRL(*cn, input->crl) : cn != nullptr) {
    bool replaced = false;
    cn = nullptr;
    if (input->crl) {
      if (int rc = CRLNodeFor(&cn, &replaced, input->crl, store)) return rc;
    }
    if (replaced || (cn != nullptr) != (node->crlNode != nullptr) ||
        (cn && node->crlNode != cn))
      MarkTreesOfNode(node);
    if (cn && node->crlNode != cn) {
      UnlinkFromCRLNode(node);
      LinkToCRLNode(node, cn);
    }
  }
  node->info.status = input->status;
  node->info.statusTime = input->statusTime;
  *out = node;
  return 0;
}

void FreeCertNode(CertNode *node) {
  if (!node || (node->flags & NODE_CACHED) || node->entries) return;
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
  MemoClear();
}

void CleanUpAllCache(void) { Cache_DestroyAll(); }

bool ClearChainTreeCaches(void) {
  std::lock_guard<std::recursive_mutex> guard(ChainLock());
  if (g_liveTrees) {
    // The trees' nodes stay theirs; what was verified is forgotten.
    MemoClear();
    return false;
  }
  DestroyCaches();
  return true;
}

int CacheUpdateCert(CertObject cert) {
  std::lock_guard<std::recursive_mutex> guard(ChainLock());
  if (!g_certCache) return 0;
  CERT_INFO *info = nullptr;
  if (int rc = GetCertInfo(&info, cert, nullptr)) return rc;
  char identity[CHAIN_KEY_LEN];
  if (int rc = VMakeCertKey(identity, &info->issuer, &info->serialNumber, nullptr)) return rc;
  MarkLiveTrees([&](const CertNode &n) { return SameKey(n.identityKey, identity); });
  return 0;
}

int CacheUpdateCRL(CRLObject crl) {
  std::lock_guard<std::recursive_mutex> guard(ChainLock());
  if (!g_crlCache) return 0;
  char key[CHAIN_KEY_LEN];
  if (int rc = VMakeCRLKey(key, crl)) return rc;
  MarkLiveTrees([&](const CertNode &n) { return n.crlNode && SameKey(n.crlNode->key, key); });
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
