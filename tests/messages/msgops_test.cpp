// The operations a message runs on its signer, called through the table the
// message constructor installs: slot 0 signs for a signer info (checked
// with libcrypto against the signer's certificate); slots 1 and 2 find a
// signer in the store and check a signature libcrypto made, keeping the
// member only when it checks out.
#include <openssl/x509.h>

#include <map>

#include "tests/messages/recvworld.h"
#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/messages/prepstate.h"
#include "toolkit/messages/recvstate.h"

namespace thkq::test {
namespace {

// Built on the first call and then shared by the tests below; the minted names must be the same in
// each of them, because signatures and certificates are matched by name.
const MintedSigners &Minted() {
  static const MintedSigners minted;
  return minted;
}

// Certificate files read once (each read runs the command line).
const Bytes &Der(const std::string &pemPath) {
  // A std::map keeps its elements in place when others are added, so the returned reference stays
  // good while later calls read further certificates.
  static std::map<std::string, Bytes> read;
  auto it = read.find(pemPath);
  if (it == read.end()) it = read.emplace(pemPath, CertDer(pemPath)).first;
  return it->second;
}

Bytes Sha256(const Bytes &data) {
  Bytes out(32);
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr), 1);
  return out;
}

// The AlgorithmIdentifier libcrypto writes for a NID.
Bytes AlgorithmIdOf(int nid, int paramType) {
  // The parameter type matters to the bytes: V_ASN1_NULL writes an explicit NULL after the OID,
  // while V_ASN1_UNDEF leaves the parameters out. A failed encoding gives n <= 0 and so an empty
  // result, which then fails the comparison in the test.
  X509_ALGOR *a = X509_ALGOR_new();
  X509_ALGOR_set0(a, OBJ_nid2obj(nid), paramType, nullptr);
  unsigned char *der = nullptr;
  const int n = i2d_X509_ALGOR(a, &der);
  Bytes out(der, der + (n > 0 ? n : 0));
  OPENSSL_free(der);
  X509_ALGOR_free(a);
  return out;
}

// The serial's INTEGER contents octets, as a signer info carries them.
Bytes SerialContents(const Bytes &certDer) {
  const Bytes integer = PartOf(certDer, [](X509 *x, unsigned char **d) {
    return i2d_ASN1_INTEGER(X509_get0_serialNumber(x), d);
  });
  // For example 02 02 12 34 gives 12 34. Contents of 128 octets or more would need a longer length
  // field, and this fixed offset would then leave part of it in the result.
  return Bytes(integer.begin() + 2, integer.end());  // short serials: tag and one length octet
}

Bytes Of(const ITEM &i) { return Bytes(i.data, i.data + i.len); }
// The ITEM only points into b, so b must outlive it; passing a temporary would leave a dangling
// pointer. The const_cast is there because ITEM has no const form.
ITEM ItemOf(const Bytes &b) {
  return {const_cast<unsigned char *>(b.data()), static_cast<unsigned int>(b.size())};
}

TEST(MessageOperations, ConstructorInstallsTheNamedSlots) {
  PKCS7Message m;
  ASSERT_EQ(PKCS7MessageConstructor(&m), 0);
  ASSERT_EQ(m.operations, &PKCS7_MESSAGE_OPERATION_TABLE);
  // The three slots have different signatures, so each pointer is cast to one plain function type
  // to fit a single table. They are compared here and not called through that type.
  const struct {
    const char *name;
    void (*installed)();
    void (*named)();
  } slots[] = {
      {"GetMessageSenderInfo", reinterpret_cast<void (*)()>(m.operations->GetMessageSenderInfo),
       reinterpret_cast<void (*)()>(&GetMessageSenderInfo)},
      {"AddMessageYouAndGetDigest",
       reinterpret_cast<void (*)()>(m.operations->AddMessageYouAndGetDigest),
       reinterpret_cast<void (*)()>(&AddMessageYouAndGetDigest)},
      {"AddMessageYouAndVerifySignature",
       reinterpret_cast<void (*)()>(m.operations->AddMessageYouAndVerifySignature),
       reinterpret_cast<void (*)()>(&AddMessageYouAndVerifySignature)},
  };
  for (const auto &s : slots) EXPECT_EQ(s.installed, s.named) << s.name;
  PKCS7MessageDestructor(&m);
  // The destructor also takes the table away, so a destroyed message has no operations to call.
  EXPECT_EQ(m.operations, nullptr);
}

