// Chains remembered between builds: a second build of a chain is taken
// from memory with the same tree, statuses and reports, and stores its
// certificate as the build did; a change in anything the chain was built
// from (the store, the roots, the time across a validity edge or a CRL's
// update) builds it afresh.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/trust/chainworld.h"
#include "toolkit/chains/chainmemo.h"

namespace thkq::test {
namespace {

constexpr UINT4 kShortLeafEnd = 2051222400;  // 2035-01-01, leaf-short's notAfter
constexpr UINT4 kFreshCRLNext = 1924992000;  // 2031-01-01, the fresh CRLs' nextUpdate

struct NodeSeen {
  Bytes der;
  CertStatusCode status;
  UINT4 time;
  bool operator==(const NodeSeen &) const = default;
};

// Everything a build answers: its code, tree, chain status and reports.
struct Built {
  int rc = 0;
  std::vector<NodeSeen> nodes;
  CertStatusCode status = 0;
  UINT4 time = 0;
  std::vector<std::string> reports;
  bool fromMemory = false;
  bool operator==(const Built &o) const {
    return rc == o.rc && nodes == o.nodes && status == o.status && time == o.time &&
           reports == o.reports;
  }
};

int Record(const char *context, int warning, int code, void *user) {
  static_cast<std::vector<std::string> *>(user)->push_back(
      std::string(context ? context : "") + (warning ? " (warning) " : " (error) ") +
      std::to_string(code));
  return 0;
}

Built Build(ChainWorld &w, const std::string &name, UINT4 when = kChainTime, UINT4 flags = 0) {
  Built b;
  ERROR_CTX errors{Record, &b.reports, 0};
  Cert c(ChainCert(name));
  Tree tree;
  const unsigned long hits = ChainMemoHits();
  b.rc = SelectCertChainByCert(tree.h, 0, c.h, flags, when, &w.ci, &w.store.ctx, &errors, nullptr);
  b.fromMemory = ChainMemoHits() != hits;
  if (b.rc) return b;
  for (const TreeNode &n : TreeNodes(tree.h))
    b.nodes.push_back({n.der, n.info.status, n.info.statusTime});
  EXPECT_EQ(GetCertChainTreeChainStatus(&b.status, &b.time, tree.h), 0);
  return b;
}

// Good, expired, not yet valid, revoked, under a revoked CA, without a CRL
// (a warning each time), through a distribution point: the second build is
// the first one, served from memory.
TEST(ChainMemo, SecondBuildIsTheFirstRemembered) {
  struct Case {
    const char *leaf;
    bool withCRLs;
    CertStatusCode status;
  };
  const Case cases[] = {
      {"leaf", true, CERT_STATUS_GOOD},
      {"leaf-expired", true, CERT_STATUS_EXPIRED},
      {"leaf-future", true, CERT_STATUS_NOT_YET_VALID},
      {"leaf-revoked", true, CERT_STATUS_REVOKED},
      {"leaf-of-revoked", true, CERT_STATUS_REVOKED},
      {"leaf", false, CERT_STATUS_UNKNOWN},
      {"leaf-cdp", true, CERT_STATUS_GOOD},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.leaf) + (c.withCRLs ? " with CRLs" : " without CRLs"));
    ChainWorld w;
    for (const char *ca : {"ca", "ca-revoked"}) ASSERT_EQ(w.StoreCert(ca), 0);
    ASSERT_EQ(w.StoreCert(c.leaf), 0);  // as a signer found in the store
    if (c.withCRLs) {
      for (const char *crl : {"root", "ca"}) ASSERT_EQ(w.StoreCRL(crl), 0);
    }
    const Built first = Build(w, c.leaf);
    ASSERT_EQ(first.rc, 0);
    EXPECT_EQ(first.status, c.status);
    EXPECT_FALSE(first.fromMemory);
    if (!c.withCRLs) {
      EXPECT_FALSE(first.reports.empty());  // no CRL: reported
    }
    const Built second = Build(w, c.leaf);
    EXPECT_TRUE(second.fromMemory);
    EXPECT_EQ(second, first);
  }
}

