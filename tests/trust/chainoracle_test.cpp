// Chain status against OpenSSL: for each case our status at a fixed time T
// over the hierarchies of mintchains.sh, and `openssl verify -attime T
// -CAfile root.pem -untrusted ... -CRLfile ... -crl_check_all` on the same
// files. Statuses map 1 <-> OK, 2 <-> 9, 3 <-> 10, 4 <-> 12, 5 <-> 3,
// 6 <-> 23; a chain we refuse (268) meets a chain error of OpenSSL's (not a
// status). Every difference is a row with its reason.
//
// Our default chain bound (eight certificates below the trusted root: the
// member and seven issuers) is OpenSSL's -verify_depth 7 (intermediates
// only), so every run passes that.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/trust/verifyoracle.h"

namespace thkq::test {
namespace {

using Names = std::vector<std::string>;

// What a run answers: a CertStatusCode, or the failure code of a chain we
// refuse.
struct Outcome {
  int status = 0;  // 1..6, or 0 when refused
  int failure = 0;
};

int OpenSSLFor(int status) {
  static const std::map<int, int> kMap = {{1, 0}, {2, 9}, {3, 10}, {4, 12}, {5, 3}, {6, 23}};
  return kMap.at(status);
}

// OpenSSL's codes that stand for a status, not for a refused chain.
bool IsStatusCode(int openssl) {
  static const std::set<int> kStatuses = {0, 9, 10, 12, 3, 23};
  return kStatuses.count(openssl) != 0;
}

bool Agrees(const Outcome &ours, int openssl) {
  if (ours.failure) return !IsStatusCode(openssl);
  return OpenSSLFor(ours.status) == openssl;
}

// The first error `openssl verify` reports, 0 for OK.
int RunOpenSSL(const std::string &leaf, const Names &untrusted, const std::vector<Bytes> &crls) {
  return RunOpenSSLVerify("root", leaf, untrusted, crls, {"-crl_check_all", "-verify_depth", "7"});
}

// A CRL of the hierarchy, or one whose signature's last byte is flipped.
Bytes CRLFile(const std::string &name) {
  if (name.back() != '!') return ChainCRL(name);
  Bytes der = ChainCRL(name.substr(0, name.size() - 1));
  der.back() ^= 0x01;
  return der;
}

struct Row {
  const char *what;
  std::string leaf;
  Names untrusted;   // stored as they came (flags 0)
  Names configured;  // stored as the caller's trusted certificates
  Names crls;        // "name!" flips a signature bit
  bool receive;      // CRLs pass CheckCRLChainStatus before they are stored
  Outcome ours;
  int openssl;
  const char *difference;  // why the two differ, or null when they agree
  Names refused;           // CRLs a receiving run must refuse
};

Outcome Ours(const Row &row, Names *refused) {
  ChainWorld world;
  for (const std::string &n : row.untrusted) EXPECT_EQ(world.StoreCert(n), 0) << n;
  for (const std::string &n : row.configured)
    EXPECT_EQ(world.StoreCert(n, DBASE_FROM_STORE), 0) << n;
  for (const std::string &n : row.crls) {
    if (!row.receive) {
      EXPECT_EQ(world.StoreCRL(CRLFile(n)), 0) << n;
    } else if (world.ReceiveCRL(CRLFile(n))) {
      refused->push_back(n);
    }
  }
  Outcome out;
  CertStatusCode status = 0;
  UINT4 time = 0;
  int rc = world.Status(&status, &time, row.leaf);
  if (rc) {
    out.failure = rc;
  } else {
    out.status = static_cast<int>(status);
  }
  return out;
}

const Outcome kRefused{0, TK_CERT_CHAIN};
Outcome StatusOf(int s) { return Outcome{s, 0}; }

Names Deep(int n) {
  Names out;
  for (int i = 1; i <= n; i++) out.push_back("deep" + std::to_string(i));
  return out;
}
Names Plus(Names a, const Names &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ChainOracle, StatusAgainstOpenSSLVerify) {
  const Row rows[] = {
      {"valid", "leaf", {"ca"}, {}, {"root", "ca"}, false, StatusOf(1), 0, nullptr, {}},
      {"expired leaf", "leaf-expired", {"ca"}, {}, {"root", "ca"}, false, StatusOf(3), 10,
       nullptr, {}},
      {"expired intermediate", "leaf-of-expired", {"ca-expired"}, {}, {"root", "ca-expired"},
       false, StatusOf(3), 10, nullptr, {}},
      {"not yet valid", "leaf-future", {"ca"}, {}, {"root", "ca"}, false, StatusOf(2), 9, nullptr,
       {}},
      {"revoked leaf", "leaf-revoked", {"ca"}, {}, {"root", "ca"}, false, StatusOf(6), 23,
       nullptr, {}},
      {"revoked intermediate (on the root's CRL)", "leaf-of-revoked", {"ca-revoked"}, {},
       {"root", "ca-revoked"}, false, StatusOf(6), 23, nullptr, {}},
      {"no CRL for the leaf", "leaf", {"ca"}, {}, {"root"}, false, StatusOf(5), 3, nullptr, {}},
      {"stale CRL", "leaf", {"ca"}, {}, {"root", "ca-stale"}, false, StatusOf(4), 12, nullptr, {}},
      {"CRL with a bad signature", "leaf", {"ca"}, {}, {"root", "ca!"}, true, StatusOf(5), 8,
       "a CRL that does not verify is no CRL to us (5, unknown: our scale has no code for a bad "
       "CRL signature); OpenSSL names the failure (8)",
       {"ca!"}},
      {"CRL signed by a revoked signer", "leaf-of-revoked", {"ca-revoked"}, {},
       {"root", "ca-revoked"}, true, StatusOf(6), 23, nullptr, {"ca-revoked"}},
      {"leaf signed by a non-CA certificate (cA false)", "leaf-of-not-ca", {"not-ca"}, {},
       {"root"}, false, kRefused, 79, nullptr, {}},
      {"leaf signed by a CA without keyCertSign", "leaf-of-no-certsign", {"ca-no-certsign"}, {},
       {"root"}, false, kRefused, 79, nullptr, {}},
      {"pathLen 0 exceeded", "leaf-of-sub", {"ca-pathlen0", "sub-of-pathlen0"}, {}, {"root"},
       false, kRefused, 25, nullptr, {}},
      {"two intermediates of one subject with different keys", "leaf-of-twin",
       {"twin-a", "twin-b"}, {}, {"root", "twin-b"}, false, StatusOf(1), 0, nullptr, {}},
      {"a 9-deep chain (leaf, seven CAs, root)", "leaf-deep7", Deep(7), {},
       Plus({"root"}, Deep(7)), false, StatusOf(1), 0, nullptr, {}},
      {"the chain-length bound (eight CAs)", "leaf-deep8", Deep(8), {}, Plus({"root"}, Deep(8)),
       false, kRefused, 22, nullptr, {}},
      {"loop: X issues Y issues X", "leaf-of-loop", {"loop-x-by-y", "loop-y-by-x"}, {}, {"root"},
       false, kRefused, 20, nullptr, {}},
      {"loop: a name issuing itself under its other key", "leaf-of-self",
       {"self-a-by-b", "self-b-by-a"}, {}, {"root"}, false, kRefused, 20, nullptr, {}},
      {"self-signed issuer from outside", "leaf-of-other", {"other-root"}, {}, {"root"}, false,
       kRefused, 19, nullptr, {}},
      {"self-signed issuer borrowing the trusted root's name", "leaf-of-fake", {"fake-root"}, {},
       {"root"}, false, kRefused, 19, nullptr, {}},
      {"CRL signed by a CA that may not sign CRLs", "leaf-of-no-crlsign", {"ca-no-crlsign"}, {},
       {"root", "ca-no-crlsign"}, false, StatusOf(5), 35,
       "a CRL whose signer may not sign CRLs is no CRL to us (5, unknown); OpenSSL names the "
       "missing key usage (35)",
       {}},
      {"v1 intermediate from outside", "leaf-of-v1", {"ca-v1"}, {}, {"root", "ca-v1"}, false,
       kRefused, 79, nullptr, {}},
      {"v1 intermediate configured", "leaf-of-v1", {}, {"ca-v1"}, {"root", "ca-v1"}, false,
       StatusOf(1), 79,
       "certificates the caller stores as trusted (the configured ones) are exempt from the CA "
       "rule, so old v1 CAs keep working; OpenSSL has no such trust",
       {}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    Names refused;
    const Outcome ours = Ours(row, &refused);
    std::vector<Bytes> crls;
    for (const std::string &n : row.crls) crls.push_back(CRLFile(n));
    Names untrusted = Plus(row.untrusted, row.configured);
    const int openssl = RunOpenSSL(row.leaf, untrusted, crls);
    EXPECT_EQ(ours.status, row.ours.status);
    EXPECT_EQ(ours.failure, row.ours.failure);
    EXPECT_EQ(openssl, row.openssl);
    EXPECT_EQ(Agrees(ours, openssl), row.difference == nullptr);
    if (row.receive) {
      EXPECT_EQ(refused, row.refused);
    }
  }
}

}  // namespace
}  // namespace thkq::test
