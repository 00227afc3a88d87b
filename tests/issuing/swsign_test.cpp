// Software signing with me-set keys (RSA, DSA, EC): certificates re-signed
// here pass `openssl verify`, CRLs `openssl crl -verify`, blocks `openssl
// dgst -verify`; blocks verify again with a you member's key and a changed
// bit is refused. Key choice by subject and SET usage, me members from a
// public key and a callback, and a key pair with its request (`openssl req
// -verify`).
#include <gtest/gtest.h>

#include <cstring>

#include "common/tmem.h"
#include "tests/issuing/issuingworld.h"
#include "tests/trust/setworld.h"
#include "toolkit/setchains/setcheck.h"
#include "toolkit/setchains/setmembers.h"

namespace thkq::test {
namespace {

// Owns the buffer that the toolkit's Alloc calls hand back through an ITEM: the destructor gives
// it to T_free, so a test can leave early through ASSERT_ without losing the memory.
struct Block {
  ITEM item{};
  ~Block() { T_free(item.data); }
  // Copies the data into a vector, so a test can change the result, as the changed-bit check does,
  // without touching the buffer that is freed later.
  Bytes bytes() const { return Bytes(item.data, item.data + item.len); }
};

// Owns one random object of either kind. The EC kind is created from a fixed 32-byte seed (1, 2,
// 3, then 29 zero bytes). The ordinary kind is created with no seed here, and a test that draws on
// it supplies one with UpdateRandomObject.
struct Random {
  RandomObject h = nullptr;
  explicit Random(bool ec) {
    const unsigned char seed[32] = {1, 2, 3};
    // EXPECT_ and not ASSERT_, because a fatal assertion returns a value and a constructor cannot
    // do that.
    if (ec) {
      EXPECT_EQ(CreateECRandomObject(&h, seed, sizeof seed), 0);
    } else {
      EXPECT_EQ(CreateRandomObject(&h), 0);
    }
  }
  ~Random() { DestroyRandomObject(&h); }
  // Two copies would destroy the same handle twice, hence no copying.
  Random(const Random &) = delete;
  Random &operator=(const Random &) = delete;
};

// An issuer certificate for a key and a child it signed, both by the
// OpenSSL command line; the child's toBeSigned is what the toolkit signs
// again.
struct Minted {
  // Verify reads issuer.pem from this directory, so the object has to live as long as certificates
  // are being checked against it.
  TempDir dir;
  Bytes issuerSubject, child;
  Minted(const std::string &keyPem, const std::string &digest) {
    // Self-signed with the same key that the test later gives to the me set. That is why a
    // certificate signed by the toolkit can chain to this file.
    Openssl({"req", "-x509", "-new", "-key", keyPem, "-subj", "/O=Issuing Tests/CN=Issuer",
             "-days", "3650", "-out", dir.file("issuer.pem")});
    Openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
             "-keyout", dir.file("child.key"), "-subj", "/O=Issuing Tests/CN=Child", "-out",
             dir.file("child.csr")});
    // The digest is written into the child's toBeSigned as part of its signature algorithm and
    // stays there when the toolkit signs again. "sha384" becomes the option "-sha384". An explicit
    // serial number spares openssl a serial file.
    Openssl({"x509", "-req", "-in", dir.file("child.csr"), "-CA", dir.file("issuer.pem"),
             "-CAkey", keyPem, "-set_serial", "7", "-days", "30", "-" + digest, "-outform", "DER",
             "-out", dir.file("child.der")});
    child = ReadBytes(dir.file("child.der"));
    Cert c(child);
    // Taken from the child's issuer field and not from issuer.pem, so the me member carries
    // exactly the name that the certificate to be signed names as its issuer.
    issuerSubject = Bytes_(c.Info()->issuer);
  }
  // The child without its signature, as a new object.
  void Unsigned(Cert &out) {
    // Only the toBeSigned part moves to the new object, so a signature found there afterwards was
    // made by the toolkit. A failed ASSERT_ leaves just this function; the calling test goes on
    // with whatever `out` holds.
    Cert signedChild(child);
    ITEM inner{};
    ASSERT_EQ(GetCertInnerDER(&inner, signedChild.h, nullptr), 0);
    ASSERT_EQ(SetCertInnerBER(out.h, &inner, nullptr), 0);
  }
  // Writes the certificate as DER, turns it into PEM and verifies it with issuer.pem as the
  // trusted certificate. The CommandResult is returned and not asserted, so the caller can print
  // openssl's output when the status is not 0.
  CommandResult Verify(const Bytes &der, bool sha1) {
    WriteBytes(dir.file("resigned.der"), der);
    Openssl({"x509", "-inform", "DER", "-in", dir.file("resigned.der"), "-out",
             dir.file("resigned.pem")});
    std::vector<std::string> args = {"openssl", "verify", "-CAfile", dir.file("issuer.pem")};
    // Level 0 lifts openssl's demands on key and digest strength, which a SHA-1 signature by a
    // 1024-bit key may not meet.
    if (sha1) {
      args.push_back("-auth_level");
      args.push_back("0");
    }
    args.push_back(dir.file("resigned.pem"));
    return Run(args);
  }
};

