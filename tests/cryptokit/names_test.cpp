// Every kit name the toolkit calls must link: functions, info types and
// methods. Info types and methods are distinct address constants that name
// themselves.
#include <set>
#include <string>

#include "tests/cryptokit/kittest.h"

namespace {

using Fn = void (*)();
// Pairs a function's spelled name with its address. Taking the address makes the linker resolve
// the symbol, so a missing function breaks the build of this test. The cast to one pointer type
// lets different signatures share a table; the pointers are only compared with null and must not
// be called through Fn.
#define F(n) {#n, reinterpret_cast<Fn>(&n)},
// The number of entries is checked in EveryFunctionLinks, so adding or removing one means changing
// the 38 there.
const std::pair<const char *, Fn> kFunctions[] = {
    F(B_CreateAlgorithmObject)
    F(B_CreateKeyObject)
    F(B_DecodeDigestInfo)
    F(B_DecodeFinal)
    F(B_DecodeInit)
    F(B_DecodeUpdate)
    F(B_DecryptFinal)
    F(B_DecryptInit)
    F(B_DecryptUpdate)
    F(B_DestroyAlgorithmObject)
    F(B_DestroyKeyObject)
    F(B_DigestFinal)
    F(B_DigestInit)
    F(B_DigestUpdate)
    F(B_EncodeDigestInfo)
    F(B_EncodeFinal)
    F(B_EncodeInit)
    F(B_EncodeUpdate)
    F(B_EncryptFinal)
    F(B_EncryptInit)
    F(B_EncryptUpdate)
    F(B_GenerateInit)
    F(B_GenerateKeypair)
    F(B_GenerateParameters)
    F(B_GenerateRandomBytes)
    F(B_GetAlgorithmInfo)
    F(B_GetKeyInfo)
    F(B_IntegerBits)
    F(B_RandomInit)
    F(B_RandomUpdate)
    F(B_SetAlgorithmInfo)
    F(B_SetKeyInfo)
    F(B_SignFinal)
    F(B_SignInit)
    F(B_SignUpdate)
    F(B_VerifyFinal)
    F(B_VerifyInit)
    F(B_VerifyUpdate)
};
#undef F

// The # operator takes the argument as it is written, so the string is the name in this list, and
// the test can compare it with the name stored in the entry itself.
#define I(n) {#n, n},
// Algorithm types (AI_) and key types (KI_) share one table on purpose of the check below: no
// address may repeat within a kind or across the two. Unlike the other two tables, this one has no
// fixed count to update.
const std::pair<const char *, B_INFO_TYPE> kInfoTypes[] = {
    I(AI_MD2)
    I(AI_MD2_BER)
    I(AI_MD5)
    I(AI_MD5_BER)
    I(AI_SHA1)
    I(AI_SHA1_BER)
    I(AI_SHA256)
    I(AI_SHA256_BER)
    I(AI_SHA384)
    I(AI_SHA384_BER)
    I(AI_SHA512)
    I(AI_SHA512_BER)
    I(AI_HMAC)
    I(AI_HMAC_BER)
    I(AI_MD2WithRSAEncryption)
    I(AI_MD2WithRSAEncryptionBER)
    I(AI_MD5WithRSAEncryption)
    I(AI_MD5WithRSAEncryptionBER)
    I(AI_SHA1WithRSAEncryption)
    I(AI_SHA1WithRSAEncryptionBER)
    I(AI_SHA256WithRSAEncryption)
    I(AI_SHA256WithRSAEncryptionBER)
    I(AI_SHA384WithRSAEncryption)
    I(AI_SHA384WithRSAEncryptionBER)
    I(AI_SHA512WithRSAEncryption)
    I(AI_SHA512WithRSAEncryptionBER)
    I(AI_EC_DSAWithDigest)
    I(AI_EC_DSAWithDigest_BER)
    I(AI_EC_DSAWithDigestSHA256)
    I(AI_EC_DSAWithDigestSHA256_BER)
    I(AI_EC_DSAWithDigestSHA384)
    I(AI_EC_DSAWithDigestSHA384_BER)
    I(AI_PKIX_DSAWithSHA1)
    I(AI_PKIX_DSAWithSHA1_BER)
    I(AI_DSAWithSHA1)
    I(AI_DSAWithSHA1_BER)
    I(AI_OIW_DSAWithSHA1)
    I(AI_OIW_DSAWithSHA1_BER)
    I(AI_PKCS_RSAPublic)
    I(AI_PKCS_RSAPublicBER)
    I(AI_PKCS_RSAPrivate)
    I(AI_PKCS_RSAPrivateBER)
    I(AI_PKCS_OAEP_RSAPublic)
    I(AI_PKCS_OAEP_RSAPublicBER)
    I(AI_PKCS_OAEP_RSAPrivate)
    I(AI_PKCS_OAEP_RSAPrivateBER)
    I(AI_SET_OAEP_RSAPublic)
    I(AI_SET_OAEP_RSAPrivate)
    I(AI_RSAPrivate)
    I(AI_RSAPublic)
    I(AI_PKIX_DSA)
    I(AI_DSA)
    I(AI_EC_DSA)
    I(AI_EC_ES)
    I(AI_DES_CBCPadIV8)
    I(AI_DES_CBCPadBER)
    I(AI_DES_EDE3_CBCPadIV8)
    I(AI_DES_EDE3_CBCPadBER)
    I(AI_RC2_CBCPad)
    I(AI_RC2_CBCPadBER)
    I(AI_AES128_CBCPad)
    I(AI_AES128_CBCPadBER)
    I(AI_AES192_CBCPad)
    I(AI_AES192_CBCPadBER)
    I(AI_AES256_CBCPad)
    I(AI_AES256_CBCPadBER)
    I(AI_MD2WithDES_CBCPad)
    I(AI_MD2WithDES_CBCPadBER)
    I(AI_MD5WithDES_CBCPad)
    I(AI_MD5WithDES_CBCPadBER)
    I(AI_MD2WithRC2_CBCPad)
    I(AI_MD2WithRC2_CBCPadBER)
    I(AI_MD5WithRC2_CBCPad)
    I(AI_MD5WithRC2_CBCPadBER)
    I(AI_PKCS5_V2_PBE)
    I(AI_PKCS5_V2_PBE_BER)
    I(AI_RSAKeyGen)
    I(AI_ECKeyGen)
    I(AI_ECParameters)
    I(AI_ECAcceleratorTable)
    I(AI_X962Random_V0)
    I(AI_ECRandom)
    I(AI_RFC1113Recode)
    I(KI_Item)
    I(KI_8Byte)
    I(KI_16Byte)
    I(KI_24Byte)
    I(KI_32Byte)
    I(KI_DES8Strong)
    I(KI_DES24Strong)
    I(KI_RSAPublicBER)
    I(KI_RSAPublic)
    I(KI_PKCS_RSAPrivateBER)
    I(KI_RSAPublicOAEP_BER)
    I(KI_DSAPublicX957BER)
    I(KI_DSAPrivateX957BER)
    I(KI_DSAPublicBER)
    I(KI_DSAPrivateBER)
    I(KI_DSAPublic)
    I(KI_ECPublicBER)
    I(KI_ECPrivateBER)
    I(KI_ECPublic)
};
#undef I

// Works like the info type macro, but for method constants, which are pointers to
// B_ALGORITHM_METHOD.
#define M(n) {#n, n},
// The count of 47 is checked in the methods test and must follow any change here.
const std::pair<const char *, const B_ALGORITHM_METHOD *> kMethods[] = {
    M(AM_MD2)
    M(AM_MD5)
    M(AM_SHA)
    M(AM_SHA256)
    M(AM_SHA384)
    M(AM_SHA512)
    M(AM_SHA_RANDOM)
    M(AM_MD5_RANDOM)
    M(AM_EC_RANDOM)
    M(AM_ENTROPY)
    M(AM_RSA_ENCRYPT)
    M(AM_RSA_DECRYPT)
    M(AM_RSA_CRT_ENCRYPT)
    M(AM_RSA_CRT_DECRYPT)
    M(AM_RSA_KEY_GEN)
    M(AM_RSA_STRONG_KEY_GEN)
    M(AM_DES_CBC_ENCRYPT)
    M(AM_DES_CBC_DECRYPT)
    M(AM_DES_EDE3_CBC_ENCRYPT)
    M(AM_DES_EDE3_CBC_DECRYPT)
    M(AM_RC2_CBC_ENCRYPT)
    M(AM_RC2_CBC_DECRYPT)
    M(AM_RC4_ENCRYPT)
    M(AM_RC4_DECRYPT)
    M(AM_AES128_CBC_ENCRYPT)
    M(AM_AES128_CBC_DECRYPT)
    M(AM_AES192_CBC_ENCRYPT)
    M(AM_AES192_CBC_DECRYPT)
    M(AM_AES256_CBC_ENCRYPT)
    M(AM_AES256_CBC_DECRYPT)
    M(AM_DSA_SIGN)
    M(AM_DSA_VERIFY)
    M(AM_PKIX_DSA_VERIFY)
    M(AM_DSA_KEY_GEN)
    M(AM_DSA_PARAM_GEN)
    M(AM_ECFP_PARAM_GEN)
    M(AM_ECF2POLY_PARAM_GEN)
    M(AM_ECFP_KEY_GEN)
    M(AM_ECF2POLY_KEY_GEN)
    M(AM_ECFP_DSA_SIGN)
    M(AM_ECFP_DSA_VERIFY)
    M(AM_ECF2POLY_DSA_SIGN)
    M(AM_ECF2POLY_DSA_VERIFY)
    M(AM_ECFP_ENCRYPT)
    M(AM_ECFP_DECRYPT)
    M(AM_ECF2POLY_ENCRYPT)
    M(AM_ECF2POLY_DECRYPT)
};
#undef M

// A chooser as the configuration cipher builds it: four entries, then null.
const B_ALGORITHM_METHOD *const kCbcChooser[] = {AM_SHA, AM_MD5, AM_DES_EDE3_CBC_ENCRYPT,
                                                 AM_DES_EDE3_CBC_DECRYPT, nullptr};

// Most of the proof is that the program links at all. The run-time part catches a null address and
// an entry dropped from the table by accident.
TEST(Names, EveryFunctionLinks) {
  for (const auto &[name, fn] : kFunctions) EXPECT_NE(fn, nullptr) << name;
  EXPECT_EQ(std::size(kFunctions), 38u);
}

TEST(Names, InfoTypesAreDistinctAndNameThemselves) {
  std::set<const void *> seen;
  for (const auto &[name, type] : kInfoTypes) {
    // insert reports false when the address is already in the set, so if two names share one
    // entry, the later name in the table is the one printed.
    EXPECT_TRUE(seen.insert(type).second) << name;
    // The conversion to std::string makes this a comparison of characters; two const char pointers
    // would be compared by address.
    EXPECT_EQ(std::string(type->name), name);
  }
}

TEST(Names, MethodsAreDistinctAndAnyChooserIsAccepted) {
  // A fresh set, so methods are compared with each other and not with the info types.
  std::set<const void *> seen;
  for (const auto &[name, m] : kMethods) {
    EXPECT_TRUE(seen.insert(m).second) << name;
    EXPECT_EQ(std::string(m->name), name);
  }
  EXPECT_EQ(std::size(kMethods), 47u);
  kittest::AlgObj a;
  ASSERT_EQ(B_SetAlgorithmInfo(a, AI_SHA1, nullptr), 0);
  // The object is a SHA-1 digest, while the chooser also lists MD5 and both directions of triple
  // DES. Init must still return 0: entries that have nothing to do with the object's algorithm are
  // no reason to refuse the chooser.
  EXPECT_EQ(B_DigestInit(a, nullptr, kCbcChooser, nullptr), 0);
}

TEST(Names, ForeignOrStaleHandlesAreRefused) {
  B_ALGORITHM_OBJ none = nullptr;
  // The destroy calls are made without a result to check, so getting past them is the test. Both
  // forms of nothing are tried: a null pointer to the handle, and a valid pointer to a null
  // handle.
  B_DestroyAlgorithmObject(nullptr);
  B_DestroyAlgorithmObject(&none);
  B_DestroyKeyObject(nullptr);
  // The info type is a real one here, so the null object alone must cause the refusal.
  EXPECT_EQ(B_SetAlgorithmInfo(nullptr, AI_SHA1, nullptr), BE_DATA);
  // Carries the same name as the real AI_SHA1 but lives at another address. Its refusal below
  // shows that an info type is recognised by its address and not by the name inside it.
  B_INFO_TYPE_ENTRY fake = {1, "AI_SHA1"};
  kittest::AlgObj a;
  EXPECT_EQ(B_SetAlgorithmInfo(a, &fake, nullptr), BE_WRONG_ALGORITHM_INFO);
  kittest::KeyObj k;
  // A genuine info type of the wrong kind: an algorithm type given to a key object. The last check
  // does the reverse with KI_Item, and each side answers with its own error code,
  // BE_WRONG_KEY_INFO or BE_WRONG_ALGORITHM_INFO.
  EXPECT_EQ(B_SetKeyInfo(k, AI_SHA1, nullptr), BE_WRONG_KEY_INFO);
  EXPECT_EQ(B_SetAlgorithmInfo(a, KI_Item, nullptr), BE_WRONG_ALGORITHM_INFO);
}

}  // namespace
