// RSA private keys brought onto the SoftHSM2 token wrapped under a
// triple-DES key and wrapped out again. The fixture's PKCS#8 key is
// enciphered and the wrapped-out key deciphered by libcrypto; the key that
// comes out must be the fixture's. SoftHSM2 has no triple-DES wrapping of
// private keys: the stand-in token library makes CKM_DES3_CBC and
// CKM_DES3_CBC_PAD (tests/peer/lunastub/mechanisms.cpp).
#include <openssl/core_names.h>
#include <openssl/x509.h>

#include "keytest.h"

namespace thkq::test {
namespace {

// Three-key triple-DES values of 24 bytes. The first wraps the fixture key; the second exists only
// to be the wrong key in the failure cases.
const Bytes kDes3Key = FromHex("0123456789abcdeffedcba987654321089abcdef01234567");
const Bytes kOtherDes3Key = FromHex("1032547698badcfeefcdab896745230198badcfe10325476");
// Used both by Des3 and by the token calls, and the two sides must agree on it or the first block
// deciphers wrongly. It isn't const because ITEM and the toolkit calls take plain pointers.
unsigned char kIv[8] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};

// Triple-DES CBC by libcrypto; without padding the input is zero-filled to
// whole blocks first.
Bytes Des3(bool encrypt, bool pad, const Bytes &key, const Bytes &in) {
  Bytes data = in;
  // Rounds up to the 8-byte block: 1217 bytes become 1224, and 1216 stay as they are. The zeros
  // are not removed on the way back; the DER's own length says where the key ends.
  if (!pad && encrypt) data.resize((data.size() + 7) / 8 * 8, 0);
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  // Padding adds up to one whole block, even to input that already fills its blocks, hence 8 spare
  // bytes.
  Bytes out(data.size() + 8);
  int n = 0, m = 0;
  bool ok = EVP_CipherInit_ex(ctx, EVP_des_ede3_cbc(), nullptr, key.data(), kIv, encrypt) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, pad) == 1 &&
            EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size())) == 1 &&
            EVP_CipherFinal_ex(ctx, out.data() + n, &m) == 1;
  EVP_CIPHER_CTX_free(ctx);
  // Any failed step yields an empty result, for example bad padding found by EVP_CipherFinal_ex
  // under a wrong key. Callers that decipher must check for it.
  out.resize(ok ? static_cast<size_t>(n + m) : 0);
  return out;
}

class KeyImport : public LoggedInTest {
 protected:
  void SetUp() override {
    LoggedInTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so without this check the
    // code below would go on without a usable session.
    if (HasFatalFailure()) return;
    fixture_ = FixtureKey("rsa2048");
    ASSERT_NE(fixture_, nullptr);
    // The fixture key as a PKCS#8 PrivateKeyInfo (key.der is PKCS#1).
    std::string der = Openssl({"pkcs8", "-topk8", "-nocrypt", "-outform", "DER", "-in",
                               FixturePath("rsa2048.key.pem")});
    pkcs8_ = Bytes(der.begin(), der.end());
    // The command line tool and the library must produce the same PKCS#8 bytes, so the wrapped
    // input doesn't depend on either one alone.
    ASSERT_EQ(ToHex(pkcs8_), ToHex(reqtest::Pkcs8(fixture_)));
    modulus_ = BnParam(fixture_, OSSL_PKEY_PARAM_RSA_N);
    exponent_ = BnParam(fixture_, OSSL_PKEY_PARAM_RSA_E);
    des3_ = Des3Key(kDes3Key);
    other_ = Des3Key(kOtherDes3Key);
  }
  void TearDown() override {
    // googletest calls TearDown even when SetUp stopped early. fixture_ may then still be null,
    // which EVP_PKEY_free accepts.
    EVP_PKEY_free(fixture_);
    LoggedInTest::TearDown();
  }