// Each round mints an issuer and child, puts the issuer's key into a fresh me set, signs the
// child's toBeSigned again and lets openssl judge the result. The signing call gets no member
// index: the key is found through the certificate's issuer name.
TEST(SoftwareSign, CertificatesWithEachKeyKind) {
  const struct {
    const char *name, *key, *digest;
    bool ec;
  } cases[] = {
      {"RSA", "rsa2048", "sha256", false},
      {"EC P-256", "ec-p256", "sha256", true},
      {"EC P-384", "ec-p384", "sha384", true},
      {"DSA", "dsa1024", "sha1", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string keyPem = FixturePath(std::string(c.key) + ".key.pem");
    Minted m(keyPem, c.digest);
    MeSet me;
    AddMeKey(me.h, m.issuerSubject, keyPem);
    Cert cert;
    m.Unsigned(cert);
    // The EC random object is passed for the RSA and DSA rounds too, so signing with those keys
    // has to accept one.
    Random ec(true);
    Store store;
    ASSERT_EQ(SoftwareSignCert(cert.h, me.h, ec.h, &store.ctx, nullptr, nullptr), 0);
    ITEM der{};
    ASSERT_EQ(GetCertDER(&der, cert.h, nullptr), 0);
    const CommandResult r = m.Verify(Bytes_(der), std::string(c.digest) == "sha1");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Stored once signed.
    CertList stored;
    // The lookup uses the child's own subject, not the issuer's. The store is new in each round,
    // so a count of 1 means that the signing call itself put the certificate there.
    const CERT_INFO *info = cert.Info();
    EXPECT_EQ(SelectCertsEtcBySubject(stored.h, &info->subject, &store.ctx, nullptr), 0);
    EXPECT_EQ(stored.Count(), 1u);
    if (!c.ec) continue;
    // An EC key signs only with an EC random object.
    Cert again, other;
    // One fresh unsigned object for each refused call, so neither starts from an object that an
    // earlier signing has touched.
    m.Unsigned(again);
    m.Unsigned(other);
    Random plain(false);
    // The two refusals differ: no random object at all gives TK_EC_RANDOM_REQUIRED, while an
    // object of the ordinary kind gives RANDOM_E_NOT_EC.
    EXPECT_EQ(SoftwareSignCert(again.h, me.h, nullptr, nullptr, nullptr, nullptr),
              TK_EC_RANDOM_REQUIRED);
    EXPECT_EQ(SoftwareSignCert(other.h, me.h, plain.h, nullptr, nullptr, nullptr),
              RANDOM_E_NOT_EC);
  }
  // No me member of the issuer's name.
  Minted m(FixturePath("rsa2048.key.pem"), "sha256");
  MeSet empty;
  Cert cert;
  m.Unsigned(cert);
  EXPECT_EQ(SoftwareSignCert(cert.h, empty.h, nullptr, nullptr, nullptr, nullptr),
            TK_NO_ME_MEMBER);
}

// `openssl dgst -verify` of a signed block with the public key file.
bool DgstAccepts(const Bytes &signedBlock, const std::string &pubPem, const std::string &digest) {
  // A signed block is a SEQUENCE of three elements: the content, the algorithm and a BIT STRING
  // with the signature. Attribute certificates have the same outer shape, so this helper serves
  // them too.
  const std::vector<Bytes> parts = Children(signedBlock);
  if (parts.size() != 3) return false;
  Bytes bits = ContentsOf(parts[2]);
  // The first content byte of a BIT STRING counts its unused bits, which is 0 for a signature of
  // whole bytes. With a 2048-bit RSA key the contents are 257 bytes: this 0 and 256 bytes of
  // signature. Only what follows the 0 goes to openssl.
  if (bits.empty() || bits[0] != 0) return false;
  TempDir dir;
  // The content goes out with its own tag and length, because the signature covers the whole
  // encoded element.
  WriteBytes(dir.file("block"), parts[0]);
  WriteBytes(dir.file("sig"), Bytes(bits.begin() + 1, bits.end()));
  const CommandResult r = thkq::test::Run({"openssl", "dgst", "-" + digest, "-verify", pubPem, "-signature",
                               dir.file("sig"), dir.file("block")});
  return r.status == 0 && r.out.find("Verified OK") != std::string::npos;
}

// Each key signs the same block, openssl checks the result with the public key file, and a you
// member made from that public key verifies it again inside the toolkit.
TEST(SoftwareSign, BlocksSignedAndVerified) {
  const Bytes block = NameDer({"C=US", "O=Block", "CN=Signed Part"});
  const ITEM in = Item(block);
  const Bytes subject = NameDer({"C=US", "CN=Signer"});
  // The signing calls take no digest, so this column records what the toolkit picks from the key:
  // sha1 for RSA and DSA, sha256 for P-256 and sha384 for P-384.
  const struct {
    const char *name, *key, *digest;
    bool withRandom;
    int plainRc;  // SoftwareSignBlockAlloc
  } cases[] = {
      {"RSA", "rsa2048", "sha1", false, 0},
      {"DSA", "dsa1024", "sha1", false, 0},
      {"EC P-256", "ec-p256", "sha256", true, TK_EC_KEY_NOT_ALLOWED},
      {"EC P-384", "ec-p384", "sha384", true, TK_EC_KEY_NOT_ALLOWED},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string keyPem = FixturePath(std::string(c.key) + ".key.pem");
    MeSet me;
    const unsigned int index = AddMeKey(me.h, subject, keyPem);
    Block plain;
    // This call has no parameter for a random object, and it turns both EC keys away with
    // TK_EC_KEY_NOT_ALLOWED. RSA and DSA keys sign through it.
    EXPECT_EQ(SoftwareSignBlockAlloc(&plain.item, &in, me.h, index), c.plainRc);
    Random ec(true);
    Block out;
    ASSERT_EQ(SoftwareSignBlockAllocWithRandomObject(&out.item, &in, me.h, index, ec.h), 0);
    EXPECT_TRUE(DgstAccepts(out.bytes(), FixturePath(std::string(c.key) + ".pub.pem"), c.digest));
    if (!c.plainRc) {
      EXPECT_TRUE(
          DgstAccepts(plain.bytes(), FixturePath(std::string(c.key) + ".pub.pem"), c.digest));
    }
    // For blocks, a null random object and an ordinary one give the same RANDOM_E_NOT_EC.
    // Certificate signing reports the null case with a code of its own.
    if (c.withRandom) {
      Block none;
      Random ordinary(false);
      EXPECT_EQ(SoftwareSignBlockAllocWithRandomObject(&none.item, &in, me.h, index, nullptr),
                RANDOM_E_NOT_EC);
      EXPECT_EQ(SoftwareSignBlockAllocWithRandomObject(&none.item, &in, me.h, index, ordinary.h),
                RANDOM_E_NOT_EC);
    }
    // A you member with the public key verifies it; a changed bit does not.
    YouSet you;
    Name name(subject);
    // The you member gets just a name and the encoded public key, with no certificate, so the
    // check rests on the key alone.
    const Bytes spki = ReadBytes(FixturePath(std::string(c.key) + ".pub.der"));
    const ITEM key = Item(spki);
    unsigned int peer = 0;
    ASSERT_EQ(AddYouByPublicKey(&peer, you.h, &key, name.get(), nullptr), 0);
    ITEM signedPart{};
    const ITEM signedBlock = out.item;
    ASSERT_EQ(SoftwareVerifyBlockAlloc(&signedPart, &signedBlock, you.h, peer, nullptr, nullptr),
              0);
    // Verification hands back the signed content, which has to be the input block byte for byte.
    EXPECT_EQ(Bytes_(signedPart), block);
    Bytes changed = out.bytes();
    // The second byte from the end lies in the signature, the last element of the block. Flipping
    // one bit there leaves tags and lengths as they were, so the block still parses and the
    // refusal, reported as TK_CERT_CHAIN, comes from the signature check.
    changed[changed.size() - 2] ^= 0x04;
    const ITEM bad = Item(changed);
    EXPECT_EQ(SoftwareVerifyBlockAlloc(&signedPart, &bad, you.h, peer, nullptr, nullptr),
              TK_CERT_CHAIN);
    // Starting at -1 shows that the first call really writes 0. The answer is 0 for the RSA key as
    // well, so the flag does not simply mean "this is an RSA key".
    int flag = -1;
    EXPECT_EQ(IsMeRSAEncryptionKey(&flag, me.h, index), 0);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(IsYouRSAEncryptionKey(&flag, you.h, peer), 0);
    EXPECT_EQ(flag, 0);
  }
  // A curve of another size.
  TempDir dir;
  // Adding a P-521 key to the me set works; the refusal comes at signing. A proper EC random
  // object is passed, so TK_EC_KEY_SIZE can be put down to the curve.
  Openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-521", "-out",
           dir.file("p521.pem")});
  MeSet me;
  const unsigned int index = AddMeKey(me.h, subject, dir.file("p521.pem"));
  Random ec(true);
  Block out;
  EXPECT_EQ(SoftwareSignBlockAllocWithRandomObject(&out.item, &in, me.h, index, ec.h),
            TK_EC_KEY_SIZE);
}

