// PKCS#7 preparation checked by the OpenSSL command line: envelopes opened by
// `openssl cms -decrypt` for every recipient and content cipher, signatures
// accepted by `openssl cms -verify` (software keys and the hardware-signing
// callbacks), the CRS form (signedData over envelopedData) and the
// certificates-only and Netscape forms.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/dsa.h>
#include <openssl/pem.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <algorithm>
#include <sstream>

#include "tests/messages/pkcsworld.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/x509/crl.h"

namespace thkq::test {
namespace {

// Lets a tag and length in hex be joined with computed octets, as in FromHex("04 14") + digest.
Bytes operator+(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// OpenSSL 3 keeps RC2 and single DES in the legacy provider. Naming a provider on the command line
// stops the default one from loading by itself, so both have to be listed.
const std::vector<std::string> kLegacy = {"-provider", "legacy", "-provider", "default"};

std::vector<std::string> With(std::vector<std::string> args,
                              const std::vector<std::string> &more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The shared world: the store, the recipients and the signers.
struct World {
  Store store;
  MintedSigners minted;
  Random random;
  // Built at the first call and never deleted, so the members outlive the tests and their
  // destructors do not run at exit. Whatever a test adds to this store is there for the tests that
  // follow in the same process.
  static World &Get() {
    static World *w = new World;
    return *w;
  }
};

Bytes Fixture(const std::string &name) { return CertDer(FixturePath(name + ".cert.pem")); }

// What one envelope preparation gives.
Bytes Envelope(const Bytes &content, YouSetObject recipients, UINT4 dekType, int flags,
               int *status = nullptr) {
  World &w = World::Get();
  MemStream in(content), out;
  // There is no signer here, hence the null set with index 0, and the version is 0, the one the
  // envelope forms take. The digest type is passed but an envelope alone has nothing to sign.
  int s = PreparePKCSMessage(&out.io, nullptr, &in.io, nullptr, 0, recipients, 0,
                             PREP_ENVELOPE | flags, dekType, DIGEST_SHA1, nullptr, nullptr,
                             w.random.h, nullptr, nullptr);
  // With a status pointer the caller judges the result. Without one a failure is recorded by
  // EXPECT, which does not stop the test, so the caller still gets whatever was written.
  if (status) {
    *status = s;
  } else {
    EXPECT_EQ(s, 0);
  }
  return out.Data();
}

// The name picks both the certificate, by which openssl finds its RecipientInfo, and the private
// key that opens it. The result is read back from a file in a directory of its own, so no earlier
// output can be taken for it.
Bytes Decrypt(const Bytes &message, const std::string &who) {
  TempDir dir;
  WriteBytes(dir.file("msg.der"), message);
  // The -binary option keeps openssl from treating the content as text and changing its line ends,
  // which would spoil the comparison of octets.
  Openssl(With({"cms", "-decrypt", "-binary", "-inform", "DER", "-in", dir.file("msg.der"),
                "-recip", FixturePath(who + ".cert.pem"), "-inkey", FixturePath(who + ".key.pem"),
                "-out", dir.file("plain.bin")},
               kLegacy));
  return ReadBytes(dir.file("plain.bin"));
}

// The name becomes part of the test's name through the lambda at the instantiation, and so may
// hold only letters, digits and underscores.
struct DekCase {
  const char *name;
  UINT4 dekType;
};

class EnvelopeTest : public ::testing::TestWithParam<DekCase> {};

TEST_P(EnvelopeTest, OpensForEveryRecipient) {
  World &w = World::Get();
  const std::vector<std::string> all = {"admin", "ee-valid", "ra"};
  for (unsigned count : {1u, 3u}) {
    YouSet you;
    // The recipients are the first names of the list, so a run with three also covers the one from
    // the run with one.
    for (unsigned i = 0; i < count; ++i) you.Add(Fixture(all[i]), &w.store);
    const Bytes content = Pseudo(1000 + count, count);
    const Bytes message = Envelope(content, you.h, GetParam().dekType, 0);
    ASSERT_FALSE(message.empty());
    // All recipients open the same message, so the content key must have been encrypted for each
    // of them and not just for the first.
    for (unsigned i = 0; i < count; ++i) {
      SCOPED_TRACE(all[i]);
      EXPECT_EQ(Decrypt(message, all[i]), content);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Deks, EnvelopeTest,
    ::testing::Values(DekCase{"DES", DEK_DES_CBC}, DekCase{"RC2_40", DEK_RC2_CBC | RC2TypeBits(40)},
                      DekCase{"RC2_64", DEK_RC2_CBC | RC2TypeBits(64)},
                      DekCase{"RC2_128", DEK_RC2_CBC | RC2TypeBits(128)},
                      DekCase{"DES_EDE3", DEK_DES_EDE3_CBC}, DekCase{"AES128", DEK_AES128_CBC},
                      DekCase{"AES192", DEK_AES192_CBC}, DekCase{"AES256", DEK_AES256_CBC}),
    [](const auto &info) { return std::string(info.param.name); });

// Content sizes around the cipher block and the 100000-byte pieces.
TEST(Envelope, SizesAcrossPiecesAndOnePiece) {
  World &w = World::Get();
  YouSet you;
  you.Add(Fixture("admin"), &w.store);
  // Zero octets give a block of padding alone. 7 and 8 lie on either side of a full DES block,
  // where the padded size goes from 8 to 16. 100000 fills one piece exactly and is a multiple of
  // both block sizes; 250001 needs a third piece and ends off a block boundary.
  for (std::size_t n : {std::size_t{0}, std::size_t{7}, std::size_t{8}, std::size_t{100000},
                        std::size_t{250001}}) {
    SCOPED_TRACE(n);
    const Bytes content = Pseudo(n, 5);
    EXPECT_EQ(Decrypt(Envelope(content, you.h, DEK_AES128_CBC, 0), "admin"), content);
    // The same sizes again with the flag that asks for one piece. Both forms must decrypt to the
    // same content, although their encodings may differ.
    EXPECT_EQ(Decrypt(Envelope(content, you.h, DEK_DES_EDE3_CBC, PREP_ONE_PIECE), "admin"),
              content);
  }
}

// A detached envelope: the encrypted content goes to the detached stream
// only, and `openssl cms -decrypt -content` opens the pair.
TEST(Envelope, Detached) {
  World &w = World::Get();
  YouSet you;
  you.Add(Fixture("admin"), &w.store);
  const Bytes content = Pseudo(150000, 12);
  MemStream in(content), out, detached;
  ASSERT_EQ(PreparePKCSMessage(&out.io, &detached.io, &in.io, nullptr, 0, you.h, 0,
                               PREP_ENVELOPE | PREP_DETACHED, DEK_AES128_CBC, DIGEST_SHA1, nullptr,
                               nullptr, w.random.h, nullptr, nullptr),
            0);
  // The content has 150000 octets, so a message this small cannot hold the encrypted content as
  // well.
  EXPECT_LT(out.Data().size(), 1000u);
  // Padding always adds at least one octet. 150000 is 9375 blocks of 16 exactly, so a whole block
  // is added and the stream must hold 9376 blocks, or 150016 octets.
  EXPECT_EQ(detached.Data().size(), (content.size() / 16 + 1) * 16);
  TempDir dir;
  WriteBytes(dir.file("msg.der"), out.Data());
  WriteBytes(dir.file("enc.bin"), detached.Data());
  Openssl({"cms", "-decrypt", "-binary", "-inform", "DER", "-in", dir.file("msg.der"), "-content",
           dir.file("enc.bin"), "-recip", FixturePath("admin.cert.pem"), "-inkey",
           FixturePath("admin.key.pem"), "-out", dir.file("plain.bin")});
  EXPECT_EQ(ReadBytes(dir.file("plain.bin")), content);
}

TEST(Envelope, RefusedRequests) {
  World &w = World::Get();
  YouSet you;
  you.Add(Fixture("admin"), &w.store);
  const Bytes content = Pseudo(10, 1);
  // Stays empty all through the test: the first case shows that the mere presence of an attributes
  // object is refused for an envelope without a signer.
  AttributesObject attrs = nullptr;
  ASSERT_EQ(CreateAttributesObject(&attrs), 0);
  // Each row asks for something an envelope cannot have, and each has its own error code, so a
  // check that fires for the wrong reason shows up as a wrong code.
  struct Case {
    const char *name;
    int flags, innerType, version;
    AttributesObject attrs;
    int want;
  } cases[] = {
      {"attributes", PREP_ENVELOPE, PKCS_DATA, 0, attrs, TK_BAD_ATTRIBUTES},
      {"one piece, not data", PREP_ENVELOPE | PREP_ONE_PIECE, PKCS_ENVELOPED_DATA, 0, nullptr,
       TK_NOT_SUPPORTED},
      {"no kind", 0x20, PKCS_DATA, 0, nullptr, TK_PREPARE_FLAGS},
      {"version", PREP_ENVELOPE, PKCS_DATA, 1, nullptr, TK_VERSION_MISMATCH},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MemStream in(content), out;
    EXPECT_EQ(PreparePKCSMessageAnyInnerContent(&out.io, nullptr, &in.io, nullptr, 0, you.h,
                                                c.version, c.flags, DEK_DES_EDE3_CBC, DIGEST_SHA1,
                                                c.innerType, c.attrs, nullptr, w.random.h, nullptr,
                                                nullptr),
              c.want);
  }
  DestroyAttributesObject(&attrs);
}


// A recipient added by a trusted public key has no certificate: its name
// and trusted data stand for the issuer and serial. Named as the
// administrator's certificate is, the envelope opens with that certificate.
TEST(Envelope, RecipientByTrustedPublicKey) {
  const Bytes admin = Fixture("admin");
  // These three must stay in scope as long as the ITEMs below, which only point into them.
  const Bytes issuer = IssuerOf(admin), serial = SerialOf(admin), spki = SpkiOf(admin);
  YouSet you;
  NameObject name = nullptr;
  const ITEM issuerItem = {const_cast<unsigned char *>(issuer.data()),
                           static_cast<unsigned int>(issuer.size())};
  ASSERT_EQ(CreateNameFromDER(&name, &issuerItem, nullptr), 0);
  const ITEM key = {const_cast<unsigned char *>(spki.data()), static_cast<unsigned int>(spki.size())};
  const ITEM trusted = {const_cast<unsigned char *>(serial.data()),
                        static_cast<unsigned int>(serial.size())};
  unsigned int index = 9;
  // The serial number is passed as the trusted data. openssl finds a RecipientInfo by issuer and
  // serial, so the decryption below succeeds only if both were written as they stand in the
  // certificate.
  ASSERT_EQ(AddYouByTrustedPublicKey(&index, you.h, &key, name, &trusted, nullptr), 0);
  // Destroyed before the envelope is prepared, so the set must not depend on the caller's name
  // object once the member has been added.
  DestroyNameObject(&name);
  const Bytes content = Pseudo(700, 14);
  EXPECT_EQ(Decrypt(Envelope(content, you.h, DEK_AES128_CBC, 0), "admin"), content);
}


// ---- Signatures ------------------------------------------------------------------------

// What `openssl cms -verify` outputs for a message (it must accept it).
Bytes Verify(const Bytes &message, const Bytes *detached = nullptr) {
  TempDir dir;
  WriteBytes(dir.file("msg.der"), message);
  // The root is the trust anchor, and the CA certificate is given as an extra one to build the
  // chain with. Verification therefore covers the path to the root as well as the signature.
  std::vector<std::string> args = {"cms", "-verify", "-binary", "-inform", "DER", "-in",
                                   dir.file("msg.der"), "-CAfile", FixturePath("root.cert.pem"),
                                   "-certfile", FixturePath("ca.cert.pem"), "-out",
                                   dir.file("out.bin")};
  // For a detached message openssl needs the content from outside. It digests these octets itself,
  // so they must be the content and not its digest.
  if (detached) {
    WriteBytes(dir.file("content.bin"), *detached);
    args.insert(args.end(), {"-content", dir.file("content.bin")});
  }
  Openssl(args);
  return ReadBytes(dir.file("out.bin"));
}

// The hardware-signing callbacks of the tests: libcrypto does the private
// operation with the key the device points at.
struct Device {
  // Owned by the device and freed with it. It stays null if the file cannot be opened or parsed,
  // which the constructor records as a test failure.
  EVP_PKEY *key = nullptr;
  // The name octets from the latest RsaBlock call. DsaSign gets no name and leaves this alone.
  Bytes lastName;
  explicit Device(const std::string &keyPem) {
    FILE *f = std::fopen(keyPem.c_str(), "r");
    if (f) {
      key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
      std::fclose(f);
    }
    EXPECT_NE(key, nullptr);
  }
  ~Device() { EVP_PKEY_free(key); }
};

// Hands a callback's result over in memory from the toolkit's allocator, since the buffer leaves
// the callback with the ITEM. The length is set last, so a failed allocation leaves it as it was.
int Allocated(ITEM *out, const Bytes &b) {
  out->data = static_cast<unsigned char *>(T_malloc(static_cast<unsigned int>(b.size())));
  if (!out->data) return TK_NO_MEMORY;
  std::copy(b.begin(), b.end(), out->data);
  out->len = static_cast<unsigned int>(b.size());
  return 0;
}

// PKCS #1 type 1 over the DigestInfo given, as the token's C_Sign does.
int RsaBlock(POINTER device, ITEM name, ITEM *out, ITEM in, int) {
  // The device comes back as the opaque pointer that SignWith stored in the HW_CTX. A hardware run
  // must therefore be given a real Device, because it is used here without a check.
  auto *d = reinterpret_cast<Device *>(device);
  d->lastName.assign(name.data, name.data + name.len);
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(d->key, nullptr);
  std::size_t len = static_cast<std::size_t>(EVP_PKEY_get_size(d->key));
  // One octet longer than the signature, which is written from the second octet on. The result
  // starts with a zero: for a 2048-bit key it has 257 octets.
  Bytes result(len + 1, 0);
  // No digest is set on the context, so libcrypto pads the input as it stands and adds no
  // DigestInfo. The input must bring its own, or the signature will not verify.
  const bool ok = ctx && EVP_PKEY_sign_init(ctx) > 0 &&
                  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
                  EVP_PKEY_sign(ctx, result.data() + 1, &len, in.data, in.len) > 0;
  EVP_PKEY_CTX_free(ctx);
  return ok ? Allocated(out, result) : TK_BAD_ARGUMENT;
}

// r and s, 20 bytes each.
int DsaSign(ITEM *out, ITEM *digest, MemoryObject, POINTER device) {
  auto *d = reinterpret_cast<Device *>(device);
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(d->key, nullptr);
  // First the greatest size a DER signature can take, then, after signing, the actual one. The
  // decoder below must be given the second.
  std::size_t len = static_cast<std::size_t>(EVP_PKEY_get_size(d->key));
  Bytes der(len);
  bool ok = ctx && EVP_PKEY_sign_init(ctx) > 0 &&
            EVP_PKEY_sign(ctx, der.data(), &len, digest->data, digest->len) > 0;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) return TK_BAD_ARGUMENT;
  const unsigned char *p = der.data();
  DSA_SIG *sig = d2i_DSA_SIG(nullptr, &p, static_cast<long>(len));
  if (!sig) return TK_BAD_ARGUMENT;
  // Both numbers belong to sig, so they are copied into rs before sig is freed.
  const BIGNUM *r = nullptr, *s = nullptr;
  DSA_SIG_get0(sig, &r, &s);
  Bytes rs(40);
  // Pads on the left with zeros, so a value that happens to be short still fills its 20 octets and
  // s always starts at offset 20. A number that needs more than 20 octets makes the call return
  // -1, and the callback reports an error.
  ok = BN_bn2binpad(r, rs.data(), 20) == 20 && BN_bn2binpad(s, rs.data() + 20, 20) == 20;
  DSA_SIG_free(sig);
  return ok ? Allocated(out, rs) : TK_BAD_ARGUMENT;
}

struct SignerCase {
  const char *name;
  const char *cert;  // fixture name, or a minted signer
  const char *key;
  int digest;
  bool hardware;
  // Used only for hardware signers. Software rows carry a value as well, which is why the ECDSA
  // row can name HW_KEY_RSA without effect.
  UINT4 hwAlgorithm;
};

// Calling rfind with position 0 is a test for a prefix: names that start with "ec-" or "dsa" are
// certificates minted for this run, all others are fixture files. The keys are fixture files in
// both cases.
std::string CertPath(const SignerCase &c) {
  const std::string n(c.cert);
  return n.rfind("ec-", 0) == 0 || n.rfind("dsa", 0) == 0 ? World::Get().minted.Cert(n)
                                                          : FixturePath(n + ".cert.pem");
}

// One signing run: a software signer from a me set, or a hardware signer
// from a you set through the callbacks.
int SignWith(const SignerCase &c, IO_CTX *out, IO_CTX *in, int flags, int innerType,
             AttributesObject attrs, Device *device = nullptr) {
  World &w = World::Get();
  const Bytes cert = CertDer(CertPath(c));
  if (c.hardware) {
    YouSet signer;
    // The signer goes into a you set, which takes a certificate and no private key; the key is
    // reachable only through the callbacks.
    const unsigned int index = signer.Add(cert, &w.store);
    // Asks for three certificates, enough for the signer, its CA and the root.
    EXPECT_EQ(SetYouCertsIncluded(signer.h, index, 3), 0);
    // The algorithm field tells the toolkit what kind of key the device has. Both callbacks are
    // always filled in, so one initializer serves RSA and DSA rows.
    HW_CTX hw = {RsaBlock, DsaSign, reinterpret_cast<POINTER>(device), 0, c.hwAlgorithm, 0};
    return PreparePKCSMessageHWAnyInnerContentType(out, nullptr, in, signer.h, index, &hw, nullptr,
                                                   1, flags, 0, c.digest, innerType, attrs,
                                                   nullptr, w.random.h, nullptr, nullptr);
  }
  // The software path: here the member is added together with its key file. Both paths pass
  // version 1, no recipients and 0 for the content cipher, since nothing is encrypted.
  MeSet me;
  const unsigned int index = me.Add(cert, FixturePath(std::string(c.key) + ".key.pem"), &w.store);
  return PreparePKCSMessageAnyInnerContent(out, nullptr, in, me.h, index, nullptr, 1, flags, 0,
                                           c.digest, innerType, attrs, nullptr, w.random.h,
                                           nullptr, nullptr);
}

class SignTest : public ::testing::TestWithParam<SignerCase> {};

TEST_P(SignTest, VerifiedWithAuthenticatedAttributes) {
  const SignerCase &c = GetParam();
  // Made for software rows too, where SignWith ignores it; it then only confirms that the key file
  // can be read.
  Device device(FixturePath(std::string(c.key) + ".key.pem"));
  // No content at all, content that fits in one piece, and content that needs three pieces of
  // 100000 octets, so the digest has to be carried from piece to piece.
  for (std::size_t n : {std::size_t{0}, std::size_t{1024}, std::size_t{230000}}) {
    SCOPED_TRACE(n);
    const Bytes content = Pseudo(n, 9);
    MemStream in(content), out;
    ASSERT_EQ(SignWith(c, &out.io, &in.io, PREP_SIGN | PREP_RAW_CONTENT, PKCS_DATA, nullptr,
                       &device),
              0);
    // OpenSSL digests the attributes as it re-encodes them (DER, SET
    // sorted): verifying proves ours were DER.
    EXPECT_EQ(Verify(out.Data()), content);
  }
}

// The hardware rows repeat the certificate and digest of a software row, so a failure in just one
// of the pair points to the callbacks or to the handling of their results.
INSTANTIATE_TEST_SUITE_P(
    Signers, SignTest,
    ::testing::Values(SignerCase{"RSA_SHA1", "ra", "ra", DIGEST_SHA1, false, HW_KEY_RSA},
                      SignerCase{"RSA_SHA256", "ra", "ra", DIGEST_SHA256, false, HW_KEY_RSA},
                      SignerCase{"DSA", "dsa1024", "dsa1024", DIGEST_SHA1, false, HW_KEY_DSA},
                      SignerCase{"ECDSA_SHA256", "ec-p256", "ec-p256", DIGEST_SHA256, false,
                                 HW_KEY_RSA},
                      SignerCase{"HW_RSA_SHA256", "ra", "ra", DIGEST_SHA256, true, HW_KEY_RSA},
                      SignerCase{"HW_DSA", "dsa1024", "dsa1024", DIGEST_SHA1, true, HW_KEY_DSA}),
    [](const auto &info) { return std::string(info.param.name); });

// Without authenticated attributes: the digest form signs the digest the
// input holds; the message is detached.
TEST(Sign, DigestFormWithoutAttributes) {
  const Bytes content = Pseudo(3000, 4);
  Bytes digest(32);
  unsigned int len = 0;
  EVP_Digest(content.data(), content.size(), digest.data(), &len, EVP_sha256(), nullptr);
  for (bool hardware : {false, true}) {
    SCOPED_TRACE(hardware);
    const SignerCase c{"RSA", "ra", "ra", DIGEST_SHA256, hardware, HW_KEY_RSA};
    Device device(FixturePath("ra.key.pem"));
    // The stream holds the 32 octets of the digest, not the 3000 of content.
    MemStream in(digest), out;
    ASSERT_EQ(SignWith(c, &out.io, &in.io, PREP_DIGEST_FORM | PREP_RAW_CONTENT, PKCS_DATA,
                       nullptr, &device),
              0);
    // openssl digests the content itself and must reach the value that was signed. A toolkit that
    // digested its input once more would produce a signature that fails here.
    EXPECT_EQ(Verify(out.Data(), &content), content);
  }
}

// The hardware key is named by the last directoryName of the signer's
// subjectAltName.
TEST(Sign, HardwareKeyName) {
  // The digest and the content do not matter here; the run exists so that RsaBlock gets called and
  // records the name it is given.
  const SignerCase c{"RSA", "ra", "ra", DIGEST_SHA1, true, HW_KEY_RSA};
  Device device(FixturePath("ra.key.pem"));
  MemStream in(Pseudo(10, 1)), out;
  ASSERT_EQ(SignWith(c, &out.io, &in.io, PREP_SIGN | PREP_RAW_CONTENT, PKCS_DATA, nullptr,
                     &device),
            0);
  // The fixture's [ra_key_name] section, built by libcrypto.
  X509_NAME *name = X509_NAME_new();
  // Length -1 means a terminated string, position -1 appends, and set 0 starts a new RDN. The
  // order of the two calls is the order in the encoding, so swapping them would change the
  // expected octets.
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char *>("Fixture Org"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char *>("Fixture RA Key"), -1, -1, 0);
  unsigned char *der = nullptr;
  const int n = i2d_X509_NAME(name, &der);
  const Bytes expected(der, der + (n > 0 ? n : 0));
  OPENSSL_free(der);
  X509_NAME_free(name);
  EXPECT_FALSE(expected.empty());
  // Compared as encoded octets, so the string types and the order of the RDNs must match as well
  // as the text.
  EXPECT_EQ(device.lastName, expected);
}


// ---- The CRS form ------------------------------------------------------------------------

// The contents octets of the EnvelopedData inside a ContentInfo, by
// libcrypto's header parser (indefinite lengths end with their 00 00).
Bytes EnvelopedContents(const Bytes &contentInfo) {
  const unsigned char *p = contentInfo.data();
  const unsigned char *end = p + contentInfo.size();
  long len = 0;
  int tag = 0, cls = 0, trailer = 0;
  // Every round steps into one element: ASN1_get_object moves p past the header to the contents.
  // Only the type OID is jumped over, since it stands before [0] and is not entered.
  for (int level = 0; level < 3; ++level) {  // SEQUENCE, [0], EnvelopedData
    if (level == 1) {  // skip the OID
      const unsigned char *oid = p;
      if (ASN1_get_object(&oid, &len, &tag, &cls, end - p) & 0x80) return {};
      p = oid + len;
    }
    const int ret = ASN1_get_object(&p, &len, &tag, &cls, end - p);
    if (ret & 0x80) return {};
    // 0x21 is the answer for a constructed element (0x20) of indefinite length (0x01). Each of
    // these closes with 00 00 at the very end of the input, so two octets are noted for every such
    // level.
    if (ret == 0x21) trailer += 2;
    else if (level == 2) return Bytes(p, p + len);
  }
  if (end - p < trailer) return {};
  // Here the innermost element is indefinite and has no length to go by, so its contents run up to
  // the zeros collected on the way. With all three levels indefinite six octets are dropped, with
  // only the innermost one two. The line above keeps the range from turning negative.
  return Bytes(p, end - trailer);
}

const char *kMessageType = "2.16.840.1.113733.1.9.2";
const char *kSenderNonce = "2.16.840.1.113733.1.9.5";
const char *kTransactionId = "2.16.840.1.113733.1.9.7";

Bytes OidContents(const char *dotted) {
  ASN1_OBJECT *o = OBJ_txt2obj(dotted, 1);
  Bytes out(OBJ_get0_data(o), OBJ_get0_data(o) + OBJ_length(o));
  ASN1_OBJECT_free(o);
  return out;
}

// The type is passed as bare OID contents, the value as a complete element with tag and length.
void AddAttribute(AttributesObject a, const char *oid, const Bytes &value) {
  const Bytes type = OidContents(oid);
  EXPECT_EQ(AddAttributeValueBER(a, type.data(), static_cast<unsigned int>(type.size()),
                                 value.data(), static_cast<unsigned int>(value.size()), nullptr),
            0);
}

// The CA-side check: the signature over the envelope (the contents octets
// of the inner EnvelopedData), the CRS attributes, then the envelope opened
// by its recipient.
TEST(CrsForm, SignedEnvelopeVerifiesAndOpens) {
  World &w = World::Get();
  const Bytes body = Pseudo(1024, 21);
  YouSet admin;
  admin.Add(Fixture("admin"), &w.store);
  const Bytes envelope = Envelope(body, admin.h, DEK_DES_EDE3_CBC, 0);

  AttributesObject attrs = nullptr;
  ASSERT_EQ(CreateAttributesObject(&attrs), 0);
  // The three values are whole elements: PrintableStrings of 2 and 8 octets (tag 13), then an
  // OCTET STRING of 16 (04 10).
  AddAttribute(attrs, kMessageType, FromHex("13 02 31 39"));
  AddAttribute(attrs, kTransactionId, FromHex("13 08 41 42 43 44 30 31 32 33"));
  AddAttribute(attrs, kSenderNonce, FromHex("04 10") + Pseudo(16, 2));
  // Both rounds use the same attributes object. Preparation must not leave its own attributes in
  // it, or the second round would start from a different set.
  for (bool hardware : {false, true}) {
    SCOPED_TRACE(hardware);
    const SignerCase c{"RSA", "ra", "ra", DIGEST_SHA1, hardware, HW_KEY_RSA};
    Device device(FixturePath("ra.key.pem"));
    MemStream in(envelope), out;
    ASSERT_EQ(SignWith(c, &out.io, &in.io, PREP_SIGN, PKCS_ENVELOPED_DATA, attrs, &device), 0);
    const Bytes message = out.Data();

    TempDir dir;
    WriteBytes(dir.file("msg.der"), message);
    // The signature covers the contents octets of the inner EnvelopedData, without its tag and
    // length, so this is what openssl has to be given as content.
    WriteBytes(dir.file("content.bin"), EnvelopedContents(envelope));
    // The -noverify option leaves out the check of the signer's certificate chain; the signature
    // over content and attributes is still checked.
    Openssl({"smime", "-verify", "-binary", "-inform", "DER", "-in", dir.file("msg.der"),
             "-content", dir.file("content.bin"), "-noverify", "-out", dir.file("out.bin")});
    EXPECT_EQ(ReadBytes(dir.file("out.bin")), ReadBytes(dir.file("content.bin")));

    // The attributes and the inner envelope, by libcrypto.
    const unsigned char *p = message.data();
    PKCS7 *p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(message.size()));
    ASSERT_NE(p7, nullptr);
    ASSERT_TRUE(PKCS7_type_is_signed(p7));
    // Points into p7 and is not freed by itself. It has to be encoded again before PKCS7_free
    // below.
    PKCS7 *inner = p7->d.sign->contents;
    ASSERT_TRUE(PKCS7_type_is_enveloped(inner));
    PKCS7_SIGNER_INFO *si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0);
    ASSERT_NE(si, nullptr);
    std::vector<std::string> seen;
    for (int i = 0; i < X509at_get_attr_count(si->auth_attr); ++i) {
      char text[64];
      OBJ_obj2txt(text, sizeof text, X509_ATTRIBUTE_get0_object(X509at_get_attr(si->auth_attr, i)),
                  1);
      seen.emplace_back(text);
    }
    std::sort(seen.begin(), seen.end());
    // In string order, to match the sort. The first two, contentType and messageDigest, were added
    // during preparation; the other three came from the caller. Comparing the whole list also
    // rules out duplicates and extra attributes.
    EXPECT_EQ(seen, (std::vector<std::string>{"1.2.840.113549.1.9.3", "1.2.840.113549.1.9.4",
                                               kMessageType, kSenderNonce, kTransactionId}));
    unsigned char *der = nullptr;
    const int n = i2d_PKCS7(inner, &der);
    const Bytes innerDer(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    PKCS7_free(p7);
    // The inner envelope was encoded anew by libcrypto and must still open, so it survived the
    // signing intact.
    EXPECT_EQ(Decrypt(innerDer, "admin"), body);
  }
  DestroyAttributesObject(&attrs);
}

// Attributes the caller gives are checked against the message.
TEST(Sign, CallerAttributesChecked) {
  const Bytes content = Pseudo(100, 3);
  Bytes digest(20);
  SHA1(content.data(), content.size(), digest.data());
  Bytes other = digest;
  // One changed bit gives a digest of the right form and length with the wrong value, so the
  // refusal must come from comparing it with the content.
  other[0] ^= 1;
  // The values are full elements: 04 14 starts an OCTET STRING of 20 octets, a SHA-1 digest, and
  // 06 09 an OID of nine. The two OIDs end in 01 for data and 02 for signedData, and only the
  // first agrees with the content signed here.
  struct Case {
    const char *name;
    std::vector<std::pair<const char *, Bytes>> attributes;
    int want;
  } cases[] = {
      {"matching digest and type",
       {{"1.2.840.113549.1.9.4", FromHex("04 14") + digest},
        {"1.2.840.113549.1.9.3", FromHex("06 09 2A 86 48 86 F7 0D 01 07 01")}},
       0},
      {"other digest", {{"1.2.840.113549.1.9.4", FromHex("04 14") + other}}, TK_BAD_ATTRIBUTES},
      {"other type", {{"1.2.840.113549.1.9.3", FromHex("06 09 2A 86 48 86 F7 0D 01 07 02")}},
       TK_BAD_ATTRIBUTES},
      {"two types",
       {{"1.2.840.113549.1.9.3", FromHex("06 09 2A 86 48 86 F7 0D 01 07 01")},
        {"1.2.840.113549.1.9.3", FromHex("06 09 2A 86 48 86 F7 0D 01 07 02")}},
       TK_BAD_ATTRIBUTES},
  };
  const SignerCase c{"RSA", "ra", "ra", DIGEST_SHA1, false, HW_KEY_RSA};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    AttributesObject attrs = nullptr;
    ASSERT_EQ(CreateAttributesObject(&attrs), 0);
    for (const auto &[oid, value] : k.attributes) AddAttribute(attrs, oid, value);
    MemStream in(content), out;
    EXPECT_EQ(SignWith(c, &out.io, &in.io, PREP_SIGN | PREP_RAW_CONTENT, PKCS_DATA, attrs), k.want);
    // Only the accepted message is verified; for the others the refusal is the whole result.
    if (k.want == 0) {
      EXPECT_EQ(Verify(out.Data()), content);
    }
    DestroyAttributesObject(&attrs);
  }
}


// ---- Other forms, read by `openssl asn1parse` ----------------------------------------------

// The OBJECT lines of `openssl asn1parse` (names as it prints them) and
// the count of lines holding a text.
struct Parsed {
  std::vector<std::string> objects;
  std::string text;
  // Counts occurrences in the whole output and not lines. That is the same number as long as the
  // text searched for appears at most once in a line.
  int Count(const std::string &what) const {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
      ++n;
    return n;
  }
};

Parsed Asn1Parse(const Bytes &der) {
  TempDir dir;
  WriteBytes(dir.file("m.der"), der);
  Parsed p;
  p.text = Openssl({"asn1parse", "-inform", "DER", "-in", dir.file("m.der")});
  std::istringstream lines(p.text);
  for (std::string line; std::getline(lines, line);) {
    // The label is 25 characters long with its padding and colon, so the substring below starts at
    // the object's name. The match depends on the exact column layout of asn1parse.
    const auto at = line.find("prim: OBJECT            :");
    if (at != std::string::npos) p.objects.push_back(line.substr(at + 25));
  }
  return p;
}

// The signer is always the RA with its software key. Forms that carry no content are called with
// empty octets, and forms without an envelope ignore the cipher passed here.
int PrepareOther(IO_CTX *out, int flags, int version, YouSetObject recipients,
                 const Bytes &content) {
  World &w = World::Get();
  MeSet me;
  const unsigned int index = me.Add(Fixture("ra"), FixturePath("ra.key.pem"), &w.store);
  MemStream in(content);
  return PreparePKCSMessage(out, nullptr, &in.io, me.h, index, recipients, version, flags,
                            DEK_DES_EDE3_CBC, DIGEST_SHA1, nullptr, nullptr, w.random.h, nullptr,
                            nullptr);
}

// The kind is the openssl subcommand that reads the message. The subject lines are kept in the
// order printed, so a comparison also checks the order of the certificates.
std::vector<std::string> Subjects(const Bytes &der, const char *kind) {
  TempDir dir;
  WriteBytes(dir.file("m.der"), der);
  std::vector<std::string> out;
  std::istringstream lines(
      Openssl({kind, "-inform", "DER", "-in", dir.file("m.der"), "-print_certs", "-noout"}));
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("subject=", 0) == 0) out.push_back(line);
  return out;
}

// Signer first, then its issuer, then the root. The strings follow the one-line name format of the
// openssl tool, spaces included.
const std::vector<std::string> kChain = {
    "subject=C = US, O = Fixture Org, OU = Registration, CN = Fixture RA",
    "subject=C = US, O = Fixture Org, OU = Issuing, CN = Fixture CA",
    "subject=C = US, O = Fixture Org, CN = Fixture Root CA"};

TEST(OtherForms, CertificatesOnly) {
  MemStream out;
  ASSERT_EQ(PrepareOther(&out.io, PREP_CERTS_ONLY, 1, nullptr, {}), 0);
  const Parsed p = Asn1Parse(out.Data());
  ASSERT_GE(p.objects.size(), 2u);
  EXPECT_EQ(p.objects[0], "pkcs7-signedData");
  EXPECT_EQ(p.objects[1], "pkcs7-data");
  // Empty digestAlgorithms and signerInfos.
  EXPECT_EQ(p.Count("l=   0 cons: SET"), 2);
  // Together the two counts say that there are exactly two empty SETs and that both lie at depth
  // 3. Depth 0 is the ContentInfo, 1 is [0], 2 the SignedData, so depth 3 holds its direct fields.
  EXPECT_EQ(p.Count("d=3  hl=2 l=   0 cons: SET"), 2);
  EXPECT_EQ(Subjects(out.Data(), "pkcs7"), kChain);
}

// Flag 0x200: the signerInfos SET, and so the elements around it, with
// indefinite lengths (the content's [0] has one whenever content streams).
// Read back by asn1parse and `openssl cms -cmsout -print`; verified where
// signed.
TEST(OtherForms, IndefiniteLengths) {
  World &w = World::Get();
  YouSet admin;
  admin.Add(Fixture("admin"), &w.store);
  const Bytes content = Pseudo(3000, 11);
  // The first and third rows leave the flag out, so they show that the indefinite SET comes from
  // the flag and not from the form as such.
  struct Case {
    const char *name;
    int flags;
    YouSetObject recipients;
  } cases[] = {
      {"signedData", PREP_SIGN, nullptr},
      {"signedData, indefinite", PREP_SIGN | PREP_INDEFINITE, nullptr},
      {"certificates only", PREP_CERTS_ONLY, nullptr},
      {"certificates only, indefinite", PREP_CERTS_ONLY | PREP_INDEFINITE, nullptr},
      {"signedAndEnvelopedData, indefinite", PREP_SIGN | PREP_ENVELOPE | PREP_INDEFINITE, admin.h},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MemStream out;
    ASSERT_EQ(PrepareOther(&out.io, c.flags, 1, c.recipients, content), 0);
    const bool indefinite = c.flags & PREP_INDEFINITE;
    const Parsed p = Asn1Parse(out.Data());
    // The signerInfos SET is the only SET of the body written so.
    EXPECT_EQ(p.Count("d=3  hl=2 l=inf  cons: SET"), indefinite ? 1 : 0);
    if (indefinite) {
      // The outermost SEQUENCE must turn indefinite too, since it cannot state a length when an
      // element inside it has none.
      EXPECT_EQ(p.Count("d=0  hl=2 l=inf  cons: SEQUENCE"), 1);
    }
    if (c.recipients) continue;  // CMS has no signedAndEnvelopedData
    TempDir dir;
    WriteBytes(dir.file("m.der"), out.Data());
    const std::string printed =
        Openssl({"cms", "-cmsout", "-print", "-inform", "DER", "-in", dir.file("m.der")});
    EXPECT_NE(printed.find("signerInfos:"), std::string::npos);
    if (c.flags & PREP_SIGN) {
      EXPECT_NE(printed.find("d.signedData:"), std::string::npos);
      // Indefinite lengths in the wrapping must not affect what is signed, so both signed rows
      // have to verify.
      EXPECT_EQ(Verify(out.Data()), content);
    }
  }
}

TEST(OtherForms, NetscapeCertificateSequence) {
  MemStream out;
  ASSERT_EQ(PrepareOther(&out.io, PREP_NETSCAPE, 1, nullptr, {}), 0);
  const Parsed p = Asn1Parse(out.Data());
  ASSERT_FALSE(p.objects.empty());
  EXPECT_EQ(p.objects[0], "Netscape Certificate Sequence");
  // The three certificates of the signer's chain in the SEQUENCE OF.
  EXPECT_EQ(p.Count("d=3  hl=4 l="), 3);
}

// A signedAndEnvelopedData opened by libcrypto alone: the content key
// from the recipient's RecipientInfo, the content and the encrypted digest
// decrypted with it (RFC 2315 11.1: the same key and IV), the signature
// checked over the content's digest with the signer's certificate.
struct Opened {
  int innerNid = 0;
  Bytes content;
  // Stays false if the key, the content or the signature cannot be recovered, so a caller needs no
  // separate status.
  bool signatureVerifies = false;
};

Opened OpenSignedAndEnveloped(const Bytes &der, const std::string &recipient,
                              const std::string &signer, const EVP_MD *md) {
  Opened o;
  const unsigned char *p = der.data();
  PKCS7 *p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(der.size()));
  // Checked before p7->d is touched: it is a union, and its signed_and_enveloped member is valid
  // for this content type only. PKCS7_free accepts a null pointer, so both failures share one
  // exit.
  if (!p7 || OBJ_obj2nid(p7->type) != NID_pkcs7_signedAndEnveloped) {
    PKCS7_free(p7);
    ADD_FAILURE() << "no signedAndEnvelopedData";
    return o;
  }
  PKCS7_SIGN_ENVELOPE *se = p7->d.signed_and_enveloped;
  o.innerNid = OBJ_obj2nid(se->enc_data->content_type);
  // Returns void * so that one lambda can load both kinds of object. The cast at the call has to
  // match the flag: true gives an EVP_PKEY, false an X509.
  auto load = [](const std::string &name, bool key) {
    FILE *f = std::fopen(FixturePath(name + (key ? ".key.pem" : ".cert.pem")).c_str(), "r");
    void *v = key ? static_cast<void *>(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr))
                  : static_cast<void *>(PEM_read_X509(f, nullptr, nullptr, nullptr));
    if (f) std::fclose(f);
    return v;
  };
  X509 *rcert = static_cast<X509 *>(load(recipient, false));
  EVP_PKEY *rkey = static_cast<EVP_PKEY *>(load(recipient, true));
  X509 *scert = static_cast<X509 *>(load(signer, false));
  // 512 octets are the block of a 4096-bit RSA key.
  Bytes key(512);
  std::size_t keyLen = 0;
  for (int i = 0; i < sk_PKCS7_RECIP_INFO_num(se->recipientinfo); ++i) {
    PKCS7_RECIP_INFO *ri = sk_PKCS7_RECIP_INFO_value(se->recipientinfo, i);
    // Issuer and serial number must both match. Serial numbers are unique only within one issuer.
    if (X509_NAME_cmp(ri->issuer_and_serial->issuer, X509_get_issuer_name(rcert)) ||
        ASN1_INTEGER_cmp(ri->issuer_and_serial->serial, X509_get0_serialNumber(rcert))) {
      continue;
    }
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(rkey, nullptr);
    // EVP_PKEY_decrypt reads this as the room in the buffer and replaces it with the length of the
    // key, so it has to be set again before every call.
    keyLen = key.size();
    if (!ctx || EVP_PKEY_decrypt_init(ctx) <= 0 ||
        EVP_PKEY_decrypt(ctx, key.data(), &keyLen, ri->enc_key->data,
                         static_cast<std::size_t>(ri->enc_key->length)) <= 0) {
      // Zero means no usable key. The block below is then skipped, and the result keeps its empty
      // content and failed signature.
      keyLen = 0;
    }
    EVP_PKEY_CTX_free(ctx);
  }
  const EVP_CIPHER *cipher = EVP_get_cipherbyobj(se->enc_data->algorithm->algorithm);
  const ASN1_TYPE *param = se->enc_data->algorithm->parameter;
  auto decrypt = [&](const ASN1_OCTET_STRING *in) {
    // The extra 32 octets leave room for the block that the update call may write beyond its input
    // length.
    Bytes out(static_cast<std::size_t>(in->length) + 32);
    int n = 0, tail = 0;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    const bool ok = cipher && param && param->type == V_ASN1_OCTET_STRING &&
                    EVP_DecryptInit_ex(ctx, cipher, nullptr, key.data(),
                                       param->value.octet_string->data) == 1 &&
                    EVP_DecryptUpdate(ctx, out.data(), &n, in->data, in->length) == 1 &&
                    EVP_DecryptFinal_ex(ctx, out.data() + n, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    // Wrong padding, the usual sign of a wrong key, gives empty octets and not a partly decrypted
    // buffer.
    out.resize(ok ? static_cast<std::size_t>(n + tail) : 0);
    return out;
  };
  if (keyLen && se->enc_data->enc_data) {
    o.content = decrypt(se->enc_data->enc_data);
    PKCS7_SIGNER_INFO *si = sk_PKCS7_SIGNER_INFO_value(se->signer_info, 0);
    const Bytes signature = si ? decrypt(si->enc_digest) : Bytes{};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLen = 0;
    EVP_Digest(o.content.data(), o.content.size(), digest, &digestLen, md, nullptr);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(X509_get0_pubkey(scert), nullptr);
    o.signatureVerifies = ctx && EVP_PKEY_verify_init(ctx) > 0 &&
                          EVP_PKEY_CTX_set_signature_md(ctx, md) > 0 &&
                          EVP_PKEY_verify(ctx, signature.data(), signature.size(), digest,
                                          digestLen) == 1;
    EVP_PKEY_CTX_free(ctx);
  }
  OPENSSL_cleanse(key.data(), key.size());
  X509_free(rcert);
  X509_free(scert);
  EVP_PKEY_free(rkey);
  PKCS7_free(p7);
  return o;
}

// Over data and over the other inner types (a ContentInfo the OpenSSL
// command line made): no attributes, the signature over the content's
// digest; read by asn1parse and opened by libcrypto.
TEST(OtherForms, SignedAndEnvelopedData) {
  World &w = World::Get();
  const Bytes data = Pseudo(500, 8);
  TempDir dir;
  WriteBytes(dir.file("data.bin"), data);
  // Adds the options that all the commands share. Each call overwrites inner.der and reads it at
  // once, so the cases can be made one after another in the same directory.
  auto made = [&](std::vector<std::string> args) {
    args.insert(args.end(), {"-binary", "-outform", "DER", "-in", dir.file("data.bin"), "-out",
                             dir.file("inner.der")});
    Openssl(args);
    return ReadBytes(dir.file("inner.der"));
  };
  struct Case {
    const char *name;
    int innerType;
    int innerNid;
    const char *innerName;  // as asn1parse names it
    Bytes input;
  } cases[] = {
      {"data", PKCS_DATA, NID_pkcs7_data, "pkcs7-data", data},
      {"signedData", PKCS_SIGNED_DATA, NID_pkcs7_signed, "pkcs7-signedData",
       made({"cms", "-sign", "-nodetach", "-signer", FixturePath("ee-valid.cert.pem"), "-inkey",
             FixturePath("ee-valid.key.pem")})},
      {"envelopedData", PKCS_ENVELOPED_DATA, NID_pkcs7_enveloped, "pkcs7-envelopedData",
       made({"cms", "-encrypt", "-aes128", "-recip", FixturePath("ee-valid.cert.pem")})},
      {"digestedData", PKCS_DIGESTED_DATA, NID_pkcs7_digest, "pkcs7-digestData",
       made({"cms", "-digest_create"})},
  };
  YouSet admin;
  admin.Add(Fixture("admin"), &w.store);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MeSet me;
    const unsigned int index = me.Add(Fixture("ra"), FixturePath("ra.key.pem"), &w.store);
    MemStream in(c.input), out;
    // Data goes in as bare octets, hence the raw flag. The other types are read from the
    // ContentInfo that openssl made, and their type is checked against the one asked for.
    const int raw = c.innerType == PKCS_DATA ? PREP_RAW_CONTENT : 0;
    ASSERT_EQ(PreparePKCSMessageAnyInnerContent(&out.io, nullptr, &in.io, me.h, index, admin.h, 1,
                                                PREP_SIGN | PREP_ENVELOPE | raw, DEK_DES_EDE3_CBC,
                                                DIGEST_SHA1, c.innerType, nullptr, nullptr,
                                                w.random.h, nullptr, nullptr),
              0);
    const Parsed p = Asn1Parse(out.Data());
    ASSERT_FALSE(p.objects.empty());
    EXPECT_EQ(p.objects.front(), "pkcs7-signedAndEnvelopedData");
    // Two recipients (the administrator, and the signer itself), the three
    // carried certificates' keys and the signer; the digest algorithm twice.
    EXPECT_EQ(std::count(p.objects.begin(), p.objects.end(), "rsaEncryption"), 6);
    EXPECT_EQ(std::count(p.objects.begin(), p.objects.end(), "sha1"), 2);
    EXPECT_EQ(std::count(p.objects.begin(), p.objects.end(), "des-ede3-cbc"), 1);
    EXPECT_EQ(std::count(p.objects.begin(), p.objects.end(), c.innerName), 1);
    // No attributes: neither contentType nor messageDigest.
    EXPECT_EQ(p.Count("contentType"), 0);
    EXPECT_EQ(p.Count("messageDigest"), 0);
    const Opened o = OpenSignedAndEnveloped(out.Data(), "admin", "ra", EVP_sha1());
    EXPECT_EQ(o.innerNid, c.innerNid);
    // For types other than data the content is the contents octets of the inner SEQUENCE, without
    // tag and length. EnvelopedContents also serves signedData and digestedData, as it looks at
    // the three wrappers and not at the type.
    EXPECT_EQ(o.content, c.innerType == PKCS_DATA ? data : EnvelopedContents(c.input));
    EXPECT_TRUE(o.signatureVerifies);
  }
}

