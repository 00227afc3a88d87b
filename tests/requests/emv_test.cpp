// EMV issuer requests: the request data laid out as the format says, the
// signature block recovered by `openssl pkeyutl -verifyrecover` with a raw
// RSA key, the checks of a recovered block, and ICC master keys against
// triple DES computed by libcrypto.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstring>

#include "tests/requests/reqtest.h"
#include "toolkit/requests/emv.h"

using namespace reqtest;
using thkq::test::FromHex;
using thkq::test::Openssl;
using thkq::test::TempDir;

namespace {

// The ITEM points at the caller's string, without its terminating zero, so the string must outlive
// it. The const_cast is there because ITEM has a non-const pointer; nothing may write through it.
ITEM Text(const char *s) {
  return ITEM{reinterpret_cast<unsigned char *>(const_cast<char *>(s)),
              static_cast<unsigned>(std::strlen(s))};
}

// A baseline request that passes ValidateEMVRequestFields when the identifier and size suit the
// format; tests then change single fields.
EMV_REQUEST Fields(UINT4 format, const char *id, UINT4 bits) {
  EMV_REQUEST f = {};
  f.format = format;
  f.identifier = Text(id);
  // Four ASCII digits with no terminator; in the request they are packed into the two bytes 07 25.
  std::memcpy(f.validity, "0725", 4);
  f.hashIndicator = 1;
  f.keyIndicator = 1;
  f.modulusBits = bits;
  // The generated request shows the effect of this choice: its exponent is 01 00 01, that is
  // 65537.
  f.exponentChoice = 1;
  return f;
}

// Receives the generated key pair, which the request call hands out through a callback and not
// through its outputs.
struct KeyCollector {
  Bytes publicKey, privateKey;
  // Copies both encodings so that they can be used after the callback returns; user is the
  // collector itself, and 0 reports success.
  static int On(const unsigned char *pub, unsigned int pubLen, const unsigned char *priv,
                unsigned int privLen, void *user) {
    auto *k = static_cast<KeyCollector *>(user);
    k->publicKey.assign(pub, pub + pubLen);
    k->privateKey.assign(priv, priv + privLen);
    return 0;
  }
  // Holds the address of this collector, so the collector must not be moved or copied between
  // construction and the call.
  PRIVATE_KEY_CALLBACK callback{On, this};
};

// The result has no leading zero bytes. A 1024-bit modulus has its top bit set, so it still fills
// all 128 bytes.
Bytes BnBytes(EVP_PKEY *key, const char *name) {
  BIGNUM *bn = nullptr;
  EVP_PKEY_get_bn_param(key, name, &bn);
  Bytes out(BN_num_bytes(bn));
  BN_bn2bin(bn, out.data());
  BN_free(bn);
  return out;
}

// 0x6A, the first n - 22 data bytes, SHA-1 of all data, 0xBC.
Bytes ExpectedBlock(const Bytes &data, size_t n) {
  // The sizes add up to n: 1 + (n - 22) + 20 + 1. With n = 128 the block carries the first 106
  // bytes of the request; the rest is covered by the hash alone.
  return Cat({Bytes{0x6A}, Bytes(data.begin(), data.begin() + (n - 22)), Digest(EVP_sha1(), data),
              Bytes{0xBC}});
}

// One generated request together with its signature and key. The private key is parsed into an
// EVP_PKEY so that libcrypto can supply the expected modulus.
struct Generated {
  Bytes request, signature;
  KeyCollector key;
  EVP_PKEY *pkey = nullptr;
  explicit Generated(EMV_REQUEST fields) {
    Random random;
    ITEM req = {nullptr, 0}, sig = {nullptr, 0};
    // GoogleTest's ASSERT macros cannot be used in a constructor, so a failure is recorded and
    // construction goes on.
    EXPECT_EQ(GenerateEMV_RSARequestAlloc(&req, &sig, &fields, nullptr, 0, random.obj,
                                          &key.callback, nullptr, nullptr),
              0);
    request = Take(&req);
    signature = Take(&sig);
    const unsigned char *p = key.privateKey.data();
    pkey = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(key.privateKey.size()));
  }
  ~Generated() { EVP_PKEY_free(pkey); }
};

