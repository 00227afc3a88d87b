// Chain building beyond the OpenSSL table: the tree a chain leaves (nodes,
// positions, statuses and times read back against libcrypto), the root's
// own certificate, the chain bound, the choice between candidates, CRL
// lookup through distribution points, what the store's trust flag spares
// and what it does not, revocation of expired certificates, CRLs trusted
// only when their signer chain is good, self-signed checks, and a CRL
// replaced in the store while the caches are warm.
#include <gtest/gtest.h>

#include "tests/trust/chainworld.h"
#include "toolkit/chaintrees/chainnode.h"

namespace thkq::test {
namespace {

// notBefore / notAfter of a hierarchy certificate, by libcrypto.
std::pair<UINT4, UINT4> Validity(const std::string &name) {
  X509 *x = LoadCert(ChainPath(name + ".pem"));
  std::pair<UINT4, UINT4> out{0, 0};
  if (!x) return out;
  struct tm tm {};
  ASN1_TIME_to_tm(X509_get0_notBefore(x), &tm);
  out.first = static_cast<UINT4>(timegm(&tm));
  ASN1_TIME_to_tm(X509_get0_notAfter(x), &tm);
  out.second = static_cast<UINT4>(timegm(&tm));
  X509_free(x);
  return out;
}

Bytes NodeDer(const Tree &t, unsigned int position) {
  CertObject cert = nullptr;
  EXPECT_EQ(GetCertChainTreeCert(&cert, t.h, position), 0);
  ITEM der{};
  if (!cert || GetCertDER(&der, cert, nullptr)) return {};
  return Bytes_(der);
}

std::pair<CertStatusCode, UINT4> NodeStatus(const Tree &t, unsigned int position) {
  CertStatusCode s = 0;
  UINT4 time = 0;
  EXPECT_EQ(GetCertChainTreeCertStatus(&s, &time, t.h, nullptr, position), 0);
  return {s, time};
}

int Build(ChainWorld &w, Tree &t, const std::string &name, UINT4 flags = 0) {
  Cert c(ChainCert(name));
  return SelectCertChainByCert(t.h, 0, c.h, flags, kChainTime, &w.ci, &w.store.ctx, nullptr,
                               nullptr);
}

TEST(Chain, ThreeCertificatesRootLastWithTheirStatuses) {
  ChainWorld w;
  ASSERT_EQ(w.StoreCert("ca"), 0);
  ASSERT_EQ(w.StoreCRL("root"), 0);
  ASSERT_EQ(w.StoreCRL("ca"), 0);
  Tree t;
  ASSERT_EQ(Build(w, t, "leaf"), 0);
  unsigned int count = 0;
  ASSERT_EQ(GetCertChainTreeCount(&count, t.h), 0);
  ASSERT_EQ(count, 3u);
  const char *order[] = {"leaf", "ca", "root"};
  for (unsigned int i = 0; i < 3; i++) EXPECT_EQ(NodeDer(t, i), ChainCert(order[i])) << order[i];
  // Good: notAfter, the trusted root's certificate its notBefore.
  EXPECT_EQ(NodeStatus(t, 0), std::make_pair(CertStatusCode{1}, Validity("leaf").second));
  EXPECT_EQ(NodeStatus(t, 1), std::make_pair(CertStatusCode{1}, Validity("ca").second));
  EXPECT_EQ(NodeStatus(t, 2), std::make_pair(CertStatusCode{1}, Validity("root").first));
  // The verified leaf is stored, untrusted.
  Cert leaf(ChainCert("leaf"));
  Cert found;
  UINT4 flags = 9;
  CERT_INFO *info = leaf.Info();
  ASSERT_EQ(SelectCertEtcByIS(found.h, &flags, &info->issuer, info->serialNumber.data,
                              info->serialNumber.len, &w.store.ctx, nullptr),
            0);
  EXPECT_EQ(flags, 0u);
}

TEST(Chain, IssuedByTheRootTwoNodesOrOneWhenTheRootIsSkipped) {
  ChainWorld w;
  Tree two;
  ASSERT_EQ(Build(w, two, "ca"), 0);
  unsigned int count = 0;
  ASSERT_EQ(GetCertChainTreeCount(&count, two.h), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(NodeDer(two, 1), ChainCert("root"));
  EXPECT_EQ(NodeStatus(two, 1), std::make_pair(CertStatusCode{1}, Validity("root").first));

  ASSERT_EQ(T_ChainInfoSetSkipSelfSignedRoot(&w.ci, w.root, 1), 0);
  Tree one;
  ASSERT_EQ(Build(w, one, "ca"), 0);
  ASSERT_EQ(GetCertChainTreeCount(&count, one.h), 0);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(NodeDer(one, 0), ChainCert("ca"));
}

TEST(Chain, TheTrustedRootItselfIsAGoodAnchor) {
  ChainWorld w;
  Tree t;
  ASSERT_EQ(Build(w, t, "root"), 0);
  unsigned int count = 0;
  ASSERT_EQ(GetCertChainTreeCount(&count, t.h), 0);
  EXPECT_EQ(count, 1u);
  CertStatusCode s = 0;
  UINT4 time = 0;
  ASSERT_EQ(GetCertChainTreeChainStatus(&s, &time, t.h), 0);
  EXPECT_EQ(s, 1u);  // no CRL needed: an anchor is taken as it is
}

TEST(Chain, MaximumChainCountOneAllowsOnlyCertificatesOfTheRoot) {
  ChainWorld w;
  ASSERT_EQ(w.StoreCert("ca"), 0);
  w.ci.maxChainCertCount = 1;
  Tree a, b;
  EXPECT_EQ(Build(w, a, "ca"), 0);
  EXPECT_EQ(Build(w, b, "leaf"), TK_CERT_CHAIN);
}

TEST(Chain, OfTwoIssuerCertificatesTheGoodOneIsChosen) {
  ChainWorld w;
  ASSERT_EQ(w.StoreCRL("root"), 0);
  ASSERT_EQ(w.StoreCRL("ca"), 0);
  CertList candidates;
  for (const char *n : {"ca-old", "ca"}) {
    const Bytes der = ChainCert(n);
    ITEM i = Item(der);
    ASSERT_EQ(AddCertListCertBER(nullptr, candidates.h, &i, 0, nullptr), 0);
  }
  Tree t;
  unsigned int chosen = 9;
  ASSERT_EQ(SelectCertChainByCertList(&chosen, t.h, 0, candidates.h, kChainTime, &w.ci,
                                      &w.store.ctx, nullptr, nullptr),
            0);
  EXPECT_EQ(chosen, 1u);
  EXPECT_EQ(NodeDer(t, 0), ChainCert("ca"));
  // Both verify the leaf (one name, one key): the leaf's chain takes the good one.
  ASSERT_EQ(w.StoreCert("ca-old"), 0);
  ASSERT_EQ(w.StoreCert("ca"), 0);
  CertStatusCode s = 0;
  UINT4 time = 0;
  ASSERT_EQ(w.Status(&s, &time, "leaf"), 0);
  EXPECT_EQ(s, 1u);
}

TEST(Chain, DistributionPointsAndStoresWithoutThatSelect) {
  const struct {
    const char *leaf;
    bool storeHasCDP;
    CertStatusCode expected;
  } cases[] = {
      // The CA's CRL names no distribution point.
      {"leaf-cdp", true, 1},            // a miss through the point falls back to the issuer
      {"leaf-cdp", false, 1},           // not critical: asked by issuer
      {"leaf-cdp-critical", true, 5},   // critical: only a CRL of that point will do
      {"leaf-cdp-critical", false, 5},  // critical and no such select: no CRL (a warning only)
  };
  for (const auto &c : cases) {
    ChainWorld w;
    if (!c.storeHasCDP) w.store.ctx.SelectCRLByIssuerTimeCDP = nullptr;
    ASSERT_EQ(w.StoreCert("ca"), 0);
    ASSERT_EQ(w.StoreCRL("root"), 0);
    ASSERT_EQ(w.StoreCRL("ca"), 0);
    Tree t;
    ASSERT_EQ(Build(w, t, c.leaf), 0) << c.leaf;
    EXPECT_EQ(NodeStatus(t, 0).first, c.expected) << c.leaf << " " << c.storeHasCDP;
  }
}

TEST(Chain, TheTrustFlagSkipsTheSignatureCheckNothingElseDoes) {
  ChainWorld w;
  ASSERT_EQ(w.StoreCert("ca"), 0);
  Bytes forged = ChainCert("leaf");
  forged.back() ^= 0x01;  // the last byte of the signature
  Tree a, b;
  Cert c(forged);
  EXPECT_EQ(SelectCertChainByCert(a.h, 0, c.h, 0, kChainTime, &w.ci, &w.store.ctx, nullptr,
                                  nullptr),
            TK_CERT_CHAIN);
  EXPECT_EQ(SelectCertChainByCert(b.h, 0, c.h, DBASE_FROM_STORE, kChainTime, &w.ci, &w.store.ctx,
                                  nullptr, nullptr),
            0);
}

// The trust flag vouches for the certificate, not for whichever certificate
// carries its issuer's name: a trusted certificate its issuer's key does
// not verify is believed but stands alone, with no one above it and its
// revocation unknown. Only the trusted root's own certificate (the root's
// name and key), stored as trusted, is taken without its signature, as the
// anchor. Untrusted, such certificates get no chain.
TEST(Chain, ATrustedCertificateNoIssuerVerifiesStandsAlone) {
  ChainWorld w;
  ASSERT_EQ(w.StoreCert("ca"), 0);
  auto forged = [](const char *name) {
    Bytes der = ChainCert(name);
    der.back() ^= 0x01;  // the last byte of the signature
    return der;
  };
  const struct {
    const char *what;
    Bytes der;
    UINT4 flags;
    int expected;
    std::vector<Bytes> chain;  // of a chain built
    CertStatusCode status;     // its chain status
  } cases[] = {
      {"leaf, trusted", ChainCert("leaf"), DBASE_FROM_STORE, 0,
       {ChainCert("leaf"), ChainCert("ca"), ChainCert("root")}, 5},  // no CRLs stored
      {"forged leaf", forged("leaf"), 0, TK_CERT_CHAIN, {}, 0},
      {"forged leaf, trusted", forged("leaf"), DBASE_FROM_STORE, 0, {forged("leaf")}, 5},
      {"the root's name with another key", ChainCert("fake-root"), 0, TK_CERT_CHAIN, {}, 0},
      {"the root's name with another key, trusted", ChainCert("fake-root"), DBASE_FROM_STORE, 0,
       {ChainCert("fake-root")}, 5},
      {"a leaf of a hierarchy not stored, trusted", ChainCert("leaf-of-other"),
       DBASE_FROM_STORE, 0, {ChainCert("leaf-of-other")}, 5},
      {"forged root", forged("root"), 0, TK_CERT_CHAIN, {}, 0},
      // The anchor's certificate as stored stands for it.
      {"forged root, trusted", forged("root"), DBASE_FROM_STORE, 0, {ChainCert("root")}, 1},
  };
  for (const auto &c : cases) {
    Tree t;
    Cert cert(c.der);
    EXPECT_EQ(SelectCertChainByCert(t.h, 0, cert.h, c.flags, kChainTime, &w.ci, &w.store.ctx,
                                    nullptr, nullptr),
              c.expected)
        << c.what;
    if (c.expected) continue;
    std::vector<Bytes> chain;
    for (const TreeNode &n : TreeNodes(t.h)) chain.push_back(n.der);
    EXPECT_EQ(chain, c.chain) << c.what;
    CertStatusCode s = 0;
    UINT4 time = 0;
    ASSERT_EQ(GetCertChainTreeChainStatus(&s, &time, t.h), 0);
    EXPECT_EQ(s, c.status) << c.what;
  }
}

TEST(Chain, ExpiredCertificatesAreCheckedAsOfTheirEnd) {
  ChainWorld w;
  ASSERT_EQ(w.StoreCert("ca"), 0);
  ASSERT_EQ(w.StoreCRL("root"), 0);
  ASSERT_EQ(w.StoreCRL("ca"), 0);
  ASSERT_EQ(w.StoreCRL("ca-2019"), 0);  // in force when the leaf ended
  Tree revoked, expired;
  ASSERT_EQ(Build(w, revoked, "leaf-revoked-expired"), 0);
  EXPECT_EQ(NodeStatus(revoked, 0), std::make_pair(CertStatusCode{6}, Utc("20190101000000")));
  ASSERT_EQ(Build(w, expired, "leaf-expired"), 0);
  EXPECT_EQ(NodeStatus(expired, 0), std::make_pair(CertStatusCode{3}, Validity("leaf-expired").second));
}

TEST(Chain, StatusTimesOfEachCode) {
  ChainWorld w;
  ASSERT_EQ(w.StoreCert("ca"), 0);
  ASSERT_EQ(w.StoreCRL("root"), 0);
  ASSERT_EQ(w.StoreCRL("ca"), 0);
  const struct {
    const char *leaf;
    CertStatusCode status;
    UINT4 time;
  } cases[] = {
      {"leaf", 1, Validity("leaf").second},
      {"leaf-future", 2, Validity("leaf-future").first},
      {"leaf-revoked", 6, Utc("20291201000000")},
  };
  for (const auto &c : cases) {
    Tree t;
    ASSERT_EQ(Build(w, t, c.leaf), 0) << c.leaf;
    EXPECT_EQ(NodeStatus(t, 0), std::make_pair(c.status, c.time)) << c.leaf;
  }
  ChainWorld stale;
  ASSERT_EQ(stale.StoreCert("ca"), 0);
  ASSERT_EQ(stale.StoreCRL("root"), 0);
  ASSERT_EQ(stale.StoreCRL("ca-stale"), 0);
  Tree t;
  ASSERT_EQ(Build(stale, t, "leaf"), 0);
  EXPECT_EQ(NodeStatus(t, 0), std::make_pair(CertStatusCode{4}, Utc("20290101000000")));
}

TEST(Chain, CRLsAreTrustedOnlyWhenTheirSignerChainIsGood) {
  ChainWorld w;
  for (const char *n : {"ca", "ca-revoked", "ca-expired", "ca-no-crlsign"})
    ASSERT_EQ(w.StoreCert(n), 0) << n;
  ASSERT_EQ(w.ReceiveCRL(ChainCRL("root")), 0);  // the anchor's own
  const struct {
    const char *crl;
    int expected;
  } cases[] = {
      {"ca", 0},
      {"ca-revoked", TK_CERT_CHAIN},     // its signer is revoked on the root's CRL
      {"ca-expired", TK_CERT_CHAIN},     // its signer has expired
      {"ca-no-crlsign", TK_CERT_CHAIN},  // its signer may not sign CRLs
      {"twin-b", TK_CERT_CHAIN},         // its signer is not in the store
  };
  for (const auto &c : cases) {
    Crl crl(ChainCRL(c.crl));
    EXPECT_EQ(CheckCRLChainStatus(crl.h, kChainTime, &w.ci, &w.store.ctx, nullptr, nullptr),
              c.expected)
        << c.crl;
  }
  Bytes bad = ChainCRL("ca");
  bad.back() ^= 0x01;
  Crl forged(bad);
  EXPECT_EQ(CheckCRLChainStatus(forged.h, kChainTime, &w.ci, &w.store.ctx, nullptr, nullptr),
            TK_CERT_CHAIN);
  // Stored anyway, it does not count: the leaf has no usable CRL.
  ASSERT_EQ(w.StoreCRL(bad), 0);
  Tree t;
  ASSERT_EQ(Build(w, t, "leaf"), 0);
  EXPECT_EQ(NodeStatus(t, 0).first, 5u);
}

TEST(Chain, SelfSignedCheck) {
  const struct {
    const char *cert;
    int flag;
  } cases[] = {
      {"root", 1},
      {"fake-root", 1},    // self-signed with its own key, whatever its name
      {"leaf", 0},         // not self-issued
      {"self-a-by-b", 0},  // self-issued, signed by its other key
  };
  for (const auto &c : cases) {
    Cert cert(ChainCert(c.cert));
    int flag = 9;
    EXPECT_EQ(CheckSelfSignedCert(&flag, cert.h, nullptr, nullptr), 0) << c.cert;
    EXPECT_EQ(flag, c.flag) << c.cert;
  }
}

TEST(Chain, RevocationStatusAndFilterDirectly) {
  ChainWorld w;
  ASSERT_EQ(w.StoreCRL("ca"), 0);
  B_KEY_OBJ key = nullptr;
  ASSERT_EQ(B_CreateKeyObject(&key), 0);
  const Bytes spki = ChainKey("ca");
  ITEM s = Item(spki);
  ASSERT_EQ(SetPublicKeyBER(key, nullptr, &s, nullptr), 0);
  const struct {
    const char *leaf;
    CertStatusCode status;
  } cases[] = {{"leaf", 1}, {"leaf-revoked", 6}};
  for (const auto &c : cases) {
    Cert leaf(ChainCert(c.leaf));
    Crl used;
    CertStatusCode status = 0;
    UINT4 time = 0;
    ASSERT_EQ(SelectRevocationStatus(&status, &time, leaf.Info(), key, kChainTime, used.h,
                                     &w.store.ctx, nullptr, nullptr),
              0);
    EXPECT_EQ(status, c.status) << c.leaf;
    ITEM der{};
    ASSERT_EQ(GetCRL_DER(&der, used.h, nullptr), 0);
    EXPECT_EQ(Bytes_(der), ChainCRL("ca"));
  }
  B_DestroyKeyObject(&key);

  CertList list;
  for (const char *n : {"leaf", "ca", "leaf"}) {
    const Bytes der = ChainCert(n);
    ITEM i = Item(der);
    ASSERT_EQ(AddCertListCertBER(nullptr, list.h, &i, 0, nullptr), 0);
  }
  Cert child(ChainCert("leaf"));
  ASSERT_EQ(FilterSelfSignedCerts(list.h, child.Info(), nullptr), 0);
  EXPECT_EQ(list.Count(), 1u);
}

TEST(Chain, ANewerCRLInTheStoreCountsWithTheCachesWarm) {
  ChainWorld w;
  ASSERT_EQ(w.StoreCert("ca"), 0);
  ASSERT_EQ(w.StoreCRL("root"), 0);
  ASSERT_EQ(w.StoreCRL("ca"), 0);
  Tree keepWarm;
  ASSERT_EQ(Build(w, keepWarm, "leaf"), 0);
  for (int round = 0; round < 2; round++) {
    CertStatusCode s = 0;
    UINT4 time = 0;
    ASSERT_EQ(w.Status(&s, &time, "leaf"), 0);
    EXPECT_EQ(s, 1u) << round;
  }
  ASSERT_EQ(w.StoreCRL("ca-newer"), 0);  // revokes the leaf from 2030-03-01
  CertStatusCode s = 0;
  UINT4 time = 0;
  ASSERT_EQ(w.Status(&s, &time, "leaf"), 0);
  EXPECT_EQ(s, 6u);
  // Before the newer CRL's thisUpdate the older one is in force again.
  ASSERT_EQ(w.Status(&s, &time, "leaf", Utc("20300201000000")), 0);
  EXPECT_EQ(s, 1u);
}

TEST(Chain, AddRootCertOnItsOwn) {
  // At the real time: the build fixtures' root and its CRL (2024 to 2049).
  Store store;
  Cert root(ReadBytes(FixturePath("root.cert.der")));
  Crl crl(ReadBytes(FixturePath("root.crl.der")));
  ASSERT_EQ(InsertCertEtc(root.h, 0, &store.ctx, nullptr), 0);
  ASSERT_EQ(InsertCRLEtc(crl.h, 0, &store.ctx, nullptr), 0);
  CERT_INFO *info = root.Info();
  Tree t;
  ASSERT_EQ(AddRootCert(t.h, &info->subject, &info->subjectPublicKeyInfo, &store.ctx), 0);
  EXPECT_EQ(NodeDer(t, 0), ReadBytes(FixturePath("root.cert.der")));
  CERT_NODE_INFO node{};
  ASSERT_EQ(GetCertChainTreeCertInfoByIndex(&node, t.h, 0), 0);
  EXPECT_EQ(node.status, 1u);
  EXPECT_EQ(node.statusTime, info->notBefore);
  ASSERT_NE(node.crl, nullptr);
  ITEM der{};
  ASSERT_EQ(GetCRL_DER(&der, node.crl, nullptr), 0);
  EXPECT_EQ(Bytes_(der), ReadBytes(FixturePath("root.crl.der")));
  // Another key under the root's name finds nothing.
  Cert other(ReadBytes(FixturePath("ca.cert.der")));
  Tree none;
  ASSERT_EQ(AddRootCert(none.h, &info->subject, &other.Info()->subjectPublicKeyInfo, &store.ctx),
            0);
  unsigned int count = 9;
  ASSERT_EQ(GetCertChainTreeCount(&count, none.h), 0);
  EXPECT_EQ(count, 0u);
}

}  // namespace
}  // namespace thkq::test
