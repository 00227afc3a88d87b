// PKCS#10 generation and encoding against the OpenSSL command line and
// libcrypto: generated requests pass `openssl req -verify` and read back with
// their subject, attributes and extensions; the private key the callback gets
// belongs to the request; an RSA request over a fixture key is byte-equal to
// the one `openssl req` wrote.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <algorithm>

#include "tests/requests/reqtest.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/requests/pkcs10.h"
#include "toolkit/x509/extlist.h"

using namespace reqtest;
using thkq::test::Openssl;
using thkq::test::Run;
using thkq::test::TempDir;

namespace {

// What the callbacks receive.
struct Collected {
  // Copies made inside the callbacks, so a test can still compare the bytes after the generating
  // call has returned.
  Bytes request, publicKey, privateKey;
  // When set, each callback still records its bytes but returns 1. A callback result of 0 means
  // accepted.
  bool refuse = false;
  static int OnRequest(const unsigned char *der, unsigned int len, void *user) {
    auto *c = static_cast<Collected *>(user);
    c->request.assign(der, der + len);
    return c->refuse ? 1 : 0;
  }
  // The public half arrives as a whole SubjectPublicKeyInfo, which is why tests compare it
  // directly with i2d_PUBKEY output. The private half is encrypted when the generating call was
  // given a password.
  static int OnKey(const unsigned char *pub, unsigned int pubLen, const unsigned char *priv,
                   unsigned int privLen, void *user) {
    auto *c = static_cast<Collected *>(user);
    c->publicKey.assign(pub, pub + pubLen);
    c->privateKey.assign(priv, priv + privLen);
    return c->refuse ? 1 : 0;
  }
  // The static functions find their object through this pointer, so a Collected has to stay where
  // it was built. A copy would still deliver its bytes to the original.
  REQUEST_OUTPUT_CALLBACK output{OnRequest, this};
  PRIVATE_KEY_CALLBACK key{OnKey, this};
};

// keyUsage (critical) and subjectAltName as libcrypto encodes them.
Bytes ExtensionsDer() {
  STACK_OF(X509_EXTENSION) *exts = sk_X509_EXTENSION_new_null();
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // No certificate or request is given as context. The two extensions below can do without one
  // because their values are spelled out in full.
  X509V3_set_ctx(&ctx, nullptr, nullptr, nullptr, nullptr, 0);
  // The stack takes over each pushed extension, so the single pop_free below releases the
  // extensions together with the stack.
  sk_X509_EXTENSION_push(exts, X509V3_EXT_conf_nid(nullptr, &ctx, NID_key_usage,
                                                   "critical,digitalSignature,keyEncipherment"));
  sk_X509_EXTENSION_push(exts, X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name,
                                                   "DNS:gen.fixture.test,email:gen@fixture.test"));
  // Starting from null makes i2d allocate the buffer, which OPENSSL_free must release. A failed
  // encoding gives n <= 0 and so an empty result.
  unsigned char *der = nullptr;
  int n = i2d_X509_EXTENSIONS(exts, &der);
  Bytes out(der, der + (n > 0 ? n : 0));
  OPENSSL_free(der);
  sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
  return out;
}

// challengePassword and an extensionRequest.
void FillAttributes(AttributesObject attrs) {
  const char pw[] = "gen-challenge";
  // An ASSERT in a helper leaves only the helper: the failure is recorded, but the calling test
  // goes on with whatever attributes were set so far.
  ASSERT_EQ(SetChallengePasswordAttribute(attrs, 19, reinterpret_cast<const unsigned char *>(pw),
                                          sizeof pw - 1, nullptr),
            0);
  Bytes exts = ExtensionsDer();
  ASSERT_EQ(AddAttributeValueBER(attrs, AT_EXTENSION_REQUEST_ATTRIBUTE, 9, exts.data(),
                                 static_cast<unsigned>(exts.size()), nullptr),
            0);
}

// The key type is detected from the DER itself, so one helper serves RSA and EC keys. The caller
// frees the result, which is null when the bytes do not parse.
EVP_PKEY *PrivateFromDer(const Bytes &der) {
  const unsigned char *p = der.data();
  return d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()));
}

// The request through `openssl req -verify` and `-text`.
std::string VerifyAndPrint(const Bytes &request) {
  TempDir dir;
  thkq::test::WriteBytes(dir.file("r.der"), request);
  // Run is used here because the check needs the exit status and both output streams. The verdict
  // is searched for in the two joined, so it does not matter which stream openssl prints it on.
  auto verify = Run({"openssl", "req", "-inform", "DER", "-in", dir.file("r.der"), "-verify",
                     "-noout"});
  EXPECT_EQ(verify.status, 0) << verify.err;
  EXPECT_NE((verify.out + verify.err).find("verify OK"), std::string::npos);
  return Openssl({"req", "-inform", "DER", "-in", dir.file("r.der"), "-text", "-noout"});
}