// A me set with the SET gateway CA's two members (certificate signing, CRL
// signing), both of the subject "S Gateway CA".
struct SETIssuer {
  SetWorld w{true};
  MeSet me;
  unsigned int pca = 0, pcaCRL = 0;
  SETIssuer() {
    // The root is entered by name, public key and serial number 1 before any member is added by
    // certificate.
    const Bytes name = ChainSubject("s-root"), key = ChainKey("s-root"), one{0x01};
    ITEM n = Item(name), k = Item(key), s = Item(one);
    EXPECT_EQ(AddMeRootSerialNumber(nullptr, me.h, &n, &k, &s), 0);
    // The order matters: s-pca-crl goes in first and so becomes the first member of the shared
    // subject, which the lookup by name in SETKeysByUsage expects at index 0.
    for (const char *c : {"s-pca-crl", "s-pca"}) {
      // The private key has to be in the store, filed under its public key, before the member is
      // added: the add call gets a certificate and the store context but no key.
      StoreKey(w.store, ChainKey(c), Pkcs8(ChainPath(std::string(c) + ".key")));
      Cert cert(ChainCert(c));
      unsigned int index = 0;
      EXPECT_EQ(SETAddMeByCertObject(&index, me.h, cert.h, nullptr, 0, &w.store.ctx, nullptr,
                                     nullptr),
                0);
      (std::string(c) == "s-pca" ? pca : pcaCRL) = index;
    }
  }
};

