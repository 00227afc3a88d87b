// CRMF requests against libcrypto and the OpenSSL command line: messages made
// by `openssl cmp -cmd ir -reqout` (its in-process mock server, no network)
// and by OSSL_CRMF_MSG decode with their proof of possession verified; ours
// are read back by d2i_OSSL_CRMF_MSGS with OSSL_CRMF_MSGS_verify_popo.
#include <gtest/gtest.h>
#include <openssl/crmf.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "tests/requests/reqtest.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/requests/crmf.h"
#include "toolkit/requests/pkcs10.h"
#include "toolkit/x509/extlist.h"

using namespace reqtest;
using thkq::test::FromHex;
using thkq::test::Run;
using thkq::test::TempDir;

namespace {

// id-regCtrl-regToken and id-regInfo-utf8Pairs (contents octets).
const char kRegToken[] = "2B06010505070501 01", kUtf8Pairs[] = "2B06010505070502 01";

// The first CertReqMsg of the ir PKIMessage `openssl cmp` writes with -reqout.
Bytes CmpCertReqMsg(const std::string &key, const std::vector<std::string> &more) {
  TempDir dir;
  std::vector<std::string> args = {
      "openssl", "cmp", "-cmd", "ir", "-use_mock_srv", "-ref", "1234", "-secret", "pass:test",
      "-srv_ref", "1234", "-srv_secret", "pass:test", "-newkey", FixturePath(key + ".key.pem"),
      "-subject",
      "/O=Fixture Org/CN=CMP Request", "-reqout", dir.file("ir.der"), "-rsp_cert",
      FixturePath("ee-valid.cert.pem"), "-certout", dir.file("out.pem"), "-disable_confirm"};
  args.insert(args.end(), more.begin(), more.end());
  // The mock server's answer does not matter (it may refuse): the request is
  // written before it is sent.
  Run(args);
  Bytes message = thkq::test::ReadBytes(dir.file("ir.der"));
  // Children gives the elements inside a DER value, so the walk goes from PKIMessage to its body,
  // then to the CertReqMessages sequence, then to the first CertReqMsg.
  auto parts = Children(message);  // header, body [0], protection...
  // If the command wrote no usable message the walk stops with an empty vector, which the calling
  // test reports through ASSERT_FALSE(msg.empty()) instead of indexing past the end of a list.
  if (parts.size() < 2) return {};
  auto reqs = Children(parts[1]);  // [0] { CertReqMessages }
  if (reqs.empty()) return {};
  auto msgs = Children(reqs[0]);
  return msgs.empty() ? Bytes{} : msgs[0];
}

// Owns a fixture key for one scope and frees it at the end. Pass the raw pointer on as key.key and
// do not copy the struct, because a copy would free the same key again.
struct KeyPtr {
  EVP_PKEY *key;
  explicit KeyPtr(const std::string &name) : key(FixtureKey(name)) {}
  ~KeyPtr() { EVP_PKEY_free(key); }
};

// d2i_X509_NAME moves the pointer it is given past the bytes it read, hence the local p. The
// caller owns the returned name; a parse failure gives null.
X509_NAME *ParseName(const Bytes &der) {
  const unsigned char *p = der.data();
  return d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size()));
}

// A CertReqMsg built with libcrypto.
struct Built {
  // A default Built is the complete, correctly signed message; the refusal test changes a field or
  // two at a time to get its variants.
  int popo = OSSL_CRMF_POPO_SIGNATURE;
  // When false the template carries no public key, although the key passed to BuildMessage is
  // still there for signing.
  bool withKey = true;
  // When false the issuer, serial, validity, both extensions, the regToken control and the
  // utf8Pairs regInfo are all left out.
  bool full = true;
  time_t notBefore = 1735732800, notAfter = 1767268800;  // 2025-01-01, 2026-01-01 12:00 UTC
  std::string subject = "/C=US/O=Fixture Org/CN=Built Request";
};

