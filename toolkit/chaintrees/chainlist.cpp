// The tree layer of chain trees: tree records, inserting nodes and linking
// them to their issuers and CRL signers, merging, comparing and reading.
#include <cstdlib>
#include <ctime>

#include "common/tmem.h"
#include "toolkit/chaintrees/chainnode.h"
#include "toolkit/store/ptslot.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// Keeps each chain tree as a table of entries by own key, plus one list per level, and links
// entries to their issuers and CRL signers as they arrive. InsertNode does the linking in either
// order of arrival: an entry whose issuer or signer is not there yet goes on a waiting list, from
// which a later insert takes it. Each insert also folds the node's status into the tree's. Nodes
// can be shared between trees through the cache, while entries belong to one tree. Public
// functions take ChainLock(), which is recursive, before they touch a record; the helpers rely on
// that.
TreeEntry *EntryByKey(CertChainTree *tree, const char *key) {
  return SearchPointer<TreeEntry>(tree->entries, reinterpret_cast<const unsigned char *>(key));
}

bool SameKey(const char *a, const char *b) {
  return T_memcmp(reinterpret_cast<CPOINTER>(a), reinterpret_cast<CPOINTER>(b), CHAIN_KEY_LEN) ==
         0;
}

// Keeps the worst status seen: a later, better status of a node does not bring the tree's status
// back down.
void Combine(CertChainTree *tree, CertStatusCode status, UINT4 time) {
  MakeCertChainStatus(&tree->status, &tree->statusTime, status, time);
}

// A CRL signer's status flows into the SET certificates it vouches for.
void AdjustBySigner(CertChainTree *tree, TreeEntry *child, TreeEntry *signer) {
  CertNode *node = child->node;
  // Certificates without the SET type extension keep their status whatever their CRL signer's is.
  if (!(node->flags & NODE_SET_TYPE)) return;
  const CertStatusCode before = node->info.status;
  const UINT4 beforeTime = node->info.statusTime;
  MakeCertStatusByCRLSign(&node->info.status, &node->info.statusTime, signer->node->info.status,
                          signer->node->info.statusTime);
  if (node->info.status != before || node->info.statusTime != beforeTime)
    Combine(tree, node->info.status, node->info.statusTime);
}

// Removes and answers the first entry of a waiting list whose node's issuer
// key is `key`.
template <TreeEntry *TreeEntry::*Next>
TreeEntry *TakeWaiting(TreeEntry **list, const char *key) {
  // p points at the link rather than the entry, so the head and an inner entry are unlinked the
  // same way.
  for (TreeEntry **p = list; *p; p = &((*p)->*Next)) {
    if (SameKey((*p)->node->issuerKey, key)) {
      TreeEntry *e = *p;
      *p = e->*Next;
      // The link is cleared so that the entry can join a list again without dragging the old tail
      // along.
      e->*Next = nullptr;
      return e;
    }
  }
  return nullptr;
}

void PutInLevel(CertChainTree *tree, TreeEntry *e) {
  const CertNode *node = e->node;
  // Only a SET-typed node is filed under its own level. Others go to the root level or to level 0:
  // one with level 1, a CA by basicConstraints, lands in level 0.
  ChainLevel &level =
      tree->level[node->flags & NODE_SET_TYPE ? node->level
                  : node->level == CHAIN_ROOT_LEVEL ? CHAIN_ROOT_LEVEL : 0];
  if (level.count == 0) tree->levels++;
  // SET-typed nodes are appended and others put in front, so the order within a level, and with it
  // what a position means, depends on the kind of node.
  if (node->flags & NODE_SET_TYPE) {
    if (level.last) {
      level.last->nextInLevel = e;
    } else {
      level.first = e;
    }
    level.last = e;
  } else {
    e->nextInLevel = level.first;
    level.first = e;
    // An entry put in front is also the last one only when the list was empty.
    if (!level.last) level.last = e;
  }
  level.count++;
}

