// Chains remembered: the result of building a certificate's chain, kept
// for as long as nothing it was built from can have changed, so that a
// signer met on every message is not walked up again each time.
//
// A result stands for one certificate (its DER and flags), one set of
// trusted roots (names, keys, serials, the self-signed flag) and the chain
// limit, one content of the in-memory store (its records and their order,
// before the build and after the store of the certificate the build makes),
// and the span of times over which every moment the build compared its
// time with (the validity of each certificate it judged, every stored CRL's
// thisUpdate and nextUpdate) falls the same way. A failed build, a build
// with a constraint callback and one over another kind of store are not
// remembered. Internal to the chain layer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "toolkit/chains/chainpath.h"

// Which side of every noted moment a time falls on.
class TimeBounds {
 public:
  explicit TimeBounds(UINT4 now) : now_(now) {}
  void Note(UINT4 moment);
  // A build at `then` would compare every noted moment as one at now did.
  bool Holds(UINT4 then) const;

 private:
  UINT4 now_;
  UINT4 below_ = 0;           // the latest moment before now
  UINT4 above_ = 0xFFFFFFFF;  // the earliest after it
  bool at_ = false;           // a moment equal to now
};

// What a build reported through its error context, in order.
struct ChainReport {
  std::string context;
  int warning;
  int code;
};

// An error context that records what passes through it, then hands it on.
class ReportRecorder {
 public:
  explicit ReportRecorder(ERROR_CTX *inner);
  ReportRecorder(const ReportRecorder &) = delete;
  ReportRecorder &operator=(const ReportRecorder &) = delete;
  ERROR_CTX *Context() { return &ctx_; }
  std::vector<ChainReport> reports;

 private:
  static int Record(const char *context, int warning, int code, void *self);
  ERROR_CTX ctx_{};
  ERROR_CTX *inner_;
};

// The inputs of a build, each field preceded by its length: compared whole,
// which costs less than hashing them.
using ChainMemoKey = std::vector<unsigned char>;

using StoreState = std::vector<unsigned long long>;

// The key of a build of the certificate's chain (the store aside); false
// when the build may not be remembered (a constraint callback, a failure).
bool ChainMemoKeyOf(ChainMemoKey *key, CertObject cert, UINT4 flags, unsigned int depth,
                    const CHAIN_INFO *ci);

// One certificate of a remembered tree.
struct ChainMemoNode {
  CertObject cert = nullptr;  // the memo's copy: read only
  CertStatusCode status = 0;
  UINT4 time = 0;
  std::shared_ptr<SharedCRL> crl;  // the one builds share, or null; read under its lock
};

// What a remembered build found and left: read in place, held alive by hold.
struct ChainMemoHit {
  const StoreState *after = nullptr;  // the store after the build stored its certificate
  const std::vector<ChainReport> *reports = nullptr;
  const std::vector<ChainMemoNode> *nodes = nullptr;  // in tree position order
  std::shared_ptr<const void> hold;
};

// The remembered build for the key and the store as it is that holds at
// `now`; false when there is none.
bool ChainMemoFind(ChainMemoHit *hit, const ChainMemoKey &key, const StoreState &before,
                   UINT4 now);

// Keeps the built tree's certificates and statuses for the key.
void ChainMemoRemember(const ChainMemoKey &key, StoreState before, StoreState after,
                       const TimeBounds &bounds, CertChainTreeObject tree,
                       std::vector<ChainReport> reports);

// Results served from memory since the process started (for tests).
unsigned long ChainMemoHits(void);
// Forgets every result, and every signature verified (sigmemo.h).
void ChainMemoClear(void);