TEST(GenerateRequest, RSAAndECRequestsPassOpensslAndCarryTheirAttributes) {
  // The md of a row has to be the hash inside its signatureType, since the digest the generator
  // returns is compared with one computed by md.
  const struct {
    const char *what;
    // A nonzero value goes unchanged into spec.curve: 1 in the P-256 row, 2 in the P-384 row.
    int kind;  // 0 RSA, else the EC curve
    int signatureType;
    const EVP_MD *md;
  } kCases[] = {
      {"RSA 2048", 0, SIG_SHA256_RSA, EVP_sha256()},
      {"EC P-256", 1, SIG_ECDSA_SHA256, EVP_sha256()},
      {"EC P-384", 2, SIG_ECDSA_SHA384, EVP_sha384()},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    Name subject(MakeNameDer(std::string("/C=US/O=Fixture Org/CN=Generated ") + c.what));
    Attributes attrs;
    FillAttributes(attrs.obj);
    Collected got;
    // Room for either hash used here: SHA-256 fills 32 bytes and SHA-384 fills 48. digestLen says
    // how many are valid.
    unsigned char digest[64];
    unsigned int digestLen = 0;
    if (c.kind == 0) {
      Random random;
      ASSERT_EQ(GeneratePKCS_RSARequest(&got.output, digest, &digestLen, subject.obj, 0,
                                        c.signatureType, 2048, 1, attrs.obj, nullptr, 0, 0,
                                        random.obj, &got.key, nullptr, nullptr),
                0);
    } else {
      // EC generation needs the EC kind of random object. RefusalsAndUnsupportedChoices shows the
      // ordinary kind being turned down with RANDOM_E_NOT_EC.
      Random random(true);
      EC_REQUEST_SPEC spec = {};
      spec.kind = EC_REQUEST_NAMED_CURVE;
      spec.curve = static_cast<unsigned>(c.kind);
      ASSERT_EQ(GeneratePKCS_ECRequest(&got.output, digest, &digestLen, subject.obj, 0,
                                       c.signatureType, &spec, attrs.obj, nullptr, 0, 0, 0, 0,
                                       random.obj, &got.key, nullptr, nullptr),
                0);
    }
    std::string text = VerifyAndPrint(got.request);
    // The name strings follow openssl's printed layout, with spaces around the equals sign, so
    // they depend on the tool's output format as well as on the request.
    EXPECT_NE(text.find(std::string("CN = Generated ") + c.what), std::string::npos) << text;
    EXPECT_NE(text.find("O = Fixture Org"), std::string::npos);
    EXPECT_NE(text.find("challengePassword"), std::string::npos);
    EXPECT_NE(text.find("gen-challenge"), std::string::npos);
    EXPECT_NE(text.find("X509v3 Key Usage: critical"), std::string::npos);
    EXPECT_NE(text.find("Digital Signature, Key Encipherment"), std::string::npos);
    EXPECT_NE(text.find("DNS:gen.fixture.test"), std::string::npos);

    ReqPtr theirs(got.request);
    ASSERT_NE(theirs.req, nullptr);
    // The key handed to the callback and the key inside the request must be the same DER, not
    // merely equal numbers.
    EXPECT_EQ(ToHex(PublicDer(X509_REQ_get0_pubkey(theirs.req))), ToHex(got.publicKey));
    EVP_PKEY *priv = PrivateFromDer(got.privateKey);
    ASSERT_NE(priv, nullptr);
    // EVP_PKEY_eq gives 1 only for a match and 0 or a negative value otherwise, so the test
    // compares with 1 instead of testing for nonzero. The key from get0 is borrowed and must not
    // be freed, unlike priv.
    EXPECT_EQ(EVP_PKEY_eq(priv, X509_REQ_get0_pubkey(theirs.req)), 1) << "the pair belongs";
    EVP_PKEY_free(priv);
    // The reported digest covers the CertificationRequestInfo, the part that is signed, and not
    // the whole request.
    EXPECT_EQ(ToHex(Bytes(digest, digest + digestLen)), ToHex(Digest(c.md, InfoDer(theirs.req))));
  }
}

