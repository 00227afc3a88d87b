// Digests and HMAC against `openssl dgst`; MD2 against RFC 1319's suite.
#include "tests/cryptokit/kittest.h"

using namespace kittest;
using thkq::test::FromHex;
using thkq::test::Openssl;

namespace {

// Runs one whole digest in a fresh object. Plain digests leave key and info null; HMAC passes its
// key and a digest specifier. The checks are EXPECT because ASSERT cannot be used in a function
// that returns a value.
Bytes Digest(B_INFO_TYPE ai, const Bytes &data, B_KEY_OBJ key = nullptr, POINTER info = nullptr) {
  AlgObj a;
  EXPECT_EQ(B_SetAlgorithmInfo(a, ai, info), 0);
  EXPECT_EQ(B_DigestInit(a, key, nullptr, nullptr), 0);
  EXPECT_EQ(B_DigestUpdate(a, data.data(), static_cast<unsigned>(data.size()), nullptr), 0);
  // 64 bytes hold the longest result used here, SHA-512; the vector is then cut to the length
  // reported in n.
  Bytes out(64);
  unsigned n = 0;
  EXPECT_EQ(B_DigestFinal(a, out.data(), &n, 64, nullptr), 0);
  out.resize(n);
  return out;
}

struct DigestCase {
  B_INFO_TYPE ai;
  const char *flag;
};

TEST(Digest, MatchesOpensslDgst) {
  const DigestCase cases[] = {{AI_MD5, "-md5"},       {AI_SHA1, "-sha1"},     {AI_SHA256, "-sha256"},
                              {AI_SHA384, "-sha384"}, {AI_SHA512, "-sha512"}};
  Bytes data;
  // 1000 bytes span many blocks and end inside one: 15 * 64 + 40, or 7 * 128 + 104 for SHA-384 and
  // SHA-512.
  for (int i = 0; i < 1000; ++i) data.push_back(static_cast<std::uint8_t>(i * 7));
  for (const auto &c : cases) {
    Bytes expect = Out(Openssl({"dgst", c.flag, "-binary"}, std::string(data.begin(), data.end())));
    EXPECT_EQ(Hex(Digest(c.ai, data)), Hex(expect)) << c.flag;
    // Empty input leaves padding and length as the only data hashed, and the update call is made
    // with zero bytes.
    EXPECT_EQ(Hex(Digest(c.ai, {})), Hex(Out(Openssl({"dgst", c.flag, "-binary"}, "")))) << c.flag;
  }
}

TEST(Digest, Md2MatchesRfc1319Suite) {
  // Stock OpenSSL builds leave MD2 out, so the expected values stand here as text.
  const std::pair<const char *, const char *> suite[] = {
      {"", "8350e5a3e24c153df2275c9f80692773"},
      {"a", "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
      {"abc", "da853b0d3f88d99b30283a69e6ded6bb"},
      {"message digest", "ab4f496bfb2a530b219ff33031fe06b0"},
      {"abcdefghijklmnopqrstuvwxyz", "4e8ddff3650292ab5a4108c3aa47940b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "da33def2a42df13975352846c30338cd"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "d5976f79d83d3a0dc9806c3c66f3efd8"}};
  for (const auto &[text, digest] : suite) {
    // Passing the expected text through FromHex and Hex brings its lower-case digits to the upper
    // case that Hex prints.
    EXPECT_EQ(Hex(Digest(AI_MD2, Out(text))), Hex(FromHex(digest))) << text;
  }
}

TEST(Digest, FinalReturnsToInitialisedState) {
  AlgObj a;
  ASSERT_EQ(B_SetAlgorithmInfo(a, AI_SHA256, nullptr), 0);
  ASSERT_EQ(B_DigestInit(a, nullptr, nullptr, nullptr), 0);
  Bytes out(64);
  unsigned n = 0;
  const unsigned char x[] = "xyz";
  ASSERT_EQ(B_DigestUpdate(a, x, 3, nullptr), 0);
  ASSERT_EQ(B_DigestFinal(a, out.data(), &n, 64, nullptr), 0);
  // There is no second B_DigestInit: the final call above must already have cleared the state, or
  // this digest would differ from the first.
  ASSERT_EQ(B_DigestUpdate(a, x, 3, nullptr), 0);
  Bytes second(64);
  ASSERT_EQ(B_DigestFinal(a, second.data(), &n, 64, nullptr), 0);
  // Both vectors begin as zeros and SHA-256 fills 32 bytes, so comparing all 64 also checks that
  // the tails agree.
  EXPECT_EQ(out, second);
  EXPECT_EQ(B_DigestFinal(a, out.data(), &n, 31, nullptr), BE_OUTPUT_LEN);
}

TEST(Digest, BerFormsAreTheStandardAlgorithmIdentifiers) {
  AlgObj a;
  ASSERT_EQ(B_SetAlgorithmInfo(a, AI_SHA1, nullptr), 0);
  // Read as DER: a SEQUENCE of 9 bytes, a 5-byte OID and then NULL (05 00).
  EXPECT_EQ(Hex(GetBer(a, AI_SHA1_BER)), "300906052B0E03021A0500");
  POINTER info = nullptr;
  EXPECT_EQ(B_GetAlgorithmInfo(&info, a, AI_MD5), BE_WRONG_ALGORITHM_INFO);
  // Set from DER (also without NULL parameters), then read back.
  AlgObj b;
  Bytes der = FromHex("300B0609608648016503040202");
  ITEM i = Item(der);
  ASSERT_EQ(B_SetAlgorithmInfo(b, AI_SHA384_BER, Ptr(&i)), 0);
  // The input had no parameters and a length of 0B; the encoder adds NULL, so the length becomes
  // 0D.
  EXPECT_EQ(Hex(GetBer(b, AI_SHA384_BER)), "300D06096086480165030402020500");
  EXPECT_EQ(B_GetAlgorithmInfo(&info, b, AI_SHA384), 0);
  // A wrong OID is a try-next answer and leaves the object unset.
  EXPECT_EQ(B_SetAlgorithmInfo(b, AI_SHA256_BER, Ptr(&i)), BE_WRONG_ALGORITHM_INFO);
  EXPECT_EQ(B_GetAlgorithmInfo(&info, b, AI_SHA384), BE_WRONG_ALGORITHM_INFO);
  Bytes bad = FromHex("300B06096086480165030402");  // truncated
  i = Item(bad);
  // The SEQUENCE claims 11 bytes and the OID 9, but the last OID byte is missing, so this is an
  // encoding error.
  EXPECT_EQ(B_SetAlgorithmInfo(b, AI_SHA384_BER, Ptr(&i)), BE_WRONG_ENCODING);
}

TEST(Hmac, MatchesOpensslMac) {
  // 34 bytes, shorter than the 64-byte block of these three digests, so HMAC pads the key and does
  // not hash it first.
  Bytes key = FromHex("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F2021");
  Bytes data = Out("The quick brown fox jumps over the lazy dog");
  const std::pair<B_INFO_TYPE, const char *> cases[] = {{AI_SHA1, "SHA1"}, {AI_SHA256, "SHA256"},
                                                         {AI_MD5, "MD5"}};
  for (const auto &[digest, name] : cases) {
    KeyObj k;
    ITEM ki = Item(key);
    ASSERT_EQ(B_SetKeyInfo(k, KI_Item, Ptr(&ki)), 0);
    B_DIGEST_SPECIFIER spec = {digest, nullptr};
    Bytes ours = Digest(AI_HMAC, data, k, Ptr(&spec));
    // openssl mac prints upper-case hex and a newline; the newline is stripped below before
    // comparing with Hex.
    std::string expect = Openssl({"mac", "-digest", name, "-macopt", "hexkey:" + Hex(key), "HMAC"},
                                 std::string(data.begin(), data.end()));
    while (!expect.empty() && expect.back() == '\n') expect.pop_back();
    EXPECT_EQ(Hex(ours), expect) << name;
  }
  AlgObj a;
  B_DIGEST_SPECIFIER spec = {AI_SHA256, nullptr};
  ASSERT_EQ(B_SetAlgorithmInfo(a, AI_HMAC, Ptr(&spec)), 0);
  EXPECT_EQ(Hex(GetBer(a, AI_HMAC_BER)), "300C06082A864886F70D02090500");
  // The digest specifier is set, so the missing key is the one thing left to refuse.
  EXPECT_EQ(B_DigestInit(a, nullptr, nullptr, nullptr), BE_KEY_NOT_SET);
}

}  // namespace
