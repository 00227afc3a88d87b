// Messages reception refuses: content, attributes or signature changed after
// signing, a signer that cannot be found or does not chain to a trusted
// root, a forged self-signed signer with the administrator's name, no
// signer at all where one is required, an envelope for someone else, and a
// key-transport block that does not check out (which must look like a wrong
// key).
#include <openssl/rand.h>

#include <algorithm>
#include <set>

#include "tests/messages/recvworld.h"
#include "toolkit/messages/pkcshead.h"

namespace thkq::test {
namespace {

Bytes Fixture(const std::string &name) { return CertDer(FixturePath(name + ".cert.pem")); }

const Bytes kMarked = Concat(ToBytes("content marked for tampering"), Pseudo(500, 8));

Bytes CmsSigned(const std::vector<std::string> &more, const std::string &signer = "admin",
                const std::string &key = "") {
  std::vector<std::string> args = {"cms", "-sign", "-binary", "-nodetach", "-outform", "DER",
                                   "-signer", signer.find('/') == std::string::npos ? Cert(signer) : signer,
                                   "-inkey", key.empty() ? Key(signer) : key};
  args.insert(args.end(), more.begin(), more.end());
  return OpensslMessage(args, kMarked);
}

Bytes FlipAt(Bytes b, std::size_t at) {
  b[at] ^= 0x01;
  return b;
}

std::size_t Find(const Bytes &hay, const Bytes &needle) {
  auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end());
  EXPECT_NE(it, hay.end());
  return static_cast<std::size_t>(it - hay.begin());
}

Received ReceiveSigned(const Bytes &message, YouSetObject you, DbaseContext *store,
                       bool require = true) {
  ReceiveArgs a;
  a.you = you;
  a.store = store;
  a.requireSigner = require;
  return Receive(message, a);
}

TEST(Refused, ContentChangedAfterSigning) {
  Store store;
  YouSet peers;
  const Bytes message = CmsSigned({});
  EXPECT_EQ(ReceiveSigned(message, peers.h, &store.ctx).status, 0);
  const Bytes changed = FlipAt(message, Find(message, ToBytes("marked")));
  EXPECT_EQ(ReceiveSigned(changed, peers.h, &store.ctx).status, TK_DIGEST_MISMATCH);
}

TEST(Refused, AttributeOrSignatureChanged) {
  Store store;
  const Bytes envelope = LibcryptoEnvelope(Pseudo(100, 1), {"ra"}, EVP_des_ede3_cbc());
  const Bytes attribute = LibcryptoCrsForm(envelope, "admin", EVP_sha1(),
                                           [](PKCS7 *, PKCS7_SIGNER_INFO *si) {
    ASN1_TYPE *t = PKCS7_get_signed_attribute(si, OBJ_txt2nid("2.16.840.1.113733.1.9.7"));
    ASSERT_NE(t, nullptr);
    ASN1_STRING_set(t->value.printablestring, "ABCD0124", 8);
  });
  const Bytes signature = LibcryptoCrsForm(envelope, "admin", EVP_sha1(),
                                           [](PKCS7 *, PKCS7_SIGNER_INFO *si) {
    si->enc_digest->data[7] ^= 0x40;
  });
  for (const Bytes *m : {&attribute, &signature}) {
    YouSet peers;
    const Received r = ReceiveSigned(*m, peers.h, &store.ctx);
    EXPECT_EQ(r.status, TK_DIGEST_MISMATCH);
    EXPECT_EQ(MemberCount(peers.h), 0u);  // the signer left the set again
  }
}

TEST(Refused, SignerCertificateMissing) {
  Store store;
  YouSet peers;
  EXPECT_EQ(ReceiveSigned(CmsSigned({"-nocerts"}), peers.h, &store.ctx).status, TK_NOT_FOUND);
}

// The signer's chain must end at a root the you set trusts: the carried
// certificate is not stored, so no signer is found.
TEST(Refused, SignerOutsideTheYouSetsTrust) {
  Store store;
  YouSetObject untrusting = nullptr;
  ASSERT_EQ(CreateNewYouSet(&untrusting), 0);
  EXPECT_EQ(ReceiveSigned(CmsSigned({}), untrusting, &store.ctx).status, TK_NOT_FOUND);
  EXPECT_EQ(MemberCount(untrusting), 0u);
  DestroyYouSet(&untrusting);
}

// A certificates-only message has no signer: never verified.
TEST(Refused, NoSignerInfoNeverVerified) {
  Store store;
  YouSet peers;
  TempDir dir;
  Openssl({"crl2pkcs7", "-nocrl", "-certfile", Cert("admin"), "-outform", "DER", "-out",
           dir.file("certs.der")});
  const Bytes message = ReadBytes(dir.file("certs.der"));
  const Received plain = ReceiveSigned(message, peers.h, &store.ctx, false);
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.flags, RECV_CERTS_ONLY);
  EXPECT_EQ(ReceiveSigned(message, peers.h, &store.ctx).status, TK_SIGNATURE_NOT_VERIFIED);
}

