// DSA and ECDSA through the kit: key encodings byte-equal to OpenSSL's,
// signatures verified both ways with `openssl dgst`, EC key errors, EC key
// generation and DSA parameter generation (checked with libcrypto's
// big-number arithmetic and used by `openssl dgst`).
#include <openssl/bn.h>

#include "tests/cryptokit/kittest.h"

using namespace kittest;
using thkq::test::FromHex;
using thkq::test::Openssl;
using thkq::test::TempDir;

namespace {

// One key pair in the forms the tests need: pem and pub are file paths for openssl's command line,
// while pkcs8 and spki hold the DER bytes given to the kit.
struct KeyFiles {
  std::string pem, pub;
  Bytes pkcs8, spki;
};

// Runs genArgs with "-out" appended, so genArgs must not name an output itself. The file names
// come from name, which must differ for each key in the same directory or the earlier files are
// overwritten.
KeyFiles Make(TempDir &dir, const std::string &name, const std::vector<std::string> &genArgs) {
  KeyFiles k;
  k.pem = dir.file(name + ".pem");
  k.pub = dir.file(name + "-pub.pem");
  std::vector<std::string> args = genArgs;
  args.insert(args.end(), {"-out", k.pem});
  Openssl(args);
  Openssl({"pkey", "-in", k.pem, "-pubout", "-out", k.pub});
  // The key is left unencrypted, so the DER is plain PrivateKeyInfo and can be compared byte for
  // byte with the kit's encoding.
  k.pkcs8 = Out(Openssl({"pkcs8", "-topk8", "-nocrypt", "-in", k.pem, "-outform", "DER"}));
  k.spki = Out(Openssl({"pkey", "-in", k.pem, "-pubout", "-outform", "DER"}));
  return k;
}

// The keys are made once for the whole suite and shared through static pointers. Tests must treat
// them as read-only, copying bytes before altering them, and must give files they add to dir names
// of their own.
class DsaEc : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    std::string params = dir->file("dsaparam.pem");
    // DSA takes two steps: domain parameters first, then a key from the parameter file. The EC
    // keys need only a curve name.
    Openssl({"genpkey", "-genparam", "-algorithm", "DSA", "-pkeyopt", "dsa_paramgen_bits:1024", "-pkeyopt",
             "dsa_paramgen_q_bits:160", "-out", params});
    dsa = new KeyFiles(Make(*dir, "dsa", {"genpkey", "-paramfile", params}));
    p256 = new KeyFiles(Make(*dir, "p256", {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"}));
    p384 = new KeyFiles(Make(*dir, "p384", {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384"}));
  }
  static void TearDownTestSuite() {
    delete dsa;
    delete p256;
    delete p384;
    delete dir;
  }
  static TempDir *dir;
  static KeyFiles *dsa, *p256, *p384;
};
TempDir *DsaEc::dir;
KeyFiles *DsaEc::dsa, *DsaEc::p256, *DsaEc::p384;

TEST_F(DsaEc, KeyEncodingsAreByteEqualToOpenssl) {
  struct Row {
    const char *name;
    KeyFiles *k;
    B_INFO_TYPE pubKi, privKi;
  } rows[] = {{"dsa", dsa, KI_DSAPublicX957BER, KI_DSAPrivateX957BER},
              {"p256", p256, KI_ECPublicBER, KI_ECPrivateBER},
              {"p384", p384, KI_ECPublicBER, KI_ECPrivateBER}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    KeyObj priv, pub;
    // Each object is loaded from openssl's bytes and written out again, so any difference in
    // optional fields or in the form of an integer shows as a mismatch.
    ASSERT_EQ(SetKeyItem(priv, r.privKi, r.k->pkcs8), 0);
    ASSERT_EQ(SetKeyItem(pub, r.pubKi, r.k->spki), 0);
    EXPECT_EQ(Hex(GetKeyItem(priv, r.privKi)), Hex(r.k->pkcs8));
    // The private key object must also yield the public encoding.
    EXPECT_EQ(Hex(GetKeyItem(priv, r.pubKi)), Hex(r.k->spki));
    EXPECT_EQ(Hex(GetKeyItem(pub, r.pubKi)), Hex(r.k->spki));
    KeyObj rsaTry;
    // An encoding of another key type answers BE_WRONG_KEY_INFO, not an encoding error, so a
    // caller can go on to try the next type.
    EXPECT_EQ(SetKeyItem(rsaTry, KI_RSAPublicBER, r.k->spki), BE_WRONG_KEY_INFO);
  }
  // The older DSA OID form: ours both ways, same key inside.
  KeyObj priv;
  ASSERT_EQ(SetKeyItem(priv, KI_DSAPrivateX957BER, dsa->pkcs8), 0);
  Bytes oiwPub = GetKeyItem(priv, KI_DSAPublicBER), oiwPriv = GetKeyItem(priv, KI_DSAPrivateBER);
  KeyObj a, b;
  EXPECT_EQ(SetKeyItem(a, KI_DSAPublicX957BER, oiwPub), BE_WRONG_KEY_INFO);
  // The refused call above left the object empty; otherwise this would fail with
  // BE_KEY_ALREADY_SET.
  ASSERT_EQ(SetKeyItem(a, KI_DSAPublicBER, oiwPub), 0);
  ASSERT_EQ(SetKeyItem(b, KI_DSAPrivateBER, oiwPriv), 0);
  // Loading one OID form and reading the other must reproduce openssl's bytes, which shows that
  // only the OID differs and the numbers are intact.
  EXPECT_EQ(Hex(GetKeyItem(a, KI_DSAPublicX957BER)), Hex(dsa->spki));
  EXPECT_EQ(Hex(GetKeyItem(b, KI_DSAPrivateX957BER)), Hex(dsa->pkcs8));
  // {y, p, q, g} and back.
  POINTER info = nullptr;
  ASSERT_EQ(B_GetKeyInfo(&info, a, KI_DSAPublic), 0);
  auto *d = reinterpret_cast<A_DSA_PUBLIC_KEY *>(info);
  EXPECT_EQ(B_IntegerBits(d->params.prime.data, d->params.prime.len), 1024u);
  KeyObj rebuilt;
  // info was obtained from a, which stays alive while the second object is built from it.
  ASSERT_EQ(B_SetKeyInfo(rebuilt, KI_DSAPublic, info), 0);
  EXPECT_EQ(Hex(GetKeyItem(rebuilt, KI_DSAPublicX957BER)), Hex(dsa->spki));
  // A bare ECPrivateKey is accepted and comes back as PKCS #8.
  Bytes bareEc = Out(Openssl({"ec", "-in", p256->pem, "-outform", "DER"}));
  KeyObj bare;
  ASSERT_EQ(SetKeyItem(bare, KI_ECPrivateBER, bareEc), 0);
  EXPECT_EQ(Hex(GetKeyItem(bare, KI_ECPrivateBER)), Hex(p256->pkcs8));
  // EC encryption is not offered.
  AlgObj es;
  ASSERT_EQ(B_SetAlgorithmInfo(es, AI_EC_ES, nullptr), 0);
  // The algorithm can be set; the refusal comes only when an operation is started with a key.
  EXPECT_EQ(B_EncryptInit(es, bare, nullptr, nullptr), BE_NOT_SUPPORTED);
  // EC size word.
  KeyObj ec;
  ASSERT_EQ(SetKeyItem(ec, KI_ECPublicBER, p384->spki), 0);
  ASSERT_EQ(B_GetKeyInfo(&info, ec, KI_ECPublic), 0);
  // fieldElementBits is the size of the curve's field, and curve is the same number that key
  // generation takes: 1 for P-256, 2 for P-384.
  EXPECT_EQ(reinterpret_cast<A_EC_PUBLIC_KEY *>(info)->fieldElementBits, 384u);
  EXPECT_EQ(reinterpret_cast<A_EC_PUBLIC_KEY *>(info)->curve, 2u);
}

TEST_F(DsaEc, EcPublicKeyErrors) {
  Bytes spki = p256->spki;
  // Unknown curve: the curve OID's last arc changed to one nobody knows.
  Bytes unknown = spki;
  std::size_t at = 0;
  for (std::size_t i = 0; i + 8 < unknown.size(); ++i) {
    // 06 08 is the tag and length of an 8-byte OID, whose content runs from i + 2 to i + 9. The
    // P-256 OID ends in 07; the key algorithm's OID is 7 bytes long and does not match.
    if (unknown[i] == 0x06 && unknown[i + 1] == 0x08 && unknown[i + 9] == 0x07) at = i + 9;
  }
  // Position 0 means that the OID was not found, and the test would then go on with an unchanged
  // key.
  ASSERT_NE(at, 0u);
  // 7F has its high bit clear, so it is still a complete one-byte arc: the DER stays well formed
  // and only the curve is unknown.
  unknown[at] = 0x7F;
  KeyObj k1, k2, k3;
  EXPECT_EQ(SetKeyItem(k1, KI_ECPublicBER, unknown), BE_EC_UNSUPPORTED_CURVE);
  // A point that is not on the curve.
  Bytes badPoint = spki;
  // The encoding ends with the point's y coordinate. An x has at most two matching y values, y and
  // p - y, so changing the lowest bit of y moves the point off the curve.
  badPoint[badPoint.size() - 1] ^= 0x01;
  EXPECT_EQ(SetKeyItem(k2, KI_ECPublicBER, badPoint), BE_EC_BAD_POINT);
  // Explicit parameters.
  std::string explicitPem = dir->file("explicit.pem");
  // The curve is written out as numbers here and not named by an OID; the kit must report that
  // with an error of its own, even though the numbers are those of P-256.
  Openssl({"ecparam", "-name", "prime256v1", "-genkey", "-param_enc", "explicit", "-out", explicitPem});
  Bytes explicitSpki = Out(Openssl({"pkey", "-in", explicitPem, "-pubout", "-outform", "DER"}));
  EXPECT_EQ(SetKeyItem(k3, KI_ECPublicBER, explicitSpki), BE_EC_EXPLICIT_PARAMETERS);
}


TEST_F(DsaEc, SignaturesVerifyBothWaysWithOpensslDgst) {
  // The table below stores a pointer to this specifier, so it must outlive the rows.
  B_DIGEST_SPECIFIER sha1 = {AI_SHA1, nullptr};
  struct Row {
    const char *name;
    B_INFO_TYPE ai;
    POINTER info;
    const char *md;
    KeyFiles *k;
    B_INFO_TYPE pubKi, privKi;
    bool bare;  // the kit is given the digest, not the data
  } rows[] = {
      {"dsa pkix", AI_PKIX_DSAWithSHA1, nullptr, "-sha1", dsa, KI_DSAPublicX957BER, KI_DSAPrivateX957BER, false},
      {"dsa oiw", AI_OIW_DSAWithSHA1, nullptr, "-sha1", dsa, KI_DSAPublicX957BER, KI_DSAPrivateX957BER, false},
      {"ecdsa sha1", AI_EC_DSAWithDigest, Ptr(&sha1), "-sha1", p256, KI_ECPublicBER, KI_ECPrivateBER, false},
      {"ecdsa sha256", AI_EC_DSAWithDigestSHA256, nullptr, "-sha256", p256, KI_ECPublicBER, KI_ECPrivateBER, false},
      {"ecdsa sha384", AI_EC_DSAWithDigestSHA384, nullptr, "-sha384", p384, KI_ECPublicBER, KI_ECPrivateBER, false},
      {"bare dsa", AI_PKIX_DSA, nullptr, "-sha1", dsa, KI_DSAPublicX957BER, KI_DSAPrivateX957BER, true},
      {"bare dsa oiw", AI_DSA, nullptr, "-sha1", dsa, KI_DSAPublicX957BER, KI_DSAPrivateX957BER, true},
      {"bare ecdsa sha256", AI_EC_DSA, nullptr, "-sha256", p256, KI_ECPublicBER, KI_ECPrivateBER, true},
      {"bare ecdsa sha384", AI_EC_DSA, nullptr, "-sha384", p384, KI_ECPublicBER, KI_ECPrivateBER, true},
  };
  const std::string text = "to be signed by DSA or ECDSA";
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    // Bare rows get the raw digest bytes, made by openssl with the row's hash; the others get the
    // text. The openssl commands below always receive the text, because dgst does the hashing
    // itself.
    auto input = [&](const std::string &t) {
      return r.bare ? Out(Openssl({"dgst", r.md, "-binary"}, t)) : Out(t);
    };
    const Bytes data = input(text);
    KeyObj priv, pub;
    ASSERT_EQ(SetKeyItem(priv, r.privKi, r.k->pkcs8), 0);
    ASSERT_EQ(SetKeyItem(pub, r.pubKi, r.k->spki), 0);
    AlgObj a;
    ASSERT_EQ(B_SetAlgorithmInfo(a, r.ai, r.info), 0);
    Bytes sig;
    ASSERT_EQ(Sign(a, priv, data, &sig), 0);
    std::string sigPath = Put(*dir, "sig.der", sig);
    EXPECT_NE(Openssl({"dgst", r.md, "-verify", r.k->pub, "-signature", sigPath}, text).find("Verified OK"),
              std::string::npos);
    // DSA and ECDSA signatures normally use a fresh random number each time, so two signatures of
    // the same data differ. Each side therefore verifies the other's signature, and the bytes are
    // not compared.
    Bytes theirs = Out(Openssl({"dgst", r.md, "-sign", r.k->pem}, text));
    EXPECT_EQ(Verify(a, pub, data, theirs), 0);
    // The signature is well formed but belongs to other data, which must give BE_SIGNATURE.
    EXPECT_EQ(Verify(a, pub, input("other data"), theirs), BE_SIGNATURE);
    Bytes flipped = theirs;
    // The second byte from the end lies within the value of the last INTEGER, s. The DER still
    // parses, so the failure has to come from the arithmetic.
    flipped[flipped.size() - 2] ^= 0x10;
    EXPECT_EQ(Verify(a, pub, data, flipped), BE_SIGNATURE);
    Bytes cut(theirs.begin(), theirs.end() - 1);
    // With the last byte gone the lengths inside the DER run past the end, so this is an encoding
    // error and not a failed signature.
    EXPECT_EQ(Verify(a, pub, data, cut), BE_WRONG_ENCODING);
  }
  // A bare algorithm takes a digest of at most 64 bytes.
  KeyObj pub;
  ASSERT_EQ(SetKeyItem(pub, KI_ECPublicBER, p256->spki), 0);
  AlgObj bare;
  ASSERT_EQ(B_SetAlgorithmInfo(bare, AI_EC_DSA, nullptr), 0);
  // 65 is one byte over the limit. The 70 zero bytes are no valid signature either, so the length
  // of the input must be what gets reported.
  EXPECT_EQ(Verify(bare, pub, Bytes(65, 1), Bytes(70, 0)), BE_INPUT_TOO_LONG);
}

TEST_F(DsaEc, EcKeyGenerationOnNamedCurves) {
  for (unsigned curve : {1u, 2u}) {
    AlgObj gen;
    A_EC_NAMED_CURVE_PARAMS p = {curve};
    ASSERT_EQ(B_SetAlgorithmInfo(gen, AI_ECKeyGen, Ptr(&p)), 0);
    ASSERT_EQ(B_GenerateInit(gen, nullptr, nullptr), 0);
    KeyObj pub, priv;
    ASSERT_EQ(B_GenerateKeypair(gen, pub, priv, nullptr, nullptr), 0);
    Bytes der = GetKeyItem(pub, KI_ECPublicBER);
    std::string text = Openssl({"pkey", "-pubin", "-inform", "DER", "-noout", "-text"}, std::string(der.begin(), der.end()));
    EXPECT_NE(text.find(curve == 1 ? "P-256" : "P-384"), std::string::npos);
    Bytes pk8 = GetKeyItem(priv, KI_ECPrivateBER);
    // openssl decodes the key and writes PKCS #8 again; equal bytes show that the kit's form is
    // the one openssl itself produces.
    EXPECT_EQ(Out(Openssl({"pkcs8", "-topk8", "-nocrypt", "-inform", "DER", "-outform", "DER"},
                          std::string(pk8.begin(), pk8.end()))),
              pk8);
  }
  AlgObj params, accel;
  // These two are refused as soon as they are set, unlike AI_EC_ES, which fails only when
  // encryption starts.
  EXPECT_EQ(B_SetAlgorithmInfo(params, AI_ECParameters, nullptr), BE_METHOD_NOT_IN_CHOOSER);
  EXPECT_EQ(B_SetAlgorithmInfo(accel, AI_ECAcceleratorTable, nullptr), BE_METHOD_NOT_IN_CHOOSER);
}

using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
// BN_bin2bn reads the bytes as an unsigned big-endian number, so an ITEM needs no leading zero
// when its top bit is set.
BnPtr Bn(const ITEM &i) { return BnPtr(BN_bin2bn(i.data, static_cast<int>(i.len), nullptr), BN_free); }

// FIPS 186-4 domain parameters, as libcrypto's arithmetic finds them: p and
// q prime of the given lengths, q divides p - 1, and g of order q in
// (1, p).
void ExpectDsaParameters(const A_DSA_PARAMS &params, int primeBits, int subPrimeBits) {
  BnPtr p = Bn(params.prime), q = Bn(params.subPrime), g = Bn(params.base);
  // A failed ASSERT ends only this helper; the caller continues with the same parameters.
  ASSERT_TRUE(p && q && g);
  // The bit count leaves out leading zeros, so the top bit of p and of q must really be set.
  EXPECT_EQ(BN_num_bits(p.get()), primeBits);
  EXPECT_EQ(BN_num_bits(q.get()), subPrimeBits);
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
  EXPECT_EQ(BN_check_prime(p.get(), ctx.get(), nullptr), 1);
  EXPECT_EQ(BN_check_prime(q.get(), ctx.get(), nullptr), 1);
  // BN_sub_word changes its argument, so p - 1 is computed in a copy; p itself is needed again
  // below.
  BnPtr pMinus1(BN_dup(p.get()), BN_free), rem(BN_new(), BN_free), one(BN_new(), BN_free),
      power(BN_new(), BN_free);
  BN_one(one.get());
  BN_sub_word(pMinus1.get(), 1);
  ASSERT_EQ(BN_mod(rem.get(), pMinus1.get(), q.get(), ctx.get()), 1);
  // A remainder of zero means q divides p - 1. With p = 23 and q = 11, 22 mod 11 is 0.
  EXPECT_TRUE(BN_is_zero(rem.get()));
  EXPECT_GT(BN_cmp(g.get(), one.get()), 0);
  EXPECT_LT(BN_cmp(g.get(), p.get()), 0);
  // If g^q mod p is 1, the order of g divides q; as q is prime and g is not 1, the order is
  // exactly q. For p = 23, q = 11, g = 4: 4^11 mod 23 = 1.
  ASSERT_EQ(BN_mod_exp(power.get(), g.get(), q.get(), p.get(), ctx.get()), 1);
  EXPECT_TRUE(BN_is_one(power.get()));
}

// The parameters as a genconf text of Dss-Parms (SEQUENCE of the three
// INTEGERs) for `openssl asn1parse -genconf`.
std::string DssParmsConf(const A_DSA_PARAMS &params) {
  auto hex = [](const ITEM &i) { return "INTEGER:0x" + thkq::test::ToHex(FromItem(&i)) + "\n"; };
  // The names p, q and g only label the lines of the section; their order there sets the order of
  // the INTEGERs in the DER.
  return "asn1 = SEQUENCE:parms\n[parms]\np = " + hex(params.prime) + "q = " + hex(params.subPrime) +
         "g = " + hex(params.base);
}

TEST_F(DsaEc, DsaParameterGeneration) {
  Bytes earlierPrime;
  // Each pair is the requested length of p and the length of q that must come with it; the caller
  // of the kit gives only the first.
  for (auto [bits, qBits] : {std::pair{1024, 160}, std::pair{2048, 224}}) {
    SCOPED_TRACE(bits);
    AlgObj gen, made;
    A_DSA_PARAM_GEN_PARAMS spec = {static_cast<unsigned int>(bits)};
    ASSERT_EQ(B_SetAlgorithmInfo(gen, AI_DSAParamGen, Ptr(&spec)), 0);
    EXPECT_EQ(B_GenerateParameters(gen, made, nullptr, nullptr), BE_DATA) << "before B_GenerateInit";
    ASSERT_EQ(B_GenerateInit(gen, nullptr, nullptr), 0);
    ASSERT_EQ(B_GenerateParameters(gen, made, nullptr, nullptr), 0);
    POINTER info = nullptr;
    // The result is placed in a second algorithm object, ready as AI_DSAKeyGen information. params
    // points to what that object handed out, so made must stay alive while it is used.
    ASSERT_EQ(B_GetAlgorithmInfo(&info, made, AI_DSAKeyGen), 0);
    const auto *params = reinterpret_cast<const A_DSA_PARAMS *>(info);
    ExpectDsaParameters(*params, bits, qBits);
    Bytes prime = FromItem(&params->prime);
    EXPECT_NE(prime, earlierPrime);
    earlierPrime = prime;
    // The openssl round trip below is run for the 1024-bit parameters only.
    if (bits != 1024) continue;
    // OpenSSL makes a key of them and signs with it.
    std::string conf = Put(*dir, "made.conf", Out(DssParmsConf(*params))), der = dir->file("made.der"),
                pem = dir->file("made.pem"), key = dir->file("made-key.pem"), pub = dir->file("made-pub.pem");
    Openssl({"asn1parse", "-genconf", conf, "-out", der, "-noout"});
    // PEM names the type (OpenSSL 3.0 reads bare DER parameters as DH).
    Put(*dir, "made.pem", Out("-----BEGIN DSA PARAMETERS-----\n" + Openssl({"base64", "-in", der}) +
                              "-----END DSA PARAMETERS-----\n"));
    // pem names the file that Put has just written, so the PEM text must be in place before this
    // command.
    Openssl({"genpkey", "-paramfile", pem, "-out", key});
    Openssl({"pkey", "-in", key, "-pubout", "-out", pub});
    // q has 160 bits, so DSA uses just the leftmost 160 bits of the SHA-256 digest.
    std::string sig = Put(*dir, "made.sig", Out(Openssl({"dgst", "-sha256", "-sign", key}, "data")));
    EXPECT_NE(Openssl({"dgst", "-sha256", "-verify", pub, "-signature", sig}, "data").find("Verified OK"),
              std::string::npos);
  }
  // Lengths outside FIPS 186-4, other algorithms and misuse.
  for (unsigned bits : {0u, 512u, 1023u, 1536u, 4096u}) {
    AlgObj gen;
    A_DSA_PARAM_GEN_PARAMS spec = {bits};
    EXPECT_EQ(B_SetAlgorithmInfo(gen, AI_DSAParamGen, Ptr(&spec)), BE_BAD_PARAMETERS) << bits;
  }
  AlgObj gen, keyGen, unset, made;
  EXPECT_EQ(B_SetAlgorithmInfo(gen, AI_DSAParamGen, nullptr), BE_BAD_PARAMETERS);
  EXPECT_EQ(B_GenerateParameters(unset, made, nullptr, nullptr), BE_METHOD_NOT_IN_CHOOSER);
  Bytes f4 = {0x01, 0x00, 0x01};
  A_RSA_KEY_GEN_PARAMS rsa = {1024, Item(f4)};
  ASSERT_EQ(B_SetAlgorithmInfo(keyGen, AI_RSAKeyGen, Ptr(&rsa)), 0);
  ASSERT_EQ(B_GenerateInit(keyGen, nullptr, nullptr), 0);
  // This object is set and initialised, but for RSA keys, so it is refused for its algorithm and
  // not for a missing init.
  EXPECT_EQ(B_GenerateParameters(keyGen, made, nullptr, nullptr), BE_METHOD_NOT_IN_CHOOSER);
  A_DSA_PARAM_GEN_PARAMS spec = {1024};
  ASSERT_EQ(B_SetAlgorithmInfo(gen, AI_DSAParamGen, Ptr(&spec)), 0);
  ASSERT_EQ(B_GenerateInit(gen, nullptr, nullptr), 0);
  // The object that generates cannot also receive the result.
  EXPECT_EQ(B_GenerateParameters(gen, gen, nullptr, nullptr), BE_DATA);
  KeyObj pub, priv;
  // The reverse mix-up: an initialised parameter generator cannot make a key pair, and the error
  // differs from the one above.
  EXPECT_EQ(B_GenerateKeypair(gen, pub, priv, nullptr, nullptr), BE_WRONG_ALGORITHM_INFO);
  // Parameters set by hand read back; DSA keys are not generated here.
  Bytes p = {0x17}, q = {0x0B}, g = {0x04};
  A_DSA_PARAMS given = {Item(p), Item(q), Item(g)};
  AlgObj set;
  ASSERT_EQ(B_SetAlgorithmInfo(set, AI_DSAKeyGen, Ptr(&given)), 0);
  POINTER info = nullptr;
  ASSERT_EQ(B_GetAlgorithmInfo(&info, set, AI_DSAKeyGen), 0);
  EXPECT_EQ(FromItem(&reinterpret_cast<A_DSA_PARAMS *>(info)->base), g);
  EXPECT_EQ(B_GenerateInit(set, nullptr, nullptr), BE_METHOD_NOT_IN_CHOOSER);
  // Only the subprime is empty, so one missing number is enough for the whole set to be refused.
  A_DSA_PARAMS empty = {Item(p), {nullptr, 0}, Item(g)};
  EXPECT_EQ(B_SetAlgorithmInfo(set, AI_DSAKeyGen, Ptr(&empty)), BE_BAD_PARAMETERS);
}

}  // namespace
