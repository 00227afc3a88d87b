// Extension checks of a certificate against its issuer, over the SET-shaped
// and plain certificates of mintchains.sh: key-usage patterns, the time
// comparison (against timegm), basic constraints and path lengths, the
// authority key identifier (against libcrypto's reading), brand names, the
// SET signature and encryption certificate checks and the SET CRL check.
#include <gtest/gtest.h>

#include "tests/trust/chainworld.h"
#include "toolkit/chains/extcheck.h"
#include "toolkit/setchains/setcheck.h"

namespace thkq::test {
namespace {

// Runs the certificate and CRL extension checks over tables of cases, most of them on minted
// certificates, and compares the status each check returns and often its separate yes or no
// answer. ExtList supplies the extension lists, either read from a certificate or built by hand
// with one key usage, and Usage turns bit positions into the flags both kinds of key-usage test
// need. The answer variable starts at 9, a value no check should give, so one that never writes it
// cannot pass for 0 or 1. A refusal may come as status 0 with answer 0 or as an error status, and
// the tables pin down which.
struct ExtList {
  ExtensionsListObject h = nullptr;
  // EXPECT and not ASSERT: a fatal assertion returns from the function, which a constructor does
  // not allow.
  ExtList() { EXPECT_EQ(CreateExtensionsListObject(&h), 0); }
  explicit ExtList(Cert &c) { EXPECT_EQ(CreateExtensionsListFromBERExplicit3(&h, &c.Info()->extensions), 0); }
  ~ExtList() { DestroyExtensionsListObject(&h); }
  // The destructor destroys h, so a copied ExtList would destroy the same list twice.
  ExtList(const ExtList &) = delete;
  ExtList &operator=(const ExtList &) = delete;
  // A failed ASSERT here returns from this helper only; the calling test is marked failed but runs
  // on.
  void AddKeyUsage(const KEY_USAGE_FLAGS &usage, UINT4 critical = 1) {
    ExtensionObject ext = nullptr;
    ASSERT_EQ(CreateExtensionObject(&ext), 0);
    ASSERT_EQ(SetKeyUsageExtension(ext, &usage, critical, nullptr), 0);
    ASSERT_EQ(AddExtensionObject(h, nullptr, ext), 0);
    // The handle is given up once the extension is added, so a later check relies on what the list
    // itself keeps.
    DestroyExtensionObject(&ext);
  }
};

// Writes the flags as an array of UINT4 that starts at digitalSignature, so the fields must lie
// side by side in the order of the enum below. Usage({KCS, CRL}) sets w[5] and w[6] and leaves the
// rest 0.
KEY_USAGE_FLAGS Usage(std::initializer_list<int> bits) {
  KEY_USAGE_FLAGS u{};
  UINT4 *w = &u.digitalSignature;
  for (int b : bits) w[b] = 1;
  return u;
}

// These are indexes into the flags and not bit masks; a changed value makes Usage set another
// field.
enum { DS = 0, NR = 1, KE = 2, DE = 3, KA = 4, KCS = 5, CRL = 6 };

TEST(ExtCheck, ValidateKeyUsagePatterns) {
  // In a pattern 1 means the bit must be set, 0 that it must be clear and 2 that either will do.
  // So KCS passes with or without CRL, CRL alone fails for lack of KCS, and an added DS fails on
  // its 0.
  const KeyUsagePattern ca{0, 0, 0, 0, 0, 1, 2, 0, 0};
  KEY_USAGE_FLAGS withOnly = Usage({KCS});
  withOnly.encipherOnly = 1;  // encipherOnly and decipherOnly are not compared
  const struct {
    KEY_USAGE_FLAGS usage;
    int expected;
  } cases[] = {
      {Usage({KCS, CRL}), 1}, {Usage({KCS}), 1}, {Usage({KCS, CRL, DS}), 0},
      {Usage({CRL}), 0},      {withOnly, 1},
  };
  for (const auto &c : cases) EXPECT_EQ(ValidateKeyUsage(&ca, &c.usage), c.expected);
}

TEST(ExtCheck, CompareSecondsToGeneralizedTime) {
  const UINT4 t = Utc("20300601123456");
  // The result is the sign of t against the row: 12:34:55 gives 1 and 12:34:57 gives -1. The rows
  // with another year or month have lower fields that point the other way, as 2029-12-31 23:59:59
  // does, so they fail unless the larger units decide first.
  const struct {
    GTIME time;
    int expected;
  } cases[] = {
      {{2030, 6, 1, 12, 34, 56, 0, 0}, 0},
      {{2030, 6, 1, 12, 34, 56, 5, 1}, -1},  // the same second with a fraction is later
      {{2030, 6, 1, 12, 34, 55, 0, 0}, 1},
      {{2030, 6, 1, 12, 34, 57, 0, 0}, -1},
      {{2031, 1, 1, 0, 0, 0, 0, 0}, -1},
      {{2029, 12, 31, 23, 59, 59, 0, 0}, 1},
      {{2030, 7, 1, 0, 0, 0, 0, 0}, -1},
  };
  for (const auto &c : cases)
    EXPECT_EQ(CompareUTCToGeneralizedTime(t, &c.time), c.expected)
        << c.time.year << "-" << c.time.month << " " << c.time.second << "." << c.time.fraction;
}

TEST(ExtCheck, KeyUsageKinds) {
  // A usage must fit one kind alone. NR is accepted beside the CA bits but not beside DS, and CRL
  // alone passes here although the pattern of the first test refuses it.
  const struct {
    std::initializer_list<int> bits;
    int ok;
  } cases[] = {
      {{KCS}, 1}, {{CRL}, 1}, {{KCS, CRL, NR}, 1},  // CA
      {{KE}, 1},  {{KE, DE}, 1},                     // encryption
      {{DS}, 1},                                     // signature
      {{DS, KE}, 0}, {{DS, NR}, 0}, {{KCS, DS}, 0}, {{KA}, 0}, {{KE, KA}, 0},
  };
  for (const auto &c : cases) {
    ExtList list;
    list.AddKeyUsage(Usage(c.bits));
    int ok = 9;
    ASSERT_EQ(CheckKeyUsages(&ok, nullptr, nullptr, list.h), 0);
    // The message reads the first bit, so a row must name at least one.
    EXPECT_EQ(ok, c.ok) << c.bits.size() << " bits starting " << *c.bits.begin();
  }
  // With no key usage at all the check returns an error status, unlike an unfit usage, which gives
  // status 0 and answer 0.
  ExtList none;
  int ok = 9;
  EXPECT_EQ(CheckKeyUsages(&ok, nullptr, nullptr, none.h), TK_NOT_FOUND);
}

TEST(ExtCheck, CertKeyUsageOKNeedsACriticalExtension) {
  // Only the first position, DS, is demanded; the 2s leave the others open.
  KeyUsagePattern signing{1, 2, 2, 2, 2, 2, 2, 2, 2};
  int ok = 9;
  Cert leaf(ChainCert("leaf")), ku(ChainCert("leaf-ku-noncritical")), v1(ChainCert("ca-v1"));
  ASSERT_EQ(CertKeyUsageOK(&ok, leaf.h, &signing), 0);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(CertKeyUsageOK(&ok, ku.h, &signing), TK_CERT_CHAIN);
  // The answer was 1 after the leaf, so this shows that the failing call itself cleared it.
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(CertKeyUsageOK(&ok, v1.h, &signing), TK_NOT_FOUND);
}

TEST(ExtCheck, BasicConstraintAndPathLengths) {
  Cert root(ChainCert("root")), pl0(ChainCert("ca-pathlen0")), ca(ChainCert("ca")),
      leaf(ChainCert("leaf")), sub(ChainCert("sub-of-pathlen0")), v1(ChainCert("ca-v1"));
  // Declared after the certificates they are read from, so the lists are destroyed first.
  ExtList subList(sub), leafList(leaf), caList(ca);
  const struct {
    const char *what;
    CertObject cert;
    ExtensionsListObject second;
    // Mode 0 rows judge the certificate, alone or over the second list; mode 1 rows judge the
    // depth. A path length of 0 admits depth 1, which is 0 + 1, and refuses 2.
    UINT4 mode, depth;
    int rc, ok;
  } cases[] = {
      {"a CA alone", root.h, nullptr, 0, 0, 0, 1},
      {"not a CA", leaf.h, nullptr, 0, 0, 0, 0},
      {"no basicConstraints", v1.h, nullptr, 0, 0, TK_NOT_FOUND, 0},
      {"pathlen 0 over a CA of no pathlen", pl0.h, subList.h, 0, 0, 0, 0},
      {"pathlen 0 over an end entity whose constraint is not critical", pl0.h, leafList.h, 0, 0,
       0, 0},
      {"no pathlen over a CA", root.h, caList.h, 0, 0, 0, 1},
      {"depth within pathlen 0 + 1", pl0.h, nullptr, 1, 1, 0, 1},
      {"depth beyond it", pl0.h, nullptr, 1, 2, 0, 0},
      {"no pathlen: any depth", root.h, nullptr, 1, 9, 0, 1},
  };
  for (const auto &c : cases) {
    int ok = 9;
    EXPECT_EQ(CheckBasicConstraint(&ok, c.cert, c.second, c.mode, c.depth), c.rc) << c.what;
    // Compared on the error row too, so the check must write 0 even when it returns TK_NOT_FOUND.
    EXPECT_EQ(ok, c.ok) << c.what;
  }
}

TEST(ExtCheck, AuthorityKeyIdentifier) {
  Cert setCa(ChainCert("set-ca")), card(ChainCert("set-card")), ca(ChainCert("ca")),
      noAki(ChainCert("set-card-no-aki")), leaf(ChainCert("leaf"));
  ExtList cardList(card), noAkiList(noAki), leafList(leaf);
  int ok = 9;
  ASSERT_EQ(CheckAuthorityKeyID(&ok, setCa.h, cardList.h, nullptr), 0);
  EXPECT_EQ(ok, 1);
  ASSERT_EQ(CheckAuthorityKeyID(&ok, ca.h, cardList.h, nullptr), 0);
  EXPECT_EQ(ok, 0);  // another issuer
  ASSERT_EQ(CheckAuthorityKeyID(&ok, ca.h, leafList.h, nullptr), 0);
  EXPECT_EQ(ok, 0);  // a key identifier only names no issuer
  EXPECT_EQ(CheckAuthorityKeyID(&ok, setCa.h, noAkiList.h, nullptr), TK_BAD_AUTHORITY_KEY_ID);

  // The name and serial, as libcrypto reads the issuer's.
  ITEM name{}, serial{};
  ASSERT_EQ(GetAuthorityKeyIDAlloc(&name, &serial, cardList.h, nullptr), 0);
  // The identifier pairs the serial of set-ca with the name of the issuer of set-ca, so the name
  // expected is root and not set-ca itself.
  EXPECT_EQ(Bytes_(name), ChainSubject("root"));
  X509 *x = LoadCert(ChainPath("set-ca.pem"));
  BIGNUM *bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x), nullptr);
  // BN_bn2bin writes the magnitude, high byte first and with no leading zero, so the buffer is
  // sized beforehand and the serial must come back in that same form.
  Bytes expected(static_cast<size_t>(BN_num_bytes(bn)));
  BN_bn2bin(bn, expected.data());
  BN_free(bn);
  X509_free(x);
  EXPECT_EQ(Bytes_(serial), expected);
  // The Alloc calls hand their buffers to the caller, who frees both before the items are used
  // again.
  T_free(name.data);
  T_free(serial.data);
  // The statuses differ from those of CheckAuthorityKeyID: a key identifier alone is an error here
  // but a plain 0 answer there, and a missing extension is TK_NOT_FOUND here but
  // TK_BAD_AUTHORITY_KEY_ID there.
  EXPECT_EQ(GetAuthorityKeyIDAlloc(&name, &serial, leafList.h, nullptr), TK_BAD_AUTHORITY_KEY_ID);
  // A failing call must leave null, so that the caller holds no stale pointer to free.
  EXPECT_EQ(name.data, nullptr);
  EXPECT_EQ(GetAuthorityKeyIDAlloc(&name, &serial, noAkiList.h, nullptr), TK_NOT_FOUND);
  // From a certificate: a SET type is required.
  ASSERT_EQ(GetAuthorityKeyIDFromCertObjectAlloc(&name, &serial, card.h, nullptr), 0);
  EXPECT_EQ(Bytes_(name), ChainSubject("root"));
  T_free(name.data);
  T_free(serial.data);
  // The leaf's identifier is unusable as well, so this status shows that the type is judged first.
  EXPECT_EQ(GetAuthorityKeyIDFromCertObjectAlloc(&name, &serial, leaf.h, nullptr),
            TK_BAD_CERT_TYPE);
}