// Both members share one subject, so a name alone cannot tell the certificate key from the CRL
// key. The usage pattern has to decide, and each lookup is tried with a fitting and an unfitting
// request.
TEST(SoftwareSign, SETKeysByUsage) {
  SETIssuer s;
  const Bytes pcaName = ChainSubject("s-pca");
  const ITEM subject = Item(pcaName);
  const struct {
    const KeyUsagePattern *pattern;
    const char *cert;
  } choices[] = {{&SET_CERT_SIGNING_USAGE, "s-pca"}, {&SET_CRL_SIGNING_USAGE, "s-pca-crl"}};
  for (const auto &c : choices) {
    SCOPED_TRACE(c.cert);
    B_KEY_OBJ key = nullptr;
    CertObject cert = nullptr;
    ASSERT_EQ(GetMePrivateKeyCertByNameUsage(&key, &cert, s.me.h, &subject, c.pattern, nullptr), 0);
    ITEM der{};
    ASSERT_EQ(GetCertDER(&der, cert, nullptr), 0);
    EXPECT_EQ(Bytes_(der), ChainCert(c.cert));
    ME_OBJECT_BODY *b = nullptr;
    // A member keeps its certificate signing key in privateKey and its CRL signing key in
    // secondPrivateKey. Equal handles show that the lookup returns the member's own key object and
    // not a copy, so the caller must not destroy it.
    ASSERT_EQ(GetMeSetMeStruct(&b, s.me.h, c.pattern->cRLSign == 1 ? s.pcaCRL : s.pca), 0);
    EXPECT_EQ(key, c.pattern->cRLSign == 1 ? b->secondPrivateKey : b->privateKey);
  }
  const Bytes other = ChainSubject("s-geo");
  const ITEM otherName = Item(other);
  B_KEY_OBJ key = nullptr;
  CertObject cert = nullptr;
  // No member has the s-geo name. The lookup by name and usage reports that as
  // TK_MEMBER_MAY_NOT_SIGN, while the lookup by name alone reports TK_NO_ME_MEMBER.
  EXPECT_EQ(GetMePrivateKeyCertByNameUsage(&key, &cert, s.me.h, &otherName,
                                           &SET_CERT_SIGNING_USAGE, nullptr),
            TK_MEMBER_MAY_NOT_SIGN);
  // By name: the first member of the subject.
  unsigned int index = 9;
  const PUBLIC_KEY_MAP *kind = nullptr;
  ASSERT_EQ(GetMePrivateKeyByName(&key, &index, &kind, s.me.h, &subject, nullptr), 0);
  // Index 0 is the CRL signer, added first: this lookup ignores usage, so code that needs a
  // particular kind of key has to pass a pattern or an index.
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(GetMePrivateKeyByName(&key, &index, &kind, s.me.h, &otherName, nullptr),
            TK_NO_ME_MEMBER);
  MeSet empty;
  EXPECT_EQ(GetMePrivateKeyByName(&key, &index, &kind, empty.h, &subject, nullptr),
            TK_NO_ME_MEMBER);
  // By index and usage.
  EXPECT_EQ(SETGetMePrivateKeyByIndexUsage(&key, s.me.h, s.pca, &SET_CRL_SIGNING_USAGE),
            TK_NOT_FOUND);
  // Each of the two members holds a key for one usage only. Asking for the other is TK_NOT_FOUND,
  // even though the index is valid.
  EXPECT_EQ(SETGetMePrivateKeyByIndexUsage(&key, s.me.h, s.pcaCRL, &SET_CERT_SIGNING_USAGE),
            TK_NOT_FOUND);
  EXPECT_EQ(SETGetMePrivateKeyByIndexUsage(&key, s.me.h, s.pca, &SET_CERT_SIGNING_USAGE), 0);

  // A block signed with the CRL-signing key verifies with that key of a you
  // member of the CRL signer.
  const Bytes block = NameDer({"C=US", "CN=SET Block"});
  const ITEM in = Item(block);
  Block out;
  ASSERT_EQ(SETSoftwareSignBlockAlloc(&out.item, &in, s.me.h, &SET_CRL_SIGNING_USAGE, s.pcaCRL), 0);
  TempDir dir;
  // The public half is derived from the CRL signer's own key file, so a block signed with the
  // s-pca key would fail here.
  Openssl({"pkey", "-in", ChainPath("s-pca-crl.key"), "-pubout", "-out", dir.file("pub.pem")});
  EXPECT_TRUE(DgstAccepts(out.bytes(), dir.file("pub.pem"), "sha1"));
  YouSet you;
  const Bytes name = ChainSubject("s-root"), rootKey = ChainKey("s-root"), one{0x01};
  ITEM n = Item(name), k = Item(rootKey), o = Item(one);
  // As with the me set, the you set gets its root before a member is added by certificate.
  ASSERT_EQ(AddYouRootSerialNumber(nullptr, you.h, &n, &k, &o), 0);
  Cert signer(ChainCert("s-pca-crl"));
  unsigned int peer = 0;
  ASSERT_EQ(SETAddYouByCertObject(&peer, you.h, signer.h, 0, &s.w.store.ctx, nullptr, nullptr), 0);
  ITEM part{};
  const ITEM signedBlock = out.item;
  EXPECT_EQ(SETSoftwareVerifyBlockAlloc(&part, &signedBlock, you.h, peer, &SET_CRL_SIGNING_USAGE,
                                        nullptr, nullptr),
            0);
  EXPECT_EQ(Bytes_(part), block);
  // The same block and the same member, but the wrong usage: the member has no certificate signing
  // key, so the result is TK_NOT_FOUND and not a signature error.
  EXPECT_EQ(SETSoftwareVerifyBlockAlloc(&part, &signedBlock, you.h, peer,
                                        &SET_CERT_SIGNING_USAGE, nullptr, nullptr),
            TK_NOT_FOUND);
}