// A self-signed certificate with the administrator's name and serial,
// carried by the message it signs: stored without trust, it ends no chain.
TEST(Refused, ForgedSelfSignedAdministrator) {
  Store store;
  TempDir dir;
  X509 *admin = LoadCert(Cert("admin"));
  EVP_PKEY *key = EVP_RSA_gen(2048);
  X509 *forged = X509_new();
  X509_set_version(forged, 2);
  X509_set_serialNumber(forged, X509_get_serialNumber(admin));
  X509_set_subject_name(forged, X509_get_subject_name(admin));
  X509_set_issuer_name(forged, X509_get_subject_name(admin));
  X509_set1_notBefore(forged, X509_get0_notBefore(admin));
  X509_set1_notAfter(forged, X509_get0_notAfter(admin));
  X509_set_pubkey(forged, key);
  ASSERT_GT(X509_sign(forged, key, EVP_sha256()), 0);
  FILE *f = std::fopen(dir.file("forged.pem").c_str(), "w");
  PEM_write_X509(f, forged);
  std::fclose(f);
  f = std::fopen(dir.file("forged.key").c_str(), "w");
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  X509_free(forged);
  X509_free(admin);
  EVP_PKEY_free(key);

  YouSet peers;
  const Bytes message = CmsSigned({}, dir.file("forged.pem"), dir.file("forged.key"));
  const Received r = ReceiveSigned(message, peers.h, &store.ctx);
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(MemberCount(peers.h), 0u);
  // The genuine administrator is still the one found.
  const Received genuine = ReceiveSigned(CmsSigned({}), peers.h, &store.ctx);
  EXPECT_EQ(genuine.status, 0);
}

TEST(Refused, EnvelopeForAnotherRecipient) {
  Store store;
  MeSet me;
  me.Add(Fixture("ra"), Key("ra"), &store);
  const Bytes message = LibcryptoEnvelope(Pseudo(64, 2), {"ee-valid"}, EVP_aes_128_cbc());
  ReceiveArgs a;
  a.me = me.h;
  a.store = &store.ctx;
  EXPECT_EQ(Receive(message, a).status, TK_NO_OWN_RECIPIENT);
}

// ---- Key transport that does not check out -----------------------------------------------

// The RA's envelope with its encrypted key replaced by the raw RSA image of
// a block of our making.
Bytes WithKeyBlock(const Bytes &envelope, const Bytes &block) {
  X509 *ra = LoadCert(Cert("ra"));
  EVP_PKEY *pub = X509_get0_pubkey(ra);
  Bytes ct(block.size());
  std::size_t len = ct.size();
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(pub, nullptr);
  EXPECT_TRUE(ctx && EVP_PKEY_encrypt_init(ctx) > 0 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) > 0 &&
              EVP_PKEY_encrypt(ctx, ct.data(), &len, block.data(), block.size()) > 0);
  EVP_PKEY_CTX_free(ctx);
  X509_free(ra);
  const unsigned char *p = envelope.data();
  PKCS7 *p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(envelope.size()));
  PKCS7_RECIP_INFO *ri = sk_PKCS7_RECIP_INFO_value(p7->d.enveloped->recipientinfo, 0);
  ASN1_OCTET_STRING_set(ri->enc_key, ct.data(), static_cast<int>(len));
  Bytes out = P7Der(p7);
  PKCS7_free(p7);
  return out;
}

