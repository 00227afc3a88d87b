// What one chain build carries from step to step: the certificates on the
// way up (loops), the intermediates below the issuer being sought (path
// lengths), a budget of candidate chains, and what the issuer step found.
// Internal to the chain layer.
#pragma once

#include <array>
#include <vector>

#include "toolkit/chains/chain.h"
#include "toolkit/chains/pathcheck.h"
#include "toolkit/chaintrees/sigmemo.h"
#include "toolkit/objects/owned.h"

// Owners of the objects a build makes, released on every path.
using CRLOwner = Owned<CRLObject, DestroyCRLObject>;
using TreeOwner = Owned<CertChainTreeObject, DestroyCertChainTreeObject>;

// Candidate chains one build may try in all. Real hierarchies try a few;
// the bound keeps a store full of look-alike certificates from making the
// search exponential.
enum { CHAIN_MAX_ATTEMPTS = 256 };

// The role a certificate sought by subject plays.
enum class ChainRole {
  kMember,     // the member's own certificate (depth 0)
  kIssuer,     // the issuer of the child below
  kCRLSigner,  // the signer of a CRL
};

// One certificate on the way up: SHA-256 of its subject DER followed by its
// SubjectPublicKeyInfo. Meeting it again is a loop.
using PathMark = std::array<unsigned char, 32>;

class TimeBounds;

struct ChainBuild {
  std::vector<PathMark> path;
  unsigned int attempts = 0;
  // The moments the build compares its time with, when it is to be
  // remembered (null otherwise).
  TimeBounds *bounds = nullptr;
  // Non-self-issued intermediates below the issuer now sought (RFC 5280
  // 6.1.4 (l)); set by the step that seeks it.
  unsigned int intermediatesBelow = 0;
  // The name constraints of the chain a certificate step built last (its
  // own and those above it).
  PathNameConstraints builtConstraints;
  // The build seeks a child's issuer: its first certificate is no member.
  bool seeksIssuer = false;
};

// A public key known by its SubjectPublicKeyInfo and decoded only when a
// signature must really be checked: a signature the memo knows this key
// verified needs no key at all.
class IssuerKey {
 public:
  IssuerKey() = default;
  IssuerKey(const IssuerKey &) = delete;
  IssuerKey &operator=(const IssuerKey &) = delete;
  void Set(const ITEM &spki);
  // A key object of the caller's, known only as it is (nothing remembered).
  void Borrow(B_KEY_OBJ key) { borrowed_ = key; }
  // The SubjectPublicKeyInfo, empty for a borrowed key.
  ITEM Spki() const;
  // The kit key, decoded on the first call; 268 when it does not decode.
  int Decoded(B_KEY_OBJ *key, const PUBLIC_KEY_MAP **kind, ERROR_CTX *errorCtx);

 private:
  std::vector<unsigned char> spki_;
  KeyOwner key_;
  B_KEY_OBJ borrowed_ = nullptr;
  const PUBLIC_KEY_MAP *kind_ = nullptr;
};

// True for an encryption-only RSA key (rsaesOaep), read from the
// SubjectPublicKeyInfo's algorithm without decoding the key.
bool SpkiIsOAEP(const ITEM &spki);

// What the step that found a certificate's issuer (or a CRL's signer) hands
// back.
struct IssuerFound {
  std::vector<unsigned char> spki;  // the key that verifies
  bool anchor = false;              // a trusted root's key
  bool rootCertAdded = false;       // the root's own certificate went into the tree
  bool childVerified = false;       // its key verified the step's child when picked
  bool usageKnown = false;          // keyUsage present on the issuer's certificate
  KEY_USAGE_FLAGS usage{};
  PathNameConstraints constraints;  // of the issuer's chain, the issuer's own included
};

// What a certificate sought by subject must do. Roles kIssuer and
// kCRLSigner pre-check each candidate: it must be allowed to act (a CA for
// certificates, cRLSign for CRLs) and its key must verify the child (a
// child the caller trusts too) or the CRL.
struct SubjectStep {
  ChainRole role = ChainRole::kMember;
  const CERT_INFO *childInfo = nullptr;  // kIssuer
  CertObject child = nullptr;  // kIssuer; null: the signature is checked later
  CRLObject crl = nullptr;     // kCRLSigner
  // Where the candidates come from: the store's certificates of the subject,
  // or a narrower choice of them.
  int (*select)(CertListObject list, const ITEM *subject, DbaseContext *ctx,
                ERROR_CTX *errorCtx) = SelectCertsEtcBySubject;
};

