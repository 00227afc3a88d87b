// Key pairs and secret keys copied between two SoftHSM2 tokens, and key
// pairs deleted. SoftHSM2 has no private-key cloning: the stand-in token
// library answers CA_ClonePrivateKey by moving the key under a session AES
// key (tests/peer/lunastub/mechanisms.cpp), which needs the key to be
// extractable; the vendor's cloning protocol itself is not exercised. The
// copies are checked by what they do: an RSA copy signs byte for byte as
// the original and deciphers what libcrypto enciphers to the original's
// public key; DSA and EC signatures of the copy verify under the original.
#include <openssl/core_names.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "hsm/cloning/lunaclone.h"
#include "hsm/des/lunades.h"
#include "hsm/hwsign/lunaerrors.h"
#include "twotoken.h"

namespace thkq::test {
namespace {

using reqtest::Item;

// At 20 bytes it fits one RSA encryption: PKCS #1 v1.5 padding takes at least 11 of the 256 bytes
// of a 2048-bit block, leaving 245.
const Bytes kData = ToBytes("twenty bytes of data");

// In these tests a_ holds the original and b_ receives the copy. The cloning calls take the target
// before the source, so b_ comes first in them.
class Clone : public TwoTokenTest {
 protected:
  Bytes Subject(const std::string &cn) { return NameDer("/C=US/O=Clone Test/CN=" + cn); }

  // A refused C_SignInit returns at once and leaves sig as it was. After that, sig is cut to the
  // length the token reports, or emptied if signing fails, so a caller can't mistake leftover
  // zeros for a signature.
  CK_RV Sign(unsigned char *h, CK_MECHANISM_TYPE m, CK_OBJECT_HANDLE key, const Bytes &data,
             Bytes *sig) {
    CK_MECHANISM mech = {m, nullptr, 0};
    if (CK_RV rv = C_SignInit(S(h), &mech, key, 0)) return rv;
    // Room for more than is needed: a 2048-bit RSA signature takes 256 of the 512 bytes.
    sig->assign(512, 0);
    CK_ULONG len = sig->size();
    CK_RV rv = C_Sign(S(h), const_cast<CK_BYTE_PTR>(data.data()), data.size(), sig->data(), &len, 0);
    sig->resize(rv == CKR_OK ? len : 0);
    return rv;
  }
  // The signature comes by value because C_Verify wants a pointer to non-const data. C_Verify ends
  // the operation whether or not the signature holds, so the helper can be called again on the
  // same session right after a mismatch.
  CK_RV Verify(unsigned char *h, CK_MECHANISM_TYPE m, CK_OBJECT_HANDLE key, const Bytes &data,
               Bytes sig) {
    CK_MECHANISM mech = {m, nullptr, 0};
    if (CK_RV rv = C_VerifyInit(S(h), &mech, key, 0)) return rv;
    return C_Verify(S(h), const_cast<CK_BYTE_PTR>(data.data()), data.size(), sig.data(), sig.size(), 0);
  }

  // The subject's private key of the type on the token, and its public key.
  void Pair(unsigned char *h, const Bytes &subject, CK_KEY_TYPE type, CK_OBJECT_HANDLE *priv,
            CK_OBJECT_HANDLE *pub) {
    reqtest::Name name(subject);
    // The private key is found by subject and type, and the public key through the private handle.
    // A failed ASSERT returns from this helper alone: the caller goes on with whatever the handles
    // held, which is 0 in these tests.
    ASSERT_EQ(GetPrivateKeyHandleFromSubjectName(priv, name.obj, h, type), CKR_OK);
    ASSERT_EQ(GetPublicKeyHandleByPrivateKeyHandle(pub, *priv, h), CKR_OK);
  }

