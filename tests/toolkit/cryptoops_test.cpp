// Crypto operations checked by the OpenSSL command line and libcrypto:
// certificate signatures, hardware-signing callbacks, message signatures,
// PBE packages both ways, ECDSA forms, digests and HMAC.
#include <gtest/gtest.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/tmem.h"
#include "tests/support/failmalloc.h"
#include "tests/toolkit/tkcrypto.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/objects/berhandlers.h"
#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/names/name.h"

using namespace tkcrypto;
using thkq::test::FixturePath;
using thkq::test::Openssl;
using thkq::test::TempDir;
using thkq::test::ToBytes;
using thkq::test::ToHex;

namespace {

// Runs the toolkit's signature, digest, cipher and password-protection functions and compares each
// result with OpenSSL, either through its command line on files in a temporary directory or
// through libcrypto in the same process. Certificates minted by openssl go through Verify, while
// signatures computed here go back to openssl to be checked or compared. Password packages travel
// both ways through Protect and Unprotect. The hardware-signing tests share g_hsm, which has to
// point at the test's FakeHsm before HWComputeMessageSignature is called, because both callbacks
// compare their device argument with it.
const std::vector<std::string> kLegacy = {"-provider", "legacy", "-provider", "default"};

// The first list is taken by value, so appending to it leaves the caller's list as it was. Options
// in more land after the ones in a, which is how the provider options end up last on the command
// line.
std::vector<std::string> Args(std::vector<std::string> a, const std::vector<std::string> &more = {}) {
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

// Gives null when the file can't be opened or holds no readable private key. Otherwise the caller
// owns the key and frees it with EVP_PKEY_free, as the destructor of FakeHsm does.
EVP_PKEY *LoadKey(const std::string &pem) {
  FILE *f = std::fopen(pem.c_str(), "r");
  if (!f) return nullptr;
  EVP_PKEY *k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return k;
}

// ---- Certificate signatures ---------------------------------------------------

int Verify(const CertParts &p, const Bytes &tbs, const Bytes &signature) {
  // The status of VerifyASNSignature goes back unchanged, so a caller can tell a bad signature
  // from an unknown algorithm. A key that can't be set is recorded by EXPECT_EQ, since the ASSERT
  // macros work only in functions returning void.
  KeyObj pub;
  ITEM spki = Item(p.spki);
  EXPECT_EQ(SetPublicKeyBER(pub, nullptr, &spki, nullptr), 0);
  // The algorithm comes from the certificate parts and not from the caller, so a test changes the
  // scheme being checked by replacing p.algorithm.
  ITEM data = Item(tbs), alg = Item(p.algorithm);
  // The signature is a BIT STRING, so its count of unused bits travels with its bytes. The
  // const_cast is there because the struct holds a pointer to mutable bytes.
  SIGNATURE_BITS bits = {const_cast<unsigned char *>(signature.data()),
                         static_cast<unsigned>(signature.size()), p.unusedBits};
  return VerifyASNSignature(&data, &bits, &alg, pub, nullptr, nullptr);
}

TEST(VerifyASNSignature, AcceptsOpenSSLCertificatesAndRefusesOneChangedBit) {
  TempDir dir;
  const struct {
    const char *key, *digest;
  } cases[] = {{"rsa2048", "-sha1"},   {"rsa2048", "-sha256"}, {"rsa2048", "-sha384"},
               {"rsa2048", "-sha512"}, {"ec-p256", "-sha256"}, {"ec-p384", "-sha384"},
               {"dsa1024", "-sha1"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.key) + c.digest);
    std::string cert = dir.file(std::string(c.key) + c.digest + ".der");
    // With -x509 and the same key the certificate is self-signed, so the public key inside it is
    // the one that verifies its own signature.
    Openssl({"req", "-x509", "-new", "-key", FixturePath(std::string(c.key) + ".key.pem"), "-subj",
             "/CN=Signature Test", "-days", "2", c.digest, "-outform", "DER", "-out", cert});
    CertParts p = SplitCert(thkq::test::ReadBytes(cert));
    ASSERT_FALSE(p.tbs.empty());
    EXPECT_EQ(Verify(p, p.tbs, p.signature), 0);
    Bytes tbs = p.tbs;
    // Flips the lowest bit of the middle byte: in a body of 400 bytes that is byte 200. The
    // signature stays well formed, but the digest it covers no longer matches.
    tbs[tbs.size() / 2] ^= 0x01;
    EXPECT_EQ(Verify(p, tbs, p.signature), TK_SIGNATURE_NOT_VERIFIED);
    Bytes sig = p.signature;
    // Here the body is intact and the signature is changed instead; for RSA-2048, with 256 bytes,
    // the changed byte is number 128. The same status is expected for an RSA block and for a DER
    // pair of r and s.
    sig[sig.size() / 2] ^= 0x10;
    EXPECT_EQ(Verify(p, p.tbs, sig), TK_SIGNATURE_NOT_VERIFIED);
    CertParts odd = p;
    // These signatures fill whole bytes, so a count of one unused bit must be refused although all
    // the signature bytes are right.
    odd.unusedBits = 1;
    EXPECT_EQ(Verify(odd, p.tbs, p.signature), TK_SIGNATURE_NOT_VERIFIED);
  }
}

TEST(VerifyASNSignature, NoMemoryAtAnyStepIsNeitherSuccessNorABadSignature) {
  CertParts p = SplitCert(Fixture("ra.cert.der"));
  CertParts ca = SplitCert(Fixture("ca.cert.der"));
  p.spki = ca.spki;  // ra is issued by ca
  // Shows first that the verification succeeds with memory available. Otherwise the statuses
  // gathered below could come from a wrong key or body.
  ASSERT_EQ(Verify(p, p.tbs, p.signature), 0);
  KeyObj pub;
  ITEM spki = Item(p.spki), data = Item(p.tbs), alg = Item(p.algorithm);
  // The key and the items are prepared outside the lambda, so the failing allocations fall within
  // VerifyASNSignature and not in its setup.
  ASSERT_EQ(SetPublicKeyBER(pub, nullptr, &spki, nullptr), 0);
  SIGNATURE_BITS bits = {p.signature.data(), static_cast<unsigned>(p.signature.size()), p.unusedBits};
  auto runs = thkq::test::RunUnderEachMallocFailure(
      [&] { return VerifyASNSignature(&data, &bits, &alg, pub, nullptr, nullptr); });
  // Without this check the loop below would pass on an empty list, that is, when no allocation had
  // been made to fail.
  EXPECT_FALSE(runs.failed.empty());
  for (int s : runs.failed) EXPECT_EQ(s, TK_NO_MEMORY);
  EXPECT_EQ(runs.completed, 0);
}

TEST(VerifyASNSignature, UnknownAlgorithmIsRefused) {
  CertParts p = SplitCert(Fixture("ra.cert.der"));
  // Only the algorithm identifier is replaced. Body, key and signature still belong together, so
  // the refusal has to come from the identifier.
  p.algorithm = AlgorDer("1.2.840.113549.1.1.10", V_ASN1_UNDEF);  // RSASSA-PSS
  EXPECT_EQ(Verify(p, p.tbs, p.signature), TK_UNKNOWN_SIGNATURE);
}

// ---- Message signatures ------------------------------------------------------------

Bytes DigestOf(int number, const Bytes &data) {
  // The object goes through create, update, final and destroy in that order. The digest number
  // selects the algorithm, and the length reported by DigestFinal decides how much of the buffer
  // is returned.
  DigestObject d = nullptr;
  EXPECT_EQ(CreateDigestObject(&d, number), 0);
  EXPECT_EQ(DigestUpdate(d, data.data(), static_cast<unsigned>(data.size()), nullptr), 0);
  // SHA-512 gives the longest digest used here, 64 bytes. For SHA-1 n becomes 20 and the rest of
  // the buffer is left out of the result.
  unsigned char out[64];
  unsigned n = 0;
  EXPECT_EQ(DigestFinal(out, &n, d, nullptr), 0);
  DestroyDigestObject(&d);
  return Bytes(out, out + n);
}

TEST(MessageSignature, SoftwareSignatureEqualsOpenSSLsAndDecryptsBack) {
  TempDir dir;
  Bytes data = ToBytes("message to be signed");
  std::string in = kittest::Put(dir, "data", data);
  // RSA signatures with PKCS #1 v1.5 padding contain nothing random, so the same key and data give
  // the same bytes and the two signatures can be compared directly.
  Bytes want = ToBytes(Openssl({"dgst", "-sha256", "-sign", FixturePath("rsa2048.key.pem"), in}));
  KeyObj priv;
  ASSERT_EQ(kittest::SetKeyItem(priv, KI_PKCS_RSAPrivateBER, Fixture("rsa2048.key.der")), 0);
  AlgObj rsa, digestAlg;
  ASSERT_EQ(B_SetAlgorithmInfo(rsa, AI_PKCS_RSAPrivate, nullptr), 0);
  ASSERT_EQ(SetDigestAlgorithmFromType(digestAlg, DIGEST_SHA256), 0);
  Bytes digest = DigestOf(DIGEST_SHA256, data);
  unsigned char sig[512];
  unsigned n = 0;
  // The digest is passed, not the message; digestAlg says which digest it is, since its identifier
  // is part of the DigestInfo that gets padded and signed.
  ASSERT_EQ(ComputeMessageSignature(rsa, sig, &n, sizeof sig, digest.data(), 32, digestAlg, priv,
                                    nullptr, nullptr),
            0);
  EXPECT_EQ(ToHex(Bytes(sig, sig + n)), ToHex(want));

  KeyObj pub;
  ITEM spki = Item(Fixture("rsa2048.pub.der"));
  Bytes spkiBytes = Fixture("rsa2048.pub.der");
  spki = Item(spkiBytes);
  ASSERT_EQ(SetPublicKeyBER(pub, nullptr, &spki, nullptr), 0);
  AlgObj rsaPub;
  ASSERT_EQ(B_SetAlgorithmInfo(rsaPub, AI_PKCS_RSAPublic, nullptr), 0);
  unsigned char back[64];
  unsigned m = 0;
  // Works on openssl's signature and not on the one made above. The result is the bare 32-byte
  // digest, with the DigestInfo around it already removed.
  ASSERT_EQ(DecryptMessageSignature(back, &m, sizeof back, rsaPub, pub, want.data(),
                                    static_cast<unsigned>(want.size()), digestAlg, nullptr, nullptr),
            0);
  EXPECT_EQ(ToHex(Bytes(back, back + m)), ToHex(digest));
  // A DigestInfo naming MD5 where SHA-1 is expected.
  Bytes md5sig = ToBytes(Openssl({"dgst", "-md5", "-sign", FixturePath("rsa2048.key.pem"), in}));
  // The signature decrypts under the right key, so the mismatch status must come from comparing
  // the algorithm named in the DigestInfo with the expected one.
  AlgObj sha1;
  ASSERT_EQ(SetDigestAlgorithmFromType(sha1, DIGEST_SHA1), 0);
  EXPECT_EQ(DecryptMessageSignature(back, &m, sizeof back, rsaPub, pub, md5sig.data(),
                                    static_cast<unsigned>(md5sig.size()), sha1, nullptr, nullptr),
            TK_DIGEST_MISMATCH);
}

// The test's HSM: the name the key is found by, and the keys.
struct FakeHsm {
  Bytes expectedName;
  EVP_PKEY *rsa = nullptr;
  EVP_PKEY *dsa = nullptr;
  unsigned extraBytes = 1;  // the zero byte before the RSA result
  // EVP_PKEY_free accepts null, so a test may load just the key it needs, as the RSA-1024 test
  // does.
  ~FakeHsm() {
    EVP_PKEY_free(rsa);
    EVP_PKEY_free(dsa);
  }
};

// Set to the running test's local FakeHsm and put back to null at the end of the test. Comparing
// the device argument with it shows that the handle stored in HW_CTX reaches the callback.
FakeHsm *g_hsm = nullptr;

// Raw private operation with PKCS #1 type 1 padding over the DigestInfo,
// answered as L+1 bytes with a leading zero, as the HSM layer does.
int RsaCallback(POINTER device, ITEM name, ITEM *out, ITEM in, int) {
  // The callback has its own number for each way of failing: 2310 for a wrong device, 2311 for a
  // wrong name and 2312 when OpenSSL fails. The test can then see which one came back.
  if (device != reinterpret_cast<POINTER>(g_hsm)) return 2310;
  if (Bytes(name.data, name.data + name.len) != g_hsm->expectedName) return 2311;
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(g_hsm->rsa, nullptr);
  size_t len = 0;
  // No digest is set on the context, so OpenSSL pads the input as it stands and adds no
  // DigestInfo. The first EVP_PKEY_sign has no buffer and only asks for the size; the second one
  // signs.
  int ok = EVP_PKEY_sign_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
           EVP_PKEY_sign(ctx, nullptr, &len, in.data, in.len) > 0;
  Bytes sig(len);
  ok = ok && EVP_PKEY_sign(ctx, sig.data(), &len, in.data, in.len) > 0;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) return 2312;
  // With RSA-2048 this gives 256 + 1 = 257 bytes. The buffer comes from T_malloc and belongs to
  // the receiver of out once the callback returns 0.
  out->len = static_cast<unsigned>(len) + g_hsm->extraBytes;
  out->data = T_malloc(out->len);
  // Clearing the whole buffer is what makes the extra leading byte zero, since the copy below
  // starts after it.
  T_memset(out->data, 0, out->len);
  T_memcpy(out->data + g_hsm->extraBytes, sig.data(), static_cast<unsigned>(len));
  return 0;
}

