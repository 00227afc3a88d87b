// Forgetting everything the process remembered: after ClearProcessCaches
// no built chain, decoded certificate, public key or verified signature is
// served from memory, and chains are built (and remembered) as before. A
// tree still alive keeps its nodes.
#include <gtest/gtest.h>

#include "platform/cryptokit/keycaches.h"
#include "tests/trust/chainworld.h"
#include "toolkit/chaintrees/sigmemo.h"
#include "toolkit/chains/chainmemo.h"
#include "toolkit/chains/processcaches.h"
#include "toolkit/x509/certmemo.h"

namespace thkq::test {
namespace {

// A hierarchy with its CRLs stored, the leaf too (as a signer found in the
// store: a build then leaves the store as it was); nothing remembered from
// earlier tests.
struct World : ChainWorld {
  World() {
    EXPECT_TRUE(ClearProcessCaches());
    for (const char *cert : {"ca", "leaf"}) EXPECT_EQ(StoreCert(cert), 0);
    for (const char *crl : {"root", "ca"}) EXPECT_EQ(StoreCRL(crl), 0);
  }
};

// Builds the leaf's chain in a tree of the caller's; whether it came from
// the chain memo.
bool BuildFromMemory(World &w, CertChainTreeObject tree) {
  const unsigned long hits = ChainMemoHits();
  Cert leaf(ChainCert("leaf"));
  EXPECT_EQ(SelectCertChainByCert(tree, 0, leaf.h, 0, kChainTime, &w.ci, &w.store.ctx, nullptr,
                                  nullptr),
            0);
  CertStatusCode status = 0;
  UINT4 time = 0;
  EXPECT_EQ(GetCertChainTreeChainStatus(&status, &time, tree), 0);
  EXPECT_EQ(status, CERT_STATUS_GOOD);
  return ChainMemoHits() != hits;
}

// Whether setting the certificate's bytes again is served by the memo.
bool CertFromMemory(const std::string &name) {
  const unsigned long hits = CertMemoHits();
  Cert c(ChainCert(name));
  return CertMemoHits() != hits;
}

bool KeyKept(const std::string &name) { return kit::PublicKeyIsCached(ChainKey(name)); }

// Whether the issuer's key is remembered as having verified the certificate.
bool SignatureRemembered(const std::string &cert, const std::string &issuer) {
  const Bytes der = ChainCert(cert), spki = ChainKey(issuer);
  DerDigest digest{};
  EXPECT_EQ(DigestDER(&digest, der.data(), static_cast<unsigned int>(der.size())), 0);
  return MemoVerified(digest, Item(spki));
}

TEST(ProcessCaches, NothingRememberedIsServedAfterClearing) {
  World w;
  {
    Tree tree;
    EXPECT_FALSE(BuildFromMemory(w, tree.h));
  }
  {
    Tree tree;
    EXPECT_TRUE(BuildFromMemory(w, tree.h));
  }
  EXPECT_TRUE(CertFromMemory("leaf"));
  EXPECT_TRUE(KeyKept("ca"));
  EXPECT_TRUE(KeyKept("root"));

  EXPECT_TRUE(ClearProcessCaches());
  EXPECT_FALSE(KeyKept("ca"));
  EXPECT_FALSE(KeyKept("root"));
  EXPECT_FALSE(CertFromMemory("leaf"));
  EXPECT_EQ(CachedCertNodeCount(), 0u);
  EXPECT_EQ(CachedCRLNodeCount(), 0u);
  // Built afresh, with the same answer, and remembered again.
  EXPECT_TRUE(ClearProcessCaches());
  {
    Tree tree;
    EXPECT_FALSE(BuildFromMemory(w, tree.h));
  }
  EXPECT_TRUE(KeyKept("ca"));
  {
    Tree tree;
    EXPECT_TRUE(BuildFromMemory(w, tree.h));
  }
}

TEST(ProcessCaches, ATreeAliveKeepsItsNodesAndLosesItsSignatures) {
  World w;
  {
    Tree tree;
    EXPECT_FALSE(BuildFromMemory(w, tree.h));
    const unsigned int cached = CachedCertNodeCount();
    EXPECT_GT(cached, 0u);
    EXPECT_TRUE(SignatureRemembered("leaf", "ca"));
    EXPECT_TRUE(SignatureRemembered("ca", "root"));

    EXPECT_FALSE(ClearProcessCaches());
    EXPECT_EQ(CachedCertNodeCount(), cached);
    EXPECT_FALSE(SignatureRemembered("leaf", "ca"));
    EXPECT_FALSE(SignatureRemembered("ca", "root"));
    EXPECT_FALSE(KeyKept("ca"));
    // The tree still answers.
    EXPECT_EQ(TreeNodes(tree.h).size(), 3u);
    CertStatusCode status = 0;
    UINT4 time = 0;
    EXPECT_EQ(GetCertChainTreeChainStatus(&status, &time, tree.h), 0);
    EXPECT_EQ(status, CERT_STATUS_GOOD);
  }
  EXPECT_TRUE(ClearProcessCaches());
  EXPECT_EQ(CachedCertNodeCount(), 0u);
}

}  // namespace
}  // namespace thkq::test