// Data in a ContentInfo, its OCTET STRING in one piece or in segments
// (`openssl cms -data_create`, with -stream the constructed form): signed
// and enveloped over its octets.
TEST(Prepare, DataContentInfoInEitherForm) {
  World &w = World::Get();
  const Bytes data = Pseudo(150000, 19);
  TempDir dir;
  WriteBytes(dir.file("data.bin"), data);
  YouSet admin;
  admin.Add(Fixture("admin"), &w.store);
  const SignerCase c{"RSA", "ra", "ra", DIGEST_SHA256, false, HW_KEY_RSA};
  for (bool segments : {false, true}) {
    SCOPED_TRACE(segments);
    std::vector<std::string> args = {"cms", "-data_create", "-binary", "-outform", "DER", "-in",
                                     dir.file("data.bin"), "-out", dir.file("info.der")};
    if (segments) args.push_back("-stream");
    Openssl(args);
    const Bytes info = ReadBytes(dir.file("info.der"));
    // Makes sure that openssl really wrote the form this round is about; otherwise both rounds
    // could pass on the same kind of input.
    EXPECT_EQ(Asn1Parse(info).Count("cons: OCTET STRING"), segments ? 1 : 0);
    MemStream in(info), signedOut;
    ASSERT_EQ(SignWith(c, &signedOut.io, &in.io, PREP_SIGN, PKCS_DATA, nullptr), 0);
    EXPECT_EQ(Verify(signedOut.Data()), data);
    // A second stream over the same octets, because the signing call has already read the first
    // one to its end.
    MemStream again(info), envelopeOut;
    ASSERT_EQ(PreparePKCSMessageAnyInnerContent(&envelopeOut.io, nullptr, &again.io, nullptr, 0,
                                                admin.h, 0, PREP_ENVELOPE, DEK_AES128_CBC,
                                                DIGEST_SHA1, PKCS_DATA, nullptr, nullptr,
                                                w.random.h, nullptr, nullptr),
              0);
    EXPECT_EQ(Decrypt(envelopeOut.Data(), "admin"), data);
  }
}

