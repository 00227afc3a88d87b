// PKCS#7 reception of messages libcrypto and the OpenSSL command line made:
// the CRS form (signedData over envelopedData) verified up to the trusted
// root and opened with a software key and through the HSM callback; signed
// messages of `openssl cms` and `openssl smime` in their forms; envelopes
// for three recipients opened by each; our own prepared messages.
#include "tests/messages/recvworld.h"
#include "toolkit/messages/pkcshead.h"

namespace thkq::test {
namespace {

struct RecvWorld {
  Store store;
  static RecvWorld &Get() {
    static RecvWorld *w = new RecvWorld;
    return *w;
  }
};

Bytes Fixture(const std::string &name) { return CertDer(FixturePath(name + ".cert.pem")); }

// The inner envelope handed on by the outer reception, wrapped again.
Bytes AsEnvelopeContentInfo(const Bytes &contents) {
  ITEM c = {const_cast<unsigned char *>(contents.data()),
            static_cast<unsigned int>(contents.size())};
  ITEM out = {};
  EXPECT_EQ(PrepareContentInfoFromContentAndTypeAlloc(&out, PKCS_ENVELOPED_DATA, &c), 0);
  Bytes b(out.data, out.data + out.len);
  T_free(out.data);
  return b;
}

class CrsFormTest : public ::testing::TestWithParam<bool> {};

// The answer as the RA reads it: the outer signedData verified against the
// administrator's chain, then the inner envelope opened with the RA key.
TEST_P(CrsFormTest, VerifiedThenOpened) {
  const bool hardware = GetParam();
  Store store;
  const Bytes body = Pseudo(2048, 5);
  const Bytes envelope = LibcryptoEnvelope(body, {"ra"}, EVP_des_ede3_cbc());
  const Bytes answer = LibcryptoCrsForm(envelope, "admin", EVP_sha256());

  YouSet peers;
  ReceiveArgs outer;
  outer.you = peers.h;
  outer.store = &store.ctx;
  outer.requireSigner = true;
  AttributesObject attrs = nullptr;
  ASSERT_EQ(CreateAttributesObject(&attrs), 0);
  outer.authenticated = attrs;
  const Received signedPart = Receive(answer, outer);
  ASSERT_EQ(signedPart.status, 0);
  EXPECT_EQ(signedPart.flags, RECV_SIGNED);
  EXPECT_EQ(signedPart.inner, PKCS_ENVELOPED_DATA);
  EXPECT_EQ(signedPart.digest, DIGEST_SHA256);
  EXPECT_EQ(signedPart.version, 1);
  EXPECT_EQ(signedPart.content, InnerContents(envelope));
  // The signer joined the you set; the CRS attributes came through.
  unsigned int count = 0;
  EXPECT_EQ(GetYouMemberCount(&count, peers.h), 0);
  EXPECT_EQ(count, 1u);
  unsigned int types = 0;
  EXPECT_EQ(GetAttributeTypeCount(&types, attrs, nullptr), 0);
  EXPECT_EQ(types, 5u);
  DestroyAttributesObject(&attrs);

  const Bytes inner = AsEnvelopeContentInfo(signedPart.content);
  ReceiveArgs open;
  open.store = &store.ctx;
  MeSet me;
  YouSet keys;
  RawRsaDevice device(FixturePath("ra.key.pem"));
  HW_CTX hw = device.Context();
  if (hardware) {
    keys.Add(Fixture("ra"), &store);
    open.you = keys.h;
    open.hw = &hw;
  } else {
    me.Add(Fixture("ra"), FixturePath("ra.key.pem"), &store);
    open.me = me.h;
  }
  const Received opened = Receive(inner, open);
  ASSERT_EQ(opened.status, 0);
  EXPECT_EQ(opened.content, body);
  EXPECT_EQ(opened.flags, RECV_ENVELOPED);
  EXPECT_EQ(opened.inner, PKCS_DATA);
  EXPECT_EQ(opened.dekType, DEK_DES_EDE3_CBC);
  EXPECT_EQ(opened.recipient, 0);
  EXPECT_EQ(device.calls, hardware ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Keys, CrsFormTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Hardware" : "Software"; });

// ---- Signed messages of the command line ---------------------------------------------------

struct SignedCase {
  const char *name;
  std::vector<std::string> args;  // after the signer options
  bool detachedGiven;             // the content handed as the detached stream
  int status;
  int flags;
  int digest;
  std::string signer = "admin";  // a fixture, or a minted DSA or ECDSA signer
};

// The signer's certificate file.
std::string SignerCert(const std::string &name) {
  static const MintedSigners minted;
  return name == "dsa1024" || name == "ec-p256" ? minted.Cert(name) : Cert(name);
}

class ReceivedSignedTest : public ::testing::TestWithParam<SignedCase> {};

// Content and signer checked: the content output, the flags, the digest and
// the signer that joined the you set.
TEST_P(ReceivedSignedTest, ContentAndSigner) {
  const SignedCase &c = GetParam();
  Store store;
  const Bytes content = Pseudo(3000, 17);
  std::vector<std::string> args = {c.args[0], "-sign", "-binary", "-outform", "DER", "-signer",
                                   SignerCert(c.signer), "-inkey", Key(c.signer)};
  args.insert(args.end(), c.args.begin() + 1, c.args.end());
  const Bytes message = OpensslMessage(args, content);
  ASSERT_FALSE(message.empty());
  YouSet peers;
  ReceiveArgs a;
  a.you = peers.h;
  a.store = &store.ctx;
  if (c.detachedGiven) a.detached = &content;
  const Received r = Receive(message, a);
  ASSERT_EQ(r.status, c.status);
  if (c.status) return;
  EXPECT_EQ(r.flags, c.flags);
  EXPECT_EQ(r.digest, c.digest);
  EXPECT_EQ(r.inner, PKCS_DATA);
  if (c.flags & RECV_DIGEST_FORM) {
    // The signed digest instead of the content.
    Bytes digest(32);
    EVP_Digest(content.data(), content.size(), digest.data(), nullptr, EVP_sha256(), nullptr);
    EXPECT_EQ(r.content, digest);
  } else {
    EXPECT_EQ(r.content, content);
  }
  ASSERT_EQ(MemberCount(peers.h), 1u);
  EXPECT_EQ(MemberSubject(peers.h, 0), SubjectOf(CertDer(SignerCert(c.signer))));

  // The mode that requires a verified signer accepts exactly these.
  a.requireSigner = true;
  const Received required = Receive(message, a);
  EXPECT_EQ(required.status, (c.flags & RECV_DIGEST_FORM) ? TK_SIGNATURE_NOT_VERIFIED : 0);
}

const std::vector<std::string> kNoDetach = {"-nodetach", "-certfile", FixturePath("ca.cert.pem")};

std::vector<std::string> Args(const char *tool, std::vector<std::string> more) {
  std::vector<std::string> a = {tool};
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ReceivedSignedTest,
    ::testing::Values(
        SignedCase{"CmsAttributes", Args("cms", {"-nodetach"}), false, 0, RECV_SIGNED,
                   DIGEST_SHA256},
        SignedCase{"CmsNoAttributes", Args("cms", {"-nodetach", "-noattr"}), false, 0,
                   RECV_SIGNED, DIGEST_SHA256},
        SignedCase{"CmsSha1", Args("cms", {"-nodetach", "-md", "sha1"}), false, 0, RECV_SIGNED,
                   DIGEST_SHA1},
        SignedCase{"CmsStream", Args("cms", {"-nodetach", "-stream"}), false, 0, RECV_SIGNED,
                   DIGEST_SHA256},
        SignedCase{"CmsStreamNoAttributes", Args("cms", {"-nodetach", "-stream", "-noattr"}),
                   false, 0, RECV_SIGNED, DIGEST_SHA256},
        SignedCase{"CmsNoAttributesDsa", Args("cms", {"-nodetach", "-noattr", "-md", "sha1"}),
                   false, 0, RECV_SIGNED, DIGEST_SHA1, "dsa1024"},
        SignedCase{"CmsNoAttributesEcdsa", Args("cms", {"-nodetach", "-noattr"}), false, 0,
                   RECV_SIGNED, DIGEST_SHA256, "ec-p256"},
        SignedCase{"CmsDetachedNoAttributesEcdsa", Args("cms", {"-noattr"}), true, 0,
                   RECV_SIGNED | RECV_DETACHED, DIGEST_SHA256, "ec-p256"},
        SignedCase{"CmsDigestFormNoAttributesDsa", Args("cms", {"-noattr", "-md", "sha1"}), false,
                   TK_NOT_SUPPORTED, 0, 0, "dsa1024"},
        SignedCase{"CmsDetached", Args("cms", {}), true, 0, RECV_SIGNED | RECV_DETACHED,
                   DIGEST_SHA256},
        SignedCase{"CmsDetachedDigestForm", Args("cms", {}), false, 0, RECV_DIGEST_FORM,
                   DIGEST_SHA256},
        SignedCase{"CmsTwoSigners",
                   Args("cms", {"-nodetach", "-signer", Cert("ra"), "-inkey", Key("ra")}), false,
                   TK_BAD_ENCODING, 0, 0},
        SignedCase{"SmimeNoDetach", Args("smime", {"-nodetach", "-md", "sha256"}), false, 0,
                   RECV_SIGNED, DIGEST_SHA256},
        SignedCase{"SmimeDetached", Args("smime", {"-md", "sha256"}), true, 0,
                   RECV_SIGNED | RECV_DETACHED, DIGEST_SHA256}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Envelopes of the command line ---------------------------------------------------------

struct EnvelopeCase {
  const char *name;
  const char *tool;
  const char *cipher;
  UINT4 dekType;
};

class ReceivedEnvelopeTest : public ::testing::TestWithParam<EnvelopeCase> {};

// Three recipients: each one's key opens it; the other two go to the co set.
TEST_P(ReceivedEnvelopeTest, EachRecipientOpens) {
  const EnvelopeCase &c = GetParam();
  Store store;
  const Bytes content = Pseudo(5000, 3);
  const std::vector<std::string> who = {"ra", "admin", "ee-valid"};
  std::vector<std::string> args = {c.tool, "-encrypt", "-binary", "-outform", "DER", c.cipher};
  if (std::string(c.tool) == "cms") {
    for (const auto &w : who) args.insert(args.end(), {"-recip", Cert(w)});
  }
  std::vector<std::string> tail;
  if (std::string(c.tool) == "smime") tail = {Cert(who[0]), Cert(who[1]), Cert(who[2])};
  TempDir dir;
  WriteBytes(dir.file("content.bin"), content);
  args.insert(args.end(), {"-in", dir.file("content.bin"), "-out", dir.file("out.der")});
  args.insert(args.end(), tail.begin(), tail.end());
  Openssl(args);
  const Bytes message = ReadBytes(dir.file("out.der"));
  for (const auto &w : who) {
    SCOPED_TRACE(w);
    MeSet me;
    me.Add(Fixture(w), Key(w), &store);
    CoSetObject co = nullptr;
    ASSERT_EQ(CreateCoSet(&co), 0);
    ReceiveArgs a;
    a.me = me.h;
    a.store = &store.ctx;
    a.co = co;
    const Received r = Receive(message, a);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.content, content);
    EXPECT_EQ(r.flags, RECV_ENVELOPED);
    EXPECT_EQ(r.dekType, static_cast<int>(c.dekType));
    EXPECT_EQ(r.recipient, 0);
    unsigned int others = 0;
    EXPECT_EQ(GetCoMemberCount(&others, co), 0);
    EXPECT_EQ(others, 2u);
    DestroyCoSet(&co);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ciphers, ReceivedEnvelopeTest,
    ::testing::Values(EnvelopeCase{"CmsDes3", "cms", "-des3", DEK_DES_EDE3_CBC},
                      EnvelopeCase{"CmsAes128", "cms", "-aes128", DEK_AES128_CBC},
                      EnvelopeCase{"CmsAes256", "cms", "-aes256", DEK_AES256_CBC},
                      EnvelopeCase{"SmimeDes3", "smime", "-des3", DEK_DES_EDE3_CBC}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace thkq::test
