// Triple-DES keys on SoftHSM2 tokens: CBC on the token against `openssl
// enc` with a known key, generated keys named and unnamed, a key derived
// from a password against `openssl kdf PKCS12KDF`, keys moved to a second
// token under an RSA pair and compared there, deletion with the token's
// answers. SoftHSM2 has no CKM_PBE_SHA1_DES3_EDE_CBC: the stand-in token
// library derives that key (tests/peer/lunastub/mechanisms.cpp).
#include "common/tmem.h"
#include "hsm/des/lunades.h"
#include "hsm/hwsign/lunaerrors.h"
#include "twotoken.h"

namespace thkq::test {
namespace {

using reqtest::Item;

const Bytes kPlain = ToBytes("Sixteen bytes ..twenty-four bytes");  // made whole blocks below

// Rounds up to the 8-byte DES block, since CBC is used here without padding. The 33 bytes of
// kPlain give (33 + 7) / 8 * 8 = 40, so seven dots are added; a length that is already a multiple
// of 8 stays as it is.
Bytes Blocks(Bytes b) {
  b.resize((b.size() + 7) / 8 * 8, '.');
  return b;
}

// `openssl enc` without padding, key and IV in hex.
Bytes OpensslEnc(const std::string &cipher, bool encrypt, const Bytes &key, const Bytes &iv,
                 const Bytes &in) {
  // With -nopad the output is as long as the input, so it can be compared with the token's byte
  // for byte. The input goes in with its length because ciphertext may contain zero bytes.
  std::string out = Openssl({"enc", "-" + cipher, encrypt ? "-e" : "-d", "-nopad", "-K",
                             ToHex(key), "-iv", ToHex(iv)},
                            std::string_view(reinterpret_cast<const char *>(in.data()), in.size()));
  return ToBytes(out);
}

// A token secret key of known value (readable, so the stand-in may wrap it).
CK_OBJECT_HANDLE KnownKey(CK_SESSION_HANDLE s, CK_KEY_TYPE type, const Bytes &value) {
  // The template names no CKA_TOKEN, which PKCS #11 takes as a session object, so the key goes
  // when the session does. The value must suit the type: 24 bytes for CKK_DES3, 16 for CKK_DES2.
  CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
  CK_BBOOL yes = CK_TRUE;
  CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &type, sizeof type},
                         {CKA_VALUE, (void *)value.data(), value.size()},
                         {CKA_ENCRYPT, &yes, 1}, {CKA_DECRYPT, &yes, 1}};
  CK_OBJECT_HANDLE h = 0;
  // A refusal is recorded without stopping the caller, which then gets handle 0.
  EXPECT_EQ(C_CreateObject(s, tmpl, 5, &h, 0), CKR_OK);
  return h;
}

struct Encrypted {
  OutItem cipher, iv;
};

// What the key enciphers on one token, the key deciphers on the other.
void ExpectRoundTrip(CK_OBJECT_HANDLE key, unsigned char *h, CK_OBJECT_HANDLE other,
                     unsigned char *otherDevice) {
  // A handle has meaning only on its own token, so key belongs with h and other with otherDevice.
  // Passing the same pair twice tests one key against itself.
  Bytes plain = Blocks(kPlain);
  ITEM p = Item(plain);
  Encrypted e;
  OutItem back;
  ASSERT_EQ(Luna3DESEncryptAlloc(&e.cipher.item, &e.iv.item, &p, key, h), CKR_OK);
  ASSERT_EQ(Luna3DESDecryptAlloc(&back.item, &e.cipher.item, &e.iv.item, other, otherDevice), CKR_OK);
  EXPECT_EQ(back.bytes(), plain);
}

class Des3 : public LoggedInTest {};

