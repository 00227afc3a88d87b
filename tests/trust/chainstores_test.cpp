// Two stores in one process whose hierarchies collide in the caches' keys:
// minted with the same names and serials but their own keys and CRLs (a
// test and a production hierarchy, two configurations of one RA). Each
// store's chains read its own certificates and CRLs, built one after the
// other or held side by side, and one store's builds never mark the other's
// chains changed; within one store a newer CRL still does.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/trust/libcryptomint.h"
#include "tests/trust/trusthelp.h"
#include "toolkit/chains/chain.h"
#include "toolkit/sets/meyou.h"

namespace thkq::test {
namespace {

constexpr long kStart = 1577836800;  // 2020-01-01
constexpr long kEnd = 2524607999;    // 2049-12-31 23:59:59
constexpr UINT4 kNow = 1906502400;   // 2030-06-01

// A root, a CA and a leaf (serials 1, 2, 3 under the same names in every
// world), the root's CRL and the CA's, each world with keys of its own.
struct World {
  std::vector<Bytes> certs;  // root, CA, leaf
  std::vector<Bytes> crls;   // the root's, the CA's
  Bytes rootName, rootSpki;
  std::vector<EVP_PKEY *> keys;
  Store store;
  CHAIN_INFO ci{};

  explicit World(long crlThisUpdate) {
    const char *names[] = {"Colliding Root", "Colliding CA", "Colliding Leaf"};
    std::vector<X509 *> made;
    for (int level = 0; level < 3; ++level) {
      keys.push_back(EVP_EC_gen("P-256"));
      X509 *issuer = level ? made.back() : nullptr;
      made.push_back(libcryptomint::Issue(names[level], level + 1, keys.back(), issuer,
                                          keys[level ? level - 1 : 0], level < 2, kStart, kEnd));
      certs.push_back(libcryptomint::DerOf(made.back()));
    }
    for (int level = 0; level < 2; ++level) {
      X509_CRL *crl = libcryptomint::MakeCRL(made[level], keys[level], crlThisUpdate, kEnd, 3);
      crls.push_back(libcryptomint::DerOf(crl));
      X509_CRL_free(crl);
    }
    rootName = libcryptomint::SubjectDer(made[0]);
    rootSpki = libcryptomint::SpkiDer(made[0]);
    for (X509 *x : made) X509_free(x);
    T_ChainInfoConstructor(&ci);
    EXPECT_EQ(T_ChainInfoAddRoot(nullptr, &ci, rootName.data(),
                                 static_cast<unsigned int>(rootName.size()), rootSpki.data(),
                                 static_cast<unsigned int>(rootSpki.size()), nullptr, 0),
              0);
    for (int i = 0; i < 2; ++i) {
      Cert c(certs[i]);
      EXPECT_EQ(InsertCertEtc(c.h, i == 0 ? DBASE_FROM_STORE : 0, &store.ctx, nullptr), 0);
    }
  }
  ~World() {
    T_ChainInfoDestroy(&ci);
    for (EVP_PKEY *k : keys) EVP_PKEY_free(k);
  }
  World(const World &) = delete;
  World &operator=(const World &) = delete;