// A name of one organisation (and a common name), as DER.
Bytes OrgName(const std::string &org, int tag = 12) {
  NameObject name = nullptr;
  EXPECT_EQ(CreateNameObject(&name), 0);
  EXPECT_EQ(AddNameAVA(nullptr, name, AT_ORGANIZATION, sizeof AT_ORGANIZATION, tag, org.data(),
                       static_cast<unsigned int>(org.size()), 1, nullptr),
            0);
  // The common name is the same in each built name, so the cases differ only in the organisation
  // and its string type.
  const std::string cn = "Holder";
  EXPECT_EQ(AddNameAVA(nullptr, name, AT_COMMON_NAME, sizeof AT_COMMON_NAME, 12, cn.data(),
                       static_cast<unsigned int>(cn.size()), 1, nullptr),
            0);
  unsigned char *der = nullptr;
  unsigned int len = 0;
  EXPECT_EQ(GetNameDER(&der, &len, name, nullptr), 0);
  // Copied while the name object still exists.
  Bytes out(der, der + len);
  DestroyNameObject(&name);
  return out;
}

TEST(ExtCheck, BrandNames) {
  NameObject issuer = nullptr;
  const Bytes brand = OrgName("Brand");
  const ITEM b = Item(brand);
  ASSERT_EQ(CreateNameFromDER(&issuer, &b, nullptr), 0);
  // The subject's organisation must equal the issuer's or go on with a colon, after which nothing
  // need follow. BrandX shares all five letters but has X where the colon should be, and Bran ends
  // too early.
  const struct {
    Bytes subject;
    int expected;
  } cases[] = {
      {OrgName("Brand"), 0},
      {OrgName("Brand:Bank"), 0},
      {OrgName("Brand:"), 0},
      {OrgName("BrandX"), TK_BAD_BRAND_NAME},
      {OrgName("Bran"), TK_BAD_BRAND_NAME},
      {OrgName("Other"), TK_BAD_BRAND_NAME},
      {OrgName("Brand", 19), TK_BAD_BRAND_NAME},  // PrintableString against UTF8String
      {ChainSubject("leaf-ku-noncritical"), TK_BAD_BRAND_NAME},
  };
  for (const auto &c : cases) {
    const ITEM s = Item(c.subject);
    EXPECT_EQ(CheckBrandNames(issuer, &s), c.expected) << ToHex(c.subject);
  }
  DestroyNameObject(&issuer);
}

