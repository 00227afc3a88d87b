// Selection by usage: the usage checks and the pruning of a subject's
// certificates, judged against what libcrypto reads from the same
// certificates (basicConstraints, keyUsage and whether each is critical).
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "tests/trust/trusthelp.h"
#include "tests/trust/x509mint.h"
#include "toolkit/chains/certselect.h"
#include "toolkit/chains/extcheckutil.h"
#include "toolkit/extensions/stdext.h"

namespace {

using namespace x509mint;
using thkq::test::Cert;
using thkq::test::CertList;

// What libcrypto reads: the code and flags the checks must give.
struct Expected {
  // Both checks must return this same code. The flags below stay 0 unless it is 0, and -1 marks a
  // certificate that libcrypto could not parse.
  int status;
  int encryption, certSigning;
};

// cA of a basicConstraints value, through libcrypto's generic decoder.
bool CaOf(const ASN1_OCTET_STRING *value) {
  // The decoder moves the pointer it is given, so it gets a copy and value->data stays put.
  const unsigned char *p = value->data;
  ASN1_SEQUENCE_ANY *seq = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, value->length);
  EXPECT_NE(seq, nullptr);
  bool ca = false;
  // cA defaults to FALSE and DER omits defaults, so an empty SEQUENCE means not a CA. One that
  // starts with a path length does too, which is why the type is checked before the boolean is
  // read.
  if (seq && sk_ASN1_TYPE_num(seq) > 0) {
    const ASN1_TYPE *first = sk_ASN1_TYPE_value(seq, 0);
    ca = first->type == V_ASN1_BOOLEAN && first->value.boolean;
  }
  sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
  return ca;
}

// The nine keyUsage bits (bit 0 first) of a keyUsage value.
std::vector<bool> UsageOf(const ASN1_OCTET_STRING *value) {
  const unsigned char *p = value->data;
  ASN1_BIT_STRING *bits = d2i_ASN1_BIT_STRING(nullptr, &p, value->length);
  EXPECT_NE(bits, nullptr);
  std::vector<bool> usage(9);
  // Bits beyond the end of a short string read as 0. A single octet 30 hex, for instance, sets
  // usage[2] and usage[3]; bit 8 would need a second octet.
  for (int i = 0; bits && i < 9; ++i) usage[i] = ASN1_BIT_STRING_get_bit(bits, i);
  ASN1_BIT_STRING_free(bits);
  return usage;
}

Expected FromLibcrypto(const Bytes &der) {
  const unsigned char *p = der.data();
  X509 *x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  EXPECT_NE(x, nullptr);
  if (!x) return {-1, 0, 0};
  const X509_EXTENSION *bc = nullptr, *ku = nullptr;
  // The search starts after position -1, that is at the first extension, and gives a negative
  // number when there is none.
  int at = X509_get_ext_by_NID(x, NID_basic_constraints, -1);
  if (at >= 0) bc = X509_get_ext(x, at);
  at = X509_get_ext_by_NID(x, NID_key_usage, -1);
  if (at >= 0) ku = X509_get_ext(x, at);
  Expected e{0, 0, 0};
  // basicConstraints is judged before keyUsage, so a certificate that fails on both reports
  // TK_NOT_BASIC_CONSTRAINTS. An extension that is present but not critical counts as missing.
  if (!bc || !X509_EXTENSION_get_critical(bc)) {
    e.status = TK_NOT_BASIC_CONSTRAINTS;
  } else if (!ku || !X509_EXTENSION_get_critical(ku)) {
    e.status = TK_BAD_KEY_USAGE;
  } else {
    bool ca = CaOf(X509_EXTENSION_get_data(const_cast<X509_EXTENSION *>(bc)));
    std::vector<bool> u = UsageOf(X509_EXTENSION_get_data(const_cast<X509_EXTENSION *>(ku)));
    std::vector<bool> onlyEncryption(9);
    onlyEncryption[kKeyEncipherment] = onlyEncryption[kDataEncipherment] = true;
    // The match is exact: both encipherment bits and no other, on a certificate that is not a CA.
    // One bit alone, or encipherOnly added, gives 0.
    e.encryption = u == onlyEncryption && !ca;
    // Looser than the encryption rule: the five bits named here must be clear, but cRLSign,
    // encipherOnly and decipherOnly may accompany keyCertSign.
    e.certSigning = u[kKeyCertSign] && !u[kDigitalSignature] && !u[kNonRepudiation] &&
                    !u[kKeyEncipherment] && !u[kDataEncipherment] && !u[kKeyAgreement] && ca;
  }
  // bc, ku and the values read from them belong to x, so it is freed after the last use of them.
  X509_free(x);
  return e;
}

