// Chain trees: one node per certificate of a built chain with its status,
// the chain's combined status, and the links that let a CRL signer's status
// flow into the certificates it vouches for. CA certificates and CRLs are
// decoded once and shared between trees through two process-wide caches.
//
// Threads: the caches, every node and every tree record are guarded by one
// process-wide lock that each call of this header takes, so chains may be
// built, merged, read and destroyed from several threads at once. The caches
// are made with the first tree and freed when the last tree goes (and at
// exit). Objects handed out (certificates, CRLs, field records) belong to
// the shared node: read them, never change or destroy them.
#pragma once

#include "common/ttypes.h"
#include "toolkit/extensions/stdext.h"
#include "toolkit/objects/memobj.h"
#include "toolkit/objects/tkerrors.h"
#include "toolkit/x509/cert.h"
#include "toolkit/x509/crl.h"
#include "toolkit/x509/fields.h"

// The status scale of the chain layer: higher is worse.
typedef UINT4 CertStatusCode;
enum {
  CERT_STATUS_GOOD = 1,              // time: notAfter (a trusted root's certificate: notBefore)
  CERT_STATUS_NOT_YET_VALID = 2,     // notBefore
  CERT_STATUS_EXPIRED = 3,           // notAfter
  CERT_STATUS_CRL_OUT_OF_DATE = 4,   // the CRL's thisUpdate
  CERT_STATUS_UNKNOWN = 5,           // notAfter, or the CRL signer's status time
  CERT_STATUS_REVOKED = 6,           // the revocation time
};

// Code of a missing tree node.
enum { TK_NO_CHAIN_NODE = 268 };

// Nine values in keyUsage bit order: 0 clear, 1 set, 2 either.
typedef KEY_USAGE_FLAGS KeyUsagePattern;

// The first six words of a node: what the accessors hand out and what an
// insert takes. Objects belong to the node.
typedef struct CERT_NODE_INFO {
  CertObject cert;
  CertStatusCode status;
  UINT4 statusTime;
  CERT_FIELDS *fields;
  void **spare;  // the spare word of the tree entry last handed out
  CRLObject crl;  // of the linked CRL node, or null
} CERT_NODE_INFO;

typedef MemoryObject CertChainTreeObject;
typedef struct CertChainTree CertChainTree;  // the tree record

// A tree's counts and combined status, as Get_CertChainInfo copies them.
typedef struct CERT_CHAIN_STATE {
  unsigned int nodeCount;
  unsigned int cachedCount;  // nodes that live in the certificate cache
  unsigned int levels;       // non-empty levels
  CertStatusCode status;     // 0 while empty
  UINT4 statusTime;
  UINT4 changed;
} CERT_CHAIN_STATE;

// Entries of a list made by the Get_ListInfoTreeAlloc family (T_malloc; free
// with Destroy_CertInfoList).
typedef struct CERT_INFO_LIST {
  unsigned int count;
  CERT_NODE_INFO **entries;
} CERT_INFO_LIST;

// ---- Status ------------------------------------------------------------------------------
// Combines a node's status into a chain status: the higher code; between
// equal codes, code 2 keeps the earlier time and any other the later. A
// status of 0 means "nothing yet".
void MakeCertChainStatus(CertStatusCode *status, UINT4 *time, CertStatusCode nodeStatus,
                         UINT4 nodeTime);
// 1 when (s1, t1) is better, -1 when worse, 0 equal.
int CompareCertStatus(CertStatusCode s1, UINT4 t1, CertStatusCode s2, UINT4 t2);
// 1 when the usage matches the pattern.
int MatchKeyUsage(const KeyUsagePattern *pattern, const KEY_USAGE_FLAGS *usage);
// A SET certificate's status after its CRL signer's (see chainnode.h).
void MakeCertStatusByCRLSign(CertStatusCode *status, UINT4 *time, CertStatusCode signerStatus,
                             UINT4 signerTime);

// "K", the 32 lower-case hex digits of the MD5 of the strings given (up to
// three; null ones skipped), and a NUL: 34 bytes.
enum { CHAIN_KEY_LEN = 34 };
int VMakeCertKey(char key[CHAIN_KEY_LEN], const ITEM *a, const ITEM *b, const ITEM *c);

// ---- Memory-object layer -----------------------------------------------------------------
void FinalizeCertChainTreeObject(UINT4 *typeId, POINTER body);
int CreateCertChainTreeObject(CertChainTreeObject *tree);
int DestroyCertChainTreeObject(CertChainTreeObject *tree);
int ResetCertChainTreeObject(CertChainTreeObject tree);
int AddCertChainTreeCertAndStatus(CertChainTreeObject tree, CertObject cert,
                                  CertStatusCode status, UINT4 time, CRLObject crl);
