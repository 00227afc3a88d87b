// Algorithm maps against the AlgorithmIdentifiers libcrypto writes, the
// signature OID rewriting rules, DEK and PBE setters and public-key helpers.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstring>

#include "common/tmem.h"
#include "tests/toolkit/tkcrypto.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/algorithms/sharedoids.h"

using namespace tkcrypto;
using thkq::test::ToHex;

namespace {

// One expected signature algorithm: the toolkit's number, the dotted OID and the ASN.1 type of the
// parameters. V_ASN1_NULL means an explicit NULL (05 00) follows the OID; V_ASN1_UNDEF means the
// parameters field is absent.
struct SigCase {
  int number;
  const char *oid;
  int ptype;  // what OpenSSL writes
};

// SIG_PKIX_DSA_SHA1 and SIG_DSA_SHA1 share one OID and differ only in absent against NULL
// parameters, so a reader must look at the parameters to tell them apart. Order matters:
// RepeatedReadingsAnswerAsTheFirst copies this table in order and expects index 3 to be
// SIG_SHA256_RSA.
const SigCase kSignatures[] = {
    {SIG_MD2_RSA, "1.2.840.113549.1.1.2", V_ASN1_NULL},
    {SIG_MD5_RSA, "1.2.840.113549.1.1.4", V_ASN1_NULL},
    {SIG_SHA1_RSA, "1.2.840.113549.1.1.5", V_ASN1_NULL},
    {SIG_SHA256_RSA, "1.2.840.113549.1.1.11", V_ASN1_NULL},
    {SIG_SHA384_RSA, "1.2.840.113549.1.1.12", V_ASN1_NULL},
    {SIG_SHA512_RSA, "1.2.840.113549.1.1.13", V_ASN1_NULL},
    {SIG_ECDSA_SHA1, "1.2.840.10045.4.1", V_ASN1_UNDEF},
    {SIG_ECDSA_SHA256, "1.2.840.10045.4.3.2", V_ASN1_UNDEF},
    {SIG_ECDSA_SHA384, "1.2.840.10045.4.3.3", V_ASN1_UNDEF},
    {SIG_PKIX_DSA_SHA1, "1.2.840.10040.4.3", V_ASN1_UNDEF},
    {SIG_DSA_SHA1, "1.2.840.10040.4.3", V_ASN1_NULL},
    {SIG_OIW_DSA_SHA1, "1.3.14.3.2.27", V_ASN1_UNDEF},
};

// Goes from number to info type to algorithm object to DER, then back from that DER to a number.
// Comparing the DER with libcrypto's in the middle keeps two mistakes that cancel each other out
// from passing as a round trip.
TEST(AlgorithmMaps, EverySignatureRowRoundTripsThroughOpenSSLsDer) {
  int rows = 0;
  // The map ends at the row whose ai is null. The loop below walks kSignatures and not the map, so
  // this count is what fails when the map gains a row that has no case here.
  for (const ALGORITHM_MAP *r = SIGNATURE_ALGORITHM_MAP; r->ai; ++r) ++rows;
  ASSERT_EQ(rows, 12);
  for (const SigCase &c : kSignatures) {
    SCOPED_TRACE(c.number);
    B_INFO_TYPE ai = nullptr, digest = nullptr;
    ASSERT_EQ(RecognizeSignatureAlgorithm(&ai, &digest, c.number), 0);
    AlgObj a;
    ASSERT_EQ(B_SetAlgorithmInfo(a, ai, nullptr), 0);
    ITEM der = {};
    ASSERT_EQ(GetSignatureAlgorithmID(&der, a, nullptr), 0);
    EXPECT_EQ(ToHex(ItemBytes(der)), ToHex(AlgorDer(c.oid, c.ptype)));
    AlgObj back;
    ASSERT_EQ(SetSignatureAlgorithmFromID(back, &der, nullptr), 0);
    int number = 0;
    ASSERT_EQ(GetSignatureAlgorithmType(&number, back, nullptr), 0);
    EXPECT_EQ(number, c.number);
  }
  // An unknown number is reported as such even when both output pointers are null.
  EXPECT_EQ(RecognizeSignatureAlgorithm(nullptr, nullptr, 99), TK_UNKNOWN_SIGNATURE);
}

TEST(AlgorithmMaps, EveryDigestRowRoundTripsThroughOpenSSLsDer) {
  const struct {
    int number;
    const char *oid;
  } cases[] = {{DIGEST_MD2, "1.2.840.113549.2.2"}, {DIGEST_MD5, "1.2.840.113549.2.5"},
               {DIGEST_SHA1, "1.3.14.3.2.26"},      {DIGEST_SHA256, "2.16.840.1.101.3.4.2.1"},
               {DIGEST_SHA384, "2.16.840.1.101.3.4.2.2"}, {DIGEST_SHA512, "2.16.840.1.101.3.4.2.3"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.number);
    AlgObj a;
    // Digests are set straight from their number, with no separate step to look up the info type
    // as signatures have above.
    ASSERT_EQ(SetDigestAlgorithmFromType(a, c.number), 0);
    ITEM der = {};
    ASSERT_EQ(GetDigestAlgorithmID(&der, a, nullptr), 0);
    EXPECT_EQ(ToHex(ItemBytes(der)), ToHex(AlgorDer(c.oid, V_ASN1_NULL)));
    AlgObj back;
    ASSERT_EQ(SetDigestAlgorithmFromID(back, &der, nullptr), 0);
    int number = 0;
    ASSERT_EQ(GetDigestAlgorithmType(&number, back, nullptr), 0);
    EXPECT_EQ(number, c.number);
  }
  AlgObj a;
  // No digest has the number 7, so the setter must refuse it with the digest error.
  EXPECT_EQ(SetDigestAlgorithmFromType(a, 7), TK_UNKNOWN_DIGEST);
}

// The cipher AlgorithmIdentifier OpenSSL writes for a key bits / IV choice.
// A private library context with the legacy ciphers (DES, RC2).
struct LegacyContext {
  // Members are initialised in declaration order, so the context has to stay first: both provider
  // loads below use it.
  OSSL_LIB_CTX *ctx = OSSL_LIB_CTX_new();
  OSSL_PROVIDER *legacy = OSSL_PROVIDER_load(ctx, "legacy");
  // Loading a provider explicitly switches off libcrypto's automatic fallback to the default one.
  // Once legacy is loaded, the default provider must be loaded by name too, or the AES and triple
  // DES fetches would find nothing.
  OSSL_PROVIDER *deflt = OSSL_PROVIDER_load(ctx, "default");
  // Providers are unloaded before the context they were loaded into is freed.
  ~LegacyContext() {
    OSSL_PROVIDER_unload(legacy);
    OSSL_PROVIDER_unload(deflt);
    OSSL_LIB_CTX_free(ctx);
  }
};

// Encodes the cipher's OID with the parameters libcrypto derives from a live cipher context. Only
// the IV and, for RC2, the effective key bits reach the parameters, so the key bytes can be
// arbitrary. Pass rc2Bits as 0 for other ciphers; a cipher that cannot be fetched fails the test
// and yields an empty result.
Bytes CipherAlgor(const LegacyContext &lib, const char *name, const Bytes &iv, unsigned rc2Bits) {
  EVP_CIPHER *c = EVP_CIPHER_fetch(lib.ctx, name, nullptr);
  EXPECT_NE(c, nullptr) << name;
  if (!c) return {};
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  // 32 bytes cover the longest key used here, AES-256.
  unsigned char key[32] = {1};
  // Selects the cipher without a key, because key length and RC2 effective bits have to be in
  // place before the second init call sets the key.
  EVP_EncryptInit_ex(ctx, c, nullptr, nullptr, nullptr);
  if (rc2Bits) {
    // Key length in bytes and effective bits are separate RC2 settings: the 128-bit case still
    // uses an 8-byte key.
    EVP_CIPHER_CTX_set_key_length(ctx, 8);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_SET_RC2_KEY_BITS, static_cast<int>(rc2Bits), nullptr);
  }
  EVP_EncryptInit_ex(ctx, nullptr, nullptr, key, iv.data());
  X509_ALGOR *a = X509_ALGOR_new();
  ASN1_TYPE *params = ASN1_TYPE_new();
  EXPECT_GT(EVP_CIPHER_param_to_asn1(ctx, params), 0);
  // X509_ALGOR_set0 takes ownership of the parameter value. The pointer in params is then cleared,
  // so that freeing params releases only the wrapper and the value is not freed a second time with
  // the algorithm.
  X509_ALGOR_set0(a, OBJ_nid2obj(EVP_CIPHER_get_type(c)), params->type,
                  params->type == V_ASN1_NULL ? nullptr : params->value.ptr);
  params->value.ptr = nullptr;
  ASN1_TYPE_free(params);
  unsigned char *der = nullptr;
  int n = i2d_X509_ALGOR(a, &der);
  // A failed encoding returns a negative count, which is turned into an empty range here and so
  // into a mismatch in the caller.
  Bytes out(der, der + (n > 0 ? n : 0));
  OPENSSL_free(der);
  X509_ALGOR_free(a);
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(c);
  return out;
}

