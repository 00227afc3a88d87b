// Our own prepared messages received: envelopes for every content cipher,
// signatures by RSA, DSA and ECDSA signers, the CRS form and
// signedAndEnvelopedData. DSA values: an r of 19 significant bytes
// verifies, one of 21 is refused before verifying.
#include <openssl/dsa.h>

#include "tests/messages/recvworld.h"
#include "toolkit/algorithms/algid.h"

namespace thkq::test {
namespace {

Bytes Fixture(const std::string &name) { return CertDer(FixturePath(name + ".cert.pem")); }

// Shared by the tests of the file. The store is declared first and so destroyed last, after the
// two sets that were filled with a pointer to it; keep that order when adding members.
struct OwnWorld {
  Store store;
  MintedSigners minted;
  Random random;
  MeSet ra;            // the RA with its key
  YouSet recipients;   // the RA as recipient
  OwnWorld() {
    ra.Add(CertDer(FixturePath("ra.cert.pem")), FixturePath("ra.key.pem"), &store);
    recipients.Add(CertDer(FixturePath("ra.cert.pem")), &store);
  }
  // Destroyed at exit: its sets go with it.
  static OwnWorld &Get() {
    // Built on first use, so the fixtures are read once and only when a test needs them.
    static OwnWorld w;
    return w;
  }
};

// Envelope without a signer, so the me set is null and its index 0. A failed preparation is
// recorded by EXPECT, but whatever was written is still returned, and the caller's own check of
// the reception then fails too.
Bytes OurEnvelope(const Bytes &content, UINT4 dekType) {
  OwnWorld &w = OwnWorld::Get();
  MemStream in(content), out;
  EXPECT_EQ(PreparePKCSMessage(&out.io, nullptr, &in.io, nullptr, 0, w.recipients.h, 0,
                               PREP_ENVELOPE, dekType, DIGEST_SHA1, nullptr, nullptr, w.random.h,
                               nullptr, nullptr),
            0);
  return out.Data();
}

// No you set is given and no signer required, so this suits only messages that are purely
// enveloped.
Received OpenAsRa(const Bytes &message) {
  OwnWorld &w = OwnWorld::Get();
  ReceiveArgs a;
  a.me = w.ra.h;
  a.store = &w.store.ctx;
  return Receive(message, a);
}

struct DekCase {
  const char *name;
  UINT4 dekType;
};

class OwnEnvelopeTest : public ::testing::TestWithParam<DekCase> {};

TEST_P(OwnEnvelopeTest, Opens) {
  // The lengths exercise block padding: 0 gives a whole block of padding, 15 is one byte short of
  // a boundary for both 8 and 16 byte blocks, and 100001 is one byte past one (7 or 15 bytes of
  // padding).
  for (std::size_t n : {std::size_t{0}, std::size_t{15}, std::size_t{100001}}) {
    SCOPED_TRACE(n);
    const Bytes content = Pseudo(n, 12);
    const Received r = OpenAsRa(OurEnvelope(content, GetParam().dekType));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.content, content);
    // For RC2 the compared value includes the RC2TypeBits part, so a wrong effective key size
    // fails here even if the content opened.
    EXPECT_EQ(static_cast<UINT4>(r.dekType), GetParam().dekType);
  }
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    OwnDeks, OwnEnvelopeTest,
    ::testing::Values(DekCase{"DES", DEK_DES_CBC}, DekCase{"RC2_40", DEK_RC2_CBC | RC2TypeBits(40)},
                      DekCase{"RC2_128", DEK_RC2_CBC | RC2TypeBits(128)},
                      DekCase{"DES_EDE3", DEK_DES_EDE3_CBC}, DekCase{"AES128", DEK_AES128_CBC},
                      DekCase{"AES192", DEK_AES192_CBC}, DekCase{"AES256", DEK_AES256_CBC}),
    [](const auto &info) { return std::string(info.param.name); });

// A software signer of a me set.
Bytes OurSigned(const Bytes &content, const Bytes &cert, const std::string &keyPem, int digest,
                int innerType = PKCS_DATA) {
  OwnWorld &w = OwnWorld::Get();
  MeSet me;
  const unsigned int index = me.Add(cert, keyPem, &w.store);
  MemStream in(content), out;
  // Plain data goes in as raw bytes. With another inner type the input is an already encoded
  // message, such as the output of OurEnvelope, and the raw flag must stay off.
  const int flags = PREP_SIGN | (innerType == PKCS_DATA ? PREP_RAW_CONTENT : 0);
  EXPECT_EQ(PreparePKCSMessageAnyInnerContent(&out.io, nullptr, &in.io, me.h, index, nullptr, 1,
                                              flags, 0, digest, innerType, nullptr, nullptr,
                                              w.random.h, nullptr, nullptr),
            0);
  return out.Data();
}

Received VerifyOwn(const Bytes &message) {
  Store fresh;  // the signer's chain comes with the message
  YouSet peers;
  ReceiveArgs a;
  a.you = peers.h;
  a.store = &fresh.ctx;
  a.requireSigner = true;
  Received r = Receive(message, a);
  // The signer is expected in the set only after success: the set starts empty, so exactly one
  // member shows that it came from this message. Callers check the status themselves.
  if (!r.status) {
    EXPECT_EQ(MemberCount(peers.h), 1u);
  }
  return r;
}

struct SignerCase {
  const char *name;
  const char *signer;  // fixture or minted
  int digest;
};

class OwnSignedTest : public ::testing::TestWithParam<SignerCase> {};

TEST_P(OwnSignedTest, Verifies) {
  OwnWorld &w = OwnWorld::Get();
  const SignerCase &c = GetParam();
  const std::string name(c.signer);
  // Only these two certificates are minted; other names are read as fixtures. A new minted signer
  // must be added here, while its key is still looked up through Key(name) like the rest.
  const bool minted = name == "dsa1024" || name == "ec-p256";
  const Bytes cert = minted ? CertDer(w.minted.Cert(name)) : Fixture(name);
  const Bytes content = Pseudo(2500, 31);
  const Received r = VerifyOwn(OurSigned(content, cert, Key(name), c.digest));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.content, content);
  EXPECT_EQ(r.digest, c.digest);
  EXPECT_EQ(r.flags, RECV_SIGNED);
}

