// What stands above a certificate in a built chain: only a certificate whose
// key verified it, whether the certificate below came from the caller as
// trusted (the configured administrator certificate) or from a message. A
// decoy of the issuer's subject (root-issued, another key, ending later)
// never does, even where the caller trusts it; a renewal of the issuer with
// its key does and, ending later, is preferred. Without a verified issuer a
// leaf from outside gets no chain and a trusted leaf stands alone. Every
// link of each chain handed out is checked again by libcrypto.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/trust/libcryptomint.h"
#include "tests/trust/trusthelp.h"
#include "toolkit/chains/chain.h"
#include "toolkit/sets/meyou.h"
#include "toolkit/sets/meyouaccess.h"

namespace thkq::test {
namespace {

constexpr UINT4 kNow = 1906502400;     // 2030-06-01
constexpr long kStart = 1577836800;    // 2020-01-01
constexpr long kCaEnd = 2366841600;    // 2045-01-01
constexpr long kRenewalEnd = 2429913600;  // 2047-01-01
constexpr long kDecoyEnd = 2524608000;    // 2050-01-01

// The hierarchy, minted once: a root, its CA, a same-key renewal of the CA
// and a decoy of the CA's subject with a key of its own (both root-issued,
// ending later), and a leaf of the CA.
struct Hierarchy {
  std::map<std::string, Bytes> der;
  Bytes rootName, rootSpki;
  Hierarchy() {
    EVP_PKEY *rootKey = EVP_EC_gen("P-256"), *caKey = EVP_EC_gen("P-256"),
             *decoyKey = EVP_EC_gen("P-256"), *leafKey = EVP_EC_gen("P-256");
    X509 *root = libcryptomint::Issue("Links Root", 1, rootKey, nullptr, rootKey, true, kStart,
                                      2524607999);
    X509 *ca = libcryptomint::Issue("Links CA", 2, caKey, root, rootKey, true, kStart, kCaEnd);
    X509 *renewal =
        libcryptomint::Issue("Links CA", 3, caKey, root, rootKey, true, kStart, kRenewalEnd);
    X509 *decoy =
        libcryptomint::Issue("Links CA", 4, decoyKey, root, rootKey, true, kStart, kDecoyEnd);
    X509 *leaf =
        libcryptomint::Issue("Links Leaf", 5, leafKey, ca, caKey, false, kStart, kCaEnd - 86400);
    der = {{"root", libcryptomint::DerOf(root)},       {"ca", libcryptomint::DerOf(ca)},
           {"renewal", libcryptomint::DerOf(renewal)}, {"decoy", libcryptomint::DerOf(decoy)},
           {"leaf", libcryptomint::DerOf(leaf)}};
    rootName = libcryptomint::SubjectDer(root);
    rootSpki = libcryptomint::SpkiDer(root);
    for (X509 *x : {root, ca, renewal, decoy, leaf}) X509_free(x);
    for (EVP_PKEY *k : {rootKey, caKey, decoyKey, leafKey}) EVP_PKEY_free(k);
  }
};

const Hierarchy &Minted() {
  static const Hierarchy h;
  return h;
}

// The names of the certificates of a chain, in position order.
std::vector<std::string> Names(const std::vector<Bytes> &chain) {
  std::vector<std::string> out;
  for (const Bytes &der : chain) {
    std::string name = "?";
    for (const auto &[n, d] : Minted().der)
      if (d == der) name = n;
    out.push_back(name);
  }
  return out;
}

// libcrypto's word on each link: the certificate below names the one above
// as its issuer and the key above verifies it.
void ExpectEveryLinkVerifies(const std::vector<Bytes> &chain) {
  for (size_t i = 0; i + 1 < chain.size(); ++i) {
    const unsigned char *p = chain[i].data(), *q = chain[i + 1].data();
    X509 *below = d2i_X509(nullptr, &p, static_cast<long>(chain[i].size()));
    X509 *above = d2i_X509(nullptr, &q, static_cast<long>(chain[i + 1].size()));
    ASSERT_TRUE(below && above);
    EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(below), X509_get_subject_name(above)), 0)
        << "position " << i;
    EXPECT_EQ(X509_verify(below, X509_get0_pubkey(above)), 1) << "position " << i;
    X509_free(below);
    X509_free(above);
  }
}

struct Stored {
  const char *name;
  bool trusted;
};

struct Row {
  const char *what;
  std::vector<Stored> stored;      // inserted in this order (the last comes first)
  std::vector<std::string> chain;  // empty: no chain unless the leaf is trusted
};

const Row kRows[] = {
    {"the genuine issuer", {{"ca", false}}, {"leaf", "ca", "root"}},
    {"the genuine issuer, trusted", {{"ca", true}}, {"leaf", "ca", "root"}},
    {"the issuer and a decoy ending later", {{"ca", false}, {"decoy", false}}, {"leaf", "ca", "root"}},
    {"the trusted issuer and a decoy", {{"ca", true}, {"decoy", false}}, {"leaf", "ca", "root"}},
    {"a trusted decoy beside the issuer", {{"ca", false}, {"decoy", true}}, {"leaf", "ca", "root"}},
    {"only the decoy", {{"decoy", false}}, {}},
    {"only the decoy, trusted", {{"decoy", true}}, {}},
    {"a renewal of the issuer with its key is preferred",
     {{"ca", true}, {"renewal", false}, {"decoy", false}},
     {"leaf", "renewal", "root"}},
};