// No member index is passed to these signing calls. The issuer name in the certificate or CRL and
// the kind of object lead to the key, and two members of the gateway CA's name are there to choose
// from.
TEST(SoftwareSign, SETCertificatesAndCRLs) {
  SETIssuer s;
  // A gateway certificate signed again by the gateway CA.
  Cert gateway;
  {
    Cert original(ChainCert("s-pgwy-sig"));
    ITEM inner{};
    ASSERT_EQ(GetCertInnerDER(&inner, original.h, nullptr), 0);
    ASSERT_EQ(SetCertInnerBER(gateway.h, &inner, nullptr), 0);
  }
  ASSERT_EQ(SETSoftwareSignCert(gateway.h, s.me.h, 0, nullptr, nullptr, nullptr), 0);
  ITEM der{};
  ASSERT_EQ(GetCertDER(&der, gateway.h, nullptr), 0);
  TempDir dir;
  WriteBytes(dir.file("gw.der"), Bytes_(der));
  Openssl({"x509", "-inform", "DER", "-in", dir.file("gw.der"), "-out", dir.file("gw.pem")});
  Bytes bundle;
  // Only s-root is trusted; these three are offered as links in between. The gateway CA appears
  // with its s-pca certificate alone, so a signature made with the CRL key would not verify.
  for (const char *n : {"s-brand", "s-geo", "s-pca"}) {
    const Bytes pem = ReadBytes(ChainPath(std::string(n) + ".pem"));
    bundle.insert(bundle.end(), pem.begin(), pem.end());
  }
  WriteBytes(dir.file("chain.pem"), bundle);
  // Run is qualified because inside a TEST body the bare name finds the member of testing::Test.
  // The option -ignore_critical is needed for critical SET extensions that openssl does not
  // handle.
  const CommandResult r = thkq::test::Run({"openssl", "verify", "-ignore_critical", "-CAfile",
                               ChainPath("s-root.pem"), "-untrusted", dir.file("chain.pem"),
                               dir.file("gw.pem")});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // A merchant certificate may not come from the gateway CA's checks.
  Cert merchant;
  {
    Cert original(ChainCert("s-mer-sig"));
    ITEM inner{};
    ASSERT_EQ(GetCertInnerDER(&inner, original.h, nullptr), 0);
    ASSERT_EQ(SetCertInnerBER(merchant.h, &inner, nullptr), 0);
  }
  EXPECT_EQ(SETSoftwareSignCert(merchant.h, s.me.h, 0, nullptr, nullptr, nullptr),
            TK_MEMBER_MAY_NOT_SIGN);  // no member of the merchant CA's name

  // The gateway CA's CRL signed again by its CRL signer.
  Crl crl;
  {
    Crl original(ChainCRL("s-pca"));
    ITEM inner{};
    ASSERT_EQ(GetCRLInnerDER(&inner, original.h, nullptr), 0);
    ASSERT_EQ(SetCRLInnerBER(crl.h, &inner, nullptr), 0);
  }
  Cert signerCert(ChainCert("s-pca-crl"));
  // The CRL has only its toBeSigned part at this point, so the SET checks judge its contents
  // against the signer's certificate before any signature exists.
  EXPECT_EQ(SETValidateCRL(crl.h, signerCert.h), 0);
  ASSERT_EQ(SETSoftwareSignCRL(crl.h, s.me.h, 0, &s.w.store.ctx, nullptr, nullptr), 0);
  ASSERT_EQ(GetCRL_DER(&der, crl.h, nullptr), 0);
  WriteBytes(dir.file("crl.der"), Bytes_(der));
  // The trusted file is the certificate of the CRL signer and not s-pca, which has the same
  // subject but another key.
  const CommandResult v = thkq::test::Run({"openssl", "crl", "-inform", "DER", "-in", dir.file("crl.der"),
                               "-noout", "-CAfile", ChainPath("s-pca-crl.pem")});
  EXPECT_EQ(v.status, 0) << v.err;
  // openssl writes its verdict on a CRL to stderr, so the text is looked for there in addition to
  // the exit status.
  EXPECT_NE(v.err.find("verify OK"), std::string::npos) << v.err;
  // A CRL with an extension too many fails the SET CRL checks.
  Crl three(ChainCRL("set-ca-three"));
  Cert setCA(ChainCert("set-ca"));
  EXPECT_EQ(SETValidateCRL(three.h, setCA.h), TK_BAD_CRL_EXTENSIONS);
}

