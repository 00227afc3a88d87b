// Chain status that never says "good" when it cannot know, against OpenSSL:
// the sc-* hierarchy of mintscope.sh (CRLs with private critical CRL and
// entry extensions, deltas, issuing distribution point scopes, indirect
// entries; certificates with critical extensions and name constraints).
// Each row's status (or refusal, 268) at the fixed chain time is ours, and
// `openssl verify -crl_check_all -extended_crl` (with -use_deltas for the
// delta rows) judges the same files; a row where the two differ says why.
// No row answers good for a revoked certificate, an unusable CRL or an
// unchecked critical extension.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/trust/verifyoracle.h"

namespace thkq::test {
namespace {

using Names = std::vector<std::string>;

// OpenSSL's codes that stand for a status, by ours: 1 OK, 5 no usable CRL
// (3 none found, 36 one with an unhandled critical extension, 44 none of
// the certificate's scope), 6 revoked.
bool Agrees(int ours, int openssl) {
  const bool unknown = openssl == 3 || openssl == 36 || openssl == 44;
  switch (ours) {
    case 1: return openssl == 0;
    case 5: return unknown;
    case 6: return openssl == 23;
    // A refused chain agrees with whatever OpenSSL error is left once OK, revoked and the three
    // CRL codes are taken out, such as 34, 43, 47 or 48 in the rows below. The exclusions keep the
    // cases apart: a chain we refuse while OpenSSL says 23 or 44 counts as a difference, not as a
    // match.
    case 0: return openssl != 0 && openssl != 23 && !unknown;
    default: return false;
  }
}

// What the chain reported, in order.
struct Reports {
  std::vector<std::string> lines;
  // The context keeps the address of this very object, so a Reports must stay where it was made: a
  // copy would carry a pointer to the first one, and its reports would land there.
  ERROR_CTX ctx{Record, this, 0};
  // A static member fits a plain function pointer, and self brings back the object given in ctx. A
  // null context is stored as an empty line, since building a std::string from a null pointer is
  // undefined.
  static int Record(const char *context, int, int, void *self) {
    static_cast<Reports *>(self)->lines.push_back(context ? context : "");
    return 0;
  }
  bool Has(const std::string &text) const {
    for (const std::string &l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

// One scenario, filled by position. The trailing defaults let a plain row stop after the two
// codes; a row that needs report or options must spell out the fields before them, which is why
// the delta rows carry two nullptr entries ahead of kDeltas.
struct Row {
  const char *what;
  std::string leaf;
  Names untrusted;  // stored as they came (flags 0)
  Names crls;       // stored as they came: their signatures are checked
  int ours;         // CertStatusCode, or 0 for a chain refused with 268
  int openssl;      // the first error of `openssl verify`, 0 for OK
  const char *difference = nullptr;  // why the two differ
  const char *report = nullptr;      // a text one of our reports holds
  Names options = {};                // more `openssl verify` options
};

const Names kCA = {"sc-ca"};
// OpenSSL leaves delta CRLs out of its decision unless told otherwise, so without this option the
// delta rows would compare our answer with one made from the base alone.
const Names kDeltas = {"-use_deltas"};
// Policy processing is off by default in OpenSSL; without it the policyConstraints row would not
// reach error 43.
const Names kPolicies = {"-policy_check"};

// Builds a fresh store for the row and folds the two kinds of outcome into one number: the status
// when a chain was built, 0 when it was refused with TK_CERT_CHAIN. Another error code fails the
// test, yet 0 still goes back so that Check can also show OpenSSL's side.
int Ours(const Row &row, Reports *reports) {
  ChainWorld world("sc-root");
  // Storing uses EXPECT because gtest's ASSERT macros need a function returning void and this one
  // returns int. A failed insert is reported with the fixture's name, and the row runs on.
  for (const std::string &n : row.untrusted) EXPECT_EQ(world.StoreCert(n), 0) << n;
  for (const std::string &n : row.crls) EXPECT_EQ(world.StoreCRL(n), 0) << n;
  Cert leaf(ChainCert(row.leaf));
  CertStatusCode status = 0;
  UINT4 time = 0;
  const int rc = SelectChainStatusByCert(&status, &time, leaf.h, kChainTime, &world.ci,
                                         &world.store.ctx, &reports->ctx, nullptr);
  if (rc) {
    EXPECT_EQ(rc, TK_CERT_CHAIN);
    return 0;
  }
  return static_cast<int>(status);
}

int Theirs(const Row &row) {
  std::vector<Bytes> crls;
  for (const std::string &n : row.crls) crls.push_back(ChainCRL(n));
  // -crl_check_all asks for revocation data on the whole chain and not just the leaf, which is why
  // each row lists sc-root among its CRLs. -extended_crl turns on the indirect CRL handling that
  // the indirect rows depend on.
  Names options = {"-crl_check_all", "-extended_crl"};
  options.insert(options.end(), row.options.begin(), row.options.end());
  return RunOpenSSLVerify("sc-root", row.leaf, row.untrusted, crls, options);
}

void Check(const Row &row) {
  SCOPED_TRACE(row.what);
  Reports reports;
  const int ours = Ours(row, &reports);
  const int openssl = Theirs(row);
  EXPECT_EQ(ours, row.ours);
  EXPECT_EQ(openssl, row.openssl);
  // A difference text is an assertion as well as an explanation. With ours 5 and OpenSSL 0, Agrees
  // is false and the row needs a text to pass; with 5 and 44 it is true and a text would fail it.
  // An explanation that no longer applies therefore shows up here.
  EXPECT_EQ(Agrees(ours, openssl), row.difference == nullptr);
  if (row.report) {
    EXPECT_TRUE(reports.Has(row.report)) << "no report holds \"" << row.report << "\"";
  }
}

TEST(ChainScope, CRLExtensionsAgainstOpenSSL) {
  // Rows that share a leaf isolate one property. The revoked leaf gives 5 with sc-ca-crl-crit but
  // 6 with sc-ca-crl-noncrit, so it is criticality that decides whether the list is used.
  // sc-ca-entry-crit-other shows that an unprocessed critical entry extension spoils the whole
  // CRL, even for a leaf that the entry does not concern.
  const Row rows[] = {
      {"plain CRL, good leaf", "sc-leaf", kCA, {"sc-root", "sc-ca"}, 1, 0},
      {"plain CRL, revoked leaf", "sc-leaf-revoked", kCA, {"sc-root", "sc-ca"}, 6, 23},
      {"private critical CRL extension: not used", "sc-leaf", kCA, {"sc-root", "sc-ca-crl-crit"},
       5, 36, nullptr, "1.2.3.4"},
      {"private critical CRL extension: not used even where it lists the leaf",
       "sc-leaf-revoked", kCA, {"sc-root", "sc-ca-crl-crit"}, 5, 36, nullptr, "1.2.3.4"},
      {"private non-critical CRL extension is ignored", "sc-leaf-revoked", kCA,
       {"sc-root", "sc-ca-crl-noncrit"}, 6, 23},
      {"private critical entry extension on the leaf's entry", "sc-leaf-revoked", kCA,
       {"sc-root", "sc-ca-entry-crit"}, 5, 36, nullptr, "1.2.3.4"},
      {"private critical entry extension on another entry", "sc-leaf", kCA,
       {"sc-root", "sc-ca-entry-crit-other"}, 5, 36, nullptr, "1.2.3.4"},
      {"entry extensions processed (invalidityDate, holdInstructionCode, reasonCode)",
       "sc-leaf-revoked", kCA, {"sc-root", "sc-ca-known-entries"}, 6, 23},
      {"a held certificate is revoked", "sc-leaf-cdp-a-revoked", kCA,
       {"sc-root", "sc-ca-known-entries"}, 6, 23},
  };
  for (const Row &row : rows) Check(row);
}

TEST(ChainScope, DeltaCRLsAgainstOpenSSL) {
  // The first row gives 5 since a delta lists changes alone and cannot vouch for what its base
  // holds. The last two start from sc-ca-base-hold, in which the leaf is on hold: with a delta for
  // another base the hold stands and gives 6, and with the matching release delta the answer turns
  // to 1.
  const Row rows[] = {
      {"a delta alone says nothing", "sc-leaf", kCA, {"sc-root", "sc-ca-delta"}, 5, 3, nullptr,
       nullptr, kDeltas},
      {"a delta beside its base: the base answers", "sc-leaf", kCA,
       {"sc-root", "sc-ca-base", "sc-ca-delta"}, 1, 0, nullptr, nullptr, kDeltas},
      {"the base's revocation stands", "sc-leaf-revoked", kCA,
       {"sc-root", "sc-ca-base", "sc-ca-delta"}, 6, 23, nullptr, nullptr, kDeltas},
      {"a newer delta revokes", "sc-leaf", kCA,
       {"sc-root", "sc-ca-base", "sc-ca-delta-revokes"}, 6, 23, nullptr, nullptr, kDeltas},
      {"a delta whose base is another CRL adds nothing", "sc-leaf", kCA,
       {"sc-root", "sc-ca-base-hold", "sc-ca-delta-revokes"}, 6, 23, nullptr, nullptr, kDeltas},
      {"a delta releases a held certificate (removeFromCRL)", "sc-leaf", kCA,
       {"sc-root", "sc-ca-base-hold", "sc-ca-delta-release"}, 1, 0, nullptr, nullptr, kDeltas},
  };
  for (const Row &row : rows) Check(row);
}

TEST(ChainScope, DistributionPointScopesAgainstOpenSSL) {
  // sc-leaf-of-sub hangs below two CAs, so the scope under test is that of sc-ca's CRL as it
  // applies to the CA sc-sub. The sc-sub CRL covers the leaf, so the 5 for sc-ca-sub-user comes
  // from the intermediate CA.
  const Names sub = {"sc-ca", "sc-sub"};
  // For partial reasons the answer is asymmetric: one half that lists the leaf is enough for 6,
  // one half that does not list it gives 5, and 1 needs both halves. The last three rows set our 5
  // against OpenSSL's 0, 0 and 23; in the middle one, answering good would pass over a revocation.
  const Row rows[] = {
      {"the CRL of the leaf's point", "sc-leaf-cdp-a", kCA, {"sc-root", "sc-ca-idp-a"}, 1, 0},
      {"the CRL of the leaf's point lists it", "sc-leaf-cdp-a-revoked", kCA,
       {"sc-root", "sc-ca-idp-a"}, 6, 23},
      {"the CRL of another point", "sc-leaf-cdp-b", kCA, {"sc-root", "sc-ca-idp-a"}, 5, 44},
      {"a point's CRL for a leaf naming no point", "sc-leaf", kCA, {"sc-root", "sc-ca-idp-a"}, 5,
       44},
      {"two points' CRLs: each leaf gets its own", "sc-leaf-cdp-b", kCA,
       {"sc-root", "sc-ca-idp-b", "sc-ca-idp-a"}, 1, 0},
      {"a point named relative to the CRL issuer", "sc-leaf-cdp-rel", kCA,
       {"sc-root", "sc-ca-idp-rel"}, 1, 0},
      {"end entities only, for an end entity", "sc-leaf-cdp-a", kCA,
       {"sc-root", "sc-ca-idp-a-user"}, 1, 0},
      {"CAs only, for an end entity", "sc-leaf-cdp-a", kCA, {"sc-root", "sc-ca-idp-a-ca"}, 5, 44,
       nullptr, "only CA certificates"},
      {"attribute certificates only, for a public-key certificate", "sc-leaf-cdp-a", kCA,
       {"sc-root", "sc-ca-idp-a-attr"}, 5, 44, nullptr, "only attribute certificates"},
      {"end entities only, for a CA", "sc-leaf-of-sub", sub,
       {"sc-root", "sc-ca-sub-user", "sc-sub"}, 5, 44, nullptr, "only end-entity certificates"},
      {"CAs only, for a CA", "sc-leaf-of-sub", sub, {"sc-root", "sc-ca-sub-ca", "sc-sub"}, 1, 0},
      {"a point's CRL of another kind beside the full CRL: the full CRL answers",
       "sc-leaf-of-sub", sub, {"sc-root", "sc-ca", "sc-ca-sub-user", "sc-sub"}, 1, 0},
      {"some reasons only, not listed", "sc-leaf-reasons", kCA, {"sc-root", "sc-ca-idp-r1"}, 5,
       3, nullptr, "only some revocation reasons"},
      {"some reasons only, listed", "sc-leaf-reasons", kCA, {"sc-root", "sc-ca-idp-r1-lists"}, 6,
       23},
      {"the two reason halves together", "sc-leaf-reasons", kCA,
       {"sc-root", "sc-ca-idp-r1", "sc-ca-idp-r2"}, 1, 0},
      {"indirect: an entry under the CRL's issuer", "sc-leaf-ind-plain", kCA,
       {"sc-root", "sc-ca-indirect"}, 6, 23},
      {"indirect: the serial under another issuer", "sc-leaf-ind-other", kCA,
       {"sc-root", "sc-ca-indirect"}, 1, 0},
      {"indirect: the entry after another issuer's keeps it", "sc-leaf-ind-after", kCA,
       {"sc-root", "sc-ca-indirect"}, 1, 0},
      {"indirect: the CRL's issuer named again", "sc-leaf-ind-ours", kCA,
       {"sc-root", "sc-ca-indirect"}, 6, 23},
      {"a point served by another CRL issuer, with the issuer's full CRL",
       "sc-leaf-cdp-other", {"sc-ca", "sc-other"}, {"sc-root", "sc-ca"}, 5, 0,
       "the leaf's point names another CRL issuer, whose CRLs we do not look for: we cannot "
       "say good; OpenSSL lets the issuer's full CRL answer for it",
       "another CRL issuer"},
      {"a point served by another CRL issuer, whose indirect CRL lists the leaf, beside the "
       "issuer's full CRL",
       "sc-leaf-cdp-other", {"sc-ca", "sc-other"},
       {"sc-root", "sc-ca", "sc-other", "sc-other-indirect"}, 5, 0,
       "we cannot say good (as above); OpenSSL takes the best-scored CRL, the issuer's own full "
       "one, and answers OK for a certificate the indirect CRL revokes",
       "another CRL issuer"},
      {"a point served by another CRL issuer, whose indirect CRL lists the leaf",
       "sc-leaf-cdp-other", {"sc-ca", "sc-other"}, {"sc-root", "sc-other", "sc-other-indirect"},
       5, 23,
       "we do not look for CRLs of issuers other than the certificate's: unknown, never good; "
       "OpenSSL follows the point's cRLIssuer to the indirect CRL"},
  };
  for (const Row &row : rows) Check(row);
}

TEST(ChainScope, CertificateExtensionsAgainstOpenSSL) {
  const Names nc = {"sc-ca-nc"};
  // A 0 on both sides is a disagreement, not a match: ours means the chain was refused, OpenSSL's
  // means OK. The inhibitAnyPolicy and registeredID rows therefore carry a difference text. In the
  // name constraint rows 47 is a name outside the permitted subtrees and 48 one inside an excluded
  // subtree; the report text tells which form of name caused it, which our single refusal code
  // does not.
  const Row rows[] = {
      {"private critical extension in the leaf", "sc-leaf-crit", kCA, {"sc-root", "sc-ca"}, 0,
       34, nullptr, "1.2.3.4"},
      {"private non-critical extension in the leaf", "sc-leaf-noncrit", kCA,
       {"sc-root", "sc-ca"}, 1, 0},
      {"critical extensions the chain processes", "sc-leaf-known-crit", kCA,
       {"sc-root", "sc-ca"}, 1, 34,
       "authorityInfoAccess only tells where certificates are found: we take it as processed "
       "when critical; OpenSSL's list of handled extensions leaves it out"},
      {"private critical extension in the CA", "sc-leaf-of-ca-crit", {"sc-ca-crit"},
       {"sc-root", "sc-ca-crit"}, 0, 34, nullptr, "1.2.3.4"},
      {"policyConstraints requiring an explicit policy", "sc-leaf-of-pc-require",
       {"sc-ca-pc-require"}, {"sc-root", "sc-ca-pc-require"}, 0, 43, nullptr, "2.5.29.36", kPolicies},
      {"policyConstraints inhibiting mapping only", "sc-leaf-of-pc-inhibit",
       {"sc-ca-pc-inhibit"}, {"sc-root", "sc-ca-pc-inhibit"}, 1, 0},
      {"critical inhibitAnyPolicy", "sc-leaf-of-inhibit-any", {"sc-ca-inhibit-any"},
       {"sc-root", "sc-ca-inhibit-any"}, 0, 0,
       "we do not process policies, so a critical inhibitAnyPolicy fails the chain; OpenSSL "
       "processes them and, no explicit policy being required, accepts",
       "2.5.29.54", kPolicies},
      {"name constraints: every name within", "sc-nc-in", nc, {"sc-root", "sc-ca-nc"}, 1, 0},
      {"name constraints: subject outside the permitted directory", "sc-nc-dir-out", nc,
       {"sc-root", "sc-ca-nc"}, 0, 47, nullptr, "directory name"},
      {"name constraints: subject in an excluded directory", "sc-nc-dir-excluded", nc,
       {"sc-root", "sc-ca-nc"}, 0, 48, nullptr, "directory name"},
      {"name constraints: DNS name outside", "sc-nc-dns-out", nc, {"sc-root", "sc-ca-nc"}, 0, 47,
       nullptr, "DNS name"},
      {"name constraints: DNS name sharing only a suffix", "sc-nc-dns-label", nc,
       {"sc-root", "sc-ca-nc"}, 0, 47, nullptr, "DNS name"},
      {"name constraints: DNS name excluded", "sc-nc-dns-excluded", nc, {"sc-root", "sc-ca-nc"},
       0, 48, nullptr, "DNS name"},
      {"name constraints: email outside", "sc-nc-email-out", nc, {"sc-root", "sc-ca-nc"}, 0, 47,
       nullptr, "email address"},
      {"name constraints: the subject's emailAddress outside", "sc-nc-dn-email-out", nc,
       {"sc-root", "sc-ca-nc"}, 0, 47, nullptr, "email address"},
      {"name constraints: URI outside", "sc-nc-uri-out", nc, {"sc-root", "sc-ca-nc"}, 0, 47,
       nullptr, "URI"},
      {"name constraints: IP address outside", "sc-nc-ip-out", nc, {"sc-root", "sc-ca-nc"}, 0,
       47, nullptr, "IP address"},
      {"critical name constraints of a form not checked (registeredID)", "sc-leaf-of-nc-rid",
       {"sc-ca-nc-rid"}, {"sc-root", "sc-ca-nc-rid"}, 0, 0,
       "a critical constraint of a form we cannot check fails the chain; OpenSSL checks a "
       "constraint only against names of its form, and the leaf has no registeredID",
       "2.5.29.30"},
  };
  for (const Row &row : rows) Check(row);
}

}  // namespace
}  // namespace thkq::test
