// Key generation that returns a certification request self-signed on the
// SoftHSM2 token: `openssl req -verify` accepts each request, its subject
// is the one asked for, its key carries the exponent or curve asked for and
// its signature algorithm is the generator's; a subject that already has a
// key is refused before anything is generated.
#include <openssl/core_names.h>
#include <openssl/x509.h>

#include "hsm/hwsign/lunaerrors.h"
#include "keytest.h"
#include "signtest.h"

namespace thkq::test {
namespace {

// Each test has the token make a key pair and hands the request it gets back to CheckRequest, then
// examines the public key that CheckRequest returns. The generators refuse a subject that already
// has a key, so the tests and their loop cases use a common name of their own. Refusals are judged
// by the token's object list, taken before and after the refused calls.
class KeyRequest : public LoggedInTest {
 protected:
  Bytes Subject(const std::string &cn) { return NameDer("/C=US/O=Key Request Test/CN=" + cn); }

  // The request passes `openssl req -verify` and names the subject; its
  // signature algorithm's OID is the one given; answers the request's key.
  Pkey CheckRequest(const Bytes &request, const Bytes &subject, int signatureNid) {
    WriteBytes(dir_.file("req.der"), request);
    auto verify = thkq::test::Run(
        {"openssl", "req", "-verify", "-noout", "-inform", "DER", "-in", dir_.file("req.der")});
    // EXPECT records a failure and carries on, so a bad signature does not hide a wrong subject or
    // algorithm in the same request.
    EXPECT_EQ(verify.status, 0) << verify.err;
    // Both streams are searched together, so the check does not depend on which one openssl writes
    // its verdict to.
    EXPECT_NE((verify.out + verify.err).find("verify OK"), std::string::npos) << verify.err;
    reqtest::ReqPtr req(request);
    EXPECT_NE(req.req, nullptr);
    // The EXPECT above does not stop the function, so this return keeps the null request from
    // being read below. Callers see an empty Pkey and stop at their own ASSERT.
    if (!req.req) return Pkey();
    EXPECT_EQ(ToHex(reqtest::NameDer(X509_REQ_get_subject_name(req.req))), ToHex(subject));
    EXPECT_EQ(X509_REQ_get_signature_nid(req.req), signatureNid);
    EVP_PKEY *key = X509_REQ_get0_pubkey(req.req);
    // X509_REQ_get0_pubkey lends the request's key without a new reference. One is taken here
    // because the returned Pkey has to outlive req, which is local to this method.
    if (key) EVP_PKEY_up_ref(key);
    return Pkey(key);
  }

  TempDir dir_;
};

TEST_F(KeyRequest, RsaRequestsCarryTheExponentAskedFor) {
  const struct {
    const char *cn;
    int fermat;  // FERMAT_VALUES, or -1/-2 for the flag form (0/1)
    unsigned short bits;
    unsigned long exponent;
  } cases[] = {{"rsa f2", FERMAT_F2, 2048, 17},
               {"rsa f4", FERMAT_F4, 1024, 65537},
               {"rsa flag set", -2, 1024, 65537},
               {"rsa flag clear", -1, 1024, 3}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.cn);
    Bytes subject = Subject(c.cn);
    reqtest::Name name(subject);
    OutItem request;
    // The sign of fermat picks the entry point: FERMAT_F2 goes to the Fermat form, while -2 passes
    // the flag as 1 and must give 65537, and -1 passes it as 0 and must give 3.
    CK_RV rv = c.fermat >= 0
                   ? LunaGenerateRSAKeyPairAllocWithFermat(&request.item, name.obj, c.bits,
                                                           c.fermat, h_, 1)
                   : LunaGenerateRSAKeyPairAlloc(&request.item, name.obj, c.bits, c.fermat == -2,
                                                 h_, 1);
    ASSERT_EQ(rv, CKR_OK);
    Pkey key = CheckRequest(request.bytes(), subject, NID_sha1WithRSAEncryption);
    ASSERT_NE(key.key, nullptr);
    EXPECT_EQ(EVP_PKEY_get_bits(key.key), c.bits);
    // A null pointer makes EVP_PKEY_get_bn_param allocate the number, which the loop then frees
    // itself.
    BIGNUM *e = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(key.key, OSSL_PKEY_PARAM_RSA_E, &e), 1);
    EXPECT_EQ(BN_get_word(e), c.exponent);
    BN_free(e);
  }
}