TEST(ExtCheck, SETSignatureCertificates) {
  Cert setCa(ChainCert("set-ca"));
  const struct {
    const char *subject;
    int rc;
  } cases[] = {
      {"set-card", 0},
      {"set-card-bank", 0},
      {"set-card-brandx", TK_BAD_BRAND_NAME},
      {"set-card-ca", TK_NOT_BASIC_CONSTRAINTS},
      {"set-card-no-type", TK_BAD_CERT_TYPE},
      {"set-card-nr", TK_BAD_KEY_USAGE},
      {"set-card-no-aki", TK_BAD_AUTHORITY_KEY_ID},
      {"set-card-early", TK_END_BEFORE_START},  // begins before its issuer
  };
  for (const auto &c : cases) {
    Cert subject(ChainCert(c.subject));
    int ok = 9;
    EXPECT_EQ(CheckDigitalSignatureCert(&ok, setCa.h, subject.Info()), c.rc) << c.subject;
    // Every refusal must also set the answer to 0, whichever step it comes from.
    EXPECT_EQ(ok, c.rc ? 0 : 1) << c.subject;
  }
  // The issuer's own type alone.
  int ok = 9;
  ASSERT_EQ(CheckCertificateType(&ok, setCa.h, nullptr), 0);
  EXPECT_EQ(ok, 1);
  Cert plain(ChainCert("ca"));
  // A missing type on the issuer gives TK_NOT_FOUND, while the subject without one in the table
  // above gives TK_BAD_CERT_TYPE.
  EXPECT_EQ(CheckCertificateType(&ok, plain.h, nullptr), TK_NOT_FOUND);
}

