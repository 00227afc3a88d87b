// Key generation on the SoftHSM2 token: RSA, DSA and EC pairs under a
// subject, their common ids (MD5 recomputed by libcrypto), the public keys
// read back (parsed and re-encoded by libcrypto), a certification request
// of each key signed on the token and checked by `openssl req -verify`,
// the self tests, the login pair and the refusals. The EC self test uses
// CKM_ECDSA_SHA1, which the stand-in token library makes (SoftHSM2 lacks
// it).
#include <openssl/core_names.h>
#include <openssl/dsa.h>
#include <openssl/ec.h>
#include <openssl/x509.h>

#include "hsm/hwsign/lunaerrors.h"
#include "keytest.h"
#include "toolkit/requests/pkcs10.h"

namespace thkq::test {
namespace {

// Each constant is a whole DER AlgorithmIdentifier that CheckPublicKeyAndRequest puts next to the
// signature. It must name the same algorithm as the mechanism used in that branch, because openssl
// picks its check from this value and not from the key alone.
const Bytes kSha256WithRsa = FromHex("300d06092a864886f70d01010b0500");
const Bytes kDsaWithSha1 = FromHex("300906072a8648ce380403");
const Bytes kEcdsaWithSha256 = FromHex("300a06082a8648ce3d040302");

// Big-endian number without leading zero bytes.
Bytes Trim(Bytes b) {
  // Bytes 00 00 8F 01 become 8F 01, so two numbers compare equal whatever their padding. A number
  // made only of zeros becomes empty.
  b.erase(b.begin(), std::find_if(b.begin(), b.end(), [](unsigned char c) { return c != 0; }));
  return b;
}

// Owns the key parsed from a DER SubjectPublicKeyInfo. A failed parse leaves key null instead of
// reporting an error, so callers test key before they use it or call Der().
struct PublicKey {
  EVP_PKEY *key = nullptr;
  explicit PublicKey(const Bytes &spki) {
    // d2i_PUBKEY moves p past the bytes it consumed, so p short of the end means that something
    // follows the key. Such input is rejected, as d2i_PUBKEY alone would accept it.
    const unsigned char *p = spki.data();
    key = d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size()));
    if (key && p != spki.data() + spki.size()) {  // trailing bytes
      EVP_PKEY_free(key);
      key = nullptr;
    }
  }
  ~PublicKey() { EVP_PKEY_free(key); }
  Bytes Der() const { return reqtest::PublicDer(key); }
};

// r || s as the DER SEQUENCE of two INTEGERs, by libcrypto.
Bytes RawToDer(const Bytes &raw) {
  // Both numbers have the same fixed width, so the split is in the middle: a 64-byte P-256
  // signature gives 32 bytes of r and 32 of s. DSA signatures take the same path, since their DER
  // form is the same SEQUENCE.
  size_t half = raw.size() / 2;
  ECDSA_SIG *sig = ECDSA_SIG_new();
  // ECDSA_SIG_set0 takes over both BIGNUMs, so ECDSA_SIG_free below releases them and they must
  // not be freed separately.
  ECDSA_SIG_set0(sig, BN_bin2bn(raw.data(), static_cast<int>(half), nullptr),
                 BN_bin2bn(raw.data() + half, static_cast<int>(half), nullptr));
  // A null buf makes i2d_ECDSA_SIG allocate the output itself, which is why it is released with
  // OPENSSL_free after the copy.
  unsigned char *buf = nullptr;
  int n = i2d_ECDSA_SIG(sig, &buf);
  Bytes der(buf, buf + n);
  OPENSSL_free(buf);
  ECDSA_SIG_free(sig);
  return der;
}

class KeyGen : public LoggedInTest {
 protected:
  // A subject of its own for each key of the process.
  Bytes Subject(const std::string &cn) { return NameDer("/C=US/O=Keygen Test/CN=" + cn); }