// Builds attribute certificates by hand and signs them with a CA key and an end entity key. Both
// are full me members with stored keys, so the difference in outcome lies in who may issue.
TEST(SoftwareSign, AttributeCertificates) {
  Store store;
  MeSet me;
  for (const char *n : {"root", "ca"}) {
    Cert c(ReadBytes(FixturePath(std::string(n) + ".cert.der")));
    ASSERT_EQ(InsertCertEtc(c.h, DBASE_FROM_STORE, &store.ctx, nullptr), 0);
  }
  Cert root(ReadBytes(FixturePath("root.cert.der")));
  ASSERT_EQ(AddMeRoot(nullptr, me.h, root.Info()->subject.data, root.Info()->subject.len,
                      root.Info()->subjectPublicKeyInfo.data,
                      root.Info()->subjectPublicKeyInfo.len),
            0);
  for (const char *n : {"ca", "ee-valid"}) {
    Cert c(ReadBytes(FixturePath(std::string(n) + ".cert.der")));
    StoreKey(store, Bytes_(c.Info()->subjectPublicKeyInfo),
             Pkcs8(FixturePath(std::string(n) + ".key.pem")));
    // The loop above has already stored the ca certificate, so only ee-valid still has to be
    // inserted, and that before its member is added.
    if (std::string(n) == "ee-valid") {
      ASSERT_EQ(InsertCertEtc(c.h, 0, &store.ctx, nullptr), 0);
    }
    unsigned int index = 0;
    ASSERT_EQ(AddMeByCertObject(&index, me.h, c.h, 0, nullptr, 0, &store.ctx, nullptr, nullptr),
              0);
  }
  const Bytes sha256Rsa = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7,
                           0x0D, 0x01, 0x01, 0x0B, 0x05, 0x00};
  // Encodes the unsigned part of an attribute certificate. The argument decides only the issuer
  // name, and through it which me member is asked to sign.
  auto makeAC = [&](const std::string &issuerCert) {
    Cert issuer(ReadBytes(FixturePath(issuerCert + ".cert.der")));
    // Read from the inside out: the name is wrapped as a directory name (A4), and the A1 tag
    // stands in place of the list's own SEQUENCE tag. The issuer below keeps the 0x30 of its list
    // inside A0.
    const Bytes holder = Tlv(0x30, Tlv(0xA1, Tlv(0xA4, NameDer({"C=US", "CN=Holder"}))));
    const Bytes issuerName = Tlv(0xA0, Tlv(0x30, Tlv(0xA4, Bytes_(issuer.Info()->subject))));
    const Bytes attr = Tlv(0x30, [] {
      Bytes b = {0x06, 0x08, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x0A, 0x04};
      const Bytes v = Tlv(0x31, Tlv(0x30, Tlv(0x30, Tlv(0x0C, ToBytes("staff")))));
      b.insert(b.end(), v.begin(), v.end());
      return b;
    }());
    // Starts with the version, INTEGER 1. The parts that follow have fixed places: holder, issuer,
    // signature algorithm, serial number 5, validity, attributes. Reordering them would give an
    // encoding that no longer parses as intended.
    Bytes tbs = {0x02, 0x01, 0x01};
    for (const Bytes &part :
         {holder, issuerName, sha256Rsa, Bytes{0x02, 0x01, 0x05},
          Tlv(0x30, [] {
            Bytes t = Tlv(0x18, ToBytes("20240101000000Z"));
            const Bytes e = Tlv(0x18, ToBytes("20341231235959Z"));
            t.insert(t.end(), e.begin(), e.end());
            return t;
          }()),
          Tlv(0x30, attr)})
      tbs.insert(tbs.end(), part.begin(), part.end());
    return Tlv(0x30, tbs);
  };
  {
    Ac ac;
    const Bytes inner = makeAC("ca");
    ITEM i = Item(inner);
    ASSERT_EQ(SetACInnerBER(ac.h, &i, nullptr), 0);
    ASSERT_EQ(SoftwareSignAttributesCert(ac.h, me.h, 0, &store.ctx, nullptr, nullptr), 0);
    const Bytes der = ac.Der();
    TempDir dir;
    WriteBytes(dir.file("signed"), der);
    // Takes the public key from the ca certificate, so the check ties the signature to the issuer
    // named in the attribute certificate.
    Openssl({"x509", "-in", FixturePath("ca.cert.pem"), "-pubkey", "-noout", "-out",
             dir.file("ca.pub")});
    EXPECT_TRUE(DgstAccepts(der, dir.file("ca.pub"), "sha256"));
  }
  {
    // An end entity may not issue attribute certificates.
    Ac ac;
    const Bytes inner = makeAC("ee-valid");
    ITEM i = Item(inner);
    ASSERT_EQ(SetACInnerBER(ac.h, &i, nullptr), 0);
    EXPECT_EQ(SoftwareSignAttributesCert(ac.h, me.h, 0, nullptr, nullptr, nullptr),
              TK_NOT_AC_ISSUER);
  }
}