// Covers a fresh key and IV for each cipher. RC2 appears three times with the same OID and key
// length, so only the effective key bits held in the parameters let the reader recover the right
// type.
TEST(AlgorithmMaps, EveryDekRowRoundTripsThroughOpenSSLsDer) {
  const struct {
    UINT4 type;
    const char *cipher;
    // keyLen and ivLen are in bytes, rc2Bits in bits; 0 marks a cipher that is not RC2.
    unsigned keyLen, ivLen, rc2Bits;
  } cases[] = {
      {DEK_DES_CBC, "DES-CBC", 8, 8, 0},
      {0x82, "RC2-CBC", 8, 8, 40},
      {0x202, "RC2-CBC", 8, 8, 64},
      {0x602, "RC2-CBC", 8, 8, 128},
      {DEK_DES_EDE3_CBC, "DES-EDE3-CBC", 24, 8, 0},
      {DEK_AES128_CBC, "AES-128-CBC", 16, 16, 0},
      {DEK_AES192_CBC, "AES-192-CBC", 24, 16, 0},
      {DEK_AES256_CBC, "AES-256-CBC", 32, 16, 0},
  };
  // Key and IV generation needs a seeded random object; DekTypeErrors shows the refusal for an
  // unseeded one.
  SeededRandom random;
  LegacyContext lib;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.cipher);
    AlgObj a;
    KeyObj k;
    // The setter chooses both key and IV, so the expected DER cannot be a constant. The IV is read
    // back out of the result and fed to libcrypto.
    ASSERT_EQ(SetDEKAlgorithmAndKeyFromType(a, k, c.type, random.obj, nullptr, nullptr), 0);
    POINTER key = nullptr;
    ASSERT_EQ(B_GetKeyInfo(&key, k, KI_Item), 0);
    EXPECT_EQ(reinterpret_cast<ITEM *>(key)->len, c.keyLen);
    ITEM der = {};
    ASSERT_EQ(GetAlgorithmBERInfoFromMap(&der, a, DEK_ALGORITHM_MAP, nullptr), 0);
    // The IV is the last ivLen bytes of the parameters.
    Bytes iv(der.data + der.len - c.ivLen, der.data + der.len);
    // The IV comes from the DER under test, so what this comparison proves is the OID, the RC2
    // version number and the framing around the IV. For RC2 the IV follows the version inside a
    // SEQUENCE; for the others it is the only parameter. Either way it sits at the end.
    EXPECT_EQ(ToHex(ItemBytes(der)), ToHex(CipherAlgor(lib, c.cipher, iv, c.rc2Bits)));
    UINT4 type = 0;
    ASSERT_EQ(GetDEKAlgorithmType(&type, a, nullptr), 0);
    EXPECT_EQ(type, c.type);
    AlgObj back;
    // The type must survive a trip through DER alone, without the original object. For RC2 this
    // means turning the encoded version back into effective bits.
    ASSERT_EQ(SetDEKAlgorithmFromID(back, &der, nullptr), 0);
    ASSERT_EQ(GetDEKAlgorithmType(&type, back, nullptr), 0);
    EXPECT_EQ(type, c.type);
  }
}