// A store with the root as the caller's trusted certificate and the row's
// certificates, and a chain info trusting the root.
struct World {
  Store store;
  CHAIN_INFO ci{};
  explicit World(const Row &row) {
    const Hierarchy &h = Minted();
    T_ChainInfoConstructor(&ci);
    EXPECT_EQ(T_ChainInfoAddRoot(nullptr, &ci, h.rootName.data(),
                                 static_cast<unsigned int>(h.rootName.size()), h.rootSpki.data(),
                                 static_cast<unsigned int>(h.rootSpki.size()), nullptr, 0),
              0);
    Insert("root", DBASE_FROM_STORE);
    for (const Stored &s : row.stored) Insert(s.name, s.trusted ? DBASE_FROM_STORE : 0);
  }
  ~World() { T_ChainInfoDestroy(&ci); }
  World(const World &) = delete;
  World &operator=(const World &) = delete;
  void Insert(const std::string &name, UINT4 flags) {
    Cert c(Minted().der.at(name));
    EXPECT_EQ(InsertCertEtc(c.h, flags, &store.ctx, nullptr), 0) << name;
  }
};

std::vector<Bytes> TreeDers(CertChainTreeObject tree) {
  std::vector<Bytes> out;
  for (const TreeNode &n : TreeNodes(tree)) out.push_back(n.der);
  return out;
}

TEST(TrustedLinks, OnlyAVerifiedIssuerStandsAboveALeafTrustedOrNot) {
  for (const Row &row : kRows) {
    for (const bool trusted : {true, false}) {
      SCOPED_TRACE(std::string(row.what) + (trusted ? ", trusted leaf" : ", leaf from outside"));
      World w(row);
      // A trusted leaf is in the store as the caller put it there; one from
      // outside comes with the build.
      if (trusted) w.Insert("leaf", DBASE_FROM_STORE);
      Cert leaf(Minted().der.at("leaf"));
      Tree t;
      const int rc = SelectCertChainByCert(t.h, 0, leaf.h, trusted ? DBASE_FROM_STORE : 0, kNow,
                                           &w.ci, &w.store.ctx, nullptr, nullptr);
      const std::vector<Bytes> chain = TreeDers(t.h);
      if (row.chain.empty() && !trusted) {
        EXPECT_EQ(rc, TK_CERT_CHAIN);
        EXPECT_TRUE(chain.empty()) << ::testing::PrintToString(Names(chain));
        continue;
      }
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(Names(chain), row.chain.empty() ? std::vector<std::string>{"leaf"} : row.chain);
      ExpectEveryLinkVerifies(chain);
      // Alone, its revocation cannot be known.
      CertStatusCode status = 0;
      UINT4 time = 0;
      ASSERT_EQ(GetCertChainTreeChainStatus(&status, &time, t.h), 0);
      if (row.chain.empty()) {
        EXPECT_EQ(status, CERT_STATUS_UNKNOWN);
      }
    }
  }
}

// The answer decoder's way: the signer taken from the store with the flags
// it was stored with (trusted, as the configured administrator certificate
// is) into a you set, whose chain positions are read back.
TEST(TrustedLinks, AYouMemberFromTheStoreHasOnlyVerifiedLinks) {
  for (const Row &row : kRows) {
    SCOPED_TRACE(row.what);
    World w(row);
    w.Insert("leaf", DBASE_FROM_STORE);
    YouSetObject set = nullptr;
    ASSERT_EQ(CreateNewYouSet(&set), 0);
    const Hierarchy &h = Minted();
    ASSERT_EQ(AddYouRoot(nullptr, set, h.rootName.data(),
                         static_cast<unsigned int>(h.rootName.size()), h.rootSpki.data(),
                         static_cast<unsigned int>(h.rootSpki.size())),
              0);
    Cert leaf(h.der.at("leaf"));
    CERT_INFO *info = leaf.Info();
    unsigned int index = 9;
    ASSERT_EQ(AddYouByIssuerSerial(&index, set, &info->issuer, &info->serialNumber,
                                   &w.store.ctx, nullptr, nullptr),
              0);
    unsigned int count = 0;
    ASSERT_EQ(GetYouCertCount(&count, set, index), 0);
    std::vector<Bytes> chain;
    for (unsigned int i = 0; i < count; ++i) {
      CertObject cert = nullptr;
      ITEM der{};
      ASSERT_EQ(GetYouCert(&cert, set, index, i), 0);
      ASSERT_EQ(GetCertDER(&der, cert, nullptr), 0);
      chain.push_back(Bytes_(der));
    }
    EXPECT_EQ(Names(chain), row.chain.empty() ? std::vector<std::string>{"leaf"} : row.chain);
    ExpectEveryLinkVerifies(chain);
    DestroyYouSet(&set);
  }
}

}  // namespace
}  // namespace thkq::test
