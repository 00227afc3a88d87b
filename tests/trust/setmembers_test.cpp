// SET members of me and you sets, certificate choice by usage and SET chain
// status, the lists of a member's chain, and the SET checks before signing,
// over the SET hierarchy of mintchains.sh (CRLs in force now included).
#include <gtest/gtest.h>

#include <set>

#include "tests/trust/setworld.h"
#include "toolkit/chains/chain.h"
#include "toolkit/messages/aclist.h"
#include "toolkit/messages/certpick.h"
#include "toolkit/setchains/setcheck.h"
#include "toolkit/setchains/setmembers.h"
#include "toolkit/setchains/setsigncheck.h"
#include "toolkit/sets/meyouaccess.h"
#include "toolkit/sets/youlists.h"
#include "toolkit/x509/fields.h"

namespace thkq::test {
namespace {

// Owns a you or me set for one test: created in the constructor, destroyed with the object. The
// create, destroy and add-root functions are template arguments, so both kinds of set share this
// code and differ only in the aliases below.
template <typename SetT, int (*Create)(SetT *), int (*Destroy)(SetT *),
          int (*AddRoot)(ROOT_HANDLE *, SetT, const ITEM *, const ITEM *, const ITEM *)>
struct SetOf {
  SetT h = nullptr;
  SetOf() {
    EXPECT_EQ(Create(&h), 0);
    // The same root that SetWorld trusts, by name and serial 1. The set carries its own trusted
    // root, because the calls that build a member's chain take the set but no chain info.
    const Bytes name = ChainSubject("s-root"), key = ChainKey("s-root"), serial{0x01};
    ITEM n = Item(name), k = Item(key), s = Item(serial);
    EXPECT_EQ(AddRoot(nullptr, h, &n, &k, &s), 0);
  }
  ~SetOf() { Destroy(&h); }
  // A copy would hold the same handle, and both destructors would destroy it.
  SetOf(const SetOf &) = delete;
  SetOf &operator=(const SetOf &) = delete;
};
using You = SetOf<YouSetObject, CreateNewYouSet, DestroyYouSet, AddYouRootSerialNumber>;
using Me = SetOf<MeSetObject, CreateNewMeSet, DestroyMeSet, AddMeRootSerialNumber>;

unsigned int YouCount(YouSetObject set) {
  unsigned int n = 0;
  EXPECT_EQ(GetYouMemberCount(&n, set), 0);
  return n;
}

// The SubjectPublicKeyInfo a key object holds (empty when it holds none).
Bytes SpkiOf(B_KEY_OBJ key, const PUBLIC_KEY_MAP *kind) {
  // A null kind means there is no encoding to ask for, so the key object is not touched. A failing
  // B_GetKeyInfo also gives empty bytes, which is how the tests recognise a key object that was
  // never set.
  if (!kind) return {};
  ITEM *info = nullptr;
  if (B_GetKeyInfo(reinterpret_cast<POINTER *>(&info), key, kind->publicBER)) return {};
  return Bytes(info->data, info->data + info->len);
}

// Loads the certificate's public key into a temporary key object just to learn its kind. Callers
// need this for a member's second key, since keyKind describes the first key only. The pointer is
// used after the key object is gone, so a kind must not belong to the key it was found for.
const PUBLIC_KEY_MAP *KindOf(const std::string &cert) {
  B_KEY_OBJ key = nullptr;
  EXPECT_EQ(B_CreateKeyObject(&key), 0);
  const Bytes spki = ChainKey(cert);
  ITEM i = Item(spki);
  const PUBLIC_KEY_MAP *kind = nullptr;
  EXPECT_EQ(SetPublicKeyBER(key, &kind, &i, nullptr), 0);
  B_DestroyKeyObject(&key);
  return kind;
}

// The set grows through the whole test: the CA takes one place, its CRL signer another, the
// refused certificate none, and the lookup by issuer and serial the third. The counts and the
// index 2 near the end depend on this order.
TEST(SETMembers, YouMembersByUsage) {
  SetWorld world(true);
  You you;
  const PUBLIC_KEY_MAP *rsa = KindOf("s-pca");
  {
    // A certificate-signing CA: its key first.
    Cert cert(ChainCert("s-pca"));
    // A start value beyond the members of this set, so that a call which succeeds without setting
    // the index does not pass unnoticed as member 0.
    unsigned int index = 9;
    ASSERT_EQ(SETAddYouByCertObject(&index, you.h, cert.h, 0, &world.store.ctx, nullptr, nullptr),
              0);
    YOU_OBJECT_BODY *b = nullptr;
    ASSERT_EQ(GetYouSetYouStruct(&b, you.h, index), 0);
    EXPECT_EQ(SpkiOf(b->publicKey, b->keyKind), ChainKey("s-pca"));
    EXPECT_EQ(b->keyUsageKnown, 1u);
    EXPECT_EQ(b->keyUsage.keyCertSign, 1u);
    // The kind is passed in and is not null, so an empty result comes from the second key object
    // itself and not from a missing kind.
    EXPECT_TRUE(SpkiOf(b->secondPublicKey, rsa).empty());
  }
  {
    // Its CRL signer: the second key, built as a CRL signer.
    Cert cert(ChainCert("s-pca-crl"));
    unsigned int index = 9;
    ASSERT_EQ(SETAddYouByCertObject(&index, you.h, cert.h, 0, &world.store.ctx, nullptr, nullptr),
              0);
    YOU_OBJECT_BODY *b = nullptr;
    ASSERT_EQ(GetYouSetYouStruct(&b, you.h, index), 0);
    EXPECT_EQ(SpkiOf(b->secondPublicKey, rsa), ChainKey("s-pca-crl"));
    // The first key stays unset in a CRL signer's member. Code that reads publicKey without
    // looking at keyKind would find no key here.
    EXPECT_EQ(b->keyKind, nullptr);
    CertStatusCode status = 0;
    UINT4 time = 0;
    ASSERT_EQ(GetYouChainStatus(&status, &time, you.h, index), 0);
    EXPECT_EQ(status, CERT_STATUS_GOOD);
  }
  ASSERT_EQ(YouCount(you.h), 2u);
  // Without keyUsage nothing is added.
  ASSERT_EQ(world.StoreCert("ca-v1"), 0);
  // The certificate is in the store and its object is at hand, so the refusal comes from its lack
  // of keyUsage and not from a failed lookup.
  Cert v1(ChainCert("ca-v1"));
  unsigned int index = 0;
  EXPECT_EQ(SETAddYouByCertObject(&index, you.h, v1.h, 0, &world.store.ctx, nullptr, nullptr),
            TK_NOT_FOUND);
  EXPECT_EQ(YouCount(you.h), 2u);
  // By issuer and serial.
  const Bytes geo = ChainSubject("s-geo"), serial{0x22};
  ITEM issuer = Item(geo), s = Item(serial);
  ASSERT_EQ(SETAddYouByIssuerSerial(&index, you.h, &issuer, &s, &world.store.ctx, nullptr, nullptr),
            0);
  EXPECT_EQ(index, 2u);
  // The issuer is the one that was just found with serial 0x22. Only the serial differs, and the
  // count stays at the 3 reached by the successful call.
  const Bytes missing{0x7F};
  ITEM m = Item(missing);
  EXPECT_EQ(SETAddYouByIssuerSerial(&index, you.h, &issuer, &m, &world.store.ctx, nullptr, nullptr),
            TK_NOT_FOUND);
  EXPECT_EQ(YouCount(you.h), 3u);
}

// A SET CRL's signer, named by the CRL's authorityKeyIdentifier, joins a
// you set as a SET member: its chain by the SET rules, its CRL-signing key
// as the second key, which verifies the CRL; its status is asked and the
// member removed again.
TEST(SETMembers, CRLSignerOfASETCRL) {
  SetWorld world(true);
  You you;
  const PUBLIC_KEY_MAP *rsa = KindOf("s-brand-crl");
  Crl crl(ChainCRL("s-brand-long"));  // signed by the brand CA's CRL signer
  unsigned int index = 9;
  int isSET = 0;
  ASSERT_EQ(SetUpCRLSigner(&index, &isSET, crl.h, you.h, &world.store.ctx, nullptr, nullptr), 0);
  EXPECT_EQ(isSET, 1);
  YOU_OBJECT_BODY *b = nullptr;
  ASSERT_EQ(GetYouSetYouStruct(&b, you.h, index), 0);
  EXPECT_EQ(SpkiOf(b->secondPublicKey, rsa), ChainKey("s-brand-crl"));
  CertObject first = nullptr;
  // Certificate 0 of a member is the member's own certificate, here the CRL signer and not the
  // brand CA.
  ASSERT_EQ(GetYouCert(&first, you.h, index, 0), 0);
  ITEM der{};
  ASSERT_EQ(GetCertDER(&der, first, nullptr), 0);
  EXPECT_EQ(Bytes(der.data, der.data + der.len), ChainCert("s-brand-crl"));

  // A fresh set with nothing but the root, so a count of 0 after the call shows that the temporary
  // member was taken out again.
  You other;
  CertStatusCode certStatus = 0, chainStatus = 0;
  UINT4 certTime = 0, chainTime = 0;
  ASSERT_EQ(GetCRLSignerCertChainStatus(&certStatus, &certTime, &chainStatus, &chainTime, other.h,
                                        crl.h, &world.store.ctx, nullptr, nullptr),
            0);
  EXPECT_EQ(certStatus, CERT_STATUS_GOOD);
  EXPECT_EQ(chainStatus, CERT_STATUS_GOOD);
  EXPECT_EQ(YouCount(other.h), 0u);

  // The same CRL with a broken signature does not verify with that key.
  Bytes broken = ChainCRL("s-brand-long");
  // The last byte of a DER CRL belongs to its signature value. The signed part, with the issuer
  // and the authorityKeyIdentifier, is unchanged, so the signer can still be found and only the
  // verification fails.
  broken.back() ^= 0x01;
  Crl bad(broken);
  EXPECT_EQ(GetCRLSignerCertChainStatus(&certStatus, &certTime, &chainStatus, &chainTime, other.h,
                                        bad.h, &world.store.ctx, nullptr, nullptr),
            TK_CERT_CHAIN);
  // The temporary member must also be gone when the call fails.
  EXPECT_EQ(YouCount(other.h), 0u);
}

// The gateway CA and its CRL signer share one subject name, so the name alone does not decide. The
// first two rows ask for the same subject and get different certificates by the usage pattern. The
// cardholder's name has no certificate-signing certificate, which is reported as TK_CERT_CHAIN and
// not as TK_NOT_FOUND.
TEST(SETMembers, YouBySubjectAndKeyUsage) {
  SetWorld world(true);
  const struct {
    const char *subjectOf;
    const KeyUsagePattern *pattern;
    int rc;
    const char *chosen;
  } cases[] = {
      {"s-pca", &SET_CERT_SIGNING_USAGE, 0, "s-pca"},
      {"s-pca", &SET_CRL_SIGNING_USAGE, 0, "s-pca-crl"},
      {"s-card", &SET_CERT_SIGNING_USAGE, TK_CERT_CHAIN, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.subjectOf);
    You you;
    Name subject(ChainSubject(c.subjectOf));
    unsigned int index = 9;
    ASSERT_EQ(SETAddYouBySubjectAndKeyUsage(&index, you.h, subject.get(), c.pattern,
                                            &world.store.ctx, nullptr, nullptr),
              c.rc);
    if (c.rc) {
      EXPECT_EQ(YouCount(you.h), 0u);
      continue;
    }
    CertObject cert = nullptr;
    ITEM der{};
    ASSERT_EQ(GetYouCert(&cert, you.h, index, 0), 0);
    ASSERT_EQ(GetCertDER(&der, cert, nullptr), 0);
    EXPECT_EQ(Bytes_(der), ChainCert(c.chosen));
  }
}

TEST(SETMembers, MeMembersLoadTheirKeys) {
  SetWorld world(true);
  // Private keys are found by the certificate's public key, so both must be stored before the
  // members are added.
  world.StoreKey("s-pca");
  world.StoreKey("s-pca-crl");
  Me me;
  {
    // Only the certificate-signing key: the missing CRL-signing key is no
    // failure.
    Cert cert(ChainCert("s-pca"));
    unsigned int index = 9;
    ASSERT_EQ(SETAddMeByCertObject(&index, me.h, cert.h, nullptr, 0, &world.store.ctx, nullptr,
                                   nullptr),
              0);
    ME_OBJECT_BODY *b = nullptr;
    ASSERT_EQ(GetMeSetMeStruct(&b, me.h, index), 0);
    EXPECT_EQ(SpkiOf(b->you.publicKey, b->you.keyKind), ChainKey("s-pca"));
    NameObject name = nullptr;
    ASSERT_EQ(GetMeSubjectName(&name, me.h, index), 0);
    ITEM der{};
    ASSERT_EQ(GetNameDER(&der.data, &der.len, name, nullptr), 0);
    EXPECT_EQ(Bytes_(der), ChainSubject("s-pca"));
  }
  {
    // The CRL signer's member holds the second key pair.
    const Bytes geo = ChainSubject("s-geo");
    Name issuer(geo);
    const unsigned char serial[] = {0x00, 0x23};  // a leading zero is ignored
    unsigned int index = 9;
    // Serial 0x23 of the geo-political CA is the gateway CA's CRL signer. This overload takes a
    // name object and raw serial bytes, where the you set version takes two ITEMs.
    ASSERT_EQ(SETAddMeByIssuerSerial(&index, me.h, issuer.get(), serial, sizeof serial, nullptr, 0,
                                     &world.store.ctx, nullptr, nullptr),
              0);
    ME_OBJECT_BODY *b = nullptr;
    ASSERT_EQ(GetMeSetMeStruct(&b, me.h, index), 0);
    EXPECT_EQ(SpkiOf(b->you.secondPublicKey, KindOf("s-pca-crl")), ChainKey("s-pca-crl"));
  }
  unsigned int count = 0;
  ASSERT_EQ(GetMeMemberCount(&count, me.h), 0);
  EXPECT_EQ(count, 2u);
  // A key of another certificate under the CA's name does not pair: nothing
  // is added.
  SetWorld other(true);
  // Files the merchant CA's private key under the public key of s-geo. The lookup therefore
  // succeeds, and the failure has to come from comparing the two halves. A separate world keeps
  // this entry away from the keys used above.
  other.StoreKey("s-geo", "s-mca");
  Cert geo(ChainCert("s-geo"));
  unsigned int index = 0;
  EXPECT_NE(SETAddMeByCertObject(&index, me.h, geo.h, nullptr, 0, &other.store.ctx, nullptr,
                                 nullptr),
            0);
  ASSERT_EQ(GetMeMemberCount(&count, me.h), 0);
  EXPECT_EQ(count, 2u);
}

TEST(SETMembers, ChainListsOfAYouMember) {
  SetWorld world(true);
  You you;
  Cert cert(ChainCert("s-pgwy-sig"));
  unsigned int index = 0;
  ASSERT_EQ(SETAddYouByCertObject(&index, you.h, cert.h, 0, &world.store.ctx, nullptr, nullptr),
            0);
  // Returns the distinct CRLs and, through count, the number of list entries. The two differ when
  // a CRL is listed more than once, and the checks below rely on both.
  auto crlSet = [](CRLListObject l, unsigned int *count) {
    std::set<Bytes> out;
    EXPECT_EQ(GetCRLListCount(count, l), 0);
    for (unsigned int i = 0; i < *count; i++) {
      CRLObject c = nullptr;
      ITEM der{};
      EXPECT_EQ(GetCRLListCRL(&c, nullptr, l, i), 0);
      EXPECT_EQ(GetCRL_DER(&der, c, nullptr), 0);
      out.insert(Bytes_(der));
    }
    return out;
  };
  std::set<Bytes> long4;
  for (const char *n : {"s-root", "s-brand", "s-geo", "s-pca"})
    long4.insert(ChainCRL(std::string(n) + "-long"));
  {
    CertList certs;
    CRLListObject crls = nullptr;
    ASSERT_EQ(CreateCRLListObject(&crls), 0);
    // The plain lists hold the CA path only: neither the member's own certificate nor the separate
    // CRL signers.
    ASSERT_EQ(GetCertAndCRLListsFromYou(certs.h, crls, you.h, index), 0);
    std::set<Bytes> expected;
    for (const char *n : {"s-pca", "s-geo", "s-brand", "s-root"}) expected.insert(ChainCert(n));
    EXPECT_EQ(CertListDers(certs.h), expected);
    unsigned int n = 0;
    std::set<Bytes> got = crlSet(crls, &n);
    // The CRL of each CA's issuer, the root's twice (its own and its
    // child's).
    EXPECT_EQ(n, 4u);
    for (const Bytes &c : got) EXPECT_TRUE(long4.count(c));
    // The four entries are the CRLs of s-geo for s-pca, of s-brand for s-geo, and of s-root for
    // s-brand and for itself. The CRL of s-pca would cover the gateway certificate, which is not
    // in this list.
    EXPECT_FALSE(got.count(ChainCRL("s-pca-long")));
    DestroyCRLListObject(&crls);
  }
  {
    CertList certs;
    CRLListObject crls = nullptr;
    ASSERT_EQ(CreateCRLListObject(&crls), 0);
    ASSERT_EQ(SETGetCertAndCRLListsFromYou(certs.h, crls, you.h, index), 0);
    std::set<Bytes> expected;
    for (const char *n : {"s-pgwy-sig", "s-pca", "s-pca-crl", "s-geo", "s-geo-crl", "s-brand",
                          "s-brand-crl", "s-root"})
      expected.insert(ChainCert(n));
    EXPECT_EQ(CertListDers(certs.h), expected);
    unsigned int n = 0;
    EXPECT_EQ(crlSet(crls, &n), long4);
    // One entry for each of the eight certificates, by its issuer: one from s-pca, two from s-geo,
    // two from s-brand and three from s-root, the last covering s-brand, s-brand-crl and the root
    // itself. That makes 1 + 2 + 2 + 3 = 8 entries but four distinct CRLs.
    EXPECT_EQ(n, 8u);
    DestroyCRLListObject(&crls);
  }
}

TEST(SETSelection, CertificateOfAKindWithAGoodChain) {
  SetWorld world(true);
  ASSERT_EQ(world.StoreCert("s-pgwy-enc2"), 0);
  You you;
  const struct {
    const char *subjectOf;
    int kind;
    bool second;  // the second encryption certificate stored as well
    int rc;
    const char *chosen;
  } cases[] = {
      {"s-pca", CERT_KIND_CERT_SIGNING, false, 0, "s-pca"},
      {"s-pgwy-enc", CERT_KIND_ENCRYPTION, false, 0, "s-pgwy-enc"},
      {"s-pgwy-enc", CERT_KIND_ENCRYPTION, true, TK_SEVERAL_CERTS, nullptr},
      {"s-mer-enc", CERT_KIND_ENCRYPTION, false, TK_NOT_FOUND, nullptr},  // no merchant CA CRL
      {"s-pca", 3, false, TK_UNKNOWN_CERT_KIND, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.subjectOf) + " kind " + std::to_string(c.kind));
    // A store for each case, so that the second encryption certificate of one row cannot make a
    // later row ambiguous. The you set is shared on purpose: each call must leave it empty.
    SetWorld w(true);
    if (c.second) {
      ASSERT_EQ(w.StoreCert("s-pgwy-enc2"), 0);
    }
    Name subject(ChainSubject(c.subjectOf));
    Cert out;
    ASSERT_EQ(GetSpecifiedCert(out.h, subject.get(), c.kind, you.h, &w.store.ctx), c.rc);
    EXPECT_EQ(YouCount(you.h), 0u);
    ITEM der{};
    if (!c.chosen) {
      // After a refusal the output object must still be empty, so asking for its DER has to fail.
      EXPECT_NE(GetCertDER(&der, out.h, nullptr), 0);
      continue;
    }
    ASSERT_EQ(GetCertDER(&der, out.h, nullptr), 0);
    EXPECT_EQ(Bytes_(der), ChainCert(c.chosen));
  }
  Name pca(ChainSubject("s-pca")), enc(ChainSubject("s-pgwy-enc"));
  Cert signing, encryption;
  EXPECT_EQ(GetCertSigningCert(signing.h, pca.get(), you.h, &world.store.ctx), 0);
  // The outer world holds both encryption certificates, so the call for this one kind must refuse
  // just as the table's third row does.
  EXPECT_EQ(GetEncryptionCert(encryption.h, enc.get(), you.h, &world.store.ctx), TK_SEVERAL_CERTS);