TEST(AlgorithmMaps, DekTypeErrors) {
  AlgObj a;
  KeyObj k;
  // Unknown number: refused before the random object is looked at.
  EXPECT_EQ(SetDEKAlgorithmAndKeyFromType(a, k, 3, nullptr, nullptr, nullptr), TK_UNKNOWN_DEK);
  // A known type gets past the number check, so the missing seed is what this call reports.
  RandomObject unseeded = nullptr;
  ASSERT_EQ(CreateRandomObject(&unseeded), 0);
  EXPECT_EQ(SetDEKAlgorithmAndKeyFromType(a, k, DEK_AES128_CBC, unseeded, nullptr, nullptr),
            TK_RANDOM_NOT_SEEDED);
  DestroyRandomObject(&unseeded);
  EXPECT_EQ(RC2EffectiveBits(0x82), 40u);
  // The RC2 types tested here fit (bits - 32) * 16 + 2: 40 gives 8 * 16 + 2 = 0x82, 64 gives 32 *
  // 16 + 2 = 0x202, and 128 gives 96 * 16 + 2 = 0x602.
  EXPECT_EQ(RC2TypeBits(128) | DEK_RC2_CBC, 0x602u);
  AlgObj digest;
  // A valid object of the wrong family: a digest is not found in the DEK map and gives the same
  // error as an unknown number.
  ASSERT_EQ(SetDigestAlgorithmFromType(digest, DIGEST_SHA1), 0);
  UINT4 type = 0;
  EXPECT_EQ(GetDEKAlgorithmType(&type, digest, nullptr), TK_UNKNOWN_DEK);
}

TEST(AlgorithmMaps, EveryPbeRowRoundTripsThroughOpenSSLsDer) {
  // The first 8 bytes are the salt. For PBES2 the next 8 serve as the triple DES IV, so the array
  // must hold 16 bytes even though the salt is 8.
  const unsigned char salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const struct {
    UINT4 type;
    int nid;  // 0: PBES2
  } cases[] = {
      {PBE_MD2_DES, NID_pbeWithMD2AndDES_CBC},
      {PBE_MD5_DES, NID_pbeWithMD5AndDES_CBC},
      {RC2TypeBits(64) | PBE_MD2_RC2, NID_pbeWithMD2AndRC2_CBC},
      {RC2TypeBits(64) | PBE_MD5_RC2, NID_pbeWithMD5AndRC2_CBC},
      {PBE_PKCS5_V2_SHA256_3DES, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.type);
    AlgObj a;
    ASSERT_EQ(SetPBEAlgorithmFromSalt(a, c.type, salt, nullptr), 0);
    ITEM der = {};
    ASSERT_EQ(GetAlgorithmBERInfoFromMap(&der, a, PBE_ALGORITHM_MAP, nullptr), 0);
    // The older schemes store just salt and iteration count, so PKCS5_pbe_set needs no IV. PBES2
    // also names its cipher and PRF and carries the IV, which is passed explicitly because
    // libcrypto would otherwise pick a random one and the encodings could not match.
    X509_ALGOR *expected =
        c.nid ? PKCS5_pbe_set(c.nid, PBE_ITERATION_COUNT, salt, 8)
              : PKCS5_pbe2_set_iv_ex(EVP_des_ede3_cbc(), PBE_ITERATION_COUNT,
                                     const_cast<unsigned char *>(salt), 8,
                                     const_cast<unsigned char *>(salt + 8), NID_hmacWithSHA256,
                                     nullptr);
    ASSERT_NE(expected, nullptr);
    unsigned char *e = nullptr;
    int n = i2d_X509_ALGOR(expected, &e);
    EXPECT_EQ(ToHex(ItemBytes(der)), ToHex(Bytes(e, e + n)));
    OPENSSL_free(e);
    X509_ALGOR_free(expected);
    AlgObj back;
    ASSERT_EQ(SetPBEAlgorithmFromID(back, &der, nullptr), 0);
    int index = -1;
    ASSERT_EQ(FindAlgorithmEntryByAlgObject(&index, back, PBE_ALGORITHM_MAP, nullptr), 0);
    // Compares the low four bits only. The RC2 types also hold effective key bits above them, and
    // the PBE parameters have no field for those, so the DER cannot give them back.
    EXPECT_EQ(static_cast<UINT4>(PBE_ALGORITHM_MAP[index].token), c.type & 0xF);
  }
  // For PBES2 the recognizer reports the PRF's hash as the digest, here SHA-256.
  B_INFO_TYPE digest = nullptr, ber = nullptr;
  EXPECT_EQ(RecognizePBEAlgorithm(&digest, &ber, PBE_PKCS5_V2_SHA256_3DES), 0);
  EXPECT_EQ(digest, AI_SHA256);
  EXPECT_EQ(ber, AI_PKCS5_V2_PBE_BER);
  EXPECT_EQ(RecognizePBEAlgorithm(&digest, &ber, 14), TK_UNKNOWN_PBE);
  AlgObj a;
  EXPECT_EQ(SetPBEAlgorithmFromSalt(a, 8, salt, nullptr), TK_UNKNOWN_PBE);
}

