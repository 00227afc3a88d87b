// The process-wide node caches under concurrent chain building: eight
// threads build, merge, read and drop chains over shared CA certificates and
// CRLs. Run in the sanitizer build, the leak check at exit covers what the
// caches held.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/trust/trusthelp.h"

namespace thkq::test {
namespace {

Bytes CertFile(const std::string &name) { return ReadBytes(FixturePath(name + ".cert.der")); }

TEST(ChainCaches, EightThreadsBuildChainsOverSharedCertificates) {
  const Bytes root = CertFile("root"), ca = CertFile("ca"), proot = CertFile("proot"),
              pca = CertFile("pca"), pra = CertFile("pra");
  const Bytes crl = ReadBytes(FixturePath("current.crl.der")),
              stale = ReadBytes(FixturePath("stale.crl.der"));
  // Eight threads index these four members modulo their count, so two threads build over each one:
  // threads 0 and 4, for example, both take ee-valid.
  const std::vector<Bytes> members = {CertFile("ee-valid"), CertFile("ee-revoked"),
                                      CertFile("admin"), CertFile("ra")};
  constexpr int kThreads = 8, kRounds = 40;
  std::atomic<int> failures{0};
  // Worker threads only bump the atomic counter, and the main thread asserts on it once after the
  // joins.
  const auto check = [&](bool ok) {
    if (!ok) failures++;
  };
  std::vector<std::thread> threads;
  for (int n = 0; n < kThreads; n++) {
    // The thread number is captured by value because the loop goes on changing it; the rest is
    // captured by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, n] {
      // Every thread decodes its own objects; the trees share the nodes.
      Cert r(root), c(ca), pr(proot), pc(pca), pa(pra), member(members[n % members.size()]);
      Crl fresh(crl), old(stale);
      for (int round = 0; round < kRounds; round++) {
        Tree a, b;
        check(!AddCertChainTreeCertAndStatus(a.h, r.h, 1, 100, nullptr));
        check(!AddCertChainTreeCertAndStatus(a.h, c.h, 1, 200, nullptr));
        // Odd rounds attach the current CRL and even rounds the stale one, so the same member
        // certificate keeps being paired with a different CRL.
        check(!AddCertChainTreeCertAndStatus(a.h, member.h, 1, 300,
                                             round % 2 ? fresh.h : old.h));
        check(!AddCertChainTreeCertAndStatus(b.h, pr.h, 1, 100, nullptr));
        check(!AddCertChainTreeCertAndStatus(b.h, pc.h, 1, 200, nullptr));
        // This is the one node with a status other than 1, which makes it recognizable in the
        // chain status after the merge.
        check(!AddCertChainTreeCertAndStatus(b.h, pa.h, 3, 50, nullptr));
        check(!MergeCertChainTrees(b.h, a.h));
        unsigned int count = 0;
        // The two trees have no certificate in common, so the merge into b gives 3 + 3 = 6 nodes.
        check(!GetCertChainTreeCount(&count, b.h) && count == 6);
        CertStatusCode s = 0;
        UINT4 t = 0;
        check(!GetCertChainTreeChainStatus(&s, &t, b.h) && s == 3 && t == 50);
        for (unsigned int i = 0; i < count; i++) {
          CERT_NODE_INFO info{};
          check(!GetCertChainTreeCertInfoByIndex(&info, b.h, i) && info.cert && info.fields);
          ITEM der{};
          check(!GetCertDER(&der, info.cert, nullptr));
        }
        int cmp = 0;
        check(!CompareCertChainTrees(&cmp, a.h, b.h));
        UINT4 state = 0;
        check(!GetCertChainTreeChainState(&state, a.h));
        // Thread n updates the caches in rounds n, n + 8 and so on, five times in 40 rounds, while
        // other threads may be using the same nodes.
        if (round % 8 == n % 8) check(!CacheUpdateCert(c.h) && !CacheUpdateCRL(fresh.h));
      }
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // The trees live for one round each, so once the threads have ended no node may remain cached.
  EXPECT_EQ(CachedCertNodeCount(), 0u);
  EXPECT_EQ(CachedCRLNodeCount(), 0u);
}

}  // namespace
}  // namespace thkq::test
