// CBC ciphers against `openssl enc -K -iv` (legacy ciphers through the
// legacy provider), in pieces and in one go; wrong keys and short buffers.
#include "tests/cryptokit/kittest.h"

using namespace kittest;
using thkq::test::FromHex;
using thkq::test::Openssl;

namespace {

struct CipherCase {
  const char *name;
  B_INFO_TYPE ai;
  B_INFO_TYPE ber;
  const char *opensslName;
  // Key and IV lengths are in bytes. A non-zero rc2Bits is the effective key size and also tells
  // SetCipher to pass an RC2 parameter block; in these rows it equals keyLen * 8, as 5 * 8 = 40.
  unsigned keyLen, ivLen, rc2Bits;
  // True where openssl needs its legacy provider to offer the cipher.
  bool legacy;
};

const CipherCase kCases[] = {
    {"des", AI_DES_CBCPadIV8, AI_DES_CBCPadBER, "-des-cbc", 8, 8, 0, true},
    {"des3", AI_DES_EDE3_CBCPadIV8, AI_DES_EDE3_CBCPadBER, "-des-ede3-cbc", 24, 8, 0, false},
    {"rc2_40", AI_RC2_CBCPad, AI_RC2_CBCPadBER, "-rc2-40-cbc", 5, 8, 40, true},
    {"rc2_64", AI_RC2_CBCPad, AI_RC2_CBCPadBER, "-rc2-64-cbc", 8, 8, 64, true},
    {"rc2_128", AI_RC2_CBCPad, AI_RC2_CBCPadBER, "-rc2-cbc", 16, 8, 128, true},
    {"aes128", AI_AES128_CBCPad, AI_AES128_CBCPadBER, "-aes-128-cbc", 16, 16, 0, false},
    {"aes192", AI_AES192_CBCPad, AI_AES192_CBCPadBER, "-aes-192-cbc", 24, 16, 0, false},
    {"aes256", AI_AES256_CBCPad, AI_AES256_CBCPadBER, "-aes-256-cbc", 32, 16, 0, false},
};

// Repeatable filler: byte i is i * 31 + seed, cut to 8 bits. Two seeds that differ by less than
// 256 differ at every position, so keys made with seeds 1 and 2 share no byte in the same place.
Bytes Pattern(std::size_t n, int seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + seed);
  return b;
}

// The parameters point at the caller's iv, and rc2 is the caller's too, so both live as long as
// the caller keeps them. A failed ASSERT leaves only this helper; the calling test records the
// failure and carries on.
void SetCipher(AlgObj &a, const CipherCase &c, Bytes &iv, A_RC2_CBC_PARAMS &rc2) {
  if (c.rc2Bits) {
    rc2 = {c.rc2Bits, iv.data()};
    ASSERT_EQ(B_SetAlgorithmInfo(a, c.ai, Ptr(&rc2)), 0);
  } else {
    ASSERT_EQ(B_SetAlgorithmInfo(a, c.ai, iv.data()), 0);
  }
}

// With -K and -iv openssl derives nothing from a password and writes no salt header, so its output
// can be compared byte for byte.
std::vector<std::string> EncArgs(const CipherCase &c, const Bytes &key, const Bytes &iv, bool decrypt) {
  std::vector<std::string> args = {"enc", c.opensslName, "-K", Hex(key), "-iv", Hex(iv)};
  if (decrypt) args.push_back("-d");
  if (c.legacy) {
    // Naming any provider stops openssl from loading the default one by itself, so both are
    // listed.
    args.insert(args.end(), {"-provider", "legacy", "-provider", "default"});
  }
  return args;
}

TEST(Cipher, BothWaysWithOpensslEnc) {
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes key = Pattern(c.keyLen, 1), iv = Pattern(c.ivLen, 9);
    // Padding is always added: empty input becomes one block, 16 bytes gain a whole extra block,
    // and 1001 bytes grow to 1008 for both 8-byte and 16-byte blocks.
    for (std::size_t len : {0u, 16u, 1001u}) {
      Bytes plain = Pattern(len, 3);
      KeyObj k;
      ITEM ki = Item(key);
      ASSERT_EQ(B_SetKeyInfo(k, KI_Item, Ptr(&ki)), 0);
      AlgObj a;
      A_RC2_CBC_PARAMS rc2;
      SetCipher(a, c, iv, rc2);
      Bytes ours, pieces;
      ASSERT_EQ(Crypt(a, k, true, plain, &ours), 0);
      Bytes theirs = Out(Openssl(EncArgs(c, key, iv, false), std::string(plain.begin(), plain.end())));
      EXPECT_EQ(Hex(ours), Hex(theirs)) << len;
      // The same object again, fed in odd pieces.
      ASSERT_EQ(Crypt(a, k, true, plain, &pieces, 7), 0);
      // Pieces of 7 bytes straddle the block borders, since 7 shares no factor with 8 or 16; the
      // joined output must not depend on the split.
      EXPECT_EQ(pieces, ours);
      Bytes back;
      // Decrypting openssl's text rather than our own keeps an error made alike in both directions
      // from cancelling out.
      ASSERT_EQ(Crypt(a, k, false, theirs, &back, 5), 0);
      EXPECT_EQ(back, plain);
      Bytes viaOpenssl = Out(Openssl(EncArgs(c, key, iv, true), std::string(ours.begin(), ours.end())));
      EXPECT_EQ(viaOpenssl, plain);
    }
  }
}