TEST(EMVRequest, GeneratedRequestIsLaidOutAndRecoversInOpenssl) {
  Generated g(Fields(0x02, "12345", 1024));
  ASSERT_NE(g.pkey, nullptr);
  const Bytes modulus = BnBytes(g.pkey, "n");
  ASSERT_EQ(modulus.size(), 128u);
  // Format 02, identifier 12345 padded with F to four bytes, validity 0725, both indicators, then
  // the lengths 0x80 = 128 for the modulus and 3 for the exponent, followed by the two values: 142
  // bytes in all.
  const Bytes expected = Cat({FromHex("02 12345FFF 0725 01 01 80 03"), modulus, FromHex("010001")});
  EXPECT_EQ(ToHex(g.request), ToHex(expected));
  ASSERT_EQ(g.signature.size(), 128u);

  TempDir dir;
  thkq::test::WriteBytes(dir.file("pub.der"), g.key.publicKey);
  thkq::test::WriteBytes(dir.file("sig.bin"), g.signature);
  // With padding mode none openssl returns the whole block, so its 6A header and BC trailer can be
  // compared as well.
  Openssl({"pkeyutl", "-verifyrecover", "-pubin", "-keyform", "DER", "-inkey",
           dir.file("pub.der"), "-pkeyopt", "rsa_padding_mode:none", "-in", dir.file("sig.bin"),
           "-out", dir.file("block.bin")});
  EXPECT_EQ(ToHex(thkq::test::ReadBytes(dir.file("block.bin"))),
            ToHex(ExpectedBlock(g.request, 128)));

  // Our own recovery and checks accept it and read the fields back.
  B_KEY_OBJ pub = nullptr;
  ASSERT_EQ(B_CreateKeyObject(&pub), 0);
  ITEM data = Item(g.request), sig = Item(g.signature), recovered = {nullptr, 0};
  // The verification key is taken from the request data itself: the request is signed with the key
  // it carries. The next checks show that it equals the public key given to the callback.
  ASSERT_EQ(GetPublicKeyFromEMVToBeSignedRequest(pub, &data, nullptr), 0);
  POINTER info = nullptr;
  ASSERT_EQ(B_GetKeyInfo(&info, pub, KI_RSAPublicBER), 0);
  EXPECT_EQ(ToHex(ItemBytes(*reinterpret_cast<ITEM *>(info))), ToHex(g.key.publicKey));
  ASSERT_EQ(VerifyAndRecoverEMVRSASignatureAlloc(&recovered, pub, &sig, nullptr, nullptr), 0);
  Bytes block = Take(&recovered);
  EXPECT_EQ(ToHex(block), ToHex(ExpectedBlock(g.request, 128)));
  EMV_RECOVERED_FIELDS fields;
  ITEM blockItem = Item(block);
  ASSERT_EQ(VerifyRecoveredEMVCertRequest(&fields, &blockItem, &data, nullptr), 0);
  EXPECT_EQ(fields.format, 0x02u);
  // The identifier comes back without its F padding.
  EXPECT_STREQ(fields.identifier, "12345");
  EXPECT_EQ(std::string(reinterpret_cast<char *>(fields.validity), 4), "0725");
  Bytes shortSig(g.signature.begin(), g.signature.end() - 1);
  ITEM shortItem = Item(shortSig);
  // 127 bytes against a 128-byte modulus: the lengths must agree exactly.
  EXPECT_EQ(VerifyAndRecoverEMVRSASignatureAlloc(&recovered, pub, &shortItem, nullptr, nullptr),
            EMV_E_MISMATCH);
  B_DestroyKeyObject(&pub);
}