INSTANTIATE_TEST_SUITE_P(OwnSigners, OwnSignedTest,
                         ::testing::Values(SignerCase{"RsaSha1", "admin", DIGEST_SHA1},
                                           SignerCase{"RsaSha256", "ra", DIGEST_SHA256},
                                           SignerCase{"Dsa", "dsa1024", DIGEST_SHA1},
                                           SignerCase{"EcdsaSha256", "ec-p256", DIGEST_SHA256}),
                         [](const auto &info) { return std::string(info.param.name); });

// Ours both ways: the envelope for the RA signed by the administrator.
TEST(OwnMessages, CrsFormVerifiedThenOpened) {
  const Bytes body = Pseudo(1024, 8);
  const Bytes envelope = OurEnvelope(body, DEK_DES_EDE3_CBC);
  const Received outer =
      VerifyOwn(OurSigned(envelope, Fixture("admin"), Key("admin"), DIGEST_SHA1,
                          PKCS_ENVELOPED_DATA));
  ASSERT_EQ(outer.status, 0);
  EXPECT_EQ(outer.inner, PKCS_ENVELOPED_DATA);
  // Reception returns the contents octets without the ContentInfo wrapper or the inner element's
  // header, so they cannot be passed to OpenAsRa; the original envelope is opened below instead.
  EXPECT_EQ(outer.content, InnerContents(envelope));
  const Received opened = OpenAsRa(envelope);
  ASSERT_EQ(opened.status, 0);
  EXPECT_EQ(opened.content, body);
}