  // An EC pair made here: the HSM layer's own EC keys are not extractable,
  // and the stand-in can move only extractable keys.
  void EcPair(unsigned char *h, const Bytes &subject) {
    // Both templates get the same CKA_ID, the usual PKCS #11 link between a private key and its
    // public key.
    Bytes params = FromHex("06082a8648ce3d030107"), id = FromHex("ec01");
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE pub[] = {{CKA_TOKEN, &yes, 1}, {CKA_VERIFY, &yes, 1},
                          {CKA_EC_PARAMS, params.data(), params.size()},
                          {CKA_SUBJECT, (void *)subject.data(), subject.size()},
                          {CKA_ID, id.data(), id.size()}};
    CK_ATTRIBUTE priv[] = {{CKA_TOKEN, &yes, 1}, {CKA_PRIVATE, &yes, 1}, {CKA_SIGN, &yes, 1},
                           {CKA_SENSITIVE, &yes, 1}, {CKA_EXTRACTABLE, &yes, 1},
                           {CKA_SUBJECT, (void *)subject.data(), subject.size()},
                           {CKA_ID, id.data(), id.size()}};
    CK_MECHANISM mech = {CKM_EC_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE p = 0, q = 0;
    // The counts 5 and 7 must follow the two arrays above. An attribute added without raising its
    // count would be silently left out.
    ASSERT_EQ(C_GenerateKeyPair(S(h), &mech, pub, 5, priv, 7, &p, &q, 0), CKR_OK);
  }
};

TEST_F(Clone, RsaPairCopySignsAndDeciphersAsTheOriginal) {
  Bytes subject = Subject("RSA");
  reqtest::Name name(subject);
  ASSERT_EQ(GenerateRSAKeyPair(nullptr, nullptr, name.obj, 2048, FERMAT_F4, a_, 0), CKR_OK);
  // Drops what key generation traced, so the text searched below starts with the clone.
  std::filesystem::remove(token_.trace());
  ASSERT_EQ(LunaCloneKey(name.obj, b_, a_, CKK_RSA, 1, nullptr), CKR_OK);
  CK_OBJECT_HANDLE privA = 0, pubA = 0, privB = 0, pubB = 0;
  Pair(a_, subject, CKK_RSA, &privA, &pubA);
  Pair(b_, subject, CKK_RSA, &privB, &pubB);
  // The vendor call with the target's session first.
  std::string expect = "CA_ClonePrivateKey " + std::to_string(S(b_)) + " " + std::to_string(S(a_)) +
                       " " + std::to_string(privA) + " *\n";
  // The line holds the target session, the source session, the source's private handle and a star
  // in the last place. With sessions 2 and 1 and handle 5 it would read "CA_ClonePrivateKey 2 1 5
  // *". Swapped sessions would fail here even if a copy had somehow appeared.
  EXPECT_NE(token_.TraceText().find(expect), std::string::npos) << token_.TraceText();

  Bytes sigA, sigB;
  ASSERT_EQ(Sign(a_, CKM_SHA256_RSA_PKCS, privA, kData, &sigA), CKR_OK);
  ASSERT_EQ(Sign(b_, CKM_SHA256_RSA_PKCS, privB, kData, &sigB), CKR_OK);
  // PKCS #1 v1.5 signing uses no randomness, so equal bytes mean the same private key. DSA and
  // ECDSA allow no such comparison.
  EXPECT_EQ(ToHex(sigB), ToHex(sigA));
  // libcrypto enciphers to the original's public key; the copy deciphers.
  OutItem spki;
  ASSERT_EQ(GetPublicKeyFromObjectHandleAlloc(&spki.item, pubA, a_), CKR_OK);
  // d2i_PUBKEY moves the pointer it is given past what it has read, so it gets a copy and the item
  // keeps its own start.
  const unsigned char *p = spki.item.data;
  EVP_PKEY *key = d2i_PUBKEY(nullptr, &p, spki.item.len);
  ASSERT_NE(key, nullptr);
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
  Bytes cipher(256);
  // Goes in as the room in the buffer and comes back as the length of the ciphertext, which
  // C_Decrypt is then given.
  size_t len = cipher.size();
  ASSERT_EQ(EVP_PKEY_encrypt_init(ctx), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING), 1);
  ASSERT_EQ(EVP_PKEY_encrypt(ctx, cipher.data(), &len, kData.data(), kData.size()), 1);
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(key);
  CK_MECHANISM mech = {CKM_RSA_PKCS, nullptr, 0};
  ASSERT_EQ(C_DecryptInit(S(b_), &mech, privB, 0), CKR_OK);
  Bytes plain(256);
  CK_ULONG plainLen = plain.size();
  ASSERT_EQ(C_Decrypt(S(b_), cipher.data(), len, plain.data(), &plainLen, 0), CKR_OK);
  plain.resize(plainLen);
  EXPECT_EQ(plain, kData);
  // The public half as the source has it.
  for (CK_ATTRIBUTE_TYPE t : {CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_LABEL, CKA_ID, CKA_SUBJECT,
                              CKA_ENCRYPT, CKA_VERIFY})
    EXPECT_EQ(ToHex(Attribute(S(b_), pubB, t)), ToHex(Attribute(S(a_), pubA, t))) << t;
}

TEST_F(Clone, DsaAndEcCopiesSignUnderTheOriginalsPublicKey) {
  DsaDomain domain;
  ITEM pi = Item(domain.p), qi = Item(domain.q), gi = Item(domain.g);
  Bytes dsaSubject = Subject("DSA"), ecSubject = Subject("EC");
  reqtest::Name dsaName(dsaSubject), ecName(ecSubject);
  ASSERT_EQ(GenerateDSAKeyPair(nullptr, nullptr, dsaName.obj, &pi, &qi, &gi, a_, 0), CKR_OK);
  EcPair(a_, ecSubject);

  // The kept list names the public key attributes that must match the source: for DSA the domain,
  // the public value and the naming attributes, for EC the curve, the point and the same naming
  // attributes.
  const struct {
    const char *what;
    NameObject name;
    const Bytes *subject;
    CK_KEY_TYPE type;
    CK_MECHANISM_TYPE mech;
    const std::vector<CK_ATTRIBUTE_TYPE> kept;
  } cases[] = {
      {"DSA", dsaName.obj, &dsaSubject, CKK_DSA, CKM_DSA_SHA1,
       {CKA_PRIME, CKA_SUBPRIME, CKA_BASE, CKA_VALUE, CKA_LABEL, CKA_ID, CKA_SUBJECT}},
      {"EC", ecName.obj, &ecSubject, CKK_EC, CKM_ECDSA_SHA1,
       {CKA_EC_PARAMS, CKA_EC_POINT, CKA_LABEL, CKA_ID, CKA_SUBJECT}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(LunaCloneKey(c.name, b_, a_, c.type, 1, nullptr), CKR_OK);
    CK_OBJECT_HANDLE privA = 0, pubA = 0, privB = 0, pubB = 0;
    Pair(a_, *c.subject, c.type, &privA, &pubA);
    Pair(b_, *c.subject, c.type, &privB, &pubB);
    Bytes sig;
    ASSERT_EQ(Sign(b_, c.mech, privB, kData, &sig), CKR_OK);
    // These signatures differ from one signing to the next, so the copy is proved by checking its
    // signature with the public key still on the source token.
    EXPECT_EQ(Verify(a_, c.mech, pubA, kData, sig), CKR_OK);
    // One flipped bit keeps the length right, so the refusal must be for the value and not for the
    // size. It also shows that the success above was a real check.
    sig[3] ^= 1;
    EXPECT_EQ(Verify(a_, c.mech, pubA, kData, sig), CKR_SIGNATURE_INVALID);
    for (CK_ATTRIBUTE_TYPE t : c.kept)
      EXPECT_EQ(ToHex(Attribute(S(b_), pubB, t)), ToHex(Attribute(S(a_), pubA, t))) << t;
  }
}

TEST_F(Clone, RsaPublicKeysArriveAbleToEncipherExceptTheLoginKey) {
  Bytes subject = Subject("No Encrypt");
  reqtest::Name name(subject);
  CK_OBJECT_HANDLE pub = 0, priv = 0;
  ASSERT_EQ(GenerateRSAKeyPair(&pub, &priv, name.obj, 1024, FERMAT_F4, a_, 0), CKR_OK);
  CK_BBOOL no = CK_FALSE;
  CK_ATTRIBUTE off = {CKA_ENCRYPT, &no, 1};
  // The source's public key is barred from encrypting, so a plain copy of its attributes would
  // arrive barred too. The copy must nevertheless come out with CKA_ENCRYPT set, on the same
  // modulus.
  ASSERT_EQ(C_SetAttributeValue(S(a_), pub, &off, 1, 0), CKR_OK);
  CK_OBJECT_HANDLE copy = 0;
  ASSERT_EQ(CloneRSAPublicFromPrivateHandle(b_, a_, priv, &copy), CKR_OK);
  EXPECT_TRUE(BoolAttribute(S(b_), copy, CKA_ENCRYPT));
  EXPECT_EQ(ToHex(Attribute(S(b_), copy, CKA_MODULUS)), ToHex(Attribute(S(a_), pub, CKA_MODULUS)));

  reqtest::Name login(Subject("Login"));
  ASSERT_EQ(GenerateRSALoginKey(login.obj, 1024, 1, a_), CKR_OK);
  CK_OBJECT_HANDLE loginPriv = 0;
  ASSERT_EQ(GetRSALoginKeyHandle(&loginPriv, a_, CKO_PRIVATE_KEY), CKR_OK);
  // Overwrites copy, so the checks below look at the login key's public half and no longer at the
  // first one.
  ASSERT_EQ(CloneRSAPublicFromPrivateHandle(b_, a_, loginPriv, &copy), CKR_OK);
  EXPECT_EQ(TextAttribute(S(b_), copy, CKA_LABEL), "RSA Public Log In Key");
  for (CK_ATTRIBUTE_TYPE t : {CKA_ENCRYPT, CKA_VERIFY, CKA_WRAP})
    EXPECT_FALSE(BoolAttribute(S(b_), copy, t)) << t;
}

TEST_F(Clone, SecretKeysMoveUnderTheWrappingPair) {
  EVP_PKEY *rsa = FixtureKey("rsa2048");
  ASSERT_NE(rsa, nullptr);
  Bytes wrapSubject = Subject("Wrapping");
  // The same RSA key goes onto both tokens under one subject and ID. What the source wraps with
  // the public half, the target can then unwrap with its private half.
  CreateRsaPair(a_, rsa, wrapSubject, FromHex("77"));
  CreateRsaPair(b_, rsa, wrapSubject, FromHex("77"));
  EVP_PKEY_free(rsa);
  reqtest::Name wrapping(wrapSubject), name(Subject("Secret"));
  ASSERT_EQ(LunaGenerate3DESKeyAlloc(nullptr, a_, name.obj, 0, CKK_DES3), CKR_OK);
  // A secret key travels wrapped, so without the name of a wrapping pair there is no way to move
  // it. The same call with the name given succeeds next.
  EXPECT_EQ(LunaCloneKey(name.obj, b_, a_, CKK_DES3, 1, nullptr), CK_RV(LUNA_NO_WRAPPING_KEY));
  ASSERT_EQ(LunaCloneKey(name.obj, b_, a_, CKK_DES3, 1, wrapping.obj), CKR_OK);
  EXPECT_EQ(LunaVerifyClonedSymmetricKey(name.obj, CKK_DES3, b_, a_), CKR_OK);
  // The target has the key by now, and a valid wrapping pair doesn't make the call write a second
  // one.
  EXPECT_EQ(LunaCloneKey(name.obj, b_, a_, CKK_DES3, 0, wrapping.obj), CK_RV(LUNA_KEY_EXISTS));
  reqtest::Name none(Subject("No Such Secret"));
  EXPECT_EQ(LunaCloneKey(none.obj, b_, a_, CKK_DES2, 0, wrapping.obj), CK_RV(TK_NOT_FOUND));
}

TEST_F(Clone, RefusalsLeaveTheTargetAsItWas) {
  Bytes subject = Subject("Refused");
  reqtest::Name name(subject), missing(Subject("Missing"));
  ASSERT_EQ(GenerateRSAKeyPair(nullptr, nullptr, name.obj, 1024, FERMAT_F4, a_, 0), CKR_OK);
  // The handles on the target before any attempt. Comparing the whole list after each refusal
  // catches a public half written before the private half failed, which the return code alone
  // would not show.
  const std::vector<CK_OBJECT_HANDLE> before = TokenObjects(S(b_));
  const struct {
    const char *what;
    const char *script;
    NameObject name;
    CK_KEY_TYPE type;
    CK_RV expect;
  } cases[] = {
      {"the HSM refuses to clone", "CA_ClonePrivateKey 0x30\n", name.obj, CKK_RSA, 0x30},
      {"no such key on the source", "", missing.obj, CKK_RSA, TK_NOT_FOUND},
      {"no key of that type", "", name.obj, CKK_EC, TK_NOT_FOUND},
      {"unknown key type", "", name.obj, 2, TK_NOT_SUPPORTED},
      {"the login pair is not cloned this way", "", name.obj, LUNA_LOGIN_KEY_TYPE, TK_NOT_SUPPORTED},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Written anew for each case, empty ones included, so the refusal scripted for the first case
    // doesn't carry over into those that test other answers.
    token_.Script(c.script);
    EXPECT_EQ(LunaCloneKey(c.name, b_, a_, c.type, 1, nullptr), c.expect);
    EXPECT_EQ(TokenObjects(S(b_)), before);
  }
  token_.Script("");
  // Only the HSM clones: another device is refused before any call.
  LunaRecord(b_)->device = 1;
  std::filesystem::remove(token_.trace());
  EXPECT_EQ(LunaCloneKey(name.obj, b_, a_, CKK_RSA, 0, nullptr), CKR_FUNCTION_NOT_SUPPORTED);
  // Put back before the source is marked, so that each side is shown to be refused on its own
  // account.
  LunaRecord(b_)->device = 0;
  LunaRecord(a_)->device = 1;
  EXPECT_EQ(LunaCloneKey(name.obj, b_, a_, CKK_RSA, 0, nullptr), CKR_FUNCTION_NOT_SUPPORTED);
  EXPECT_EQ(CloneRSAPublicFromPrivateHandle(b_, a_, 1, nullptr), CKR_FUNCTION_NOT_SUPPORTED);
  LunaRecord(a_)->device = 0;
  // An empty trace proves that the device check comes first: the three refused calls reached no
  // token function.
  EXPECT_EQ(token_.TraceText(), "");
  // A copy already there.
  ASSERT_EQ(LunaCloneKey(name.obj, b_, a_, CKK_RSA, 0, nullptr), CKR_OK);
  // The first clone shows that the earlier refusals left nothing in the way; the second meets the
  // copy just made.
  EXPECT_EQ(LunaCloneKey(name.obj, b_, a_, CKK_RSA, 0, nullptr), CK_RV(LUNA_KEY_EXISTS));
  EXPECT_EQ(LunaCloneKey(name.obj, nullptr, a_, CKK_RSA, 0, nullptr), CK_RV(TK_KIT_INIT));
}

TEST_F(Clone, DeleteKeyPairAnswersWhatTheTokenAnswers) {
  Bytes subject = Subject("Deleted");
  reqtest::Name name(subject);
  ASSERT_EQ(GenerateRSAKeyPair(nullptr, nullptr, name.obj, 1024, FERMAT_F4, a_, 0), CKR_OK);
  reqtest::Name login(Subject("Login To Delete"));
  ASSERT_EQ(GenerateRSALoginKey(login.obj, 1024, 1, a_), CKR_OK);
  // Counts both pairs, four objects of this test's making. The sizes below are measured from it:
  // less 2 once the named pair is gone, less 4 once the login pair is gone too.
  const std::vector<CK_OBJECT_HANDLE> all = TokenObjects(S(a_));

  // A read-only session of the same login finds the keys but may not destroy them.
  unsigned char *ro = nullptr;
  ASSERT_EQ(LunaReadOnlyCSUInitAlloc(&ro, token_.Slot(), nullptr, nullptr), CKR_OK);
  // The answer has to be the token's own refusal, not TK_NOT_FOUND: lookup works in a read-only
  // session, and it is the destroying that fails.
  EXPECT_EQ(LunaDeleteKeyPair(name.obj, ro, CKK_RSA), CKR_SESSION_READ_ONLY);
  EXPECT_EQ(LunaDeleteKeyPair(nullptr, ro, LUNA_LOGIN_KEY_TYPE), CKR_SESSION_READ_ONLY);
  LunaCloseASessionFree(&ro);
  // Neither half of either pair may have gone in the refused attempts.
  EXPECT_EQ(TokenObjects(S(a_)), all);

  EXPECT_EQ(LunaDeleteKeyPair(name.obj, a_, CKK_RSA), CKR_OK);
  EXPECT_EQ(TokenObjects(S(a_)).size(), all.size() - 2);
  EXPECT_EQ(LunaDeleteKeyPair(name.obj, a_, CKK_RSA), CK_RV(TK_NOT_FOUND));
  // The login pair goes whatever the name.
  reqtest::Name other(Subject("Anything"));
  // No key bears this subject, yet the call succeeds, since the login type alone picks the pair. A
  // null name does as well, as the calls before and after show.
  EXPECT_EQ(LunaDeleteKeyPair(other.obj, a_, LUNA_LOGIN_KEY_TYPE), CKR_OK);
  EXPECT_EQ(TokenObjects(S(a_)).size(), all.size() - 4);
  CK_OBJECT_HANDLE h = 0;
  EXPECT_EQ(GetRSALoginKeyHandle(&h, a_, CKO_PRIVATE_KEY), CK_RV(TK_NOT_FOUND));
  EXPECT_EQ(LunaDeleteKeyPair(nullptr, a_, LUNA_LOGIN_KEY_TYPE), CK_RV(TK_NOT_FOUND));
}

}  // namespace
}  // namespace thkq::test
