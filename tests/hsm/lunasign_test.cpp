// Certificates, CRLs and certification requests signed with RSA, DSA and EC
// keys held in the SoftHSM2 token: the signed DER passes `openssl verify`,
// `openssl crl` and `openssl req -verify`; the refusals keep objects as
// they were. The to-be-signed DER comes from libcrypto, first signed by a
// throwaway key of the same kind so the token's signature has to replace it.
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "hsm/hwsign/lunaerrors.h"
#include "hsm/signing/lunasign.h"
#include "keytest.h"
#include "signtest.h"
#include "toolkit/requests/pkcs10.h"

namespace thkq::test {
namespace {

// One key of the token: its name and its public half as libcrypto holds it.
struct TokenKey {
  // Appears in failure traces and begins the names of the certificate and CRL files, so it has to
  // be usable in a file name.
  const char *label;
  Bytes name;
  Pkey pub;
  const EVP_MD *md;    // the digest the throwaway signs with
  int number;          // the signature number that digest gives
  // In bytes: 256 for the 2048-bit RSA key, and two numbers of equal length for the others, so 2 x
  // 20 = 40 for DSA, 2 x 32 = 64 for P-256 and 2 x 48 = 96 for P-384.
  unsigned int sigLen;  // the key's signature length
};

// Supplies the four keys the tests sign with and runs the openssl checks on the results. A test
// builds DER with libcrypto, loads it into a toolkit object or passes it as an ITEM, has the token
// sign it through h_, and verifies the outcome against the key's public half. The EC pairs are
// cached in statics, because googletest builds a new fixture object for each test.
class LunaSign : public LoggedInTest {
 protected:
  // The fixture's RSA and DSA keys, and EC keys on P-256 and P-384 made on
  // the token under names of their own.
  std::vector<TokenKey> Keys() {
    // The order is relied on: tests index this list, with 0 for RSA, 1 for DSA, 2 for P-256 and 3
    // for P-384.
    std::vector<TokenKey> keys;
    keys.push_back({"RSA", token_.subject(), FromPem(FixturePath("ra.key.pem")), EVP_sha256(),
                    23, 256});
    keys.push_back({"DSA", token_.dsaName(), FromPem(FixturePath("dsa1024.key.pem")), EVP_sha1(),
                    15, 40});
    // The EC entries start with an empty Pkey because their keys are made on the token and have no
    // PEM file; the loop below fills it from the exported public key.
    keys.push_back({"P-256", EcKey(EC_CURVE_P_256), Pkey(), EVP_sha256(), 26, 64});
    keys.push_back({"P-384", EcKey(EC_CURVE_P_384), Pkey(), EVP_sha384(), 27, 96});
    for (auto &k : keys)
      if (!k.pub.key) k.pub = FromSpki(EcSpki(k.name));
    return keys;
  }

  // The name of an EC pair on the curve, made once per token generation.
  Bytes EcKey(int curve) {
    // Indexed directly by the curve number, as madeIn and spkis_ are, so a curve constant above 2
    // needs all three arrays enlarged.
    static Bytes names[3];
    static unsigned madeIn[3];
    Bytes &name = names[curve];
    // A cached pair counts only for the token generation it was made in; after a change of
    // generation it is made again, and its public key is exported again with it.
    if (name.empty() || madeIn[curve] != token_.generation()) {
      madeIn[curve] = token_.generation();
      Bytes n = NameDer("/C=US/O=Sign Test/CN=EC curve " + std::to_string(curve));
      reqtest::Name subject(n);
      CK_OBJECT_HANDLE pub = 0, priv = 0;
      EXPECT_EQ(GenerateECKeyPair(&pub, &priv, subject.obj, curve, h_, 0), CKR_OK);
      OutItem spki;
      EXPECT_EQ(GetPublicKeyFromObjectHandleAlloc(&spki.item, pub, h_), CKR_OK);
      spkis_[curve] = spki.bytes();
      // name refers to the static slot, so this assignment is what lets later calls skip the
      // generation.
      name = n;
    }
    return name;
  }
  // Finds the curve by comparing names, then returns the public key EcKey stored for it. Calling
  // EcKey first also ensures that the pair exists for the current token generation. A name
  // belonging to neither curve gives empty bytes.
  Bytes EcSpki(const Bytes &name) {
    for (int c : {EC_CURVE_P_256, EC_CURVE_P_384})
      if (EcKey(c) == name) return spkis_[c];
    return {};
  }