  // Signs in one call with a mechanism that takes no parameter. Whether data is the message or its
  // digest depends on the mechanism: CKM_ECDSA signs what it is given, while the SHA mechanisms
  // hash first.
  Bytes Sign(CK_MECHANISM_TYPE mechanism, CK_OBJECT_HANDLE key, const Bytes &data) {
    CK_MECHANISM mech = {mechanism, nullptr, 0};
    EXPECT_EQ(C_SignInit(session(), &mech, key, 0), CKR_OK);
    // 512 bytes just hold the signature of the largest key used here, RSA with 4096 bits (4096 /
    // 8). len goes in as the capacity and comes back as the real length, to which the buffer is
    // then cut.
    Bytes sig(512);
    CK_ULONG len = sig.size();
    EXPECT_EQ(C_Sign(session(), const_cast<CK_BYTE_PTR>(data.data()), data.size(), sig.data(), &len, 0),
              CKR_OK);
    sig.resize(len);
    return sig;
  }

  // The key read back, checked by libcrypto, and a request of the subject
  // and that key signed by the private key on the token: `openssl req
  // -verify` accepts it and its public key is the one read back.
  void CheckPublicKeyAndRequest(CK_OBJECT_HANDLE pub, CK_OBJECT_HANDLE priv, const Bytes &subject,
                                int expectType) {
    // An ASSERT that fails in this helper returns only from the helper; the calling test carries
    // on with its next statement.
    OutItem spki;
    // This reader is given no key type, unlike the RSA, DSA and EC readers that the tests call
    // directly, so the type it found is checked against expectType below.
    ASSERT_EQ(GetPublicKeyFromObjectHandleAlloc(&spki.item, pub, h_), CKR_OK);
    PublicKey parsed(spki.bytes());
    ASSERT_NE(parsed.key, nullptr);
    ASSERT_EQ(EVP_PKEY_get_base_id(parsed.key), expectType);
    // Equal bytes after a parse and a fresh encoding show that the token side produced the same
    // DER as libcrypto, not merely something that libcrypto can read.
    EXPECT_EQ(ToHex(parsed.Der()), ToHex(spki.bytes()));

    reqtest::Name name(subject);
    OutItem info;
    // The request carries the very SubjectPublicKeyInfo read from the token, so a signature that
    // verifies ties the private key to that public key.
    ASSERT_EQ(EncodeUnsignedPKCSRequestAlloc(&info.item, name.obj, &spki.item, nullptr, 0), 0);
    Bytes request;
    // The branches differ in who hashes and in the form of the signature. The RSA and DSA
    // mechanisms hash on the token, while CKM_ECDSA needs a digest made beforehand. DSA and ECDSA
    // return raw r || s, which a request must carry as DER, so only the RSA signature goes in as
    // it is.
    switch (expectType) {
      case EVP_PKEY_RSA:
        request = SignedRequest(info.bytes(), kSha256WithRsa, Sign(CKM_SHA256_RSA_PKCS, priv, info.bytes()));
        break;
      case EVP_PKEY_DSA:
        request = SignedRequest(info.bytes(), kDsaWithSha1, RawToDer(Sign(CKM_DSA_SHA1, priv, info.bytes())));
        break;
      default:
        request = SignedRequest(info.bytes(), kEcdsaWithSha256,
                                RawToDer(Sign(CKM_ECDSA, priv, reqtest::Digest(EVP_sha256(), info.bytes()))));
    }
    WriteBytes(dir_.file("req.der"), request);
    // The exit status and the message are both checked, and the message is looked for in both
    // streams, so it doesn't matter which one openssl writes it to.
    auto verify = thkq::test::Run({"openssl", "req", "-verify", "-noout", "-inform", "DER", "-in", dir_.file("req.der")});
    EXPECT_EQ(verify.status, 0) << verify.err;
    EXPECT_NE((verify.out + verify.err).find("verify OK"), std::string::npos) << verify.err;

    // X509_REQ_get0_pubkey lends a key that still belongs to the request, so it isn't freed here
    // and req has to outlive its use.
    reqtest::ReqPtr req(request);
    ASSERT_NE(req.req, nullptr);
    EXPECT_EQ(ToHex(reqtest::PublicDer(X509_REQ_get0_pubkey(req.req))), ToHex(spki.bytes()));
  }