// ---- Signature OID rewriting ----------------------------------------------------

Bytes DigestAlgor(const char *oid, bool withNull) {
  // The result is nested as the parameters of ecdsa-with-Specified. Encoders differ on whether a
  // hash identifier carries NULL, hence both forms.
  return AlgorDer(oid, withNull ? V_ASN1_NULL : V_ASN1_UNDEF);
}

// Checks each rewrite twice: the bytes from ReplaceSpecialSignOIDAlloc, then the number obtained
// by giving the original input to the signature setter.
TEST(SignOidReplacement, EveryRowRewritesAndSetsItsAlgorithm) {
  // This OID says ECDSA without naming the hash, which has to be read from the nested digest
  // identifier.
  const char *kSpecified = "1.2.840.10045.4.3";
  // Row 0 changes the OID and keeps the parameters as they came, NULL or absent. Rows 2 to 6 fold
  // the nested hash into the OID and drop the parameters. Rows 1, 7 and 8 rewrite to themselves,
  // which still counts as a match and produces output.
  const struct {
    const char *name;
    Bytes input;
    Bytes expected;
    int number;
  } cases[] = {
      {"row 0 with NULL", AlgorDer("1.3.14.3.2.29", V_ASN1_NULL),
       AlgorDer("1.2.840.113549.1.1.5", V_ASN1_NULL), SIG_SHA1_RSA},
      {"row 0 without parameters", AlgorDer("1.3.14.3.2.29", V_ASN1_UNDEF),
       AlgorDer("1.2.840.113549.1.1.5", V_ASN1_UNDEF), SIG_SHA1_RSA},
      {"row 1", AlgorDer("1.2.840.10045.4.1", V_ASN1_UNDEF),
       AlgorDer("1.2.840.10045.4.1", V_ASN1_UNDEF), SIG_ECDSA_SHA1},
      {"row 2", AlgorDer(kSpecified, V_ASN1_SEQUENCE, DigestAlgor("1.3.14.3.2.26", true)),
       AlgorDer("1.2.840.10045.4.1", V_ASN1_UNDEF), SIG_ECDSA_SHA1},
      {"row 3", AlgorDer(kSpecified, V_ASN1_SEQUENCE, DigestAlgor("2.16.840.1.101.3.4.2.1", true)),
       AlgorDer("1.2.840.10045.4.3.2", V_ASN1_UNDEF), SIG_ECDSA_SHA256},
      {"row 4", AlgorDer(kSpecified, V_ASN1_SEQUENCE, DigestAlgor("2.16.840.1.101.3.4.2.1", false)),
       AlgorDer("1.2.840.10045.4.3.2", V_ASN1_UNDEF), SIG_ECDSA_SHA256},
      {"row 5", AlgorDer(kSpecified, V_ASN1_SEQUENCE, DigestAlgor("2.16.840.1.101.3.4.2.2", true)),
       AlgorDer("1.2.840.10045.4.3.3", V_ASN1_UNDEF), SIG_ECDSA_SHA384},
      {"row 6", AlgorDer(kSpecified, V_ASN1_SEQUENCE, DigestAlgor("2.16.840.1.101.3.4.2.2", false)),
       AlgorDer("1.2.840.10045.4.3.3", V_ASN1_UNDEF), SIG_ECDSA_SHA384},
      {"row 7", AlgorDer("1.2.840.10045.4.3.2", V_ASN1_UNDEF),
       AlgorDer("1.2.840.10045.4.3.2", V_ASN1_UNDEF), SIG_ECDSA_SHA256},
      {"row 8", AlgorDer("1.2.840.10045.4.3.3", V_ASN1_UNDEF),
       AlgorDer("1.2.840.10045.4.3.3", V_ASN1_UNDEF), SIG_ECDSA_SHA384},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ITEM in = Item(c.input), out = {};
    ASSERT_EQ(ReplaceSpecialSignOIDAlloc(&out, &in), 0);
    ASSERT_NE(out.data, nullptr);
    EXPECT_EQ(ToHex(ItemBytes(out)), ToHex(c.expected));
    // The rewritten encoding is a fresh allocation that the caller releases with T_free.
    T_free(out.data);
    AlgObj a;
    // The setter gets the input before rewriting, so it must apply the same replacement itself.
    // The second row 0 case also shows that SHA-1 with RSA is accepted when its NULL is absent.
    ASSERT_EQ(SetSignatureAlgorithmFromID(a, &in, nullptr), 0);
    int number = 0;
    ASSERT_EQ(GetSignatureAlgorithmType(&number, a, nullptr), 0);
    EXPECT_EQ(number, c.number);
  }
}

