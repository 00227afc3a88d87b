// Wycheproof vectors against the kit: every "valid" case passes, every
// "invalid" case fails, "acceptable" ones may go either way, none crashes.

#include "tests/cryptokit/json.h"
#include "tests/cryptokit/kittest.h"

using namespace kittest;
using thkq::test::FromHex;

namespace {

// Runs JSON test vectors through the kit's RSA, ECDSA, HMAC and AES-CBC calls. Load reads a file,
// and each test walks its testGroups, setting up key and algorithm objects per group or, where
// key, label or IV belong to the case, per case. The outcome goes to Check as one passed flag,
// which it compares with the vector's result and counts here; signature generation compares and
// counts for itself. The closing expectations on the counts keep a file with no matching cases
// from passing unnoticed.
struct Tally {
  int valid = 0, invalid = 0, skipped = 0;
};

// The vector file; false when the test data is absent (the test has been
// skipped, or failed under CI=true).
bool Load(const std::string &name, json::Value *out) {
  const std::string path = thkq::test::RequireTestData("wycheproof/" + name);
  if (path.empty()) return false;
  *out = json::Parse(thkq::test::ReadFile(path));
  return true;
}

// A macro rather than a function, because the return has to leave the calling test body and v has
// to stay declared there. It therefore fits only functions returning void, once per scope for a
// given v.
#define LOAD_OR_RETURN(name, v) \
  json::Value v;                \
  if (!Load(name, &v)) return

// A result other than "valid" or "invalid" falls through both branches, so it is neither judged
// nor counted. The id carries tcId and comment, so a failure can be traced back to its vector.
void Check(const json::Value &t, bool passed, Tally *tally) {
  const std::string &result = t["result"].str();
  std::string id = "tcId " + std::to_string(t["tcId"].integer()) + " " + t["comment"].str();
  if (result == "valid") {
    EXPECT_TRUE(passed) << id;
    ++tally->valid;
  } else if (result == "invalid") {
    EXPECT_FALSE(passed) << id;
    ++tally->invalid;
  }
}

// Gives nullptr for a digest not in the list; signature generation relies on that to skip a whole
// group.
B_INFO_TYPE RsaSignature(const std::string &sha) {
  if (sha == "SHA-1") return AI_SHA1WithRSAEncryption;
  if (sha == "SHA-256") return AI_SHA256WithRSAEncryption;
  if (sha == "SHA-384") return AI_SHA384WithRSAEncryption;
  if (sha == "SHA-512") return AI_SHA512WithRSAEncryption;
  return nullptr;
}

class RsaVerify : public ::testing::TestWithParam<const char *> {};

TEST_P(RsaVerify, Pkcs1v15Signatures) {
  LOAD_OR_RETURN(GetParam(), v);
  Tally tally;
  for (const auto &g : v["testGroups"].items) {
    KeyObj key;
    ASSERT_EQ(SetKeyItem(key, KI_RSAPublicBER, FromHex(g["publicKeyDer"].str())), 0);
    AlgObj a;
    ASSERT_EQ(B_SetAlgorithmInfo(a, RsaSignature(g["sha"].str()), nullptr), 0);
    for (const auto &t : g["tests"].items) {
      int s = Verify(a, key, FromHex(t["msg"].str()), FromHex(t["sig"].str()));
      // Holds for every case, "acceptable" ones included: a refusal must come with one of these
      // statuses, so an unrelated error can't pass as a correctly rejected signature.
      EXPECT_TRUE(s == 0 || s == BE_SIGNATURE || s == BE_INPUT_LEN || s == BE_WRONG_ENCODING) << s;
      Check(t, s == 0, &tally);
    }
  }
  EXPECT_GT(tally.valid, 0);
  EXPECT_GT(tally.invalid, 0);
}

INSTANTIATE_TEST_SUITE_P(Wycheproof, RsaVerify,
                         ::testing::Values("rsa_signature_2048_sha256_test.json",
                                           "rsa_signature_2048_sha384_test.json",
                                           "rsa_signature_2048_sha512_test.json"));

TEST(Wycheproof, RsaPkcs1v15SignatureGeneration) {
  LOAD_OR_RETURN("rsa_pkcs1_2048_sig_gen_test.json", v);
  int checked = 0, skipped = 0;
  for (const auto &g : v["testGroups"].items) {
    B_INFO_TYPE ai = RsaSignature(g["sha"].str());
    if (!ai) {  // SHA-224 is not one of the kit's digests
      // Counts groups, not cases; the limit at the end of the test allows one such group.
      ++skipped;
      continue;
    }
    KeyObj key;
    ASSERT_EQ(SetKeyItem(key, KI_PKCS_RSAPrivateBER, FromHex(g["privateKeyPkcs8"].str())), 0);
    AlgObj a;
    ASSERT_EQ(B_SetAlgorithmInfo(a, ai, nullptr), 0);
    for (const auto &t : g["tests"].items) {
      Bytes sig;
      int s = Sign(a, key, FromHex(t["msg"].str()), &sig);
      // Signing itself must fail here, so there is no signature to compare.
      if (t["result"].str() == "invalid") {
        EXPECT_NE(s, 0);
        continue;
      }
      ASSERT_EQ(s, 0);
      // PKCS #1 v1.5 signing is deterministic, so the signature must match byte for byte. Decoding
      // the expected text and encoding it again evens out hex letter case and keeps a mismatch
      // readable.
      EXPECT_EQ(Hex(sig), Hex(FromHex(t["sig"].str()))) << t["tcId"].integer();
      ++checked;
    }
  }
  EXPECT_GT(checked, 30);
  EXPECT_LE(skipped, 1);
}

TEST(Wycheproof, RsaesPkcs1v15Decryption) {
  LOAD_OR_RETURN("rsa_pkcs1_2048_test.json", v);
  Tally tally;
  for (const auto &g : v["testGroups"].items) {
    KeyObj key;
    ASSERT_EQ(SetKeyItem(key, KI_PKCS_RSAPrivateBER, FromHex(g["privateKeyPkcs8"].str())), 0);
    AlgObj a;
    ASSERT_EQ(B_SetAlgorithmInfo(a, AI_PKCS_RSAPrivate, nullptr), 0);
    for (const auto &t : g["tests"].items) {
      Bytes out;
      int s = Crypt(a, key, false, FromHex(t["ct"].str()), &out);
      // Passing takes both status 0 and the expected plaintext, so an "invalid" case is satisfied
      // by an error as well as by a decryption that yields other bytes.
      Check(t, s == 0 && out == FromHex(t["msg"].str()), &tally);
    }
  }
  EXPECT_GT(tally.valid, 0);
  EXPECT_GT(tally.invalid, 0);
}

TEST(Wycheproof, RsaOaepDecryption) {
  LOAD_OR_RETURN("rsa_oaep_2048_sha1_mgf1sha1_test.json", v);
  Tally tally;
  for (const auto &g : v["testGroups"].items) {
    KeyObj key;
    ASSERT_EQ(SetKeyItem(key, KI_PKCS_RSAPrivateBER, FromHex(g["privateKeyPkcs8"].str())), 0);
    for (const auto &t : g["tests"].items) {
      Bytes label = FromHex(t["label"].str());
      ITEM li = Item(label);
      // Made anew for each case because the label is part of the algorithm's parameters; an empty
      // label is handed over as a null pointer.
      AlgObj a;
      ASSERT_EQ(B_SetAlgorithmInfo(a, AI_PKCS_OAEP_RSAPrivate, label.empty() ? nullptr : Ptr(&li)), 0);
      Bytes out;
      int s = Crypt(a, key, false, FromHex(t["ct"].str()), &out);
      Check(t, s == 0 && out == FromHex(t["msg"].str()), &tally);
    }
  }
  EXPECT_GT(tally.valid, 0);
  EXPECT_GT(tally.invalid, 0);
}

class EcdsaVerify : public ::testing::TestWithParam<std::pair<const char *, int>> {};

TEST_P(EcdsaVerify, DerSignatures) {
  LOAD_OR_RETURN(GetParam().first, v);
  Tally tally;
  for (const auto &g : v["testGroups"].items) {
    KeyObj key;
    ASSERT_EQ(SetKeyItem(key, KI_ECPublicBER, FromHex(g["publicKeyDer"].str())), 0);
    AlgObj a;
    // The number in the test parameter selects the digest: 256 takes SHA-256, any other value
    // SHA-384.
    ASSERT_EQ(B_SetAlgorithmInfo(a, GetParam().second == 256 ? AI_EC_DSAWithDigestSHA256 : AI_EC_DSAWithDigestSHA384,
                                 nullptr),
              0);
    for (const auto &t : g["tests"].items) {
      int s = Verify(a, key, FromHex(t["msg"].str()), FromHex(t["sig"].str()));
      EXPECT_TRUE(s == 0 || s == BE_SIGNATURE || s == BE_WRONG_ENCODING) << s;
      Check(t, s == 0, &tally);
    }
  }
  EXPECT_GT(tally.valid, 0);
  EXPECT_GT(tally.invalid, 0);
}

INSTANTIATE_TEST_SUITE_P(Wycheproof, EcdsaVerify,
                         ::testing::Values(std::make_pair("ecdsa_secp256r1_sha256_test.json", 256),
                                           std::make_pair("ecdsa_secp384r1_sha384_test.json", 384)));

class HmacTags : public ::testing::TestWithParam<std::pair<const char *, B_INFO_TYPE>> {};

TEST_P(HmacTags, TruncatedAndFullTags) {
  LOAD_OR_RETURN(GetParam().first, v);
  Tally tally;
  B_DIGEST_SPECIFIER spec = {GetParam().second, nullptr};
  for (const auto &g : v["testGroups"].items) {
    // The vectors give the tag size in bits: 128 becomes 16 bytes.
    std::size_t tagBytes = static_cast<std::size_t>(g["tagSize"].integer() / 8);
    for (const auto &t : g["tests"].items) {
      KeyObj key;
      Bytes k = FromHex(t["key"].str()), msg = FromHex(t["msg"].str());
      ITEM ki = Item(k);
      ASSERT_EQ(B_SetKeyInfo(key, KI_Item, Ptr(&ki)), 0);
      AlgObj a;
      ASSERT_EQ(B_SetAlgorithmInfo(a, AI_HMAC, Ptr(&spec)), 0);
      ASSERT_EQ(B_DigestInit(a, key, nullptr, nullptr), 0);
      ASSERT_EQ(B_DigestUpdate(a, msg.data(), static_cast<unsigned>(msg.size()), nullptr), 0);
      Bytes mac(64);
      unsigned n = 0;
      ASSERT_EQ(B_DigestFinal(a, mac.data(), &n, 64, nullptr), 0);
      // Keeps the leftmost tagBytes of the MAC. With SHA-256, n is 32, so a 128-bit tag leaves
      // min(32, 16) = 16 bytes. The minimum also stops resize from padding the MAC with zeros if
      // tagSize exceeded the digest.
      mac.resize(std::min<std::size_t>(n, tagBytes));
      Check(t, mac == FromHex(t["tag"].str()), &tally);
    }
  }
  EXPECT_GT(tally.valid, 0);
  EXPECT_GT(tally.invalid, 0);
}

INSTANTIATE_TEST_SUITE_P(Wycheproof, HmacTags,
                         ::testing::Values(std::make_pair("hmac_sha1_test.json", AI_SHA1),
                                           std::make_pair("hmac_sha256_test.json", AI_SHA256)));

TEST(Wycheproof, AesCbcPkcs5) {
  LOAD_OR_RETURN("aes_cbc_pkcs5_test.json", v);
  Tally tally;
  for (const auto &g : v["testGroups"].items) {
    int bits = g["keySize"].integer();
    // Any key size other than 128 or 192 is run as AES-256.
    B_INFO_TYPE ai = bits == 128 ? AI_AES128_CBCPad : bits == 192 ? AI_AES192_CBCPad : AI_AES256_CBCPad;
    for (const auto &t : g["tests"].items) {
      Bytes k = FromHex(t["key"].str()), iv = FromHex(t["iv"].str()), msg = FromHex(t["msg"].str()),
            ct = FromHex(t["ct"].str());
      KeyObj key;
      ITEM ki = Item(k);
      ASSERT_EQ(B_SetKeyInfo(key, KI_Item, Ptr(&ki)), 0);
      AlgObj a;
      ASSERT_EQ(B_SetAlgorithmInfo(a, ai, iv.data()), 0);
      Bytes out;
      int s = Crypt(a, key, false, ct, &out);
      bool passed = s == 0 && out == msg;
      // Only "valid" cases are also encrypted, since an "invalid" ciphertext is not what
      // encrypting msg should give. The same algorithm object is used after the decryption, so a
      // match also shows that it starts again from the IV set above.
      if (t["result"].str() == "valid") {
        Bytes sealed;
        ASSERT_EQ(Crypt(a, key, true, msg, &sealed), 0);
        passed = passed && sealed == ct;
      }
      Check(t, passed, &tally);
    }
  }
  EXPECT_GT(tally.valid, 0);
  EXPECT_GT(tally.invalid, 0);
}

}  // namespace