// Fills the template and controls first and adds the proof of possession last, since a signature
// proof covers the encoded CertRequest: anything changed in it afterwards would no longer match.
// The message owns what set0 and push0 calls receive, while the names, serial and strings stay
// with this function and are freed here.
Bytes BuildMessage(EVP_PKEY *key, const Built &b) {
  OSSL_CRMF_MSG *msg = OSSL_CRMF_MSG_new();
  OSSL_CRMF_MSG_set_certReqId(msg, 7);
  Bytes subjectDer = MakeNameDer(b.subject), issuerDer = MakeNameDer("/O=Fixture Org/CN=Fixture CA");
  X509_NAME *subject = ParseName(subjectDer), *issuer = ParseName(issuerDer);
  ASN1_INTEGER *serial = ASN1_INTEGER_new();
  // The top bit of the first octet is set, so DER puts a 00 in front of it.
  // LibcryptoMessageGivesEveryField expects 8090A0B0C0, which shows that the decoder drops that
  // sign octet.
  ASN1_INTEGER_set_uint64(serial, 0x8090A0B0C0ULL);
  OSSL_CRMF_CERTTEMPLATE_fill(OSSL_CRMF_MSG_get0_tmpl(msg), b.withKey ? key : nullptr, subject,
                              b.full ? issuer : nullptr, b.full ? serial : nullptr);
  if (b.full) {
    // set0 takes over both ASN1_TIME objects, so they must not be freed here.
    OSSL_CRMF_MSG_set0_validity(msg, ASN1_TIME_set(nullptr, b.notBefore),
                                ASN1_TIME_set(nullptr, b.notAfter));
    // X509V3_EXT_conf_nid wants a context even for plain text values; this one has no
    // configuration database and no certificates, which is enough for a DNS name and key usage
    // bits.
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, nullptr, nullptr, nullptr, nullptr, 0);
    OSSL_CRMF_MSG_push0_extension(
        msg, X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "DNS:built.fixture.test"));
    OSSL_CRMF_MSG_push0_extension(
        msg, X509V3_EXT_conf_nid(nullptr, &ctx, NID_key_usage, "critical,digitalSignature"));
    ASN1_UTF8STRING *token = ASN1_UTF8STRING_new();
    ASN1_STRING_set(token, "token-42", -1);
    // set1 stores a copy, so token is still ours and is freed below, as is pairs.
    OSSL_CRMF_MSG_set1_regCtrl_regToken(msg, token);
    ASN1_UTF8STRING *pairs = ASN1_UTF8STRING_new();
    ASN1_STRING_set(pairs, "name?value%", -1);
    OSSL_CRMF_MSG_set1_regInfo_utf8Pairs(msg, pairs);
    ASN1_UTF8STRING_free(token);
    ASN1_UTF8STRING_free(pairs);
  }
  if (b.popo != OSSL_CRMF_POPO_NONE) {
    // The key is used here even when withKey is false. For the signature method it makes the
    // signature over the CertRequest; regInfo lies outside the signed part.
    EXPECT_EQ(OSSL_CRMF_MSG_create_popo(b.popo, msg, key, EVP_sha256(), nullptr, nullptr), 1);
  }
  unsigned char *der = nullptr;
  int n = i2d_OSSL_CRMF_MSG(msg, &der);
  // A failed encoding gives n of zero or less, which turns into an empty vector rather than a bad
  // range.
  Bytes out(der, der + (n > 0 ? n : 0));
  OPENSSL_free(der);
  OSSL_CRMF_MSG_free(msg);
  X509_NAME_free(subject);
  X509_NAME_free(issuer);
  ASN1_INTEGER_free(serial);
  return out;
}

// A null name or a failed encoding gives an empty string, so a missing field shows up as a text
// mismatch in the test instead of a crash.
std::string NameText(NameObject name) {
  unsigned char *der = nullptr;
  unsigned int len = 0;
  if (!name || GetNameDER(&der, &len, name, nullptr)) return "";
  return NameOneline(Bytes(der, der + len));
}

// Ties a decoded request to a scope. The record starts zeroed, so the destructor can run
// FreeCRMFRequest even if From was never called.
struct Decoded {
  CRMF_REQUEST r{};
  ~Decoded() { FreeCRMFRequest(&r); }
  int From(const Bytes &msg) {
    ITEM in = Item(msg);
    return DecodeCRMFRequestAlloc(&r, &in, nullptr, nullptr);
  }
};