// What every step of one build is asked with: the time it checks at, the
// chain info (roots, limits), the store, where reports go and the
// surrender context.
struct ChainCall {
  UINT4 now = 0;
  CHAIN_INFO *ci = nullptr;
  DbaseContext *ctx = nullptr;
  ERROR_CTX *errorCtx = nullptr;
  A_SURRENDER_CTX *surrender = nullptr;
};

// Names to the tree the store its chain is built over, so that another
// store's builds never change what it reads (SetCertChainTreeStore).
int ScopeTreeToStore(CertChainTreeObject tree, const DbaseContext *ctx);

int BuildChainByCert(ChainBuild *build, const ChainCall &call, CertChainTreeObject tree,
                     unsigned int depth, CertObject cert, UINT4 flags);
// SelectCertChainByCert: a build into an empty tree remembered (chainmemo.h)
// and taken from the memo when it stands.
int ChainByCertRemembered(const ChainCall &call, CertChainTreeObject tree, unsigned int depth,
                          CertObject cert, UINT4 flags);
// found->spki gets the key of the chosen certificate (or trusted root).
int BuildChainBySubject(ChainBuild *build, const ChainCall &call, IssuerFound *found,
                        const SubjectStep &step, CertChainTreeObject tree, unsigned int depth,
                        const ITEM *subject);
// SelectCertChainAndKeyBySubject with the step's candidate source.
int ChainAndKeyBySubject(B_KEY_OBJ key, const PUBLIC_KEY_MAP **kind, const SubjectStep &step,
                         CertChainTreeObject tree, unsigned int depth, const ITEM *subject,
                         const ChainCall &call);
int BuildChainByCertList(ChainBuild *build, const ChainCall &call, unsigned int *chosen,
                         CertChainTreeObject tree, unsigned int depth, CertListObject candidates);
// The root's certificate for AddRootCert, verified with the root's key; its
// pathLenConstraint must allow the intermediates below (call.ci unused).
int AddRootCertAt(CertChainTreeObject tree, IssuerFound *found, const ITEM *rootName,
                  const ITEM *rootKey, unsigned int intermediatesBelow, const ChainCall &call);
// Reports a chain failure with its context text and answers 268.
int ChainFailure(const char *context, ERROR_CTX *errorCtx);

// ---- Candidates (chainpick.cpp) ------------------------------------------------------
// The mark of a certificate.
int MakePathMark(PathMark *mark, const CERT_INFO &info);
// Removes from the list every candidate that may not act in the step's role
// (each refusal reported as a warning). *refusedOAEP is set when a
// candidate went for an encryption-only key.
int PickCandidates(CertListObject list, const ChainBuild &build, const SubjectStep &step,
                   bool *refusedOAEP, ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
// Key usage of a certificate (usage zero and *known false without the
// extension).
int ReadKeyUsage(KEY_USAGE_FLAGS *usage, bool *known, CertObject cert);

// ---- Signatures (chainverify.cpp) ----------------------------------------------------
// 0 when the key verifies the signed certificate or CRL, 257 when it does
// not, 454 for an encryption-only key. The outer and inner signature
// algorithms must agree. Successes are remembered process-wide (sigmemo.h)
// under the key's SubjectPublicKeyInfo, so a signature met again is neither
// verified again nor its key decoded. digest (optional) is the SHA-256 of
// the object's DER when the caller knows it.
int VerifyCertWithKey(CertObject cert, IssuerKey &key, ERROR_CTX *errorCtx,
                      A_SURRENDER_CTX *surrender);
int VerifyCRLWithKey(CRLObject crl, const DerDigest *digest, IssuerKey &key, ERROR_CTX *errorCtx,
                     A_SURRENDER_CTX *surrender);

// ---- Revocation (revocation.cpp) -----------------------------------------------------
// SelectRevocationStatus with the issuer as the chain knows it: the CRL must
// be one its key verifies and it may sign (cRLSign when its keyUsage says).
// The CRL used, if any, is handed out shared (read it holding its lock).
struct RevocationResult {
  CertStatusCode status = CERT_STATUS_UNKNOWN;
  UINT4 time = 0;
  std::shared_ptr<SharedCRL> crl;
};
int CheckRevocation(RevocationResult *result, const CERT_INFO &cert, IssuerKey &issuerKey,
                    const IssuerFound &issuer, UINT4 when, DbaseContext *ctx,
                    ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
// SelectRevocationStatus at call.now (call.ci unused).
int RevocationByIssuerKey(const ChainCall &call, CertStatusCode *status, UINT4 *time,
                          const CERT_INFO *cert, B_KEY_OBJ issuerKey, CRLObject crl);