// ---- The first signer of a signedData ------------------------------------------------------

TEST(SignerInfo, FirstSignersIssuerAndSerial) {
  World &w = World::Get();
  TempDir dir;
  WriteBytes(dir.file("data.bin"), Pseudo(50, 1));
  // One made by `openssl cms -sign` (DER), one of ours.
  Openssl({"cms", "-sign", "-binary", "-nodetach", "-in", dir.file("data.bin"), "-signer",
           FixturePath("ee-valid.cert.pem"), "-inkey", FixturePath("ee-valid.key.pem"),
           "-outform", "DER", "-out", dir.file("theirs.der")});
  const SignerCase c{"RSA", "ra", "ra", DIGEST_SHA1, false, HW_KEY_RSA};
  MemStream in(Pseudo(50, 1)), ours;
  ASSERT_EQ(SignWith(c, &ours.io, &in.io, PREP_SIGN | PREP_RAW_CONTENT, PKCS_DATA, nullptr), 0);
  YouSet admin;
  admin.Add(Fixture("admin"), &w.store);
  MemStream certsOnly;
  ASSERT_EQ(PrepareOther(&certsOnly.io, PREP_CERTS_ONLY, 1, nullptr, {}), 0);
  // A message with certificates but no signer is a signedData in form, yet it gets the same answer
  // as an envelope: there is no signer to report. Empty input counts as a missing argument and not
  // as bad encoding.
  struct Case {
    const char *name;
    Bytes message;
    const char *signer;
    int want;
  } cases[] = {
      {"openssl", ReadBytes(dir.file("theirs.der")), "ee-valid", 0},
      {"ours", ours.Data(), "ra", 0},
      {"enveloped", Envelope(Pseudo(5, 1), admin.h, DEK_AES128_CBC, 0), nullptr,
       TK_NOT_SIGNED_DATA},
      {"no signer", certsOnly.Data(), nullptr, TK_NOT_SIGNED_DATA},
      {"empty", {}, nullptr, TK_NULL_ARGUMENT},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    ITEM issuer{}, serial{};
    const ITEM message = {const_cast<unsigned char *>(k.message.data()),
                          static_cast<unsigned int>(k.message.size())};
    EXPECT_EQ(GetPKCS7SignerInfo(&issuer, &serial, &message), k.want);
    // Has to come before the lines below: the failing rows have a null signer, from which no
    // fixture name can be made.
    if (k.want) continue;
    const Bytes cert = Fixture(k.signer);
    EXPECT_EQ(Bytes(issuer.data, issuer.data + issuer.len), IssuerOf(cert));
    EXPECT_EQ(Bytes(serial.data, serial.data + serial.len), SerialOf(cert));
  }
}