// An absent attribute list or a nonzero status gives an empty vector, which cannot equal the
// UTF8String encodings the tests compare with.
Bytes AttributeValue(AttributesObject attrs, const char *oidHex) {
  Bytes oid = FromHex(oidHex);
  unsigned char *value = nullptr;
  unsigned int len = 0;
  if (!attrs || GetAttributeValueDER(&value, &len, attrs, oid.data(),
                                     static_cast<unsigned>(oid.size()), 0, nullptr))
    return {};
  return Bytes(value, value + len);
}

// Runs a request of independent origin through the decoder for an RSA and an EC key, and checks
// that the signature type reported follows the key.
TEST(DecodeCRMFRequest, OpensslCmpRequestsDecodeWithTheirProofOfPossession) {
  const struct {
    const char *key;
    int popType;
  } kCases[] = {{"rsa2048", SIG_SHA256_RSA}, {"ec-p256", SIG_ECDSA_SHA256}};
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.key);
    // These options account for what is expected below: -days puts both dates into the template,
    // and -sans adds the one extension that is counted.
    Bytes msg = CmpCertReqMsg(c.key, {"-days", "30", "-sans", "cmp.fixture.test"});
    ASSERT_FALSE(msg.empty()) << "openssl cmp wrote no request";
    Decoded d;
    // Read after openssl has finished, so notBefore lies slightly in the past; the 120 second
    // tolerance covers key loading and a slow run.
    const UINT4 now = static_cast<UINT4>(std::time(nullptr));
    ASSERT_EQ(d.From(msg), 0);
    EXPECT_EQ(d.r.popVerified, 1);
    EXPECT_EQ(d.r.popSignatureType, c.popType);
    EXPECT_EQ(ToHex(ItemBytes(d.r.certReqId)), "00");
    // An exact comparison: the request names no issuer or serial, so a decoder that set either of
    // those bits would fail here too.
    EXPECT_EQ(d.r.presentFields, CRMF_NOT_BEFORE | CRMF_NOT_AFTER | CRMF_SUBJECT |
                                     CRMF_PUBLIC_KEY | CRMF_EXTENSIONS);
    EXPECT_EQ(NameText(d.r.subject), "/O=Fixture Org/CN=CMP Request");
    KeyPtr key(c.key);
    EXPECT_EQ(ToHex(ItemBytes(d.r.publicKey)), ToHex(PublicDer(key.key)));
    EXPECT_NEAR(static_cast<double>(d.r.notBefore), now, 120.0);
    // The two dates are compared with each other, not with the clock, so the distance can be
    // exact: 30 * 86400 = 2592000 seconds.
    EXPECT_EQ(d.r.notAfter - d.r.notBefore, 30u * 86400u);
    unsigned int count = 0;
    EXPECT_EQ(GetExtensionsListCount(&count, d.r.extensions), 0);
    EXPECT_EQ(count, 1u);
  }
}

// Complements the command line test with a message whose contents are all fixed, so each value can
// be compared exactly, including the issuer, serial, controls and regInfo.
TEST(DecodeCRMFRequest, LibcryptoMessageGivesEveryField) {
  for (const char *keyName : {"rsa2048", "ec-p384"}) {
    SCOPED_TRACE(keyName);
    KeyPtr key(keyName);
    Bytes msg = BuildMessage(key.key, Built{});
    Decoded d;
    ASSERT_EQ(d.From(msg), 0);
    EXPECT_EQ(d.r.popVerified, 1);
    EXPECT_EQ(ToHex(ItemBytes(d.r.certReqId)), "07");
    EXPECT_EQ(d.r.presentFields, CRMF_SERIAL_NUMBER | CRMF_ISSUER | CRMF_NOT_BEFORE |
                                     CRMF_NOT_AFTER | CRMF_SUBJECT | CRMF_PUBLIC_KEY |
                                     CRMF_EXTENSIONS);
    // serialNumber is a pointer, unlike certReqId and publicKey, so it has to be checked before it
    // is dereferenced.
    ASSERT_NE(d.r.serialNumber, nullptr);
    EXPECT_EQ(ToHex(ItemBytes(*d.r.serialNumber)), "8090A0B0C0");
    EXPECT_EQ(NameText(d.r.issuer), "/O=Fixture Org/CN=Fixture CA");
    EXPECT_EQ(NameText(d.r.subject), "/C=US/O=Fixture Org/CN=Built Request");
    EXPECT_EQ(d.r.notBefore, 1735732800u);
    EXPECT_EQ(d.r.notAfter, 1767268800u);
    EXPECT_EQ(ToHex(ItemBytes(d.r.publicKey)), ToHex(PublicDer(key.key)));
    unsigned int count = 0;
    EXPECT_EQ(GetExtensionsListCount(&count, d.r.extensions), 0);
    // The subject alternative name and the key usage pushed by BuildMessage.
    EXPECT_EQ(count, 2u);
    // The attribute value comes back as a whole DER element, not just its contents: tag 0C, length
    // 08, then the eight characters of token-42.
    EXPECT_EQ(ToHex(AttributeValue(d.r.controls, kRegToken)),
              ToHex(Tlv(0x0C, thkq::test::ToBytes("token-42"))));
    EXPECT_EQ(ToHex(AttributeValue(d.r.regInfo, kUtf8Pairs)),
              ToHex(Tlv(0x0C, thkq::test::ToBytes("name?value%"))));
  }
}