// The build stores the certificate it was given (it becomes the newest);
// from memory it is stored the same way.
TEST(ChainMemo, RememberedBuildStoresItsCertificate) {
  ChainWorld w;
  ASSERT_EQ(w.StoreCert("ca"), 0);
  const auto newest = [&] {
    CertList all;
    EXPECT_EQ(GetAllCerts(all.h, w.store.ctx.handle), 0);
    CertObject first = nullptr;
    ITEM der{};
    EXPECT_EQ(GetCertListCert(&first, nullptr, all.h, 0), 0);
    EXPECT_EQ(GetCertDER(&der, first, nullptr), 0);
    return Bytes(der.data, der.data + der.len);
  };
  // The leaf found in the store, the CA stored again before each build, as
  // a message carrying both would.
  ASSERT_EQ(w.StoreCert("leaf"), 0);
  ASSERT_EQ(w.StoreCert("ca"), 0);
  const Built first = Build(w, "leaf");
  ASSERT_EQ(first.rc, 0);
  EXPECT_FALSE(first.fromMemory);
  EXPECT_EQ(newest(), ChainCert("leaf"));
  ASSERT_EQ(w.StoreCert("ca"), 0);
  EXPECT_EQ(newest(), ChainCert("ca"));
  const Built second = Build(w, "leaf");
  EXPECT_TRUE(second.fromMemory);
  EXPECT_EQ(second, first);
  EXPECT_EQ(newest(), ChainCert("leaf"));
}

TEST(ChainMemo, StoreChangeBuildsAfresh) {
  ChainWorld w;
  ASSERT_EQ(w.StoreCert("ca"), 0);
  const Built before = Build(w, "leaf-revoked");
  ASSERT_EQ(before.rc, 0);
  EXPECT_EQ(before.status, CERT_STATUS_UNKNOWN);  // no CRL yet
  ASSERT_EQ(w.StoreCRL("ca"), 0);
  ASSERT_EQ(w.StoreCRL("root"), 0);
  const Built after = Build(w, "leaf-revoked");
  EXPECT_FALSE(after.fromMemory);
  EXPECT_EQ(after.status, CERT_STATUS_REVOKED);
  // Another certificate of the CA's name: a candidate the walk must weigh.
  ASSERT_EQ(w.StoreCert("ca-old"), 0);
  const Built withOld = Build(w, "leaf-revoked");
  EXPECT_FALSE(withOld.fromMemory);
  EXPECT_EQ(withOld.status, CERT_STATUS_REVOKED);
}

// A time on the same side of every date the build compared is served from
// memory; one past a certificate's end or a CRL's next update is not.
TEST(ChainMemo, TimeAcrossAnEdgeBuildsAfresh) {
  ChainWorld w;
  for (const char *cert : {"ca", "leaf-short"}) ASSERT_EQ(w.StoreCert(cert), 0);
  for (const char *crl : {"root", "ca"}) ASSERT_EQ(w.StoreCRL(crl), 0);
  const Built first = Build(w, "leaf-short");
  ASSERT_EQ(first.rc, 0);
  EXPECT_EQ(first.status, CERT_STATUS_GOOD);
  const Built later = Build(w, "leaf-short", kChainTime + 86400);
  EXPECT_TRUE(later.fromMemory);
  EXPECT_EQ(later, first);

  const Built stale = Build(w, "leaf-short", kFreshCRLNext + 1);
  EXPECT_FALSE(stale.fromMemory);
  EXPECT_EQ(stale.status, CERT_STATUS_CRL_OUT_OF_DATE);
  const Built atNext = Build(w, "leaf-short", kFreshCRLNext);
  EXPECT_FALSE(atNext.fromMemory);
  EXPECT_EQ(atNext.status, CERT_STATUS_GOOD);

  const Built expired = Build(w, "leaf-short", kShortLeafEnd + 1);
  EXPECT_FALSE(expired.fromMemory);
  ASSERT_FALSE(expired.nodes.empty());
  EXPECT_EQ(expired.nodes[0].der, ChainCert("leaf-short"));
  EXPECT_EQ(expired.nodes[0].status, CERT_STATUS_EXPIRED);
}