  // Status of one certificate: it joins the set for the call only.
  CertStatusCode certStatus = 0, chainStatus = 0;
  UINT4 certTime = 0, chainTime = 0;
  Cert revoked(ChainCert("s-pgwy-revoked"));
  ASSERT_EQ(SETGetCertAndChainStatus(&certStatus, &certTime, &chainStatus, &chainTime, revoked.h,
                                     0, you.h, &world.store.ctx, nullptr, nullptr),
            0);
  EXPECT_EQ(certStatus, CERT_STATUS_REVOKED);
  // The date comes from the long CRL. The shorter CRL of the same CA gives 20291201000000 for this
  // certificate in the SET chain tests, so this value also shows which CRL was used.
  EXPECT_EQ(certTime, Utc("20200601000000"));
  EXPECT_EQ(chainStatus, CERT_STATUS_REVOKED);
  EXPECT_EQ(YouCount(you.h), 0u);
}

// The check gets the two certificates only, with no store, set or time. A refusal shows in two
// ways: most rows give an error code with ok 0, but the CRL signer of the wrong type gives return
// code 0 with ok 0. A caller must look at both.
TEST(SETSignCheck, ChecksBeforeSigning) {
  const struct {
    const char *issuer, *subject;
    int rc, ok;
  } cases[] = {
      {"s-cca", "s-card", 0, 1},          // signature certificate
      {"s-pca", "s-pgwy-enc", 0, 1},      // encryption certificate
      {"s-mca", "s-mer-enc", 0, 1},
      {"s-geo", "s-pca", 0, 1},           // certificate-signing CA
      {"s-geo", "s-pca-crl", 0, 1},       // CRL signer
      {"s-root", "s-brand", 0, 1},
      {"s-cca", "s-mer-under-cca", TK_BAD_CERT_TYPE, 0},  // a merchant below a cardholder CA
      {"s-card", "s-card-nocrit-bc", TK_NOT_BASIC_CONSTRAINTS, 0},  // issuer not a CA
      {"ca", "s-card", TK_ISSUER_KEY_PERIOD_OVER, 0},  // issuer without private-key period
      {"s-cca", "ca-v1", TK_BAD_KEY_USAGE, 0},          // subject without keyUsage
      {"s-cca", "leaf-ku-noncritical", TK_BAD_KEY_USAGE, 0},
      {"s-cca", "s-crl-wrong-type", 0, 0},  // CRL signer of a cardholder CA's type
      {"set-ca", "set-mer-enc-tc", TK_CRITICAL_TUNNELING, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.issuer) + " signs " + c.subject);
    Cert issuer(ChainCert(c.issuer)), subject(ChainCert(c.subject));
    // Neither of the two answers, so a call that returns without setting ok fails the comparison,
    // also on the error paths.
    int ok = -1;
    EXPECT_EQ(SETValidCertToBeSigned(&ok, issuer.h, subject.h), c.rc);
    EXPECT_EQ(ok, c.ok);
  }
}

