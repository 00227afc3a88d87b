// The memo of verified signatures: what a key verified outlives the chain
// trees (a signer started for every call finds its configured chain
// verified), the shared CRLs go with the last tree, and an explicit
// clean-up forgets both; the digests it names objects by agree with
// libcrypto's, however often the same bytes come back.
#include <gtest/gtest.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "tests/trust/chainworld.h"
#include "toolkit/chains/chainmemo.h"
#include "toolkit/chaintrees/sigmemo.h"

namespace thkq::test {
namespace {

DerDigest Sha256(const Bytes &der) {
  DerDigest d{};
  SHA256(der.data(), der.size(), d.data());
  return d;
}

bool Remembered(const std::string &cert, const std::string &issuer) {
  const Bytes key = ChainKey(issuer);
  const ITEM spki = Item(key);
  return MemoVerified(Sha256(ChainCert(cert)), spki);
}

// Builds the leaf's chain with the CA's CRL and lets every tree go.
void BuildAndDrop(ChainWorld &w) {
  Tree t;
  Cert leaf(ChainCert("leaf"));
  ASSERT_EQ(SelectCertChainByCert(t.h, 0, leaf.h, 0, kChainTime, &w.ci, &w.store.ctx, nullptr,
                                  nullptr),
            0);
  EXPECT_TRUE(Remembered("leaf", "ca"));
  EXPECT_TRUE(MemoFindCRL(Sha256(ChainCRL("ca"))));
}

TEST(SignatureMemo, VerifiedSignaturesOutliveTheTreesUntilACleanUp) {
  ChainWorld w;
  ASSERT_EQ(w.StoreCert("ca"), 0);
  ASSERT_EQ(w.StoreCRL("ca"), 0);
  const struct {
    const char *what;
    void (*cleanUp)();
  } cases[] = {
      {"CleanUpAllCache", CleanUpAllCache},
      {"ChainMemoClear", ChainMemoClear},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    BuildAndDrop(w);
    // The last tree took the caches and the shared CRLs along...
    EXPECT_EQ(CachedCertNodeCount(), 0u);
    EXPECT_FALSE(MemoFindCRL(Sha256(ChainCRL("ca"))));
    // ...while what the keys verified stays.
    EXPECT_TRUE(Remembered("leaf", "ca"));
    EXPECT_TRUE(Remembered("ca", "root"));
    EXPECT_FALSE(Remembered("leaf", "root"));  // never verified by that key
    c.cleanUp();
    EXPECT_FALSE(Remembered("leaf", "ca"));
    EXPECT_FALSE(Remembered("ca", "root"));
  }
}

TEST(SignatureMemo, DigestsOfTheSameBytesAgainAgreeWithLibcrypto) {
  Bytes large(5000);
  ASSERT_EQ(RAND_bytes(large.data(), static_cast<int>(large.size())), 1);
  Bytes flipped = ChainCert("leaf");
  flipped[flipped.size() / 2] ^= 0x01;  // same length, other bytes
  const std::vector<Bytes> inputs = {ChainCert("leaf"), flipped, ChainCert("ca"), large,
                                     ChainCRL("ca")};
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < inputs.size(); ++i) {
      DerDigest d{};
      ASSERT_EQ(DigestDER(&d, inputs[i].data(), static_cast<unsigned int>(inputs[i].size())), 0);
      EXPECT_EQ(d, Sha256(inputs[i])) << "input " << i << " round " << round;
    }
  }
}

}  // namespace
}  // namespace thkq::test