TEST_F(Des3, CbcOnTheTokenIsOpensslEnc) {
  // The double key is the first 16 bytes of the triple one. The triple key's last 8 bytes differ
  // from its first 8, so a token that reused the first part as the third would give other
  // ciphertext than openssl.
  const struct {
    CK_KEY_TYPE type;
    const char *cipher;
    const char *key;
  } cases[] = {
      {CKK_DES3, "des-ede3-cbc", "0123456789abcdeffedcba987654321089abcdef01234567"},
      {CKK_DES2, "des-ede-cbc", "0123456789abcdeffedcba9876543210"},
  };
  Bytes plain = Blocks(kPlain);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.cipher);
    Bytes key = FromHex(c.key);
    CK_OBJECT_HANDLE h = KnownKey(session(), c.type, key);
    Encrypted e;
    ITEM p = Item(plain);
    ASSERT_EQ(Luna3DESEncryptAlloc(&e.cipher.item, &e.iv.item, &p, h, h_), CKR_OK);
    // The token side picks the IV, so openssl has to run afterwards with the IV handed back. It is
    // 8 bytes long, one DES block.
    ASSERT_EQ(e.iv.item.len, 8u);
    // Equal text also means equal length: 40 bytes in, 40 out, with no padding block added by the
    // token.
    EXPECT_EQ(ToHex(e.cipher.bytes()), ToHex(OpensslEnc(c.cipher, true, key, e.iv.bytes(), plain)));
    // And back: what openssl enciphers under another IV, the token deciphers.
    Bytes iv = FromHex("0001020304050607");
    // A fixed IV from outside shows that decryption uses the IV it is given, and doesn't merely
    // undo its own encryption.
    Bytes theirs = OpensslEnc(c.cipher, true, key, iv, plain);
    ITEM ct = Item(theirs), ivItem = Item(iv);
    OutItem back;
    ASSERT_EQ(Luna3DESDecryptAlloc(&back.item, &ct, &ivItem, h, h_), CKR_OK);
    EXPECT_EQ(back.bytes(), plain);
  }
}

TEST_F(Des3, FreshIvEachTimeAndTheNullCases) {
  CK_OBJECT_HANDLE h = KnownKey(session(), CKK_DES3, FromHex("0123456789abcdeffedcba987654321089abcdef01234567"));
  Bytes plain = Blocks(kPlain);
  ITEM p = Item(plain);
  Encrypted one, two;
  ASSERT_EQ(Luna3DESEncryptAlloc(&one.cipher.item, &one.iv.item, &p, h, h_), CKR_OK);
  ASSERT_EQ(Luna3DESEncryptAlloc(&two.cipher.item, &two.iv.item, &p, h, h_), CKR_OK);
  // Under one key and one plaintext, a repeated IV would give identical ciphertext, so both the
  // IVs and the ciphertexts must differ.
  EXPECT_NE(one.iv.bytes(), two.iv.bytes());
  EXPECT_NE(one.cipher.bytes(), two.cipher.bytes());
  // No IV asked for.
  OutItem cipher;
  ASSERT_EQ(Luna3DESEncryptAlloc(&cipher.item, nullptr, &p, h, h_), CKR_OK);
  EXPECT_EQ(cipher.item.len, plain.size());

  // A null plaintext or output does nothing; no key or device is 283.
  ITEM untouched = {reinterpret_cast<unsigned char *>(1), 7};
  // The item's pointer is no usable address: a call that read, wrote or freed through it would
  // most likely crash, and the length of 7 shows that the item wasn't refilled.
  EXPECT_EQ(Luna3DESEncryptAlloc(&untouched, nullptr, nullptr, h, h_), CKR_OK);
  EXPECT_EQ(untouched.len, 7u);
  EXPECT_EQ(Luna3DESEncryptAlloc(nullptr, nullptr, &p, h, h_), CKR_OK);
  EXPECT_EQ(Luna3DESDecryptAlloc(nullptr, &p, nullptr, h, h_), CKR_OK);
  OutItem out;
  EXPECT_EQ(Luna3DESEncryptAlloc(&out.item, nullptr, &p, 0, h_), CK_RV(TK_KIT_INIT));
  EXPECT_EQ(Luna3DESEncryptAlloc(&out.item, nullptr, &p, h, nullptr), CK_RV(TK_KIT_INIT));
  EXPECT_EQ(Luna3DESDecryptAlloc(&out.item, &p, &one.iv.item, 0, h_), CK_RV(TK_KIT_INIT));
  // Token refusals pass up: a partial block, a short IV.
  Bytes partial(13, 1);
  ITEM pp = Item(partial);
  // 13 is not a multiple of 8 and nothing pads it on the way, so the token itself refuses the
  // length.
  EXPECT_EQ(Luna3DESEncryptAlloc(&out.item, nullptr, &pp, h, h_), CKR_DATA_LEN_RANGE);
  // Borrows the first 4 bytes of a good IV, so that its length is the one thing wrong.
  ITEM shortIv = {one.iv.item.data, 4};
  EXPECT_EQ(Luna3DESDecryptAlloc(&out.item, &one.cipher.item, &shortIv, h, h_), CK_RV(TK_BAD_ARGUMENT));
  // The same item served all the refused calls above. It must still be null, since a caller would
  // not expect to own anything after an error.
  EXPECT_EQ(out.item.data, nullptr);
}