TEST(GenerateRequest, ExponentChoiceAndPasswordProtectedKey) {
  const struct {
    // A selector and not the exponent itself: 0 asks for 3 and 1 asks for 65537.
    int choice;
    unsigned long exponent;
  } kCases[] = {{0, 3}, {1, 65537}};
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.choice);
    Name subject(MakeNameDer("/CN=Exponent"));
    Random random;
    Collected got;
    const char pw[] = "key-file-password";
    // The digest outputs may be null when the caller does not want them. The password and the PBE
    // choice together make the key callback receive an encrypted key.
    ASSERT_EQ(GeneratePKCS_RSARequest(&got.output, nullptr, nullptr, subject.obj, 0,
                                      SIG_SHA256_RSA, 1024, c.choice, nullptr,
                                      reinterpret_cast<const unsigned char *>(pw), sizeof pw - 1,
                                      PBE_PKCS5_V2_SHA256_3DES, random.obj, &got.key, nullptr,
                                      nullptr),
              0);
    ReqPtr theirs(got.request);
    ASSERT_NE(theirs.req, nullptr);
    // Null asks libcrypto to allocate the number, so it has to be freed after the comparison.
    BIGNUM *e = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(X509_REQ_get0_pubkey(theirs.req), "e", &e), 1);
    EXPECT_EQ(BN_get_word(e), c.exponent);
    BN_free(e);
    // The key file the callback got opens with `openssl pkcs8` and the password.
    TempDir dir;
    // These bytes are an encrypted PKCS#8 key, which PrivateFromDer cannot read directly. They go
    // through the command line first, and k.der holds the decrypted form.
    thkq::test::WriteBytes(dir.file("k.p8"), got.privateKey);
    Openssl({"pkcs8", "-inform", "DER", "-in", dir.file("k.p8"), "-passin",
             std::string("pass:") + pw, "-outform", "DER", "-out", dir.file("k.der")});
    EVP_PKEY *priv = PrivateFromDer(thkq::test::ReadBytes(dir.file("k.der")));
    ASSERT_NE(priv, nullptr);
    EXPECT_EQ(EVP_PKEY_eq(priv, X509_REQ_get0_pubkey(theirs.req)), 1);
    EVP_PKEY_free(priv);
  }
}

// The subjectKeyIdentifier extension of a request, if any.
Bytes RequestedSKI(X509_REQ *req, bool *hasKeyUsage) {
  Bytes out;
  // libcrypto builds a new stack for each call, so it is freed here together with its elements.
  STACK_OF(X509_EXTENSION) *exts = X509_REQ_get_extensions(req);
  *hasKeyUsage = X509v3_get_ext_by_NID(exts, NID_key_usage, -1) >= 0;
  // The search starts after index -1, that is at the first extension, and -1 as a result means not
  // found. Index 0 is a valid hit, hence the test with >= 0.
  int at = X509v3_get_ext_by_NID(exts, NID_subject_key_identifier, -1);
  if (at >= 0) {
    // The decoded OCTET STRING holds the bare identifier, 20 bytes for a full SHA-1, without its
    // inner tag and length.
    ASN1_OCTET_STRING *id = static_cast<ASN1_OCTET_STRING *>(
        X509V3_EXT_d2i(X509v3_get_ext(exts, at)));
    out.assign(id->data, id->data + id->length);
    ASN1_OCTET_STRING_free(id);
  }
  sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
  return out;
}

