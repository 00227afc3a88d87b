// Password-based encryption both ways with `openssl pkcs8`: PKCS #5 v1.5
// (MD5 with DES, MD5 with RC2-64, through the legacy provider) and PBES2
// (PBKDF2 with hmacWithSHA256, 1024 iterations, DES-EDE3-CBC); PBKDF2 keys
// against libcrypto's PKCS5_PBKDF2_HMAC.
#include <openssl/evp.h>

#include "tests/cryptokit/kittest.h"

using namespace kittest;
using thkq::test::FromHex;
using thkq::test::Openssl;
using thkq::test::TempDir;

namespace {

// EncryptedPrivateKeyInfo has the shape of a DigestInfo:
// SEQUENCE { AlgorithmIdentifier, OCTET STRING }.
void Split(const Bytes &epki, Bytes *algId, Bytes *data) {
  ITEM a, d;
  ASSERT_EQ(B_DecodeDigestInfo(&a, &d, epki.data(), static_cast<unsigned>(epki.size())), 0);
  *algId = FromItem(&a);
  *data = FromItem(&d);
}

Bytes Join(const Bytes &algId, const Bytes &data) {
  Bytes out(data.size() + algId.size() + 16);
  ITEM a = Item(algId);
  unsigned n = 0;
  EXPECT_EQ(B_EncodeDigestInfo(out.data(), &n, static_cast<unsigned>(out.size()), &a, data.data(),
                               static_cast<unsigned>(data.size())),
            0);
  out.resize(n);
  return out;
}

struct PbeCase {
  const char *name;
  std::vector<std::string> opensslArgs;
  B_INFO_TYPE ber;
  bool legacy;
};

class Pbe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    pem = dir->file("key.pem");
    Openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", pem});
    plain = Out(Openssl({"pkcs8", "-topk8", "-nocrypt", "-in", pem, "-outform", "DER"}));
  }
  static void TearDownTestSuite() { delete dir; }
  static TempDir *dir;
  static std::string pem;
  static Bytes plain;
};
TempDir *Pbe::dir;
std::string Pbe::pem;
Bytes Pbe::plain;

const std::vector<std::string> kLegacy = {"-provider", "legacy", "-provider", "default"};

TEST_F(Pbe, BothWaysWithOpensslPkcs8) {
  const PbeCase cases[] = {
      {"md5-des", {"-v1", "PBE-MD5-DES"}, AI_MD5WithDES_CBCPadBER, true},
      {"md5-rc2-64", {"-v1", "PBE-MD5-RC2-64"}, AI_MD5WithRC2_CBCPadBER, true},
      {"pbes2", {"-v2", "des3", "-v2prf", "hmacWithSHA256", "-iter", "1024"}, AI_PKCS5_V2_PBE_BER, false},
  };
  Bytes password = Out("correct horse");
  KeyObj pw, wrongPw;
  ITEM pi = Item(password);
  ASSERT_EQ(B_SetKeyInfo(pw, KI_Item, Ptr(&pi)), 0);
  Bytes wrong = Out("battery staple");
  ITEM wi = Item(wrong);
  ASSERT_EQ(B_SetKeyInfo(wrongPw, KI_Item, Ptr(&wi)), 0);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"pkcs8", "-topk8", "-in", pem, "-outform", "DER", "-passout", "pass:correct horse"};
    args.insert(args.end(), c.opensslArgs.begin(), c.opensslArgs.end());
    if (c.legacy) args.insert(args.end(), kLegacy.begin(), kLegacy.end());
    Bytes theirs = Out(Openssl(args)), algId, data;
    Split(theirs, &algId, &data);
    // Theirs opened by us.
    AlgObj a;
    ITEM ai = Item(algId);
    ASSERT_EQ(B_SetAlgorithmInfo(a, c.ber, Ptr(&ai)), 0);
    EXPECT_EQ(Hex(GetBer(a, c.ber)), Hex(algId));  // the same shape both ways
    Bytes opened;
    ASSERT_EQ(Crypt(a, pw, false, data, &opened), 0);
    EXPECT_EQ(Hex(opened), Hex(plain));
    int s = Crypt(a, wrongPw, false, data, &opened);
    EXPECT_TRUE(s == BE_WRONG_ENCODING || opened != plain);
    // Ours opened by openssl.
    Bytes sealed;
    ASSERT_EQ(Crypt(a, pw, true, plain, &sealed), 0);
    std::string path = Put(*dir, "ours.der", Join(algId, sealed));
    args = {"pkcs8", "-inform", "DER", "-in", path, "-outform", "DER", "-passin", "pass:correct horse"};
    if (c.legacy) args.insert(args.end(), kLegacy.begin(), kLegacy.end());
    // openssl writes the key back in its own form; normalise to PKCS #8.
    std::string traditional = Openssl(args);
    EXPECT_EQ(Hex(Out(Openssl({"pkcs8", "-topk8", "-nocrypt", "-inform", "DER", "-outform", "DER"}, traditional))),
              Hex(plain));
  }
}

