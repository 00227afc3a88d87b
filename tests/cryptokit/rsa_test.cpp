// RSA through the kit against the OpenSSL command line: key encodings,
// PKCS #1 v1.5 signatures, the verify-result table, key transport (type 2
// and OAEP), the private-key block of message signatures and the raw
// operation; key generation.
#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/failmalloc.h"
#include "tests/cryptokit/kittest.h"

using namespace kittest;
using thkq::test::FromHex;
using thkq::test::Openssl;
using thkq::test::ReadBytes;
using thkq::test::Run;
using thkq::test::TempDir;

namespace {

// Checks the kit's RSA operations in both directions against the openssl command: what one side
// makes, the other must read, verify or open. The suite makes one 2048-bit key, keeps it as PEM
// files for the command and as DER for the kit, and gives each test new key objects set from it.
// Deterministic results are compared octet for octet, while randomised encryption is checked by
// opening it on the other side. Two tests mix failures, second key objects and threads, to show
// that state kept with a key never changes a later answer.
class Rsa : public ::testing::Test {
 protected:
  // Runs once for the suite. The key file must come first, as the commands after it read it. The
  // private key is kept both as unencrypted PKCS #8 and as the bare PKCS #1 structure, the public
  // key as SubjectPublicKeyInfo.
  static void SetUpTestSuite() {
    dir = new TempDir();
    pem = dir->file("key.pem");
    pub = dir->file("pub.pem");
    Openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", pem});
    Openssl({"pkey", "-in", pem, "-pubout", "-out", pub});
    pkcs8 = Out(Openssl({"pkcs8", "-topk8", "-nocrypt", "-in", pem, "-outform", "DER"}));
    spki = Out(Openssl({"pkey", "-in", pem, "-pubout", "-outform", "DER"}));
    pkcs1 = Out(Openssl({"rsa", "-in", pem, "-traditional", "-outform", "DER"}));
  }
  static void TearDownTestSuite() { delete dir; }

  // A fatal failure here keeps the test body from running, so tests may use priv and pubKey
  // without checking them.
  void SetUp() override {
    ASSERT_EQ(SetKeyItem(priv, KI_PKCS_RSAPrivateBER, pkcs8), 0);
    ASSERT_EQ(SetKeyItem(pubKey, KI_RSAPublicBER, spki), 0);
  }