// Builds the block with ExpectedBlock and skips the signature, so that single bytes can be altered
// and each check reached separately.
TEST(EMVRequest, RecoveredBlockChecks) {
  Generated g(Fields(0x01, "87654321", 1024));
  const Bytes good = ExpectedBlock(g.request, 128);
  // Each case sets `count` bytes from `at` (of the block, or of the request
  // data) to `value`, or flips them with it.
  struct Case {
    const char *what;
    size_t at, count;
    unsigned char value;
    bool flip, inData;
    int status;
  };
  // Offsets in the block are one more than in the request data because of the header: 1 format, 2
  // to 5 identifier, 6 and 7 validity, 8 hash indicator, 9 key indicator, 10 and 11 lengths,
  // modulus from 12. Byte 50 is thus byte 38 of the modulus. Offset 141 is the last byte of the
  // 142-byte request data, past the 106 that the block carries, so that change can be noticed
  // through the hash but not by comparing carried bytes.
  const Case kCases[] = {
      {"good", 0, 1, 0x6A, false, false, 0},
      {"trailer 0xBB", 127, 1, 0xBB, false, false, EMV_E_TRAILER},
      {"header 0x6B", 0, 1, 0x6B, false, false, EMV_E_HEADER},
      {"unknown format", 1, 1, 0x03, false, false, EMV_E_UNKNOWN_FORMAT},
      {"hash indicator 2", 8, 1, 0x02, false, false, TK_DIGEST_FAILED},
      {"key indicator 2", 9, 1, 0x02, false, false, TK_SIGNATURE_INIT},
      {"identifier all padding", 2, 4, 0xFF, false, false, EMV_E_IDENTIFIER_SHORT},
      {"a carried modulus byte", 50, 1, 0x01, true, false, EMV_E_MISMATCH},
      {"the exponent in the request data", 141, 1, 0x04, true, true, EMV_E_MISMATCH},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    // Fresh copies for each case, so that changes do not add up.
    Bytes block = good, data = g.request;
    Bytes &target = c.inData ? data : block;
    for (size_t i = c.at; i < c.at + c.count; i++)
      target[i] = c.flip ? static_cast<unsigned char>(target[i] ^ c.value) : c.value;
    ITEM b = Item(block), d = Item(data);
    EMV_RECOVERED_FIELDS fields;
    EXPECT_EQ(VerifyRecoveredEMVCertRequest(&fields, &b, &d, nullptr), c.status);
  }
}

// The rows sit on both sides of the limits: format 0x54 takes 736 to 1984 bits but not 735 or
// 1985. Format 0x77 with 100 bits gives 0, so this function does not reject a format on its own;
// the identifier functions return errors for 0x99.
TEST(EMVRequest, KeyLengthRulesAndFieldValidation) {
  const struct {
    UINT4 format, bits;
    int status;
  } kLengths[] = {
      {0x54, 735, EMV_E_KEY_LENGTH}, {0x54, 736, 0},    {0x54, 1984, 0},
      {0x54, 1985, EMV_E_KEY_LENGTH}, {0x00, 1023, EMV_E_KEY_LENGTH}, {0x00, 1024, 0},
      {0x51, 1983, 0},                {0x02, 896, 0},    {0x52, 895, EMV_E_KEY_LENGTH},
      {0x04, 768, 0},                 {0x04, 767, EMV_E_KEY_LENGTH},  {0x77, 100, 0},
  };
  for (const auto &c : kLengths) {
    SCOPED_TRACE(testing::Message() << c.format << "/" << c.bits);
    EXPECT_EQ(VerifyEMVKeyLength(c.format, c.bits), c.status);
  }
  EMV_REQUEST f = Fields(0x02, "12345", 1024);
  EXPECT_EQ(ValidateEMVRequestFields(&f), 0);
  f.hashIndicator = 2;
  EXPECT_EQ(ValidateEMVRequestFields(&f), TK_DIGEST_FAILED);
  // Each field is put back before the next is spoiled, so the status belongs to one field.
  f.hashIndicator = 1;
  f.keyIndicator = 2;
  EXPECT_EQ(ValidateEMVRequestFields(&f), TK_SIGNATURE_INIT);
  f.keyIndicator = 1;
  f.modulusBits = 512;
  EXPECT_EQ(ValidateEMVRequestFields(&f), EMV_E_KEY_LENGTH);
  // Left uninitialised on purpose of the check below: the call must clear its outputs even when it
  // refuses the fields.
  ITEM req, sig;
  Random random;
  EXPECT_EQ(GenerateEMV_RSARequestAlloc(&req, &sig, &f, nullptr, 0, random.obj, nullptr, nullptr,
                                        nullptr),
            EMV_E_KEY_LENGTH);
  EXPECT_EQ(req.data, nullptr);
  EXPECT_EQ(GenerateEMV_RSARequestAlloc(&req, &sig, nullptr, nullptr, 0, random.obj, nullptr,
                                        nullptr, nullptr),
            TK_BAD_ARGUMENT);
}