// Takes the node over on every path: it ends up in the tree, or goes to FreeCertNode when its key
// is already held or memory runs out.
int InsertNode(CertChainTree *tree, CertNode *node) {
  // A second node with the same own key adds no entry; it only refreshes the held node's status
  // and time and counts towards the tree's status.
  if (TreeEntry *held = EntryByKey(tree, node->ownKey)) {
    held->node->info.status = node->info.status;
    held->node->info.statusTime = node->info.statusTime;
    Combine(tree, node->info.status, node->info.statusTime);
    FreeCertNode(node);
    return 0;
  }
  auto *e = NewZeroedArray<TreeEntry>(1);
  // The table comes before any linking, so a failure here has only the entry and the node to undo.
  if (!e || !PTableInsert(tree->entries, &e, reinterpret_cast<const unsigned char *>(node->ownKey))) {
    T_free(reinterpret_cast<POINTER>(e));
    FreeCertNode(node);
    return TK_NO_MEMORY;
  }
  e->node = node;
  e->tree = tree;
  // A node shared by several trees has one entry in each, chained here so that all of them can be
  // reached from the node.
  e->nextOfNode = node->entries;
  node->entries = e;
  // A self-issued certificate is not its own issuer entry.
  TreeEntry *issuer = EntryByKey(tree, node->issuerKey);
  if (issuer && issuer != e) {
    e->issuer = issuer;
    // refCount counts the links that point at an entry, as issuer and as CRL signer alike.
    issuer->refCount++;
  }
  if (node->crlNode) {
    if ((e->crlSigner = EntryByKey(tree, node->crlNode->key))) {
      e->crlSigner->refCount++;
      if (e->issuer) e->issuer->cross = e->crlSigner;
      AdjustBySigner(tree, e, e->crlSigner);
    }
  }
  // The new node may be the issuer an earlier entry is waiting for; its own key is compared with
  // that entry's issuer key.
  if (TreeEntry *child = TakeWaiting<&TreeEntry::nextWaitingIssuer>(&tree->waitingIssuer,
                                                                    node->ownKey)) {
    child->issuer = e;
    e->refCount++;
  }
  if (TreeEntry *child =
          TakeWaiting<&TreeEntry::nextWaitingCRL>(&tree->waitingCRL, node->ownKey)) {
    child->crlSigner = e;
    e->refCount++;
    // The child was inserted before its signer was known, so its status is adjusted only now.
    AdjustBySigner(tree, child, e);
  }
  // A root waits for nobody; anything else without an issuer is put in front of the waiting list.
  if (!e->issuer && node->level != CHAIN_ROOT_LEVEL) {
    e->nextWaitingIssuer = tree->waitingIssuer;
    tree->waitingIssuer = e;
  }
  if (node->crlNode && !e->crlSigner && node->level != CHAIN_ROOT_LEVEL) {
    e->nextWaitingCRL = tree->waitingCRL;
    tree->waitingCRL = e;
  }
  PutInLevel(tree, e);
  tree->nodeCount++;
  if (node->flags & NODE_CACHED) tree->cachedCount++;
  Combine(tree, node->info.status, node->info.statusTime);
  return 0;
}

// Positions count through the levels from 0 up to the root. With level counts 2, 0, 1, position 2
// becomes 0 after level 0, passes the empty level 1 and finds the first entry of level 2.
TreeEntry *EntryAt(CertChainTree *tree, unsigned int position) {
  for (ChainLevel &level : tree->level) {
    if (position < level.count) {
      TreeEntry *e = level.first;
      while (position--) e = e->nextInLevel;
      return e;
    }
    position -= level.count;
  }
  return nullptr;
}

// Answers the node's own record, not a copy. Its spare pointer is set to this entry's slot at each
// call, because a node shared by trees has one record but a slot per entry.
CERT_NODE_INFO *HandOut(TreeEntry *e) {
  if (!e) return nullptr;
  e->node->info.spare = &e->spare;
  return &e->node->info;
}

int MakeList(CERT_INFO_LIST **out, CertChainTree *tree, unsigned int from, unsigned int to,
             const KeyUsagePattern *pattern) {
  *out = nullptr;
  unsigned int count = 0;
  // The sum ignores the pattern, so it is an upper bound and the filtered entries below cannot
  // overrun the block.
  for (unsigned int l = from; l <= to; l++) count += tree->level[l].count;
  // The size is computed for an unsigned int argument; a count that would wrap it is refused.
  if (count > (0xFFFFFFFFu - sizeof(CERT_INFO_LIST)) / sizeof(CERT_NODE_INFO *)) return TK_NO_MEMORY;
  auto *list = reinterpret_cast<CERT_INFO_LIST *>(T_malloc(
      static_cast<unsigned int>(sizeof(CERT_INFO_LIST) + (count ? count : 1) * sizeof(CERT_NODE_INFO *))));
  if (!list) return TK_NO_MEMORY;
  // Header and pointers share one block, so a single T_free releases the list.
  list->entries = reinterpret_cast<CERT_NODE_INFO **>(list + 1);
  list->count = 0;
  for (unsigned int l = from; l <= to; l++) {
    for (TreeEntry *e = tree->level[l].first; e; e = e->nextInLevel) {
      if (pattern && !MatchKeyUsage(pattern, &e->node->keyUsage)) continue;
      list->entries[list->count++] = HandOut(e);
    }
  }
  *out = list;
  return 0;
}

}  // namespace