TEST_F(Pbe, ObjectsSetFromParameterRecords) {
  Bytes salt = FromHex("0102030405060708090A0B0C0D0E0F10");
  B_DIGEST_SPECIFIER prf = {AI_SHA256, nullptr};
  A_PKCS5_V2_PBE_PARAMS v2 = {salt.data(), 8, 1024, 24, AI_HMAC, Ptr(&prf), AI_HMAC_BER,
                              AI_DES_EDE3_CBCPadIV8, salt.data() + 8, AI_DES_EDE3_CBCPadBER};
  AlgObj a;
  ASSERT_EQ(B_SetAlgorithmInfo(a, AI_PKCS5_V2_PBE, Ptr(&v2)), 0);
  Bytes der = GetBer(a, AI_PKCS5_V2_PBE_BER);
  std::string parsed = Openssl({"asn1parse", "-inform", "DER"}, std::string(der.begin(), der.end()));
  EXPECT_NE(parsed.find("hmacWithSHA256"), std::string::npos);
  EXPECT_NE(parsed.find("090A0B0C0D0E0F10"), std::string::npos);  // the IV is salt bytes 8-15
  POINTER info = nullptr;
  ASSERT_EQ(B_GetAlgorithmInfo(&info, a, AI_PKCS5_V2_PBE), 0);
  EXPECT_EQ(reinterpret_cast<A_PKCS5_V2_PBE_PARAMS *>(info)->iterationCount, 1024u);
  // PKCS #5 v1.5 RC2 takes 64 effective bits only.
  A_RC2_PBE_PARAMS rc2 = {40, salt.data(), 1024};
  EXPECT_EQ(B_SetAlgorithmInfo(a, AI_MD5WithRC2_CBCPad, Ptr(&rc2)), BE_BAD_PARAMETERS);
  // MD2 with DES (not in OpenSSL): our own round trip.
  B_PBE_PARAMS v1 = {salt.data(), 1024};
  AlgObj md2;
  ASSERT_EQ(B_SetAlgorithmInfo(md2, AI_MD2WithDES_CBCPad, Ptr(&v1)), 0);
  KeyObj pw;
  Bytes password = Out("pw");
  ITEM pi = Item(password);
  ASSERT_EQ(B_SetKeyInfo(pw, KI_Item, Ptr(&pi)), 0);
  Bytes sealed, opened;
  ASSERT_EQ(Crypt(md2, pw, true, plain, &sealed), 0);
  ASSERT_EQ(Crypt(md2, pw, false, sealed, &opened), 0);
  EXPECT_EQ(opened, plain);
}