// Digits are packed two to a byte and filled up with F to the fixed width of the format, for
// example 123 to 12 3F FF FF. Accepted identifiers are also decoded again and must return the
// digits without padding.
TEST(EMVRequest, IdentifiersAndValidity) {
  const struct {
    UINT4 format;
    const char *digits, *hex;
    int status;
  } kCases[] = {
      {0x02, "12345", "12345FFF", 0},
      {0x02, "123", "123FFFFF", 0},
      {0x02, "12345678", "12345678", 0},
      {0x04, "1", "1FFFFFFFFFFFFFFFFFFF", 0},
      {0x00, "0123456789", "0123456789", 0},
      {0x54, "12345678901234567890123456", "12345678901234567890123456", 0},
      {0x02, "12", "", EMV_E_IDENTIFIER},
      {0x02, "123456789", "", EMV_E_IDENTIFIER},
      {0x01, "1234567", "", EMV_E_IDENTIFIER},
      {0x02, "12a45", "", EMV_E_IDENTIFIER},
      {0x99, "12345", "", EMV_E_IDENTIFIER},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.digits);
    unsigned char out[16];
    unsigned int written = 0;
    ITEM digits = Text(c.digits);
    ASSERT_EQ(EncodeIdentifierNumber(out, &written, c.format, &digits), c.status);
    // A refused identifier has no encoding to compare.
    if (c.status) continue;
    EXPECT_EQ(ToHex(Bytes(out, out + written)), c.hex);
    // Room for the longest identifier tried here, 26 digits for format 0x54, and the terminating
    // zero.
    char back[27];
    unsigned int count = 0;
    ASSERT_EQ(DecodeIdentifierNumber(back, &count, out, written, c.format), 0);
    EXPECT_STREQ(back, c.digits);
  }
  // The first field is all filler and holds no digits. In the second, the F after 12 ends the
  // number, and two digits are below the three that format 0x02 needs; the digits behind the
  // filler do not count.
  unsigned char padding[4] = {0xFF, 0xFF, 0xFF, 0xFF}, stop[4] = {0x12, 0xF3, 0x45, 0x67};
  char back[27];
  unsigned int count = 0;
  EXPECT_EQ(DecodeIdentifierNumber(back, &count, padding, 4, 0x02), EMV_E_IDENTIFIER_SHORT);
  EXPECT_EQ(DecodeIdentifierNumber(back, &count, stop, 4, 0x04), EMV_E_IDENTIFIER_SHORT)
      << "a short read: the field has 10 bytes";
  EXPECT_EQ(DecodeIdentifierNumber(back, &count, stop, 4, 0x02), EMV_E_IDENTIFIER_SHORT)
      << "F3 stops after two digits";
  unsigned int maximum = 0;
  EXPECT_EQ(GetMaxIdentifierLen(&maximum, 0x52), 0);
  EXPECT_EQ(maximum, 18u);
  EXPECT_EQ(GetMaxIdentifierLen(&maximum, 0x99), EMV_E_UNKNOWN_FORMAT);

  unsigned char packed[2];
  ASSERT_EQ(EncodeValidity(packed, reinterpret_cast<const unsigned char *>("1231")), 0);
  EXPECT_EQ(ToHex(Bytes(packed, packed + 2)), "1231");
  unsigned char text[4];
  DecodeValidity(text, packed);
  // DecodeValidity writes four characters and no terminator, hence the explicit length.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(text), 4), "1231");
}