TEST(GenerateRequest, SubjectKeyIdentifierJoinsTheRequestedExtensions) {
  // Method 1 is the full SHA-1 of the key bits. Method 2 is the shortened form of 8 bytes, worked
  // out below.
  for (int method : {1, 2}) {
    SCOPED_TRACE(method);
    Name subject(MakeNameDer("/CN=With SKI"));
    Attributes attrs;
    FillAttributes(attrs.obj);
    unsigned char *before = nullptr;
    unsigned int beforeLen = 0;
    ASSERT_EQ(GetAttributesDER(&before, &beforeLen, attrs.obj, nullptr), 0);
    // Copied before the generating call, so the comparison at the end does not depend on what the
    // pointer refers to by then.
    const Bytes callerAttributes(before, before + beforeLen);
    Random random;
    Collected got;
    ASSERT_EQ(GeneratePKCS_RSARequestWithSKI(&got.output, nullptr, nullptr, subject.obj, 0,
                                             SIG_SHA256_RSA, 1024, 1, attrs.obj, nullptr, 0, 0,
                                             method, 0, random.obj, &got.key, nullptr, nullptr),
              0);
    VerifyAndPrint(got.request);
    ReqPtr theirs(got.request);
    ASSERT_NE(theirs.req, nullptr);
    bool keyUsage = false;
    Bytes ski = RequestedSKI(theirs.req, &keyUsage);
    // Key usage comes only from the caller's own extension request. Finding it beside the
    // identifier shows that the two were merged and neither replaced the other.
    EXPECT_TRUE(keyUsage) << "the caller's extensions stay";
    // SHA-1 of the subjectPublicKey bits, by libcrypto.
    const unsigned char *bits = nullptr;
    int bitsLen = 0;
    // The pointer is borrowed from the request and covers only the key bits, without the tag, the
    // length or the count of unused bits. That is the input the identifier is hashed over.
    X509_PUBKEY_get0_param(nullptr, &bits, &bitsLen, nullptr,
                           X509_REQ_get_X509_PUBKEY(theirs.req));
    Bytes sha1 = Digest(EVP_sha1(), Bytes(bits, bits + bitsLen));
    if (method == 1) {
      EXPECT_EQ(ToHex(ski), ToHex(sha1));
    } else {
      // The last 8 of the 20 hash bytes, with the top four bits of the first replaced by 0100. A
      // first byte of B7 becomes 07 after the mask and 47 after the OR.
      Bytes last8(sha1.end() - 8, sha1.end());
      last8[0] = static_cast<unsigned char>((last8[0] & 0x0F) | 0x40);
      EXPECT_EQ(ToHex(ski), ToHex(last8));
    }
    unsigned char *after = nullptr;
    unsigned int afterLen = 0;
    ASSERT_EQ(GetAttributesDER(&after, &afterLen, attrs.obj, nullptr), 0);
    EXPECT_EQ(ToHex(Bytes(after, after + afterLen)), ToHex(callerAttributes))
        << "the caller's attributes are copied, not changed";
  }
}

// openssl's request of the rsa2048 fixture key, its subject and key, and
// that key as a kit object.
struct FixtureRequest {
  // Members are initialised in the order they are declared, and each step uses earlier ones: the
  // bytes feed req, req feeds subject and spki, and spkiItem points into spki. Reordering them
  // would read members not yet built.
  Bytes theirs = Fixture("req-rsa.der");
  ReqPtr req{theirs};
  // A fixture that did not parse leaves req.req null. Empty bytes then stand in, so nothing
  // dereferences it, and ready stays false.
  Name subject{req.req ? NameDer(X509_REQ_get_subject_name(req.req)) : Bytes{}};
  Bytes spki = req.req ? PublicDer(X509_REQ_get0_pubkey(req.req)) : Bytes{};
  ITEM spkiItem = Item(spki);
  B_KEY_OBJ priv = nullptr;
  // A constructor cannot use ASSERT macros, which return from the function, so the outcome is kept
  // here and each test asserts it before using the rest.
  bool ready = false;
  FixtureRequest() {
    EVP_PKEY *key = FixtureKey("rsa2048");
    Bytes p8 = Pkcs8(key);
    EVP_PKEY_free(key);
    ITEM p8Item = Item(p8);
    // The chain stops at the first failure, so the key info is set only on an object that was
    // created.
    ready = req.req && B_CreateKeyObject(&priv) == 0 &&
            B_SetKeyInfo(priv, KI_PKCS_RSAPrivateBER, reinterpret_cast<POINTER>(&p8Item)) == 0;
  }
  ~FixtureRequest() { B_DestroyKeyObject(&priv); }
  // A copy would point its spkiItem into the other object's bytes and destroy the same key object
  // twice.
  FixtureRequest(const FixtureRequest &) = delete;
  FixtureRequest &operator=(const FixtureRequest &) = delete;
};