  static TempDir *dir;
  static std::string pem, pub;
  static Bytes pkcs8, spki, pkcs1;
  // Instance members, unlike the static encodings above, so each test starts with key objects that
  // no earlier test has used.
  KeyObj priv, pubKey;
};
TempDir *Rsa::dir;
std::string Rsa::pem, Rsa::pub;
Bytes Rsa::pkcs8, Rsa::spki, Rsa::pkcs1;

TEST_F(Rsa, KeyEncodingsAreByteEqualToOpenssl) {
  EXPECT_EQ(Hex(GetKeyItem(priv, KI_PKCS_RSAPrivateBER)), Hex(pkcs8));
  EXPECT_EQ(Hex(GetKeyItem(priv, KI_RSAPublicBER)), Hex(spki));
  EXPECT_EQ(Hex(GetKeyItem(pubKey, KI_RSAPublicBER)), Hex(spki));
  // Answers stay valid: asking again gives the same record.
  POINTER first = nullptr, again = nullptr;
  ASSERT_EQ(B_GetKeyInfo(&first, priv, KI_RSAPublicBER), 0);
  ASSERT_EQ(B_GetKeyInfo(&again, priv, KI_RSAPublicBER), 0);
  // Pointer equality, not just equal contents: a second question must not replace the record a
  // caller may still be reading.
  EXPECT_EQ(first, again);
  int status = 0;
  // A public key can give neither the private form nor the form of another algorithm, and both
  // requests answer with the same code.
  GetKeyItem(pubKey, KI_PKCS_RSAPrivateBER, &status);
  EXPECT_EQ(status, BE_WRONG_KEY_INFO);
  GetKeyItem(pubKey, KI_ECPublicBER, &status);
  EXPECT_EQ(status, BE_WRONG_KEY_INFO);
  // A bare PKCS #1 key is accepted and comes back as PKCS #8.
  KeyObj bare;
  ASSERT_EQ(SetKeyItem(bare, KI_PKCS_RSAPrivateBER, pkcs1), 0);
  EXPECT_EQ(Hex(GetKeyItem(bare, KI_PKCS_RSAPrivateBER)), Hex(pkcs8));
  // {modulus, exponent} and back.
  POINTER info = nullptr;
  ASSERT_EQ(B_GetKeyInfo(&info, pubKey, KI_RSAPublic), 0);
  auto *rsa = reinterpret_cast<A_RSA_KEY *>(info);
  // Counts significant bits, so the result is 2048 whether or not the modulus came with a leading
  // zero octet.
  EXPECT_EQ(B_IntegerBits(rsa->modulus.data, rsa->modulus.len), 2048u);
  EXPECT_EQ(Hex(FromItem(&rsa->exponent)), "010001");
  KeyObj rebuilt;
  ASSERT_EQ(B_SetKeyInfo(rebuilt, KI_RSAPublic, info), 0);
  EXPECT_EQ(Hex(GetKeyItem(rebuilt, KI_RSAPublicBER)), Hex(spki));
  // The rsaesOaep form OpenSSL lacks: ours both ways.
  Bytes oaep = GetKeyItem(pubKey, KI_RSAPublicOAEP_BER);
  KeyObj fromOaep;
  // The two RSA setters are not interchangeable: the key is the same, but the algorithm named in
  // the encoding has to be the one the setter is for.
  EXPECT_EQ(SetKeyItem(fromOaep, KI_RSAPublicBER, oaep), BE_WRONG_KEY_INFO);
  ASSERT_EQ(SetKeyItem(fromOaep, KI_RSAPublicOAEP_BER, oaep), 0);
  EXPECT_EQ(Hex(GetKeyItem(fromOaep, KI_RSAPublicBER)), Hex(spki));
  // Malformed input: truncated, trailing byte.
  KeyObj bad;
  // One octet short and one octet long, with the outer length unchanged in both.
  Bytes cut(spki.begin(), spki.end() - 1), longer = spki;
  longer.push_back(0);
  EXPECT_EQ(SetKeyItem(bad, KI_RSAPublicBER, cut), BE_WRONG_ENCODING);
  EXPECT_EQ(SetKeyItem(bad, KI_RSAPublicBER, longer), BE_WRONG_ENCODING);
}

// A key's SubjectPublicKeyInfo comes back as OpenSSL writes it, whether
// the form it was set from was that one or another OpenSSL also reads.
TEST_F(Rsa, PublicKeyFormsComeBackAsOpensslWritesThem) {
  auto tlv = [](std::uint8_t tag, const Bytes &c) {
    // Short or two-byte long lengths are all these keys need.
    Bytes out(c.size() < 0x80 ? 2 : 4, 0);
    out[0] = tag;
    if (c.size() < 0x80) {
      out[1] = static_cast<std::uint8_t>(c.size());
    } else {
      // For the outer SEQUENCE of 290 octets this gives 82 01 22. The contents built here are
      // either below 128 octets or above 255, and that keeps the two-octet length minimal as DER
      // asks.
      out[1] = 0x82;
      out[2] = static_cast<std::uint8_t>(c.size() >> 8);
      out[3] = static_cast<std::uint8_t>(c.size());
    }
    out.insert(out.end(), c.begin(), c.end());
    return out;
  };
  auto cat = [](Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Serves three purposes below: the sign octet of the modulus, the count of unused bits that
  // opens a BIT STRING, and the redundant zero of the exponent row.
  auto zeroFirst = [](const Bytes &b) {
    Bytes out(b.size() + 1, 0);
    std::copy(b.begin(), b.end(), out.begin() + 1);
    return out;
  };
  POINTER info = nullptr;
  ASSERT_EQ(B_GetKeyInfo(&info, pubKey, KI_RSAPublic), 0);
  auto *rsa = reinterpret_cast<A_RSA_KEY *>(info);
  Bytes n = FromItem(&rsa->modulus), e = FromItem(&rsa->exponent);
  Bytes oid = FromHex("06092a864886f70d010101"), null = FromHex("0500");
  auto spkiOf = [&](const Bytes &algParams, const Bytes &nContent, const Bytes &eContent) {
    Bytes key = tlv(0x30, cat(tlv(0x02, nContent), tlv(0x02, eContent)));
    return tlv(0x30, cat(tlv(0x30, cat(oid, algParams)), tlv(0x03, zeroFirst(key))));
  };
  // The kit hands out the modulus without a sign octet. Its top bit is set, so without this zero
  // it would be encoded as a negative INTEGER.
  Bytes n0 = zeroFirst(n);
  struct Row {
    const char *name;
    Bytes der;
  } rows[] = {
      {"as openssl writes it", spkiOf(null, n0, e)},
      {"no algorithm parameters", spkiOf({}, n0, e)},
      {"exponent with a redundant zero", spkiOf(null, n0, zeroFirst(e))},
  };
  // Proves the hand-made builder on the plain form first; otherwise a mistake in tlv or spkiOf
  // could pass for a difference between the libraries.
  ASSERT_EQ(Hex(rows[0].der), Hex(spki));
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    std::string in = Put(*dir, "form.der", r.der);
    thkq::test::CommandResult theirs =
        thkq::test::Run({"openssl", "pkey", "-pubin", "-inform", "DER", "-in", in, "-pubout", "-outform", "DER"});
    KeyObj k;
    int status = SetKeyItem(k, KI_RSAPublicBER, r.der);
    // openssl decides each row: a form it refuses must be refused by the kit too, and one it reads
    // must come back from both in the same octets.
    if (theirs.status != 0) {
      EXPECT_NE(status, 0);
      continue;
    }
    ASSERT_EQ(status, 0);
    EXPECT_EQ(Hex(GetKeyItem(k, KI_RSAPublicBER)), Hex(Out(theirs.out)));
  }
}

// ai and md must name the same digest, since one drives the kit and the other the command line.
struct SigCase {
  B_INFO_TYPE ai;
  const char *md;
};
const SigCase kSigs[] = {{AI_MD5WithRSAEncryption, "-md5"},       {AI_SHA1WithRSAEncryption, "-sha1"},
                         {AI_SHA256WithRSAEncryption, "-sha256"}, {AI_SHA384WithRSAEncryption, "-sha384"},
                         {AI_SHA512WithRSAEncryption, "-sha512"}};

TEST_F(Rsa, SignaturesAreByteEqualToOpensslAndVerifyBothWays) {
  Bytes data = Out("certificate to be signed, more or less");
  for (const auto &c : kSigs) {
    SCOPED_TRACE(c.md);
    AlgObj a;
    ASSERT_EQ(B_SetAlgorithmInfo(a, c.ai, nullptr), 0);
    Bytes sig;
    ASSERT_EQ(Sign(a, priv, data, &sig), 0);
    Bytes theirs = Out(Openssl({"dgst", c.md, "-sign", pem}, std::string(data.begin(), data.end())));
    // PKCS #1 v1.5 padding has no random part, so the same key and data always give the same
    // signature and the octets can be compared directly.
    EXPECT_EQ(Hex(sig), Hex(theirs));
    EXPECT_EQ(Verify(a, pubKey, data, theirs), 0);
    std::string sigPath = Put(*dir, "sig.bin", sig);
    std::string out = Openssl({"dgst", c.md, "-verify", pub, "-signature", sigPath},
                              std::string(data.begin(), data.end()));
    EXPECT_NE(out.find("Verified OK"), std::string::npos);
  }
}

TEST_F(Rsa, VerifyResultTable) {
  Bytes data = Out("signed bytes");
  AlgObj a;
  ASSERT_EQ(B_SetAlgorithmInfo(a, AI_SHA256WithRSAEncryption, nullptr), 0);
  Bytes sig;
  ASSERT_EQ(Sign(a, priv, data, &sig), 0);
  Bytes flipped = sig;
  flipped[100] ^= 0x01;
  // A signature one octet short is told apart from a wrong one: the table expects BE_INPUT_LEN for
  // it, and BE_SIGNATURE for those of full length that do not match.
  Bytes truncated(sig.begin(), sig.end() - 1);
  AlgObj sha1;
  ASSERT_EQ(B_SetAlgorithmInfo(sha1, AI_SHA1WithRSAEncryption, nullptr), 0);
  struct Row {
    const char *name;
    B_ALGORITHM_OBJ alg;
    Bytes data, sig;
    int expect;
  } rows[] = {
      {"good", a, data, sig, 0},
      {"flipped bit", a, data, flipped, BE_SIGNATURE},
      {"truncated", a, data, truncated, BE_INPUT_LEN},
      {"other digest", sha1, data, sig, BE_SIGNATURE},
      {"other data", a, Out("signed bytez"), sig, BE_SIGNATURE},
  };
  for (const auto &r : rows) EXPECT_EQ(Verify(r.alg, pubKey, r.data, r.sig), r.expect) << r.name;
  // Out of memory at any step: a code that is not "does not verify".
  auto runs = thkq::test::RunUnderEachMallocFailure([&] { return Verify(a, pubKey, data, sig); });
  // Without this the loop below could pass over an empty list and prove nothing. The run that
  // completes must still verify.
  EXPECT_FALSE(runs.failed.empty());
  for (int s : runs.failed) EXPECT_EQ(s, BE_ALLOC);
  EXPECT_EQ(runs.completed, 0);
  // Signing needs the private key.
  EXPECT_EQ(B_SignInit(a, pubKey, nullptr, nullptr), BE_WRONG_KEY_INFO);
}

// Verification keeps a context per key, shared with block type 1
// recovery: failures, recoveries and threads in between leave every
// verification's answer as it was.
TEST_F(Rsa, KeptVerifyContextsLeaveEveryAnswerUnchanged) {
  const Bytes data = Out("signed bytes"), secret = Out("recovered block");
  AlgObj a;
  ASSERT_EQ(B_SetAlgorithmInfo(a, AI_SHA256WithRSAEncryption, nullptr), 0);
  Bytes sig, block;
  ASSERT_EQ(Sign(a, priv, data, &sig), 0);
  AlgObj type1;
  ASSERT_EQ(B_SetAlgorithmInfo(type1, AI_PKCS_RSAPrivate, nullptr), 0);
  // With the private key, encrypting makes a type 1 block, the same padding a signature uses; the
  // public key recovers the secret from it further down.
  ASSERT_EQ(Crypt(type1, priv, true, secret, &block), 0);
  // The zeros have the full length of a signature, so they get past the length check and have to
  // be refused as a signature.
  Bytes flipped = sig, zeros(sig.size(), 0);
  flipped[7] ^= 0x10;
  KeyObj samePub;
  // A second object from the same octets, to show that two objects of one key do not disturb each
  // other.
  ASSERT_EQ(SetKeyItem(samePub, KI_RSAPublicBER, spki), 0);
  struct Row {
    const char *name;
    const Bytes &sig;
    int expect;
  } rows[] = {{"good", sig, 0}, {"flipped bit", flipped, BE_SIGNATURE}, {"zeros", zeros, BE_SIGNATURE}};
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    for (B_KEY_OBJ key : {pubKey.obj, samePub.obj}) {
      for (const Row &r : rows) EXPECT_EQ(Verify(a, key, data, r.sig), r.expect) << r.name;
      // Recovery comes after the failed verifications and, through the outer loops, before the
      // next good one. Anything it left behind in a shared context would show in the following
      // verification.
      AlgObj recover;
      Bytes out;
      ASSERT_EQ(B_SetAlgorithmInfo(recover, AI_PKCS_RSAPublic, nullptr), 0);
      ASSERT_EQ(Crypt(recover, key, false, block, &out), 0);
      EXPECT_EQ(out, secret);
    }
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run;
    // everything else is shared by reference and outlives the joins.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        AlgObj v;
        // Neighbouring threads start with opposite signatures, so good and damaged ones are
        // checked side by side. The key alternates too: samePub when i is a multiple of 3, pubKey
        // otherwise.
        const bool good = (i + t) % 2 == 0;
        if (B_SetAlgorithmInfo(v, AI_SHA256WithRSAEncryption, nullptr) ||
            Verify(v, i % 3 ? pubKey.obj : samePub.obj, data, good ? sig : flipped) !=
                (good ? 0 : BE_SIGNATURE)) {
          ++wrong;
        }
      }
    });
  }
  for (auto &t : threads) t.join();
  // The threads only count wrong answers; the single check comes after the joins, when 200
  // verifications have finished.
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(Rsa, MessageSignatureBlocksAndDigestInfo) {
  Bytes data = Out("digest me");
  Bytes digest = Out(Openssl({"dgst", "-sha1", "-binary"}, "digest me"));
  AlgObj sha1;
  ASSERT_EQ(B_SetAlgorithmInfo(sha1, AI_SHA1, nullptr), 0);
  Bytes algId = GetBer(sha1, AI_SHA1_BER);
  ITEM ai = Item(algId);
  Bytes info(256);
  unsigned n = 0;
  // For SHA-1 the result is 35 octets: a 2-octet header, 11 for the algorithm identifier and 22
  // for the digest with its own header. n receives that size and the buffer is cut to it.
  ASSERT_EQ(B_EncodeDigestInfo(info.data(), &n, 256, &ai, digest.data(), 20), 0);
  info.resize(n);
  // A limit one octet below the known size must be refused.
  EXPECT_EQ(B_EncodeDigestInfo(info.data(), &n, n - 1, &ai, digest.data(), 20), BE_OUTPUT_LEN);
  // Private-key block (type 1) over the DigestInfo = openssl's signature.
  AlgObj privAlg;
  ASSERT_EQ(B_SetAlgorithmInfo(privAlg, AI_PKCS_RSAPrivate, nullptr), 0);
  Bytes block;
  ASSERT_EQ(Crypt(privAlg, priv, true, info, &block), 0);
  // A v1.5 signature is a type 1 block over the DigestInfo, so the block made by hand has to equal
  // what openssl signs in one step.
  EXPECT_EQ(Hex(block), Hex(Out(Openssl({"dgst", "-sha1", "-sign", pem}, "digest me"))));
  // openssl recovers our DigestInfo; so do we, with the public key.
  std::string sigPath = Put(*dir, "block.bin", block);
  EXPECT_EQ(Hex(Out(Openssl({"pkeyutl", "-verifyrecover", "-pubin", "-inkey", pub, "-in", sigPath}))), Hex(info));
  AlgObj pubAlg;
  ASSERT_EQ(B_SetAlgorithmInfo(pubAlg, AI_PKCS_RSAPublic, nullptr), 0);
  Bytes recovered;
  ASSERT_EQ(Crypt(pubAlg, pubKey, false, block, &recovered), 0);
  EXPECT_EQ(recovered, info);
  ITEM alg, dig;
  ASSERT_EQ(B_DecodeDigestInfo(&alg, &dig, recovered.data(), static_cast<unsigned>(recovered.size())), 0);
  EXPECT_EQ(FromItem(&alg), algId);
  EXPECT_EQ(FromItem(&dig), digest);
  // Strict: trailing byte, truncation, wrong inner tag.
  Bytes trailing = info;
  trailing.push_back(0);
  EXPECT_EQ(B_DecodeDigestInfo(&alg, &dig, trailing.data(), static_cast<unsigned>(trailing.size())), BE_WRONG_ENCODING);
  EXPECT_EQ(B_DecodeDigestInfo(&alg, &dig, info.data(), static_cast<unsigned>(info.size() - 1)), BE_WRONG_ENCODING);
  Bytes tag = info;
  // The element holding the digest is the last 22 octets, 04 14 and then 20 of digest, so this
  // index is its tag. 0x03 makes it a BIT STRING of the same length.
  tag[tag.size() - 22] = 0x03;
  EXPECT_EQ(B_DecodeDigestInfo(&alg, &dig, tag.data(), static_cast<unsigned>(tag.size())), BE_WRONG_ENCODING);
}