  // Needs both a zero exit status and the expected text in either stream. argv must hold at least
  // two entries, since argv[1] labels the failure message.
  bool Verifies(const std::vector<std::string> &argv, const char *expect) {
    auto r = thkq::test::Run(argv);
    EXPECT_EQ(r.status, 0) << argv[1] << ": " << r.out << r.err;
    return r.status == 0 && (r.out + r.err).find(expect) != std::string::npos;
  }

  // Writes a PEM copy beside the DER file and returns its path: RSA.cert.der gives
  // RSA.cert.der.pem.
  std::string Pem(const std::string &der) {
    std::string pem = der + ".pem";
    Openssl({"x509", "-inform", "DER", "-in", der, "-out", pem});
    return pem;
  }

  // Static like the names cached in EcKey. Were it a plain member, a later test would find the
  // name cached but its public key empty.
  static Bytes spkis_[3];
  TempDir dir_;
};
Bytes LunaSign::spkis_[3];

TEST_F(LunaSign, CertificateAndCrlSignedByTheIssuersKeyVerify) {
  for (auto &k : Keys()) {
    SCOPED_TRACE(k.label);
    ASSERT_NE(k.pub.key, nullptr);
    // A different key of the same kind, so the DER already names a fitting algorithm but its
    // signature cannot verify against k.pub until the token replaces it.
    Pkey other = Throwaway(k.pub.key);
    ASSERT_NE(other.key, nullptr);
    Bytes unsignedCert = MakeCert(k.name, k.pub.key, other.key, k.md);
    ASSERT_FALSE(unsignedCert.empty());

    CertObject cert = nullptr;
    ASSERT_EQ(CreateCertObject(&cert), 0);
    ITEM in = reqtest::Item(unsignedCert);
    ASSERT_EQ(SetCertBER(cert, &in, nullptr), 0);
    ASSERT_EQ(LunaSignCert(cert, h_), CKR_OK);
    ITEM der = {};
    ASSERT_EQ(GetCertDER(&der, cert, nullptr), 0);
    // Copied before the certificate object is destroyed, so nothing below reads through der,
    // whatever owns its bytes.
    Bytes signedCert = reqtest::ItemBytes(der);
    DestroyCertObject(&cert);

    // The toBeSigned and its algorithm stay; the signature is the token's.
    auto before = reqtest::Children(unsignedCert), after = reqtest::Children(signedCert);
    // A certificate is a SEQUENCE of toBeSigned, signatureAlgorithm and signature, so the indexes
    // 0 and 2 used below are the signed body and the signature.
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(ToHex(after[0]), ToHex(before[0]));
    EXPECT_NE(ToHex(after[2]), ToHex(before[2]));
    if (EVP_PKEY_get_base_id(k.pub.key) == EVP_PKEY_RSA) {
      // The BIT STRING's value begins with its count of unused bits, hence 256 + 1 = 257 bytes.
      // Only RSA is checked, because DSA and ECDSA signatures are two DER INTEGERs whose length
      // varies from one signature to the next.
      EXPECT_EQ(reqtest::Value(after[2]).size(), k.sigLen + 1);
    }
    std::string certFile = dir_.file(std::string(k.label) + ".cert.der");
    WriteBytes(certFile, signedCert);
    std::string pem = Pem(certFile);
    // The certificate is its own trust anchor. Without -check_ss_sig, openssl does not check the
    // signature of a self-signed root, and this test would prove nothing about the token's
    // signature.
    EXPECT_TRUE(Verifies({"openssl", "verify", "-check_ss_sig", "-CAfile", pem, pem}, "OK"));

    Bytes unsignedCrl = MakeCrl(k.name, other.key, k.md);
    ASSERT_FALSE(unsignedCrl.empty());
    CRLObject crl = nullptr;
    ASSERT_EQ(CreateCRLObject(&crl), 0);
    in = reqtest::Item(unsignedCrl);
    ASSERT_EQ(SetCRL_BER(crl, &in, nullptr), 0);
    ASSERT_EQ(LunaSignCRL(crl, h_), CKR_OK);
    ASSERT_EQ(GetCRL_DER(&der, crl, nullptr), 0);
    Bytes signedCrl = reqtest::ItemBytes(der);
    DestroyCRLObject(&crl);
    EXPECT_EQ(ToHex(reqtest::Children(signedCrl)[0]), ToHex(reqtest::Children(unsignedCrl)[0]));
    std::string crlFile = dir_.file(std::string(k.label) + ".crl.der");
    WriteBytes(crlFile, signedCrl);
    // The certificate made above serves as the issuer here, so the CRL is verified with the same
    // token key.
    EXPECT_TRUE(Verifies({"openssl", "crl", "-inform", "DER", "-in", crlFile, "-CAfile", pem,
                          "-noout"},
                         "verify OK"));
  }
}

TEST_F(LunaSign, KeyNamedByTheCallerSignsForAnotherIssuer) {
  auto keys = Keys();
  reqtest::Name rsa(token_.subject());
  // No key on the token carries this name, so signing by the issuer's name has to fail and the key
  // must be named separately.
  Bytes issuer = NameDer("/C=US/O=Sign Test/CN=Issuer Without Key");
  Pkey other = Throwaway(keys[0].pub.key);

  Bytes certDer = MakeCert(issuer, keys[0].pub.key, other.key, EVP_sha256());
  CertObject cert = nullptr;
  ASSERT_EQ(CreateCertObject(&cert), 0);
  ITEM in = reqtest::Item(certDer);
  ASSERT_EQ(SetCertBER(cert, &in, nullptr), 0);
  // Looks the key up by the certificate's issuer. The next call signs the same object, which shows
  // that the refusal leaves it usable.
  EXPECT_EQ(LunaSignCert(cert, h_), CK_RV{TK_NOT_FOUND});
  ASSERT_EQ(LunaSignCertWithDifferentIssuer(cert, rsa.obj, h_), CKR_OK);
  ITEM der = {};
  ASSERT_EQ(GetCertDER(&der, cert, nullptr), 0);
  Bytes signedCert = reqtest::ItemBytes(der);
  DestroyCertObject(&cert);
  // d2i_X509 moves the pointer it is given past the parsed bytes, so it gets a copy; p is set anew
  // before the CRL is parsed.
  const unsigned char *p = signedCert.data();
  X509 *x = d2i_X509(nullptr, &p, static_cast<long>(signedCert.size()));
  ASSERT_NE(x, nullptr);
  // Checks the signature against the key alone. The issuer has no certificate here from which
  // openssl verify could build a chain.
  EXPECT_EQ(X509_verify(x, keys[0].pub.key), 1);
  X509_free(x);

  Bytes crlDer = MakeCrl(issuer, other.key, EVP_sha256());
  CRLObject crl = nullptr;
  ASSERT_EQ(CreateCRLObject(&crl), 0);
  in = reqtest::Item(crlDer);
  ASSERT_EQ(SetCRL_BER(crl, &in, nullptr), 0);
  EXPECT_EQ(LunaSignCRL(crl, h_), CK_RV{TK_NOT_FOUND});
  ASSERT_EQ(LunaSignCRLWithDifferentIssuer(crl, rsa.obj, h_), CKR_OK);
  ASSERT_EQ(GetCRL_DER(&der, crl, nullptr), 0);
  Bytes signedCrl = reqtest::ItemBytes(der);
  DestroyCRLObject(&crl);
  p = signedCrl.data();
  X509_CRL *c = d2i_X509_CRL(nullptr, &p, static_cast<long>(signedCrl.size()));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(X509_CRL_verify(c, keys[0].pub.key), 1);
  X509_CRL_free(c);
}

TEST_F(LunaSign, RequestsSignedWithEverySignatureNumberOfTheKeyVerify) {
  auto keys = Keys();
  // Each entry pairs an index into Keys() with a signature number. The digest need not match the
  // curve: {3, 26} signs with the P-384 key under the number that goes with SHA-256 in Keys().
  const struct {
    size_t key;
    int number;
  } cases[] = {{0, 13}, {0, 23}, {0, 24}, {0, 25}, {1, 14}, {1, 15}, {1, 16},
               {2, 17}, {2, 26}, {3, 26}, {3, 27}};
  for (const auto &c : cases) {
    TokenKey &k = keys[c.key];
    SCOPED_TRACE(std::string(k.label) + " " + std::to_string(c.number));
    reqtest::Name name(k.name);
    Bytes spkiBytes = reqtest::PublicDer(k.pub.key);
    ITEM spki = reqtest::Item(spkiBytes);
    OutItem info, request;
    ASSERT_EQ(EncodeUnsignedPKCSRequestAlloc(&info.item, name.obj, &spki, nullptr, 0), 0);
    ASSERT_EQ(LunaSignDERAlloc(&request.item, &info.item, name.obj, c.number, h_), CKR_OK);
    auto parts = reqtest::Children(request.bytes());
    ASSERT_EQ(parts.size(), 3u);
    // The signer wraps the encoded info as it stands; a changed byte would mean that something
    // other than the caller's request was signed.
    EXPECT_EQ(ToHex(parts[0]), ToHex(info.bytes()));
    std::string file = dir_.file("req.der");
    WriteBytes(file, request.bytes());
    EXPECT_TRUE(Verifies({"openssl", "req", "-verify", "-noout", "-inform", "DER", "-in", file},
                         "verify OK"));
    if (EVP_PKEY_get_base_id(k.pub.key) == EVP_PKEY_EC) {
      // r and s as INTEGERs no longer than the curve's order.
      Bytes sig = reqtest::Value(parts[2]);
      // Skips the BIT STRING's count of unused bits; the DER of the two INTEGERs starts at the
      // second byte.
      const unsigned char *p = sig.data() + 1;
      ECDSA_SIG *es = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(sig.size() - 1));
      ASSERT_NE(es, nullptr);
      // Half the signature length is the limit for each number: 64 / 2 = 32 bytes on P-256 and 96
      // / 2 = 48 on P-384. BN_num_bytes leaves out the zero byte DER may put in front.
      EXPECT_LE(BN_num_bytes(ECDSA_SIG_get0_r(es)), static_cast<int>(k.sigLen / 2));
      EXPECT_LE(BN_num_bytes(ECDSA_SIG_get0_s(es)), static_cast<int>(k.sigLen / 2));
      ECDSA_SIG_free(es);
    }
  }
}

TEST_F(LunaSign, SignatureLengthsOfTheKeys) {
  for (auto &k : Keys()) {
    SCOPED_TRACE(k.label);
    reqtest::Name name(k.name);
    int base = EVP_PKEY_get_base_id(k.pub.key);
    CK_KEY_TYPE type = base == EVP_PKEY_RSA ? CKK_RSA : base == EVP_PKEY_DSA ? CKK_DSA : CKK_EC;
    unsigned int len = 0;
    // Despite the method's name, the result is the signature length in bytes, for example 256 for
    // the RSA key and 40 for the DSA key.
    EXPECT_EQ(GetPrivateKeyModulusBitsLen(&len, name.obj, type, h_), CKR_OK);
    EXPECT_EQ(len, k.sigLen);
  }
  reqtest::Name rsa(token_.subject());
  unsigned int len = 0;
  EXPECT_EQ(GetPrivateKeyModulusBitsLen(nullptr, rsa.obj, CKK_RSA, h_), CK_RV{TK_NULL_ARGUMENT});
  // In PKCS #11 the number 2 is Diffie-Hellman, a key type that does not sign, so it is refused as
  // such and not as a missing key.
  EXPECT_EQ(GetPrivateKeyModulusBitsLen(&len, rsa.obj, 2, h_), CK_RV{TK_UNKNOWN_SIGNATURE});
  // The name does have a key, but of type RSA: the lookup matches name and type together.
  EXPECT_EQ(GetPrivateKeyModulusBitsLen(&len, rsa.obj, CKK_DSA, h_), CK_RV{TK_NOT_FOUND});
}

TEST_F(LunaSign, EcKeyOnAnotherCurveIsRefusedBeforeSigning) {
  // A P-521 pair made straight on the token under a name of its own.
  Bytes name = NameDer("/C=US/O=Sign Test/CN=P-521");
  Bytes p521 = FromHex("06052b81040023");
  CK_BBOOL yes = CK_TRUE;
  CK_ATTRIBUTE pub[] = {{CKA_TOKEN, &yes, 1}, {CKA_VERIFY, &yes, 1},
                        {CKA_EC_PARAMS, p521.data(), p521.size()},
                        {CKA_SUBJECT, name.data(), name.size()}};
  CK_ATTRIBUTE priv[] = {{CKA_TOKEN, &yes, 1}, {CKA_PRIVATE, &yes, 1}, {CKA_SIGN, &yes, 1},
                         {CKA_SUBJECT, name.data(), name.size()}};
  CK_MECHANISM gen = {CKM_EC_KEY_PAIR_GEN, nullptr, 0};
  CK_OBJECT_HANDLE pubKey = 0, privKey = 0;
  // Calls PKCS #11 directly with the curve's own parameters. The two counts of 4 must follow the
  // lengths of the templates above.
  ASSERT_EQ(C_GenerateKeyPair(session(), &gen, pub, 4, priv, 4, &pubKey, &privKey, 0), CKR_OK);
  reqtest::Name key(name);
  unsigned int len = 0;
  EXPECT_EQ(GetPrivateKeyModulusBitsLen(&len, key.obj, CKK_EC, h_), CK_RV{LUNA_UNKNOWN_CURVE});
  // A minimal DER body is enough, because the curve is refused before the content matters.
  Bytes body = FromHex("3003020105");
  ITEM tbs = reqtest::Item(body);
  OutItem out;
  EXPECT_EQ(LunaSignDERAlloc(&out.item, &tbs, key.obj, SIG_ECDSA_SHA256, h_),
            CK_RV{LUNA_UNKNOWN_CURVE});
  EXPECT_EQ(out.item.data, nullptr);
  // Both halves are separate token objects and are removed one by one. The checks since the
  // generation are EXPECTs, so a failing one still reaches this cleanup.
  C_DestroyObject(session(), privKey, 0);
  C_DestroyObject(session(), pubKey, 0);
}

TEST_F(LunaSign, RefusalsLeaveTheObjectAsItWas) {
  auto keys = Keys();
  reqtest::Name rsa(token_.subject()), dsa(token_.dsaName());
  reqtest::Name nobody(NameDer("/C=US/O=Sign Test/CN=Nobody"));
  Bytes body = FromHex("3003020105");
  ITEM tbs = reqtest::Item(body);
  OutItem out;
  // The first three rows name an existing key but a number for another key type, the fourth a name
  // without a key, and the last two a number that is not supported.
  const struct {
    NameObject name;
    int number;
    CK_RV expect;
  } cases[] = {
      {rsa.obj, SIG_DSA_SHA1, TK_NOT_FOUND},       // the lookup asks for a DSA key
      {dsa.obj, SIG_SHA256_RSA, TK_NOT_FOUND},
      {rsa.obj, SIG_ECDSA_SHA256, TK_NOT_FOUND},
      {nobody.obj, SIG_SHA256_RSA, TK_NOT_FOUND},
      {rsa.obj, 99, TK_NOT_SUPPORTED},
      {rsa.obj, 0, TK_NOT_SUPPORTED},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(LunaSignDERAlloc(&out.item, &tbs, c.name, c.number, h_), c.expect);
    EXPECT_EQ(out.item.data, nullptr);
  }
  EXPECT_EQ(LunaSignDERAlloc(&out.item, &tbs, rsa.obj, SIG_SHA256_RSA, nullptr), CK_RV{TK_KIT_INIT});

  // A certificate signed with a name no key carries keeps its DER.
  Pkey other = Throwaway(keys[0].pub.key);
  // A complete certificate carrying the throwaway's signature, so comparing the whole DER would
  // reveal a changed signature as well as a changed body.
  Bytes original = MakeCert(token_.subject(), keys[0].pub.key, other.key, EVP_sha256());
  CertObject cert = nullptr;
  ASSERT_EQ(CreateCertObject(&cert), 0);
  ITEM in = reqtest::Item(original);
  ASSERT_EQ(SetCertBER(cert, &in, nullptr), 0);
  EXPECT_EQ(LunaSignCertWithDifferentIssuer(cert, nobody.obj, h_), CK_RV{TK_NOT_FOUND});
  ITEM der = {};
  ASSERT_EQ(GetCertDER(&der, cert, nullptr), 0);
  EXPECT_EQ(ToHex(reqtest::ItemBytes(der)), ToHex(original));
  // The same with the key name the certificate's issuer does not give.
  EXPECT_EQ(LunaSignCertWithDifferentIssuer(cert, dsa.obj, h_), CK_RV{TK_NOT_FOUND});
  // This time the token does hold a key under the name given, but a DSA one, while the
  // certificate's algorithm is RSA. The DER must survive this refusal too.
  ASSERT_EQ(GetCertDER(&der, cert, nullptr), 0);
  EXPECT_EQ(ToHex(reqtest::ItemBytes(der)), ToHex(original));
  DestroyCertObject(&cert);
}

}  // namespace
}  // namespace thkq::test
