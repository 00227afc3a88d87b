// The configuration-value cipher: round trips, seed files, the size limits,
// interoperation with `openssl enc` (key and IV derived with `openssl dgst`
// from the build-time key material), and the older form's false success.
#include <unistd.h>

#include "config/thkqutil.h"
#include "tests/cryptokit/kittest.h"
#include "tests/support/cfgcipher.h"
#include "tests/support/releasedblocks.h"

using namespace kittest;
using thkq::test::FromHex;
using thkq::test::Openssl;
using thkq::test::TempDir;

namespace {

// Runs the test inside a fresh folder: the seed file is read from the
// working folder.
class ConfigCipher : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(old_), 0); }
  void Seed(const Bytes &b) { thkq::test::WriteBytes(dir_.file("thkqseed.txt"), b); }

  std::string Encrypt(const std::string &plain) {
    char out[4096];
    EXPECT_EQ(thkqutil_encrypt(plain.c_str(), static_cast<int>(plain.size()), out, sizeof out), 0);
    return out;
  }
  // Status and plain text of one decryption variant.
  std::pair<int, std::string> Decrypt(const std::string &text, bool older = false) {
    unsigned char out[256] = {};
    int size = sizeof out;
    int s = (older ? thkqutil_decrypt_72 : thkqutil_decrypt)(text.c_str(), static_cast<int>(text.size()), out, &size);
    return {s, s == 0 ? std::string(reinterpret_cast<char *>(out), static_cast<std::size_t>(size)) : ""};
  }
  Bytes Key(const Bytes &seed, bool older = false) { return thkq::test::CfgCipherKey(seed, older); }
  std::vector<std::string> Enc(const Bytes &k, bool decrypt) { return thkq::test::CfgEncArgs(k, decrypt); }

  TempDir dir_;
  char old_[4096];
};

TEST_F(ConfigCipher, RoundTripAndEmptyText) {
  std::string text = Encrypt("hsm partition password");
  EXPECT_EQ(Decrypt(text), std::make_pair(0, std::string("hsm partition password")));
  std::string empty = Encrypt("");
  EXPECT_EQ(empty.size(), 12u);  // one 8-byte block
  EXPECT_EQ(Decrypt(empty), std::make_pair(0, std::string()));
}

// Neither the value nor the key it is enciphered under stays in freed
// memory: every block released through T_free is searched for them.
TEST_F(ConfigCipher, FreesNoValueOrKeyBytes) {
  const std::string password = "hsm partition password 7Qz";
  const Bytes k = Key(FromHex(THKQ_CFG_SEED_B));
  std::vector<thkq::test::Secret> secrets = {
      {"value", Bytes(password.begin(), password.end())},
      {"3DES key", Bytes(k.begin(), k.begin() + 24)},
  };
  thkq::test::ReleasedBlocks blocks;
  std::string text = Encrypt(password);
  EXPECT_EQ(Decrypt(text), std::make_pair(0, password));
  EXPECT_EQ(Decrypt(text, true).first, -1);  // the older form, tried first by the reader
  EXPECT_GT(blocks.Count(), 0u);
  thkq::test::ExpectNoneFreed(blocks, secrets);
}

TEST_F(ConfigCipher, InteroperatesWithOpensslEnc) {
  Bytes b = FromHex(THKQ_CFG_SEED_B);
  Bytes k = Key(b);
  std::string theirs = Openssl(Enc(k, false), "made by openssl");
  while (!theirs.empty() && theirs.back() == '\n') theirs.pop_back();
  EXPECT_EQ(Decrypt(theirs), std::make_pair(0, std::string("made by openssl")));
  std::string ours = Encrypt("made by us");
  EXPECT_EQ(Openssl(Enc(k, true), ours + "\n"), "made by us");
  // The older form's key, the same way.
  Bytes k72 = Key(b, true);
  std::string older = Openssl(Enc(k72, false), "older value");
  while (!older.empty() && older.back() == '\n') older.pop_back();
  EXPECT_EQ(Decrypt(older, true), std::make_pair(0, std::string("older value")));
}