TEST(SETSignCheck, DSAWithSHA1IsNoSETSignature) {
  Cert issuer(ChainCert("s-cca")), card(ChainCert("s-card")), dsa;
  CERT_FIELDS fields;
  ASSERT_EQ(GetCertFields(&fields, card.h, nullptr), 0);
  // This issuer and card pass in the table above, so the changed signature algorithm is the one
  // reason left for a refusal. The certificate is not signed again; the check goes by the
  // algorithm in its fields.
  fields.signatureType = SIG_DSA_SHA1;
  ASSERT_EQ(SetCertFields(dsa.h, &fields, nullptr), 0);
  int ok = -1;
  EXPECT_EQ(SETValidCertToBeSigned(&ok, issuer.h, dsa.h), TK_DSA_SHA1_IN_SET_PATH);
  EXPECT_EQ(ok, 0);
}

TEST(SETSignCheck, SignerInAYouSet) {
  SetWorld world(true);
  const struct {
    const char *cert;
    int rc;
  } cases[] = {
      {"s-card", 0},
      {"s-pgwy-sig", 0},
      {"s-pgwy-enc", TK_BAD_KEY_USAGE},        // not a signature key
      {"s-pca", TK_BAD_KEY_USAGE},             // a CA
      {"s-mer-sig", 0},
  };
  // Every certificate here can join a you set, even those refused as signers, so the refusal
  // belongs to CheckSignerYouSet. The cardholder and merchant rows pass although their CAs have no
  // CRL: an unknown revocation status does not stop a signer here.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.cert);
    You you;
    Cert cert(ChainCert(c.cert));
    unsigned int index = 0;
    ASSERT_EQ(SETAddYouByCertObject(&index, you.h, cert.h, 0, &world.store.ctx, nullptr, nullptr),
              0);
    EXPECT_EQ(CheckSignerYouSet(you.h, index), c.rc);
  }
}

}  // namespace
}  // namespace thkq::test