// libcrypto's DES-EDE3-CBC with PKCS #5 padding, either way.
Bytes Des3(bool encrypt, const Bytes &key, const Bytes &iv, const Bytes &in) {
  Bytes out(in.size() + 8);
  int n = 0, f = 0;
  EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
  bool ok = c && EVP_CipherInit_ex(c, EVP_des_ede3_cbc(), nullptr, key.data(), iv.data(), encrypt) == 1 &&
            EVP_CipherUpdate(c, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
            EVP_CipherFinal_ex(c, out.data() + n, &f) == 1;
  EVP_CIPHER_CTX_free(c);
  if (!ok) return {};
  out.resize(static_cast<size_t>(n + f));
  return out;
}

// The PBES2 key of every shape of input that matters to HMAC and PBKDF2
// (no password, one byte, a block, longer than a block and so hashed; one
// iteration, two, the scheme's 1024, an odd count; SHA-1's two output
// blocks for a 24-byte key) is libcrypto's: what we seal, libcrypto opens
// with the key PKCS5_PBKDF2_HMAC derives, and the other way round.
TEST_F(Pbe, Pbes2KeysAreLibcryptosPbkdf2) {
  struct Case {
    const char *name;
    B_INFO_TYPE prf;
    size_t passwordLen;
    size_t saltLen;
    unsigned iterations;
  };
  const Case cases[] = {
      {"sha256 scheme", AI_SHA256, 13, 8, 1024},   {"sha1 two blocks", AI_SHA1, 13, 8, 1024},
      {"no password", AI_SHA256, 0, 8, 2},         {"one byte", AI_SHA1, 1, 1, 1},
      {"block-long password", AI_SHA256, 64, 16, 3}, {"hashed password", AI_SHA256, 65, 8, 5},
      {"long password sha1", AI_SHA1, 200, 20, 7}, {"long salt", AI_SHA256, 8, 100, 2049},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes password(c.passwordLen), salt(c.saltLen), iv(8);
    for (size_t i = 0; i < password.size(); ++i) password[i] = static_cast<unsigned char>(i * 7 + 1);
    for (size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<unsigned char>(0xA0 + i);
    for (size_t i = 0; i < iv.size(); ++i) iv[i] = static_cast<unsigned char>(i);
    B_DIGEST_SPECIFIER prf = {c.prf, nullptr};
    A_PKCS5_V2_PBE_PARAMS params = {salt.data(), static_cast<unsigned>(salt.size()), c.iterations,
                                    24, AI_HMAC, Ptr(&prf), AI_HMAC_BER, AI_DES_EDE3_CBCPadIV8,
                                    iv.data(), AI_DES_EDE3_CBCPadBER};
    AlgObj a;
    ASSERT_EQ(B_SetAlgorithmInfo(a, AI_PKCS5_V2_PBE, Ptr(&params)), 0);
    KeyObj pw;
    ASSERT_EQ(SetKeyItem(pw, KI_Item, password), 0);
    Bytes key(24);
    ASSERT_EQ(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char *>(password.data()),
                                static_cast<int>(password.size()), salt.data(),
                                static_cast<int>(salt.size()), static_cast<int>(c.iterations),
                                c.prf == AI_SHA1 ? EVP_sha1() : EVP_sha256(), 24, key.data()),
              1);
    Bytes sealed, opened;
    ASSERT_EQ(Crypt(a, pw, true, plain, &sealed), 0);
    EXPECT_EQ(Hex(Des3(false, key, iv, sealed)), Hex(plain));
    ASSERT_EQ(Crypt(a, pw, false, Des3(true, key, iv, plain), &opened), 0);
    EXPECT_EQ(Hex(opened), Hex(plain));
  }
}

// Keys derived before are kept by their exact inputs: a password that
// differs from the right one (by its last byte, by a byte more, or empty)
// with the same salt and count never opens what the right one sealed, also
// right after the right one did, and the right one still opens it after.
TEST_F(Pbe, AWrongPasswordAfterTheRightOneStillFails) {
  Bytes salt(8, 0x5C), iv(8, 0x11);
  B_DIGEST_SPECIFIER prf = {AI_SHA256, nullptr};
  A_PKCS5_V2_PBE_PARAMS params = {salt.data(), 8, 1024, 24, AI_HMAC, Ptr(&prf), AI_HMAC_BER,
                                  AI_DES_EDE3_CBCPadIV8, iv.data(), AI_DES_EDE3_CBCPadBER};
  const Bytes right = Out("the right password");
  Bytes lastByte = right, longer = right;
  lastByte.back() ^= 1;
  longer.push_back('!');
  auto crypt = [&](const Bytes &password, bool encrypt, const Bytes &in, Bytes *out) {
    AlgObj a;
    EXPECT_EQ(B_SetAlgorithmInfo(a, AI_PKCS5_V2_PBE, Ptr(&params)), 0);
    KeyObj pw;
    EXPECT_EQ(SetKeyItem(pw, KI_Item, password), 0);
    return Crypt(a, pw, encrypt, in, out);
  };
  Bytes sealed, opened;
  ASSERT_EQ(crypt(right, true, plain, &sealed), 0);
  for (const Bytes &wrong : {lastByte, longer, Bytes{}}) {
    SCOPED_TRACE(std::string(wrong.begin(), wrong.end()));
    ASSERT_EQ(crypt(right, false, sealed, &opened), 0);
    EXPECT_EQ(Hex(opened), Hex(plain));
    opened.clear();
    // A bad padding most of the time; bytes that are not the plaintext always.
    const int s = crypt(wrong, false, sealed, &opened);
    EXPECT_TRUE(s != 0 || opened != plain) << s;
  }
  ASSERT_EQ(crypt(right, false, sealed, &opened), 0);
  EXPECT_EQ(Hex(opened), Hex(plain));
}

}  // namespace