TEST(Cipher, BerFormsRoundTrip) {
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes iv = Pattern(c.ivLen, 2);
    AlgObj a;
    A_RC2_CBC_PARAMS rc2;
    SetCipher(a, c, iv, rc2);
    Bytes der = GetBer(a, c.ber);
    // openssl reads the AlgorithmIdentifier the same way.
    std::string parsed = Openssl({"asn1parse", "-inform", "DER"}, std::string(der.begin(), der.end()));
    EXPECT_NE(parsed.find("OBJECT"), std::string::npos);
    AlgObj b;
    ITEM i = Item(der);
    ASSERT_EQ(B_SetAlgorithmInfo(b, c.ber, Ptr(&i)), 0);
    // Encoding b again must give the same bytes, which shows that the IV and any RC2 key size
    // survived the decoding.
    EXPECT_EQ(GetBer(b, c.ber), der);
    if (c.rc2Bits) {
      POINTER info = nullptr;
      ASSERT_EQ(B_GetAlgorithmInfo(&info, b, AI_RC2_CBCPad), 0);
      EXPECT_EQ(reinterpret_cast<A_RC2_CBC_PARAMS *>(info)->effectiveKeyBits, c.rc2Bits);
    }
  }
}

TEST(Cipher, WrongKeyShortBufferAndBadInput) {
  Bytes key = Pattern(24, 1), other = Pattern(24, 2), iv = Pattern(8, 3), plain = Pattern(40, 4);
  KeyObj k, wrong;
  ITEM ki = Item(key), wi = Item(other);
  ASSERT_EQ(B_SetKeyInfo(k, KI_Item, Ptr(&ki)), 0);
  ASSERT_EQ(B_SetKeyInfo(wrong, KI_Item, Ptr(&wi)), 0);
  AlgObj a;
  ASSERT_EQ(B_SetAlgorithmInfo(a, AI_DES_EDE3_CBCPadIV8, iv.data()), 0);
  Bytes cipher, back;
  ASSERT_EQ(Crypt(a, k, true, plain, &cipher), 0);
  int s = Crypt(a, wrong, false, cipher, &back);
  // A wrong key mostly spoils the padding, but the last bytes may look like valid padding by
  // chance. Then decryption succeeds and only the text differs, so either result passes.
  EXPECT_TRUE(s == BE_WRONG_ENCODING || back != plain);
  // One byte short of the output: 536 and nothing written.
  ASSERT_EQ(B_EncryptInit(a, k, nullptr, nullptr), 0);
  Bytes out(40, 0xEE);
  unsigned n = 0;
  EXPECT_EQ(B_EncryptUpdate(a, out.data(), &n, 39, plain.data(), 40, nullptr, nullptr), BE_OUTPUT_LEN);
  // The 0xEE fill makes any partial write visible.
  EXPECT_EQ(out, Bytes(40, 0xEE));
  // Same input with room for its five 8-byte blocks. Success here shows that the refused call had
  // not consumed the data, as 80 bytes would not fit.
  ASSERT_EQ(B_EncryptUpdate(a, out.data(), &n, 40, plain.data(), 40, nullptr, nullptr), 0);
  // 40 bytes are whole blocks, so the final call owes a full 8-byte block of padding and 7 is one
  // short.
  EXPECT_EQ(B_EncryptFinal(a, out.data(), &n, 7, nullptr, nullptr), BE_OUTPUT_LEN);
  // Cipher text that is not whole blocks.
  Bytes cut(cipher.begin(), cipher.end() - 1);
  EXPECT_EQ(Crypt(a, k, false, cut, &back), BE_INPUT_LEN);
  // Key of the wrong size, no key, raw key of the wrong kind.
  KeyObj small;
  Bytes eight = Pattern(8, 1);
  ITEM si = Item(eight);
  ASSERT_EQ(B_SetKeyInfo(small, KI_Item, Ptr(&si)), 0);
  // The key object takes 8 bytes without complaint; the mismatch with the 24 bytes of triple DES
  // appears only when key and algorithm meet.
  EXPECT_EQ(B_EncryptInit(a, small, nullptr, nullptr), BE_BAD_KEY);
  EXPECT_EQ(B_EncryptInit(a, nullptr, nullptr, nullptr), BE_KEY_NOT_SET);
  // A key object that already holds a key refuses another.
  EXPECT_EQ(B_SetKeyInfo(k, KI_Item, Ptr(&si)), BE_KEY_ALREADY_SET);
}

TEST(Cipher, DesStrongKeysGetOddParity) {
  Bytes key = FromHex("0000000000000000FEFEFEFEFEFEFEFE0101010101010101");
  KeyObj k;
  ASSERT_EQ(B_SetKeyInfo(k, KI_DES24Strong, key.data()), 0);
  POINTER info = nullptr;
  ASSERT_EQ(B_GetKeyInfo(&info, k, KI_DES24Strong), 0);
  // Each byte must have an odd number of one bits, the lowest bit being the parity bit. 00 has
  // none and becomes 01; FE has seven and 01 has one, so both stay.
  EXPECT_EQ(Hex(Bytes(info, info + 24)), "0101010101010101FEFEFEFEFEFEFEFE0101010101010101");
  ASSERT_EQ(B_GetKeyInfo(&info, k, KI_Item), 0);
  EXPECT_EQ(reinterpret_cast<ITEM *>(info)->len, 24u);
  EXPECT_EQ(B_GetKeyInfo(&info, k, KI_8Byte), BE_WRONG_KEY_INFO);
}

}  // namespace