// The me set is shared by all rounds on purpose: after each one the member count shows whether a
// failed add left something behind.
TEST(SoftwareSign, MeMembersFromAPublicKey) {
  const std::string keyPem = FixturePath("rsa2048.key.pem");
  const Bytes spki = ReadBytes(FixturePath("rsa2048.pub.der"));
  const Bytes subject = NameDer({"C=US", "CN=Callback Key"});
  MeSet me;
  TempDir dir;
  // The key as PKCS #8 protected with PBES2 by the OpenSSL command line.
  Openssl({"pkcs8", "-topk8", "-in", keyPem, "-v2", "des3", "-v2prf", "hmacWithSHA256", "-iter",
           "1024", "-passout", "pass:secret", "-outform", "DER", "-out", dir.file("p8.der")});
  // `answer` is what the key callback returns. TK_NOT_FOUND reaches the caller unchanged, while
  // another failure such as 5 is reported as TK_STORE_CALLBACK. The last row delivers a sound key
  // that does not belong to the public key.
  const struct {
    const char *name;
    Bytes blob;
    int answer;
    const char *password;
    int rc;
  } cases[] = {
      {"plain", Pkcs8(keyPem), 0, nullptr, 0},
      {"protected", ReadBytes(dir.file("p8.der")), 0, "secret", 0},
      {"wrong password", ReadBytes(dir.file("p8.der")), 0, "terces", TK_PBE_DECRYPT},
      {"callback has no key", {}, TK_NOT_FOUND, nullptr, TK_NOT_FOUND},
      {"callback fails", {}, 5, nullptr, TK_STORE_CALLBACK},
      {"another key", Pkcs8(FixturePath("ca.key.pem")), 0, nullptr, TK_KEY_PAIR_MISMATCH},
  };
  // Serves as both the next index and the member count. "plain" gets index 0 and makes the count
  // 1, "protected" gets index 1 and makes it 2, and the four failing rounds leave it at 2. The
  // same name and key may thus be added twice.
  unsigned int expected = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    KeySource source;
    source.blob = c.blob;
    source.answer = c.answer;
    unsigned int index = 99;
    const unsigned char *password = reinterpret_cast<const unsigned char *>(c.password);
    const int rc = AddMeByPublicKey(
        &index, me.h, subject.data(), static_cast<unsigned int>(subject.size()), spki.data(),
        static_cast<unsigned int>(spki.size()), password,
        c.password ? static_cast<unsigned int>(std::strlen(c.password)) : 0, &source.record,
        nullptr, nullptr);
    // A wrong password is one whether or not its padding happens to hold.
    EXPECT_EQ(rc, c.rc);
    if (!rc) {
      EXPECT_EQ(index, expected++);
    }
    unsigned int count = 0;
    ASSERT_EQ(GetMeMemberCount(&count, me.h), 0);
    EXPECT_EQ(count, expected);
  }
  // The member signs; its name and key kind are as given.
  const Bytes block = NameDer({"CN=Block"});
  const ITEM in = Item(block);
  Block out;
  // Index 1 is the member from the password-protected blob, so a good signature shows that its key
  // was decrypted correctly.
  ASSERT_EQ(SoftwareSignBlockAlloc(&out.item, &in, me.h, 1), 0);
  EXPECT_TRUE(DgstAccepts(out.bytes(), FixturePath("rsa2048.pub.pem"), "sha1"));
  B_KEY_OBJ key = nullptr;
  const PUBLIC_KEY_MAP *kind = nullptr;
  ASSERT_EQ(GetMePrivateKeyATypeByIndex(&key, me.h, &kind, 0), 0);
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(kind->keyType, KEY_TYPE_RSA);
  const ITEM name = Item(subject);
  unsigned int index = 9;
  // Two members now have this subject and the first is returned. The pointer for the key kind may
  // be null when the caller does not want it.
  EXPECT_EQ(GetMePrivateKeyByName(&key, &index, nullptr, me.h, &name, nullptr), 0);
  EXPECT_EQ(index, 0u);
}