// Over data and over an envelope (its contents are the content).
TEST(OwnMessages, SignedAndEnvelopedData) {
  OwnWorld &w = OwnWorld::Get();
  const Bytes body = Pseudo(3000, 2);
  const Bytes envelope = OurEnvelope(body, DEK_AES128_CBC);
  for (int innerType : {PKCS_DATA, PKCS_ENVELOPED_DATA}) {
    SCOPED_TRACE(innerType);
    const bool data = innerType == PKCS_DATA;
    MeSet signer;
    const unsigned int index = signer.Add(Fixture("admin"), Key("admin"), &w.store);
    EXPECT_EQ(SetMeCryptoRecipient(signer.h, index, 0), 0);
    MemStream in(data ? body : envelope), out;
    ASSERT_EQ(PreparePKCSMessageAnyInnerContent(
                  &out.io, nullptr, &in.io, signer.h, index, w.recipients.h, 1,
                  PREP_ENVELOPE | PREP_SIGN | (data ? PREP_RAW_CONTENT : 0), DEK_DES_EDE3_CBC,
                  DIGEST_SHA1, innerType, nullptr, nullptr, w.random.h, nullptr, nullptr),
              0);
    YouSet peers;
    // Both sets are needed in one call: the me set holds the RA key that opens the message, and
    // the you set receives the signer.
    ReceiveArgs a;
    a.me = w.ra.h;
    a.you = peers.h;
    a.store = &w.store.ctx;
    a.requireSigner = true;
    const Received r = Receive(out.Data(), a);
    ASSERT_EQ(r.status, 0);
    // Only the outer layer is removed. For the inner envelope the result is still encrypted under
    // its own AES key, and r.inner tells the caller what it is.
    EXPECT_EQ(r.content, data ? body : InnerContents(envelope));
    EXPECT_EQ(r.inner, innerType);
    EXPECT_EQ(r.flags, RECV_SIGNED_AND_ENVELOPED);
    EXPECT_EQ(MemberCount(peers.h), 1u);
  }
}

// ---- DSA signature values -------------------------------------------------------------------

struct DsaDevice {
  EVP_PKEY *key;
  bool shortR;  // r below 2^152 (19 significant bytes), else r with its top bit set
  // Signs the digest again and again until r has the wanted shape, which works because DSA draws a
  // fresh random nonce each time. A short r turns up at least about once in 256 attempts, so 20000
  // are ample.
  static int Sign(ITEM *out, ITEM *digest, MemoryObject, POINTER device) {
    auto *d = reinterpret_cast<DsaDevice *>(device);
    for (int attempt = 0; attempt < 20000; ++attempt) {
      EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(d->key, nullptr);
      // Starts as the largest possible DER size; EVP_PKEY_sign lowers it to the real length, which
      // the decoding below depends on.
      std::size_t len = static_cast<std::size_t>(EVP_PKEY_get_size(d->key));
      Bytes der(len);
      const bool ok = ctx && EVP_PKEY_sign_init(ctx) > 0 &&
                      EVP_PKEY_sign(ctx, der.data(), &len, digest->data, digest->len) > 0;
      EVP_PKEY_CTX_free(ctx);
      if (!ok) return TK_BAD_ARGUMENT;
      const unsigned char *p = der.data();
      DSA_SIG *sig = d2i_DSA_SIG(nullptr, &p, static_cast<long>(len));
      const BIGNUM *r = nullptr, *s = nullptr;
      // r and s still belong to sig, so they must be copied out before it is freed.
      DSA_SIG_get0(sig, &r, &s);
      Bytes rs(40);
      // Padding on the left fixes each value at 20 bytes: an r of 19 significant bytes gives rs[0]
      // == 0, which the test below relies on. The output is r followed by s, without DER.
      BN_bn2binpad(r, rs.data(), 20);
      BN_bn2binpad(s, rs.data() + 20, 20);
      DSA_SIG_free(sig);
      if (d->shortR ? rs[0] != 0 : !(rs[0] & 0x80)) continue;
      out->len = 40;
      out->data = static_cast<unsigned char *>(T_malloc(40));
      std::copy(rs.begin(), rs.end(), out->data);
      return 0;
    }
    return TK_BAD_ARGUMENT;
  }
};