TEST_F(Rsa, KeyTransportBothWaysWithPkeyutl) {
  Bytes secret = FromHex("00112233445566778899AABBCCDDEEFF0123456789ABCDEF");
  std::string inPath = Put(*dir, "secret.bin", secret);
  struct Mode {
    const char *name;
    B_INFO_TYPE pubAi, privAi;
    std::vector<std::string> opts;
  } modes[] = {{"pkcs1", AI_PKCS_RSAPublic, AI_PKCS_RSAPrivate, {}},
               {"oaep", AI_PKCS_OAEP_RSAPublic, AI_PKCS_OAEP_RSAPrivate, {"-pkeyopt", "rsa_padding_mode:oaep"}}};
  for (const auto &m : modes) {
    SCOPED_TRACE(m.name);
    AlgObj enc, dec;
    ASSERT_EQ(B_SetAlgorithmInfo(enc, m.pubAi, nullptr), 0);
    ASSERT_EQ(B_SetAlgorithmInfo(dec, m.privAi, nullptr), 0);
    Bytes wrapped;
    ASSERT_EQ(Crypt(enc, pubKey, true, secret, &wrapped), 0);
    // A wrapped block is as long as the modulus, 2048 bits or 256 octets, however short the secret
    // is.
    EXPECT_EQ(wrapped.size(), 256u);
    std::string wrappedPath = Put(*dir, "wrapped.bin", wrapped);
    std::vector<std::string> args = {"pkeyutl", "-decrypt", "-inkey", pem, "-in", wrappedPath};
    args.insert(args.end(), m.opts.begin(), m.opts.end());
    // Both paddings contain random octets, so the wrapped blocks differ from run to run; only what
    // the other side opens can be compared.
    EXPECT_EQ(Hex(Out(Openssl(args))), Hex(secret));
    args = {"pkeyutl", "-encrypt", "-pubin", "-inkey", pub, "-in", inPath};
    args.insert(args.end(), m.opts.begin(), m.opts.end());
    Bytes theirs = Out(Openssl(args)), opened;
    ASSERT_EQ(Crypt(dec, priv, false, theirs, &opened), 0);
    EXPECT_EQ(Hex(opened), Hex(secret));
    // Out of memory at any step: 518, and no context of the key left
    // behind (the sanitizer build's leak check).
    auto runs = thkq::test::RunUnderEachMallocFailure([&] {
      Bytes o;
      return Crypt(dec, priv, false, theirs, &o);
    });
    EXPECT_FALSE(runs.failed.empty());
    for (int f : runs.failed) EXPECT_EQ(f, BE_ALLOC);
    EXPECT_EQ(runs.completed, 0);
    // A damaged block fails.
    theirs[5] ^= 0x40;
    EXPECT_EQ(Crypt(dec, priv, false, theirs, &opened), BE_WRONG_ENCODING);
  }
  // Too long for one block.
  AlgObj enc;
  ASSERT_EQ(B_SetAlgorithmInfo(enc, AI_PKCS_RSAPublic, nullptr), 0);
  // Type 2 padding takes 11 octets, which leaves 256 - 11 = 245 for the secret; 246 is the first
  // length that does not fit.
  Bytes big(246, 1), out;
  EXPECT_EQ(Crypt(enc, pubKey, true, big, &out), BE_INPUT_TOO_LONG);
  AlgObj set;
  ASSERT_EQ(B_SetAlgorithmInfo(set, AI_SET_OAEP_RSAPublic, nullptr), 0);
  // The algorithm can be set, and the refusal comes only when an operation starts with it.
  EXPECT_EQ(B_EncryptInit(set, pubKey, nullptr, nullptr), BE_NOT_SUPPORTED);
}