  // Both halves carry the same 16-byte id; returns it.
  Bytes CommonId(CK_OBJECT_HANDLE pub, CK_OBJECT_HANDLE priv) {
    // The ids are compared with EXPECT, so a mismatch is recorded and the public half's id is
    // still returned for the caller's own check.
    Bytes a = Attribute(session(), pub, CKA_ID), b = Attribute(session(), priv, CKA_ID);
    EXPECT_EQ(a.size(), size_t{LUNA_KEY_ID_LEN});
    EXPECT_EQ(ToHex(a), ToHex(b));
    return a;
  }

  TempDir dir_;
};

TEST_F(KeyGen, RsaPairsOfEachSizeAndExponent) {
  // 4096 bits once: generation on the token takes seconds.
  const struct {
    unsigned short bits;
    // The exponents are the Fermat numbers 2^(2^n) + 1, written in hex in the next field: F0 is 3
    // (03), F2 is 17 (11) and F4 is 65537 (010001).
    int fermat;
    const char *exponent;
  } cases[] = {{1024, FERMAT_F0, "03"}, {1024, FERMAT_F2, "11"}, {2048, FERMAT_F4, "010001"},
               {4096, FERMAT_F4, "010001"}};
  for (const auto &c : cases) {
    // Size and exponent both go into the name, giving "RSA 1024 e03" and "RSA 1024 e11". The two
    // 1024-bit pairs need different subjects because LunaVerifyRSAKeyPair is told only the
    // subject.
    std::string cn = "RSA " + std::to_string(c.bits) + " e" + c.exponent;
    SCOPED_TRACE(cn);
    Bytes subject = Subject(cn);
    reqtest::Name name(subject);
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    ASSERT_EQ(GenerateRSAKeyPair(&pub, &priv, name.obj, c.bits, c.fermat, h_, 1), CKR_OK);
    Bytes modulus = Attribute(session(), pub, CKA_MODULUS);
    // The modulus must come back with no leading zero byte: 1024 bits are exactly 128 bytes.
    EXPECT_EQ(modulus.size() * 8, c.bits);
    // The id is recomputed over the modulus bytes just as the token returns them, without Trim.
    EXPECT_EQ(ToHex(CommonId(pub, priv)), ToHex(reqtest::Digest(EVP_md5(), modulus)));
    EXPECT_EQ(TextAttribute(session(), pub, CKA_LABEL), "RSA Public Key");
    EXPECT_EQ(TextAttribute(session(), priv, CKA_LABEL), "RSA Private Key");
    EXPECT_EQ(ToHex(Attribute(session(), priv, CKA_SUBJECT)), ToHex(subject));
    EXPECT_TRUE(BoolAttribute(session(), priv, CKA_SENSITIVE));

    OutItem spki;
    ASSERT_EQ(GetRSAPublicKeyFromObjectHandleAlloc(&spki.item, pub, h_), CKR_OK);
    PublicKey parsed(spki.bytes());
    ASSERT_NE(parsed.key, nullptr);
    EXPECT_EQ(ToHex(BnParam(parsed.key, OSSL_PKEY_PARAM_RSA_E)), c.exponent);
    EXPECT_EQ(ToHex(BnParam(parsed.key, OSSL_PKEY_PARAM_RSA_N)), ToHex(Trim(modulus)));
    CheckPublicKeyAndRequest(pub, priv, subject, EVP_PKEY_RSA);
    // Takes no handles, so it also shows that the pair can be found again by its subject.
    EXPECT_EQ(LunaVerifyRSAKeyPair(name.obj, h_), CKR_OK);
  }
}