TEST(SignOidReplacement, NonMatchingInputs) {
  // ecdsa-with-Specified over SHA-512: no row matches, no map row accepts it.
  Bytes sha512 = AlgorDer("1.2.840.10045.4.3", V_ASN1_SEQUENCE,
                          DigestAlgor("2.16.840.1.101.3.4.2.3", true));
  // The output starts with a bogus pointer, so the null check below proves that the function
  // clears it. It may only overwrite the old value, since freeing address 1 would crash.
  ITEM in = Item(sha512), out = {reinterpret_cast<unsigned char *>(1), 1};
  // No match is a success with null data. Callers have to test the data pointer, because the
  // status does not tell them whether a rewrite took place.
  EXPECT_EQ(ReplaceSpecialSignOIDAlloc(&out, &in), 0);
  EXPECT_EQ(out.data, nullptr);
  AlgObj a;
  EXPECT_EQ(SetSignatureAlgorithmFromID(a, &in, nullptr), TK_UNKNOWN_SIGNATURE);
  // ecdsa-with-SHA256 with NULL parameters matches no row either.
  Bytes withNull = AlgorDer("1.2.840.10045.4.3.2", V_ASN1_NULL);
  in = Item(withNull);
  EXPECT_EQ(ReplaceSpecialSignOIDAlloc(&out, &in), 0);
  EXPECT_EQ(out.data, nullptr);
  // Well-formed DER, but the SEQUENCE holds an INTEGER where the OID belongs. That is a bad
  // encoding, as opposed to an unknown algorithm.
  Bytes junk = {0x30, 0x03, 0x02, 0x01, 0x01};
  in = Item(junk);
  EXPECT_EQ(ReplaceSpecialSignOIDAlloc(&out, &in), TK_BAD_ENCODING);
  // The input is still the malformed one, so this also fixes the order of checks: the null output
  // is reported ahead of the encoding error.
  EXPECT_EQ(ReplaceSpecialSignOIDAlloc(nullptr, &in), TK_NULL_ARGUMENT);
  EXPECT_EQ(SetSignatureAlgorithmFromID(a, &in, nullptr), TK_BAD_ENCODING);
}

// A thread reads the same AlgorithmIdentifiers again and again: each reading
// after the first must give the first one's answer, for more distinct
// encodings than are remembered, near-misses and refusals among them.
TEST(AlgorithmMaps, RepeatedReadingsAnswerAsTheFirst) {
  // Sixteen distinct encodings: the twelve table rows plus four extras. The malformed one goes
  // last, where first.back() looks for it.
  std::vector<Bytes> ders;
  for (const SigCase &c : kSignatures) ders.push_back(AlgorDer(c.oid, c.ptype));
  ders.push_back(AlgorDer("1.2.840.113549.1.1.11", V_ASN1_UNDEF));  // no parameters
  ders.push_back(AlgorDer("1.2.840.10045.4.3.2", V_ASN1_NULL));     // NULL where none go
  ders.push_back(AlgorDer("1.2.840.10045.4.3", V_ASN1_SEQUENCE,
                          DigestAlgor("2.16.840.1.101.3.4.2.1", true)));  // rewritten OID
  ders.push_back(Bytes{0x30, 0x03, 0x02, 0x01, 0x01});                    // not an OID
  // Everything observable about one reading. A refused encoding keeps typeStatus at -1 and an
  // empty reencoded string, so a refusal cannot compare equal to a success.
  struct Answer {
    int status, typeStatus, number;
    std::string reencoded;
  };
  // Reads into an object supplied by the caller, so each reading can start from a fresh one and
  // nothing left from an earlier reading can supply the answer.
  auto read = [](const Bytes &der, AlgObj &a) {
    ITEM in = Item(der);
    Answer r{SetSignatureAlgorithmFromID(a, &in, nullptr), -1, 0, ""};
    if (r.status == 0) {
      r.typeStatus = GetSignatureAlgorithmType(&r.number, a, nullptr);
      ITEM out = {};
      if (GetSignatureAlgorithmID(&out, a, nullptr) == 0) r.reencoded = ToHex(ItemBytes(out));
    }
    return r;
  };
  std::vector<Answer> first;
  for (const Bytes &der : ders) {
    AlgObj a;
    first.push_back(read(der, a));
  }
  // Going through the list in order puts the fifteen other encodings between one round's readings
  // of an encoding and the next, while the second read below repeats it at once. Together they
  // cover both forgotten and remembered entries.
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < ders.size(); ++i) {
      SCOPED_TRACE(ToHex(ders[i]));
      AlgObj a;
      const Answer again = read(ders[i], a);
      EXPECT_EQ(again.status, first[i].status);
      EXPECT_EQ(again.typeStatus, first[i].typeStatus);
      EXPECT_EQ(again.number, first[i].number);
      EXPECT_EQ(again.reencoded, first[i].reencoded);
      // Read twice in a row, the second from the remembered row.
      AlgObj b;
      const Answer twice = read(ders[i], b);
      EXPECT_EQ(twice.status, first[i].status);
      EXPECT_EQ(twice.number, first[i].number);
    }
  }
  // Agreement alone would also hold if every reading failed the same way, so one known success and
  // one known refusal are pinned.
  EXPECT_EQ(first[3].number, SIG_SHA256_RSA);
  EXPECT_NE(first.back().status, 0);
  // Digest identifiers the same way, with and without NULL parameters.
  for (int round = 0; round < 2; ++round) {
    for (const char *oid : {"2.16.840.1.101.3.4.2.1", "1.3.14.3.2.26", "1.2.840.113549.2.5"}) {
      for (int ptype : {V_ASN1_NULL, V_ASN1_UNDEF}) {
        SCOPED_TRACE(oid);
        Bytes der = AlgorDer(oid, ptype);
        ITEM in = Item(der);
        AlgObj a, b;
        // Only agreement between the two readings is required here; whether a digest without NULL
        // is accepted is left open. A refused encoding sets no algorithm, so its type is not asked
        // for.
        const int status = SetDigestAlgorithmFromID(a, &in, nullptr);
        EXPECT_EQ(SetDigestAlgorithmFromID(b, &in, nullptr), status);
        if (status) continue;
        int numberA = 0, numberB = 0;
        ASSERT_EQ(GetDigestAlgorithmType(&numberA, a, nullptr), 0);
        ASSERT_EQ(GetDigestAlgorithmType(&numberB, b, nullptr), 0);
        EXPECT_EQ(numberA, numberB);
      }
    }
  }
}

