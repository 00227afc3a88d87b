// The request encoders of the software-key build, each request read back by
// libcrypto (signature with the RA certificate, attributes, envelope opened
// with the administrator's key, body): tables of the edge cases of each
// request type, and the key-file signer's start, clean-up and password.
#include <gtest/gtest.h>
#include <time.h>

#include <optional>
#include <string>

#include "source/kqlog.h"
#include "source/signerctx.h"
#include "tests/api/logcapture.h"
#include "tests/support/crsread.h"
#include "tests/support/namelist.h"
#include "tests/support/testca.h"

namespace thkq::test {
namespace {

using Encoder = int (*)(const THKQ_NAME *, THKQ_NAME **, void *, const char *, THSignerContext *);

// The encryptedContent of an envelopedData as sent: EnvelopedData {
// version, recipientInfos, EncryptedContentInfo { contentType, algorithm,
// [0] } } (libcrypto's header parser, definite lengths only).
std::optional<Element> EncryptedContent(const Bytes &envelope) {
  auto env = Children(envelope);
  // Any other number of parts means a different structure. The caller then gets no value instead
  // of an element picked from the wrong place.
  if (!env || env->size() != 3) return std::nullopt;
  auto info = Elements((*env)[2].contents);
  // The encrypted content is optional in the standard, so two elements here would mean an envelope
  // without content.
  if (!info || info->size() != 3) return std::nullopt;
  return (*info)[2];
}

// The constructed [0] of OCTET STRING chunks of PKCS#7's stream form; the
// chunks' bytes together are whole cipher blocks.
void ExpectChunkedContent(const Bytes &envelope) {
  // A failed ASSERT leaves this helper but not its caller, which goes on with its own checks.
  auto content = EncryptedContent(envelope);
  ASSERT_TRUE(content.has_value());
  EXPECT_EQ(content->cls, V_ASN1_CONTEXT_SPECIFIC);
  EXPECT_EQ(content->tag, 0);
  EXPECT_TRUE(content->constructed);
  auto chunks = Elements(content->contents);
  ASSERT_TRUE(chunks.has_value());
  ASSERT_FALSE(chunks->empty());
  size_t total = 0;
  for (const Element &chunk : *chunks) {
    EXPECT_EQ(chunk.cls, V_ASN1_UNIVERSAL);
    EXPECT_EQ(chunk.tag, V_ASN1_OCTET_STRING);
    EXPECT_FALSE(chunk.constructed);
    total += chunk.contents.size();
  }
  // The sum is tested and not the single chunks, since a chunk may end inside a cipher block. Zero
  // would pass this test, hence the separate check that something was sent.
  EXPECT_EQ(total % 8, 0u);
  EXPECT_GT(total, 0u);
}

constexpr const char *kCaName = "CN=Fixture CA, OU=Issuing, O=Fixture Org, C=US";

// Fixture for a full encoding cycle: SetUp writes a working software-key configuration and
// redirects the log, Encode runs one export and collects its answer, and Body also reads the
// request back. The log capture is shared by the whole process, so TearDown must put the local log
// back for the tests that follow.
class Encoders : public ::testing::Test {
 protected:
  void SetUp() override {
    CapturedLog().clear();
    THKQ_SetDebugLog(nullptr, CaptureLog);
    conf_ = files_.WriteConfig("sw.conf", files_.SoftwareLines());
  }
  void TearDown() override { THKQ_SetDebugLog(nullptr, LOCAL_LOG); }

  // Runs one export with the fixture's configuration unless another path is given. The null
  // context argument leaves the export to its own shared one. A failed call must hand back no
  // entries, which is checked here for all callers.
  int Encode(Encoder encoder, const Fields &fields, Answer &answer, const std::string &conf = {}) {
    NameList request(fields);
    THKQ_NAME *list = nullptr;
    int status = encoder(request.get(), &list, nullptr, conf.empty() ? conf_.c_str() : conf.c_str(),
                         nullptr);
    // The answer is taken out of the list before the list is freed, because callers go on reading
    // it afterwards.
    answer = AnswerOf(list);
    THKQ_FreeName(&list);
    if (status != 0) {
      EXPECT_TRUE(answer.empty());
    }
    return status;
  }

  // Encodes (expecting success) and reads the request back; the body's
  // elements.
  std::vector<Element> Body(Encoder encoder, const Fields &fields, crs::Reply &request,
                            Answer *answerOut = nullptr) {
    Answer answer;
    EXPECT_EQ(Encode(encoder, fields, answer), 0) << LogText();
    if (answerOut) *answerOut = answer;
    // Without a request there is nothing to read back, and at() below would throw. The empty
    // result makes callers that assert the number of body elements stop there.
    if (answer.count("csr") == 0) return {};
    const std::string &csr = answer.at("csr");
    EXPECT_EQ(csr.substr(csr.size() - 2), "\r\n");
    ReadCrsRequest(csr, request);
    EXPECT_EQ(request.error, "");
    EXPECT_TRUE(request.verified);
    ExpectChunkedContent(request.envelope);
    // The identifier and the nonce in the answer must be the ones carried in the signed request,
    // written as lower-case hex. A caller uses them to match the reply to its request.
    EXPECT_EQ(LowerHex(request.trans_id), answer.at("transaction_id"));
    // 20 bytes is the length of a SHA-1 digest.
    EXPECT_EQ(request.sender_nonce.size(), 20u);
    EXPECT_EQ(LowerHex(request.sender_nonce), answer.at("nonce"));
    auto children = Children(request.body);
    EXPECT_TRUE(children.has_value());
    return children ? *children : std::vector<Element>{};
  }