TEST(EncodePKCSRequest, RSARequestIsByteEqualToOpenssls) {
  FixtureRequest f;
  ASSERT_TRUE(f.ready);
  // An attributes object holding an explicitly empty SET must encode exactly like no object at
  // all, so the loop runs the same checks on both.
  Attributes empty;
  ITEM emptySet = EMPTY_SET;
  ASSERT_EQ(SetAttributesDER(empty.obj, &emptySet, nullptr), 0);
  // The cast gives both list elements one type. A bare nullptr beside an AttributesObject would
  // leave the list type undeducible.
  for (AttributesObject attrs : {static_cast<AttributesObject>(nullptr), empty.obj}) {
    ITEM mine = {nullptr, 0};
    // Byte equality can be asked for because this RSA signature has no random input: the same info
    // and key give the same bytes. An ECDSA signature could not be compared this way.
    ASSERT_EQ(EncodePKCSRequestAlloc(&mine, nullptr, nullptr, f.subject.obj, &f.spkiItem, f.priv, attrs,
                                     SIG_SHA256_RSA, 0, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(ToHex(Take(&mine)), ToHex(f.theirs));
    ITEM info = {nullptr, 0};
    // The unsigned encoder stops at the info, so its output is compared with the inner part of
    // openssl's request.
    ASSERT_EQ(EncodeUnsignedPKCSRequestAlloc(&info, f.subject.obj, &f.spkiItem, attrs, 0), 0);
    EXPECT_EQ(ToHex(Take(&info)), ToHex(InfoDer(f.req.req)));
  }
  // Shared by the three refusals below, so the last check shows that none of them left a block
  // behind.
  ITEM out = {nullptr, 0};
  EXPECT_EQ(EncodeUnsignedPKCSRequestAlloc(&out, f.subject.obj, &f.spkiItem, nullptr, 3),
            TK_VERSION_MISMATCH);
  EXPECT_EQ(EncodePKCSRequestAlloc(&out, nullptr, nullptr, f.subject.obj, &f.spkiItem, f.priv, nullptr,
                                   SIG_SHA256_RSA, 3, nullptr, nullptr, nullptr),
            TK_VERSION_MISMATCH);
  // The version is a valid 0 here, so the unknown signature type is the only thing left to refuse.
  EXPECT_EQ(EncodePKCSRequestAlloc(&out, nullptr, nullptr, f.subject.obj, &f.spkiItem, f.priv, nullptr,
                                   99, 0, nullptr, nullptr, nullptr),
            TK_UNKNOWN_SIGNATURE);
  EXPECT_EQ(out.data, nullptr);
}

// The record's fields by name give the positional forms' requests: the
// fixture key's request is openssl's byte for byte, the [3] form is the V3
// encoder's, and a generated request verifies with libcrypto, its digest
// output over its info and its key the one handed to the callback.
TEST(RequestRecord, FieldsByNameMakeThePositionalFormsRequests) {
  FixtureRequest f;
  ASSERT_TRUE(f.ready);

  unsigned char digest[PKCS10_DIGEST_MAX] = {};
  unsigned int digestLen = 0;
  // Fields that are not named start as zero or null, so this record has no attributes and no
  // extensions.
  CERT_REQUEST_SPEC r = {.subject = f.subject.obj, .version = 0, .signatureType = SIG_SHA256_RSA,
                         .digest = digest, .digestLen = &digestLen};
  ITEM mine = {nullptr, 0};
  ASSERT_EQ(EncodeSignedPKCSRequest(&r, &f.spkiItem, f.priv, &mine), 0);
  EXPECT_EQ(ToHex(Take(&mine)), ToHex(f.theirs));
  // The digest must be read before the record is used again, since later calls write into the same
  // buffer.
  EXPECT_EQ(ToHex(Bytes(digest, digest + digestLen)),
            ToHex(Digest(EVP_sha256(), InfoDer(f.req.req))));

  Bytes exts = ExtensionsDer();
  ExtensionsListObject list = nullptr;
  ITEM extsItem = Item(exts);
  ASSERT_EQ(CreateExtensionsListFromBER(&list, &extsItem), 0);
  // The flag, the list and version 2 together turn the same record into the form with extensions
  // under tag 3. The other fields stay as they were.
  r.withExtensions = 1;
  r.extensions = list;
  r.version = 2;
  ITEM v3 = {nullptr, 0}, positional = {nullptr, 0};
  ASSERT_EQ(EncodeSignedPKCSRequest(&r, &f.spkiItem, f.priv, &v3), 0);
  // Same list, key and version as the record form above. The list is destroyed only after both
  // encoders have used it.
  ASSERT_EQ(EncodePKCSRequestV3Alloc(&positional, nullptr, nullptr, f.subject.obj, &f.spkiItem, f.priv,
                                     nullptr, list, SIG_SHA256_RSA, 2, nullptr, nullptr),
            0);
  EXPECT_EQ(ToHex(Take(&v3)), ToHex(Take(&positional)));
  DestroyExtensionsListObject(&list);

  Random random;
  Collected got;
  KEY_GEN_SPEC spec = {};
  spec.kind = KEYGEN_RSA;
  spec.modulusBits = 1024;
  spec.exponentChoice = 1;
  // No output callback is named, because the request comes back through the ITEM. Only the new key
  // pair goes to got, and got.request stays empty.
  const CERT_REQUEST_SPEC generate = {
      .keySpec = &spec, .format = REQUEST_FORMAT_PKCS10, .subject = f.subject.obj,
      .signatureType = SIG_SHA256_RSA, .skiMethod = 1, .digest = digest,
      .digestLen = &digestLen, .keyCallback = &got.key, .random = random.obj};
  ITEM request = {nullptr, 0};
  ASSERT_EQ(GenerateKeyAndRequest(&generate, &request), 0);
  const Bytes made = Take(&request);
  ReqPtr back(made);
  ASSERT_NE(back.req, nullptr);
  // Checks the request against the key it carries itself, which proves that the matching private
  // key signed it.
  EXPECT_EQ(X509_REQ_verify(back.req, X509_REQ_get0_pubkey(back.req)), 1);
  EXPECT_EQ(ToHex(PublicDer(X509_REQ_get0_pubkey(back.req))), ToHex(got.publicKey));
  EXPECT_EQ(ToHex(Bytes(digest, digest + digestLen)), ToHex(Digest(EVP_sha256(), InfoDer(back.req))));
  STACK_OF(X509_EXTENSION) *requested = X509_REQ_get_extensions(back.req);
  ASSERT_NE(requested, nullptr);
  // The record named no attributes or extensions, so the identifier shows that skiMethod alone is
  // enough to create an extension request.
  EXPECT_GE(X509v3_get_ext_by_NID(requested, NID_subject_key_identifier, -1), 0);
  sk_X509_EXTENSION_pop_free(requested, X509_EXTENSION_free);
}

TEST(EncodePKCSRequest, V3FormCarriesTheExtensionsUnderTag3) {
  Name subject(MakeNameDer("/CN=V3 Form"));
  Attributes attrs;
  const char pw[] = "v3-challenge";
  ASSERT_EQ(SetChallengePasswordAttribute(attrs.obj, 19,
                                          reinterpret_cast<const unsigned char *>(pw),
                                          sizeof pw - 1, nullptr),
            0);
  Bytes exts = ExtensionsDer();
  ExtensionsListObject list = nullptr;
  ITEM extsItem = Item(exts);
  ASSERT_EQ(CreateExtensionsListFromBER(&list, &extsItem), 0);
  Random random;
  Collected got;
  // Attributes and an extension list are both passed, so the info gets both optional fields and
  // the count of five below holds.
  ASSERT_EQ(GeneratePKCS_RSARequestV3(&got.output, nullptr, nullptr, subject.obj, 2,
                                      SIG_SHA256_RSA, 1024, 1, attrs.obj, list, nullptr, 0, 0,
                                      random.obj, &got.key, nullptr, nullptr),
            0);
  // The request is taken apart by hand because its info has a fifth field, which the standard
  // PKCS#10 structure does not have.
  auto parts = Children(got.request);
  ASSERT_EQ(parts.size(), 3u);
  auto info = Children(parts[0]);
  // In order: version, subject, public key, attributes under [0] and extensions under [3].
  ASSERT_EQ(info.size(), 5u);
  EXPECT_EQ(ToHex(info[0]), "020102");
  EXPECT_EQ(ToHex(info[2]), ToHex(got.publicKey));
  EXPECT_EQ(info[3][0], 0xA0);
  EXPECT_EQ(info[4][0], 0xA3);
  // The contents match those of the Extensions SEQUENCE itself, so tag A3 replaces the SEQUENCE
  // tag 30 and does not wrap it. A wrapped form would show one extra 30 header here.
  EXPECT_EQ(ToHex(ContentsOf(info[4])), ToHex(ContentsOf(exts)));
  // The signature over the info, checked by libcrypto.
  const unsigned char *p = got.publicKey.data();
  EVP_PKEY *pub = d2i_PUBKEY(nullptr, &p, static_cast<long>(got.publicKey.size()));
  ASSERT_NE(pub, nullptr);
  Bytes bits = Value(parts[2]);
  ASSERT_FALSE(bits.empty());
  // The first octet of a BIT STRING counts its unused bits. It must be 0 for a signature and is
  // dropped before verifying.
  EXPECT_EQ(bits[0], 0);
  EXPECT_TRUE(VerifyWith(pub, parts[0], Bytes(bits.begin() + 1, bits.end())));
  EVP_PKEY_free(pub);
  DestroyExtensionsListObject(&list);
}

TEST(GenerateRequest, RefusalsAndUnsupportedChoices) {
  Name subject(MakeNameDer("/CN=Refused"));
  Random random, ecRandom(true);
  Collected refusing;
  refusing.refuse = true;
  Collected got;
  // One callback refuses and the other accepts in each of these two calls, so the status tells
  // which refusal was reported.
  EXPECT_EQ(GeneratePKCS_RSARequest(&refusing.output, nullptr, nullptr, subject.obj, 0,
                                    SIG_SHA256_RSA, 1024, 1, nullptr, nullptr, 0, 0, random.obj,
                                    &got.key, nullptr, nullptr),
            TK_OUTPUT_CALLBACK);
  EXPECT_EQ(GeneratePKCS_RSARequest(&got.output, nullptr, nullptr, subject.obj, 0, SIG_SHA256_RSA,
                                    1024, 1, nullptr, nullptr, 0, 0, random.obj, &refusing.key,
                                    nullptr, nullptr),
            TK_STORE_CALLBACK);

  KEY_GEN_SPEC rsa = {};
  rsa.kind = KEYGEN_RSA;
  rsa.modulusBits = 1024;
  rsa.exponentChoice = 1;
  // A copy of the valid RSA spec that differs only in its kind, so nothing else can cause the
  // refusal.
  KEY_GEN_SPEC unknown = rsa, explicitEC = {};
  unknown.kind = 7;
  explicitEC.kind = KEYGEN_EC_PARAMETERS;
  ITEM request = {nullptr, 0};
  const struct {
    const char *what;
    const KEY_GEN_SPEC *spec;
    int format;
    int status;
  } kCases[] = {
      {"unknown key kind", &unknown, REQUEST_FORMAT_PKCS10, TK_NOT_SUPPORTED},
      {"unknown format", &rsa, 4, TK_NOT_SUPPORTED},
      {"explicit EC parameters", &explicitEC, REQUEST_FORMAT_PKCS10, TK_KIT_METHOD_UNAVAILABLE},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(GenerateCertificateRequest(&request, nullptr, nullptr, subject.obj, 0,
                                         SIG_SHA256_RSA, c.spec, nullptr, nullptr, 0, 0, c.format,
                                         nullptr, 0, 0, random.obj, nullptr, nullptr, nullptr),
              c.status);
    EXPECT_EQ(request.data, nullptr);
  }

  EC_REQUEST_SPEC ec = {};
  ec.kind = EC_REQUEST_NAMED_CURVE;
  ec.curve = 1;
  // Fixes everything except the random object and the spec, so each status below comes from one of
  // those two.
  auto ecCall = [&](RandomObject r, const EC_REQUEST_SPEC *spec) {
    return GeneratePKCS_ECRequest(&got.output, nullptr, nullptr, subject.obj, 0, SIG_ECDSA_SHA256,
                                  spec, nullptr, nullptr, 0, 0, 0, 0, r, nullptr, nullptr,
                                  nullptr);
  };
  EXPECT_EQ(ecCall(random.obj, &ec), RANDOM_E_NOT_EC);
  EXPECT_EQ(ecCall(nullptr, &ec), TK_NULL_ARGUMENT);
  // All three keep the valid curve number and change only the kind. An unrecognised kind is a bad
  // argument, while the other two are reported as an unavailable method.
  EC_REQUEST_SPEC odd = ec, ber = ec, generate = ec;
  odd.kind = 3;
  ber.kind = EC_REQUEST_PARAMETERS_BER;
  generate.kind = EC_REQUEST_GENERATE;
  EXPECT_EQ(ecCall(ecRandom.obj, &odd), TK_BAD_ARGUMENT);
  EXPECT_EQ(ecCall(ecRandom.obj, &ber), TK_KIT_METHOD_UNAVAILABLE);
  EXPECT_EQ(ecCall(ecRandom.obj, &generate), TK_KIT_METHOD_UNAVAILABLE);
}

// New DSA parameters: p and q of the FIPS 186-4 lengths and g of order q,
// as libcrypto's arithmetic finds them; each call new ones.
TEST(GenerateDSAParameter, FipsSizesCheckedByLibcrypto) {
  Random random;
  // Reads the bytes as a big-endian number into a new BIGNUM that the caller frees.
  auto bn = [](const ITEM &i) { return BN_bin2bn(i.data, static_cast<int>(i.len), nullptr); };
  Bytes earlier;
  for (int round = 0; round < 2; ++round) {
    ITEM p{}, q{}, g{};
    ASSERT_EQ(GenerateDSAParameterAlloc(&p, &q, &g, 1024, random.obj, nullptr, nullptr), 0);
    BIGNUM *bp = bn(p), *bq = bn(q), *bg = bn(g), *r = BN_new();
    BN_CTX *ctx = BN_CTX_new();
    EXPECT_EQ(BN_num_bits(bp), 1024);
    EXPECT_EQ(BN_num_bits(bq), 160);
    // BN_check_prime gives 1 for a probable prime, 0 for a composite and -1 on error, hence the
    // exact comparison.
    EXPECT_EQ(BN_check_prime(bq, ctx, nullptr), 1);
    // Since q is prime, g^q mod p = 1 means that the order of g is q for any g other than 1.
    ASSERT_EQ(BN_mod_exp(r, bg, bq, bp, ctx), 1);
    EXPECT_TRUE(BN_is_one(r));
    for (BIGNUM *b : {bp, bq, bg, r}) BN_free(b);
    BN_CTX_free(ctx);
    Bytes prime(p.data, p.data + p.len);
    // In the first round earlier is empty, so the check really bites in the second, where two
    // primes from one random object are compared.
    EXPECT_NE(prime, earlier);
    earlier = prime;
    for (ITEM *i : {&p, &q, &g}) T_free(i->data);
  }
  ITEM p{}, q{}, g{};
  const struct {
    const char *what;
    // A pointer, so that a row can pass null for this output while q and g remain valid and can
    // still be checked.
    ITEM *p;
    unsigned int bits;
    RandomObject random;
    int status;
  } kCases[] = {
      {"below FIPS 186-4", &p, 512, random.obj, TK_BAD_ARGUMENT},
      {"between the sizes", &p, 1536, random.obj, TK_BAD_ARGUMENT},
      {"no output", nullptr, 1024, random.obj, TK_NULL_ARGUMENT},
      {"no random object", &p, 1024, nullptr, TK_RANDOM_FAILURE},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(GenerateDSAParameterAlloc(c.p, &q, &g, c.bits, c.random, nullptr, nullptr), c.status);
    EXPECT_EQ(q.data, nullptr);
    EXPECT_EQ(g.data, nullptr);
  }
}

TEST(EncodeECPublicKeyWithNamedOID, MatchesOpensslsKeyInfo) {
  const Bytes theirs = Fixture("ec-p256.pub.der");
  auto parts = Children(theirs);
  ASSERT_EQ(parts.size(), 2u);
  // The algorithm part holds two elements, the key type and then the curve OID. Index 1 is the OID
  // with its header.
  Bytes curve = Children(parts[0])[1];
  Bytes bits = Value(parts[1]);  // 00, then the point
  // The point moves from a BIT STRING into an OCTET STRING: the unused-bits octet goes and tag 04
  // is put in front. An uncompressed P-256 point of 65 bytes then starts 04 41 04, the last 04
  // belonging to the point.
  Bytes point = Tlv(0x04, Bytes(bits.begin() + 1, bits.end()));
  ITEM curveItem = Item(curve), pointItem = Item(point), out = {nullptr, 0};
  ASSERT_EQ(EncodeECPublicKeyWithNamedOIDAlloc(&out, &curveItem, &pointItem), 0);
  EXPECT_EQ(ToHex(Take(&out)), ToHex(theirs));
  // An ITEM without data and a null ITEM pointer must both be reported as a null argument.
  ITEM empty = {nullptr, 0};
  EXPECT_EQ(EncodeECPublicKeyWithNamedOIDAlloc(&out, &empty, &pointItem), TK_NULL_ARGUMENT);
  EXPECT_EQ(EncodeECPublicKeyWithNamedOIDAlloc(&out, &curveItem, nullptr), TK_NULL_ARGUMENT);
}

TEST(CopyAndAddSKIToAttributes, CreatesTheObjectWhenNoneIsGiven) {
  const Bytes spki = Fixture("rsa2048.pub.der");
  ITEM key = Item(spki);
  AttributesObject made = nullptr;
  // With no source object, the result holds just the new extension request, so the list read back
  // below must count exactly one extension.
  ASSERT_EQ(CopyAndAddSKIToAttributesAlloc(&made, nullptr, &key, 1, 0, nullptr), 0);
  ASSERT_NE(made, nullptr);
  ExtensionsListObject list = nullptr;
  ASSERT_EQ(CreateExtensionsListObject(&list), 0);
  ASSERT_EQ(GetExtensionRequestAttribute(list, made, nullptr), 0);
  unsigned int count = 0;
  EXPECT_EQ(GetExtensionsListCount(&count, list), 0);
  EXPECT_EQ(count, 1u);
  DestroyExtensionsListObject(&list);
  // made is passed again to the failing call below, so it has to be destroyed first or the earlier
  // object would be lost.
  DestroyAttributesObject(&made);
  EXPECT_EQ(CopyAndAddSKIToAttributesAlloc(nullptr, nullptr, &key, 1, 0, nullptr),
            TK_NULL_ARGUMENT);
  // Method 3 is outside the methods 1 and 2 used above and must fail without creating an object.
  EXPECT_NE(CopyAndAddSKIToAttributesAlloc(&made, nullptr, &key, 3, 0, nullptr), 0);
  EXPECT_EQ(made, nullptr) << "a failure leaves nothing behind";
}

}  // namespace