TEST(SignOidReplacement, SigAlgRecordRoundTrip) {
  Bytes der = AlgorDer("1.2.840.113549.1.1.11", V_ASN1_NULL);
  ITEM in = Item(der);
  SIGNATURE_ALGORITHM_ID id;
  ASSERT_EQ(GetSigAlgFromDER(&id, &in), 0);
  // The parameters keep their own tag and length: an ASN.1 NULL is the two bytes 05 00, not an
  // empty item.
  EXPECT_EQ(ToHex(ItemBytes(id.parameters)), "0500");
  ITEM out = {};
  ASSERT_EQ(SetSigAlgToDER(&out, &id), 0);
  EXPECT_EQ(ToHex(ItemBytes(out)), ToHex(der));
  T_free(out.data);
}

TEST(AlgorithmMaps, ChooserAndEncryptionTypes) {
  int n = 0;
  while (MORLA_CHOOSER[n]) ++n;
  // The chooser ends with a null entry, which MORLA_CHOOSER_COUNT does not include.
  EXPECT_EQ(n, MORLA_CHOOSER_COUNT);
  EXPECT_EQ(MORLA_CHOOSER[10], MORLA_CHOOSER[40]);  // AM_SHA_RANDOM twice
  // EC is refused with TK_NOT_SUPPORTED, and the type is compared only for rows that succeed.
  const struct {
    B_INFO_TYPE ai;
    int status, type;
  } cases[] = {{AI_PKCS_RSAPublic, 0, KEY_TYPE_RSA},
               {AI_PKIX_DSA, 0, KEY_TYPE_PKIX_DSA},
               {AI_DSA, 0, KEY_TYPE_DSA},
               {AI_EC_DSA, TK_NOT_SUPPORTED, 0}};
  for (const auto &c : cases) {
    AlgObj a;
    ASSERT_EQ(B_SetAlgorithmInfo(a, c.ai, nullptr), 0);
    int type = 0;
    EXPECT_EQ(GetEncryptionAlgorithmType(&type, a, nullptr), c.status);
    if (!c.status) {
      EXPECT_EQ(type, c.type);
    }
  }
  AlgObj pub;
  ASSERT_EQ(B_SetAlgorithmInfo(pub, AI_PKCS_RSAPublic, nullptr), 0);
  B_INFO_TYPE priv = nullptr;
  ASSERT_EQ(GetPrivateAIFromPublicAlgorithm(&priv, pub, nullptr), 0);
  EXPECT_EQ(priv, AI_PKCS_RSAPrivate);
  EXPECT_EQ(DefaultHardwareInit(), TK_NOT_SUPPORTED);
}

// ---- OID constants ---------------------------------------------------------------

TEST(MorlaGlobals, ConstantsEqualOpenSSLsEncodingOfTheirOids) {
  // These constants hold just the content octets of an OID, without tag and length. The C macro
  // takes the length with sizeof, so each name given to it must be a real array; a pointer would
  // yield the pointer's size.
  const struct {
    const char *name;
    const unsigned char *oid;
    std::size_t len;
    const char *dotted;
  } cases[] = {
#define C(n, d) {#n, n, sizeof n, d}
      C(ID_SHA1, "1.3.14.3.2.26"), C(ID_SHA512, "2.16.840.1.101.3.4.2.3"),
      C(ID_MD5, "1.2.840.113549.2.5"), C(AUTHORITY_ID_OID, "2.5.29.35"),
      C(ACCEPTABLE_CERT_POLICIES_OID, "2.5.29.52"), C(HOLD_INSTRUCTION_REJECT_OID, "1.2.840.10040.2.3"),
      C(LOGO_TYPE_OID, "1.3.6.1.5.5.7.1.12"), C(OCSP_ARCHIVE_CUTOFF_OID, "1.3.6.1.5.5.7.48.1.6"),
      C(V10_SET_QUALIFIER_OID, "2.23.42.7.6"), C(V10_HASHED_ROOT_KEY_THUMB_OID, "2.23.42.3.0.0"),
      C(NETSCAPE_CERT_TYPE_OID, "2.16.840.1.113730.1.1"), C(AT_LOCAL_KEY_ID, "1.2.840.113549.1.9.21"),
      C(AT_COUNTRY_OF_RESIDENCE, "1.3.6.1.5.5.7.9.5"), C(AT_IP_ADDRESS, "1.3.6.1.4.1.42.2.11.2.1"),
      C(AT_UNIQUE_ID, "0.9.2342.19200300.100.1.44"), C(ISIMTT_AT_CERTHASH_OID, "1.3.36.8.3.13"),
      C(ID_ETSI_QCS_QCSSCD, "0.4.0.1862.1.4"), C(ID_PBE_SHA1_AND_40BIT_RC2CBC, "1.2.840.113549.1.12.1.6"),
      C(TCPA_AT_FOUND_SECURITY_TARGET_OID, "2.23.133.2.14"), C(MS_CERT_TEMPLATE_OID, "1.3.6.1.4.1.311.21.7"),
      C(TH_ENCRYPT_SECRET_OID, "2.16.840.1.113733.1.6.21"), C(ID_KERBEROS_NAME, "1.3.6.1.5.2.2"),
#undef C
  };
  for (const auto &c : cases) {
    // The final 1 makes libcrypto accept dotted numbers only, so no lookup by name takes place.
    ASN1_OBJECT *o = OBJ_txt2obj(c.dotted, 1);
    ASSERT_NE(o, nullptr) << c.name;
    Bytes want(OBJ_get0_data(o), OBJ_get0_data(o) + OBJ_length(o));
    EXPECT_EQ(ToHex(Bytes(c.oid, c.oid + c.len)), ToHex(want)) << c.name;
    ASN1_OBJECT_free(o);
  }
  // Digest AlgorithmIdentifiers as libcrypto writes them.
  EXPECT_EQ(ToHex(Bytes(SHA256_DA, SHA256_DA + sizeof SHA256_DA)),
            ToHex(AlgorDer("2.16.840.1.101.3.4.2.1", V_ASN1_NULL)));
  // Unlike the OID constants above, the _DA arrays are complete AlgorithmIdentifiers, with
  // SEQUENCE header and NULL parameters.
  EXPECT_EQ(ToHex(Bytes(MD2_DA, MD2_DA + sizeof MD2_DA)), ToHex(AlgorDer("1.2.840.113549.2.2", V_ASN1_NULL)));
  EXPECT_EQ(ToHex(Bytes(V2_SET_QUALIFIER_OID, V2_SET_QUALIFIER_OID + sizeof V2_SET_QUALIFIER_OID)),
            "868D6F0706");
}