// Content read from a file in pieces: a CRS-form request from file streams
// (several pieces of content), checked as above.
TEST(Streaming, CrsFormThroughFiles) {
  World &w = World::Get();
  TempDir dir;
  // 212345 octets: two full pieces and a third that is not full.
  const Bytes body = Pseudo(2 * 100000 + 12345, 77);
  WriteBytes(dir.file("body.bin"), body);
  YouSet admin;
  admin.Add(Fixture("admin"), &w.store);
  {
    // The streams live in a block of their own, so they are closed and the output is flushed
    // before the file is read by the next step. The same holds for the signing block below.
    FileStream in(dir.file("body.bin"), "rb"), out(dir.file("env.der"), "wb");
    ASSERT_EQ(PreparePKCSMessage(&out.io, nullptr, &in.io, nullptr, 0, admin.h, 0, PREP_ENVELOPE,
                                 DEK_DES_EDE3_CBC, DIGEST_SHA1, nullptr, nullptr, w.random.h,
                                 nullptr, nullptr),
              0);
  }
  {
    const SignerCase c{"RSA", "ra", "ra", DIGEST_SHA256, false, HW_KEY_RSA};
    FileStream in(dir.file("env.der"), "rb"), out(dir.file("msg.der"), "wb");
    ASSERT_EQ(SignWith(c, &out.io, &in.io, PREP_SIGN, PKCS_ENVELOPED_DATA, nullptr), 0);
  }
  const Bytes envelope = ReadBytes(dir.file("env.der"));
  EXPECT_EQ(Decrypt(envelope, "admin"), body);
  WriteBytes(dir.file("content.bin"), EnvelopedContents(envelope));
  // The signer's digest was computed while the envelope was read in pieces. openssl computes it
  // over the contents octets in one go, and the two must agree.
  Openssl({"smime", "-verify", "-binary", "-inform", "DER", "-in", dir.file("msg.der"),
           "-content", dir.file("content.bin"), "-noverify", "-out", dir.file("out.bin")});
  EXPECT_EQ(ReadBytes(dir.file("out.bin")), ReadBytes(dir.file("content.bin")));
}