Bytes DsaSigned(const Bytes &content, bool shortR) {
  OwnWorld &w = OwnWorld::Get();
  const Bytes cert = CertDer(w.minted.Cert("dsa1024"));
  YouSet signer;
  const unsigned int index = signer.Add(cert, &w.store);
  // VerifyOwn begins with a fresh store, so the signer's certificate has to travel in the message.
  EXPECT_EQ(SetYouCertsIncluded(signer.h, index, 3), 0);
  DsaDevice device{LoadKey(Key("dsa1024")), shortR};
  // The context points at the local device, so device and its key must outlive the prepare call;
  // the key is freed only afterwards.
  HW_CTX hw = {nullptr, DsaDevice::Sign, reinterpret_cast<POINTER>(&device), 1, HW_KEY_DSA, 0};
  MemStream in(content), out;
  EXPECT_EQ(PreparePKCSMessageHW(&out.io, nullptr, &in.io, signer.h, index, &hw, nullptr, 1,
                                 PREP_SIGN, 0, DIGEST_SHA1, nullptr, nullptr, w.random.h, nullptr,
                                 nullptr),
            0);
  EVP_PKEY_free(device.key);
  return out.Data();
}

// The signature's r (INTEGER magnitude); with grown set, the message comes
// back with r grown past 20 significant bytes (r + 2^160), all else as it was.
Bytes DsaR(const Bytes &message, Bytes *grown = nullptr) {
  const unsigned char *p = message.data();
  PKCS7 *p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(message.size()));
  PKCS7_SIGNER_INFO *si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0);
  // d2i advances the pointer it is given, so a copy is passed and the signer info keeps its own.
  const unsigned char *q = si->enc_digest->data;
  DSA_SIG *sig = d2i_DSA_SIG(nullptr, &q, si->enc_digest->length);
  const BIGNUM *r = nullptr, *s = nullptr;
  DSA_SIG_get0(sig, &r, &s);
  // Counts significant bytes only, without the zero that DER puts before a set top bit. The copy
  // is taken before any growing, so the original r is returned in both cases.
  Bytes out(static_cast<std::size_t>(BN_num_bytes(r)));
  BN_bn2bin(r, out.data());
  if (grown) {
    // DSA_SIG_set0 frees the old pair and takes over the new one, so s is duplicated too although
    // it does not change. After that call r and s no longer point to valid numbers.
    BIGNUM *longR = BN_dup(r), *sameS = BN_dup(s);
    // r is below 2^160, so bit 160 is clear and setting it adds exactly 2^160: a 20-byte r becomes
    // 21 bytes starting with 01.
    BN_set_bit(longR, 160);
    DSA_SIG_set0(sig, longR, sameS);
    unsigned char *der = nullptr;
    const int n = i2d_DSA_SIG(sig, &der);
    ASN1_OCTET_STRING_set(si->enc_digest, der, n);
    OPENSSL_free(der);
    *grown = P7Der(p7);
  }
  DSA_SIG_free(sig);
  PKCS7_free(p7);
  return out;
}

TEST(DsaValues, ShortRVerifies) {
  const Bytes content = Pseudo(300, 3);
  const Bytes message = DsaSigned(content, true);
  // An upper bound rather than equality, since r may happen to have more than one leading zero
  // byte.
  EXPECT_LE(DsaR(message).size(), 19u);
  const Received r = VerifyOwn(message);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.content, content);
}

TEST(DsaValues, TopBitRVerifiesAndLongerIsRefused) {
  const Bytes content = Pseudo(300, 4);
  const Bytes message = DsaSigned(content, false);
  Bytes longer;
  const Bytes r = DsaR(message, &longer);
  // Must stop the test on failure, as r[0] is read next.
  ASSERT_EQ(r.size(), 20u);
  EXPECT_TRUE(r[0] & 0x80);  // 21 DER bytes
  // The unchanged message has to pass first, so that the refusal below can only come from the
  // longer r.
  EXPECT_EQ(VerifyOwn(message).status, 0);
  EXPECT_EQ(DsaR(longer).size(), 21u);
  // The exact status matters: a signature that is well formed but wrong ends as
  // TK_DIGEST_MISMATCH, so TK_BAD_ENCODING shows that the length itself was refused.
  EXPECT_EQ(VerifyOwn(longer).status, TK_BAD_ENCODING);
}

}  // namespace
}  // namespace thkq::test