  // A session triple-DES key whose value the stand-in may read.
  CK_OBJECT_HANDLE Des3Key(const Bytes &value) {
    // A session object, so it leaves nothing lasting on the token. It may both wrap and unwrap
    // because des3_ brings keys in and takes them out again. The count passed to C_CreateObject is
    // written out as 8 and must follow any change to the template.
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_KEY_TYPE type = CKK_DES3;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls},   {CKA_KEY_TYPE, &type, sizeof type},
                           {CKA_VALUE, (void *)value.data(), value.size()},
                           {CKA_TOKEN, &no, 1},             {CKA_SENSITIVE, &no, 1},
                           {CKA_EXTRACTABLE, &yes, 1},      {CKA_WRAP, &yes, 1},
                           {CKA_UNWRAP, &yes, 1}};
    CK_OBJECT_HANDLE h = 0;
    EXPECT_EQ(C_CreateObject(session(), tmpl, 8, &h, 0), CKR_OK);
    return h;
  }

  // The subject's key wrapped out, deciphered by libcrypto, is the fixture's.
  void ExpectWrapsOutAsTheFixture(NameObject name) {
    OutItem wrapped;
    ASSERT_EQ(LunaWrapRSAKeyAlloc(&wrapped.item, kIv, des3_, name, h_), CKR_OK);
    // The wrapped-out key is deciphered with padding, also when the key came in without it.
    Bytes plain = Des3(false, true, kDes3Key, wrapped.bytes());
    ASSERT_FALSE(plain.empty());
    const unsigned char *p = plain.data();
    // d2i_AutoPrivateKey works out the encoding by itself, so the test doesn't depend on the form
    // in which the key was wrapped.
    EVP_PKEY *out = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(plain.size()));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(EVP_PKEY_eq(out, fixture_), 1);
    // EVP_PKEY_eq compares only the public parts, so the private exponent is compared separately.
    EXPECT_EQ(ToHex(BnParam(out, OSSL_PKEY_PARAM_RSA_D)), ToHex(BnParam(fixture_, OSSL_PKEY_PARAM_RSA_D)));
    EVP_PKEY_free(out);
  }

  // Both halves: the fixture's public key, the id of its modulus, the
  // attributes of an imported key, and a working pair.
  void ExpectImported(CK_OBJECT_HANDLE pub, CK_OBJECT_HANDLE priv, const Bytes &subject,
                      NameObject name) {
    OutItem spki;
    ASSERT_EQ(GetPublicKeyFromObjectHandleAlloc(&spki.item, pub, h_), CKR_OK);
    // Compared byte for byte with the stored file, so a different encoding of the same key fails
    // as well.
    EXPECT_EQ(ToHex(spki.bytes()), ToHex(ReadBytes(FixturePath("rsa2048.pub.der"))));
    Bytes id = Attribute(session(), pub, CKA_ID);
    EXPECT_EQ(ToHex(id), ToHex(reqtest::Digest(EVP_md5(), Attribute(session(), pub, CKA_MODULUS))));
    EXPECT_EQ(ToHex(Attribute(session(), priv, CKA_ID)), ToHex(id));
    for (CK_OBJECT_HANDLE o : {pub, priv}) {
      EXPECT_EQ(ToHex(Attribute(session(), o, CKA_SUBJECT)), ToHex(subject));
      EXPECT_TRUE(BoolAttribute(session(), o, CKA_PRIVATE));
      EXPECT_TRUE(BoolAttribute(session(), o, CKA_TOKEN));
    }
    EXPECT_EQ(TextAttribute(session(), pub, CKA_LABEL), "RSA Public Key");
    EXPECT_EQ(TextAttribute(session(), priv, CKA_LABEL), "RSA Private Key");
    EXPECT_TRUE(BoolAttribute(session(), priv, CKA_SENSITIVE));
    // Signs with the imported private half and verifies with the public one, which matching
    // attributes alone would not prove.
    EXPECT_EQ(LunaVerifyRSAKeyPair(name, h_), CKR_OK);
  }

  // modulus_ and exponent_ are the public half that LunaImportPrivateKey has to be given;
  // LunaUnwrapRSAKey gets only the wrapped key and the subject.
  Bytes pkcs8_, modulus_, exponent_;
  EVP_PKEY *fixture_ = nullptr;
  CK_OBJECT_HANDLE des3_ = 0, other_ = 0;
};

TEST_F(KeyImport, UnwrappedKeyWrapsOutAsTheSameKey) {
  Bytes subject = NameDer("/C=US/O=Import Test/CN=Unwrapped");
  reqtest::Name name(subject);
  Bytes wrapped = Des3(true, true, kDes3Key, pkcs8_);
  ITEM w = Item(wrapped), s = Item(subject);
  CK_OBJECT_HANDLE pub = 0, priv = 0;
  // The private handle comes first here, but the public one comes first in LunaImportPrivateKey.
  // Both have the same type, so the compiler won't catch a swap.
  ASSERT_EQ(LunaUnwrapRSAKey(&priv, &pub, des3_, kIv, &w, &s, h_), CKR_OK);
  ExpectImported(pub, priv, subject, name.obj);
  ExpectWrapsOutAsTheFixture(name.obj);
}