// ---- Recipients in batches and failures ----------------------------------------------------

struct Batches {
  std::vector<std::string> names;
  // The index of the next name to load. It carries over between calls, so one object serves one
  // pass through the recipients.
  std::size_t next = 0;
  Store *store = nullptr;
};

// Loads one recipient per call until the names are used up.
int LoadBatch(YouSetObject set, void *user, ERROR_CTX *, A_SURRENDER_CTX *) {
  auto *b = static_cast<Batches *>(user);
  // Returning 0 without adding a member is how the callback says that there are no more
  // recipients. A failure returns a nonzero code instead.
  if (b->next == b->names.size()) return 0;
  // The index moves on before the loading is tried, so a name that fails is not tried again by a
  // later call.
  const Bytes der = Fixture(b->names[b->next++]);
  CertObject c = nullptr;
  if (CreateCertObject(&c)) return TK_NO_MEMORY;
  ITEM i = {const_cast<unsigned char *>(der.data()), static_cast<unsigned int>(der.size())};
  int s = SetCertBER(c, &i, nullptr);
  if (!s) s = AddYouByCertObject(nullptr, set, c, 0, &b->store->ctx, nullptr, nullptr);
  // Reached on success and on failure alike. The set must not depend on this object after the
  // member has been added.
  DestroyCertObject(&c);
  return s;
}