int Create_CertChainTreeAlloc(CertChainTree **out) {
  if (!out) return TK_NULL_ARGUMENT;
  *out = nullptr;
  Guard guard(ChainLock());
  if (int rc = EnsureCaches()) return rc;
  auto *tree = NewZeroedArray<CertChainTree>(1);
  if (!tree) return TK_NO_MEMORY;
  tree->entries = PTableCreate(sizeof(TreeEntry *), CHAIN_KEY_LEN);
  if (!tree->entries) {
    T_free(reinterpret_cast<POINTER>(tree));
    return TK_NO_MEMORY;
  }
  // Registering makes the tree live; Destroy_CertChainTree tears down only trees it finds
  // registered.
  RegisterLiveTree(tree);
  *out = tree;
  return 0;
}

void Destroy_CertChainTree(CertChainTree **tree) {
  if (!tree || !*tree) return;
  Guard guard(ChainLock());
  // A tree the exit clean-up already tore down is left alone.
  CertChainTree *t = *tree;
  *tree = nullptr;
  if (!UnregisterLiveTree(t)) return;
  // The tree goes first: its entries may refer to cached nodes, and the caches are released only
  // once no tree is live.
  TearDownTree(t);
  ReleaseCachesWhenUnused();
}

int Insert_CertChainTree(CertChainTree *tree, const CERT_NODE_INFO *input) {
  if (!tree || !input) return TK_NULL_ARGUMENT;
  Guard guard(ChainLock());
  CertNode *node = nullptr;
  if (int rc = MakeCertNode_FromInfo(&node, input, tree->store)) return rc;
  // InsertNode owns the node from here on, also when it fails.
  return InsertNode(tree, node);
}

int Merge_CertChainTree2Tree(CertChainTree *dst, CertChainTree *src) {
  if (!dst || !src) return TK_NULL_ARGUMENT;
  Guard guard(ChainLock());
  for (unsigned char *k = PTableFirstKey(src->entries); k; k = PTableNextKey(src->entries, k)) {
    CertNode *node = KeyPointer<TreeEntry>(src->entries, k)->node;
    // A cached node can serve both trees and is inserted as it is. An uncached one belongs to src,
    // so dst gets a node made from its record, for dst's store.
    if (node->flags & NODE_CACHED) {
      InsertNode(dst, node);
      continue;
    }
    CertNode *copy = nullptr;
    if (!MakeCertNode_FromInfo(&copy, &node->info, dst->store)) InsertNode(dst, copy);
  }
  // Ends the traversal that PTableFirstKey began on src's table.
  PTableEndTraverse(src->entries);
  return 0;
}

int Compare_CertChainTree2Tree(CertChainTree *a, CertChainTree *b) {
  if (!a || !b) return 0;
  Guard guard(ChainLock());
  // Compares from the root down, looking only at the first entry of each level and skipping levels
  // that either tree lacks. The first difference decides; 1 means a is better.
  for (int l = CHAIN_ROOT_LEVEL; l >= 0; l--) {
    const TreeEntry *ea = a->level[l].first, *eb = b->level[l].first;
    if (!ea || !eb) continue;
    int cmp = CompareCertStatus(ea->node->info.status, ea->node->info.statusTime,
                                eb->node->info.status, eb->node->info.statusTime);
    if (cmp) return cmp;
  }
  return 0;
}

int Get_CertChainInfo(CERT_CHAIN_STATE *state, CertChainTree *tree) {
  if (!state || !tree) return TK_NULL_ARGUMENT;
  Guard guard(ChainLock());
  *state = CERT_CHAIN_STATE{tree->nodeCount, tree->cachedCount, tree->levels,
                            tree->status,    tree->statusTime,  tree->changed};
  return 0;
}

unsigned int Get_CertCountTree_ByLevel(CertChainTree *tree, unsigned int level) {
  if (!tree || level >= CHAIN_LEVELS) return 0;
  Guard guard(ChainLock());
  return tree->level[level].count;
}