// libcrypto's reading of our CertReqMsg.
struct TheirView {
  OSSL_CRMF_MSGS *msgs = nullptr;
  // d2i_OSSL_CRMF_MSGS reads a SEQUENCE OF CertReqMsg, so the single message is wrapped in one
  // more SEQUENCE (tag 30) first.
  explicit TheirView(const Bytes &msg) {
    Bytes seq = Tlv(0x30, msg);
    const unsigned char *p = seq.data();
    msgs = d2i_OSSL_CRMF_MSGS(nullptr, &p, static_cast<long>(seq.size()));
  }
  ~TheirView() { sk_OSSL_CRMF_MSG_pop_free(msgs, OSSL_CRMF_MSG_free); }
  // Null when the parse failed, which the test asserts on before it uses the message.
  OSSL_CRMF_MSG *First() const { return msgs ? sk_OSSL_CRMF_MSG_value(msgs, 0) : nullptr; }
};

// A request record with every field, objects owned by the test.
struct Record {
  // The record points into this object (serial, id) and at the name and attribute objects beside
  // it. It therefore has to stay in place while r is in use; a copied Record would still point at
  // the first one.
  CRMF_REQUEST r{};
  ITEM serial;
  // 0x01F4 is 500, the serial that libcrypto is expected to read back.
  Bytes serialBytes = FromHex("01F4");
  Name subject{MakeNameDer("/C=US/O=Fixture Org/CN=Our CRMF")};
  Name issuer{MakeNameDer("/O=Fixture Org/CN=Fixture CA")};
  Attributes controls, regInfo;
  ExtensionsListObject extensions = nullptr;
  // 0x2A is 42, compared later with OSSL_CRMF_MSG_get_certReqId.
  unsigned char id[1] = {0x2A};
  Record() {
    serial = Item(serialBytes);
    r.certReqId = ITEM{id, 1};
    // The flags say which template fields the record supplies. CRMF_PUBLIC_KEY is left out because
    // GenerateCertificateRequest makes the key pair itself; the decoded result is later expected
    // to have exactly that one bit more.
    r.presentFields = CRMF_SERIAL_NUMBER | CRMF_ISSUER | CRMF_NOT_BEFORE | CRMF_NOT_AFTER |
                      CRMF_SUBJECT | CRMF_EXTENSIONS | CRMF_SIGNING_ALG;
    r.serialNumber = &serial;
    r.signingAlg = SIG_SHA256_RSA;
    r.issuer = issuer.obj;
    r.subject = subject.obj;
    r.notBefore = 1735732800;
    r.notAfter = 1767268800;
    Bytes exts = FromHex("300D300B0603551D0F040403020780");
    ITEM e = Item(exts);
    EXPECT_EQ(CreateExtensionsListFromBER(&extensions, &e), 0);
    r.extensions = extensions;
    Bytes token = Tlv(0x0C, thkq::test::ToBytes("our-token")),
          pairs = Tlv(0x0C, thkq::test::ToBytes("k?v%"));
    Bytes tokenOid = FromHex(kRegToken), pairsOid = FromHex(kUtf8Pairs);
    // 9 is the length of the OID contents in kRegToken; kUtf8Pairs has the same length. The value
    // is passed as a complete UTF8String element.
    EXPECT_EQ(AddAttributeValueBER(controls.obj, tokenOid.data(), 9, token.data(),
                                   static_cast<unsigned>(token.size()), nullptr),
              0);
    EXPECT_EQ(AddAttributeValueBER(regInfo.obj, pairsOid.data(), 9, pairs.data(),
                                   static_cast<unsigned>(pairs.size()), nullptr),
              0);
    r.controls = controls.obj;
    r.regInfo = regInfo.obj;
  }
  // The extensions object is made by the constructor and held as a raw handle, so it is released
  // by hand. FreeCRMFRequest is not called on r, whose parts belong to this struct.
  ~Record() { DestroyExtensionsListObject(&extensions); }
};

