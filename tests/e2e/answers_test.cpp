// Every kind of answer the decoder meets, in both builds: each answer case
// of the test CA (pending, failure, renewed administrator or CA
// certificate, bad signer), and forged answers written with the test CA's
// own libcrypto message code, each refused with every file of the signer
// folder byte-identical.
#include <openssl/pem.h>
#include <openssl/rand.h>

#include "tests/e2e/decoding.h"
#include "tests/peer/testca/crsmsg.h"
#include "tests/support/mintcerts.h"

namespace thkq::test {
namespace {

namespace fs = std::filesystem;

testca::X509Ptr LoadCert(const std::string &pem) {
  FILE *f = fopen(pem.c_str(), "r");
  testca::X509Ptr x(f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr);
  if (f) fclose(f);
  return x;
}

testca::KeyPtr LoadKey(const std::string &pem) {
  FILE *f = fopen(pem.c_str(), "r");
  testca::KeyPtr k(f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr);
  if (f) fclose(f);
  return k;
}

// Base64 without its line ends.
std::string Flat(std::string text) {
  std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
  return text;
}

std::string Repeat(const std::string &text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

class Answers : public DecodeTest {
 protected:
  // An enrollment through the CA: the request sent and the decoded answer.
  Decoded Enroll(TestCa &ca, Answer *sent) {
    return Road(lib_->EncodePKCSReq,
                {{"public_key", Base64Of(ReadBytes(FixturePath("spki.der")))},
                 {"common_name", "Answer Case"}},
                ca, sent);
  }
  std::string ErrorLine(const char *text) {
    std::string log = LogText();
    return log.find(text) == std::string::npos ? log : text;
  }
};

TEST_P(Answers, PendingAndFailure) {
  const auto before = Snapshot();
  const struct {
    std::vector<std::string> args;
    const char *status, *errorStatus;
  } cases[] = {
      {{"--answer", "pending"}, "Response_Pending", ""},
      {{"--answer", "failure", "--fail-info", "25"}, "Response_Failure", "19"},
      {{"--answer", "failure", "--fail-info", "4"}, "Response_Failure", "4"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args.back());
    TestCa ca(c.args);
    ASSERT_NE(ca.port(), 0) << ca.Log();
    Answer sent;
    Decoded answer = Enroll(ca, &sent);
    ASSERT_EQ(answer.status, 0) << LogText();
    EXPECT_EQ(answer.list["operation"], "CertRep");
    EXPECT_EQ(answer.list["messageStatus"], c.status);
    EXPECT_EQ(answer.list["error_status"], c.errorStatus);
    EXPECT_EQ(answer.list.count("certOrCRL"), 0u);
    EXPECT_EQ(answer.list["transaction_id"], sent["transaction_id"]);
    EXPECT_EQ(answer.list["nonce"], sent["nonce"]);
  }
  // A request the CA finds wrong gets a failure answer: badRequest (2).
  TestCa ca;
  Answer sent;
  Decoded answer = Road(lib_->EncodePKCSReq,
                        {{"public_key", Base64Of(ReadBytes(FixturePath("spki.der")))},
                         {"transaction_id", "00"}},
                        ca, &sent);
  ASSERT_EQ(answer.status, 0) << LogText();
  EXPECT_EQ(answer.list["messageStatus"], "Response_Failure");
  EXPECT_EQ(answer.list["error_status"], "2");
  EXPECT_EQ(Snapshot(), before);
}

TEST_P(Answers, RenewedAdministratorCertificate) {
  const Bytes oldAdmin = ReadBytes(files_.admin());
  const std::string renewed = MintRenewal("admin", "ca", "1101", 12000, files_.file("admin2.pem"));
  ASSERT_FALSE(renewed.empty());
  {
    TestCa ca({"--answer", "renew-admin", "--renewed-admin-cert", renewed});
    ASSERT_NE(ca.port(), 0) << ca.Log();
    Answer sent;
    Decoded answer = Enroll(ca, &sent);
    ASSERT_EQ(answer.status, 0) << LogText();
    EXPECT_EQ(answer.list["messageStatus"], "Response_Success");
  }
  EXPECT_EQ(ReadBytes(files_.admin()), PemToDer("x509", renewed));
  EXPECT_EQ(ReadBytes(files_.admin() + ".bak"), oldAdmin);
  EXPECT_EQ(ErrorLine("We have renewed your Key Quill cert.  Your old Key Quill cert is saved "
                      "as KeyQuill.509.bak."),
            "We have renewed your Key Quill cert.  Your old Key Quill cert is saved as "
            "KeyQuill.509.bak.");
  // The CA now answers as the renewed administrator and takes only requests
  // enveloped for it: the next request is.
  TestCa ca({"--admin-cert", renewed});
  Answer sent;
  Decoded answer = Enroll(ca, &sent);
  ASSERT_EQ(answer.status, 0) << ca.Log() << LogText();
  EXPECT_EQ(answer.list["messageStatus"], "Response_Success") << ca.Log();
  EXPECT_EQ(answer.list["transaction_id"], sent["transaction_id"]);
}

TEST_P(Answers, RenewedCACertificate) {
  const Bytes oldCa = ReadBytes(files_.ca());
  const Bytes oldAdmin = ReadBytes(files_.admin());
  const std::string renewed = MintRenewal("ca", "root", "1102", 12000, files_.file("ca2.pem"));
  ASSERT_FALSE(renewed.empty());
  {
    TestCa ca({"--answer", "renew-ca", "--renewed-ca-cert", renewed});
    ASSERT_NE(ca.port(), 0) << ca.Log();
    Answer sent;
    Decoded answer = Enroll(ca, &sent);
    ASSERT_EQ(answer.status, 0) << LogText();
  }
  EXPECT_EQ(ReadBytes(files_.ca()), PemToDer("x509", renewed));
  EXPECT_EQ(ReadBytes(files_.ca() + ".bak"), oldCa);
  EXPECT_EQ(ReadBytes(files_.admin()), oldAdmin);
  EXPECT_FALSE(fs::exists(files_.admin() + ".bak"));
  const std::string line = "We have renewed your Key Quill CA cert.  Your old Key Quill CA cert "
                           "is saved as " + files_.ca() + ".bak.\n";
  EXPECT_EQ(ErrorLine(line.c_str()), line);
  // The renewed CA certificate serves the next cycle.
  TestCa ca;
  Answer sent;
  EXPECT_EQ(Enroll(ca, &sent).status, 0) << LogText();
}

TEST_P(Answers, BadSignerChangesNothing) {
  const auto before = Snapshot();
  TestCa ca({"--answer", "bad-signer"});
  Answer sent;
  Decoded answer = Enroll(ca, &sent);
  EXPECT_EQ(answer.status, THKQ_E_CODING);
  EXPECT_EQ(answer.entries, 0u);
  EXPECT_EQ(ErrorLine("The response is not signed by the correct Key Quill Cert"),
            "The response is not signed by the correct Key Quill Cert");
  EXPECT_EQ(ErrorLine("[interal error: 0xa007]."), "[interal error: 0xa007].");
  EXPECT_EQ(Snapshot(), before);
}

// A configured CA certificate of the first X.509 version (no extensions, as
// old CAs are) is the caller's own trust: the signer starts with it and
// enrolls, and the answer's CA certificate (ending earlier) renews nothing.
TEST_P(Answers, VersionOneConfiguredCA) {
  TempDir dir;
  MintRequest v1{FixturePath("ca.cert.pem"), FixturePath("ca.key.pem"),
                 FixturePath("root.cert.pem"), FixturePath("root.key.pem"), 9000, "0x7002"};
  v1.v1 = true;
  const Bytes der = MintCert(dir, "ca-v1", v1);
  ASSERT_FALSE(der.empty());
  {
    const unsigned char *p = der.data();
    testca::X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    ASSERT_TRUE(x);
    EXPECT_EQ(X509_get_version(x.get()), X509_VERSION_1);
    EXPECT_EQ(X509_get_ext_count(x.get()), 0);
  }
  WriteBytes(files_.ca(), der);
  const auto before = Snapshot();
  TestCa ca;
  ASSERT_NE(ca.port(), 0) << ca.Log();
  Answer sent;
  Decoded answer = Enroll(ca, &sent);
  ASSERT_EQ(answer.status, 0) << LogText();
  EXPECT_EQ(answer.list["messageStatus"], "Response_Success");
  EXPECT_EQ(answer.list["transaction_id"], sent["transaction_id"]);
  EXPECT_EQ(Snapshot(), before);
}

class Forged : public Answers {
 protected:
  void SetUp() override {
    Answers::SetUp();
    ca_ = FixtureCert("ca");
    caKey_ = FixtureKey("ca");
    admin_ = FixtureCert("admin");
    adminKey_ = FixtureKey("admin");
    ra_ = FixtureCert("ra");
    ASSERT_TRUE(ca_ && caKey_ && admin_ && adminKey_ && ra_);
  }
  // A success answer as the test CA writes it, by the given signer, with
  // the given certificates, for the given recipient.
  Bytes Write(X509 *signer, EVP_PKEY *key, const std::vector<X509 *> &certs, X509 *recipient,
              const Bytes &body = testca::Der(0x30, testca::Der(0x04, testca::Bytes{'k', '=', 'v'}))) {
    testca::Answer a;
    a.trans_id = testca::Bytes(16, 0x5A);
    a.recipient_nonce = testca::Bytes(20, 0xA5);
    a.body = body;
    return testca::WriteAnswer(a, signer, key, certs, recipient);
  }
  Bytes Genuine() { return Write(admin_, adminKey_, {admin_, ca_}, ra_); }

  X509 *ca_ = nullptr, *admin_ = nullptr, *ra_ = nullptr;  // the fixtures, loaded once
  EVP_PKEY *caKey_ = nullptr, *adminKey_ = nullptr;
};

TEST_P(Forged, GenuineAnswerIsAccepted) {
  Decoded r = Decode(Base64Of(Genuine()));
  ASSERT_EQ(r.status, 0) << LogText();
  EXPECT_EQ(r.list, (Answer{{"operation", "CertRep"},
                            {"messageStatus", "Response_Success"},
                            {"transaction_id", Repeat("5a", 16)},
                            {"nonce", Repeat("a5", 20)},
                            {"k", "v"}}));
  EXPECT_EQ(r.entries, 5u);
}

TEST_P(Forged, BodiesOfEveryShape) {
  auto octets = [](const std::string &text) {
    return testca::Der(0x04, testca::Bytes(text.begin(), text.end()));
  };
  const Bytes bundle = testca::CertsOnly({FixtureCert("ee-valid")}, nullptr);
  const struct {
    const char *name;
    Bytes body;
    int status;
    Answer pairs;  // beyond the four fixed entries
  } cases[] = {
      {"certificate and regInfo", testca::Der(0x30, testca::Cat({bundle, octets("a=1%00&")})), 0,
       {{"certOrCRL", Flat(Base64Of(bundle))}, {"a", "1"}}},
      {"only an OCTET STRING", octets("x=%26&&y=2"), 0, {{"x", "&"}, {"y", "2"}}},
      {"empty SEQUENCE", testca::Der(0x30, {}), 0, {}},
      {"regInfo piece without equals sign", octets("a=1&oops&b=2"), THKQ_E_CODING, {{"a", "1"}}},
  };
  const auto before = Snapshot();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Decoded r = Decode(Base64Of(Write(admin_, adminKey_, {admin_, ca_}, ra_, c.body)));
    EXPECT_EQ(r.status, c.status) << LogText();
    Answer want{{"operation", "CertRep"},
                {"messageStatus", "Response_Success"},
                {"transaction_id", Repeat("5a", 16)},
                {"nonce", Repeat("a5", 20)}};
    want.insert(c.pairs.begin(), c.pairs.end());
    if (r.list.count("certOrCRL")) r.list["certOrCRL"] = Flat(r.list["certOrCRL"]);
    // The list is handed over also when the regInfo text breaks off.
    EXPECT_EQ(r.list, want);
  }
  EXPECT_EQ(Snapshot(), before);
}

TEST_P(Forged, EachIsRefusedAndNoFileChanges) {
  TempDir dir;
  const std::string otherKeyPath = MintKey(dir, "other");
  testca::KeyPtr otherKey = LoadKey(otherKeyPath);
  // The administrator's subject on a self-signed certificate and on one
  // more certificate of the CA (ending earlier than the configured one).
  const std::string admin = FixturePath("admin.cert.pem");
  MintCert(dir, "selfsigned", {admin, otherKeyPath, "", "", 9000});
  MintCert(dir, "sibling",
           {admin, otherKeyPath, FixturePath("ca.cert.pem"), FixturePath("ca.key.pem"), 365});
  // A first-version certificate with the CA's subject under the root (an
  // old CA, ending later: a renewal if it were a CA), and the
  // administrator's subject under it; the configured CA alone is trusted
  // without extensions.
  const std::string v1KeyPath = MintKey(dir, "v1ca");
  MintRequest v1{FixturePath("ca.cert.pem"), v1KeyPath, FixturePath("root.cert.pem"),
                 FixturePath("root.key.pem"), 9500, "0x7003"};
  v1.v1 = true;
  MintCert(dir, "v1ca", v1);
  MintCert(dir, "underv1", {admin, otherKeyPath, dir.file("v1ca.cert.pem"), v1KeyPath, 9000});
  testca::X509Ptr selfSigned = LoadCert(dir.file("selfsigned.cert.pem"));
  testca::X509Ptr sibling = LoadCert(dir.file("sibling.cert.pem"));
  testca::X509Ptr v1Ca = LoadCert(dir.file("v1ca.cert.pem"));
  testca::X509Ptr underV1 = LoadCert(dir.file("underv1.cert.pem"));
  ASSERT_TRUE(otherKey && selfSigned && sibling && v1Ca && underV1);

  const Bytes genuine = Genuine();
  Bytes badSignature = genuine;
  badSignature.back() ^= 0x01;  // the signature is the message's last element
  // The last byte of the encrypted content: ContentInfo [0] SignedData
  // { version, digestAlgorithms, ContentInfo { type, [0] EnvelopedData } }.
  Bytes badContent = genuine;
  {
    testca::Tlv ci, oid, explicit0, sd, version, algs, content, type, c0, env;
    testca::DerReader top(genuine.data(), genuine.size());
    ASSERT_TRUE(top.Next(ci));
    testca::DerReader r(ci);
    ASSERT_TRUE(r.Next(oid) && r.Next(explicit0));
    testca::DerReader e(explicit0);
    ASSERT_TRUE(e.Next(sd));
    testca::DerReader s(sd);
    ASSERT_TRUE(s.Next(version) && s.Next(algs) && s.Next(content));
    testca::DerReader c(content);
    ASSERT_TRUE(c.Next(type) && c.Next(c0));
    testca::DerReader inner(c0);
    ASSERT_TRUE(inner.Next(env));
    badContent[static_cast<size_t>(env.whole + env.whole_len - 1 - genuine.data())] ^= 0x01;
  }
  Bytes garbage(300);
  RAND_bytes(garbage.data(), static_cast<int>(garbage.size()));
  garbage[0] = 0x80;  // no ASN.1 element begins so
  const std::string html =
      "<html><head><title>500 Internal Server Error</title></head>\r\n"
      "<body><h1>Internal Server Error</h1></body></html>\r\n";

  // The status DecodeCertRep reports inside (the export answers 0xA00B for
  // each): a reception failure is 0xA007 in the HSM build, 0xA00B in the
  // software build.
  const int receive = GetParam().software ? 0xA00B : 0xA007;
  const struct {
    std::string name;
    Bytes answer;
    int inner;
  } cases[] = {
      {"self-signed certificate with the administrator's subject",
       Write(selfSigned.get(), otherKey.get(), {selfSigned.get()}, ra_), receive},
      {"another certificate of the CA with the administrator's subject",
       Write(sibling.get(), otherKey.get(), {sibling.get(), ca_}, ra_), 0xA007},
      {"signed by the CA certificate", Write(ca_, caKey_, {ca_}, ra_),
       0xA007},
      // No chain: the first-version certificate is no CA (toolkit 298).
      {"administrator's subject under a first-version CA the answer carries",
       Write(underV1.get(), otherKey.get(), {underV1.get(), v1Ca.get()}, ra_), 0xA025},
      {"signature changed", badSignature, receive},
      {"content changed", badContent, receive},
      {"enveloped for another recipient",
       Write(admin_, adminKey_, {admin_, ca_}, admin_), receive},
      {"garbage", garbage, 0xA026},
      {"HTML error page", Bytes(html.begin(), html.end()), 0xA026},
      // Cut short (toolkit 286), not badly encoded: a reception failure.
      {"truncated", Bytes(genuine.begin(), genuine.begin() + genuine.size() / 2), receive},
  };
  const auto before = Snapshot();
  for (const auto &f : cases) {
    SCOPED_TRACE(f.name);
    ASSERT_FALSE(f.answer.empty());
    std::string logBefore = LogText();
    Decoded r = Decode(Base64Of(f.answer));
    EXPECT_EQ(r.status, THKQ_E_CODING);
    EXPECT_EQ(r.entries, 0u);
    std::string log = LogText().substr(logBefore.size());
    char inner[64];
    snprintf(inner, sizeof inner, "[interal error: 0x%x].", static_cast<unsigned>(f.inner));
    EXPECT_NE(log.find(inner), std::string::npos) << log;
    if (f.name == "HTML error page") {
      // The page itself, exactly its bytes, after the warning.
      EXPECT_NE(log.find("The following is the translated message of the encryptedText above:\n" +
                         html + "\n\n"),
                std::string::npos)
          << log;
    }
    EXPECT_EQ(Snapshot(), before);
  }
}

const auto kBuilds = ::testing::Values(Build{"Software", true}, Build{"Hsm", false});
const auto kName = [](const auto &info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Builds, Answers, kBuilds, kName);
INSTANTIATE_TEST_SUITE_P(Builds, Forged, kBuilds, kName);

}  // namespace
}  // namespace thkq::test