TEST(Envelope, RecipientsFromTheAddFunction) {
  World &w = World::Get();
  YouSet you;
  Batches batches{{"admin", "ee-valid"}, 0, &w.store};
  ASSERT_EQ(SetYouAddFunction(you.h, LoadBatch, &batches), 0);
  const Bytes content = Pseudo(300, 6);
  const Bytes message = Envelope(content, you.h, DEK_AES256_CBC, 0);
  EXPECT_EQ(Decrypt(message, "admin"), content);
  EXPECT_EQ(Decrypt(message, "ee-valid"), content);
  unsigned int count = 9;
  // The count starts at 9 so that a zero must have been written by the call. Members loaded
  // through the function do not stay in the set once the message is done.
  EXPECT_EQ(GetYouMemberCount(&count, you.h), 0);
  EXPECT_EQ(count, 0u);
}

// Streams that fail: the failure is the answer, never a message.
int FailingWrite(const unsigned char *, unsigned, void *) { return IO_FAILURE; }
int FailingRead(unsigned char *, unsigned *, unsigned, void *) { return IO_FAILURE; }

TEST(Prepare, StreamFailures) {
  World &w = World::Get();
  YouSet you;
  you.Add(Fixture("admin"), &w.store);
  const Bytes content = Pseudo(1000, 2);
  {
    MemStream in(content), out;
    // Only the write function is replaced, so everything before the first write works as usual.
    // The next block does the same for reading, and the differing codes tell the caller which side
    // failed.
    out.io.Write = FailingWrite;
    EXPECT_EQ(PreparePKCSMessage(&out.io, nullptr, &in.io, nullptr, 0, you.h, 0, PREP_ENVELOPE,
                                 DEK_AES128_CBC, DIGEST_SHA1, nullptr, nullptr, w.random.h,
                                 nullptr, nullptr),
              TK_OUTPUT_STREAM);
  }
  {
    MemStream in(content), out;
    in.io.Read = FailingRead;
    EXPECT_EQ(PreparePKCSMessage(&out.io, nullptr, &in.io, nullptr, 0, you.h, 0, PREP_ENVELOPE,
                                 DEK_AES128_CBC, DIGEST_SHA1, nullptr, nullptr, w.random.h,
                                 nullptr, nullptr),
              TK_CONTENT_STREAM);
  }
  // A signed envelope whose input is cut short, or no ContentInfo.
  const Bytes envelope = Envelope(content, you.h, DEK_AES128_CBC, 0);
  const SignerCase c{"RSA", "ra", "ra", DIGEST_SHA1, false, HW_KEY_RSA};
  // The first input loses 40 octets at its end, so the fault shows only after content has been
  // read. The last one is a well-formed ContentInfo with empty data, 11 octets of OID element and
  // 4 of [0] making the length 0F, and fails for its type alone.
  struct Case {
    const char *name;
    Bytes input;
    int want;
  } cases[] = {
      {"cut short", Bytes(envelope.begin(), envelope.end() - 40), TK_BAD_ENCODING},
      {"no ContentInfo", content, TK_BAD_ENCODING},
      {"data for enveloped", Bytes{0x30, 0x0F, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                                   0x01, 0x07, 0x01, 0xA0, 0x02, 0x04, 0x00},
       TK_OTHER_CONTENT_TYPE},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    MemStream in(k.input), out;
    EXPECT_EQ(SignWith(c, &out.io, &in.io, PREP_SIGN, PKCS_ENVELOPED_DATA, nullptr), k.want);
  }
}