  void AddCRLs() {
    for (const Bytes &der : crls) AddCRL(der);
  }
  void AddCRL(const Bytes &der) {
    Crl c(der);
    EXPECT_EQ(InsertCRLEtc(c.h, 0, &store.ctx, nullptr), 0);
  }
};

// A new list of the world's CA, issued later than its first.
Bytes NewerCACRL(const World &w, long thisUpdate) {
  const unsigned char *p = w.certs[1].data();
  X509 *ca = d2i_X509(nullptr, &p, static_cast<long>(w.certs[1].size()));
  X509_CRL *crl = libcryptomint::MakeCRL(ca, w.keys[1], thisUpdate, kEnd, 5);
  Bytes der = libcryptomint::DerOf(crl);
  X509_CRL_free(crl);
  X509_free(ca);
  return der;
}

// The leaf's chain over the world's store into the tree.
void BuildLeaf(World &w, const Tree &tree) {
  Cert leaf(w.certs[2]);
  ASSERT_EQ(SelectCertChainByCert(tree.h, 0, leaf.h, 0, kNow, &w.ci, &w.store.ctx, nullptr,
                                  nullptr),
            0);
}

struct Read {
  std::vector<Bytes> certs;  // leaf, CA, root: the tree's order
  std::vector<Bytes> crls;   // each node's CRL, empty for none
  CertStatusCode status = 0;
  UINT4 state = 9;
};

Read ReadTree(const Tree &tree) {
  Read r;
  for (const TreeNode &n : TreeNodes(tree.h)) {
    r.certs.push_back(n.der);
    ITEM der{};
    if (n.info.crl) {
      EXPECT_EQ(GetCRL_DER(&der, n.info.crl, nullptr), 0);
    }
    r.crls.push_back(Bytes_(der));
  }
  UINT4 time = 0;
  EXPECT_EQ(GetCertChainTreeChainStatus(&r.status, &time, tree.h), 0);
  EXPECT_EQ(GetCertChainTreeChainState(&r.state, tree.h), 0);
  return r;
}

// The world's own certificates, leaf first, each with the CRL that judged
// it (the root's own list judges the root and the CA, the CA's the leaf);
// good and unchanged.
void ExpectOwn(const Tree &tree, const World &w, bool withCRLs) {
  const Read r = ReadTree(tree);
  EXPECT_EQ(r.certs, (std::vector<Bytes>{w.certs[2], w.certs[1], w.certs[0]}));
  const Bytes none;
  const std::vector<Bytes> crls =
      withCRLs ? std::vector<Bytes>{w.crls[1], w.crls[0], w.crls[0]}
               : std::vector<Bytes>{none, none, none};
  EXPECT_EQ(r.crls, crls);
  EXPECT_EQ(r.status, static_cast<CertStatusCode>(withCRLs ? CERT_STATUS_GOOD
                                                           : CERT_STATUS_UNKNOWN));
  EXPECT_EQ(r.state, 0u);
}

TEST(ChainStores, CollidingHierarchiesEachReadTheirOwnCertificatesAndCRLs) {
  World a(kStart + 86400), b(kStart + 2 * 86400);
  a.AddCRLs();
  b.AddCRLs();
  ASSERT_NE(a.certs[1], b.certs[1]);
  // One after the other, with a chain of the first still alive (an RA
  // context that holds its signer's chain), then both again.
  Tree heldA;
  BuildLeaf(a, heldA);
  {
    Tree t;
    BuildLeaf(b, t);
    ExpectOwn(t, b, true);
  }
  Tree heldB;
  BuildLeaf(b, heldB);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Tree ta, tb;
    BuildLeaf(a, ta);
    BuildLeaf(b, tb);
    ExpectOwn(ta, a, true);
    ExpectOwn(tb, b, true);
  }
  ExpectOwn(heldA, a, true);
  ExpectOwn(heldB, b, true);
}

// The same hierarchy in two stores, one with the CRLs and one without (two
// configurations of one CA): neither store's chains mark the other's, and
// each reads the CRLs its own store gave, whichever was built first.
TEST(ChainStores, SameCertificatesWithAndWithoutCRLs) {
  for (bool crlsFirst : {false, true}) {
    SCOPED_TRACE(crlsFirst);
    World with(kStart + 86400);
    with.AddCRLs();
    Store plain;
    for (int i = 0; i < 2; ++i) {
      Cert c(with.certs[i]);
      ASSERT_EQ(InsertCertEtc(c.h, i == 0 ? DBASE_FROM_STORE : 0, &plain.ctx, nullptr), 0);
    }
    Tree first, second, tWith, tPlain;
    Cert leaf(with.certs[2]);
    const auto build = [&](const Tree &t, bool withCRLs) {
      ASSERT_EQ(SelectCertChainByCert(t.h, 0, leaf.h, 0, kNow, &with.ci,
                                      withCRLs ? &with.store.ctx : &plain.ctx, nullptr, nullptr),
                0);
    };
    build(first, crlsFirst);
    build(second, !crlsFirst);
    build(tWith, true);
    build(tPlain, false);
    ExpectOwn(crlsFirst ? first : second, with, true);
    ExpectOwn(crlsFirst ? second : first, with, false);
    ExpectOwn(tWith, with, true);
    ExpectOwn(tPlain, with, false);
  }
}

// Within one store a newer list of the CA replaces what its chains read and
// marks them changed (410 for a member's chain); the other store's chains
// keep theirs, unmarked.
TEST(ChainStores, NewerCRLMarksOnlyTheChainsOfItsStore) {
  World a(kStart + 86400), b(kStart + 86400);
  a.AddCRLs();
  b.AddCRLs();
  Tree heldA, heldB;
  BuildLeaf(a, heldA);
  BuildLeaf(b, heldB);
  const Bytes newer = NewerCACRL(a, kStart + 10 * 86400);
  a.AddCRL(newer);
  Tree rebuilt;
  BuildLeaf(a, rebuilt);
  const Read ra = ReadTree(heldA), rr = ReadTree(rebuilt);
  EXPECT_EQ(ra.state, 1u);
  EXPECT_EQ(GetMemberChainState(heldA.h), TK_CHAIN_CHANGED);
  EXPECT_EQ(GetMemberChainState(heldB.h), 0);
  EXPECT_EQ(ra.crls[0], newer);
  EXPECT_EQ(rr.crls[0], newer);
  EXPECT_EQ(rr.state, 0u);
  ExpectOwn(heldB, b, true);
}

}  // namespace
}  // namespace thkq::test