TEST_F(KeyImport, ImportedKeyWithItsPublicHalf) {
  Bytes subject = NameDer("/C=US/O=Import Test/CN=Imported");
  reqtest::Name name(subject);
  Bytes wrapped = Des3(true, false, kDes3Key, pkcs8_);  // CBC without padding: whole blocks
  ITEM w = Item(wrapped), s = Item(subject), n = Item(modulus_), e = Item(exponent_);
  // The import call takes the IV as an ITEM with a length, the unwrap call as a bare pointer.
  ITEM iv = {kIv, sizeof kIv};
  CK_OBJECT_HANDLE pub = 0, priv = 0;
  ASSERT_EQ(LunaImportPrivateKey(&pub, &priv, &n, &e, &s, &w, &iv, des3_, h_), CKR_OK);
  ExpectImported(pub, priv, subject, name.obj);
  ExpectWrapsOutAsTheFixture(name.obj);
}

TEST_F(KeyImport, FailuresLeaveNothingOnTheToken) {
  Bytes subject = NameDer("/C=US/O=Import Test/CN=Refused");
  Bytes good = Des3(true, true, kDes3Key, pkcs8_);
  Bytes goodRaw = Des3(true, false, kDes3Key, pkcs8_);
  // As long as the real wrapped key and so made of whole blocks, which means the refusal comes
  // from the content and not from the length.
  Bytes garbage(goodRaw.size(), 0x5A);
  Bytes empty;
  ITEM s = Item(subject), none = Item(empty), n = Item(modulus_), e = Item(exponent_);
  ITEM iv = {kIv, sizeof kIv};
  // Taken after SetUp has made the triple-DES keys, so they can't show up as a difference.
  const std::vector<CK_OBJECT_HANDLE> before = TokenObjects(session());
  const struct {
    const char *name;
    bool import;  // LunaImportPrivateKey, else LunaUnwrapRSAKey
    const Bytes *wrapped;
    // A null pointer stands for a handle that doesn't exist; the loop replaces it with 0x7FFF.
    CK_OBJECT_HANDLE *key;
    ITEM *subject, *modulus;
    CK_RV expect;
  } cases[] = {
      {"import: not a key once deciphered", true, &garbage, &des3_, &s, &n, CKR_WRAPPED_KEY_INVALID},
      {"import: under another key", true, &goodRaw, &other_, &s, &n, CKR_WRAPPED_KEY_INVALID},
      {"import: no such unwrapping key", true, &goodRaw, nullptr, &s, &n, CKR_OBJECT_HANDLE_INVALID},
      {"import: no modulus", true, &goodRaw, &des3_, &s, &none, TK_NULL_ARGUMENT},
      {"import: no subject", true, &goodRaw, &des3_, &none, &n, TK_NULL_ARGUMENT},
      {"import: no wrapped key", true, &empty, &des3_, &s, &n, TK_NULL_ARGUMENT},
      {"unwrap: under another key", false, &good, &other_, &s, &n, CKR_WRAPPED_KEY_INVALID},
      {"unwrap: no subject", false, &good, &des3_, &none, &n, TK_NULL_ARGUMENT},
      {"unwrap: no wrapped key", false, &empty, &des3_, &s, &n, TK_NULL_ARGUMENT},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ITEM w = Item(*c.wrapped);
    CK_OBJECT_HANDLE key = c.key ? *c.key : CK_OBJECT_HANDLE{0x7FFF};
    CK_OBJECT_HANDLE pub = 1, priv = 1;
    CK_RV rv = c.import ? LunaImportPrivateKey(&pub, &priv, c.modulus, &e, c.subject, &w, &iv, key, h_)
                        : LunaUnwrapRSAKey(&priv, &pub, key, kIv, &w, c.subject, h_);
    // SoftHSM2 names an unknown handle either way.
    if (c.expect == CKR_OBJECT_HANDLE_INVALID && rv == CKR_UNWRAPPING_KEY_HANDLE_INVALID) rv = c.expect;
    EXPECT_EQ(rv, c.expect);
    // Checked after each case and not once at the end, so a half left behind is reported under the
    // case that made it.
    EXPECT_EQ(TokenObjects(session()), before);
  }
  // Nothing to wrap out, or no device.
  reqtest::Name name(subject);
  OutItem out;
  // The subject is the one used in the refused cases, so finding no key here confirms once more
  // that none of them left a private key.
  EXPECT_EQ(LunaWrapRSAKeyAlloc(&out.item, kIv, des3_, name.obj, h_), CK_RV(TK_NOT_FOUND));
  EXPECT_EQ(LunaWrapRSAKeyAlloc(&out.item, kIv, des3_, name.obj, nullptr), CK_RV(TK_KIT_INIT));
  EXPECT_EQ(out.item.data, nullptr);
}

}  // namespace
}  // namespace thkq::test