TEST(EncodeCRMFRequest, LibcryptoVerifiesOurProofOfPossessionAndReadsTheTemplate) {
  const struct {
    const char *what;
    KEY_GEN_SPEC spec;
    int popType;
  } kCases[] = {
      {"RSA", {KEYGEN_RSA, 2048, 1, nullptr, nullptr, 0}, SIG_SHA256_RSA},
      {"EC P-256", {KEYGEN_EC_NAMED_CURVE, 0, 0, nullptr, nullptr, 1}, SIG_ECDSA_SHA256},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    Record rec;
    // This chooses the signature of the proof and has to suit the generated key. signingAlg is a
    // separate template field, so it stays SIG_SHA256_RSA in the EC case as well.
    rec.r.popSignatureType = c.popType;
    // A shallow copy: the later memcmp notices a changed number, flag or pointer in the record,
    // but not a change in the data pointed to.
    const CRMF_REQUEST before = rec.r;
    CRMF_REQUEST_HOLDER holder = {nullptr, &rec.r};
    Random random;
    ITEM out = {nullptr, 0};
    ASSERT_EQ(GenerateCertificateRequest(&out, nullptr, nullptr, nullptr, 0, 0, &c.spec, nullptr,
                                         nullptr, 0, 0, REQUEST_FORMAT_CRMF, &holder, 0, 0,
                                         random.obj, nullptr, nullptr, nullptr),
              0);
    Bytes msg = Take(&out);
    EXPECT_EQ(std::memcmp(&before, &rec.r, sizeof before), 0) << "the record is left as it was";

    TheirView theirs(msg);
    ASSERT_NE(theirs.First(), nullptr);
    EXPECT_EQ(OSSL_CRMF_MSG_get_certReqId(theirs.First()), 42);
    // The first 0 is the index of the request to check and the second refuses raVerified, so a
    // result of 1 needs a real proof.
    EXPECT_EQ(OSSL_CRMF_MSGS_verify_popo(theirs.msgs, 0, 0, nullptr, nullptr), 1);
    OSSL_CRMF_CERTTEMPLATE *tmpl = OSSL_CRMF_MSG_get0_tmpl(theirs.First());
    EXPECT_EQ(ToHex(NameDer(OSSL_CRMF_CERTTEMPLATE_get0_subject(tmpl))),
              ToHex(MakeNameDer("/C=US/O=Fixture Org/CN=Our CRMF")));
    EXPECT_EQ(ToHex(NameDer(OSSL_CRMF_CERTTEMPLATE_get0_issuer(tmpl))),
              ToHex(MakeNameDer("/O=Fixture Org/CN=Fixture CA")));
    EXPECT_EQ(ASN1_INTEGER_get(OSSL_CRMF_CERTTEMPLATE_get0_serialNumber(tmpl)), 500);
    EXPECT_EQ(sk_X509_EXTENSION_num(OSSL_CRMF_CERTTEMPLATE_get0_extensions(tmpl)), 1);
    const ASN1_UTF8STRING *token = OSSL_CRMF_MSG_get0_regCtrl_regToken(theirs.First());
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(ASN1_STRING_get0_data(token))),
              "our-token");
    // libcrypto's reading, encoded again, is our message byte for byte
    // (regInfo included; this libcrypto's regInfo getters look at the controls).
    unsigned char *again = nullptr;
    int n = i2d_OSSL_CRMF_MSG(theirs.First(), &again);
    EXPECT_EQ(ToHex(Bytes(again, again + (n > 0 ? n : 0))), ToHex(msg));
    OPENSSL_free(again);

    // The same message also goes through our decoder, which closes the loop between the two
    // directions.
    Decoded back;
    ASSERT_EQ(back.From(msg), 0);
    EXPECT_EQ(back.r.popVerified, 1);
    EXPECT_EQ(back.r.signingAlg, SIG_SHA256_RSA);
    EXPECT_EQ(back.r.presentFields, rec.r.presentFields | CRMF_PUBLIC_KEY);
  }
}