// DSA signature of the digest as 40 raw bytes, r then s.
int DsaCallback(ITEM *out, ITEM *digest, MemoryObject, POINTER device) {
  if (device != reinterpret_cast<POINTER>(g_hsm)) return 2310;
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(g_hsm->dsa, nullptr);
  size_t len = 0;
  // The digest is signed as given, without hashing it again. The first call reports the largest
  // possible DER length, and the second sets len to the length really used.
  int ok = EVP_PKEY_sign_init(ctx) > 0 && EVP_PKEY_sign(ctx, nullptr, &len, digest->data, digest->len) > 0;
  Bytes der(len);
  ok = ok && EVP_PKEY_sign(ctx, der.data(), &len, digest->data, digest->len) > 0;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) return 2312;
  // d2i_DSA_SIG moves the pointer it is given, so it gets a copy of the start address.
  const unsigned char *p = der.data();
  DSA_SIG *sig = d2i_DSA_SIG(nullptr, &p, static_cast<long>(len));
  const BIGNUM *r = nullptr, *s = nullptr;
  // r and s still belong to sig after this call, so sig may be freed only once both have been
  // written out.
  DSA_SIG_get0(sig, &r, &s);
  out->data = T_malloc(40);
  out->len = 40;
  // Each number is padded on the left to 20 bytes. An r of 19 bytes gets one zero in front;
  // without it s would not start at byte 20 and the halves could not be told apart.
  BN_bn2binpad(r, out->data, 20);
  BN_bn2binpad(s, out->data + 20, 20);
  DSA_SIG_free(sig);
  return 0;
}