// The name labels a failure and is what Survivors returns. Certificates are matched back to it by
// their DER, so no two candidates should share an encoding.
struct Candidate {
  std::string name;
  Bytes der;
};

std::vector<Candidate> Candidates() {
  std::vector<Candidate> c;
  for (const char *f : {"root", "ca", "admin", "ra", "ee-valid", "ee-expired", "ee-notyet"}) {
    c.push_back({f, thkq::test::ReadBytes(thkq::test::FixturePath(std::string(f) + ".cert.der"))});
  }
  // Every minted certificate starts from the same default plan and differs in its extensions, so a
  // differing verdict comes from those.
  auto mint = [&](const char *name, std::vector<Extension> exts) {
    CertPlan s;
    s.extensions = std::move(exts);
    c.push_back({name, Mint(s)});
  };
  // The first argument of both helpers is the critical flag; the second of BasicConstraints is cA.
  // This is the one candidate that qualifies for encryption, and the variants after it each break
  // one condition.
  mint("encryption", {BasicConstraints(true, false), KeyUsage(true, {kKeyEncipherment, kDataEncipherment})});
  mint("encryption, a CA", {BasicConstraints(true, true), KeyUsage(true, {kKeyEncipherment, kDataEncipherment})});
  mint("encryption with encipherOnly",
       {BasicConstraints(true, false),
        KeyUsage(true, {kKeyEncipherment, kDataEncipherment, kEncipherOnly})});
  mint("keyEncipherment alone", {BasicConstraints(true, false), KeyUsage(true, {kKeyEncipherment})});
  mint("encryption, keyUsage not critical",
       {BasicConstraints(true, false), KeyUsage(false, {kKeyEncipherment, kDataEncipherment})});
  mint("encryption without basicConstraints", {KeyUsage(true, {kKeyEncipherment, kDataEncipherment})});
  // Carries two of the tolerated extra bits and must still count as cert signing.
  mint("cert signing with cRLSign and decipherOnly",
       {BasicConstraints(true, true), KeyUsage(true, {kKeyCertSign, kCRLSign, kDecipherOnly})});
  mint("cert signing, not a CA", {BasicConstraints(true, false), KeyUsage(true, {kKeyCertSign})});
  mint("cert signing with digitalSignature",
       {BasicConstraints(true, true), KeyUsage(true, {kKeyCertSign, kDigitalSignature})});
  mint("cert signing, basicConstraints not critical",
       {BasicConstraints(false, true), KeyUsage(true, {kKeyCertSign})});
  // Both extensions are present and critical, so the status is 0, but without keyCertSign neither
  // flag is set.
  mint("CRL signing only", {BasicConstraints(true, true), KeyUsage(true, {kCRLSign})});
  mint("no keyUsage", {BasicConstraints(true, true)});
  return c;
}

TEST(CertSelection, UsageChecksAgreeWithLibcrypto) {
  for (const Candidate &c : Candidates()) {
    SCOPED_TRACE(c.name);
    Expected want = FromLibcrypto(c.der);
    Cert cert(c.der);
    ExtensionsOwner exts;
    ASSERT_EQ(ExtensionsOf(&exts, *cert.Info()), 0);
    // Starting at -1 shows whether the check writes its flag: even when it returns an error code,
    // the flag must come back as 0.
    int flag = -1;
    EXPECT_EQ(CheckEncryptionBit(&flag, exts.list), want.status);
    EXPECT_EQ(flag, want.encryption);
    flag = -1;
    EXPECT_EQ(CheckCertSigningBit(&flag, exts.list), want.status);
    EXPECT_EQ(flag, want.certSigning);
  }
}