// One prepare-side message with a me-set signer and a SHA-256 digest.
struct Signing {
  // Members are destroyed in reverse order, after the destructor body. The sender info and the
  // message are therefore released while the me set and the store they were used with still exist.
  Store store;
  MeSet me;
  PKCS7Message m;
  PREPARE_STATE st;
  PKCS7_SENDER_INFO info = {};
  Signing() {
    EXPECT_EQ(PKCS7MessageConstructor(&m), 0);
    st = PREPARE_STATE{};
    // The state points back at the message in the same object, which is why copying is deleted
    // below: a copy's st.m would still name the first object's message.
    st.m = &m;
    EXPECT_EQ(CreateDigestObject(&m.digestAlgorithm, DIGEST_SHA256), 0);
  }
  ~Signing() {
    ClearSenderInfo(&info);
    PKCS7MessageDestructor(&m);
  }
  Signing(const Signing &) = delete;
  Signing &operator=(const Signing &) = delete;
};

TEST(MessageOperations, SenderInfoSignsAsTheCertificateSays) {
  const Bytes content = ToBytes("content the signer info covers");
  const Bytes digest = Sha256(content);
  // The two key types need different identifiers: RSA is named by its key algorithm with NULL
  // parameters, ECDSA by the combined ECDSA with SHA-256 algorithm and no parameters.
  const struct {
    const char *name;
    std::string cert, key;
    Bytes algorithmId;
  } signers[] = {
      {"RSA", Cert("ra"), Key("ra"), AlgorithmIdOf(NID_rsaEncryption, V_ASN1_NULL)},
      {"ECDSA", Minted().Cert("ec-p256"), Key("ec-p256"),
       AlgorithmIdOf(NID_ecdsa_with_SHA256, V_ASN1_UNDEF)},
  };
  for (const auto &s : signers) {
    SCOPED_TRACE(s.name);
    // A new fixture for each signer, so that info starts zeroed and the me set holds just the one
    // identity.
    Signing sign;
    const Bytes &certDer = Der(s.cert);
    sign.m.meSet = sign.me.h;
    // The index returned by Add is what ties the message to this signer; without the set and the
    // index the slot has no key to sign with, as the next test shows.
    sign.m.meIndex = sign.me.Add(certDer, s.key, &sign.store);
    // The call gets both forms of the input, the digest and the bytes it was made from. The check
    // below uses the digest for both signers, so the signature has to cover the SHA-256 of exactly
    // these bytes.
    ITEM signedDer = ItemOf(content);
    ASSERT_EQ(sign.m.operations->GetMessageSenderInfo(&sign.info, &sign.st, digest.data(),
                                                      static_cast<unsigned int>(digest.size()),
                                                      &signedDer),
              0);
    EXPECT_EQ(Of(sign.info.issuer), IssuerOf(certDer));
    EXPECT_EQ(Of(sign.info.serial), SerialContents(certDer));
    EXPECT_EQ(Of(sign.info.algorithmId), s.algorithmId);

    X509 *x = LoadCert(s.cert);
    // The key is borrowed from the certificate, so it is not freed by itself, and x has to stay
    // alive until the context is done.
    EVP_PKEY *key = X509_get0_pubkey(x);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
    ASSERT_EQ(EVP_PKEY_verify_init(ctx), 1);
    // Naming the hash makes the RSA check expect a DigestInfo for SHA-256 around the digest;
    // without it the bare 32 bytes would be compared and a proper signature would fail.
    ASSERT_EQ(EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()), 1);
    EXPECT_EQ(EVP_PKEY_verify(ctx, sign.info.signature, sign.info.signatureLen, digest.data(),
                              digest.size()),
              1);
    EVP_PKEY_CTX_free(ctx);
    X509_free(x);
  }
}

TEST(MessageOperations, SenderInfoWithoutSignerRefused) {
  Signing sign;
  const Bytes digest = Sha256(ToBytes("x"));
  // The fixture's m.meSet was not filled in, so the call must fail, and signatureLen must stay 0
  // so that nobody takes the record for a signed one.
  EXPECT_NE(sign.m.operations->GetMessageSenderInfo(&sign.info, &sign.st, digest.data(), 32,
                                                    nullptr),
            0);
  EXPECT_EQ(sign.info.signatureLen, 0u);
  EXPECT_EQ(GetMessageSenderInfo(nullptr, &sign.st, digest.data(), 32, nullptr), TK_NULL_ARGUMENT);
  EXPECT_EQ(GetMessageSenderInfo(&sign.info, nullptr, digest.data(), 32, nullptr),
            TK_NULL_ARGUMENT);
  EXPECT_EQ(GetMessageSenderInfo(&sign.info, &sign.st, nullptr, 0, nullptr), TK_NULL_ARGUMENT);
}