// Destroys the name when the test ends, also when a failing ASSERT leaves the test function early.
struct NameGuard {
  NameObject name = nullptr;
  ~NameGuard() { DestroyNameObject(&name); }
};

// i2d_X509_NAME allocates the buffer because buf starts as null, so it is released with
// OPENSSL_free. The subject name belongs to x, which therefore has to live until the encoding is
// done.
Bytes SubjectDer(const Bytes &cert) {
  const unsigned char *in = cert.data();
  X509 *x = d2i_X509(nullptr, &in, static_cast<long>(cert.size()));
  unsigned char *buf = nullptr;
  int n = i2d_X509_NAME(X509_get_subject_name(x), &buf);
  Bytes out(buf, buf + n);
  OPENSSL_free(buf);
  X509_free(x);
  return out;
}

TEST(HWComputeMessageSignature, CallbackSignaturesVerifyWithOpenSSL) {
  TempDir dir;
  FakeHsm hsm;
  g_hsm = &hsm;
  // The callback compares names as DER bytes, so the test takes the subject straight from the
  // certificate and builds the name object from those same bytes.
  hsm.expectedName = SubjectDer(Fixture("ra.cert.der"));
  hsm.rsa = LoadKey(FixturePath("ra.key.pem"));
  hsm.dsa = LoadKey(FixturePath("dsa1024.key.pem"));
  ASSERT_TRUE(hsm.rsa && hsm.dsa);
  NameGuard name;
  ITEM nameDer = Item(hsm.expectedName);
  ASSERT_EQ(CreateNameFromDER(&name.name, &nameDer, nullptr), 0);
  HW_CTX hw = {RsaCallback, DsaCallback, reinterpret_cast<POINTER>(&hsm), 1, HW_KEY_RSA, 0};

  Bytes data = ToBytes("content signed in the HSM");
  std::string in = kittest::Put(dir, "data", data);
  AlgObj sha256;
  ASSERT_EQ(SetDigestAlgorithmFromType(sha256, DIGEST_SHA256), 0);
  Bytes digest = DigestOf(DIGEST_SHA256, data);
  unsigned char sig[512];
  unsigned n = 0;
  ASSERT_EQ(HWComputeMessageSignature(sig, &n, sizeof sig, digest.data(), 32, sha256, name.name, &hw,
                                      nullptr),
            0);
  // The callback answers with 257 bytes for this key, so a length of 256 shows that the leading
  // zero was dropped. The buffer of 255 tried further down is one byte short of that.
  EXPECT_EQ(n, 256u);
  std::string sigPath = kittest::Put(dir, "rsa.sig", Bytes(sig, sig + n));
  std::string pub = FixturePath("ra.key.pem");
  // The option -prverify takes a private key file and uses its public half, so the key file the
  // callback signs with also serves for verification.
  Openssl({"dgst", "-sha256", "-prverify", pub, "-signature", sigPath, in});
  // Too small a buffer for the result.
  EXPECT_EQ(HWComputeMessageSignature(sig, &n, 255, digest.data(), 32, sha256, name.name, &hw, nullptr),
            TK_BUFFER_TOO_SMALL);
  // A callback error comes back unchanged.
  NameGuard other;
  // This name is a valid one but differs from expectedName, so the callback stops before it signs.
  // The number 2311 is its own and must not be turned into a toolkit status.
  Bytes otherDer = SubjectDer(Fixture("admin.cert.der"));
  nameDer = Item(otherDer);
  ASSERT_EQ(CreateNameFromDER(&other.name, &nameDer, nullptr), 0);
  EXPECT_EQ(HWComputeMessageSignature(sig, &n, sizeof sig, digest.data(), 32, sha256, other.name, &hw,
                                      nullptr),
            2311);

  // The same context is switched to DSA and now leads to DsaCallback. The digest changes to SHA-1,
  // whose 20 bytes are as long as the r and s the callback writes.
  hw.keyAlgorithm = HW_KEY_DSA;
  AlgObj sha1;
  ASSERT_EQ(SetDigestAlgorithmFromType(sha1, DIGEST_SHA1), 0);
  Bytes digest1 = DigestOf(DIGEST_SHA1, data);
  ASSERT_EQ(HWComputeMessageSignature(sig, &n, sizeof sig, digest1.data(), 20, sha1, name.name, &hw,
                                      nullptr),
            0);
  // The callback gave 40 raw bytes, while openssl reads a DSA signature as a DER SEQUENCE of two
  // integers. Verification therefore also shows that r and s were encoded on the way.
  sigPath = kittest::Put(dir, "dsa.sig", Bytes(sig, sig + n));
  Openssl({"dgst", "-sha1", "-verify", FixturePath("dsa1024.pub.pem"), "-signature", sigPath, in});
  EXPECT_EQ(HWComputeMessageSignature(sig, &n, 8, digest1.data(), 20, sha1, name.name, &hw, nullptr),
            TK_BUFFER_TOO_SMALL);
  g_hsm = nullptr;
}

