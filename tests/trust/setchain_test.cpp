// SET chains over the SET-shaped hierarchy of mintchains.sh (root, brand,
// geo-political, cardholder/merchant/gateway CAs, end entities; the SET
// extensions written as DER by the OpenSSL command line): chains with their
// separate CRL signers, statuses from the CRLs those signers made, and the
// CA certificate checks as tables of refusals. `openssl verify` confirms
// each path the builder accepts (the SET extensions are critical and
// unknown to it: -ignore_critical).
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "tests/trust/setworld.h"
#include "toolkit/setchains/setchain.h"
#include "toolkit/sets/meyouaccess.h"

namespace thkq::test {
namespace {

std::set<Bytes> TreeCerts(Tree &tree) {
  std::set<Bytes> out;
  unsigned int n = 0;
  EXPECT_EQ(GetCertChainTreeCount(&n, tree.h), 0);
  for (unsigned int i = 0; i < n; i++) {
    CertObject c = nullptr;
    ITEM der{};
    EXPECT_EQ(GetCertChainTreeCert(&c, tree.h, i), 0);
    EXPECT_EQ(GetCertDER(&der, c, nullptr), 0);
    out.insert(Bytes_(der));
  }
  return out;
}

// `openssl verify` of the path, with every CA of the hierarchy offered.
bool OpensslAcceptsPath(const std::string &name) {
  TempDir dir;
  Bytes bundle;
  for (const char *n : {"s-brand", "s-brand-crl", "s-geo", "s-geo-crl", "s-cca", "s-mca", "s-pca",
                        "s-pca-crl"}) {
    const Bytes pem = ReadBytes(ChainPath(std::string(n) + ".pem"));
    bundle.insert(bundle.end(), pem.begin(), pem.end());
  }
  WriteBytes(dir.file("untrusted.pem"), bundle);
  const CommandResult r = Run({"openssl", "verify", "-ignore_critical", "-attime",
                                      std::to_string(kChainTime), "-CAfile",
                                      ChainPath("s-root.pem"), "-untrusted",
                                      dir.file("untrusted.pem"), ChainPath(name + ".pem")});
  return r.status == 0;
}

TEST(SETChain, BuildsWithSeparateCRLSigners) {
  const struct {
    const char *cert;
    CertStatusCode chainStatus;
    std::vector<std::string> chain;
  } cases[] = {
      {"s-pgwy-sig",
       CERT_STATUS_GOOD,
       {"s-pgwy-sig", "s-pca", "s-pca-crl", "s-geo", "s-geo-crl", "s-brand", "s-brand-crl",
        "s-root"}},
      {"s-pgwy-enc",
       CERT_STATUS_GOOD,
       {"s-pgwy-enc", "s-pca", "s-pca-crl", "s-geo", "s-geo-crl", "s-brand", "s-brand-crl",
        "s-root"}},
      {"s-pgwy-revoked",
       CERT_STATUS_REVOKED,
       {"s-pgwy-revoked", "s-pca", "s-pca-crl", "s-geo", "s-geo-crl", "s-brand", "s-brand-crl",
        "s-root"}},
      // Cardholder and merchant CAs sign no CRLs: their certificates stay
      // unknown.
      {"s-card",
       CERT_STATUS_UNKNOWN,
       {"s-card", "s-cca", "s-geo", "s-geo-crl", "s-brand", "s-brand-crl", "s-root"}},
      {"s-mer-sig",
       CERT_STATUS_UNKNOWN,
       {"s-mer-sig", "s-mca", "s-geo", "s-geo-crl", "s-brand", "s-brand-crl", "s-root"}},
      {"s-geo", CERT_STATUS_GOOD, {"s-geo", "s-brand", "s-brand-crl", "s-root"}},
      {"s-brand-crl", CERT_STATUS_GOOD, {"s-brand-crl", "s-root"}},
      {"s-root", CERT_STATUS_GOOD, {"s-root"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.cert);
    SetWorld world;
    CertStatusCode status = 0;
    UINT4 time = 0;
    ASSERT_EQ(world.Status(&status, &time, c.cert), 0);
    EXPECT_EQ(status, c.chainStatus);
    Tree tree;
    ASSERT_EQ(world.Build(tree, c.cert, std::string(c.cert) == "s-brand-crl"), 0);
    std::set<Bytes> expected;
    for (const std::string &n : c.chain) expected.insert(ChainCert(n));
    EXPECT_EQ(TreeCerts(tree), expected);
    EXPECT_TRUE(OpensslAcceptsPath(c.cert));
  }
}

TEST(SETChain, StatusesOfOneCertificate) {
  SetWorld world;
  // Revoked by the gateway CA's CRL signer: the revocation time of the CRL.
  Tree revoked;
  ASSERT_EQ(world.Build(revoked, "s-pgwy-revoked"), 0);
  CertStatusCode status = 0;
  UINT4 time = 0;
  ASSERT_EQ(GetCertChainTreeCertStatus(&status, &time, revoked.h, nullptr, 0), 0);
  EXPECT_EQ(status, CERT_STATUS_REVOKED);
  EXPECT_EQ(time, Utc("20291201000000"));
  // An expired certificate whose CA has no CRL keeps status 5 (a plain
  // chain would say 3).
  Tree expired;
  ASSERT_EQ(world.Build(expired, "s-card-expired"), 0);
  ASSERT_EQ(GetCertChainTreeCertStatus(&status, &time, expired.h, nullptr, 0), 0);
  EXPECT_EQ(status, CERT_STATUS_UNKNOWN);
  EXPECT_EQ(time, Utc("20210101000000"));
  // A gateway certificate checked by its CA's fresh CRL.
  Tree good;
  ASSERT_EQ(world.Build(good, "s-pgwy-sig"), 0);
  ASSERT_EQ(GetCertChainTreeCertStatus(&status, &time, good.h, nullptr, 0), 0);
  EXPECT_EQ(status, CERT_STATUS_GOOD);
  EXPECT_EQ(time, Utc("20491231235959"));
}

TEST(SETChain, Refusals) {
  {
    // Two stored certificates with the issuer's name and serial.
    SetWorld world;
    ASSERT_EQ(world.StoreCert("s-geo-twin"), 0);
    Tree tree;
    EXPECT_EQ(world.Build(tree, "s-card"), TK_AMBIGUOUS_ISSUER);
  }
  {
    // A cardholder CA may not issue a merchant certificate.
    SetWorld world;
    Tree tree;
    EXPECT_EQ(world.Build(tree, "s-mer-under-cca"), TK_CERT_CHAIN);
  }
  {
    // Without the trusted root nothing ends the chain.
    ChainWorld plain;
    for (const char *n : kHierarchy) ASSERT_EQ(plain.StoreCert(n), 0);
    ASSERT_EQ(plain.StoreCert("s-root"), 0);
    Tree tree;
    Cert c(ChainCert("s-pgwy-sig"));
    EXPECT_NE(SETNewSelectCertChainByCerts(tree.h, 0, c.h, 0, 0, nullptr, kChainTime, &plain.ci,
                                           &plain.store.ctx, nullptr, nullptr),
              0);
  }
  {
    // A chain longer than the chain info allows.
    SetWorld world;
    world.ci.maxChainCertCount = 2;
    Tree tree;
    EXPECT_EQ(world.Build(tree, "s-pgwy-sig"), TK_CERT_CHAIN);
  }
}

TEST(SETChain, CertSigningCertChecks) {
  const struct {
    const char *issuer;
    const char *child;  // null: the CA alone
    unsigned int depth;
    UINT4 mode;
    int rc;
    int ok;
  } cases[] = {
      {"s-cca", "s-card", 1, 1, 0, 1},
      {"s-cca", "s-card", 2, 1, 0, 0},  // path length 0 allows depth 1 only
      {"s-cca", nullptr, 1, 1, 0, 1},
      {"s-geo", nullptr, 2, 1, 0, 1},
      {"s-geo", nullptr, 3, 1, 0, 0},
      {"s-cca-digsig", nullptr, 1, 1, 0, 0},
      {"s-cca-no-ku", nullptr, 1, 1, TK_BAD_KEY_USAGE, 0},
      {"s-cca-no-bc", nullptr, 1, 1, TK_NOT_BASIC_CONSTRAINTS, 0},
      {"s-cca-bc-noncritical", nullptr, 1, 1, 0, 0},
      {"s-cca-ku-noncritical", nullptr, 1, 1, 0, 0},
      {"s-cca-not-ca", nullptr, 1, 1, 0, 0},
      {"s-cca", "s-mer-under-cca", 1, 1, 0, 0},  // wrong type below a cardholder CA
      {"s-geo", "s-card", 1, 1, TK_BAD_AUTHORITY_KEY_ID, 0},  // not the card's issuer
      {"s-cca", "s-card", 0, 0, 0, 1},
      {"s-cca", "s-card-nocrit-bc", 0, 0, 0, 0},  // the child's constraints not critical
      {"s-mca", "s-mer-sig", 1, 1, 0, 1},
      {"s-pca", "s-pgwy-enc", 1, 1, 0, 1},
      {"s-brand", "s-geo", 2, 1, 0, 1},
      {"s-root", "s-brand", 3, 1, 0, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.issuer) + " / " + (c.child ? c.child : "-") + " depth " +
                 std::to_string(c.depth) + " mode " + std::to_string(c.mode));
    Cert issuer(ChainCert(c.issuer));
    Cert child(ChainCert(c.child ? c.child : c.issuer));
    const CERT_INFO *info = c.child ? child.Info() : nullptr;
    int ok = -1;
    EXPECT_EQ(IsCertSigningCert(&ok, issuer.h, c.depth, info, c.mode, nullptr), c.rc);
    EXPECT_EQ(ok, c.ok);
  }
}

TEST(SETChain, CRLSigningAndRootChecks) {
  const struct {
    const char *cert;
    int ok;
  } signers[] = {
      {"s-brand-crl", 1}, {"s-pca-crl", 1}, {"s-geo-crl", 1}, {"s-root", 1},
      {"s-brand", 0},      // no cRLSign
      {"s-card", 0},       {"s-crl-wrong-type", 0},  // a cardholder CA's type
      {"s-crl-certsign", 0},                         // keyCertSign without cA
  };
  for (const auto &s : signers) {
    SCOPED_TRACE(s.cert);
    Cert cert(ChainCert(s.cert));
    int ok = -1;
    EXPECT_EQ(IsCRLSigningCert(&ok, cert.h, nullptr, nullptr), 0);
    EXPECT_EQ(ok, s.ok);
  }
  const struct {
    const char *cert;
    int requireType;
    int rc;
    int ok;
  } roots[] = {
      {"s-root", 1, 0, 1},
      {"s-root-p2", 1, 0, 0},  // path length 2
      {"s-root-nohrk", 1, TK_HASHED_ROOT_KEY_NOT_SUPPORTED, 0},
      {"s-root-notype", 1, TK_BAD_CERT_TYPE, 0},
      {"s-root-notype", 0, 0, 0},  // path length 3, not 0
      {"s-cca", 1, 0, 0},          // keyUsage not exactly keyCertSign and cRLSign
  };
  for (const auto &r : roots) {
    SCOPED_TRACE(std::string(r.cert) + " " + std::to_string(r.requireType));
    Cert cert(ChainCert(r.cert));
    int ok = -1;
    EXPECT_EQ(CheckRootExtensions(&ok, cert.h, r.requireType), r.rc);
    EXPECT_EQ(ok, r.ok);
  }
}

TEST(SETChain, CRLSignersAndRevocation) {
  SetWorld world;
  // The gateway CA's CRL names its signer.
  Crl crl;
  UINT4 flags = 0, haveCRL = 0;
  CertObject signer = nullptr;
  const Bytes pca = ChainSubject("s-pca");
  ITEM pcaName = Item(pca);
  ASSERT_EQ(SelectCRLSigningCert(&signer, crl.h, &flags, &pcaName, kChainTime, &haveCRL, nullptr,
                                 &world.store.ctx, nullptr),
            0);
  EXPECT_EQ(haveCRL, 1u);
  ITEM der{};
  ASSERT_EQ(GetCertDER(&der, signer, nullptr), 0);
  EXPECT_EQ(Bytes_(der), ChainCert("s-pca-crl"));
  DestroyCertObject(&signer);

  // No CRL of the cardholder CA and no certificate of its name signs CRLs.
  Cert cca(ChainCert("s-cca"));
  Crl none;
  haveCRL = 0;
  const Bytes ccaName = ChainSubject("s-cca");
  ITEM ccaItem = Item(ccaName);
  EXPECT_EQ(SelectCRLSigningCert(&signer, none.h, &flags, &ccaItem, kChainTime, &haveCRL, cca.h,
                                 &world.store.ctx, nullptr),
            TK_NOT_FOUND);
  EXPECT_EQ(signer, nullptr);
  // Before the gateway CA's CRL: its CRL signer stands by its subject.
  Cert pcaCert(ChainCert("s-pca"));
  Crl early;
  haveCRL = 0;
  ASSERT_EQ(SelectCRLSigningCert(&signer, early.h, &flags, &pcaName, Utc("20250101000000"),
                                 &haveCRL, pcaCert.h, &world.store.ctx, nullptr),
            0);
  EXPECT_EQ(haveCRL, 0u);
  ASSERT_EQ(GetCertDER(&der, signer, nullptr), 0);
  EXPECT_EQ(Bytes_(der), ChainCert("s-pca-crl"));
  DestroyCertObject(&signer);

  // Revocation by the CRL with the signer's key, and with another key.
  Crl pcaCRL(ChainCRL("s-pca"));
  struct Key {
    B_KEY_OBJ h = nullptr;
    explicit Key(const std::string &cert) {
      EXPECT_EQ(B_CreateKeyObject(&h), 0);
      const Bytes spki = ChainKey(cert);
      ITEM i = Item(spki);
      const PUBLIC_KEY_MAP *kind = nullptr;
      EXPECT_EQ(SetPublicKeyBER(h, &kind, &i, nullptr), 0);
    }
    ~Key() { B_DestroyKeyObject(&h); }
  } signerKey("s-pca-crl"), otherKey("s-pca");
  const unsigned char revokedSerial[] = {0x36}, goodSerial[] = {0x33};
  const ITEM revoked{const_cast<unsigned char *>(revokedSerial), 1};
  const ITEM good{const_cast<unsigned char *>(goodSerial), 1};
  const struct {
    const char *name;
    const ITEM *serial;
    B_KEY_OBJ key;
    CRLObject crl;
    UINT4 when;
    CertStatusCode status;
    UINT4 time;
  } rows[] = {
      {"revoked", &revoked, signerKey.h, pcaCRL.h, kChainTime, CERT_STATUS_REVOKED,
       Utc("20291201000000")},
      {"good", &good, signerKey.h, pcaCRL.h, kChainTime, CERT_STATUS_GOOD, 7},
      {"out of date", &good, signerKey.h, pcaCRL.h, Utc("20320101000000"),
       CERT_STATUS_CRL_OUT_OF_DATE, Utc("20300101000000")},
      {"another key", &revoked, otherKey.h, pcaCRL.h, kChainTime, CERT_STATUS_UNKNOWN, 7},
      {"no CRL", &revoked, signerKey.h, none.h, kChainTime, CERT_STATUS_UNKNOWN, 7},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    CertStatusCode status = 0;
    UINT4 time = 7;
    ASSERT_EQ(SETGetRevocationStatusFromCRL(&status, &time, r.serial, r.key, r.when, r.crl, 0,
                                            &world.store.ctx, nullptr, nullptr),
              0);
    EXPECT_EQ(status, r.status);
    EXPECT_EQ(time, r.time);
  }
}

TEST(SETChain, CRLChains) {
  SetWorld world(true);
  Crl pcaCRL(ChainCRL("s-pca"));
  EXPECT_EQ(SETCheckCRLChainStatus(pcaCRL.h, kChainTime, &world.ci, &world.store.ctx, nullptr,
                                   nullptr),
            0);
  // After the signer's certificate ends its chain is expired: not believed.
  EXPECT_EQ(SETCheckCRLChainStatus(pcaCRL.h, Utc("20500101000000"), &world.ci, &world.store.ctx,
                                   nullptr, nullptr),
            TK_CERT_CHAIN);
  // A changed bit in the signature.
  Bytes bad = ChainCRL("s-pca");
  bad[bad.size() - 5] ^= 0x01;
  Crl badCRL(bad);
  EXPECT_EQ(SETCheckCRLChainStatus(badCRL.h, kChainTime, &world.ci, &world.store.ctx, nullptr,
                                   nullptr),
            TK_CERT_CHAIN);

  YouSetObject you = nullptr;
  ASSERT_EQ(CreateNewYouSet(&you), 0);
  const Bytes name = ChainSubject("s-root"), key = ChainKey("s-root"), serial{0x01};
  ITEM n = Item(name), k = Item(key), s = Item(serial);
  ASSERT_EQ(AddYouRootSerialNumber(nullptr, you, &n, &k, &s), 0);
  CertList list;
  ASSERT_EQ(SETGetCRLCertChain(list.h, pcaCRL.h, you, &world.store.ctx, nullptr, nullptr), 0);
  const std::set<Bytes> got = CertListDers(list.h);
  EXPECT_EQ(got.size(), list.Count());  // no duplicates
  std::set<Bytes> expected;
  for (const char *c : {"s-pca-crl", "s-geo", "s-geo-crl", "s-brand", "s-brand-crl", "s-root"})
    expected.insert(ChainCert(c));
  EXPECT_EQ(got, expected);
  DestroyYouSet(&you);
}

}  // namespace
}  // namespace thkq::test