TEST(SoftwareSign, KeyPairAndRequest) {
  // Receives what the toolkit produces. The callbacks are static, so the object itself travels as
  // the `self` pointer. They copy the bytes, which keeps them usable after the generating call has
  // returned, and report success with 0.
  struct Capture {
    Bytes request, publicKey, privateKey;
    static int Request(const unsigned char *der, unsigned int len, void *self) {
      static_cast<Capture *>(self)->request.assign(der, der + len);
      return 0;
    }
    static int Key(const unsigned char *pub, unsigned int pubLen, const unsigned char *priv,
                   unsigned int privLen, void *self) {
      static_cast<Capture *>(self)->publicKey.assign(pub, pub + pubLen);
      static_cast<Capture *>(self)->privateKey.assign(priv, priv + privLen);
      return 0;
    }
  } capture;
  REQUEST_OUTPUT_CALLBACK output{&Capture::Request, &capture};
  PRIVATE_KEY_CALLBACK keys{&Capture::Key, &capture};
  Name subject(NameDer({"C=US", "O=Issuing Tests", "CN=Generated"}));
  Random random(false);
  Bytes seed(RANDOM_SEED_BYTES, 0x5A);
  // The ordinary random object is seeded here, before key generation draws on it.
  ASSERT_EQ(UpdateRandomObject(random.h, seed.data(), static_cast<unsigned int>(seed.size()),
                               nullptr),
            0);
  const unsigned char password[] = "secret";
  // The password length is 6, without the terminating zero that makes the array 7 bytes long. 2048
  // is the size of the new RSA key in bits.
  ASSERT_EQ(SoftwareGenerateIARequest(&output, subject.get(), 2048, password, 6, random.h, &keys,
                                      nullptr, nullptr),
            0);
  TempDir dir;
  WriteBytes(dir.file("req.der"), capture.request);
  // A request is signed with the key it describes, so -verify needs no other file: it shows that
  // the generated private and public halves belong together.
  const CommandResult r = thkq::test::Run({"openssl", "req", "-inform", "DER", "-in", dir.file("req.der"),
                               "-verify", "-noout", "-subject"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE((r.out + r.err).find("verify OK"), std::string::npos);
  EXPECT_NE(r.out.find("CN = Generated"), std::string::npos) << r.out;
  EXPECT_FALSE(capture.privateKey.empty());
  // Missing pieces.
  EXPECT_EQ(SoftwareGenerateIARequest(nullptr, subject.get(), 2048, nullptr, 0, random.h, &keys,
                                      nullptr, nullptr),
            TK_OUTPUT_CALLBACK);
  // Each of these calls leaves out one required argument and keeps the others, so every code can
  // be tied to its cause. A null password of length 0 is passed in all three.
  EXPECT_EQ(SoftwareGenerateIARequest(&output, nullptr, 2048, nullptr, 0, random.h, &keys, nullptr,
                                      nullptr),
            TK_BAD_NAME_OBJECT);
  // Without a callback to take the private key the call fails with TK_STORE_CALLBACK, the code
  // that also stands for a key callback that fails.
  EXPECT_EQ(SoftwareGenerateIARequest(&output, subject.get(), 2048, nullptr, 0, random.h, nullptr,
                                      nullptr, nullptr),
            TK_STORE_CALLBACK);
}

}  // namespace
}  // namespace thkq::test