TEST(HWComputeMessageSignature, Rsa1024CallbackOutputOf129BytesGives128) {
  TempDir dir;
  std::string keyPath = dir.file("k.pem");
  // The key is made for this run. It need not belong to the name used below, because RsaCallback
  // checks the name only against expectedName and then signs with whatever key hsm.rsa holds.
  Openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-out", keyPath});
  FakeHsm hsm;
  g_hsm = &hsm;
  hsm.rsa = LoadKey(keyPath);
  hsm.expectedName = SubjectDer(Fixture("ra.cert.der"));
  NameGuard name;
  ITEM nameDer = Item(hsm.expectedName);
  ASSERT_EQ(CreateNameFromDER(&name.name, &nameDer, nullptr), 0);
  HW_CTX hw = {RsaCallback, DsaCallback, reinterpret_cast<POINTER>(&hsm), 1, HW_KEY_RSA, 0};
  AlgObj sha1;
  ASSERT_EQ(SetDigestAlgorithmFromType(sha1, DIGEST_SHA1), 0);
  Bytes digest = DigestOf(DIGEST_SHA1, ToBytes("x"));
  unsigned char sig[256];
  unsigned n = 0;
  ASSERT_EQ(HWComputeMessageSignature(sig, &n, sizeof sig, digest.data(), 20, sha1, name.name, &hw, nullptr), 0);
  // The modulus has 1024 / 8 = 128 bytes and the callback adds a zero in front, giving 129. The
  // buffer of 100 below is too small even without that zero.
  EXPECT_EQ(n, 128u);
  EXPECT_EQ(HWComputeMessageSignature(sig, &n, 100, digest.data(), 20, sha1, name.name, &hw, nullptr),
            TK_BUFFER_TOO_SMALL);
  g_hsm = nullptr;
}

TEST(ASNSignature, ComputedSignaturesVerifyWithOpenSSL) {
  TempDir dir;
  Bytes data = ToBytes("DER block to sign");
  std::string in = kittest::Put(dir, "data", data);
  const struct {
    const char *key;
    B_INFO_TYPE privInfo, ai;
    const char *digest;
  } cases[] = {{"rsa2048", KI_PKCS_RSAPrivateBER, AI_SHA384WithRSAEncryption, "-sha384"},
               {"ec-p256", KI_ECPrivateBER, AI_EC_DSAWithDigestSHA256, "-sha256"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.key);
    KeyObj priv;
    ASSERT_EQ(kittest::SetKeyItem(priv, c.privInfo, Fixture(std::string(c.key) + ".key.der")), 0);
    AlgObj alg;
    ASSERT_EQ(B_SetAlgorithmInfo(alg, c.ai, nullptr), 0);
    unsigned char sig[512];
    unsigned n = 0;
    ITEM d = Item(data);
    // This call takes the data itself and not a digest; the algorithm object names both the hash
    // and the key type. ECDSA signatures contain a random value, so the result is verified and not
    // compared with a fixed one.
    ASSERT_EQ(ComputeASNSignature(alg, sig, &n, sizeof sig, &d, priv, nullptr, nullptr), 0);
    std::string sigPath = kittest::Put(dir, "sig", Bytes(sig, sig + n));
    Openssl({"dgst", c.digest, "-verify", FixturePath(std::string(c.key) + ".pub.pem"), "-signature",
             sigPath, in});
  }
  AlgObj digest;
  ASSERT_EQ(SetDigestAlgorithmFromType(digest, DIGEST_SHA1), 0);
  unsigned char sig[16];
  unsigned n = 0;
  ITEM d = Item(data);
  // A plain digest algorithm can't sign. The expected status concerns the algorithm, although the
  // private key is null and the buffer has just 16 bytes.
  EXPECT_EQ(ComputeASNSignature(digest, sig, &n, sizeof sig, &d, nullptr, nullptr, nullptr),
            TK_UNKNOWN_SIGNATURE);
}

// ---- ECDSA forms -------------------------------------------------------------------