// 00 02 PS 00 key over 256 bytes; PS of non-zero random bytes.
Bytes Type2(const Bytes &key, std::size_t psLen) {
  Bytes block = {0x00, 0x02};
  for (std::size_t i = 0; i < psLen; ++i) block.push_back(static_cast<std::uint8_t>(1 + i % 250));
  block.push_back(0x00);
  return Concat(block, key);
}

struct BlockCase {
  const char *name;
  Bytes block;
};

// Every way a block can be wrong ends as a wrong key does: the content does
// not open (its padding fails, or it comes out as something else), and no
// status tells the cases apart.
TEST(Refused, BadKeyBlockLooksLikeWrongKey) {
  Store store;
  const Bytes body = Pseudo(4000, 6);
  const Bytes envelope = LibcryptoEnvelope(body, {"ra"}, EVP_des_ede3_cbc());
  const Bytes wrongKey = Pseudo(24, 99);
  std::vector<BlockCase> cases = {
      {"WrongKey", Type2(wrongKey, 256 - 3 - 24)},
      {"BlockType1", [&] { Bytes b = Type2(wrongKey, 229); b[1] = 0x01; return b; }()},
      {"LeadingByte", [&] { Bytes b = Type2(wrongKey, 229); b[0] = 0x01; b[1] = 0x02; return b; }()},
      {"ShortPadding", Concat(Type2(wrongKey, 7), Bytes(256 - 10 - 24, 0x11))},
      {"NoSeparator", Bytes(256, 0x02)},
      {"KeyTooShort", Type2(Pseudo(16, 1), 256 - 3 - 16)},
      {"KeyTooLong", Type2(Pseudo(32, 1), 256 - 3 - 32)},
  };
  cases[4].block[0] = 0x00;
  std::set<int> failures;
  MeSet me;
  me.Add(Fixture("ra"), Key("ra"), &store);
  RawRsaDevice device(Key("ra"));
  HW_CTX hw = device.Context();
  YouSet keys;
  keys.Add(Fixture("ra"), &store);
  for (const auto &c : cases) {
    ASSERT_EQ(c.block.size(), 256u) << c.name;
    const Bytes message = WithKeyBlock(envelope, c.block);
    for (bool hardware : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (hardware ? " hardware" : " software"));
      ReceiveArgs a;
      a.store = &store.ctx;
      if (hardware) {
        a.you = keys.h;
        a.hw = &hw;
      } else {
        a.me = me.h;
      }
      const Received r = Receive(message, a);
      EXPECT_NE(r.content, body);
      if (r.status) failures.insert(r.status);
    }
  }
  // One status at most, the one of a content that does not decrypt.
  EXPECT_LE(failures.size(), 1u);
  EXPECT_EQ(failures.count(TK_HW_KEY_BLOCK), 0u);
}

// The HSM's answer must keep its leading zero byte.
TEST(Refused, HardwareAnswerWithoutLeadingZero) {
  Store store;
  const Bytes message = LibcryptoEnvelope(Pseudo(64, 2), {"ra"}, EVP_des_ede3_cbc());
  RawRsaDevice device(Key("ra"));
  device.dropLeadingZero = true;
  HW_CTX hw = device.Context();
  YouSet keys;
  keys.Add(Fixture("ra"), &store);
  ReceiveArgs a;
  a.you = keys.h;
  a.hw = &hw;
  a.store = &store.ctx;
  EXPECT_EQ(Receive(message, a).status, TK_HW_KEY_BLOCK);
}

}  // namespace
}  // namespace thkq::test