TEST_F(KeyRequest, DsaRequestOverTheGivenDomain) {
  // The fixture key only lends its domain numbers; the key pair itself is made on the token.
  Pkey fixture = FromPem(FixturePath("dsa1024.key.pem"));
  ASSERT_NE(fixture.key, nullptr);
  Bytes p = BnParam(fixture.key, OSSL_PKEY_PARAM_FFC_P), q = BnParam(fixture.key, OSSL_PKEY_PARAM_FFC_Q),
        g = BnParam(fixture.key, OSSL_PKEY_PARAM_FFC_G);
  ITEM pi = ItemOf(p), qi = ItemOf(q), gi = ItemOf(g);
  Bytes subject = Subject("dsa");
  reqtest::Name name(subject);
  OutItem request;
  ASSERT_EQ(LunaGenerateDSAKeyPairAlloc(&request.item, name.obj, &pi, &qi, &gi, h_, 1), CKR_OK);
  Pkey key = CheckRequest(request.bytes(), subject, NID_dsaWithSHA1);
  ASSERT_NE(key.key, nullptr);
  EXPECT_EQ(ToHex(BnParam(key.key, OSSL_PKEY_PARAM_FFC_P)), ToHex(p));

  // A second DSA key of the subject is refused, and nothing is made.
  auto before = TokenObjects(session());
  // A separate block, still empty, so a null pointer afterwards shows that the refused call handed
  // nothing out.
  OutItem again;
  EXPECT_EQ(LunaGenerateDSAKeyPairAlloc(&again.item, name.obj, &pi, &qi, &gi, h_, 1),
            CK_RV{LUNA_KEY_EXISTS});
  EXPECT_EQ(again.item.data, nullptr);
  EXPECT_EQ(TokenObjects(session()), before);
}

TEST_F(KeyRequest, EcRequestsOnBothCurves) {
  // The generator picks the digest by the curve: SHA-256 for P-256 and SHA-384 for P-384.
  const struct {
    int curve;
    int nid;
    int signatureNid;
  } cases[] = {{EC_CURVE_P_256, NID_X9_62_prime256v1, NID_ecdsa_with_SHA256},
               {EC_CURVE_P_384, NID_secp384r1, NID_ecdsa_with_SHA384}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.curve);
    // The curve number in the name keeps the second case from being refused as a subject that
    // already has a key.
    Bytes subject = Subject("ec " + std::to_string(c.curve));
    reqtest::Name name(subject);
    OutItem request;
    ASSERT_EQ(LunaGenerateECKeyPairAlloc(&request.item, name.obj, c.curve, h_, 1), CKR_OK);
    Pkey key = CheckRequest(request.bytes(), subject, c.signatureNid);
    ASSERT_NE(key.key, nullptr);
    char group[64] = {};
    ASSERT_EQ(EVP_PKEY_get_utf8_string_param(key.key, OSSL_PKEY_PARAM_GROUP_NAME, group,
                                             sizeof group, nullptr),
              1);
    // libcrypto reports the group by its short name, such as prime256v1, which is turned into a
    // NID for the comparison.
    EXPECT_EQ(OBJ_sn2nid(group), c.nid);
  }
}

TEST_F(KeyRequest, RefusalsComeBeforeTheToken) {
  Bytes subject = Subject("taken");
  reqtest::Name name(subject);
  OutItem first;
  ASSERT_EQ(LunaGenerateECKeyPairAlloc(&first.item, name.obj, EC_CURVE_P_256, h_, 0), CKR_OK);
  // Taken after the first key is made, so the comparison at the end covers just the refused calls.
  auto before = TokenObjects(session());
  OutItem out;
  // The name alone decides: an EC key under the subject blocks an RSA key as well as an EC key on
  // another curve.
  EXPECT_EQ(LunaGenerateRSAKeyPairAllocWithFermat(&out.item, name.obj, 1024, FERMAT_F4, h_, 0),
            CK_RV{LUNA_KEY_EXISTS});
  EXPECT_EQ(LunaGenerateECKeyPairAlloc(&out.item, name.obj, EC_CURVE_P_384, h_, 0),
            CK_RV{LUNA_KEY_EXISTS});
  // This subject has no key, so the refusals below come from the arguments and not from the name.
  reqtest::Name fresh(Subject("fresh"));
  EXPECT_EQ(LunaGenerateECKeyPairAlloc(&out.item, fresh.obj, 7, h_, 0), CK_RV{LUNA_UNKNOWN_CURVE});
  EXPECT_EQ(LunaGenerateECKeyPairAlloc(nullptr, fresh.obj, EC_CURVE_P_256, h_, 0),
            CK_RV{TK_NULL_ARGUMENT});
  EXPECT_EQ(LunaGenerateRSAKeyPairAlloc(&out.item, fresh.obj, 1024, 1, nullptr, 0),
            CK_RV{TK_KIT_INIT});
  EXPECT_EQ(out.item.data, nullptr);
  EXPECT_EQ(TokenObjects(session()), before);
}

}  // namespace
}  // namespace thkq::test