TEST_F(KeyGen, DsaPairOverTheFixtureParameters) {
  DsaDomain domain;
  const Bytes &prime = domain.p, &base = domain.g;
  ITEM pi = Item(domain.p), qi = Item(domain.q), gi = Item(domain.g);

  // Keeps the id of each round, so the two can be compared after the loop.
  Bytes ids[2];
  for (int i = 0; i < 2; ++i) {
    Bytes subject = Subject("DSA " + std::to_string(i));
    reqtest::Name name(subject);
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    ASSERT_EQ(GenerateDSAKeyPair(&pub, &priv, name.obj, &pi, &qi, &gi, h_, 1), CKR_OK);
    ids[i] = CommonId(pub, priv);
    EXPECT_EQ(TextAttribute(session(), pub, CKA_LABEL), "DSA Public Key");
    EXPECT_EQ(TextAttribute(session(), priv, CKA_LABEL), "DSA Private Key");

    OutItem spki;
    ASSERT_EQ(GetDSAPublicKeyFromObjectHandleAlloc(&spki.item, pub, h_), CKR_OK);
    PublicKey parsed(spki.bytes());
    ASSERT_NE(parsed.key, nullptr);
    EXPECT_EQ(ToHex(BnParam(parsed.key, OSSL_PKEY_PARAM_FFC_P)), ToHex(prime));
    EXPECT_EQ(ToHex(BnParam(parsed.key, OSSL_PKEY_PARAM_FFC_G)), ToHex(base));
    // For a DSA public key CKA_VALUE is the public number y. The token's copy is trimmed because y
    // can be shorter than p, and padding would otherwise break the comparison.
    EXPECT_EQ(ToHex(BnParam(parsed.key, OSSL_PKEY_PARAM_PUB_KEY)),
              ToHex(Trim(Attribute(session(), pub, CKA_VALUE))));
    CheckPublicKeyAndRequest(pub, priv, subject, EVP_PKEY_DSA);
    EXPECT_EQ(LunaVerifyDSAKeyPair(name.obj, h_), CKR_OK);
  }
  // The id starts from the token's random bytes: two pairs over one p differ.
  EXPECT_NE(ToHex(ids[0]), ToHex(ids[1]));
}

TEST_F(KeyGen, EcPairsOnBothCurves) {
  // group is the name under which libcrypto reports the curve, so the check further down doesn't
  // rest on the toolkit's own curve numbers.
  const struct {
    int curve;
    const char *group;
  } cases[] = {{EC_CURVE_P_256, "prime256v1"}, {EC_CURVE_P_384, "secp384r1"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.group);
    Bytes subject = Subject(std::string("EC ") + c.group);
    reqtest::Name name(subject);
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    ASSERT_EQ(GenerateECKeyPair(&pub, &priv, name.obj, c.curve, h_, 1), CKR_OK);
    Bytes params = Attribute(session(), pub, CKA_EC_PARAMS), point = Attribute(session(), pub, CKA_EC_POINT);
    // The EC id is the MD5 of the curve parameters followed by the point, in that order and with
    // the point's OCTET STRING header included. Hashing the bare point would give another id.
    Bytes both = params;
    both.insert(both.end(), point.begin(), point.end());
    EXPECT_EQ(ToHex(CommonId(pub, priv)), ToHex(reqtest::Digest(EVP_md5(), both)));
    EXPECT_FALSE(BoolAttribute(session(), priv, CKA_EXTRACTABLE));
    EXPECT_FALSE(BoolAttribute(session(), priv, CKA_DERIVE));
    EXPECT_EQ(TextAttribute(session(), priv, CKA_LABEL), "EC Private Key");

    OutItem spki;
    ASSERT_EQ(GetECPublicKeyFromObjectHandleAlloc(&spki.item, pub, h_), CKR_OK);
    PublicKey parsed(spki.bytes());
    ASSERT_NE(parsed.key, nullptr);
    // Starts zeroed, so if libcrypto can't supply the name, the comparison sees an empty string
    // and fails.
    char group[64] = {0};
    EVP_PKEY_get_utf8_string_param(parsed.key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, nullptr);
    EXPECT_STREQ(group, c.group);
    unsigned char encoded[200];
    size_t encodedLen = 0;
    EVP_PKEY_get_octet_string_param(parsed.key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, encoded,
                                    sizeof encoded, &encodedLen);
    // CKA_EC_POINT is the point inside an OCTET STRING (04 len point).
    ASSERT_GT(point.size(), 2u);
    // Skipping two bytes is right only while the length fits in one byte. An uncompressed P-256
    // point has 1 + 2 * 32 = 65 bytes and a P-384 point 1 + 2 * 48 = 97, both below 128. A P-521
    // point has 133 and would need a longer header.
    EXPECT_EQ(ToHex(encoded, encodedLen), ToHex(Bytes(point.begin() + 2, point.end())));
    CheckPublicKeyAndRequest(pub, priv, subject, EVP_PKEY_EC);
    EXPECT_EQ(LunaVerifyECCKeyPair(name.obj, h_), CKR_OK);
  }
}