// A key keeps the contexts of its operations for the next call: a failed
// call, a call with an OAEP label, another key object of the same public
// key, a key object destroyed during a call and threads sharing the key
// objects must each leave every later answer as OpenSSL's.
TEST_F(Rsa, KeptContextsLeaveEveryAnswerUnchanged) {
  const Bytes secret = FromHex("00112233445566778899AABBCCDDEEFF0123456789ABCDEF");
  const Bytes labelBytes = FromHex("6C6162656C");  // "label"
  // The cast is needed because ITEM holds a pointer to non-const octets, while the label itself is
  // const.
  ITEM label = {const_cast<unsigned char *>(labelBytes.data()), static_cast<unsigned>(labelBytes.size())};
  const std::string inPath = Put(*dir, "kept-secret.bin", secret);
  const Bytes theirsLabelled = Out(Openssl({"pkeyutl", "-encrypt", "-pubin", "-inkey", pub, "-in", inPath,
                                            "-pkeyopt", "rsa_padding_mode:oaep", "-pkeyopt",
                                            "rsa_oaep_label:6C6162656C"}));
  const Bytes theirsPlain = Out(Openssl({"pkeyutl", "-encrypt", "-pubin", "-inkey", pub, "-in", inPath,
                                         "-pkeyopt", "rsa_padding_mode:oaep"}));
  const Bytes theirsPkcs1 = Out(Openssl({"pkeyutl", "-encrypt", "-pubin", "-inkey", pub, "-in", inPath}));
  Bytes damaged = theirsPkcs1;
  damaged[5] ^= 0x40;
  KeyObj samePub;
  ASSERT_EQ(SetKeyItem(samePub, KI_RSAPublicBER, spki), 0);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Bytes out;
    AlgObj pkcs1Dec, oaepLabelled, oaepPlain;
    ASSERT_EQ(B_SetAlgorithmInfo(pkcs1Dec, AI_PKCS_RSAPrivate, nullptr), 0);
    ASSERT_EQ(B_SetAlgorithmInfo(oaepLabelled, AI_PKCS_OAEP_RSAPrivate, reinterpret_cast<POINTER>(&label)), 0);
    ASSERT_EQ(B_SetAlgorithmInfo(oaepPlain, AI_PKCS_OAEP_RSAPrivate, nullptr), 0);
    // The failing call goes first in each round, so that the good decryption after it would suffer
    // from any state the failure left behind.
    EXPECT_EQ(Crypt(pkcs1Dec, priv, false, damaged, &out), BE_WRONG_ENCODING);
    ASSERT_EQ(Crypt(pkcs1Dec, priv, false, theirsPkcs1, &out), 0);
    EXPECT_EQ(Hex(out), Hex(secret));
    ASSERT_EQ(Crypt(oaepLabelled, priv, false, theirsLabelled, &out), 0);
    EXPECT_EQ(Hex(out), Hex(secret));
    // Opened without a label, the labelled block must fail. If the label of the previous call were
    // still set in the kept context, this call would succeed.
    EXPECT_EQ(Crypt(oaepPlain, priv, false, theirsLabelled, &out), BE_WRONG_ENCODING) << "the label stayed";
    // The failure above must not spoil the context either: a block wrapped without a label still
    // opens with the same algorithm object.
    ASSERT_EQ(Crypt(oaepPlain, priv, false, theirsPlain, &out), 0);
    EXPECT_EQ(Hex(out), Hex(secret));
    // Both public key objects, by turns; OpenSSL opens what they wrap.
    for (B_KEY_OBJ key : {pubKey.obj, samePub.obj}) {
      AlgObj enc;
      ASSERT_EQ(B_SetAlgorithmInfo(enc, AI_PKCS_RSAPublic, nullptr), 0);
      Bytes wrapped;
      ASSERT_EQ(Crypt(enc, key, true, secret, &wrapped), 0);
      const std::string path = Put(*dir, "kept-wrapped.bin", wrapped);
      EXPECT_EQ(Hex(Out(Openssl({"pkeyutl", "-decrypt", "-inkey", pem, "-in", path}))), Hex(secret));
    }
  }
  // A key object destroyed between the start and the end of a call.
  {
    AlgObj dec;
    ASSERT_EQ(B_SetAlgorithmInfo(dec, AI_PKCS_RSAPrivate, nullptr), 0);
    KeyObj doomed;
    ASSERT_EQ(SetKeyItem(doomed, KI_PKCS_RSAPrivateBER, pkcs8), 0);
    ASSERT_EQ(B_DecryptInit(dec, doomed, nullptr, nullptr), 0);
    // From here on the operation must live on what B_DecryptInit took from the key, as the
    // caller's key object is gone.
    B_DestroyKeyObject(&doomed.obj);
    Bytes out(512);
    unsigned n = 0, m = 0;
    ASSERT_EQ(B_DecryptUpdate(dec, out.data(), &n, 512, theirsPkcs1.data(),
                              static_cast<unsigned>(theirsPkcs1.size()), nullptr, nullptr), 0);
    // Final continues where Update stopped: it writes at offset n, with the room that is left, and
    // the plaintext is n + m octets in total.
    ASSERT_EQ(B_DecryptFinal(dec, out.data() + n, &m, 512 - n, nullptr, nullptr), 0);
    out.resize(n + m);
    EXPECT_EQ(Hex(out), Hex(secret));
  }
  // Threads sharing both key objects.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        AlgObj enc, dec;
        Bytes wrapped, opened;
        // The chain stops at the first nonzero status, so opened is compared only if every call
        // succeeded. Wrapping alternates between the two public objects, while all the threads
        // share the one private key.
        if (B_SetAlgorithmInfo(enc, AI_PKCS_RSAPublic, nullptr) ||
            B_SetAlgorithmInfo(dec, AI_PKCS_RSAPrivate, nullptr) ||
            Crypt(enc, i % 2 ? pubKey.obj : samePub.obj, true, secret, &wrapped) ||
            Crypt(dec, priv, false, wrapped, &opened) || opened != secret) {
          ++wrong;
        }
      }
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(Rsa, RawOperationMatchesOpenssl) {
  Bytes block(256, 0);
  block[0] = 0x6A;
  for (std::size_t i = 1; i < 255; ++i) block[i] = static_cast<std::uint8_t>(i);
  block[255] = 0xBC;
  // The raw operation adds no padding, so the block itself must be a number smaller than the
  // modulus. A 2048-bit modulus starts with an octet of at least 0x80, so a leading 00 is enough.
  block[0] = 0x00;  // below the modulus
  AlgObj rawPriv, rawPub;
  ASSERT_EQ(B_SetAlgorithmInfo(rawPriv, AI_RSAPrivate, nullptr), 0);
  ASSERT_EQ(B_SetAlgorithmInfo(rawPub, AI_RSAPublic, nullptr), 0);
  Bytes sig, back;
  ASSERT_EQ(Crypt(rawPriv, priv, true, block, &sig), 0);
  ASSERT_EQ(sig.size(), 256u);
  std::string sigPath = Put(*dir, "raw.bin", sig);
  EXPECT_EQ(Hex(Out(Openssl({"pkeyutl", "-verifyrecover", "-pubin", "-inkey", pub, "-in", sigPath, "-pkeyopt",
                             "rsa_padding_mode:none"}))),
            Hex(block));
  ASSERT_EQ(Crypt(rawPub, pubKey, true, sig, &back), 0);
  // The comparison covers all 256 octets, so the leading zero of the block must survive the way
  // back.
  EXPECT_EQ(back, block);
}