TEST_F(ConfigCipher, SeedFiles) {
  std::string text = Encrypt("secret");  // no seed file: seed B
  Seed(FromHex(THKQ_CFG_SEED_B));
  EXPECT_EQ(Decrypt(text).first, 0);
  Seed(Out("another seed of thirty bytes!!"));
  testing::internal::CaptureStderr();
  EXPECT_EQ(Decrypt(text).first, -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Decryption failed.\n");
  // 29 bytes are padded with the fill byte; 40 bytes are used for 30.
  Bytes fill = FromHex(THKQ_CFG_FILL);
  Bytes s29 = Out("twenty-nine bytes of seed....");
  ASSERT_EQ(s29.size(), 29u);
  Seed(s29);
  std::string with29 = Encrypt("secret");
  Bytes s30 = s29;
  s30.push_back(fill[0]);
  Seed(s30);
  EXPECT_EQ(Decrypt(with29), std::make_pair(0, std::string("secret")));
  EXPECT_EQ(Openssl(Enc(Key(s30), true), with29 + "\n"), "secret");
  Bytes s40 = Out("forty bytes of seed, ten of them unused.");
  ASSERT_EQ(s40.size(), 40u);
  Seed(s40);
  std::string with40 = Encrypt("secret");
  Seed(Bytes(s40.begin(), s40.begin() + 30));
  EXPECT_EQ(Decrypt(with40), std::make_pair(0, std::string("secret")));
}

TEST_F(ConfigCipher, OlderFormFalseSuccessFallsBack) {
  // Values of the newer kind until one whose padding happens to check out
  // under the older key (about one in 256).
  Bytes k72 = Key(FromHex(THKQ_CFG_SEED_B), true);
  int found = 0;
  for (int i = 0; i < 5000 && found < 2; ++i) {
    std::string plain = "password-" + std::to_string(i);
    std::string text = Encrypt(plain);
    auto [s, garbage] = Decrypt(text, true);
    auto [s2, right] = Decrypt(text);
    ASSERT_EQ(s2, 0);
    ASSERT_EQ(right, plain);
    if (s == 0) {
      // A wrong result that happens to be printable would be taken; none
      // of those is expected among a few thousand.
      ADD_FAILURE() << "older form accepted " << plain << " as " << garbage;
      continue;
    }
    // Is this a false success the mend refused? Check the padding with the
    // kit directly under the older key.
    Bytes cipher(text.size());
    ITEM c = {cipher.data(), static_cast<unsigned int>(cipher.size())};
    ASSERT_EQ(crypto_DecodeBase64(&c, ITEM{reinterpret_cast<unsigned char *>(text.data()),
                                           static_cast<unsigned int>(text.size())}),
              0);
    cipher.resize(c.len);
    KeyObj key;
    ASSERT_EQ(B_SetKeyInfo(key, KI_24Byte, k72.data()), 0);
    AlgObj a;
    ASSERT_EQ(B_SetAlgorithmInfo(a, AI_DES_EDE3_CBCPadIV8, k72.data() + 24), 0);
    Bytes out;
    if (Crypt(a, key, false, cipher, &out) == 0) ++found;
  }
  EXPECT_GE(found, 1);
}

TEST_F(ConfigCipher, SizeLimitsAndBadText) {
  std::string ok(2731, 'A'), tooBig(2732, 'A');
  unsigned char out[4096];
  int size = sizeof out;
  testing::internal::CaptureStderr();
  EXPECT_EQ(thkqutil_decrypt(tooBig.c_str(), 2732, out, &size), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Input buffer is too big.\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(thkqutil_decrypt(ok.c_str(), 2731, out, &size), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr(), "Input buffer is too big.\n");
  std::string text = Encrypt("abc");
  text.insert(4, "\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(Decrypt(text).first, -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "DecodeBase64(): 4th character 0xa is not a valid base64 encoded character.Base64 operation failed.\n");
  char small[8];
  testing::internal::CaptureStderr();
  EXPECT_EQ(thkqutil_encrypt("abcdefghij", 10, small, sizeof small), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Input buffer is too big.\n");
  // The older form prints nothing on failure.
  testing::internal::CaptureStderr();
  EXPECT_EQ(Decrypt("AAAAAAAAAAA=", true).first, -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ConfigCipherCodec, SingleLineBase64) {
  unsigned char buf[16];
  ITEM out = {buf, 3};
  unsigned char in[] = {'a', 'b', 'c', 'd'};
  testing::internal::CaptureStdout();
  EXPECT_EQ(crypto_EncodeBase64(&out, ITEM{in, 4}), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "EncodeBase64(): size of encoded data (8) is larger than buffer allocated (3)");
  out = {buf, 16};
  ASSERT_EQ(crypto_EncodeBase64(&out, ITEM{in, 4}), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), out.len), "YWJjZA==");
  unsigned char text[] = "YWJjZA==";
  unsigned char dec[4];
  ITEM d = {dec, 3};
  testing::internal::CaptureStderr();
  EXPECT_EQ(crypto_DecodeBase64(&d, ITEM{text, 8}), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "DecodeBase64(): size of decoded data (4) is larger than buffer allocated (3)");
  d = {dec, 4};
  ASSERT_EQ(crypto_DecodeBase64(&d, ITEM{text, 8}), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(dec), d.len), "abcd");
  unsigned char digest[20];
  EXPECT_EQ(digest_function(in, 4, digest, 2), -1);
  EXPECT_EQ(digest_function_72(in, 4, digest, 2), 0);
  EXPECT_EQ(Hex(Bytes(digest, digest + 16)), Hex(Out(Openssl({"dgst", "-md5", "-binary"}, "abcd"))));
  EXPECT_EQ(digest_function_72(in, 4, digest, 3), -1);
}

}  // namespace