// libcrypto's signature: RSA over the digest, ECDSA over the data.
Bytes LibcryptoSign(const std::string &keyPem, const Bytes &data, bool overDigest) {
  EVP_PKEY *key = LoadKey(keyPem);
  // The buffer is larger than either signature; len goes in as the room available and comes out as
  // the size used. The resize at the end matters most for ECDSA, whose DER signatures vary in
  // length from one to the next.
  Bytes sig(1024);
  std::size_t len = sig.size();
  // Both branches end up signing SHA-256 of data. EVP_PKEY_sign takes a finished hash, so it is
  // computed first, while EVP_DigestSign hashes the data itself; giving it the digest would hash
  // twice.
  if (overDigest) {
    const Bytes digest = Sha256(data);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
    EXPECT_EQ(EVP_PKEY_sign_init(ctx), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()), 1);
    EXPECT_EQ(EVP_PKEY_sign(ctx, sig.data(), &len, digest.data(), digest.size()), 1);
    EVP_PKEY_CTX_free(ctx);
  } else {
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    EXPECT_EQ(EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key), 1);
    EXPECT_EQ(EVP_DigestSign(md, sig.data(), &len, data.data(), data.size()), 1);
    EVP_MD_CTX_free(md);
  }
  EVP_PKEY_free(key);
  sig.resize(len);
  return sig;
}

// One receive-side message: the store holds the signers, the peer you set
// starts empty.
struct Receiving {
  // As in Signing, the store and the peer set come before the message, so they outlive the message
  // destructor that runs in the body of ~Receiving.
  Store store;
  YouSet peer;
  PKCS7Message m;
  RECEIVE_STATE st;
  Receiving() {
    EXPECT_EQ(PKCS7MessageConstructor(&m), 0);
    st = RECEIVE_STATE{};
    st.m = &m;
    st.ctx = &store.ctx;
    // No signer has been found yet. A successful slot call replaces this with the member's index,
    // which is 0 in a set that was empty.
    st.signerYouIndex = -1;
    m.peerYouSet = peer.h;
    EXPECT_EQ(CreateDigestObject(&m.digestAlgorithm, DIGEST_SHA256), 0);
    // Both certificates are in the store, so a lookup has to pick by issuer and serial and cannot
    // succeed by taking the sole entry.
    store.AddCert(Der(Cert("ra")));
    store.AddCert(Der(Minted().Cert("ec-p256")));
  }
  ~Receiving() { PKCS7MessageDestructor(&m); }
  Receiving(const Receiving &) = delete;
  Receiving &operator=(const Receiving &) = delete;
};

TEST(MessageOperations, SignerFoundAndCheckedThroughItsSlot) {
  const Bytes content = ToBytes("signed attributes stand-in");
  const Bytes digest = Sha256(content);
  const Bytes none;
  Bytes otherDigest = digest;
  // One flipped bit in the expected digest. The RSA signature itself still recovers properly, so
  // the failure must come from comparing the digests.
  otherDigest[0] ^= 1;
  const Bytes rsaSig = LibcryptoSign(Key("ra"), content, true);
  const Bytes ecSig = LibcryptoSign(Key("ec-p256"), content, false);
  Bytes badEcSig = ecSig;
  // The last byte belongs to the second integer of the DER signature, so the structure still
  // parses and it is the mathematics that must reject it.
  badEcSig[badEcSig.size() - 1] ^= 1;
  // kRecover is the RSA route, which gets the digest back out of the signature; kVerify is the
  // route for ECDSA, which can only answer whether signature and digest agree. Each key type is
  // also sent down the wrong route and must be refused for its key.
  enum Slot { kRecover, kVerify };
  const struct {
    const char *name;
    std::string cert;
    Slot slot;
    const Bytes *signature;
    const Bytes *digest;
    // A negative value stands for any non-zero status; the other values must match exactly.
    int want;
  } cases[] = {
      {"RSA recovered", Cert("ra"), kRecover, &rsaSig, &digest, 0},
      {"RSA other digest", Cert("ra"), kRecover, &rsaSig, &otherDigest, TK_DIGEST_MISMATCH},
      {"RSA through the DSA slot", Cert("ra"), kVerify, &rsaSig, &digest, TK_BAD_PUBLIC_KEY},
      {"ECDSA verified", Minted().Cert("ec-p256"), kVerify, &ecSig, &digest, 0},
      {"ECDSA altered", Minted().Cert("ec-p256"), kVerify, &badEcSig, &digest, -1},
      {"ECDSA without a digest", Minted().Cert("ec-p256"), kVerify, &ecSig, &none,
       TK_NOT_SUPPORTED},
      {"ECDSA through the RSA slot", Minted().Cert("ec-p256"), kRecover, &ecSig, &digest,
       TK_BAD_PUBLIC_KEY},
  };
  // One fixture serves all the cases, so each must leave it as it was found: the index is reset at
  // the top of the loop and a kept member is removed at the bottom.
  Receiving r;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    r.st.signerYouIndex = -1;
    const Bytes &certDer = Der(c.cert);
    // Held in named locals because the ITEMs below point into them.
    const Bytes issuer = IssuerOf(certDer), serial = SerialContents(certDer);
    PKCS7_SIGNER_FIELDS f = {};
    f.issuer = ItemOf(issuer);
    f.serial = ItemOf(serial);
    f.signature = ItemOf(*c.signature);
    const auto digestLen = static_cast<unsigned int>(c.digest->size());
    const int s =
        c.slot == kRecover
            ? r.m.operations->AddMessageYouAndGetDigest(&r.st, &f, c.digest->data(), digestLen, 1)
            : r.m.operations->AddMessageYouAndVerifySignature(&r.st, &f, c.digest->data(),
                                                              digestLen);
    if (c.want < 0) {
      EXPECT_NE(s, 0);
    } else {
      EXPECT_EQ(s, c.want);
    }
    // The signer may be looked up and added before its signature is checked, but a failure must
    // not leave it in the peer set.
    EXPECT_EQ(MemberCount(r.peer.h), s ? 0u : 1u);
    if (!s) {
      EXPECT_EQ(r.st.signerYouIndex, 0);
      EXPECT_EQ(MemberSubject(r.peer.h, 0), SubjectOf(certDer));
      // Back to an empty set, so the next case's count of 0 or 1 speaks for that case alone.
      DestroyYouSetMember(r.peer.h, 0);
    }
  }
}