Bytes OpensslEcdsaDer(const Bytes &r, const Bytes &s) {
  ECDSA_SIG *sig = ECDSA_SIG_new();
  // ECDSA_SIG_set0 takes over both numbers, so freeing sig frees them too. Leading zero bytes of r
  // and s are lost in the conversion to BIGNUM, and DER puts a zero in front when the top bit is
  // set.
  ECDSA_SIG_set0(sig, BN_bin2bn(r.data(), static_cast<int>(r.size()), nullptr),
                 BN_bin2bn(s.data(), static_cast<int>(s.size()), nullptr));
  unsigned char *buf = nullptr;
  int n = i2d_ECDSA_SIG(sig, &buf);
  Bytes out(buf, buf + n);
  OPENSSL_free(buf);
  ECDSA_SIG_free(sig);
  return out;
}

TEST(EccSignature, EncodeSplitsAtTheMiddleAndDecodePadsToTheOrder) {
  Bytes raw(64);
  // The bytes run from 0x80 to 0xBF, so r starts with 0x80 and s with 0xA0. Both have the top bit
  // set and need a zero in front in DER, making 33 bytes out of 32.
  for (unsigned i = 0; i < 64; ++i) raw[i] = static_cast<unsigned char>(0x80 + i);
  ITEM in = Item(raw), der = {};
  ASSERT_EQ(EncodeECCSignatureAlloc(&der, &in), 0);
  Bytes r(raw.begin(), raw.begin() + 32), s(raw.begin() + 32, raw.end());
  EXPECT_EQ(ToHex(ItemBytes(der)), ToHex(OpensslEcdsaDer(r, s)));
  T_free(der.data);

  // r one byte short of the order's length, s two bytes short.
  Bytes shortR(32, 0), shortS(32, 0);
  // shortR is one zero followed by 1 to 31, so 31 bytes count. shortS has two zeros and then
  // starts with 0xF0 - 2 = 0xEE, so 30 bytes count and its DER form needs a sign byte.
  for (unsigned i = 1; i < 32; ++i) shortR[i] = static_cast<unsigned char>(i);
  for (unsigned i = 2; i < 32; ++i) shortS[i] = static_cast<unsigned char>(0xF0 - i);
  Bytes sigDer = OpensslEcdsaDer(shortR, shortS);
  ITEM sigItem = Item(sigDer), joined = {};
  // With 32 as the length, each half is filled up to 32 bytes and the zeros that DER dropped come
  // back, 64 bytes in all.
  ASSERT_EQ(DecodeECCSignatureAlloc(&joined, &sigItem, 32), 0);
  Bytes both = shortR;
  both.insert(both.end(), shortS.begin(), shortS.end());
  EXPECT_EQ(ToHex(ItemBytes(joined)), ToHex(both));
  ITEM again = {};
  // Encoding the padded form again must drop the same zeros, so it gives exactly the DER it was
  // decoded from.
  ASSERT_EQ(EncodeECCSignatureAlloc(&again, &joined), 0);
  EXPECT_EQ(ToHex(ItemBytes(again)), ToHex(sigDer));
  T_free(again.data);
  T_free(joined.data);
  // Without the order's length both are padded to the longer one.
  ASSERT_EQ(DecodeECCSignatureAlloc(&joined, &sigItem, 0), 0);
  // r has 31 bytes and s has 30, so both take 31 and the result is 62 bytes long. With a length of
  // 20 neither would fit, which is refused below.
  EXPECT_EQ(joined.len, 62u);
  T_free(joined.data);
  EXPECT_EQ(DecodeECCSignatureAlloc(&joined, &sigItem, 20), TK_BAD_ENCODING);
  // An odd number of bytes has no middle at which r and s could be separated.
  Bytes odd(63, 1);
  in = Item(odd);
  EXPECT_EQ(EncodeECCSignatureAlloc(&der, &in), TK_BAD_ARGUMENT);
}

// ---- Digests, HMAC, ciphers ----------------------------------------------------------