// A hardware callback that fails ends the call with its code.
int RefusingBlock(POINTER, ITEM, ITEM *, ITEM, int) { return 0x905; }

TEST(Prepare, HardwareCallbackFailure) {
  World &w = World::Get();
  YouSet signer;
  const unsigned int index = signer.Add(Fixture("ra"), &w.store);
  // DsaSign is filled in but is not called for an RSA key, so the result depends on RefusingBlock
  // alone.
  HW_CTX hw = {RefusingBlock, DsaSign, nullptr, 1, HW_KEY_RSA, 0};
  MemStream in(Pseudo(10, 1)), out;
  EXPECT_NE(PreparePKCSMessageHW(&out.io, nullptr, &in.io, signer.h, index, &hw, nullptr, 1,
                                 PREP_SIGN, 0, DIGEST_SHA1, nullptr, nullptr, w.random.h, nullptr,
                                 nullptr),
            0);
}


// The signer's chain with its CRLs when the member asks for them, and only
// as many certificates as it includes.
TEST(OtherForms, SignerChainAndCRLs) {
  // A store of its own, because the CRLs added below would otherwise stay in the shared store for
  // other tests.
  Store store;
  for (const char *crl : {"root", "current"}) {
    CRLObject c = nullptr;
    ASSERT_EQ(CreateCRLObject(&c), 0);
    const Bytes der = ReadBytes(FixturePath(std::string(crl) + ".crl.der"));
    ITEM i = {const_cast<unsigned char *>(der.data()), static_cast<unsigned int>(der.size())};
    EXPECT_EQ(SetCRL_BER(c, &i, nullptr), 0);
    EXPECT_EQ(InsertCRLEtc(c, 0, &store.ctx, nullptr), 0);
    DestroyCRLObject(&c);
  }
  World &w = World::Get();
  // Three certificates with CRLs asked for bring both CRLs, and without the request none. With the
  // signer's certificate alone just one CRL is carried, so their number depends on the
  // certificates included.
  struct Case {
    UINT4 included, crls;
    std::size_t certCount;
    std::size_t crlCount;
  } cases[] = {{3, 1, 3, 2}, {3, 0, 3, 0}, {1, 1, 1, 1}};
  for (const Case &c : cases) {
    // Joins both settings into one number for the failure message: 31, 30 and 11 for the three
    // rows.
    SCOPED_TRACE(c.included * 10 + c.crls);
    MeSet me;
    const unsigned int index = me.Add(Fixture("ra"), FixturePath("ra.key.pem"), &store);
    ASSERT_EQ(SetMeCertsIncluded(me.h, index, c.included), 0);
    ASSERT_EQ(SetMeIncludeCRLs(me.h, index, c.crls), 0);
    MemStream in(Pseudo(20, 1)), out;
    ASSERT_EQ(PreparePKCSMessage(&out.io, nullptr, &in.io, me.h, index, nullptr, 1,
                                 PREP_CERTS_ONLY, 0, DIGEST_SHA1, nullptr, nullptr, w.random.h,
                                 nullptr, nullptr),
              0);
    const std::string text = [&] {
      TempDir dir;
      WriteBytes(dir.file("m.der"), out.Data());
      return Openssl({"pkcs7", "-inform", "DER", "-in", dir.file("m.der"), "-print"});
    }();
    auto count = [&](const std::string &what) {
      std::size_t n = 0;
      for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
      return n;
    };
    // The printed structure has one "cert_info:" for each certificate and one "lastUpdate:" for
    // each CRL, so counting these labels counts the objects.
    EXPECT_EQ(count("cert_info:"), c.certCount);
    EXPECT_EQ(count("lastUpdate:"), c.crlCount);
  }
}

}  // namespace
}  // namespace thkq::test