TEST(MessageOperations, SignerSlotsRefuseWhatTheyCannotUse) {
  const Bytes &certDer = Der(Cert("ra"));
  const Bytes issuer = IssuerOf(certDer), serial = SerialContents(certDer);
  const Bytes digest = Sha256(ToBytes("x"));
  const Bytes unknownSerial = {0x7F, 0x01, 0x02};
  // The signature field stays zeroed in this test; each refusal has to come from something else or
  // from that absence.
  PKCS7_SIGNER_FIELDS f = {};
  f.issuer = ItemOf(issuer);
  f.serial = ItemOf(serial);
  {
    Receiving r;
    r.m.peerYouSet = nullptr;
    EXPECT_EQ(AddMessageYouAndGetDigest(&r.st, &f, digest.data(), 32, 1), TK_NOT_YOU_SET);
    // The digest is missing as well, yet the missing set is the error expected, so the order of
    // these checks is part of what is tested.
    EXPECT_EQ(AddMessageYouAndVerifySignature(&r.st, &f, nullptr, 0), TK_NOT_YOU_SET);
  }
  {
    Receiving r;
    r.st.ctx = nullptr;
    EXPECT_EQ(AddMessageYouAndGetDigest(&r.st, &f, digest.data(), 32, 1), TK_NOT_FOUND);
  }
  {
    Receiving r;
    // The issuer is one the store knows and only the serial is foreign, so matching on the issuer
    // alone would wrongly find a signer.
    PKCS7_SIGNER_FIELDS stranger = f;
    stranger.serial = ItemOf(unknownSerial);
    EXPECT_NE(AddMessageYouAndGetDigest(&r.st, &stranger, digest.data(), 32, 1), 0);
    EXPECT_EQ(MemberCount(r.peer.h), 0u);
  }
  {
    Receiving r;
    // No signature at all, and no digest for the DSA slot.
    EXPECT_NE(AddMessageYouAndGetDigest(&r.st, &f, digest.data(), 32, 1), 0);
    // The RSA key is refused before the absent digest matters. Compare the ECDSA case above, where
    // the key fits and the empty digest gives TK_NOT_SUPPORTED.
    EXPECT_EQ(AddMessageYouAndVerifySignature(&r.st, &f, nullptr, 0), TK_BAD_PUBLIC_KEY);
    EXPECT_EQ(MemberCount(r.peer.h), 0u);
    EXPECT_EQ(AddMessageYouAndGetDigest(nullptr, &f, digest.data(), 32, 1), TK_NULL_ARGUMENT);
    EXPECT_EQ(AddMessageYouAndGetDigest(&r.st, nullptr, digest.data(), 32, 1), TK_NULL_ARGUMENT);
    EXPECT_EQ(AddMessageYouAndVerifySignature(&r.st, nullptr, digest.data(), 32),
              TK_NULL_ARGUMENT);
    // A null digest is tolerated with length 0, as above, but a null pointer that claims 32 bytes
    // is an argument error.
    EXPECT_EQ(AddMessageYouAndVerifySignature(&r.st, &f, nullptr, 32), TK_NULL_ARGUMENT);
  }
}

}  // namespace
}  // namespace thkq::test
