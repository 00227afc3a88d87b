// Attribute-certificate chains: attribute certificates assembled here and
// signed by `openssl dgst -sign` with the chain hierarchy's keys get their
// issuer's chain and a status from their validity; an issuer that may not
// issue them, or a signature by another key, is refused.
#include <gtest/gtest.h>

#include "tests/support/acmint.h"
#include "tests/trust/chainworld.h"
#include "toolkit/setchains/acchain.h"
#include "toolkit/sets/meyouaccess.h"

namespace thkq::test {
namespace {

// A version-2 attribute certificate for the leaf, its issuer named by the
// issuer certificate's subject, signed with the key file given.
Bytes MakeAC(const std::string &issuerCert, const std::string &signKey, const std::string &from,
             const std::string &to) {
  return MintAC(ChainSubject("leaf"), ChainSubject(issuerCert), ChainPath(signKey + ".key"),
                kAcEcdsaSha256, from, to);
}

struct YouSet {
  YouSetObject h = nullptr;
  YouSet() {
    EXPECT_EQ(CreateNewYouSet(&h), 0);
    const Bytes name = ChainSubject("root"), key = ChainKey("root");
    EXPECT_EQ(AddYouRoot(nullptr, h, name.data(), static_cast<unsigned int>(name.size()),
                         key.data(), static_cast<unsigned int>(key.size())),
              0);
  }
  ~YouSet() { DestroyYouSet(&h); }
  YouSet(const YouSet &) = delete;
  YouSet &operator=(const YouSet &) = delete;
  unsigned int Count() {
    unsigned int n = 0;
    EXPECT_EQ(GetYouMemberCount(&n, h), 0);
    return n;
  }
};

std::string Text(const GTIME &t) {
  unsigned char text[GTIME_TEXT_MAX];
  unsigned int len = 0;
  EXPECT_EQ(TimeToGTime(text, &len, &t), 0);
  return std::string(reinterpret_cast<char *>(text), len);
}

TEST(ACChain, StatusFromValidityAndIssuerChain) {
  const struct {
    const char *issuer, *key, *from, *to;
    int rc;
    CertStatusCode status;
    const char *statusTime;
  } cases[] = {
      {"ca", "ca", "20200101000000Z", "20491231235959Z", 0, CERT_STATUS_UNKNOWN,
       "20491231235959Z"},
      {"ca", "ca", "20100101000000Z", "20200101000000Z", 0, CERT_STATUS_EXPIRED,
       "20200101000000Z"},
      {"ca", "ca", "20400101000000Z", "20491231235959Z", 0, CERT_STATUS_NOT_YET_VALID,
       "20400101000000Z"},
      // An old CA without any extension may issue them.
      {"ca-v1", "ca-v1", "20200101000000Z", "20491231235959Z", 0, CERT_STATUS_UNKNOWN,
       "20491231235959Z"},
      // Signed by another key under the CA's name.
      {"ca", "leaf", "20200101000000Z", "20491231235959Z", TK_SIGNATURE_NOT_VERIFIED, 0, ""},
      // Issuers that are not CAs: no candidate is left.
      {"leaf", "leaf", "20200101000000Z", "20491231235959Z", TK_CERT_CHAIN, 0, ""},
      {"not-ca", "not-ca", "20200101000000Z", "20491231235959Z", TK_CERT_CHAIN, 0, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.issuer) + " by " + c.key + " " + c.from);
    ChainWorld world;
    for (const char *n : {"ca", "ca-v1", "leaf", "not-ca"}) ASSERT_EQ(world.StoreCert(n), 0);
    YouSet you;
    Ac ac;
    ASSERT_EQ(ac.SetBer(MakeAC(c.issuer, c.key, c.from, c.to)), 0);
    CertStatusCode status = 0, chainStatus = 0;
    GTIME statusTime{}, chainTime{};
    const int rc = GetACCertAndChainStatus(&status, &statusTime, &chainStatus, &chainTime, ac.h,
                                           you.h, &world.store.ctx, nullptr, nullptr);
    ASSERT_EQ(rc, c.rc);
    if (rc == TK_CERT_CHAIN) {
      EXPECT_EQ(you.Count(), 0u);
      continue;
    }
    // The issuer stays in the set, its chain up to the root.
    ASSERT_EQ(you.Count(), 1u);
    unsigned int certs = 0;
    ASSERT_EQ(GetYouCertCount(&certs, you.h, 0), 0);
    EXPECT_EQ(certs, 2u);
    if (rc) continue;
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(Text(statusTime), c.statusTime);
    // The issuer's chain as the plain builder sees it now.
    CertStatusCode expected = 0;
    UINT4 expectedTime = 0;
    Cert issuer(ChainCert(c.issuer));
    ASSERT_EQ(SelectChainStatusByCert(&expected, &expectedTime, issuer.h, T_time(nullptr),
                                      &world.ci, &world.store.ctx, nullptr, nullptr),
              0);
    EXPECT_EQ(chainStatus, expected);
    UINT4 seconds = 0;
    ASSERT_EQ(GeneralizedTimeToTime(&seconds, &chainTime), 0);
    EXPECT_EQ(seconds, expectedTime);
  }
}

TEST(ACChain, NullTimeOutputsAndIssuerCheck) {
  ChainWorld world;
  ASSERT_EQ(world.StoreCert("ca"), 0);
  YouSet you;
  Ac ac;
  ASSERT_EQ(ac.SetBer(MakeAC("ca", "ca", "20200101000000Z", "20491231235959Z")), 0);
  CertStatusCode status = 0, chainStatus = 0;
  EXPECT_EQ(GetACCertAndChainStatus(&status, nullptr, &chainStatus, nullptr, ac.h, you.h,
                                    &world.store.ctx, nullptr, nullptr),
            0);
  EXPECT_EQ(status, CERT_STATUS_UNKNOWN);

  const struct {
    const char *cert;
    int rc;
  } issuers[] = {
      {"ca", 0},
      {"ca-v1", 0},
      {"leaf", TK_BAD_KEY_USAGE},  // keyUsage is read first
      {"ca-no-certsign", TK_BAD_KEY_USAGE},
      {"not-ca", TK_NOT_BASIC_CONSTRAINTS},
  };
  for (const auto &i : issuers) {
    SCOPED_TRACE(i.cert);
    Cert cert(ChainCert(i.cert));
    int ok = -1;
    const int rc = IsACIssuerCert(&ok, cert.h, nullptr);
    EXPECT_EQ(rc, i.rc);
    EXPECT_EQ(ok, rc ? 0 : 1);
  }
  EXPECT_EQ(IsACIssuerCert(nullptr, nullptr, nullptr), TK_NULL_ARGUMENT);
}

}  // namespace
}  // namespace thkq::test