CERT_NODE_INFO *Get_CertInfoTree_ByIndex(CertChainTree *tree, unsigned int position) {
  if (!tree) return nullptr;
  Guard guard(ChainLock());
  return HandOut(EntryAt(tree, position));
}

CERT_NODE_INFO *Get_CertInfoTree_ByLevel(CertChainTree *tree, unsigned int level) {
  if (!tree || level >= CHAIN_LEVELS) return nullptr;
  Guard guard(ChainLock());
  return HandOut(tree->level[level].first);
}

CERT_NODE_INFO *Get_CertInfoTree_ByKeyUsage(CertChainTree *tree, unsigned int level,
                                            KeyUsagePattern pattern) {
  if (!tree || level >= CHAIN_LEVELS) return nullptr;
  Guard guard(ChainLock());
  for (TreeEntry *e = tree->level[level].first; e; e = e->nextInLevel)
    if (MatchKeyUsage(&pattern, &e->node->keyUsage)) return HandOut(e);
  return nullptr;
}

// An empty tree gives a list with count 0, whereas the variants by level and by key usage answer
// TK_NOT_FOUND when they have nothing.
int Get_ListInfoTreeAlloc(CertChainTree *tree, CERT_INFO_LIST **list) {
  if (!tree || !list) return TK_NULL_ARGUMENT;
  Guard guard(ChainLock());
  return MakeList(list, tree, 0, CHAIN_LEVELS - 1, nullptr);
}

int Get_ListInfoTreeAlloc_ByLevel(CertChainTree *tree, CERT_INFO_LIST **list, unsigned int level) {
  if (!tree || !list) return TK_NULL_ARGUMENT;
  *list = nullptr;
  Guard guard(ChainLock());
  if (level >= CHAIN_LEVELS || !tree->level[level].count) return TK_NOT_FOUND;
  return MakeList(list, tree, level, level, nullptr);
}

int Get_ListInfoTreeAlloc_ByKeyUsage(CertChainTree *tree, CERT_INFO_LIST **list,
                                     unsigned int level, KeyUsagePattern pattern) {
  if (!tree || !list) return TK_NULL_ARGUMENT;
  *list = nullptr;
  Guard guard(ChainLock());
  if (level >= CHAIN_LEVELS) return TK_NOT_FOUND;
  if (int rc = MakeList(list, tree, level, level, &pattern)) return rc;
  // Whether anything matches is known only after filtering, so an empty list is freed again here.
  if ((*list)->count) return 0;
  Destroy_CertInfoList(*list);
  *list = nullptr;
  return TK_NOT_FOUND;
}

unsigned int Get_CertCountList(const CERT_INFO_LIST *list) { return list ? list->count : 0; }

CERT_NODE_INFO *Get_CertInfoList_ByIndex(const CERT_INFO_LIST *list, unsigned int index) {
  return list && index < list->count ? list->entries[index] : nullptr;
}

// Frees the array only; the records it points at belong to the tree's nodes.
void Destroy_CertInfoList(CERT_INFO_LIST *list) { T_free(reinterpret_cast<POINTER>(list)); }

// ---- What the memory-object layer reads, under the lock ---------------------------------

int ReadTreeStatus(CertChainTree *tree, unsigned int *count, CertStatusCode *status, UINT4 *time,
                   UINT4 *changed) {
  if (!tree) return TK_NULL_ARGUMENT;
  Guard guard(ChainLock());
  if (count) *count = tree->nodeCount;
  if (changed) *changed = tree->changed;
  if (status || time) {
    CertStatusCode s = tree->status;
    UINT4 t = tree->statusTime;
    // With no node there is no status to report, so an empty tree answers good as of now.
    if (tree->nodeCount == 0) {
      s = CERT_STATUS_GOOD;
      t = static_cast<UINT4>(std::time(nullptr));
    }
    if (status) *status = s;
    if (time) *time = t;
  }
  return 0;
}

int ReadTreeNode(CertChainTree *tree, unsigned int position, CERT_NODE_INFO *info,
                 KEY_USAGE_FLAGS *usage) {
  if (!tree) return TK_NULL_ARGUMENT;
  Guard guard(ChainLock());
  CERT_NODE_INFO *found = HandOut(EntryAt(tree, position));
  if (!found) return TK_NO_CHAIN_NODE;
  // The copy is shallow: the pointers in it still refer to what the node holds.
  if (info) *info = *found;
  // The cast works because info is the first member of CertNode, so both share one address.
  if (usage) *usage = reinterpret_cast<CertNode *>(found)->keyUsage;
  return 0;
}
