// The whole road through each build for every request type, answer side
// included: encode, exchange with the test CA, THKQ_DecodeCertRep, and
// the issued certificate through THKQ_ExtractCert and THKQ_DecodeCert. The
// transaction identifier and nonce the decoder reports are compared with
// the request's here; openssl checks what was issued.
#include <openssl/evp.h>
#include <time.h>

#include "tests/e2e/decoding.h"

namespace thkq::test {
namespace {

// Each test starts one TestCa and sends requests through Road, which fills `sent` with the encoded
// request. ExpectAnswerTo must therefore run before the next Road call overwrites `sent`.
// CheckIssued then reads the certificate twice, through the toolkit and through openssl, and the
// free helpers below bring both readings to one form so that they compare as maps. RoadTest's
// SetUp picks the library for each Build, so the test bodies are the same for both.
constexpr const char *kCaName = "CN=Fixture CA, OU=Issuing, O=Fixture Org, C=US";

// "Dec 17 09:00:00 2026 GMT" as decimal seconds since 1970.
std::string Seconds(const std::string &text) {
  // Zeroed because strptime sets only the fields its format names. timegm reads the result as UTC
  // whatever the local zone: the date above gives 1797498000.
  struct tm tm {};
  // The marker text can't equal a decimal number, so a date that fails to parse shows up in the
  // comparison with its own text.
  if (!strptime(text.c_str(), "%b %d %H:%M:%S %Y GMT", &tm)) return "<bad date " + text + ">";
  return std::to_string(static_cast<unsigned long>(timegm(&tm)));
}

// The toolkit's printable name ("CN =<0C> A, O = B") in openssl's RFC 2253
// form ("CN=A,O=B"), for names of plain text values.
std::string AsRfc2253(const std::string &printable) {
  std::string out;
  for (size_t i = 0; i < printable.size();) {
    // For "CN =<0C> A, O = B" this branch skips " =", then the tag "<0C>", then one space, and
    // writes a single '='. The tag and the space are both optional, so "O = B" becomes "O=B" the
    // same way.
    if (printable.compare(i, 2, " =") == 0) {
      i += 2;
      if (i < printable.size() && printable[i] == '<') i = printable.find('>', i) + 1;
      if (i < printable.size() && printable[i] == ' ') ++i;
      out += '=';
    } else if (printable.compare(i, 2, ", ") == 0) {
      out += ',';
      i += 2;
    } else {
      out += printable[i++];
    }
  }
  return out;
}

// `openssl x509 -noout -subject -serial -dates` in THKQ_DecodeCert's form.
Answer OpensslFields(const Bytes &der) {
  // Converted to PEM first because the second command gives no -inform, and x509 then expects PEM.
  std::string pem = Openssl({"x509", "-inform", "DER"}, std::string(der.begin(), der.end()));
  std::string text = Openssl(
      {"x509", "-noout", "-subject", "-serial", "-dates", "-nameopt", "RFC2253"}, pem);
  // Openssl's labels on the left, the toolkit's entry names on the right. Lines with other labels
  // are dropped.
  const Answer keys{{"subject", "subjectName"}, {"serial", "cert_serial"},
                    {"notBefore", "notBefore"}, {"notAfter", "notAfter"}};
  Answer out;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    // The first '=' ends the label. "subject=CN=Bare Key,C=US" splits into "subject" and "CN=Bare
    // Key,C=US".
    size_t eq = line.find('=');
    auto key = keys.find(line.substr(0, eq));
    // Must come before the value is cut out: without an '=', eq + 1 would wrap to 0 and take the
    // whole line as the value.
    if (eq == std::string::npos || key == keys.end()) continue;
    std::string v = line.substr(eq + 1);
    if (key->second == "cert_serial") {
      // Openssl prints the serial in upper-case hex and the toolkit's is compared in lower case,
      // so "1A2B" becomes "1a2b".
      for (char &c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (key->second != "subjectName") {
      v = Seconds(v);
    }
    out[key->second] = v;
  }
  return out;
}

class Decoding : public DecodeTest {
 protected:
  // The answer is for the request: the library reports the identifier and
  // the nonce, the application compares them.
  void ExpectAnswerTo(const Decoded &answer, const Answer &sent, const char *operation) {
    // A failed ASSERT leaves only this helper; the calling test goes on. It comes first because
    // at() throws when an entry is absent.
    ASSERT_EQ(answer.status, 0) << LogText();
    EXPECT_EQ(answer.list.at("operation"), operation);
    EXPECT_EQ(answer.list.at("messageStatus"), "Response_Success");
    EXPECT_EQ(answer.list.at("transaction_id"), sent.at("transaction_id"));
    EXPECT_EQ(answer.list.at("nonce"), sent.at("nonce"));
    EXPECT_EQ(answer.list.count("error_status"), 0u);
  }
  // The issued certificate: ExtractCert and DecodeCert against openssl, and
  // openssl verify against the fixture root. Its serial as hex.
  std::string CheckIssued(const Answer &answer, const std::string &subject) {
    Decoded extracted = ExtractCert(answer.at("certOrCRL"));
    EXPECT_EQ(extracted.status, 0);
    Bytes der = FromBase64(extracted.list["cert_base64"]);
    EXPECT_FALSE(der.empty());
    // ASSERT macros need a void function, so this one returns by hand. The caller then gets an
    // empty serial.
    if (der.empty()) return {};
    Decoded decoded = DecodeCert(extracted.list["cert_base64"]);
    EXPECT_EQ(decoded.status, 0);
    Answer ours{{"subjectName", AsRfc2253(decoded.list["subjectName"])},
                {"cert_serial", decoded.list["cert_serial"]},
                {"notBefore", decoded.list["notBefore"]},
                {"notAfter", decoded.list["notAfter"]}};
    // Shows only that the two readers agree; the next check ties the name to what was requested.
    EXPECT_EQ(ours, OpensslFields(der));
    EXPECT_EQ(ours["subjectName"], subject);
    EXPECT_EQ(extracted.list["cert_serial"], decoded.list["cert_serial"]);
    TempDir dir;
    WriteFile(dir.file("issued.pem"),
              Openssl({"x509", "-inform", "DER"}, std::string(der.begin(), der.end())));
    // The issuing CA is passed as untrusted, so it can link the chain but not end it: verification
    // has to reach the root. Run is qualified because the bare name would find the member
    // inherited from testing::Test.
    CommandResult verify = thkq::test::Run({"openssl", "verify", "-CAfile",
                                            FixturePath("root.cert.pem"), "-untrusted",
                                            FixturePath("ca.cert.pem"), dir.file("issued.pem")});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    return decoded.list["cert_serial"];
  }
};

TEST_P(Decoding, EnrollmentOfEachKeyForm) {
  // A PKCS#10 request carries its own subject, so it needs no extra fields. The other two forms
  // hold just a key, and the name comes from the fields. Its order is not theirs: common_name,
  // country, org_unit gives "CN=Bare Key,OU=Bare Keys,C=US".
  const struct {
    const char *name, *file;
    Fields fields;
    const char *subject;
  } cases[] = {
      {"PKCS#10", "req-rsa.der", {}, "CN=RSA Request,O=Fixture Org,C=US"},
      {"SPKAC", "spkac.der", {{"common_name", "Browser User"}, {"corp_company", "Fixture Org"}},
       "CN=Browser User,O=Fixture Org"},
      {"SubjectPublicKeyInfo", "spki.der",
       {{"common_name", "Bare Key"}, {"country", "US"}, {"org_unit", "Bare Keys"}},
       "CN=Bare Key,OU=Bare Keys,C=US"},
  };
  TestCa ca;
  ASSERT_NE(ca.port(), 0) << ca.Log();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Fields fields{{"public_key", Base64Of(ReadBytes(FixturePath(c.file)))}};
    fields.insert(fields.end(), c.fields.begin(), c.fields.end());
    Answer sent;
    Decoded answer = Road(lib_->EncodePKCSReq, fields, ca, &sent);
    ExpectAnswerTo(answer, sent, "CertRep");
    // The CA echoes the registration information, URL-decoded.
    for (const auto &[k, v] : c.fields) EXPECT_EQ(answer.list[k], v) << k;
    CheckIssued(answer.list, c.subject);
  }
}

// The steps depend on their order: enrollment yields the serial that GetCert and RevReq name, and
// the CRL can list it only after the revocation.
TEST_P(Decoding, QueriesRevocationAndPassThrough) {
  TestCa ca;
  ASSERT_NE(ca.port(), 0) << ca.Log();
  Answer sent;
  Decoded enrolled = Road(lib_->EncodePKCSReq,
                          {{"public_key", Base64Of(ReadBytes(FixturePath("req-p256.der")))}},
                          ca, &sent);
  ExpectAnswerTo(enrolled, sent, "CertRep");
  const std::string serial = CheckIssued(enrolled.list, "CN=P-256 Request,O=Fixture Org,C=US");
  // The openssl text dump of a CRL shows serials in upper-case hex, while the toolkit reports
  // lower case.
  std::string upper = serial;
  for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  {
    SCOPED_TRACE("GetCert");
    Decoded a = Road(lib_->EncodeGetCert, {{"issuerName", kCaName}, {"certSerial", serial}}, ca,
                     &sent);
    ExpectAnswerTo(a, sent, "CertRep");
    // Asking by issuer and serial must return the very bundle the enrollment returned.
    EXPECT_EQ(a.list["certOrCRL"], enrolled.list["certOrCRL"]);
  }
  {
    SCOPED_TRACE("RevReq");
    Decoded a = Road(lib_->EncodeRevReq,
                     {{"issuerName", kCaName},
                      {"certSerial", serial},
                      {"reason", "Key compromise"},
                      {"challenge", "secret"}},
                     ca, &sent);
    ExpectAnswerTo(a, sent, "RevRep");
  }
  {
    SCOPED_TRACE("GetCRL");
    Decoded a = Road(lib_->EncodeGetCRL, {{"issuerName", kCaName}, {"time", "2030 1 2 3 4 5 0"}},
                     ca, &sent);
    ExpectAnswerTo(a, sent, "CertRep");
    // openssl reads the CRL of the bundle; it lists the revoked serial.
    Bytes bundle = FromBase64(a.list["certOrCRL"]);
    std::string crl = Openssl({"pkcs7", "-inform", "DER", "-print_certs", "-text", "-noout"},
                              std::string(bundle.begin(), bundle.end()));
    EXPECT_NE(crl.find("Serial Number: " + upper), std::string::npos) << crl;
  }
  {
    SCOPED_TRACE("PassThru");
    // '&' and '=' would split the value in a name=value&name=value list, so it comes back whole
    // only if both sides escape and unescape it.
    Decoded a = Road(lib_->EncodePassThru, {{"note", "a & b = c"}, {"empty", ""}}, ca, &sent);
    ExpectAnswerTo(a, sent, "CertRep");
    EXPECT_EQ(a.list["note"], "a & b = c");
    EXPECT_EQ(a.list["empty"], "");
  }
}

// The Build's name becomes the test's suffix, which GoogleTest limits to letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Builds, Decoding,
                         ::testing::Values(Build{"Software", true}, Build{"Hsm", false}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace thkq::test