// The names left in the list after pruning it for a kind.
std::vector<std::string> Survivors(const std::vector<Candidate> &all, int kind, int *status) {
  CertList list;
  for (const Candidate &c : all) {
    ITEM der = kittest::Item(c.der);
    // This function returns a value, so the fatal ASSERT macros cannot be used in it.
    EXPECT_EQ(AddCertListCertBER(nullptr, list.h, &der, 0, nullptr), 0);
  }
  *status = PruneNonSpecifiedCerts(list.h, kind);
  std::vector<std::string> names;
  for (unsigned int i = 0; i < list.Count(); ++i) {
    CertObject cert = nullptr;
    UINT4 flags = 0;
    ITEM der{};
    EXPECT_EQ(GetCertListCert(&cert, &flags, list.h, i), 0);
    EXPECT_EQ(GetCertDER(&der, cert, nullptr), 0);
    for (const Candidate &c : all) {
      // The list gives back certificates, not labels, so each survivor is looked up by its
      // encoding. The names come out in list order.
      if (c.der == thkq::test::Bytes_(der)) names.push_back(c.name);
    }
  }
  return names;
}

TEST(CertSelection, PruningKeepsWhatQualifiesInOrder) {
  std::vector<Candidate> all = Candidates();
  // A version 1 certificate never survives, whatever it would say.
  CertPlan v1;
  // The version field counts from zero, so 0 means version 1.
  v1.version = 0;
  all.push_back({"version 1", Mint(v1)});
  const struct {
    int kind;
    int (*qualifies)(const Expected &);
  } kinds[] = {
      {CERT_KIND_ENCRYPTION, [](const Expected &e) { return e.encryption; }},
      {CERT_KIND_CERT_SIGNING, [](const Expected &e) { return e.certSigning; }},
  };
  for (const auto &k : kinds) {
    SCOPED_TRACE(k.kind);
    // Filled in the order of the candidates, so the comparison below checks order as well as
    // membership.
    std::vector<std::string> want;
    for (const Candidate &c : all) {
      // FromLibcrypto looks at extensions and not at the version, so the version 1 certificate has
      // to be left out by name.
      if (c.name != "version 1" && k.qualifies(FromLibcrypto(c.der))) want.push_back(c.name);
    }
    // An empty expectation would also be met by pruning that removes everything.
    ASSERT_FALSE(want.empty());
    int status = -1;
    EXPECT_EQ(Survivors(all, k.kind, &status), want);
    EXPECT_EQ(status, 0);
  }
  // The fixtures' CAs sign certificates; the minted encryption certificate
  // encrypts.
  int status = -1;
  // A fixed expectation besides the computed one, so a mistake in FromLibcrypto cannot hide one in
  // the pruning. root and ca are the first two candidates and pruning keeps the order, so they
  // lead the survivors.
  std::vector<std::string> signing = Survivors(all, CERT_KIND_CERT_SIGNING, &status);
  EXPECT_EQ(std::vector<std::string>(signing.begin(), signing.begin() + 2),
            (std::vector<std::string>{"root", "ca"}));
  EXPECT_EQ(Survivors(all, CERT_KIND_ENCRYPTION, &status), std::vector<std::string>{"encryption"});
}

TEST(CertSelection, AnotherKindIsRefusedAndTheListKept) {
  std::vector<Candidate> all = Candidates();
  for (int kind : {0, 3, -1}) {
    int status = -1;
    // Every candidate must still be found, although many of them qualify for neither known kind:
    // the kind is refused before a certificate is removed.
    EXPECT_EQ(Survivors(all, kind, &status).size(), all.size());
    EXPECT_EQ(status, TK_UNKNOWN_CERT_KIND);
  }
}

}  // namespace