TEST_F(Rsa, GeneratedKeysSignAndEncode) {
  AlgObj gen;
  unsigned char e[] = {1, 0, 1};
  // Asks for 1024 bits and the exponent 65537, given as three big-endian octets.
  A_RSA_KEY_GEN_PARAMS params = {1024, {e, 3}};
  ASSERT_EQ(B_SetAlgorithmInfo(gen, AI_RSAKeyGen, Ptr(&params)), 0);
  ASSERT_EQ(B_GenerateInit(gen, nullptr, nullptr), 0);
  KeyObj newPub, newPriv;
  ASSERT_EQ(B_GenerateKeypair(gen, newPub, newPriv, nullptr, nullptr), 0);
  Bytes der = GetKeyItem(newPub, KI_RSAPublicBER);
  std::string text = Openssl({"pkey", "-pubin", "-inform", "DER", "-noout", "-text"}, std::string(der.begin(), der.end()));
  // openssl reads the size out of the generated key's own encoding, which checks the result
  // independently of the kit.
  EXPECT_NE(text.find("1024 bit"), std::string::npos);
  AlgObj a;
  ASSERT_EQ(B_SetAlgorithmInfo(a, AI_SHA256WithRSAEncryption, nullptr), 0);
  Bytes sig;
  ASSERT_EQ(Sign(a, newPriv, Out("x"), &sig), 0);
  EXPECT_EQ(Verify(a, newPub, Out("x"), sig), 0);
  // These octets are 65536. An even exponent is refused when the parameters are set, before any
  // generation starts.
  unsigned char bad[] = {1, 0, 0};
  A_RSA_KEY_GEN_PARAMS badParams = {1024, {bad, 3}};
  EXPECT_EQ(B_SetAlgorithmInfo(gen, AI_RSAKeyGen, Ptr(&badParams)), BE_BAD_PARAMETERS);
}

}  // namespace
