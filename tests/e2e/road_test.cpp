// Each request type through each build of the library, posted to the test
// CA over 127.0.0.1 with THKQ_ExchangeMsg: the CA accepts it (pkiStatus
// success in an answer libcrypto verifies), and libcrypto reads the request
// itself (signature, attributes, envelope, body).
#include "tests/e2e/road.h"

namespace thkq::test {
namespace {

// Printable form of the fixture CA's subject, as a caller writes it.
constexpr const char *kCaName = "CN=Fixture CA, OU=Issuing, O=Fixture Org, C=US";

Bytes NameDerOf(X509 *cert) { return crs::NameDer(X509_get_subject_name(cert)); }

// The serial is encoded to DER and the tag and length are stripped, which leaves the INTEGER's
// content octets. A serial whose top bit is set therefore keeps its leading zero octet.
Bytes SerialBytes(X509 *cert) {
  return crs::ContentsOf(testca::ToDer<ASN1_INTEGER, i2d_ASN1_INTEGER>(X509_get0_serialNumber(cert)));
}

// The answer to a request that passed every check.
void ExpectSuccess(const crs::Reply &answer, const crs::Reply &request, int answerType) {
  // EXPECT rather than ASSERT, so one bad answer reports all its mismatches. The last two checks
  // tie the answer to its request: the transaction identifier comes back unchanged, and the
  // sender's nonce returns as the recipient's.
  EXPECT_EQ(answer.message_type, answerType);
  EXPECT_EQ(answer.status, kSuccess);
  EXPECT_EQ(answer.fail_info, -1);
  EXPECT_EQ(answer.trans_id, request.trans_id);
  EXPECT_EQ(answer.recipient_nonce, request.sender_nonce);
}

struct KeyForm {
  const char *name;
  const char *file;  // DER fixture
  int tag;           // of the request element in the body
  int cls;
};

TEST_P(RoadTest, EnrollmentOfEachKeyFormIsAccepted) {
  // The tag tells the forms apart in the body: a PKCS#10 request keeps its universal SEQUENCE tag,
  // SPKAC goes under [0] and SubjectPublicKeyInfo under [1].
  const KeyForm forms[] = {{"PKCS#10", "req-rsa.der", V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL},
                           {"SPKAC", "spkac.der", 0, V_ASN1_CONTEXT_SPECIFIC},
                           {"SubjectPublicKeyInfo", "spki.der", 1, V_ASN1_CONTEXT_SPECIFIC}};
  // The limit equals the number of exchanges in the loop, one for each form. A new form needs a
  // higher limit.
  TestCa ca({"--max-requests", "3"});
  ASSERT_NE(ca.port(), 0);
  for (const KeyForm &form : forms) {
    SCOPED_TRACE(form.name);
    Bytes key = ReadBytes(FixturePath(form.file));
    std::string keyText = Base64Of(key);
    Answer answer;
    ASSERT_EQ(Encode(lib_->EncodePKCSReq, {{"public_key", keyText}, {"corp_company", "Fixture Org"}},
                     answer),
              0);
    crs::Reply request, reply;
    ReadRequest(answer, kPKCSReq, request);
    // With no transaction_id field given, the identifier is the MD5 of the DER bytes, not of the
    // Base64 text handed to the encoder.
    EXPECT_EQ(request.trans_id, crs::Md5(key));
    // PKCSReq ::= SEQUENCE { request, regInfo OCTET STRING }
    auto body = Children(request.body);
    ASSERT_TRUE(body.has_value());
    ASSERT_EQ(body->size(), 2u);
    EXPECT_EQ((*body)[0].tag, form.tag);
    EXPECT_EQ((*body)[0].cls, form.cls);
    // The SEQUENCE's contents are sent under the tag.
    auto sent = Elements(key);
    ASSERT_TRUE(sent.has_value());
    // Only the contents can be compared: the context tag replaces the SEQUENCE's own, so the first
    // octet differs for two of the three forms.
    EXPECT_EQ((*body)[0].contents, (*sent)[0].contents);
    EXPECT_EQ((*body)[1].tag, V_ASN1_OCTET_STRING);
    std::string reg((*body)[1].contents.begin(), (*body)[1].contents.end());
    // The key's expected form encoding is built here independently of the library. Base64's '+',
    // '/' and '=' must become %2B, %2F and %3D; '+' is 0x2B, so the high nibble gives '2' and the
    // low nibble, 11, gives 'B'.
    std::string encodedKey;
    for (char c : keyText) {
      static const char digits[] = "0123456789ABCDEF";
      if (std::isalnum(static_cast<unsigned char>(c))) {
        encodedKey += c;
      } else {
        encodedKey += '%';
        encodedKey += digits[static_cast<unsigned char>(c) >> 4];
        encodedKey += digits[c & 15];
      }
    }
    // Each value ends in an encoded zero byte and each pair in '&', a space is sent as '+', and
    // one raw zero byte closes the text. That byte is added as a std::string of length one because
    // a "\0" literal would append nothing.
    EXPECT_EQ(reg, "public_key=" + encodedKey + "%00&corp_company=Fixture+Org%00&" +
                       std::string(1, '\0'));
    Exchange(ca, answer, reply);
    ExpectSuccess(reply, request, kCertRep);
  }
  EXPECT_EQ(ca.Wait(10), 0) << ca.Log();
}

// The identifier rules the CA checks, with the identifier computed here.
TEST_P(RoadTest, EnrollmentIdentifierRulesAreAccepted) {
  // One key serves all the cases, so a digest of it cannot be mistaken for one taken over the form
  // fields.
  const Bytes key = ReadBytes(FixturePath("req-p256.der"));
  const std::string keyText = Base64Of(key);
  const Fields form = {{"corp_company", "Fixture Org"}, {"org_unit", "Users"},
                       {"common_name", "Road User"}, {"mail_email", "road@fixture.test"},
                       {"country", "US"}};
  // The parts are joined without a separator: "Fixture Org" and "Users" are digested as "Fixture
  // OrgUsers". Their order matters as much as their values.
  auto md5 = [](std::initializer_list<std::string> parts) {
    std::string all;
    for (const auto &p : parts) all += p;
    return crs::Md5(ToBytes(all));
  };
  // The first identifier is 17 bytes long with its top bit set, unlike a 16-byte digest, and must
  // come through unchanged. The three renewals with a known method digest company and unit plus
  // that method's own fields, leaving out name, mail and country. An unknown method falls back to
  // the digest of the key.
  const struct Case {
    const char *name;
    Fields extra;
    Bytes id;
  } cases[] = {
      {"GivenInUpperCase", {{"transaction_id", "80A1B2C3D4E5F60718293A4B5C6D7E8F90"}},
       FromHex("80A1B2C3D4E5F60718293A4B5C6D7E8F90")},
      {"FormFieldsWithoutDate", {{"thenroll_url", "x"}, {"noDate", "yes"}},
       md5({"Fixture Org", "Users", "Road User", "road@fixture.test", "US"})},
      {"AutoAuthRenewal",
       {{"thenroll_url", "x"}, {"lifecycle_request", "renew"}, {"getMethod", "autoAuth"},
        {"USER_CERT", "MIIB"}},
       md5({"Fixture Org", "Users", "MIIB"})},
      {"Pkcs7PrefixRenewal",
       {{"thenroll_url", "x"}, {"lifecycle_request", "renew"}, {"getMethod", "pkcs7sig"},
        {"certSerial", "1003"}, {"issuerName", "Fixture CA"}},
       md5({"Fixture Org", "Users", "1003", "Fixture CA"})},
      {"RenewalIdRenewal",
       {{"thenroll_url", "x"}, {"lifecycle_request", "renew"}, {"getMethod", "renewalID"},
        {"secretCode", "s3cret"}, {"challenge", "ch"}},
       md5({"Fixture Org", "Users", "s3cret", "ch"})},
      {"OtherMethodDigestsTheKey",
       {{"thenroll_url", "x"}, {"lifecycle_request", "renew"}, {"getMethod", "other"}},
       crs::Md5(key)},
  };
  // Sized from the table, so adding a case keeps the CA's limit in step.
  TestCa ca({"--max-requests", std::to_string(std::size(cases))});
  ASSERT_NE(ca.port(), 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Fields fields = {{"public_key", keyText}};
    fields.insert(fields.end(), form.begin(), form.end());
    fields.insert(fields.end(), c.extra.begin(), c.extra.end());
    Answer answer;
    ASSERT_EQ(Encode(lib_->EncodePKCSReq, fields, answer), 0);
    crs::Reply request, reply;
    ReadRequest(answer, kPKCSReq, request);
    EXPECT_EQ(request.trans_id, c.id);
    Exchange(ca, answer, reply);
    ExpectSuccess(reply, request, kCertRep);
  }
  EXPECT_EQ(ca.Wait(10), 0) << ca.Log();
}

// The certificate an enrollment answer carries: CertRep ::= SEQUENCE {
// certOrCRL (a certificates-only signedData), regInfo }.
testca::X509Ptr IssuedCert(const crs::Reply &answer) {
  auto body = Children(answer.body);
  if (!body || body->empty()) return nullptr;
  // d2i_PKCS7 needs the whole element, header included, and advances the pointer it is given,
  // hence the local copy.
  const unsigned char *p = (*body)[0].whole.data();
  testca::Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>((*body)[0].whole.size())));
  // The type is checked before d.sign is read, since d is a union. A missing certificate set
  // counts as -1 and so also gives null.
  if (!p7 || !PKCS7_type_is_signed(p7.get()) || sk_X509_num(p7->d.sign->cert) != 1)
    return nullptr;
  // The stack still owns its certificate and p7 is freed on return, so the caller gets a
  // duplicate.
  return testca::X509Ptr(X509_dup(sk_X509_value(p7->d.sign->cert, 0)));
}