TEST(EncodeCRMFRequest, OnlyThePublicKeyGivesATemplateOfJustTag6) {
  CRMF_REQUEST r{};
  KeyPtr key("rsa2048");
  Bytes spki = PublicDer(key.key);
  ITEM spkiItem = Item(spki), certRequest = {nullptr, 0};
  CRMF_REQUEST withKey = r;
  withKey.publicKey = spkiItem;
  withKey.presentFields = CRMF_PUBLIC_KEY;
  ASSERT_EQ(GetCertRequestDERAlloc(&certRequest, &withKey, nullptr), 0);
  Bytes der = Take(&certRequest);
  auto parts = Children(der);
  // Two elements, certReqId and template: with no controls set, the encoder leaves the optional
  // third element out instead of writing an empty one.
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(ToHex(parts[0]), "020100") << "an empty certReqId is 0";
  auto tmpl = Children(parts[1]);
  ASSERT_EQ(tmpl.size(), 1u);
  EXPECT_EQ(tmpl[0][0], 0xA6);
  // Tag [6] is implicit, so A6 replaces the SEQUENCE tag 30 of the public key. Putting 30 back in
  // front of the same contents must give the original encoding.
  EXPECT_EQ(ToHex(Tlv(0x30, ContentsOf(tmpl[0]))), ToHex(spki));
}

// Every variant is signed or built as a whole by BuildMessage, apart from the spliced, shortened
// and hand-written ones, so that each message has one reason to be refused. The last row is
// accepted.
TEST(DecodeCRMFRequest, RefusedMessagesGiveTheirCodes) {
  KeyPtr key("rsa2048");
  Built ra, keyEnc, noKey, backwards, noPop;
  ra.popo = OSSL_CRMF_POPO_RAVERIFIED;
  keyEnc.popo = OSSL_CRMF_POPO_KEYENC;
  noKey.withKey = false;
  noKey.popo = OSSL_CRMF_POPO_NONE;
  // The dates are swapped before signing, so the proof is valid and the refusal comes from their
  // order.
  backwards.notBefore = 1767268800;
  backwards.notAfter = 1735732800;
  noPop.popo = OSSL_CRMF_POPO_NONE;
  // The proof of possession of one message spliced into another.
  Bytes a = BuildMessage(key.key, Built{}), b = [&] {
    Built other;
    other.subject = "/CN=Another";
    return BuildMessage(key.key, other);
  }();
  auto pa = Children(a), pb = Children(b);
  // Both messages use the same key, so the foreign signature is well formed and fails just because
  // it covers the other subject. Index 2 is regInfo, present because a default Built is full.
  Bytes spliced = Tlv(0x30, Cat({pa[0], pb[1], pa[2]}));
  Bytes truncated = a;
  // Five bytes off the end leave the outer length claiming more data than there is.
  truncated.resize(a.size() - 5);
  const struct {
    const char *what;
    Bytes msg;
    int status;
  } kCases[] = {
      {"raVerified", BuildMessage(key.key, ra), TK_POP_NOT_SUPPORTED},
      {"keyEncipherment", BuildMessage(key.key, keyEnc), TK_POP_NOT_SUPPORTED},
      {"no public key", BuildMessage(key.key, noKey), TK_BAD_PUBLIC_KEY},
      {"validity backwards", BuildMessage(key.key, backwards), TK_END_BEFORE_START},
      {"signature over another CertRequest", spliced, TK_SIGNATURE_NOT_VERIFIED},
      {"cut short", truncated, TK_BAD_CERT_REQ_MSG},
      {"not a SEQUENCE", FromHex("0403010203"), TK_BAD_CERT_REQ_MSG},
      {"no proof of possession", BuildMessage(key.key, noPop), 0},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    Decoded d;
    EXPECT_EQ(d.From(c.msg), c.status);
    if (c.status) {
      // A refusal must leave the record empty, as Decoded still passes it to FreeCRMFRequest when
      // the case ends.
      EXPECT_EQ(d.r.subject, nullptr) << "nothing left to release";
      EXPECT_EQ(d.r.publicKey.data, nullptr);
    } else {
      // A message without proof decodes with status 0, so a caller that needs possession proved
      // has to look at popVerified and not just at the status.
      EXPECT_EQ(d.r.popVerified, 0);
    }
  }
}