TEST_F(Des3, GeneratedKeysNamedAndUnnamed) {
  const struct {
    const char *what;
    CK_KEY_TYPE type;
    bool named;
  } cases[] = {
      {"triple, named", CKK_DES3, true},
      {"double, named", CKK_DES2, true},
      {"triple, unnamed", CKK_DES3, false},
      {"double, unnamed", CKK_DES2, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes der = NameDer(std::string("/C=US/O=Des Test/CN=") + c.what);
    reqtest::Name name(der);
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(LunaGenerate3DESKeyAlloc(&key, h_, c.named ? name.obj : nullptr, c.named, c.type),
              CKR_OK);
    EXPECT_EQ(TextAttribute(session(), key, CKA_LABEL), "3DES Key");
    // CKA_KEY_TYPE comes back as the raw bytes of a CK_KEY_TYPE in host order, so it is compared
    // with the bytes of the variable and not with a number.
    EXPECT_EQ(ToHex(Attribute(session(), key, CKA_KEY_TYPE)),
              ToHex(Bytes(reinterpret_cast<const unsigned char *>(&c.type),
                          reinterpret_cast<const unsigned char *>(&c.type) + sizeof c.type)));
    for (CK_ATTRIBUTE_TYPE a : {CKA_TOKEN, CKA_PRIVATE, CKA_SENSITIVE, CKA_ENCRYPT, CKA_DECRYPT,
                                CKA_WRAP, CKA_UNWRAP})
      EXPECT_TRUE(BoolAttribute(session(), key, a)) << a;
    // The name is stored whole, as its DER, in CKA_ID. An unnamed key has an empty ID.
    EXPECT_EQ(ToHex(Attribute(session(), key, CKA_ID)), c.named ? ToHex(der) : "");
    if (c.named) {
      CK_OBJECT_HANDLE found = 0;
      EXPECT_EQ(GetSymmetricKeyHandleFromSubjectName(&found, name.obj, h_, c.type), CKR_OK);
      EXPECT_EQ(found, key);
      // One name and type may stand for one key only on a token: a second would make the lookup by
      // name ambiguous. Unnamed keys are under no such limit, as the call after the loop shows.
      EXPECT_EQ(LunaGenerate3DESKeyAlloc(nullptr, h_, name.obj, 0, c.type), CK_RV(LUNA_KEY_EXISTS));
      // Both sides are the same token here, so the key is compared with itself and must match.
      EXPECT_EQ(LunaVerifyClonedSymmetricKey(name.obj, c.type, h_, h_), CKR_OK);
    }
    // The key works: what it enciphers it deciphers.
    ExpectRoundTrip(key, h_, key, h_);
  }
  // An unnamed key of a type already generated unnamed is another key.
  EXPECT_EQ(LunaGenerate3DESKeyAlloc(nullptr, h_, nullptr, 0, CKK_DES3), CKR_OK);
  reqtest::Name any(NameDer("/CN=any"));
  // No key has this name, yet deleting and comparing answer with the type error and not with
  // TK_NOT_FOUND, so the type is checked before the lookup.
  for (CK_KEY_TYPE bad : {CKK_DES, CKK_AES, CKK_RSA}) {
    EXPECT_EQ(LunaGenerate3DESKeyAlloc(nullptr, h_, any.obj, 0, bad), CK_RV(LUNA_NOT_DES_KEY_TYPE));
    EXPECT_EQ(LunaDelete3DESKeyByKeyName(any.obj, h_, bad), CK_RV(LUNA_NOT_DES_KEY_TYPE));
    EXPECT_EQ(LunaVerifyClonedSymmetricKey(any.obj, bad, h_, h_), CK_RV(LUNA_NOT_DES_KEY_TYPE));
  }
  EXPECT_EQ(LunaVerifyClonedSymmetricKey(nullptr, CKK_DES3, h_, h_), CK_RV(TK_BAD_ARGUMENT));
  EXPECT_EQ(LunaVerifyClonedSymmetricKey(any.obj, CKK_DES3, h_, h_), CK_RV(TK_NOT_FOUND));
  EXPECT_EQ(GetSymmetricKeyHandleFromSubjectName(nullptr, any.obj, nullptr, CKK_DES3), CK_RV(TK_KIT_INIT));
}

TEST_F(Des3, NameOfWholeBlocksIsComparedWithAPaddedBlock) {
  // A 16-byte DER: SEQUENCE { SET { SEQUENCE { cn, "abc" } } }.
  Bytes der = NameDer("/CN=abc");
  // The whole point of the name is its length, a multiple of 8: this is where padding adds a full
  // block, taking 16 bytes to 24. With "abcd" the DER would be 17 bytes and the edge case would be
  // lost.
  ASSERT_EQ(der.size(), 16u);
  reqtest::Name name(der);
  ASSERT_EQ(LunaGenerate3DESKeyAlloc(nullptr, h_, name.obj, 0, CKK_DES3), CKR_OK);
  token_.UseStub();
  EXPECT_EQ(LunaVerifyClonedSymmetricKey(name.obj, CKK_DES3, h_, h_), CKR_OK);
  // One C_Encrypt and one C_Decrypt of 24 bytes (checked by their room).
  std::string trace = token_.TraceText();
  // The line break in the pattern matters: without it, C_EncryptInit would match as well.
  EXPECT_NE(trace.find("C_Encrypt\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("C_Decrypt\n"), std::string::npos) << trace;
}

TEST_F(Des3, PasswordDerivedKeyIsPkcs12Kdf) {
  const Bytes salt = FromHex("0a58cf64530d823f");
  const std::string password = "smeg";
  const CK_ULONG iterations = 2048;
  // The password as PKCS #12 takes it: BMPString with its terminating zero.
  Bytes bmp;
  // Each character becomes two bytes, high byte first. "smeg" gives 8 bytes and the terminator two
  // more, 10 in all.
  for (char ch : password) bmp.insert(bmp.end(), {0, static_cast<unsigned char>(ch)});
  bmp.insert(bmp.end(), {0, 0});
  auto kdf = [&](int id, int len) {
    return FromHex(Openssl({"kdf", "-keylen", std::to_string(len), "-kdfopt", "digest:SHA1",
                            "-kdfopt", "hexpass:" + ToHex(bmp), "-kdfopt", "hexsalt:" + ToHex(salt),
                            "-kdfopt", "iter:" + std::to_string(iterations), "-kdfopt",
                            "id:" + std::to_string(id), "PKCS12KDF"}));
  };
  // PKCS #12 derives separate streams by purpose: id 1 gives key material, here 24 bytes for
  // triple DES, and id 2 gives the IV, 8 bytes for one block.
  Bytes key = kdf(1, 24), iv = kdf(2, 8);
  ASSERT_EQ(key.size(), 24u);

  unsigned char derivedIv[8] = {0};
  CK_OBJECT_HANDLE h = 0;
  Bytes pw = ToBytes(password);
  ITEM pwItem = Item(pw), saltItem = Item(salt);
  // The password goes in as its 4 plain bytes, without the two-byte form or the terminator built
  // above. That conversion has to happen beneath this call for the results to agree.
  ASSERT_EQ(LunaGenerate3DESPBEKey(derivedIv, &h, &pwItem, &saltItem, iterations, h_), CKR_OK);
  EXPECT_EQ(ToHex(Bytes(derivedIv, derivedIv + 8)), ToHex(iv));
  EXPECT_EQ(TextAttribute(session(), h, CKA_LABEL), "3DES PBE Key");
  EXPECT_TRUE(BoolAttribute(session(), h, CKA_SENSITIVE));

  Bytes plain = Blocks(kPlain);
  ITEM p = Item(plain);
  Encrypted e;
  // The derived key is sensitive, so its value can't be read and compared. Instead the token
  // enciphers under a fresh IV, and openssl must decipher that with the key it computed on its
  // own.
  ASSERT_EQ(Luna3DESEncryptAlloc(&e.cipher.item, &e.iv.item, &p, h, h_), CKR_OK);
  EXPECT_EQ(OpensslEnc("des-ede3-cbc", false, key, e.iv.bytes(), e.cipher.bytes()), plain);
}

TEST_F(Des3, DeleteAnswersWhatTheTokenAnswers) {
  reqtest::Name name(NameDer("/C=US/O=Des Test/CN=Deleted"));
  CK_OBJECT_HANDLE key = 0;
  ASSERT_EQ(LunaGenerate3DESKeyAlloc(&key, h_, name.obj, 0, CKK_DES3), CKR_OK);

  // A read-only session of the same login may find the key but not destroy it.
  unsigned char *ro = nullptr;
  ASSERT_EQ(LunaReadOnlyCSUInitAlloc(&ro, token_.Slot(), nullptr, nullptr), CKR_OK);
  EXPECT_EQ(LunaDeleteSymmetricKey(name.obj, ro, CKK_DES3), CKR_SESSION_READ_ONLY);
  EXPECT_EQ(LunaDelete3DESKeyByKeyName(name.obj, ro, CKK_DES3), CKR_SESSION_READ_ONLY);
  // A successful delete sets the caller's handle to 0, so the attempt works on a copy and key
  // stays usable for the comparison and the later calls.
  CK_OBJECT_HANDLE copy = key;
  EXPECT_EQ(LunaDelete3DESKey(&copy, ro), CKR_SESSION_READ_ONLY);
  EXPECT_EQ(copy, key);  // kept when the token refuses
  LunaCloseASessionFree(&ro);

  EXPECT_EQ(LunaDeleteSymmetricKey(name.obj, h_, CKK_DES3), CKR_OK);
  // No handle is asked for: the return code alone tells whether the key is there.
  EXPECT_EQ(GetSymmetricKeyHandleFromSubjectName(nullptr, name.obj, h_, CKK_DES3), CK_RV(TK_NOT_FOUND));
  // A key that is not there.
  EXPECT_EQ(LunaDeleteSymmetricKey(name.obj, h_, CKK_DES3), CK_RV(TK_NOT_FOUND));
  EXPECT_EQ(LunaDelete3DESKeyByKeyName(name.obj, h_, CKK_DES3), CK_RV(TK_NOT_FOUND));
  // The key was deleted by name, so this variable still holds its old handle. The token must
  // reject it as stale.
  EXPECT_EQ(LunaDelete3DESKey(&key, h_), CKR_OBJECT_HANDLE_INVALID);

  // A key without a name can't be found by one, so its handle is the way to delete it.
  ASSERT_EQ(LunaGenerate3DESKeyAlloc(&key, h_, nullptr, 0, CKK_DES2), CKR_OK);
  EXPECT_EQ(LunaDelete3DESKey(&key, h_), CKR_OK);
  EXPECT_EQ(key, 0u);
}

class Des3Move : public TwoTokenTest {
 protected:
  void SetUp() override {
    TwoTokenTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone. Without this check the
    // code below would go on to use a_ and b_ though they may not have been set up.
    if (HasFatalFailure()) return;
    EVP_PKEY *rsa = FixtureKey("rsa2048");
    ASSERT_NE(rsa, nullptr);
    wrapName_ = NameDer("/C=US/O=Des Test/CN=Wrapping Pair");
    // The same pair on both tokens, under one name and ID, lets b_ unwrap what a_ wrapped. Two
    // separately generated pairs of the same name would not.
    CreateRsaPair(a_, rsa, wrapName_, FromHex("77"));
    CreateRsaPair(b_, rsa, wrapName_, FromHex("77"));
    EVP_PKEY_free(rsa);
  }
  Bytes wrapName_;
};

TEST_F(Des3Move, ClonedKeyDecipherstheSameOnTheSecondToken) {
  for (CK_KEY_TYPE type : {CKK_DES3, CKK_DES2}) {
    SCOPED_TRACE(type);
    reqtest::Name name(NameDer("/C=US/O=Des Test/CN=Moved " + std::to_string(type)));
    reqtest::Name wrapping(wrapName_);
    CK_OBJECT_HANDLE key = 0, copy = 0;
    ASSERT_EQ(LunaGenerate3DESKeyAlloc(&key, a_, name.obj, 0, type), CKR_OK);
    // Before the clone just one side has the key. This must come out as not found, distinct from
    // the answer for two keys that differ.
    EXPECT_EQ(LunaVerifyClonedSymmetricKey(name.obj, type, a_, b_), CK_RV(TK_NOT_FOUND));
    // The source comes before the target here, the reverse of LunaCloneKey, and the key is given
    // by handle and not by name.
    ASSERT_EQ(Clone3DESKey(&copy, key, a_, b_, wrapping.obj), CKR_OK);
    // Everything the source says of the key, the copy says.
    for (CK_ATTRIBUTE_TYPE t : {CKA_CLASS, CKA_LABEL, CKA_TOKEN, CKA_PRIVATE, CKA_KEY_TYPE,
                                CKA_SENSITIVE, CKA_ENCRYPT, CKA_DECRYPT, CKA_WRAP, CKA_UNWRAP, CKA_ID})
      EXPECT_EQ(ToHex(Attribute(S(b_), copy, t)), ToHex(Attribute(S(a_), key, t))) << t;
    // Compared in both directions, because the two devices play different parts in the comparison
    // and the answer must not depend on which is first.
    EXPECT_EQ(LunaVerifyClonedSymmetricKey(name.obj, type, a_, b_), CKR_OK);
    EXPECT_EQ(LunaVerifyClonedSymmetricKey(name.obj, type, b_, a_), CKR_OK);
    ExpectRoundTrip(key, a_, copy, b_);
  }
}

TEST_F(Des3Move, WrapAndUnwrapByHandAndTheMismatch) {
  reqtest::Name wrapping(wrapName_);
  Bytes der = NameDer("/C=US/O=Des Test/CN=Two Keys");
  reqtest::Name name(der);
  CK_OBJECT_HANDLE key = 0;
  ASSERT_EQ(LunaGenerate3DESKeyAlloc(&key, a_, name.obj, 0, CKK_DES3), CKR_OK);
  OutItem wrapped;
  ASSERT_EQ(Wrap3DESKey(&wrapped.item, key, wrapping.obj, a_), CKR_OK);
  // RSA wraps the 24-byte key into one block as long as the modulus: 2048 / 8 = 256.
  EXPECT_EQ(wrapped.item.len, 256u);  // the modulus length
  CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
  CK_KEY_TYPE type = CKK_DES3;
  CK_BBOOL yes = CK_TRUE;
  // The wrapped block carries only the key's value, so the template has to supply all the rest.
  // CKA_ID holds the name's DER, which lets the comparison below find the copy by name.
  CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &type, sizeof type},
                         {CKA_TOKEN, &yes, 1}, {CKA_ENCRYPT, &yes, 1}, {CKA_DECRYPT, &yes, 1},
                         {CKA_ID, der.data(), der.size()}};
  CK_OBJECT_HANDLE copy = 0;
  ASSERT_EQ(Unwrap3DESKey(&copy, &wrapped.item, wrapping.obj, tmpl, 6, b_), CKR_OK);
  EXPECT_EQ(LunaVerifyClonedSymmetricKey(name.obj, CKK_DES3, a_, b_), CKR_OK);

  // Another key of the same name on each token: not the same key.
  reqtest::Name other(NameDer("/C=US/O=Des Test/CN=Made Twice"));
  ASSERT_EQ(LunaGenerate3DESKeyAlloc(nullptr, a_, other.obj, 0, CKK_DES3), CKR_OK);
  // Each token generates its own random value, so name and type agree and the values don't. That
  // must give LUNA_KEYS_DIFFER, which shows that the comparison goes by the key and not by its
  // attributes.
  ASSERT_EQ(LunaGenerate3DESKeyAlloc(nullptr, b_, other.obj, 0, CKK_DES3), CKR_OK);
  EXPECT_EQ(LunaVerifyClonedSymmetricKey(other.obj, CKK_DES3, a_, b_), CK_RV(LUNA_KEYS_DIFFER));

  // No such wrapping pair.
  reqtest::Name missing(NameDer("/CN=No Such Pair"));
  OutItem none;
  EXPECT_EQ(Wrap3DESKey(&none.item, key, missing.obj, a_), CK_RV(LUNA_NO_WRAPPING_KEY));
  EXPECT_EQ(Wrap3DESKey(&none.item, key, nullptr, a_), CK_RV(LUNA_NO_WRAPPING_KEY));
  EXPECT_EQ(Unwrap3DESKey(&copy, &wrapped.item, missing.obj, tmpl, 6, b_), CK_RV(LUNA_NO_WRAPPING_KEY));
  EXPECT_EQ(Clone3DESKey(nullptr, key, a_, b_, missing.obj), CK_RV(LUNA_NO_WRAPPING_KEY));
  // None of the failed wraps may have left a buffer behind in the item.
  EXPECT_EQ(none.item.data, nullptr);
}

}  // namespace
}  // namespace thkq::test