TEST_P(RoadTest, QueriesRevocationAndPassThroughAreAccepted) {
  const Bytes caName = NameDerOf(FixtureCert("ca"));
  // One enrollment plus the five cases below.
  TestCa ca({"--max-requests", "6"});
  ASSERT_NE(ca.port(), 0);
  // A certificate of this CA to ask for and to revoke.
  Answer enrolled;
  ASSERT_EQ(Encode(lib_->EncodePKCSReq,
                   {{"public_key", Base64Of(ReadBytes(FixturePath("req-p384.der")))}}, enrolled),
            0);
  crs::Reply enrollment;
  Exchange(ca, enrolled, enrollment);
  // The cases are built from the issued certificate's serial, so the test stops here if the
  // enrollment failed.
  ASSERT_EQ(enrollment.status, kSuccess);
  testca::X509Ptr issued = IssuedCert(enrollment);
  ASSERT_NE(issued, nullptr);
  const Bytes serial = SerialBytes(issued.get());

  // Both revocations name the same certificate, and the second must succeed too. In it issuerName
  // is a stranger, while issuerName2 names the CA and issuerDigest is the MD5 of the CA's subject
  // DER followed by the serial. Names and serials also vary in letter case between the cases.
  const struct Case {
    const char *name;
    ApiLibrary::Cycle encoder;
    Fields fields;
    int type, answerType;
  } cases[] = {
      {"GetCert", lib_->EncodeGetCert,
       {{"issuerName", kCaName}, {"certSerial", LowerHex(serial)}}, kGetCert,
       kCertRep},
      {"GetCRL", lib_->EncodeGetCRL, {{"issuerName", kCaName}, {"time", "2030 1 2 3 4 5 0"}},
       kGetCRL, kCertRep},
      {"RevReq", lib_->EncodeRevReq,
       {{"issuerName", "cn=Fixture CA, ou=Issuing, o=Fixture Org, c=US"},
        {"certSerial", ToHex(serial)}, {"reason", "Key compromise, lost laptop"},
        {"challenge", "revoke-me"}, {"comment", "road test"}},
       kRevReq, kRevResp},
      {"RevReqSecondIssuer", lib_->EncodeRevReq,
       {{"issuerName", "CN=Somebody Else, O=Fixture Org, C=US"},
        {"certSerial", ToHex(serial)}, {"reason", "Superseded"}, {"challenge", ""},
        {"issuerDigest", LowerHex(crs::Md5(crs::CatBytes({caName, serial})))},
        {"issuerName2", kCaName}},
       kRevReq, kRevResp},
      {"PassThru", lib_->EncodePassThru, {{"action", "ping"}, {"note", "a & b"}},
       kPassThru, kCertRep},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Answer answer;
    ASSERT_EQ(Encode(c.encoder, c.fields, answer), 0);
    crs::Reply request, reply;
    // The request is read before it is posted, because its identifier and nonce are what the
    // answer is checked against.
    ReadRequest(answer, c.type, request);
    Exchange(ca, answer, reply);
    ExpectSuccess(reply, request, c.answerType);
  }
  EXPECT_EQ(ca.Wait(10), 0) << ca.Log();
}

// Each test above runs once for each build, and the build's name becomes the suffix of the test's
// name, such as "/Software".
INSTANTIATE_TEST_SUITE_P(Builds, RoadTest,
                         ::testing::Values(Build{"Software", true}, Build{"Hsm", false}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace thkq::test
