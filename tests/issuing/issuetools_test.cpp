// Issuer-side tools: the issuer name of a subordinate subject, stored
// certificates that overlap a certificate (over the chain and SET
// hierarchies), and a CRL kept current and signed, checked by `openssl crl
// -verify`, `openssl crl -text` and `openssl verify -crl_check`.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "tests/issuing/issuingworld.h"
#include "toolkit/setchains/setmembers.h"

namespace thkq::test {
namespace {

// Drives the issuer-side calls over tables of cases and compares their results with expected DER
// or with what the openssl command reports. Small owners here and in the shared headers hold the
// toolkit handles, so a failed assertion that leaves a test early still releases them. The CRL
// tests start from CRLWorld, which fills a store, a me set and a you set; a CRL is then prepared
// for the CA's name, given entries, pruned or extended, and signed last. Checks by certificate
// need the CA as a you member first, and its index is handed to the later calls.
struct NameList {
  NameListObject h = nullptr;
  explicit NameList(const std::vector<Bytes> &names) {
    EXPECT_EQ(CreateNameListObject(&h), 0);
    for (const Bytes &n : names) {
      unsigned int i = 0;
      EXPECT_EQ(AddNameListNameBER(&i, h, n.data(), static_cast<unsigned int>(n.size()), nullptr),
                0);
    }
  }
  ~NameList() { DestroyNameListObject(&h); }
  // The destructor gives the handle back, so a copy would destroy the same list twice.
  NameList(const NameList &) = delete;
  NameList &operator=(const NameList &) = delete;
};

TEST(IssuerName, LongestSuperiorOfTheSubject) {
  const Bytes us = NameDer({"C=US"}), acme = NameDer({"C=US", "O=Acme"}), de = NameDer({"C=DE"});
  // Both superiors of Ann are listed, the shorter one first, so taking the first match instead of
  // the longest would return C=US and fail.
  NameList list({us, acme, de});
  const struct {
    Bytes subject;
    int rc;
    Bytes chosen;
  } cases[] = {
      {NameDer({"C=US", "O=Acme", "CN=Ann"}), 0, acme},
      {acme, 0, us},  // a name is not its own superior
      {NameDer({"C=DE", "O=Bank"}), 0, de},
      {NameDer({"C=FR", "O=Acme"}), TK_NO_SUPERIOR_NAME, {}},
      {us, TK_NO_SUPERIOR_NAME, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(ToHex(c.subject));
    Name subject(c.subject), target;
    ASSERT_EQ(SetIssuerNameBySubordinateSubj(target.get(), subject.get(), list.h, nullptr), c.rc);
    // Rows that expect TK_NO_SUPERIOR_NAME have no chosen name, so the target is compared only on
    // success.
    if (!c.rc) {
      EXPECT_EQ(target.Der(), c.chosen);
    }
  }
  // The flag and the candidate's length.
  Name ann(NameDer({"C=US", "O=Acme", "CN=Ann"})), acmeName(acme), deName(de);
  // Starts at -1, a value neither check accepts, so a call that returns 0 without setting the flag
  // is noticed.
  int flag = -1;
  unsigned int len = 0;
  ASSERT_EQ(CheckNameSubordinate(&flag, &len, ann.get(), acmeName.get(), nullptr), 0);
  EXPECT_EQ(flag, 1);
  // The length is that of the whole encoded name, outer SEQUENCE header included, not a count of
  // its parts.
  EXPECT_EQ(len, acme.size());
  ASSERT_EQ(CheckNameSubordinate(&flag, &len, ann.get(), deName.get(), nullptr), 0);
  EXPECT_EQ(flag, 0);
}

TEST(Overlapping, StoredCertificatesOfTheSubject) {
  Store store;
  for (const char *n : {"ca", "ca-old", "twin-a", "twin-b", "s-geo", "s-geo-crl", "s-geo-twin",
                        "s-brand", "s-brand-crl"}) {
    Cert c(ChainCert(n));
    ASSERT_EQ(InsertCertEtc(c.h, 0, &store.ctx, nullptr), 0) << n;
  }
  const struct {
    const char *cert;
    bool keyUsage;
    std::vector<std::string> expected;
  } cases[] = {
      // The earlier certificate ends when this one begins: no overlap.
      {"ca", false, {"ca"}},
      {"ca-old", false, {"ca-old"}},
      {"twin-b", false, {"twin-a", "twin-b"}},
      {"twin-b", true, {"twin-a", "twin-b"}},
      // The CRL signer overlaps; the twin has another issuer.
      {"s-geo", false, {"s-geo", "s-geo-crl"}},
      {"s-geo", true, {"s-geo"}},
      {"s-brand-crl", true, {"s-brand-crl"}},
      {"leaf", false, {}},  // nothing stored of the subject
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.cert) + (c.keyUsage ? " with key usage" : ""));
    Cert cert(ChainCert(c.cert));
    CertList list;
    // Both selectors share one signature, so the row's keyUsage picks the function and the
    // arguments stay the same. The twin-b and s-geo rows run through both, which shows where key
    // usage narrows the result and where it does not.
    ASSERT_EQ((c.keyUsage ? SelectOverlappingCertsUsingKeyUsage : SelectOverlappingCerts)(
                  list.h, cert.h, &store.ctx, nullptr),
              0);
    // Results are compared as sets of whole encodings, so the order in which the store yields
    // certificates does not matter.
    std::set<Bytes> expected;
    for (const std::string &n : c.expected) expected.insert(ChainCert(n));
    EXPECT_EQ(CertListDers(list.h), expected);
  }
}

// The fixture CA (RSA) as a CRL issuer: its chain and key in the store, a
// me member to sign with, a you set trusting the fixture root.
struct CRLWorld {
  Store store;
  MeSet me;
  YouSet you;
  // Uses EXPECT throughout because a fatal gtest assertion returns from its function and cannot be
  // used in a constructor. A failed step is therefore recorded and construction goes on, and later
  // failures in the test may only be its consequence.
  CRLWorld() {
    for (const char *n : {"root", "ca"}) {
      Cert c(ReadBytes(FixturePath(std::string(n) + ".cert.der")));
      EXPECT_EQ(InsertCertEtc(c.h, DBASE_FROM_STORE, &store.ctx, nullptr), 0);
    }
    for (const char *n : {"ee-valid", "ee-expired", "ee-revoked", "ee-notyet"}) {
      Cert c(ReadBytes(FixturePath(std::string(n) + ".cert.der")));
      EXPECT_EQ(InsertCertEtc(c.h, 0, &store.ctx, nullptr), 0);
    }
    Cert root(ReadBytes(FixturePath("root.cert.der")));
    const CERT_INFO *ri = root.Info();
    EXPECT_EQ(AddYouRoot(nullptr, you.h, ri->subject.data, ri->subject.len,
                         ri->subjectPublicKeyInfo.data, ri->subjectPublicKeyInfo.len),
              0);
    EXPECT_EQ(AddMeRoot(nullptr, me.h, ri->subject.data, ri->subject.len,
                        ri->subjectPublicKeyInfo.data, ri->subjectPublicKeyInfo.len),
              0);
    Cert ca(ReadBytes(FixturePath("ca.cert.der")));
    const CERT_INFO *ci = ca.Info();
    // The private key goes into the store, filed under the CA's public key, before the CA becomes
    // a me member, so it is in place when SoftwareSignCRL signs with that member.
    StoreKey(store, Bytes_(ci->subjectPublicKeyInfo), Pkcs8(FixturePath("ca.key.pem")));
    unsigned int index = 0;
    EXPECT_EQ(AddMeByCertObject(&index, me.h, ca.h, DBASE_FROM_STORE, nullptr, 0, &store.ctx,
                                nullptr, nullptr),
              0);
    // Kept as a copy of the encoded subject, since ca is destroyed when the constructor ends.
    caName = Bytes_(ci->subject);
  }
  Bytes caName;
};

// Big-endian bytes of v without leading zeros, built by putting each low byte in front: 0x1004
// gives 04, then 10 04. Zero gives no bytes, and no sign byte is added for a set top bit.
Bytes Serial(unsigned int v) {
  Bytes s;
  for (; v; v >>= 8) s.insert(s.begin(), static_cast<unsigned char>(v));
  return s;
}

// Adds an entry as an earlier run would have left it.
void PutEntry(CRLObject crl, unsigned int serial, UINT4 time) {
  // The fields are read first because they carry the CRL's entry list; the entry is added to that
  // list and the fields are then set back. A failed ASSERT leaves only this helper, not the
  // calling test.
  CRL_FIELDS fields{};
  ASSERT_EQ(GetCRLFields(&fields, crl, nullptr), 0);
  // The entry's serial number only points at these bytes, so they must outlive the AddCRLEntry
  // call.
  Bytes s = Serial(serial);
  CRL_ENTRY entry{};
  entry.serialNumber = Item(s);
  entry.revocationTime = time;
  ASSERT_EQ(AddCRLEntry(nullptr, &entry, fields.entries), 0);
  ASSERT_EQ(SetCRLFields(crl, &fields, nullptr), 0);
}

// Serial numbers (upper-case hex) `openssl crl -text` lists.
std::set<std::string> ListedSerials(const std::string &crlPath) {
  const std::string text = Openssl({"crl", "-inform", "DER", "-in", crlPath, "-noout", "-text"});
  std::set<std::string> out;
  const std::string mark = "Serial Number: ";
  // Each match takes the rest of its line as the serial, and the search resumes one character past
  // the match. A CRL without entries gives an empty set.
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
    const size_t end = text.find('\n', at);
    out.insert(text.substr(at + mark.size(), end - at - mark.size()));
  }
  return out;
}