TEST_F(KeyGen, UnknownCurveIsRefusedBeforeTheToken) {
  reqtest::Name name(Subject("EC unknown"));
  // Emptied after the fixture has logged in, so anything found in the trace at the end was caused
  // by the calls below.
  WriteFile(token_.trace(), "");
  for (int curve : {0, 3, -1}) {
    EXPECT_EQ(GenerateECKeyPair(nullptr, nullptr, name.obj, curve, h_, 1), CK_RV(LUNA_UNKNOWN_CURVE));
    // With no device either, the answer is still the curve error and not TK_KIT_INIT, which shows
    // that the curve is checked first.
    EXPECT_EQ(GenerateECKeyPair(nullptr, nullptr, name.obj, curve, nullptr, 1),
              CK_RV(LUNA_UNKNOWN_CURVE));
  }
  EXPECT_EQ(token_.TraceText(), "");
}

TEST_F(KeyGen, ExistingKeyRefusesTheWrappingPairButNotDirectGeneration) {
  Bytes subject = Subject("has EC");
  reqtest::Name name(subject);
  // The result reads the other way round from the name: CKR_OK means that the subject has no key
  // yet, and LUNA_KEY_EXISTS that it has one.
  EXPECT_EQ(DoesKeyExists(name.obj, h_), CKR_OK);
  ASSERT_EQ(GenerateECKeyPair(nullptr, nullptr, name.obj, EC_CURVE_P_256, h_, 0), CKR_OK);
  EXPECT_EQ(DoesKeyExists(name.obj, h_), CK_RV(LUNA_KEY_EXISTS));
  size_t before = TokenObjects(session()).size();
  // The key already there is an EC key, yet the RSA wrapping pair is refused, so the check goes by
  // subject and not by key type.
  EXPECT_EQ(LunaGenerateRSAWrappingKeyPairAlloc(nullptr, nullptr, name.obj, 1024, 1, h_, 1),
            CK_RV(LUNA_KEY_EXISTS));
  EXPECT_EQ(TokenObjects(session()).size(), before);
  CK_OBJECT_HANDLE pub = 0, priv = 0;
  EXPECT_EQ(GenerateRSAKeyPair(&pub, &priv, name.obj, 1024, FERMAT_F4, h_, 1), CKR_OK);
  // Direct generation doesn't look for an existing key. It adds two objects, the public and the
  // private half.
  EXPECT_EQ(TokenObjects(session()).size(), before + 2);

  // A fresh subject gets the wrapping pair, exponent 3 without the flag.
  reqtest::Name fresh(Subject("wrapping"));
  ASSERT_EQ(LunaGenerateRSAWrappingKeyPairAlloc(&pub, &priv, fresh.obj, 1024, 0, h_, 1), CKR_OK);
  EXPECT_EQ(ToHex(Attribute(session(), pub, CKA_PUBLIC_EXPONENT)), "03");
  EXPECT_EQ(TextAttribute(session(), pub, CKA_LABEL), "RSA Wrapping Public Key");
  // The label has two spaces before "Private", and the comparison is exact.
  EXPECT_EQ(TextAttribute(session(), priv, CKA_LABEL), "RSA Wrapping  Private Key");
  EXPECT_TRUE(BoolAttribute(session(), pub, CKA_WRAP));
  EXPECT_TRUE(BoolAttribute(session(), priv, CKA_UNWRAP));
  // Called for the expectations inside it; the returned id isn't needed.
  CommonId(pub, priv);
  // Null handle outs are allowed; the subject now has a key.
  EXPECT_EQ(LunaGenerateRSAWrappingKeyPairAlloc(nullptr, nullptr, fresh.obj, 1024, 1, h_, 0),
            CK_RV(LUNA_KEY_EXISTS));
}