// ---- Public keys -------------------------------------------------------------------

TEST(PublicKeys, KindAndSizeOfTheFixtureKeys) {
  // For DSA the size is that of the prime p, and for EC that of the curve, not the length of the
  // encoded point.
  const struct {
    const char *file;
    int kind;
    UINT4 bits;
  } cases[] = {{"rsa2048.pub.der", KEY_KIND_RSA, 2048},
               {"dsa1024.pub.der", KEY_KIND_DSA, 1024},
               {"ec-p256.pub.der", KEY_KIND_EC, 256},
               {"ec-p384.pub.der", KEY_KIND_EC, 384}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    Bytes spki = Fixture(c.file);
    ITEM in = Item(spki);
    int kind = -1;
    UINT4 *size = nullptr;
    ASSERT_EQ(GetPublicKeyInfoFromBERAlloc(&kind, &size, &in, nullptr), 0);
    EXPECT_EQ(kind, c.kind);
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(*size, c.bits);
    // The size comes back in its own allocation, which the caller must free.
    T_free(reinterpret_cast<POINTER>(size));
  }
  Bytes junk = {0x30, 0x03, 0x02, 0x01, 0x00};
  ITEM in = Item(junk);
  // Both outputs may be null, and malformed input is still reported.
  EXPECT_EQ(GetPublicKeyInfoFromBERAlloc(nullptr, nullptr, &in, nullptr), TK_BAD_ENCODING);
}

// The function appends lowercase hex to the text already in the buffer, and the capacity counts
// that text as well. A 2048-bit modulus is 256 bytes or 512 digits, so "n=" plus digits plus NUL
// needs 2 + 512 + 1 = 515.
TEST(PublicKeys, ModulusHexMatchesOpenSSLAndRespectsCapacity) {
  std::string path = thkq::test::FixturePath("rsa2048.pub.pem");
  std::string text = thkq::test::Openssl({"rsa", "-pubin", "-in", path, "-noout", "-modulus"});
  std::string want = text.substr(text.find('=') + 1);
  while (!want.empty() && (want.back() == '\n' || want.back() == '\r')) want.pop_back();
  // The openssl command prints the modulus in uppercase.
  for (char &ch : want) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  Bytes spki = Fixture("rsa2048.pub.der");
  ITEM in = Item(spki);
  // Filled with a visible character, so a missing terminator would show up as extra text in the
  // comparison.
  std::string buffer(600, 'x');
  std::strcpy(buffer.data(), "n=");
  ASSERT_EQ(GetRSAPublicKeyModulus(buffer.data(), 515, &in, nullptr), 0);
  EXPECT_EQ(std::string(buffer.c_str()), "n=" + want);
  // One byte short of text + NUL: refused, text unchanged.
  std::strcpy(buffer.data(), "n=");
  EXPECT_EQ(GetRSAPublicKeyModulus(buffer.data(), 514, &in, nullptr), TK_BUFFER_TOO_SMALL);
  EXPECT_EQ(std::string(buffer.c_str()), "n=");
  Bytes ec = Fixture("ec-p256.pub.der");
  in = Item(ec);
  // A key that is not RSA is a success with an empty string, and the earlier "n=" is wiped too.
  // Callers cannot tell this case from the status.
  ASSERT_EQ(GetRSAPublicKeyModulus(buffer.data(), 600, &in, nullptr), 0);
  EXPECT_EQ(buffer[0], '\0');
}

// One private and public key to compare. privInfo has to match the encoding in priv, pub is a
// SubjectPublicKeyInfo, and want is the status expected from check.
struct PairCase {
  const char *name;
  B_INFO_TYPE privInfo;
  Bytes priv;
  Bytes pub;
  KEY_PAIR_CHECK_FUNC check;
  int want;
};

// An ASSERT in here returns from this helper only: the remaining cases of that call are skipped,
// but the calling test goes on.
void RunPairs(const std::vector<PairCase> &cases) {
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    KeyObj priv, pub;
    ASSERT_EQ(kittest::SetKeyItem(priv, c.privInfo, c.priv), 0);
    ITEM spki = Item(c.pub);
    ASSERT_EQ(SetPublicKeyBER(pub, nullptr, &spki, nullptr), 0);
    EXPECT_EQ(c.check(priv, pub, nullptr), c.want);
  }
}