TEST(CRLTools, KeptCurrentSignedAndReadByOpenssl) {
  CRLWorld w;
  Crl crl;
  Name issuer(w.caName);
  ASSERT_EQ(PrepareUnsignedCRLForIssuer(crl.h, issuer.get(), nullptr), 0);
  const UINT4 past = Utc("20190101000000");
  PutEntry(crl.h, 0x1004, past);  // expired since 2002: pruned
  PutEntry(crl.h, 0x1006, past);  // revoked, still valid: kept
  PutEntry(crl.h, 0x7777, past);  // not in the store: kept
  // A nextUpdate already past changes nothing, the you set included.
  const UINT4 now = T_time(nullptr);
  EXPECT_EQ(PruneAndUpdateCRL(crl.h, nullptr, 0, now - 1, w.you.h, &w.store.ctx, nullptr,
                              nullptr),
            TK_NEXT_UPDATE_PAST);
  // Starts at a wrong value so that the zero must come from the call. CRLWorld has already added a
  // root to this set, so roots do not count as members.
  unsigned int members = 9;
  ASSERT_EQ(GetYouMemberCount(&members, w.you.h), 0);
  EXPECT_EQ(members, 0u);
  Cert valid(ReadBytes(FixturePath("ee-valid.cert.der")));
  // One week ahead, in seconds: 7 * 86400 = 604800.
  const UINT4 next = now + 7 * 86400;
  ASSERT_EQ(PruneAndUpdateCRL(crl.h, valid.h, 0, next, w.you.h, &w.store.ctx, nullptr, nullptr),
            0);
  ASSERT_EQ(GetYouMemberCount(&members, w.you.h), 0);
  // The successful run leaves no member behind either, so a caller's you set keeps its indexes.
  EXPECT_EQ(members, 0u);
  UINT4 nextUpdate = 0;
  ASSERT_EQ(GetCRLNextUpdate(&nextUpdate, crl.h, nullptr), 0);
  EXPECT_EQ(nextUpdate, next);
  // Signing follows the last change to the entries and nextUpdate, since the signature covers
  // both. Member 0 is the CA, the first member CRLWorld added.
  ASSERT_EQ(SoftwareSignCRL(crl.h, w.me.h, 0, &w.store.ctx, nullptr, nullptr), 0);
  ITEM der{};
  ASSERT_EQ(GetCRL_DER(&der, crl.h, nullptr), 0);

  TempDir dir;
  WriteBytes(dir.file("crl.der"), Bytes_(der));
  // Run is qualified because a TEST body is a member of a class derived from testing::Test, whose
  // own Run would be found first.
  const CommandResult verify =
      thkq::test::Run({"openssl", "crl", "-inform", "DER", "-in", dir.file("crl.der"), "-noout", "-CAfile",
           FixturePath("ca.cert.pem")});
  EXPECT_EQ(verify.status, 0) << verify.err;
  // openssl prints this verdict on standard error, so err is searched rather than out.
  EXPECT_NE(verify.err.find("verify OK"), std::string::npos) << verify.err;
  // 1003 was not put in by hand: it is the serial of ee-valid, which the second PruneAndUpdateCRL
  // call added while it dropped 1004.
  EXPECT_EQ(ListedSerials(dir.file("crl.der")),
            (std::set<std::string>{"1003", "1006", "7777"}));
  // `openssl verify -crl_check` honours it.
  Openssl({"crl", "-inform", "DER", "-in", dir.file("crl.der"), "-out", dir.file("crl.pem")});
  // The root and the CA are both needed to build the chain. With -crl_check only the end
  // certificate is looked up in a CRL, so none from the root is required.
  const std::string bundle = ReadFile(FixturePath("root.cert.pem")) + ReadFile(FixturePath("ca.cert.pem"));
  WriteFile(dir.file("chain.pem"), bundle);
  const CommandResult revoked =
      thkq::test::Run({"openssl", "verify", "-crl_check", "-CAfile", dir.file("chain.pem"), "-CRLfile",
           dir.file("crl.pem"), FixturePath("ee-valid.cert.pem")});
  EXPECT_NE(revoked.status, 0);
  // The exit status alone could come from a broken chain or an unreadable file; the word ties the
  // refusal to the CRL entry.
  EXPECT_NE((revoked.out + revoked.err).find("revoked"), std::string::npos);
}