TEST(Digests, DigestObjectsAndHmacMatchOpenSSL) {
  TempDir dir;
  Bytes data = ToBytes("digest me");
  std::string in = kittest::Put(dir, "data", data);
  // The dgst command prints a label, a space, the digest in lowercase and a newline. Taking what
  // follows the last space leaves the digest, and uppercase letters make it comparable with ToHex.
  auto hexOf = [](const std::string &out) {
    std::string h = out.substr(out.rfind(' ') + 1);
    while (!h.empty() && h.back() == '\n') h.pop_back();
    for (char &c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return h;
  };
  EXPECT_EQ(ToHex(DigestOf(DIGEST_SHA384, data)), hexOf(Openssl({"dgst", "-sha384", in})));
  unsigned char out[64];
  unsigned n = 0;
  ASSERT_EQ(T_DigestData(AI_SHA512, out, &n, sizeof out, data.data(), static_cast<unsigned>(data.size()),
                         nullptr, nullptr),
            0);
  std::string want512 = Openssl({"dgst", "-sha512", in});
  EXPECT_EQ(ToHex(Bytes(out, out + n)), hexOf(want512));

  Bytes keyBytes = ToBytes("hmac key");
  ITEM key = Item(keyBytes);
  DigestObject h = nullptr;
  // The key is given once at creation; after that an HMAC object is fed and finished with the same
  // calls as a plain digest object.
  ASSERT_EQ(CreateHMACDigestObject(&h, DIGEST_SHA1, &key), 0);
  ASSERT_EQ(DigestUpdate(h, data.data(), static_cast<unsigned>(data.size()), nullptr), 0);
  ASSERT_EQ(DigestFinal(out, &n, h, nullptr), 0);
  DestroyDigestObject(&h);
  EXPECT_EQ(ToHex(Bytes(out, out + n)), hexOf(Openssl({"dgst", "-sha1", "-hmac", "hmac key", in})));
  // HMAC creation with SHA-256 is refused here, and h has to be null afterwards. Number 99 fails
  // in the plain creation function with a different status.
  EXPECT_EQ(CreateHMACDigestObject(&h, DIGEST_SHA256, &key), TK_DIGEST_FAILED);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(CreateDigestObject(&h, 99), TK_UNKNOWN_DIGEST);
}

// The kept objects of DigestParts: every digest number by turns, parts
// null or empty, a failed number in between; each answer equals libcrypto's
// digest of the parts joined.
TEST(Digests, DigestPartsMatchLibcryptoByTurns) {
  const Bytes a = ToBytes("issuer name"), b = ToBytes("serial"), none;
  const ITEM ia = Item(a), ib = Item(b), empty{nullptr, 0};
  // The reference input is the parts joined in order. The null pointer and the empty item passed
  // to DigestParts below must add nothing to it.
  Bytes joined = a;
  joined.insert(joined.end(), b.begin(), b.end());
  const struct {
    int number;
    const EVP_MD *md;
  } digests[] = {{DIGEST_MD5, EVP_md5()},       {DIGEST_SHA1, EVP_sha1()},
                 {DIGEST_SHA256, EVP_sha256()}, {DIGEST_SHA384, EVP_sha384()},
                 {DIGEST_SHA512, EVP_sha512()}};
  // Several rounds make each digest number come back after the others and after the failing number
  // 99, so state left over from an earlier call would show as a wrong digest.
  for (int round = 0; round < 3; ++round) {
    for (const auto &d : digests) {
      unsigned char want[64], got[64];
      unsigned int wantLen = 0, gotLen = 0;
      ASSERT_EQ(EVP_Digest(joined.data(), joined.size(), want, &wantLen, d.md, nullptr), 1);
      ASSERT_EQ(DigestParts(got, &gotLen, d.number, {&ia, nullptr, &empty, &ib}), 0);
      EXPECT_EQ(Bytes(got, got + gotLen), Bytes(want, want + wantLen)) << d.number;
      EXPECT_EQ(DigestParts(got, &gotLen, 99, {&ia}), TK_UNKNOWN_DIGEST);
      // A list with no parts must give the digest of the empty message and not an error.
      ASSERT_EQ(EVP_Digest(nullptr, 0, want, &wantLen, d.md, nullptr), 1);
      ASSERT_EQ(DigestParts(got, &gotLen, d.number, {}), 0);
      EXPECT_EQ(Bytes(got, got + gotLen), Bytes(want, want + wantLen)) << d.number;
    }
  }
}

// Inputs that come back are answered from the thread's recent digests:
// every answer must still be the digest of exactly the bytes given, for
// inputs that differ in one byte, in length only, in how they are split,
// in the digest asked for, past the number kept and past the size kept;
// and after the memos are forgotten (the kept objects freed), made afresh
// and kept again.
TEST(Digests, DigestPartsRecentAnswersMatchLibcrypto) {
  std::vector<std::pair<Bytes, Bytes>> inputs;  // two parts each
  for (int i = 0; i < 12; ++i) inputs.push_back({ToBytes("CN=Issuer " + std::to_string(i)), ToBytes("serial")});
  inputs.push_back({ToBytes("CN=Issuer 1"), ToBytes("serian")});  // last byte
  inputs.push_back({ToBytes("CN=Issuer 1serial"), Bytes{}});       // same bytes, split otherwise
  inputs.push_back({ToBytes("CN=Issuer 1seria"), ToBytes("l")});
  inputs.push_back({ToBytes("CN=Issuer 1"), ToBytes("seria")});    // shorter
  inputs.push_back({Bytes(600, 0x41), ToBytes("serial")});         // longer than kept
  inputs.push_back({Bytes(600, 0x41), ToBytes("serian")});
  const struct {
    int number;
    const EVP_MD *md;
  } digests[] = {{DIGEST_MD5, EVP_md5()}, {DIGEST_SHA256, EVP_sha256()}};
  for (int round = 0; round < 4; ++round) {
    // Rounds 0 and 1 run before the memos are cleared. Round 2 has to compute its answers afresh,
    // and round 3 asks for the same inputs again.
    if (round == 2) ClearDigestMemos();
    for (size_t i = 0; i < inputs.size(); ++i) {
      // Round 1 goes through the 18 inputs backwards, so i = 0 takes input 17. The inputs asked
      // for last in round 0 come first, while they are still recent.
      const auto &[first, second] = inputs[round == 1 ? inputs.size() - 1 - i : i];
      // The reference digest depends on the joined bytes alone. The three inputs that join to
      // "CN=Issuer 1serial" must therefore agree, wherever they are split.
      Bytes joined = first;
      joined.insert(joined.end(), second.begin(), second.end());
      const ITEM a = Item(first), b = Item(second);
      for (const auto &d : digests) {
        unsigned char want[64], got[64];
        unsigned int wantLen = 0, gotLen = 0;
        ASSERT_EQ(EVP_Digest(joined.data(), joined.size(), want, &wantLen, d.md, nullptr), 1);
        ASSERT_EQ(DigestParts(got, &gotLen, d.number, {&a, &b}), 0);
        EXPECT_EQ(Bytes(got, got + gotLen), Bytes(want, want + wantLen))
            << "round " << round << ", input " << i << ", digest " << d.number;
      }
    }
  }
}

TEST(Ciphers, EncryptDecryptAndBufferLimits) {
  SeededRandom random;
  AlgObj enc, dec;
  KeyObj key;
  ASSERT_EQ(SetDEKAlgorithmAndKeyFromType(enc, key, DEK_AES128_CBC, random.obj, nullptr, nullptr), 0);
  // CBC padding fills 40 bytes up to the next multiple of 16, which is 48. A buffer of 47 is thus
  // one byte short, and the same objects must still work on the second try.
  Bytes data(40, 0x5A);
  unsigned char ct[64], pt[64];
  unsigned n = 0, m = 0;
  EXPECT_EQ(T_EncryptData(enc, key, ct, &n, 47, data.data(), 40, nullptr, nullptr, nullptr),
            TK_BUFFER_TOO_SMALL);
  ASSERT_EQ(T_EncryptData(enc, key, ct, &n, sizeof ct, data.data(), 40, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(n, 48u);
  ITEM der = {};
  // The encoded identifier carries the parameters along with the algorithm, so dec can be set up
  // from it alone. Just the key has to be shared separately.
  ASSERT_EQ(GetAlgorithmBERInfoFromMap(&der, enc, DEK_ALGORITHM_MAP, nullptr), 0);
  ASSERT_EQ(SetDEKAlgorithmFromID(dec, &der, nullptr), 0);
  ASSERT_EQ(T_DecryptData(dec, key, pt, &m, sizeof pt, ct, n, nullptr, nullptr), 0);
  EXPECT_EQ(ToHex(Bytes(pt, pt + m)), ToHex(data));
  AlgObj nokey;
  ASSERT_EQ(SetDEKAlgorithmFromID(nokey, &der, nullptr), 0);
  EXPECT_EQ(T_DecryptData(nokey, nullptr, pt, &m, sizeof pt, ct, n, nullptr, nullptr), TK_KIT_NO_KEY);
}

// ---- Password-based protection ----------------------------------------------------------

Bytes Protect(const Bytes &data, const std::string &password, UINT4 type, int *status = nullptr) {
  // The package is longer than the data by the algorithm identifier, the salt, the padding and the
  // DER headers; 512 bytes are allowed for these.
  Bytes out(data.size() + 512);
  unsigned n = 0;
  int s = PasswordProtect(out.data(), &n, static_cast<unsigned>(out.size()), data.data(),
                          static_cast<unsigned>(data.size()),
                          reinterpret_cast<const unsigned char *>(password.data()),
                          static_cast<unsigned>(password.size()), type, nullptr, nullptr);
  // A caller that passes status receives the error and judges it itself. Without status an error
  // fails the test. In both cases a failed call returns no bytes.
  if (status) *status = s;
  EXPECT_TRUE(status || s == 0) << s;
  out.resize(s ? 0 : n);
  return out;
}

int Unprotect(const Bytes &package, const std::string &password, Bytes *out) {
  // The content is shorter than the package that holds it, so the package's size plus 16 is enough
  // room. On failure out ends up empty, whatever it held before.
  out->assign(package.size() + 16, 0);
  unsigned n = 0;
  int s = PasswordUnprotect(out->data(), &n, static_cast<unsigned>(out->size()), package.data(),
                            static_cast<unsigned>(package.size()),
                            reinterpret_cast<const unsigned char *>(password.data()),
                            static_cast<unsigned>(password.size()), nullptr, nullptr);
  out->resize(s ? 0 : n);
  return s;
}

TEST(PasswordProtect, PackagesOpenWithOpenSSLPkcs8) {
  TempDir dir;
  // This unencrypted PKCS #8 structure is the content to protect, because openssl pkcs8 expects a
  // private key inside the package it opens.
  Bytes pkcs8 = ToBytes(Openssl({"pkcs8", "-topk8", "-nocrypt", "-in", FixturePath("rsa2048.key.pem"),
                                 "-outform", "DER"}));
  const std::string password = "correct horse";
  // The type selects the scheme, and for RC2 the key size of 64 bits is combined into the same
  // number. The legacy flag marks the schemes whose ciphers OpenSSL 3 keeps in its legacy
  // provider.
  const struct {
    UINT4 type;
    bool legacy;
  } cases[] = {{PBE_MD5_DES, true}, {RC2TypeBits(64) | PBE_MD5_RC2, true}, {PBE_PKCS5_V2_SHA256_3DES, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.type);
    Bytes package = Protect(pkcs8, password, c.type);
    std::string path = kittest::Put(dir, "p8.der", package);
    std::vector<std::string> args = {"pkcs8", "-inform", "DER", "-in", path, "-passin", "pass:" + password,
                                     "-outform", "DER"};
    // Naming a provider stops OpenSSL from loading the default one by itself, so kLegacy names
    // both; the key handling still needs the default provider.
    if (c.legacy) args = Args(args, kLegacy);
    // openssl writes the key it finds inside in the traditional form.
    Bytes opened = ToBytes(Openssl(args));
    EXPECT_EQ(ToHex(opened), ToHex(Fixture("rsa2048.key.der")));
    Bytes back;
    // The toolkit returns the content byte for byte, so this result is compared with the PKCS #8
    // input and not with the traditional form openssl writes.
    ASSERT_EQ(Unprotect(package, password, &back), 0);
    EXPECT_EQ(ToHex(back), ToHex(pkcs8));
  }
}

TEST(PasswordProtect, OpenSSLPackagesOpen) {
  TempDir dir;
  Bytes pkcs8 = ToBytes(Openssl({"pkcs8", "-topk8", "-nocrypt", "-in", FixturePath("ec-p256.key.pem"),
                                 "-outform", "DER"}));
  const std::string password = "s3cret pass";
  const std::vector<std::vector<std::string>> schemes = {
      Args({"-v1", "PBE-MD5-DES"}, kLegacy),
      Args({"-v1", "PBE-MD5-RC2-64"}, kLegacy),
      {"-v2", "des3", "-v2prf", "hmacWithSHA256", "-iter", "1024"},
  };
  for (const auto &scheme : schemes) {
    SCOPED_TRACE(scheme[1]);
    std::string out = dir.file("enc.der");
    // Here openssl protects and the toolkit opens. The input file is a bare key, which openssl
    // wraps in PKCS #8 before encrypting, so the expected content is pkcs8 and not the file's
    // bytes.
    Openssl(Args({"pkcs8", "-topk8", "-inform", "DER", "-in", FixturePath("ec-p256.key.der"), "-outform",
                  "DER", "-out", out, "-passout", "pass:" + password},
                 scheme));
    Bytes back;
    ASSERT_EQ(Unprotect(thkq::test::ReadBytes(out), password, &back), 0);
    EXPECT_EQ(ToHex(back), ToHex(pkcs8));
  }
  // The fixture key file written by the minting script.
  std::string pass = thkq::test::ReadFile(FixturePath("ra.key.pass"));
  Bytes back;
  ASSERT_EQ(Unprotect(Fixture("ra.key.p8.der"), pass, &back), 0);
  EXPECT_EQ(ToHex(back), ToHex(ToBytes(Openssl({"pkcs8", "-topk8", "-nocrypt", "-in",
                                                 FixturePath("ra.key.pem"), "-outform", "DER"}))));
}

TEST(PasswordProtect, WrongPasswordAndBadPackages) {
  // A package with a fixed salt, so the outcome of a wrong password is fixed.
  const unsigned char salt[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  AlgObj alg;
  ASSERT_EQ(SetPBEAlgorithmFromSalt(alg, PBE_PKCS5_V2_SHA256_3DES, salt, nullptr), 0);
  KeyObj key;
  Bytes pw = ToBytes("right");
  // For a password-based algorithm the key object holds the password itself; the cipher key is
  // derived from it with the salt and parameters in alg.
  ASSERT_EQ(kittest::SetKeyItem(key, KI_Item, pw), 0);
  Bytes data = ToBytes("protected content of some length");
  unsigned char ct[64];
  unsigned n = 0;
  ASSERT_EQ(T_EncryptData(alg, key, ct, &n, sizeof ct, data.data(), static_cast<unsigned>(data.size()),
                          nullptr, nullptr, nullptr),
            0);
  // The package is put together by hand as a SEQUENCE of the algorithm identifier and an OCTET
  // STRING with the ciphertext. Each length written here is a single byte, which in DER reaches
  // only to 127, so the data can't grow much.
  Bytes package = {0x30};
  ITEM algDer = {};
  ASSERT_EQ(GetAlgorithmBERInfoFromMap(&algDer, alg, PBE_ALGORITHM_MAP, nullptr), 0);
  Bytes body = ItemBytes(algDer);
  body.push_back(0x04);
  body.push_back(static_cast<unsigned char>(n));
  body.insert(body.end(), ct, ct + n);
  package.push_back(static_cast<unsigned char>(body.size()));
  package.insert(package.end(), body.begin(), body.end());
  Bytes back;
  ASSERT_EQ(Unprotect(package, "right", &back), 0);
  EXPECT_EQ(back, data);
  // A wrong key is noticed by the padding after decryption, which can look right by chance for
  // about one key in 256. That is why the outcome has to be fixed.
  EXPECT_EQ(Unprotect(package, "wrong", &back), TK_PBE_DECRYPT);
  // This is well-formed DER, but an OCTET STRING where a package has to be a SEQUENCE, so it is
  // refused as bad data and not as a wrong password.
  Bytes notPbe = {0x04, 0x02, 0x01, 0x02};
  EXPECT_EQ(Unprotect(notPbe, "right", &back), TK_BAD_PROTECTED_DATA);
  int status = 0;
  // Passing status keeps Protect from failing the test on the error expected here.
  Protect(data, "pw", 14, &status);
  EXPECT_EQ(status, TK_UNKNOWN_PBE);
}

TEST(PasswordProtect, SaltIsFreshRandomNotDerivedFromPasswordAndData) {
  Bytes data = ToBytes("same data");
  // Password, data and type are the same in both calls, so a salt computed from them would be the
  // same twice.
  Bytes a = Protect(data, "pw", PBE_MD5_DES), b = Protect(data, "pw", PBE_MD5_DES);
  ITEM ia = Item(a), ib = Item(b), saltA = {}, saltB = {};
  UINT4 count = 0;
  ASSERT_EQ(DecodePBEPackage(nullptr, &saltA, &count, nullptr, &ia), 0);
  ASSERT_EQ(DecodePBEPackage(nullptr, &saltB, nullptr, nullptr, &ib), 0);
  EXPECT_EQ(count, 1024u);
  EXPECT_NE(ToHex(ItemBytes(saltA)), ToHex(ItemBytes(saltB)));
  unsigned char derived[64];
  Bytes pw = ToBytes("pw");
  // Computes the salt that MD5 over these inputs would give. Its first 8 bytes are compared, as
  // this scheme uses an 8-byte salt.
  ASSERT_EQ(ComputeSalt(derived, sizeof derived, AI_MD5, data.data(), static_cast<unsigned>(data.size()),
                        pw.data(), 2, nullptr),
            0);
  EXPECT_NE(ToHex(ItemBytes(saltA)), ToHex(Bytes(derived, derived + 8)));
}

TEST(PasswordProtect, PackageCodecRoundTrip) {
  // These are the content bytes of the object identifier 1.2.840.113549.1.5.3, without tag and
  // length. The first byte joins the first two numbers: 40 * 1 + 2 = 42, or 0x2A.
  Bytes oidBytes = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x05, 0x03}, saltBytes(8, 7), enc(16, 1);
  ITEM oid = Item(oidBytes), salt = Item(saltBytes), data = Item(enc), der = {};
  ASSERT_EQ(EncodePBEPackageAlloc(&der, &oid, &salt, 2048, &data), 0);
  X509_ALGOR *expected = PKCS5_pbe_set(NID_pbeWithMD5AndDES_CBC, 2048, saltBytes.data(), 8);
  unsigned char *e = nullptr;
  int n = i2d_X509_ALGOR(expected, &e);
  Bytes algDer(e, e + n);
  OPENSSL_free(e);
  X509_ALGOR_free(expected);
  // libcrypto encodes the same algorithm, salt and count on its own, and its bytes must appear
  // unchanged inside the package. Comparing hex text makes this a simple search.
  EXPECT_NE(ToHex(ItemBytes(der)).find(ToHex(algDer)), std::string::npos);
  ITEM o = {}, s = {}, d = {};
  UINT4 count = 0;
  ASSERT_EQ(DecodePBEPackage(&o, &s, &count, &d, &der), 0);
  EXPECT_EQ(ItemBytes(o), oidBytes);
  EXPECT_EQ(ItemBytes(s), saltBytes);
  EXPECT_EQ(count, 2048u);
  // The decoded data are the 16 bytes given to the encoder, without the header around them in the
  // package.
  EXPECT_EQ(ItemBytes(d), enc);
  T_free(der.data);
  ITEM empty = {};
  // A salt with no bytes is refused as a null argument, and so is an empty package on decoding.
  EXPECT_EQ(EncodePBEPackageAlloc(&der, &oid, &empty, 1, &data), TK_NULL_ARGUMENT);
  EXPECT_EQ(DecodePBEPackage(&o, nullptr, nullptr, nullptr, &empty), TK_NULL_ARGUMENT);
}

}  // namespace