// The revocation rules of scope and deltas read only the store and the
// CRLs' dates: a delta CRL in force from 2030-04-01 revokes the leaf from
// then on, and a build before it is not served after it; an answer of
// "unknown" for a CRL that may not be used comes back with its report.
TEST(ChainMemo, DeltaAndScopeAnswersFollowTheirInputs) {
  constexpr UINT4 kDeltaThis = 1901232000;  // 2030-04-01, sc-ca-delta-revokes' thisUpdate
  ChainWorld w("sc-root");
  for (const char *cert : {"sc-ca", "sc-leaf"}) ASSERT_EQ(w.StoreCert(cert), 0);
  for (const char *crl : {"sc-root", "sc-ca-base", "sc-ca-delta-revokes"})
    ASSERT_EQ(w.StoreCRL(crl), 0);
  const Built before = Build(w, "sc-leaf", kDeltaThis - 86400);
  ASSERT_EQ(before.rc, 0);
  EXPECT_EQ(before.status, CERT_STATUS_GOOD);
  const Built after = Build(w, "sc-leaf", kDeltaThis + 86400);
  EXPECT_FALSE(after.fromMemory);
  EXPECT_EQ(after.status, CERT_STATUS_REVOKED);
  EXPECT_TRUE(Build(w, "sc-leaf", kDeltaThis + 2 * 86400).fromMemory);

  ChainWorld u("sc-root");
  for (const char *cert : {"sc-ca", "sc-leaf-revoked"}) ASSERT_EQ(u.StoreCert(cert), 0);
  for (const char *crl : {"sc-root", "sc-ca-crl-crit"}) ASSERT_EQ(u.StoreCRL(crl), 0);
  const Built first = Build(u, "sc-leaf-revoked");
  ASSERT_EQ(first.rc, 0);
  EXPECT_EQ(first.status, CERT_STATUS_UNKNOWN);
  const Built second = Build(u, "sc-leaf-revoked");
  EXPECT_TRUE(second.fromMemory);
  EXPECT_EQ(second, first);
  bool named = false;
  for (const std::string &r : second.reports) named = named || r.find("1.2.3.4") != std::string::npos;
  EXPECT_TRUE(named);
}

// Other roots, other flags: other chains.
TEST(ChainMemo, OtherRootsOrFlagsBuildAfresh) {
  ChainWorld w;
  for (const char *cert : {"ca", "leaf"}) ASSERT_EQ(w.StoreCert(cert), 0);
  ASSERT_EQ(Build(w, "leaf").rc, 0);
  ASSERT_TRUE(Build(w, "leaf").fromMemory);
  EXPECT_FALSE(Build(w, "leaf", kChainTime, DBASE_FROM_STORE).fromMemory);

  // Another root trusted beside it.
  const Built first = Build(w, "leaf");
  ASSERT_EQ(first.rc, 0);
  const Bytes name = ChainSubject("s-root"), key = ChainKey("s-root");
  ROOT_HANDLE handle = nullptr;
  ASSERT_EQ(T_ChainInfoAddRoot(&handle, &w.ci, name.data(), static_cast<unsigned int>(name.size()),
                               key.data(), static_cast<unsigned int>(key.size()), nullptr, 0),
            0);
  const Built withTwo = Build(w, "leaf");
  EXPECT_FALSE(withTwo.fromMemory);
  EXPECT_EQ(withTwo, first);

  // No root at all: no chain, whatever was remembered.
  T_ChainInfoDestroy(&w.ci);
  T_ChainInfoConstructor(&w.ci);
  const Built none = Build(w, "leaf");
  EXPECT_FALSE(none.fromMemory);
  EXPECT_NE(none.rc, 0);
}

}  // namespace
}  // namespace thkq::test