TEST_F(KeyGen, LoginPairSharesItsIdAndCannotBeUsedOrExported) {
  Bytes subject = Subject("login");
  reqtest::Name name(subject);
  ASSERT_EQ(GenerateRSALoginKey(name.obj, 1024, 1, h_), CKR_OK);
  // A second login pair under the same subject is accepted, so login generation doesn't refuse an
  // existing key either. The two pairs get different exponents, which tells them apart at the end.
  ASSERT_EQ(GenerateRSALoginKeyWithFermat(name.obj, 1024, FERMAT_F2, h_), CKR_OK);
  CK_OBJECT_CLASS classes[] = {CKO_PUBLIC_KEY, CKO_PRIVATE_KEY};
  // Index 0 holds the public handles and index 1 the private ones, in the order of classes.
  std::vector<CK_OBJECT_HANDLE> halves[2];
  for (int i = 0; i < 2; ++i) {
    CK_ATTRIBUTE find[] = {{CKA_CLASS, &classes[i], sizeof classes[i]},
                           {CKA_SUBJECT, subject.data(), subject.size()}};
    ASSERT_EQ(C_FindObjectsInit(session(), find, 2, 0), CKR_OK);
    // There is room for four handles though two are expected, so a surplus object is counted and
    // fails the size check instead of being cut off.
    CK_OBJECT_HANDLE found[4];
    CK_ULONG n = 0;
    C_FindObjects(session(), found, 4, &n, 0);
    // A session can have only one search open, so this one must end before the next round starts
    // another.
    C_FindObjectsFinal(session(), 0);
    halves[i].assign(found, found + n);
    ASSERT_EQ(halves[i].size(), 2u);
  }
  // Pair the halves by id; the two pairs' ids differ (random bytes first).
  std::vector<std::string> publicIds, privateIds;
  for (CK_OBJECT_HANDLE o : halves[0]) {
    publicIds.push_back(ToHex(Attribute(session(), o, CKA_ID)));
    EXPECT_EQ(TextAttribute(session(), o, CKA_LABEL), "RSA Public Log In Key");
    EXPECT_FALSE(BoolAttribute(session(), o, CKA_VERIFY));
    EXPECT_FALSE(BoolAttribute(session(), o, CKA_ENCRYPT));
    EXPECT_FALSE(BoolAttribute(session(), o, CKA_WRAP));
  }
  for (CK_OBJECT_HANDLE o : halves[1]) {
    privateIds.push_back(ToHex(Attribute(session(), o, CKA_ID)));
    EXPECT_EQ(TextAttribute(session(), o, CKA_LABEL), "RSA Private Log In Key");
    EXPECT_FALSE(BoolAttribute(session(), o, CKA_EXTRACTABLE));
    EXPECT_FALSE(BoolAttribute(session(), o, CKA_MODIFIABLE));
    EXPECT_FALSE(BoolAttribute(session(), o, CKA_SIGN));
    EXPECT_FALSE(BoolAttribute(session(), o, CKA_DECRYPT));
    EXPECT_FALSE(BoolAttribute(session(), o, CKA_UNWRAP));
  }
  // The token may list objects in any order, so both lists are sorted first. Equal lists then mean
  // that each public half has a private half with the same id.
  std::sort(publicIds.begin(), publicIds.end());
  std::sort(privateIds.begin(), privateIds.end());
  EXPECT_EQ(publicIds, privateIds);
  // The ids are held as hex text with two digits per byte, hence twice the length.
  EXPECT_EQ(publicIds[0].size(), 2u * LUNA_KEY_ID_LEN);
  EXPECT_NE(publicIds[0], publicIds[1]);
  Bytes exponents[2] = {Attribute(session(), halves[0][0], CKA_PUBLIC_EXPONENT),
                        Attribute(session(), halves[0][1], CKA_PUBLIC_EXPONENT)};
  std::vector<std::string> seen = {ToHex(exponents[0]), ToHex(exponents[1])};
  // The sort is on text, not on value, so "010001" comes before "11" although it is the larger
  // number.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"010001", "11"}));
}