// Feeds bare CertRequests to DecodeCRMFCertRequestAlloc, so no proof is involved and the rules of
// the template and the controls can be tried with hand-made DER.
TEST(DecodeCRMFRequest, CertRequestRulesOfVersionAndControls) {
  Bytes spki = Fixture("rsa2048.pub.der");
  // The public key under its implicit template tag [6]; A9 on the next line is the extensions tag
  // [9].
  Bytes key6 = Tlv(0xA6, ContentsOf(spki));
  Bytes exts = Tlv(0xA9, FromHex("300B0603551D0F040403020780"));
  Bytes token = Tlv(0x0C, thkq::test::ToBytes("t"));
  // Builds certReqId 1, the template and then the controls; an empty controls argument adds no
  // bytes, so the optional element is absent.
  auto certRequest = [&](const Bytes &tmpl, const Bytes &controls) {
    return Tlv(0x30, Cat({FromHex("020101"), Tlv(0x30, tmpl), controls}));
  };
  const struct {
    const char *what;
    Bytes der;
    int status;
  } kCases[] = {
      {"version 0 with extensions", certRequest(Cat({FromHex("800100"), key6, exts}), {}),
       TK_VERSION_MISMATCH},
      {"version 2 with extensions", certRequest(Cat({FromHex("800102"), key6, exts}), {}), 0},
      {"extensions without version", certRequest(Cat({key6, exts}), {}), 0},
      {"empty extensions", certRequest(Cat({key6, FromHex("A900")}), {}), TK_BAD_ARGUMENT},
      {"control without value",
       certRequest(key6, Tlv(0x30, Tlv(0x30, Tlv(0x06, FromHex(kRegToken))))), TK_BAD_NAME_SYNTAX},
      {"control without OID", certRequest(key6, Tlv(0x30, Tlv(0x30, token))), TK_BAD_STRING_CHARS},
      {"control", certRequest(key6, Tlv(0x30, Tlv(0x30, Cat({Tlv(0x06, FromHex(kRegToken)), token})))),
       0},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    // The record is not initialised here: the decoder has to set it up for refused input too,
    // because FreeCRMFRequest runs on it in both cases.
    CRMF_REQUEST r;
    ITEM in = Item(c.der);
    EXPECT_EQ(DecodeCRMFCertRequestAlloc(&r, &in), c.status);
    if (!c.status) {
      EXPECT_EQ(ToHex(ItemBytes(r.publicKey)), ToHex(spki));
    }
    FreeCRMFRequest(&r);
  }
}

TEST(DecodeCRMFRequest, EncryptionOnlyKeyNeedsASignature) {
  Bytes spki = Fixture("rsa2048.pub.der");
  const Bytes rsa = FromHex("2A864886F70D010101");
  auto at = std::search(spki.begin(), spki.end(), rsa.begin(), rsa.end());
  ASSERT_NE(at, spki.end());
  // Changes the last of the nine OID octets, turning 1.2.840.113549.1.1.1 into
  // 1.2.840.113549.1.1.7. The length stays the same, so the surrounding DER remains valid.
  at[8] = 0x07;  // rsaesOaep
  // The outer SEQUENCE holds just the CertRequest, with no proof. For an ordinary RSA key that is
  // accepted with popVerified 0; this key type is refused instead.
  Bytes msg = Tlv(0x30, Tlv(0x30, Cat({FromHex("020101"), Tlv(0x30, Tlv(0xA6, ContentsOf(spki)))})));
  Decoded d;
  EXPECT_EQ(d.From(msg), TK_OAEP_KEY_SIGNING);
}

}  // namespace