TEST(PublicKeys, KeyPairChecksCompareThePublicValues) {
  thkq::test::TempDir dir;
  // A second DSA key over the same domain parameters.
  std::string dsa2pem = dir.file("dsa2.key.pem");
  // Shared parameters make p, q and g equal in both DSA keys, so only the public value differs. A
  // check that compared just the parameters would wrongly report a match.
  thkq::test::Openssl({"genpkey", "-paramfile", thkq::test::FixturePath("dsa1024.params.pem"),
                       "-out", dsa2pem});
  Bytes dsa2 = thkq::test::ToBytes(
      thkq::test::Openssl({"pkcs8", "-topk8", "-nocrypt", "-in", dsa2pem, "-outform", "DER"}));
  std::string ec2 = dir.file("ec2.key.der");
  thkq::test::Openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                       "-outform", "DER", "-out", ec2});
  Bytes ec2pub = thkq::test::ToBytes(
      thkq::test::Openssl({"pkey", "-inform", "DER", "-in", ec2, "-pubout", "-outform", "DER"}));
  // PKCS #8 form of the DSA fixture key.
  Bytes dsa1 = thkq::test::ToBytes(thkq::test::Openssl(
      {"pkcs8", "-topk8", "-nocrypt", "-in", thkq::test::FixturePath("dsa1024.key.pem"), "-outform", "DER"}));
  // Mismatches are chosen to differ in as little as possible where that matters: the second DSA
  // key has the same parameters and the second EC key the same curve. The P-384 against P-256 case
  // covers differing curves.
  RunPairs({
      {"RSA pair", KI_PKCS_RSAPrivateBER, Fixture("rsa2048.key.der"), Fixture("rsa2048.pub.der"),
       VerifyRSAKeypair, 0},
      {"RSA other key", KI_PKCS_RSAPrivateBER, Fixture("ra.key.der"), Fixture("rsa2048.pub.der"),
       VerifyRSAKeypair, TK_KEY_PAIR_MISMATCH},
      {"DSA pair", KI_DSAPrivateX957BER, dsa1, Fixture("dsa1024.pub.der"),
       VerifyDSAKeypair, 0},
      {"DSA other key, same parameters", KI_DSAPrivateX957BER, dsa2,
       Fixture("dsa1024.pub.der"), VerifyDSAKeypair, TK_KEY_PAIR_MISMATCH},
      {"PKIX DSA other key", KI_DSAPrivateX957BER, dsa2,
       Fixture("dsa1024.pub.der"), PKIXVerifyDSAKeypair, TK_KEY_PAIR_MISMATCH},
      {"EC pair", KI_ECPrivateBER, Fixture("ec-p256.key.der"), Fixture("ec-p256.pub.der"),
       VerifyECKeypair, 0},
      {"EC P-384 pair", KI_ECPrivateBER, Fixture("ec-p384.key.der"), Fixture("ec-p384.pub.der"),
       VerifyECKeypair, 0},
      {"EC other key", KI_ECPrivateBER, thkq::test::ReadBytes(ec2), Fixture("ec-p256.pub.der"),
       VerifyECKeypair, TK_KEY_PAIR_MISMATCH},
      {"EC other curve", KI_ECPrivateBER, Fixture("ec-p384.key.der"), Fixture("ec-p256.pub.der"),
       VerifyECKeypair, TK_KEY_PAIR_MISMATCH},
  });
  // An ECPrivateKey that carries another key's public point: the point it
  // carries is not taken on trust.
  Bytes bare = thkq::test::ToBytes(thkq::test::Openssl(
      {"ec", "-in", thkq::test::FixturePath("ec-p256.key.pem"), "-outform", "DER"}));
  // An uncompressed P-256 point is 1 + 32 + 32 = 65 bytes and ends both the ECPrivateKey and the
  // SubjectPublicKeyInfo. Overwriting the last 65 bytes swaps the point without changing a DER
  // length.
  ASSERT_GT(bare.size(), 65u);
  std::copy(ec2pub.end() - 65, ec2pub.end(), bare.end() - 65);
  // The private scalar decides: the altered key must mismatch the public key whose point it
  // carries and match the one its scalar produces. Comparing the stored point would reverse both
  // results.
  RunPairs({{"EC private key with a foreign point", KI_ECPrivateBER, bare, ec2pub, VerifyECKeypair,
             TK_KEY_PAIR_MISMATCH},
            {"the same against its own public key", KI_ECPrivateBER, bare,
             Fixture("ec-p256.pub.der"), VerifyECKeypair, 0}});
}

// Keeps the modulus identical and changes only the exponent, so a check that compared moduli alone
// would pass this pair.
TEST(PublicKeys, RsaExponentMismatch) {
  KeyObj priv, pub;
  ASSERT_EQ(kittest::SetKeyItem(priv, KI_PKCS_RSAPrivateBER, Fixture("rsa2048.key.der")), 0);
  POINTER info = nullptr;
  ASSERT_EQ(B_GetKeyInfo(&info, priv, KI_RSAPublic), 0);
  // A shallow copy: the modulus still points at the private key's data, so priv must outlive this
  // use. Replacing the exponent changes the local struct and leaves priv as it was.
  A_RSA_KEY other = *reinterpret_cast<A_RSA_KEY *>(info);
  unsigned char three = 3;
  other.exponent = {&three, 1};
  ASSERT_EQ(B_SetKeyInfo(pub, KI_RSAPublic, reinterpret_cast<POINTER>(&other)), 0);
  EXPECT_EQ(VerifyRSAKeypair(priv, pub, nullptr), TK_KEY_PAIR_MISMATCH);
}

}  // namespace