TEST(ExtCheck, SETEncryptionCertificatesNeedTunneling) {
  Cert setCa(ChainCert("set-ca")), noTunneling(ChainCert("set-mer-enc")),
      critical(ChainCert("set-mer-enc-tc")), card(ChainCert("set-card"));
  int ok = 9;
  // A missing tunneling extension is reported with the same status as a wrong count of CRL
  // extensions.
  EXPECT_EQ(CheckDataKeyEnciphermentCert(&ok, setCa.h, noTunneling.Info()),
            TK_BAD_CRL_EXTENSIONS);
  EXPECT_EQ(CheckDataKeyEnciphermentCert(&ok, setCa.h, critical.Info()), TK_CRITICAL_TUNNELING);
  // The card certificate that passes the signature check is refused here for its type.
  EXPECT_EQ(CheckDataKeyEnciphermentCert(&ok, setCa.h, card.Info()), TK_BAD_CERT_TYPE);
}

TEST(ExtCheck, ValidityAndPrivateKeyUsage) {
  Cert setCa(ChainCert("set-ca")), card(ChainCert("set-card")), ca(ChainCert("ca")),
      merchant(ChainCert("set-mer-enc"));
  int ok = 9;
  ASSERT_EQ(CheckValidityAndPrivateKeyUsage(&ok, setCa.h, card.Info(), nullptr), 0);
  EXPECT_EQ(ok, 1);
  // A key-transport subject needs no period of its own.
  ASSERT_EQ(CheckValidityAndPrivateKeyUsage(&ok, setCa.h, merchant.Info(), nullptr), 0);
  EXPECT_EQ(ok, 1);
  // An issuer without a period.
  Cert leaf(ChainCert("leaf"));
  EXPECT_EQ(CheckValidityAndPrivateKeyUsage(&ok, ca.h, leaf.Info(), nullptr),
            TK_BAD_PRIVATE_KEY_USAGE_PERIOD);
}

