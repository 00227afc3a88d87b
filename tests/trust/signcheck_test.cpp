// Checks before signing: each rule as a row (the certificate to be signed,
// its issuer, the validity flag, the expected code). The certificates are
// made by libcrypto.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/trust/trusthelp.h"
#include "tests/trust/x509mint.h"
#include "toolkit/chains/signcheck.h"
#include "toolkit/extensions/stdext.h"

namespace {

using namespace x509mint;
using thkq::test::Cert;

// An issuer that may sign certificates, with a path length of 1.
CertPlan CAIssuer() {
  // Issuer and subject get the same name in one assignment, which makes this a self-issued CA. The
  // self-issued row sets "Issuer" on its subject to match it.
  CertPlan s;
  s.issuer = s.subject = "Issuer";
  s.notBefore = "20200101000000Z";
  s.notAfter = "20401231235959Z";
  // The order counts: rows replace extensions[0] as the basicConstraints and extensions[1] as the
  // keyUsage. Swapping the two here would make those rows alter the wrong extension.
  s.extensions = {BasicConstraints(true, true, 1), KeyUsage(true, {kKeyCertSign, kCRLSign})};
  return s;
}

// An end entity of that issuer, within its validity.
CertPlan EndEntity() {
  CertPlan s;
  // The window 2021 to 2030 lies well inside the issuer's 2020 to 2040, so a row can move one end
  // and break only that end. The names stay at CertPlan's defaults.
  s.notBefore = "20210101000000Z";
  s.notAfter = "20301231235959Z";
  s.extensions = {BasicConstraints(true, false), KeyUsage(true, {kDigitalSignature})};
  return s;
}

// Takes the plan by value and returns the changed copy, so the rows can all derive from the same
// ca and ee without disturbing one another. Calls nest: the inner plan is built first, then the
// outer change is applied to it.
template <typename F>
CertPlan With(CertPlan s, F change) {
  change(s);
  return s;
}

// An intermediate CA with the end entity's dates, so that validity never decides a path length
// row. Against the issuer's path length of 1, a subject with 0 passes, while 1 and 2 give
// TK_NOT_BASIC_CONSTRAINTS unless the subject is self-issued.
CertPlan SubCA(int pathLen) {
  return With(EndEntity(), [&](CertPlan &s) {
    s.extensions = {BasicConstraints(true, true, pathLen), KeyUsage(true, {kKeyCertSign})};
  });
}

// Replaces the whole extension list, so a row that passes only a keyUsage has no basicConstraints
// and the reverse. The lambda runs once, which is why it may move exts out of the captured
// parameter.
CertPlan SignedWithDSA(std::vector<Extension> exts) {
  return With(EndEntity(), [&](CertPlan &s) {
    s.signer = "dsa1024";
    s.md = EVP_sha1;
    s.extensions = std::move(exts);
  });
}

// One call of ValidateCertToBeSigned. The issuer plan is filled in even where hasIssuer is false;
// it is then never minted and a null handle is passed instead.
struct Row {
  const char *name;
  bool hasIssuer;
  CertPlan issuer;
  CertPlan subject;
  // With 0 the dates are not compared: an end entity that ends in 2045 under an issuer ending in
  // 2040 passes with 0, while one ending in 2041 fails with 1.
  int checkValidity;
  int expected;
};

TEST(ValidateCertToBeSigned, EachRule) {
  const CertPlan ca = CAIssuer();
  const CertPlan ee = EndEntity();
  const Row rows[] = {
      {"end entity under a CA", true, ca, ee, 1, 0},
      // The issuer: a version 3 issuer is a CA by what it says.
      {"issuer basicConstraints not cA", true,
       With(ca, [](CertPlan &s) { s.extensions[0] = BasicConstraints(true, false); }), ee, 0,
       TK_NOT_BASIC_CONSTRAINTS},
      {"issuer keyUsage without keyCertSign", true,
       With(ca, [](CertPlan &s) { s.extensions[1] = KeyUsage(true, {kCRLSign, kDigitalSignature}); }),
       ee, 0, TK_BAD_KEY_USAGE},
      {"issuer without either extension", true,
       With(ca, [](CertPlan &s) {
         // An unrelated extension stays in the list so that this is still a version 3 certificate
         // with extensions, only without the two that the issuer rules read.
         s.extensions = {{NID_subject_key_identifier, false, {0x04, 0x01, 0x01}}};
       }),
       ee, 0, 0},
      {"version 1 issuer", true, With(ca, [](CertPlan &s) { s.version = 0;
         // The version field counts from zero, so 0 is version 1, which has no extensions; they
         // have to be cleared along with it.
         s.extensions.clear(); }),
       ee, 1, 0},
      // The subject's own rules.
      {"version 3 subject without extensions", true, ca,
       With(ee, [](CertPlan &s) { s.extensions.clear(); }), 0, TK_VERSION_MISMATCH},
      {"version 1 subject without extensions", true, ca,
       With(ee, [](CertPlan &s) { s.version = 0;
         s.extensions.clear(); }), 0, 0},
      {"DSA subject, digitalSignature", true, ca,
       SignedWithDSA({KeyUsage(true, {kDigitalSignature})}), 0, 0},
      {"DSA subject, keyEncipherment", true, ca,
       SignedWithDSA({KeyUsage(true, {kDigitalSignature, kKeyEncipherment})}), 0,
       TK_BAD_KEY_USAGE},
      {"DSA subject, nonRepudiation", true, ca,
       SignedWithDSA({KeyUsage(true, {kNonRepudiation})}), 0, TK_BAD_KEY_USAGE},
      {"DSA subject, dataEncipherment", true, ca,
       SignedWithDSA({KeyUsage(false, {kDataEncipherment})}), 0, TK_BAD_KEY_USAGE},
      {"DSA subject, keyAgreement", true, ca, SignedWithDSA({KeyUsage(true, {kKeyAgreement})}), 0,
       TK_BAD_KEY_USAGE},
      {"DSA subject without keyUsage", true, ca,
       SignedWithDSA({BasicConstraints(true, false)}), 1, 0},
      // A missing keyUsage only passes its own step: the checks go on.
      {"DSA subject without keyUsage, outside the issuer's validity", true, ca,
       With(SignedWithDSA({BasicConstraints(true, false)}),
            [](CertPlan &s) { s.notAfter = "20450101000000Z"; }),
       1, TK_SUBJECT_OUTSIDE_ISSUER},
      // Path lengths (issuer pathLen 1).
      {"sub-CA with a smaller path length", true, ca, SubCA(0), 1, 0},
      {"sub-CA with the same path length", true, ca, SubCA(1), 0, TK_NOT_BASIC_CONSTRAINTS},
      {"sub-CA with a larger path length", true, ca, SubCA(2), 0, TK_NOT_BASIC_CONSTRAINTS},
      {"sub-CA without a path length", true, ca,
       With(SubCA(0), [](CertPlan &s) { s.extensions[0] = BasicConstraints(true, true); }), 0,
       TK_NOT_BASIC_CONSTRAINTS},
      {"self-issued with the same path length", true, ca,
       With(SubCA(1), [](CertPlan &s) { s.issuer = s.subject = "Issuer"; }), 0, 0},
      {"same path length, issued by itself but named apart from the issuer", true, ca,
       With(SubCA(1), [](CertPlan &s) { s.issuer = s.subject = "Other"; }), 0,
       TK_NOT_BASIC_CONSTRAINTS},
      {"no path length on the issuer", true,
       With(ca, [](CertPlan &s) { s.extensions[0] = BasicConstraints(true, true); }), SubCA(5), 0, 0},
      {"subject without basicConstraints", true, ca,
       With(ee, [](CertPlan &s) { s.extensions = {KeyUsage(true, {kDigitalSignature})}; }), 0, 0},
      // A subject that is not a CA only passes its own step: validity is
      // still checked.
      {"end entity outside the issuer's validity", true, ca,
       With(ee, [](CertPlan &s) { s.notBefore = "20190101000000Z"; }), 1,
       TK_SUBJECT_OUTSIDE_ISSUER},
      // Validity within the issuer's.
      {"ends after the issuer", true, ca, With(ee, [](CertPlan &s) { s.notAfter = "20410101000000Z"; }),
       1, TK_SUBJECT_OUTSIDE_ISSUER},
      {"the issuer's very window", true, ca,
       With(ee, [](CertPlan &s) {
         // Both ends equal the issuer's, and the expected code is 0: the bounds are inclusive, and
         // only a date beyond them is refused.
         s.notBefore = "20200101000000Z";
         s.notAfter = "20401231235959Z";
       }),
       1, 0},
      {"outside the issuer's validity, not asked", true, ca,
       With(ee, [](CertPlan &s) { s.notAfter = "20450101000000Z"; }), 0, 0},
      // Without an issuer only the subject's own rules.
      {"no issuer", false, ca, SubCA(7), 1, 0},
      {"no issuer, any validity", false, ca,
       With(ee, [](CertPlan &s) { s.notAfter = "20450101000000Z"; }), 1, 0},
      {"no issuer, version 3 subject without extensions", false, ca,
       With(ee, [](CertPlan &s) { s.extensions.clear(); }), 0, TK_VERSION_MISMATCH},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // Each row mints its own certificates, so no state set on a certificate object by one check
    // reaches the next row.
    Cert subject(Mint(row.subject));
    std::unique_ptr<Cert> issuer;
    if (row.hasIssuer) issuer = std::make_unique<Cert>(Mint(row.issuer));
    // The null issuer handle turns off the rules that compare the two certificates: a sub-CA with
    // path length 7 and a subject ending in 2045 both pass, though the version rule still applies.
    EXPECT_EQ(ValidateCertToBeSigned(issuer ? issuer->h : nullptr, subject.h, row.checkValidity),
              row.expected);
  }
}

}  // namespace