// Raw RSA with libcrypto: the external signer of the test.
int RawSign(ITEM *signature, const ITEM *block, int, void *user, void *) {
  auto *key = static_cast<EVP_PKEY *>(user);
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
  // On entry signature->len must be the size of the caller's buffer; EVP_PKEY_decrypt reads it as
  // capacity and replaces it with the bytes written.
  size_t len = signature->len;
  // Decryption without padding is the bare private key operation, which is also what signing a
  // finished block needs. The block must therefore be as long as the modulus.
  int ok = EVP_PKEY_decrypt_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) > 0 &&
           EVP_PKEY_decrypt(ctx, signature->data, &len, block->data, block->len) > 0;
  EVP_PKEY_CTX_free(ctx);
  signature->len = static_cast<unsigned>(len);
  return ok ? 0 : 1;
}

// Raw RSA over a fully determined block has no random part, so the built-in path and the external
// signer must give identical bytes.
TEST(EMVRequest, ExternalSignerGivesTheSameSignature) {
  EVP_PKEY *key = EVP_RSA_gen(1024);
  ASSERT_NE(key, nullptr);
  Bytes spki = PublicDer(key);
  Bytes p8der = Pkcs8(key);
  B_KEY_OBJ priv = nullptr;
  ASSERT_EQ(B_CreateKeyObject(&priv), 0);
  ITEM p8item = Item(p8der), spkiItem = Item(spki);
  ASSERT_EQ(B_SetKeyInfo(priv, KI_PKCS_RSAPrivateBER, reinterpret_cast<POINTER>(&p8item)), 0);

  EMV_REQUEST fields = Fields(0x00, "0123456789", 1024);
  EMV_REQUEST_RECORD ours = {&fields, {}, {}, 0, nullptr, nullptr, nullptr};
  ASSERT_EQ(EncodeEMVRequestAlloc(&ours, &spkiItem, priv, nullptr, nullptr, nullptr), 0);
  // The 1 selects the external signer, and key reaches RawSign as its user pointer. That is why
  // the next call can pass null for the private key.
  EMV_REQUEST_RECORD external = {&fields, {}, {}, 1, RawSign, key, nullptr};
  ASSERT_EQ(EncodeEMVRequestAlloc(&external, &spkiItem, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(ToHex(ItemBytes(ours.request)), ToHex(ItemBytes(external.request)));
  EXPECT_EQ(ToHex(ItemBytes(ours.signature)), ToHex(ItemBytes(external.signature)));
  // Take is used here just to release the four buffers; its result is dropped.
  for (ITEM *i : {&ours.request, &ours.signature, &external.request, &external.signature}) Take(i);

  // Not an RSA key; no record.
  Bytes ec = Fixture("ec-p256.pub.der");
  ITEM ecItem = Item(ec);
  EXPECT_EQ(EncodeEMVRequestAlloc(&ours, &ecItem, priv, nullptr, nullptr, nullptr), EMV_E_NOT_RSA);
  EXPECT_EQ(EncodeEMVRequestAlloc(nullptr, &spkiItem, priv, nullptr, nullptr, nullptr),
            TK_BAD_ARGUMENT);
  B_DestroyKeyObject(&priv);
  EVP_PKEY_free(key);
}

TEST(EMVRequest, ExponentOfRequestDataMustBeThreeOr65537) {
  Generated g(Fields(0x02, "12345", 1024));
  B_KEY_OBJ key = nullptr;
  ASSERT_EQ(B_CreateKeyObject(&key), 0);
  Bytes data = g.request;
  // The exponent becomes 0x010003 = 65539, one changed byte away from an accepted value.
  data[data.size() - 1] = 0x03;  // 01 00 03
  ITEM d = Item(data);
  EXPECT_EQ(GetPublicKeyFromEMVToBeSignedRequest(key, &d, nullptr), EMV_E_EXPONENT);
  // 20 bytes hold the 11 leading bytes and 9 of the modulus, far short of the 128 that the length
  // byte announces.
  Bytes cut(g.request.begin(), g.request.begin() + 20);
  ITEM c = Item(cut);
  EXPECT_EQ(GetPublicKeyFromEMVToBeSignedRequest(key, &c, nullptr), TK_NULL_ARGUMENT);
  B_DestroyKeyObject(&key);
}

// Triple DES (K1 K2 K1) of one block by libcrypto.
Bytes Ede(const Bytes &key16, const Bytes &block) {
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  unsigned char out[16];
  int len = 0;
  EVP_EncryptInit_ex(ctx, EVP_des_ede_ecb(), nullptr, key16.data(), nullptr);
  // Without padding an 8-byte block comes out of EVP_EncryptUpdate as 8 bytes, and no final call
  // is needed.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, out, &len, block.data(), static_cast<int>(block.size()));
  EVP_CIPHER_CTX_free(ctx);
  return Bytes(out, out + 8);
}

// The expected key is two encryptions side by side: the block y under the issuer key, then y with
// all bits inverted, with odd parity set on the 16 bytes.
TEST(DeriveICCMasterKey, MatchesTripleDESByLibcryptoWithOddParity) {
  const Bytes imk = FromHex("0123456789ABCDEFFEDCBA9876543210");
  const struct {
    const char *pan;
    unsigned char sequence;
    // Seven bytes of account number digits followed by the sequence number. Numbers shorter than
    // 14 digits get zeros on the left.
    const char *y;
  } kCases[] = {
      {"4761739001010010", 0x01, "47617390010100 01"},  // 16 digits: the first 14
      {"5413330089020011", 0x00, "54133300890200 00"},
      {"123456789", 0x07, "00000123456789 07"},          // short: right-aligned
      {"1234567890123", 0x02, "01234567890123 02"},      // 13 digits
  };
  Random random;
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.pan);
    ITEM pan = Text(c.pan), key = Item(imk), out = {nullptr, 0};
    ASSERT_EQ(DeriveICCMasterKeyAlloc(&out, &pan, c.sequence, &key, random.obj, nullptr, nullptr),
              0);
    Bytes mine = Take(&out);
    Bytes y = FromHex(c.y), inverted = y;
    for (auto &b : inverted) b = static_cast<unsigned char>(~b);
    Bytes expected = Cat({Ede(imk, y), Ede(imk, inverted)});
    EMVSetDESParity(expected.data(), 16);
    EXPECT_EQ(ToHex(mine), ToHex(expected));
    // Counts the bits directly, because the expected value above got its parity from the toolkit's
    // own EMVSetDESParity.
    for (unsigned char b : mine) EXPECT_EQ(__builtin_popcount(b) % 2, 1);
    ASSERT_EQ(DeriveICCMasterKeyAlloc(&out, &pan, c.sequence, &key, random.obj, nullptr, nullptr),
              0);
    EXPECT_EQ(ToHex(Take(&out)), ToHex(mine)) << "the same inputs derive the same key";
  }
  // The key is one byte short of the 16 required; the other inputs are valid, so the status comes
  // from the length.
  ITEM pan = Text("1234"), shortKey = {const_cast<unsigned char *>(imk.data()), 15},
       key = Item(imk), out = {nullptr, 0}, empty = Text("");
  EXPECT_EQ(DeriveICCMasterKeyAlloc(&out, &pan, 0, &shortKey, random.obj, nullptr, nullptr),
            TK_NULL_ARGUMENT);
  EXPECT_EQ(DeriveICCMasterKeyAlloc(&out, &empty, 0, &key, random.obj, nullptr, nullptr),
            TK_NULL_ARGUMENT);
  // A random object is required although the derived key does not depend on it, as the repeated
  // derivation above shows.
  EXPECT_EQ(DeriveICCMasterKeyAlloc(&out, &pan, 0, &key, nullptr, nullptr, nullptr),
            TK_RANDOM_FAILURE);
}

// Just the lowest bit may change: 00 becomes 01, 03 becomes 02 and FF becomes FE, while 01, 02,
// FE, 80 and 7F already have an odd number of bits and stay.
TEST(EMVSetDESParity, EveryByteGetsOddParity) {
  Bytes b = FromHex("00 01 02 03 FE FF 80 7F");
  EMVSetDESParity(b.data(), static_cast<unsigned>(b.size()));
  EXPECT_EQ(ToHex(b), "01010202FEFE807F");
}

}  // namespace