TEST(CRLTools, AddingEntriesByCertificate) {
  CRLWorld w;
  Name issuer(w.caName);
  unsigned int index = 0;
  ASSERT_EQ(AddYouBySubject(&index, w.you.h, issuer.get(), &w.store.ctx, nullptr, nullptr), 0);
  {
    // An empty CRL prunes to itself, not re-encoded.
    Crl empty;
    ASSERT_EQ(PrepareUnsignedCRLForIssuer(empty.h, issuer.get(), nullptr), 0);
    ITEM before{}, after{};
    ASSERT_EQ(GetCRLInnerDER(&before, empty.h, nullptr), 0);
    ASSERT_EQ(PruneCRL(empty.h, w.you.h, index, &w.store.ctx, nullptr, nullptr), 0);
    ASSERT_EQ(GetCRLInnerDER(&after, empty.h, nullptr), 0);
    // Pointers are compared, not bytes, so a new encoding in another buffer fails even when its
    // contents are identical.
    EXPECT_EQ(before.data, after.data);
  }
  // t1 is the earlier time, and the earlier of two times for one serial wins: listed at t1 with t2
  // offered stays t1, listed at t2 with t1 offered becomes t1.
  const UINT4 t1 = Utc("20240101000000"), t2 = Utc("20250101000000");
  const struct {
    const char *name;
    const char *cert;
    UINT4 listedAt;  // 0: not listed
    UINT4 newTime;
    UINT4 flags;
    unsigned int added;
    UINT4 timeAfter;  // 0: not listed afterwards
  } cases[] = {
      {"new entry", "ee-valid", 0, t1, 0, 1, t1},
      {"listed earlier: kept", "ee-valid", t1, t2, 0, 0, t1},
      {"listed later: replaced", "ee-valid", t2, t1, 0, 1, t1},
      {"expired: no entry", "ee-expired", 0, t1, 0, 0, 0},
      {"signature not checked", "ee-notyet", 0, t1, CRL_ADD_SKIP_SIGNATURE, 1, t1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Crl crl;
    ASSERT_EQ(PrepareUnsignedCRLForIssuer(crl.h, issuer.get(), nullptr), 0);
    Cert cert(ReadBytes(FixturePath(std::string(c.cert) + ".cert.der")));
    const CERT_INFO *info = cert.Info();
    // Folds the big-endian serial into a number for PutEntry: bytes 10 03 become 0x10, then
    // 0x1003. This holds for serials of up to four bytes.
    unsigned int serial = 0;
    for (unsigned int i = 0; i < info->serialNumber.len; i++)
      serial = serial << 8 | info->serialNumber.data[i];
    if (c.listedAt) PutEntry(crl.h, serial, c.listedAt);
    // Only the time is filled in; the serial comes from the certificate, as the lookup by
    // info->serialNumber below confirms.
    CRL_ENTRY entry{};
    entry.revocationTime = c.newTime;
    unsigned int added = 9;
    ASSERT_EQ(AddCRLEntryByCert(&added, crl.h, cert.h, &entry, w.you.h, index, c.flags, nullptr,
                                nullptr),
              0);
    EXPECT_EQ(added, c.added);
    UINT4 time = 0;
    const int rc = GetCRLRevocationTime(&time, crl.h, info->serialNumber.data,
                                        info->serialNumber.len, nullptr);
    if (!c.timeAfter) {
      EXPECT_EQ(rc, TK_NOT_FOUND);
    } else {
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(time, c.timeAfter);
    }
  }
  // A certificate the member's key did not sign.
  Crl crl;
  ASSERT_EQ(PrepareUnsignedCRLForIssuer(crl.h, issuer.get(), nullptr), 0);
  Cert root(ReadBytes(FixturePath("root.cert.der")));
  CRL_ENTRY entry{};
  int add = -1;
  // The root is signed by its own key, not by the CA's, and with flags 0 the signature is checked
  // before an entry is prepared.
  EXPECT_EQ(PrepareCRLForAdd(&add, crl.h, root.h, &entry, w.you.h, index, 0, nullptr, nullptr),
            TK_SIGNATURE_NOT_VERIFIED);
}

TEST(CRLTools, SignatureChecksPlainAndSET) {
  CRLWorld w;
  Cert valid(ReadBytes(FixturePath("ee-valid.cert.der")));
  Name caName(w.caName);
  unsigned int ca = 0;
  ASSERT_EQ(AddYouBySubject(&ca, w.you.h, caName.get(), &w.store.ctx, nullptr, nullptr), 0);
  EXPECT_EQ(VerifyCertSignature(valid.h, w.you.h, ca, nullptr, nullptr), 0);
  Crl current(ReadBytes(FixturePath("current.crl.der")));
  EXPECT_EQ(VerifyCRLSignature(current.h, w.you.h, ca, nullptr, nullptr), 0);
  Cert root(ReadBytes(FixturePath("root.cert.der")));
  EXPECT_EQ(VerifyCertSignature(root.h, w.you.h, ca, nullptr, nullptr), TK_SIGNATURE_NOT_VERIFIED);

  // SET members: the gateway CA signs certificates, its CRL signer CRLs.
  ChainWorld set("s-root", Bytes{0x01});
  for (const char *n : {"s-brand", "s-brand-crl", "s-geo", "s-geo-crl", "s-pca", "s-pca-crl"})
    ASSERT_EQ(set.StoreCert(n), 0);
  for (const char *n : {"s-root-long", "s-brand-long", "s-geo-long", "s-pca-long"})
    ASSERT_EQ(set.StoreCRL(std::string(n)), 0);
  YouSet you;
  const Bytes rootName = ChainSubject("s-root"), rootKey = ChainKey("s-root"), one{0x01};
  // These items only point into the vectors above, which must stay alive through the call.
  ITEM rn = Item(rootName), rk = Item(rootKey), rs = Item(one);
  ASSERT_EQ(AddYouRootSerialNumber(nullptr, you.h, &rn, &rk, &rs), 0);
  // One CA takes two places in the you set, one through its certificate signer and one through its
  // CRL signer. The checks below cross them: the wrong member is refused for its role, with a code
  // different from a bad signature's.
  unsigned int pca = 0, pcaCRL = 0;
  Cert pcaCert(ChainCert("s-pca")), pcaCRLCert(ChainCert("s-pca-crl"));
  ASSERT_EQ(SETAddYouByCertObject(&pca, you.h, pcaCert.h, 0, &set.store.ctx, nullptr, nullptr), 0);
  ASSERT_EQ(SETAddYouByCertObject(&pcaCRL, you.h, pcaCRLCert.h, 0, &set.store.ctx, nullptr,
                                  nullptr),
            0);
  Cert gateway(ChainCert("s-pgwy-sig"));
  Crl pcaList(ChainCRL("s-pca"));
  EXPECT_EQ(SETVerifyCertSignature(gateway.h, you.h, pca, nullptr, nullptr), 0);
  EXPECT_EQ(SETVerifyCertSignature(gateway.h, you.h, pcaCRL, nullptr, nullptr),
            TK_MEMBER_MAY_NOT_SIGN);
  EXPECT_EQ(SETVerifyCRLSignature(pcaList.h, you.h, pcaCRL, nullptr, nullptr), 0);
  EXPECT_EQ(SETVerifyCRLSignature(pcaList.h, you.h, pca, nullptr, nullptr),
            TK_MEMBER_MAY_NOT_SIGN);
  Bytes changed = ChainCRL("s-pca");
  // The third byte from the end lies inside the signature, the last element of a CRL. The
  // structure still parses, so the failure must come from the signature check.
  changed[changed.size() - 3] ^= 0x10;
  Crl bad(changed);
  EXPECT_EQ(SETVerifyCRLSignature(bad.h, you.h, pcaCRL, nullptr, nullptr),
            TK_SIGNATURE_NOT_VERIFIED);
}

}  // namespace
}  // namespace thkq::test