  static std::string LogText() {
    std::string text;
    for (const LogLine &line : CapturedLog()) text += line.text + "\n";
    return text;
  }
  // Searches the joined text of the captured lines. An empty part is found in any log, so a table
  // row with an empty text checks nothing here.
  static bool Logged(const std::string &part) { return LogText().find(part) != std::string::npos; }

  SignerFiles files_;
  // Path of the working configuration. Encode falls back to it, which lets tests with a broken
  // configuration run a good cycle afterwards.
  std::string conf_;
};

// A Name's DER as libcrypto prints it ("/C=US/O=...").
std::string NameText(const Bytes &der) {
  // The decoder moves the pointer it is given past what it has read, so it gets a copy and not the
  // vector's own pointer.
  const unsigned char *p = der.data();
  X509_NAME *name = d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size()));
  // This text equals none of the expected names, so a failed decoding shows up as a readable
  // mismatch in the caller.
  if (!name) return "<not a Name>";
  std::string text = crs::Oneline(name);
  X509_NAME_free(name);
  return text;
}
// The name of kCaName in the order of its encoding: the request text begins with CN, the DER with
// C.
const std::string kCaText = "/C=US/O=Fixture Org/OU=Issuing/CN=Fixture CA";

TEST_F(Encoders, EnrollmentFailures) {
  // A good key in the identifier rows makes the identifier the one thing that can fail there.
  const std::string key = Base64Of(ReadBytes(FixturePath("req-rsa.der")));
  const struct Case {
    const char *name;
    Fields fields;
    int status;
    const char *logged;
  } cases[] = {
      {"EmptyRequest", {}, THKQ_E_NO_PUBLIC_KEY, "cannot find \"public_key\""},
      {"NoPublicKey", {{"corp_company", "x"}}, THKQ_E_NO_PUBLIC_KEY, "cannot find \"public_key\""},
      {"KeyNotBase64", {{"public_key", "!!!!"}}, THKQ_E_INTERNAL, "UnBase64Alloc"},
      {"KeyOfNoKnownForm", {{"public_key", "MAMCAQU="}}, THKQ_E_INTERNAL, "is not a PKCS10"},
      {"IdentifierNotHex", {{"public_key", key}, {"transaction_id", "12zz"}}, THKQ_E_CODING,
       "\"transaction_id\""},
      {"IdentifierTooLong", {{"public_key", key}, {"transaction_id", std::string(130, '1')}},
       THKQ_E_CODING, "\"transaction_id\""},
      {"IdentifierEmpty", {{"public_key", key}, {"transaction_id", ""}}, THKQ_E_CODING,
       "\"transaction_id\""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a line logged by an earlier case could satisfy the search below, as several
    // rows look for the same text.
    CapturedLog().clear();
    Answer answer;
    EXPECT_EQ(Encode(THKQ_EncodePKCSReq, c.fields, answer), c.status);
    EXPECT_TRUE(Logged(c.logged)) << LogText();
  }
}

TEST_F(Encoders, EnrollmentIdentifiers) {
  const Bytes der = ReadBytes(FixturePath("spki.der"));
  const std::string key = Base64Of(der);
  const std::string max(128, 'F');
  // The rows cover the sources of the identifier. A given transaction_id is taken as hex, leading
  // zeros included. Without one, the key's DER is digested. With thenroll_url present, even empty,
  // and no lifecycle value, the form values are digested instead: common_name "A" and originator
  // "B" give MD5 of "AB", with no field names and, because of noDate, no date.
  const struct Case {
    const char *name;
    Fields fields;
    std::string id;  // hex
  } cases[] = {
      {"KeyAloneDigestsTheKey", {{"public_key", key}}, LowerHex(crs::Md5(der))},
      {"GivenUpperCaseComesBackLower", {{"public_key", key}, {"transaction_id", "00AB80"}},
       "00ab80"},
      {"LastOccurrenceWins",
       {{"transaction_id", "01"}, {"public_key", key}, {"transaction_id", "02"}}, "02"},
      {"SixtyFourBytes", {{"public_key", key}, {"transaction_id", max}}, std::string(128, 'f')},
      {"LifecycleWithoutThenrollUrlDigestsTheKey",
       {{"public_key", key}, {"lifecycle_request", "x"}, {"getMethod", "autoAuth"}},
       LowerHex(crs::Md5(der))},
      {"EmptyLifecycleIsAFormRequest",
       {{"public_key", key}, {"thenroll_url", ""}, {"lifecycle_request", ""}, {"noDate", "1"},
        {"common_name", "A"}, {"originator", "B"}},
       LowerHex(crs::Md5(ToBytes("AB")))},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    crs::Reply request;
    auto body = Body(THKQ_EncodePKCSReq, c.fields, request);
    EXPECT_EQ(LowerHex(request.trans_id), c.id);
    EXPECT_EQ(request.message_type, kPKCSReq);
  }
}

// The date goes into the form digest unless noDate is set: day of the
// month, month from 0, years since 1900.
TEST_F(Encoders, EnrollmentFormDigestCarriesTheLocalDate) {
  const std::string key = Base64Of(ReadBytes(FixturePath("spki.der")));
  auto date = [] {
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    char text[16];
    // The fields go in as struct tm holds them. 5 March 2030 has month 2 and year 130, so it reads
    // 05020130.
    snprintf(text, sizeof text, "%02d%02d%04d", t.tm_mday, t.tm_mon, t.tm_year);
    return std::string(text);
  };
  // The date is taken before and after the request, and either one is accepted, so a run across
  // midnight does not fail.
  std::string before = date();
  crs::Reply request;
  Body(THKQ_EncodePKCSReq,
       {{"public_key", key}, {"thenroll_url", "u"}, {"corp_company", "Org"}, {"country", "US"}},
       request);
  std::string after = date();
  const Bytes id = request.trans_id;
  // The date sits between the company and the country in the digested text, so moving it to either
  // end would change the identifier.
  EXPECT_TRUE(id == crs::Md5(ToBytes("Org" + before + "US")) ||
              id == crs::Md5(ToBytes("Org" + after + "US")));
}

TEST_F(Encoders, CertificateQuerySerialPadding) {
  // With padding, a leading byte tells the parity of the digits: 01 for an even count, 02 for an
  // odd one, and an odd text is filled with a zero in front, so 1A2 becomes 02 01 A2. Without
  // padding the odd last digit becomes its own byte, 1A 02. The value must be exactly YES.
  const struct Case {
    const char *name;
    Fields extra;
    const char *serial;
    Bytes sent;
  } cases[] = {
      {"EvenWithPadding", {{"padding", "YES"}}, "1A2B", FromHex("011A2B")},
      {"OddWithPadding", {{"padding", "YES"}}, "1A2", FromHex("0201A2")},
      {"WithoutPadding", {}, "1A2B", FromHex("1A2B")},
      {"LowerCaseYesIsNoPadding", {{"padding", "yes"}}, "1A2B", FromHex("1A2B")},
      {"OddWithoutPadding", {}, "1A2", FromHex("1A02")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Fields fields = {{"issuerName", kCaName}, {"certSerial", c.serial}};
    fields.insert(fields.end(), c.extra.begin(), c.extra.end());
    crs::Reply request;
    auto body = Body(THKQ_EncodeGetCert, fields, request);
    EXPECT_EQ(request.message_type, kGetCert);
    // GetCert ::= SEQUENCE { issuer Name, serial INTEGER }
    ASSERT_EQ(body.size(), 2u);
    EXPECT_EQ(NameText(body[0].whole), kCaText);
    EXPECT_EQ(body[1].tag, V_ASN1_INTEGER);
    EXPECT_EQ(body[1].contents, c.sent);
    // The identifier is the MD5 of the whole encoded body. It therefore also changes with the
    // padding, even for the same serial text.
    EXPECT_EQ(request.trans_id, crs::Md5(request.body));
  }
  // The same query twice: the same identifier, other nonces.
  crs::Reply first, second;
  Body(THKQ_EncodeGetCert, {{"issuerName", kCaName}, {"certSerial", "1003"}}, first);
  Body(THKQ_EncodeGetCert, {{"issuerName", kCaName}, {"certSerial", "1003"}}, second);
  EXPECT_EQ(first.trans_id, second.trans_id);
  EXPECT_NE(first.sender_nonce, second.sender_nonce);
}

TEST_F(Encoders, QueryFailures) {
  // A missing field and an empty one share a status and differ in the logged text, so the text is
  // what tells these rows apart. Malformed values have statuses of their own.
  const struct Case {
    const char *name;
    Encoder encoder;
    Fields fields;
    int status;
    const char *logged;
  } cases[] = {
      {"CertNoIssuer", THKQ_EncodeGetCert, {{"certSerial", "01"}}, THKQ_E_ISSUER_NAME,
       "cannot find \"issuerName\" in the request in SignGetCertRequest()."},
      {"CertEmptyIssuer", THKQ_EncodeGetCert, {{"issuerName", ""}, {"certSerial", "01"}},
       THKQ_E_ISSUER_NAME, "there is no value associated with \"issuerName\""},
      {"CertNoSerial", THKQ_EncodeGetCert, {{"issuerName", kCaName}}, THKQ_E_CERT_SERIAL,
       "cannot find \"certSerial\""},
      {"CertEmptySerial", THKQ_EncodeGetCert, {{"issuerName", kCaName}, {"certSerial", ""}},
       THKQ_E_CERT_SERIAL, "there is no value associated with \"certSerial\""},
      {"CertSerialNotHex", THKQ_EncodeGetCert, {{"issuerName", kCaName}, {"certSerial", "12G4"}},
       THKQ_E_BAD_SERIAL, "Hasc2BinAlloc"},
      {"CertIssuerNotAName", THKQ_EncodeGetCert,
       {{"issuerName", "NOSUCH=x"}, {"certSerial", "01"}}, THKQ_E_BAD_ISSUER, "ConvertName"},
      {"CrlNoIssuer", THKQ_EncodeGetCRL, {{"time", "2030 1 1 0 0 0 0"}}, THKQ_E_ISSUER_NAME,
       "cannot find \"issuerName\""},
      {"CrlNoTime", THKQ_EncodeGetCRL, {{"issuerName", kCaName}}, THKQ_E_TIME,
       "cannot find \"time\""},
      {"CrlSixNumbers", THKQ_EncodeGetCRL, {{"issuerName", kCaName}, {"time", "2030 1 1 0 0 0"}},
       THKQ_E_BAD_TIME, "missing data in \"2030 1 1 0 0 0\" from \"time\""},
      {"CrlNotNumbers", THKQ_EncodeGetCRL, {{"issuerName", kCaName}, {"time", "now"}},
       THKQ_E_BAD_TIME, "missing data"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Several rows expect similar texts, so the log has to start empty for each.
    CapturedLog().clear();
    Answer answer;
    EXPECT_EQ(Encode(c.encoder, c.fields, answer), c.status);
    EXPECT_TRUE(Logged(c.logged)) << LogText();
  }
}

TEST_F(Encoders, CrlQueryTimes) {
  // The time is seven numbers: year, month, day, hour, minute, second and one more that does not
  // appear in the encoded time. Year 67566 is reduced by 65536 and is sent as 2030.
  const struct Case {
    const char *name;
    const char *issuer;
    const char *time;
    std::string sent;  // GeneralizedTime text
  } cases[] = {
      {"Plain", kCaName, "2030 1 2 3 4 5 0", "20300102030405Z"},
      {"TextAfterTheSeventhIgnored", kCaName, "2030 1 2 3 4 5 0 and more", "20300102030405Z"},
      {"FieldAbove65535KeptModulo", kCaName, "67566 1 2 3 4 5 0", "20300102030405Z"},
      {"EmptyIssuerIsAnEmptyName", "", "2030 12 31 23 59 59 0", "20301231235959Z"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    crs::Reply request;
    auto body = Body(THKQ_EncodeGetCRL, {{"issuerName", c.issuer}, {"time", c.time}}, request);
    EXPECT_EQ(request.message_type, kGetCRL);
    // GetCRL ::= SEQUENCE { issuer Name, time GeneralizedTime }
    ASSERT_EQ(body.size(), 2u);
    const Bytes issuer = body[0].whole;
    // An empty issuer is legal for this query, unlike for the certificate query, and is sent as an
    // empty SEQUENCE, 30 00. It has no printable form, so its bytes are compared.
    EXPECT_EQ(*c.issuer ? NameText(issuer) : ToHex(issuer), *c.issuer ? kCaText : "3000");
    EXPECT_EQ(body[1].tag, V_ASN1_GENERALIZEDTIME);
    EXPECT_EQ(std::string(body[1].contents.begin(), body[1].contents.end()), c.sent);
    // The digest takes the time as the caller wrote it and not the encoded time. The first two
    // rows send the same body and still get different identifiers.
    EXPECT_EQ(request.trans_id, crs::Md5(crs::CatBytes({issuer, ToBytes(c.time)})));
  }
}

TEST_F(Encoders, RevocationReasons) {
  // A reason sets one bit, counted from the top of the first byte, and trailing unused bits are
  // cut off. Key compromise is bit 1: byte 40 with 6 bits unused, 06 40. AA compromise is bit 8,
  // which needs a second byte: 07 00 80. Remove from CRL is sent like Unspecified. Text after a
  // comma does not change the match.
  const struct Case {
    const char *reason;
    Bytes bits;  // unused-bits octet, then the bytes
  } cases[] = {
      {"Unspecified", FromHex("0780")},
      {"Key compromise", FromHex("0640")},
      {"Key compromise, laptop stolen", FromHex("0640")},
      {"CA compromise", FromHex("0520")},
      {"Affiliation changed", FromHex("0410")},
      {"Superseded", FromHex("0308")},
      {"Cessation of operation", FromHex("0204")},
      {"Certificate hold", FromHex("0102")},
      {"Remove from CRL", FromHex("0780")},
      {"Privilege withdrawn", FromHex("0001")},
      {"AA compromise", FromHex("070080")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reason);
    crs::Reply request;
    auto body = Body(THKQ_EncodeRevReq,
                     {{"issuerName", kCaName}, {"certSerial", "3001"}, {"reason", c.reason},
                      {"challenge", "pw"}},
                     request);
    EXPECT_EQ(request.message_type, kRevReq);
    // RevReq ::= SEQUENCE { issuer, serial, reason BIT STRING, challenge
    // OCTET STRING, comment PrintableString }
    ASSERT_EQ(body.size(), 5u);
    EXPECT_EQ(body[2].tag, V_ASN1_BIT_STRING);
    EXPECT_EQ(body[2].contents, c.bits);
  }
  // The match depends on case and spacing. An empty reason is refused as a bad one, while an
  // absent reason has another status, shown in RevocationFailures.
  for (const char *unknown : {"key compromise", "Keycompromise", "", "Other"}) {
    SCOPED_TRACE(unknown);
    Answer answer;
    EXPECT_EQ(Encode(THKQ_EncodeRevReq,
                     {{"issuerName", kCaName}, {"certSerial", "3001"}, {"reason", unknown},
                      {"challenge", "pw"}},
                     answer),
              THKQ_E_BAD_REASON);
  }
}

TEST_F(Encoders, RevocationBody) {
  const Bytes serial = FromHex("3001");
  crs::Reply lower, upper;
  // The two requests differ in the case of the attribute types and in challenge and comment, so
  // the issuer and serial can be compared while the optional parts are seen both empty and filled.
  auto lowerBody = Body(THKQ_EncodeRevReq,
                        {{"issuerName", "cn=Fixture CA, ou=Issuing, o=Fixture Org, c=US"},
                         {"certSerial", "3001"}, {"reason", "Superseded"}, {"challenge", ""}},
                        lower);
  auto upperBody = Body(THKQ_EncodeRevReq,
                        {{"issuerName", kCaName}, {"certSerial", "3001"}, {"reason", "Superseded"},
                         {"challenge", "secret"}, {"comment", "moved"}},
                        upper);
  ASSERT_EQ(lowerBody.size(), 5u);
  ASSERT_EQ(upperBody.size(), 5u);
  // Types upper-cased, values as written: the same name.
  EXPECT_EQ(lowerBody[0].whole, upperBody[0].whole);
  EXPECT_EQ(NameText(lowerBody[0].whole), kCaText);
  EXPECT_EQ(lowerBody[1].contents, serial);
  // The identifier covers the issuer's DER followed by the serial bytes. Reason, challenge and
  // comment stay out of it.
  EXPECT_EQ(lower.trans_id, crs::Md5(crs::CatBytes({lowerBody[0].whole, serial})));
  // An empty challenge and an absent comment are still sent, empty.
  EXPECT_EQ(lowerBody[3].whole, FromHex("0400"));
  EXPECT_EQ(lowerBody[4].whole, FromHex("1300"));
  // Tag 04 and length 6 for "secret"; the comment below has tag 13 and length 5 for "moved". No
  // terminating NUL is sent in either.
  EXPECT_EQ(upperBody[3].whole, crs::CatBytes({FromHex("0406"), ToBytes("secret")}));
  EXPECT_EQ(upperBody[4].whole, crs::CatBytes({FromHex("1305"), ToBytes("moved")}));
}

TEST_F(Encoders, RevocationIssuerDigest) {
  const Bytes serial = FromHex("3001");
  crs::Reply plain;
  // A request without issuerDigest supplies the issuer's DER, from which the matching digest is
  // computed below.
  auto plainBody = Body(THKQ_EncodeRevReq,
                        {{"issuerName", kCaName}, {"certSerial", "3001"}, {"reason", "Unspecified"},
                         {"challenge", "c"}},
                        plain);
  ASSERT_EQ(plainBody.size(), 5u);
  const Bytes first = plainBody[0].whole;
  const char *otherName = "CN=Other CA, O=Fixture Org, C=US";
  const std::string computed = LowerHex(crs::Md5(crs::CatBytes({first, serial})));
  const std::string expected = "00112233445566778899aabbccddeeff";
  std::string upperComputed = computed;
  // toupper is undefined for negative values other than EOF, so the char goes through unsigned
  // char first.
  for (char &ch : upperComputed) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const Fields base = {{"issuerName", kCaName}, {"certSerial", "3001"}, {"reason", "Unspecified"},
                       {"challenge", "c"}};
  // The given digest is compared as text with the lower-case hex of the computed one, over the
  // computed one's length: extra digits behind a match are ignored. On a mismatch the body names
  // issuerName2 and the identifier is the given digest's bytes. Upper-case hex is thus a mismatch
  // that switches the issuer, yet yields the same identifier bytes. 130 digits make 65 bytes, one
  // over the limit.
  const struct Case {
    const char *name;
    Fields extra;
    int status;
    bool second;     // the body names issuerName2
    std::string id;  // hex
  } cases[] = {
      {"MatchingDigestLeavesTheRequest", {{"issuerDigest", computed}}, 0, false, computed},
      {"MatchingPrefixLeavesTheRequest", {{"issuerDigest", computed + "77"}}, 0, false, computed},
      {"OtherDigestSwitchesToTheSecondIssuer",
       {{"issuerDigest", "00112233445566778899AABBCCDDEEFF"}, {"issuerName2", otherName}}, 0, true,
       expected},
      {"UpperCaseDigestIsAnotherDigest",
       {{"issuerDigest", upperComputed}, {"issuerName2", otherName}}, 0, true, computed},
      {"NoSecondIssuer", {{"issuerDigest", expected}}, THKQ_E_ISSUER_NAME, false, ""},
      {"EmptySecondIssuer", {{"issuerDigest", expected}, {"issuerName2", ""}},
       THKQ_E_ISSUER_NAME, false, ""},
      {"DigestNotHex", {{"issuerDigest", "xyz"}, {"issuerName2", otherName}}, THKQ_E_CODING,
       false, ""},
      {"DigestTooLong", {{"issuerDigest", std::string(130, 'a')}, {"issuerName2", otherName}},
       THKQ_E_CODING, false, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Fields fields = base;
    fields.insert(fields.end(), c.extra.begin(), c.extra.end());
    // Failing rows go through Encode directly, because Body expects success and would report the
    // refusal as an error.
    if (c.status != 0) {
      Answer answer;
      EXPECT_EQ(Encode(THKQ_EncodeRevReq, fields, answer), c.status);
      continue;
    }
    crs::Reply request;
    Answer answer;
    auto body = Body(THKQ_EncodeRevReq, fields, request, &answer);
    ASSERT_EQ(body.size(), 5u);
    if (c.second) {
      // The second issuer, as libcrypto reads it.
      const unsigned char *p = body[0].whole.data();
      // The decoder moves the pointer past the name, so it works on p and not on the element's own
      // bytes.
      X509_NAME *name = d2i_X509_NAME(nullptr, &p, static_cast<long>(body[0].whole.size()));
      ASSERT_NE(name, nullptr);
      EXPECT_EQ(crs::Oneline(name), "/C=US/O=Fixture Org/CN=Other CA");
      X509_NAME_free(name);
    } else {
      EXPECT_EQ(body[0].whole, first);
    }
    // For the switched rows this shows that the identifier is not computed again from the second
    // issuer.
    EXPECT_EQ(answer.at("transaction_id"), c.id);
  }
}

TEST_F(Encoders, RevocationFailures) {
  // Each row leaves out or spoils one field and keeps the others acceptable, so the status belongs
  // to that field. The challenge may be empty, as in most rows, but must be present.
  const struct Case {
    const char *name;
    Fields fields;
    int status;
  } cases[] = {
      {"NoIssuer", {{"certSerial", "01"}, {"reason", "Unspecified"}, {"challenge", ""}},
       THKQ_E_ISSUER_NAME},
      {"EmptyIssuer",
       {{"issuerName", ""}, {"certSerial", "01"}, {"reason", "Unspecified"}, {"challenge", ""}},
       THKQ_E_ISSUER_NAME},
      {"NoSerial", {{"issuerName", kCaName}, {"reason", "Unspecified"}, {"challenge", ""}},
       THKQ_E_CERT_SERIAL},
      {"NoReason", {{"issuerName", kCaName}, {"certSerial", "01"}, {"challenge", ""}},
       THKQ_E_REASON},
      {"NoChallenge", {{"issuerName", kCaName}, {"certSerial", "01"}, {"reason", "Unspecified"}},
       THKQ_E_CHALLENGE},
      {"SerialNotHex",
       {{"issuerName", kCaName}, {"certSerial", "ZZ01"}, {"reason", "Unspecified"},
        {"challenge", ""}},
       THKQ_E_BAD_SERIAL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Answer answer;
    EXPECT_EQ(Encode(THKQ_EncodeRevReq, c.fields, answer), c.status);
  }
}

TEST_F(Encoders, PassThroughOfAnEmptyList) {
  crs::Reply request;
  auto body = Body(THKQ_EncodePassThru, {}, request);
  EXPECT_EQ(request.message_type, kPassThru);
  // PassThru ::= SEQUENCE { data OCTET STRING }: the empty text's NUL.
  ASSERT_EQ(body.size(), 1u);
  EXPECT_EQ(body[0].whole, FromHex("040100"));
  // The MD5 of no bytes at all: the NUL that the body carries is left out of the digest.
  EXPECT_EQ(LowerHex(request.trans_id), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST_F(Encoders, PassThroughOfEntries) {
  crs::Reply request;
  auto body = Body(THKQ_EncodePassThru, {{"a", "1 2"}, {"b", ""}}, request);
  const std::string text = "a=1+2%00&b=%00&";
  ASSERT_EQ(body.size(), 1u);
  // The body ends with the raw NUL while the identifier below digests the same text without it.
  // The %00 groups are part of the text and count in both.
  EXPECT_EQ(body[0].contents, ToBytes(text + std::string(1, '\0')));
  EXPECT_EQ(request.trans_id, crs::Md5(ToBytes(text)));
}

// The envelope also opens with `openssl cms`, the OpenSSL command line's
// reader of the stream form.
TEST_F(Encoders, EnvelopeOpensWithOpensslCms) {
  crs::Reply request;
  auto body = Body(THKQ_EncodePassThru, {{"note", "chunked"}}, request);
  ASSERT_FALSE(request.envelope.empty());
  // The command expects a ContentInfo, while the request carries the bare EnvelopedData. It is
  // wrapped here in a SEQUENCE holding the envelopedData type and the envelope under an explicit
  // [0].
  Bytes info = crs::Tlv(0x30, crs::CatBytes({FromHex("06092A864886F70D010703"),
                                             crs::Tlv(0xA0, request.envelope)}));
  const std::string file = files_.file("envelope.der");
  WriteBytes(file, info);
  // The binary option keeps the tool from translating line endings, which would alter the DER it
  // prints. The recipient certificate selects the matching entry in the envelope.
  std::string opened = Openssl({"cms", "-decrypt", "-inform", "DER", "-binary", "-in", file,
                                "-recip", FixturePath("admin.cert.pem"), "-inkey",
                                FixturePath("admin.key.pem")});
  EXPECT_EQ(ToBytes(opened), request.body);
}

// Every cycle export answers a failed start with its status; only the
// answer decoder logs the start's failure as its own line.
TEST_F(Encoders, OnlyTheAnswerDecoderLogsAFailedStart) {
  // The path is not written to, so the start finds no settings and fails on the first certificate
  // it needs.
  const std::string missing = files_.file("missing.conf");
  const struct {
    const char *name;
    // The answer decoder has the same signature as the encoders, so Encode can drive it too.
    Encoder call;
    bool logged;
  } cases[] = {
      {"EncodePKCSReq", THKQ_EncodePKCSReq, false}, {"EncodeGetCRL", THKQ_EncodeGetCRL, false},
      {"EncodeGetCert", THKQ_EncodeGetCert, false}, {"EncodeRevReq", THKQ_EncodeRevReq, false},
      {"EncodePassThru", THKQ_EncodePassThru, false}, {"DecodeCertRep", THKQ_DecodeCertRep, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLog().clear();
    Answer answer;
    // The enrollment encoder would refuse this list for its missing public key with another
    // status. Getting the certificate status shows that the start runs before the fields are
    // looked at.
    EXPECT_EQ(Encode(c.call, {{"encryptedText", "AAAA"}}, answer, missing), THKQ_E_CERTIFICATE);
    EXPECT_TRUE(Logged("[Status: 0xa006] You didn't specify the KRT5 root cert."));
    // Comparing with the flag checks both directions: the line must be there for the decoder and
    // absent for the encoders.
    EXPECT_EQ(Logged("[Status: 0xa006] THKQ_InitSigner_orig failed."), c.logged) << LogText();
  }
}

// ---- The key-file signer ---------------------------------------------------------

class KeyFileSigner : public Encoders {
 protected:
  // Looks at the whole global buffer and not just its first byte, since a NUL in front would make
  // the text look empty while the rest of the password stayed in memory.
  bool PasswordWiped() {
    for (char c : privateKeyPwd)
      if (c != 0) return false;
    return true;
  }
};

TEST_F(KeyFileSigner, StartOpensTheKeyAndCleanUpWipesThePassword) {
  // A null context means the process-wide glibContext, which is why the checks below read its
  // members.
  ASSERT_EQ(THKQ_InitSigner(conf_.c_str(), nullptr), 0) << LogText();
  EXPECT_NE(glibContext.signerSet, nullptr);
  EXPECT_NE(glibContext.recipientSet, nullptr);
  EXPECT_EQ(std::string(privateKeyPwd), files_.password());
  EXPECT_EQ(THKQ_CleanupSigner(nullptr), 0);
  EXPECT_TRUE(PasswordWiped());
  EXPECT_EQ(glibContext.signerSet, nullptr);

  // The clean-up itself answers the store finalisation's status, on a
  // started context and on one that never started.
  THSignerContext own;
  own.configPath = conf_.c_str();
  // Here the path comes from the caller's own context and the path argument is null.
  ASSERT_EQ(THKQ_InitSigner(nullptr, &own), 0) << LogText();
  ASSERT_NE(own.database.handle, nullptr);
  EXPECT_EQ(THKQ_CleanupSigner_orig(&own), 0);
  EXPECT_EQ(own.database.handle, nullptr);
  EXPECT_TRUE(PasswordWiped());
  // A second clean-up finds the handle already null and still answers 0, so callers may clean up
  // twice.
  EXPECT_EQ(THKQ_CleanupSigner_orig(&own), 0);
}

TEST_F(KeyFileSigner, StartFailuresAndTheNextCycle) {
  const SignerFiles::Lines lines = files_.SoftwareLines();
  // One junk file serves both as key file and as certificate file in the rows below.
  WriteFile(files_.file("junk.key"), "not a key");
  // A row replaces a few lines of the working configuration. A key file that cannot be read has
  // its own status, whereas a wrong password, a file that is no key and a key that does not fit
  // the certificate all surface when the signer is added, as an internal error.
  const struct Case {
    const char *name;
    SignerFiles::Lines changes;
    int status;
    const char *logged;
  } cases[] = {
      // Refused before any certificate is read.
      {"NoKeyFile", {{"keyfile", ""}, {"certfile", files_.file("missing.der")}},
       THKQ_E_KEY_NOT_CONFIGURED, "You didn't specify the private key file."},
      {"NoPassword", {{"password", ""}}, THKQ_E_KEY_NOT_CONFIGURED,
       "You didn't specify the password."},
      {"WrongPassword", {{"password", "not-the-password"}}, THKQ_E_INTERNAL, "AddMeBySubject"},
      {"KeyFileMissing", {{"keyfile", files_.file("missing.key")}}, THKQ_E_SIGNER_KEY, ""},
      {"KeyFileNotAKey", {{"keyfile", files_.file("junk.key")}}, THKQ_E_INTERNAL,
       "AddMeBySubject"},
      {"CertificateFileNotACertificate", {{"certfile", files_.file("junk.key")}},
       THKQ_E_CERTIFICATE, ""},
      {"CertificateNotOfTheKey", {{"certfile", files_.admin()}}, THKQ_E_INTERNAL,
       "AddMeBySubject"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLog().clear();
    // The file is named after the case, so no row reads the configuration of another.
    std::string conf = files_.WriteConfig(std::string(c.name) + ".conf", lines, c.changes);
    Answer answer;
    EXPECT_EQ(Encode(THKQ_EncodePassThru, {{"a", "b"}}, answer, conf), c.status);
    EXPECT_TRUE(Logged(c.logged)) << LogText();
    EXPECT_FALSE(Logged(files_.password()));
    // The password must also be gone after a failed start, when no request was made.
    EXPECT_TRUE(PasswordWiped());
    // The next cycle works.
    EXPECT_EQ(Encode(THKQ_EncodePassThru, {{"a", "b"}}, answer), 0) << LogText();
  }
}

// The key a start reads is the one its files hold now, also when another
// was read from other files before in this process: an RA identity renewed
// (a new key file and certificate) signs at the next start, and the old
// key file beside the new certificate is refused again.
TEST_F(KeyFileSigner, EachStartReadsTheKeyItsFilesHoldNow) {
  const std::string renewedKey = files_.file("renewed.key.p8.der");
  // The administrator's key is wrapped again as encrypted PKCS#8 under the fixture's password, so
  // the renewed configuration differs from the working one in its two file names and nothing else.
  Openssl({"pkcs8", "-topk8", "-in", FixturePath("admin.key.pem"), "-outform", "DER", "-v2",
           "des3", "-v2prf", "hmacWithSHA256", "-iter", "1024", "-passout",
           "pass:" + files_.password(), "-out", renewedKey});
  const SignerFiles::Lines lines = files_.SoftwareLines();
  const std::string renewed = files_.WriteConfig(
      "renewed.conf", lines, {{"certfile", files_.admin()}, {"keyfile", renewedKey}});
  // The new certificate with the key file from the working configuration: a pair that does not
  // belong together.
  const std::string mixed =
      files_.WriteConfig("mixed.conf", lines, {{"certfile", files_.admin()}});
  // The order matters. A key kept from the first step would make the second fail, as it does not
  // fit the new certificate. A key kept from the second would let the mixed pair pass, though its
  // key file holds the old key. The last two steps show that the refusal spoils neither identity.
  const struct Step {
    const std::string *conf;
    int status;
  } steps[] = {{&conf_, 0}, {&renewed, 0}, {&mixed, THKQ_E_INTERNAL}, {&renewed, 0}, {&conf_, 0}};
  for (const Step &step : steps) {
    SCOPED_TRACE(*step.conf);
    Answer answer;
    EXPECT_EQ(Encode(THKQ_EncodePassThru, {{"a", "b"}}, answer, *step.conf), step.status)
        << LogText();
  }
}

TEST_F(KeyFileSigner, SetPasswordIsBoundedAndTheConfiguredPasswordWins) {
  // 255 characters is the longest password accepted and 256 is already refused. A refused call,
  // with a long text or with null, leaves the earlier password in place.
  const std::string longest(255, 'p');
  EXPECT_EQ(THKQ_SetPassword(longest.c_str()), 0);
  EXPECT_EQ(std::string(privateKeyPwd), longest);
  const std::string tooLong(256, 'q');
  EXPECT_EQ(THKQ_SetPassword(tooLong.c_str()), THKQ_E_CODING);
  EXPECT_EQ(std::string(privateKeyPwd), longest);
  EXPECT_EQ(THKQ_SetPassword(nullptr), THKQ_E_CODING);
  EXPECT_EQ(std::string(privateKeyPwd), longest);
  // A wrong password set beforehand: the start takes the configured one.
  EXPECT_EQ(THKQ_SetPassword("wrong"), 0);
  Answer answer;
  EXPECT_EQ(Encode(THKQ_EncodePassThru, {}, answer), 0) << LogText();
  // The wipe at the end of the cycle applies to the shared buffer, however the password got there.
  EXPECT_TRUE(PasswordWiped());
}

}  // namespace
}  // namespace thkq::test