TEST(ExtCheck, SETCRLs) {
  Cert setCa(ChainCert("set-ca"));
  Crl two(ChainCRL("set-ca")), three(ChainCRL("set-ca-three")), plain(ChainCRL("ca"));
  // The CRL number and one other: the count passes, then the authority and
  // the issuer's key period (2020 to 2049, in force now) do.
  EXPECT_EQ(SETValidateCRLInfo(two.Info(), setCa.h), 0);
  // The count must be exact: two extensions pass, three fail, and so does the single one below.
  EXPECT_EQ(SETValidateCRLInfo(three.Info(), setCa.h), TK_BAD_CRL_EXTENSIONS);
  EXPECT_EQ(SETValidateCRLInfo(plain.Info(), setCa.h), TK_BAD_CRL_EXTENSIONS);  // number only
  int ok = 9;
  ASSERT_EQ(CheckCRLIssuerPrivateKeyUsage(&ok, two.Info(), setCa.h), 0);
  EXPECT_EQ(ok, 1);
  Cert leaf(ChainCert("leaf")), ca(ChainCert("ca"));
  EXPECT_EQ(CheckCRLIssuerPrivateKeyUsage(&ok, two.Info(), leaf.h), TK_BAD_KEY_USAGE);
  // The plain CA gets past the key usage that stops the leaf and fails on the missing period.
  EXPECT_EQ(CheckCRLIssuerPrivateKeyUsage(&ok, two.Info(), ca.h), TK_BAD_PRIVATE_KEY_USAGE_PERIOD);
}

}  // namespace
}  // namespace thkq::test