TEST_F(KeyGen, SelfTestGivesTheTokensVerdict) {
  reqtest::Name a(Subject("self test A")), b(Subject("self test B"));
  CK_OBJECT_HANDLE pubA = 0, privA = 0, pubB = 0, privB = 0;
  ASSERT_EQ(GenerateRSAKeyPair(&pubA, &privA, a.obj, 1024, FERMAT_F4, h_, 0), CKR_OK);
  ASSERT_EQ(GenerateRSAKeyPair(&pubB, &privB, b.obj, 1024, FERMAT_F4, h_, 0), CKR_OK);
  // The pair must pass before it is tampered with, or the failure below would prove nothing about
  // the changed id.
  EXPECT_EQ(LunaVerifyRSAKeyPair(a.obj, h_), CKR_OK);
  // A's private key now points at B's public key: the signature fails.
  Bytes idB = Attribute(session(), pubB, CKA_ID);
  CK_ATTRIBUTE id = {CKA_ID, idB.data(), idB.size()};
  // Changing only the private half's id is enough to break the test, so the self test reaches the
  // public half through that id and not through the subject alone.
  ASSERT_EQ(C_SetAttributeValue(session(), privA, &id, 1, 0), CKR_OK);
  EXPECT_EQ(LunaVerifyRSAKeyPair(a.obj, h_), CKR_SIGNATURE_INVALID);
  // No key of the type: the lookup's 298; no device: 283.
  EXPECT_EQ(LunaVerifyDSAKeyPair(a.obj, h_), CK_RV(TK_NOT_FOUND));
  EXPECT_EQ(LunaVerifyKeyPairWithSigning(a.obj, CKM_RSA_PKCS, CKK_RSA, nullptr), CK_RV(TK_KIT_INIT));
}

TEST_F(KeyGen, RefusalsAndReadsOfOtherObjects) {
  reqtest::Name name(Subject("refusals"));
  // 3 and, in the next call, -1 are not accepted as Fermat selectors, and both the plain and the
  // login generator refuse them.
  EXPECT_EQ(GenerateRSAKeyPair(nullptr, nullptr, name.obj, 1024, 3, h_, 0), CK_RV(TK_BAD_ARGUMENT));
  EXPECT_EQ(GenerateRSALoginKeyWithFermat(name.obj, 1024, -1, h_), CK_RV(TK_BAD_ARGUMENT));
  EXPECT_EQ(GenerateRSAKeyPair(nullptr, nullptr, name.obj, 1024, FERMAT_F4, nullptr, 0),
            CK_RV(TK_KIT_INIT));
  EXPECT_EQ(GenerateDSAKeyPair(nullptr, nullptr, name.obj, nullptr, nullptr, nullptr, h_, 0),
            CK_RV(TK_NULL_ARGUMENT));
  // The handles are 0 in both calls, yet the answers are argument errors: first for an id mode
  // that doesn't exist, then for a missing argument in the random mode.
  EXPECT_EQ(SetIDFromHandles(0, 0, 2, nullptr, h_), CK_RV(TK_BAD_ARGUMENT));
  EXPECT_EQ(SetIDFromHandles(0, 0, KEY_ID_RANDOM, nullptr, h_), CK_RV(TK_NULL_ARGUMENT));

  // A secret key has no public key to read: 300; no device: 283.
  CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
  CK_KEY_TYPE type = CKK_AES;
  // CKA_TOKEN set to false makes this a session object, which disappears with the session.
  CK_BBOOL no = CK_FALSE;
  Bytes value(16, 0x42);
  CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls},
                         {CKA_KEY_TYPE, &type, sizeof type},
                         {CKA_VALUE, value.data(), value.size()},
                         {CKA_TOKEN, &no, 1}};
  CK_OBJECT_HANDLE secret = 0;
  ASSERT_EQ(C_CreateObject(session(), tmpl, 4, &secret, 0), CKR_OK);
  OutItem spki;
  EXPECT_EQ(GetPublicKeyFromObjectHandleAlloc(&spki.item, secret, h_), CK_RV(TK_NOT_SUPPORTED));
  // A refusal must leave the output item untouched, which also lets the same item serve the next
  // calls.
  EXPECT_EQ(spki.item.data, nullptr);
  EXPECT_EQ(GetPublicKeyFromObjectHandleAlloc(&spki.item, secret, nullptr), CK_RV(TK_KIT_INIT));
  // An RSA reader on a key without a modulus passes the token's code up.
  EXPECT_EQ(GetRSAPublicKeyFromObjectHandleAlloc(&spki.item, secret, h_), CKR_ATTRIBUTE_TYPE_INVALID);
  EXPECT_EQ(spki.item.data, nullptr);
}