int SETAddCertChainTreeCertAndStatus(CertChainTreeObject tree, CertObject cert,
                                     CertStatusCode status, UINT4 time, CRLObject crl);
// The store the tree's chains are built over (any pointer naming it; null:
// not known). One store's chain building never changes what a tree of
// another store reads through the shared nodes, nor marks it changed; a
// tree or build that names no store is taken for any store's.
int SetCertChainTreeStore(CertChainTreeObject tree, const void *store);
int GetCertChainTreeCount(unsigned int *count, CertChainTreeObject tree);
// Empty chain: 1 and the current time. Outputs optional.
int GetCertChainTreeChainStatus(CertStatusCode *status, UINT4 *time, CertChainTreeObject tree);
// 1 when a cached certificate or CRL the tree uses was replaced since.
int GetCertChainTreeChainState(UINT4 *state, CertChainTreeObject tree);
// Positions: levels 0 to 4 in order, each level's entries in list order.
// 285 past the end.
int GetCertChainTreeCert(CertObject *cert, CertChainTreeObject tree, unsigned int position);
// A copy of the node's six words; 268 no node at the position.
int GetCertChainTreeCertInfoByIndex(CERT_NODE_INFO *info, CertChainTreeObject tree,
                                    unsigned int position);
// 298 when a pattern is given and the node's key usage does not match it.
int GetCertChainTreeCertStatus(CertStatusCode *status, UINT4 *time, CertChainTreeObject tree,
                               const KeyUsagePattern *pattern, unsigned int position);
int GetCertChainTreeIssuerSerial(NameObject *issuer, unsigned char **serial,
                                 unsigned int *serialLen, CertChainTreeObject tree,
                                 unsigned int position);
// The chain's first certificate when it matches the pattern, else null and
// 0; 300 a position other than 0; 285 an empty chain.
int SETGetCertChainTreeCertByUsage(CertObject *cert, CertChainTreeObject tree,
                                   const KeyUsagePattern *pattern, unsigned int position);
int CompareCertChainTrees(int *cmp, CertChainTreeObject a, CertChainTreeObject b);
// 290 when dst and src are the same object.
int MergeCertChainTrees(CertChainTreeObject dst, CertChainTreeObject src);

// ---- Tree layer --------------------------------------------------------------------------
int Create_CertChainTreeAlloc(CertChainTree **tree);
void Destroy_CertChainTree(CertChainTree **tree);
int Insert_CertChainTree(CertChainTree *tree, const CERT_NODE_INFO *input);
int Merge_CertChainTree2Tree(CertChainTree *dst, CertChainTree *src);
int Compare_CertChainTree2Tree(CertChainTree *a, CertChainTree *b);
int Get_CertChainInfo(CERT_CHAIN_STATE *state, CertChainTree *tree);
unsigned int Get_CertCountTree_ByLevel(CertChainTree *tree, unsigned int level);
// Pointers into shared nodes, valid while the tree lives.
CERT_NODE_INFO *Get_CertInfoTree_ByIndex(CertChainTree *tree, unsigned int position);
CERT_NODE_INFO *Get_CertInfoTree_ByLevel(CertChainTree *tree, unsigned int level);
CERT_NODE_INFO *Get_CertInfoTree_ByKeyUsage(CertChainTree *tree, unsigned int level,
                                            KeyUsagePattern pattern);
int Get_ListInfoTreeAlloc(CertChainTree *tree, CERT_INFO_LIST **list);
int Get_ListInfoTreeAlloc_ByLevel(CertChainTree *tree, CERT_INFO_LIST **list, unsigned int level);
int Get_ListInfoTreeAlloc_ByKeyUsage(CertChainTree *tree, CERT_INFO_LIST **list,
                                     unsigned int level, KeyUsagePattern pattern);
unsigned int Get_CertCountList(const CERT_INFO_LIST *list);
CERT_NODE_INFO *Get_CertInfoList_ByIndex(const CERT_INFO_LIST *list, unsigned int index);
void Destroy_CertInfoList(CERT_INFO_LIST *list);

// ---- Caches ------------------------------------------------------------------------------
int CacheUpdateCert(CertObject cert);
int CacheUpdateCRL(CRLObject crl);
// Frees every tree still alive, every cached node and CRL node and both
// caches (run at exit).
void CleanUpAllCache(void);
void Cache_DestroyAll(void);
// Forgets the node caches, their spares and retired CRLs and the verified
// signatures and shared CRLs of sigmemo.h, as a process that has just
// started (for tests and benchmarks that start cold). False while a tree
// is alive: the caches then keep its nodes, and only the signatures and
// shared CRLs go.
bool ClearChainTreeCaches(void);
// Entries in the two caches (0 when they do not exist).
unsigned int CachedCertNodeCount(void);
unsigned int CachedCRLNodeCount(void);
