// Nodes, CRL nodes, tree entries and tree records of the chain layer, and
// the process-wide lock and caches that hold them. Internal to the chain
// layer: every function here but the Read ones expects ChainLock() held by
// the caller.
#pragma once

#include <mutex>

#include "toolkit/chaintrees/chaintree.h"
#include "toolkit/extensions/certtype.h"
#include "toolkit/objects/ptable.h"

struct CertNode;
struct TreeEntry;

enum { CHAIN_LEVELS = 5, CHAIN_ROOT_LEVEL = 4 };

// Node flags.
enum { NODE_CACHED = 1, NODE_KEYS_FROM_NAMES = 2, NODE_SET_TYPE = 4 };

struct CrlNode {
  CRLObject crl;  // a private copy
  ITEM der;       // its DER, held by it
  UINT4 thisUpdate;
  UINT4 nextUpdate;
  char key[CHAIN_KEY_LEN];
  CertNode *certs;  // linked through CertNode::nextOnCrl
  bool cached;      // in the CRL cache; otherwise it goes with its last certificate
};

struct CertNode {
  CERT_NODE_INFO info;  // cert is a private copy
  ITEM der;             // its DER, held by it
  CERT_FIELDS fields;
  KEY_USAGE_FLAGS keyUsage;
  CERTIFICATE_TYPE_FLAGS certType;
  UINT4 typeBits;
  UINT4 level;
  char identityKey[CHAIN_KEY_LEN];
  char ownKey[CHAIN_KEY_LEN];
  char issuerKey[CHAIN_KEY_LEN];
  UINT4 flags;
  TreeEntry *entries;  // tree entries holding the node, through TreeEntry::nextOfNode
  CrlNode *crlNode;
  CertNode *nextOnCrl;
};

struct TreeEntry {
  TreeEntry *issuer;
  TreeEntry *crlSigner;
  TreeEntry *cross;  // between a child's issuer entry and its CRL-signer entry
  TreeEntry *nextInLevel;
  TreeEntry *nextWaitingIssuer;
  TreeEntry *nextWaitingCRL;
  UINT4 refCount;
  void *spare;
  CertNode *node;
  CertChainTree *tree;
  TreeEntry *nextOfNode;
};

struct ChainLevel {
  TreeEntry *first;
  TreeEntry *last;
  unsigned int count;
};

struct CertChainTree {
  PTable *entries;  // own key -> TreeEntry *
  unsigned int nodeCount;
  unsigned int cachedCount;
  unsigned int levels;  // non-empty levels
  CertStatusCode status;
  UINT4 statusTime;
  UINT4 changed;
  TreeEntry *waitingIssuer;
  TreeEntry *waitingCRL;
  ChainLevel level[CHAIN_LEVELS];
  CertChainTree *prevLive;  // the list of live trees
  CertChainTree *nextLive;
  const void *store;  // the store it is built over, null when not known
};

// The one lock of the chain layer (recursive: the layers call each other).
std::recursive_mutex &ChainLock();

// Caches: made on demand; 256 when they cannot be.
int EnsureCaches();
// Makes (or finds in the cache) the node of an input record for a tree
// built over the store (null: any). A cached node serves only its own
// certificate (same DER). It takes the input's status, time and CRL, and
// the trees holding it are marked when that changed what they read, only
// where every tree holding it was built over the same store; otherwise it
// serves only an input it answers alike, and any other input gets a node
// of its own: another store's build never changes what a tree reads.
int MakeCertNode_FromInfo(CertNode **node, const CERT_NODE_INFO *input, const void *store);
// Frees a node that is neither cached nor held by a tree entry.
void FreeCertNode(CertNode *node);
// Sets the changed flag of every tree holding the node.
void MarkTreesOfNode(CertNode *node);
// Tears a tree record down (its uncached nodes, entries, table, record).
void TearDownTree(CertChainTree *tree);
// Live trees, registered by the tree layer.
void RegisterLiveTree(CertChainTree *tree);
// false when the tree is not live (the exit clean-up tore it down).
bool UnregisterLiveTree(CertChainTree *tree);
// Frees the caches and all they hold once no tree is live.
void ReleaseCachesWhenUnused();

// Reads of a tree for the memory-object layer, each under the lock. An
// empty tree reports status 1 and the current time.
int ReadTreeStatus(CertChainTree *tree, unsigned int *count, CertStatusCode *status, UINT4 *time,
                   UINT4 *changed);
// A copy of the node's six words and its key usage; 268 no node there.
int ReadTreeNode(CertChainTree *tree, unsigned int position, CERT_NODE_INFO *info,
                 KEY_USAGE_FLAGS *usage);