TEST_F(KeyGen, SessionClosedUnderTheCallMakesNothing) {
  unsigned char *other = nullptr;
  ASSERT_EQ(LunaDefaultCSUInitAlloc(&other, token_.Slot(), nullptr, nullptr, 0, 1), CKR_OK);
  // Closes the session behind the record's back. The record keeps the dead handle, so the calls
  // below run into it, while session() is a separate session that can still list the token.
  ASSERT_EQ(C_CloseSession(LunaRecord(other)->session, 0), CKR_OK);
  reqtest::Name name(Subject("closed session"));
  const std::vector<CK_OBJECT_HANDLE> before = TokenObjects(session());
  EXPECT_EQ(GenerateECKeyPair(nullptr, nullptr, name.obj, EC_CURVE_P_256, other, 1),
            CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(GenerateRSALoginKey(name.obj, 1024, 1, other), CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(DoesKeyExists(name.obj, other), CKR_SESSION_HANDLE_INVALID);
  // Compares the handles themselves and not just their number, so an object swapped for another
  // would show up too.
  EXPECT_EQ(TokenObjects(session()), before);
  LunaRecord(other)->session = 0;  // already closed
  LunaCloseASessionFree(&other);
}

TEST_F(KeyGen, RandomBytesAndTheLoginId) {
  unsigned char a[32] = {0}, b[32] = {0};
  // Both buffers start as zeros, so if neither call wrote anything they would be equal and the
  // comparison below would fail. The seed is optional: the second call passes none.
  ITEM ia = {a, sizeof a}, ib = {b, sizeof b};
  unsigned char seed[4] = {1, 2, 3, 4};
  ASSERT_EQ(GetRandom(&ia, seed, sizeof seed, h_, 1), CKR_OK);
  ASSERT_EQ(GetRandom(&ib, nullptr, 0, h_, 0), CKR_OK);
  EXPECT_NE(ToHex(a, sizeof a), ToHex(b, sizeof b));
  Bytes subject = Subject("id");
  ITEM der = Item(subject);
  // Four bytes larger than an id, so that the check of len shows GetKeyID lowering it from the
  // capacity to the length written.
  unsigned char id[LUNA_KEY_ID_LEN + 4];
  ITEM idItem = {id, sizeof id};
  ASSERT_EQ(GetKeyID(&idItem, &der, h_), CKR_OK);
  EXPECT_EQ(idItem.len, unsigned{LUNA_KEY_ID_LEN});
  // One byte too short for an id, which is refused instead of being filled with a shortened one.
  ITEM small = {id, LUNA_KEY_ID_LEN - 1};
  EXPECT_EQ(GetKeyID(&small, &der, h_), CK_RV(TK_NULL_ARGUMENT));
}

}  // namespace
}  // namespace thkq::test
