// Every kind of answer the decoder meets, in both builds: each answer case
// of the test CA (pending, failure, renewed administrator or CA
// certificate, bad signer), and forged answers written with the test CA's
// own libcrypto message code, each refused with every file of the signer
// folder byte-identical.
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <cstring>
#include <string>
#include <vector>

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

constexpr const char *kPassedOver = "Not taken as a renewal of your Key Quill CA cert: ";

// The library's lines from `from` on that begin with the level.
std::vector<std::string> LinesOf(const std::string &log, size_t from, const char *level) {
  std::vector<std::string> lines;
  for (size_t at = from; at < log.size();) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    if (log.compare(at, strlen(level), level) == 0) lines.push_back(log.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The one warning that passes over a claim to renew the CA certificate,
// with its serial number (upper-case hex) and why; empty when there is not
// exactly one.
std::string PassedOver(const std::string &log, size_t from) {
  std::string found;
  int count = 0;
  for (const std::string &line : LinesOf(log, from, "[WARNING"))
    if (line.find(kPassedOver) != std::string::npos) found = line, ++count;
  return count == 1 ? found : std::string();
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
  // An enrollment answered with success and one more certificate (PEM)
  // carried beside the chain; the one warning that passes over a claim to
  // renew the CA certificate ("" unless there is exactly one).
  std::string EnrollWithExtra(const std::string &pem) {
    TestCa ca({"--extra-cert", pem});
    EXPECT_NE(ca.port(), 0) << ca.Log();
    const size_t from = LogText().size();
    Answer sent;
    Decoded answer = Enroll(ca, &sent);
    EXPECT_EQ(answer.status, 0) << LogText();
    EXPECT_EQ(answer.list["messageStatus"], "Response_Success");
    EXPECT_EQ(answer.list["transaction_id"], sent["transaction_id"]);
    EXPECT_FALSE(answer.list["certOrCRL"].empty());
    const std::string log = LogText();
    EXPECT_EQ(log.find("We have renewed", from), std::string::npos);
    const std::string warning = PassedOver(log, from);
    EXPECT_FALSE(warning.empty()) << log.substr(from);
    return warning;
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
  EXPECT_EQ(LogText().find(kPassedOver), std::string::npos) << LogText();
  // The renewed CA certificate serves the next cycle.
  TestCa ca;
  Answer sent;
  EXPECT_EQ(Enroll(ca, &sent).status, 0) << LogText();
}

// Certificates of the CA's subject ending later than the configured CA
// certificate, carried beside the genuine chain of an answer the configured
// administrator signed, none of them a renewal the signer's verified chain
// holds: a first-version copy of the CA certificate (same key, issued by
// the root), an end-entity certificate, and a CA certificate of another key
// that never issued the signer. Each is passed over with one WARNING line
// naming its serial number and why; the answer reads as it stands and no
// file of the signer folder changes (no .bak either).
TEST_P(Answers, CARenewalClaimsBesideTheChainArePassedOver) {
  TempDir dir;
  const std::string ca = FixturePath("ca.cert.pem"), caKey = FixturePath("ca.key.pem"),
                    root = FixturePath("root.cert.pem"), rootKey = FixturePath("root.key.pem");
  const std::string otherKey = MintKey(dir, "other");
  MintRequest v1{ca, caKey, root, rootKey, 12000, "0x7201"};
  v1.v1 = true;
  MintRequest endEntity{ca, otherKey, root, rootKey, 12000, "0x7202"};
  endEntity.extensions =
      "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n";
  const MintRequest otherCa{ca, otherKey, root, rootKey, 12000, "0x7203", true};
  const struct {
    std::string name;
    MintRequest mint;
    const char *tail;  // the warning's end
  } cases[] = {
      {"v1", v1, "[serial no:7201]: version 1 renewal of a version 3 CA."},
      {"ee", endEntity, "[serial no:7202]: not a CA."},
      {"otherca", otherCa, "[serial no:7203]: not in the chain verified for the answer's signer."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(MintCert(dir, c.name, c.mint).empty());
    const auto before = Snapshot();
    const std::string warning = EnrollWithExtra(dir.file(c.name + ".cert.pem"));
    EXPECT_TRUE(warning.ends_with(c.tail)) << warning;
    EXPECT_NE(warning.find("CN =<0C> Fixture CA, OU =<0C> Issuing"), std::string::npos) << warning;
    EXPECT_EQ(Snapshot(), before);
  }
}

// A CA renewal with a new key, issued by the root, and the administrator
// renewal issued under it: the chain the answer's signer is verified
// through. Both are taken, each old file kept as .bak, and the next cycle
// runs on the pair.
TEST_P(Answers, RenewedChainWithANewCAKey) {
  TempDir dir;
  const std::string caKey2 = MintKey(dir, "ca2");
  ASSERT_FALSE(MintCert(dir, "ca2",
                        {FixturePath("ca.cert.pem"), caKey2, FixturePath("root.cert.pem"),
                         FixturePath("root.key.pem"), 12000, "0x7204", true})
                   .empty());
  MintRequest admin2{FixturePath("admin.cert.pem"), FixturePath("admin.key.pem"),
                     dir.file("ca2.cert.pem"), caKey2, 11000, "0x7205"};
  admin2.extensions =
      "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n";
  ASSERT_FALSE(MintCert(dir, "admin2", admin2).empty());
  const Bytes oldCa = ReadBytes(files_.ca()), oldAdmin = ReadBytes(files_.admin());
  {
    TestCa ca({"--answer", "renew-chain", "--renewed-admin-cert", dir.file("admin2.cert.pem"),
               "--renewed-ca-cert", dir.file("ca2.cert.pem")});
    ASSERT_NE(ca.port(), 0) << ca.Log();
    Answer sent;
    Decoded answer = Enroll(ca, &sent);
    ASSERT_EQ(answer.status, 0) << LogText();
    EXPECT_EQ(answer.list["messageStatus"], "Response_Success");
  }
  EXPECT_EQ(ReadBytes(files_.ca()), ReadBytes(dir.file("ca2.cert.der")));
  EXPECT_EQ(ReadBytes(files_.ca() + ".bak"), oldCa);
  EXPECT_EQ(ReadBytes(files_.admin()), ReadBytes(dir.file("admin2.cert.der")));
  EXPECT_EQ(ReadBytes(files_.admin() + ".bak"), oldAdmin);
  EXPECT_EQ(LogText().find(kPassedOver), std::string::npos) << LogText();
  TestCa ca({"--ca-cert", dir.file("ca2.cert.pem"), "--ca-key", caKey2, "--admin-cert",
             dir.file("admin2.cert.pem")});
  Answer sent;
  Decoded answer = Enroll(ca, &sent);
  ASSERT_EQ(answer.status, 0) << ca.Log() << LogText();
  EXPECT_EQ(answer.list["messageStatus"], "Response_Success");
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

// A configured CA certificate of the first version is renewed as a version 3
// CA certificate with its key, carried in the signer's chain. A
// first-version renewal beside the chain is passed over: the chain builder
// lets no certificate an answer carries issue unless it is a version 3 CA,
// so such a renewal is never in the chain verified for the signer.
TEST_P(Answers, VersionOneConfiguredCARenewals) {
  TempDir dir;
  const std::string ca = FixturePath("ca.cert.pem"), caKey = FixturePath("ca.key.pem"),
                    root = FixturePath("root.cert.pem"), rootKey = FixturePath("root.key.pem");
  MintRequest configured{ca, caKey, root, rootKey, 9000, "0x7211"};
  configured.v1 = true;
  MintRequest v1Renewal{ca, caKey, root, rootKey, 12000, "0x7212"};
  v1Renewal.v1 = true;
  const Bytes der = MintCert(dir, "ca-v1", configured);
  ASSERT_FALSE(der.empty());
  ASSERT_FALSE(MintCert(dir, "ca-v1-renewal", v1Renewal).empty());
  ASSERT_FALSE(
      MintCert(dir, "ca-v3-renewal", {ca, caKey, root, rootKey, 12000, "0x7213", true}).empty());
  WriteBytes(files_.ca(), der);
  const auto before = Snapshot();
  EXPECT_TRUE(EnrollWithExtra(dir.file("ca-v1-renewal.cert.pem"))
                  .ends_with("[serial no:7212]: not in the chain verified for the answer's "
                             "signer."));
  EXPECT_EQ(Snapshot(), before);
  {
    TestCa testCa({"--answer", "renew-ca", "--renewed-ca-cert", dir.file("ca-v3-renewal.cert.pem")});
    ASSERT_NE(testCa.port(), 0) << testCa.Log();
    const size_t from = LogText().size();
    Answer sent;
    Decoded answer = Enroll(testCa, &sent);
    ASSERT_EQ(answer.status, 0) << LogText();
    EXPECT_EQ(LogText().find(kPassedOver, from), std::string::npos) << LogText().substr(from);
  }
  EXPECT_EQ(ReadBytes(files_.ca()), ReadBytes(dir.file("ca-v3-renewal.cert.der")));
  EXPECT_EQ(ReadBytes(files_.ca() + ".bak"), der);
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

// An administrator renewal issued under a certificate of the CA's subject
// that is no renewal of the CA certificate (its issuer is an intermediate
// under the root, not the root): the signer's chain verifies, but the claim
// is passed over and so cannot vouch for the administrator renewal either.
// The answer is refused and no file changes.
TEST_P(Forged, AdministratorRenewalUnderARefusedCAClaim) {
  TempDir dir;
  const std::string root = FixturePath("root.cert.pem"), rootKey = FixturePath("root.key.pem");
  const std::string midKey = MintKey(dir, "mid"), caKey2 = MintKey(dir, "ca2");
  MintRequest mid{FixturePath("pca.cert.pem"), midKey, root, rootKey, 12000, "0x7301"};
  mid.extensions = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n";
  MintRequest admin2{FixturePath("admin.cert.pem"), FixturePath("admin.key.pem"),
                     dir.file("ca2.cert.pem"), caKey2, 11000, "0x7303"};
  admin2.extensions =
      "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n";
  MintCert(dir, "mid", mid);
  MintCert(dir, "ca2", {FixturePath("ca.cert.pem"), caKey2, dir.file("mid.cert.pem"), midKey,
                        12000, "0x7302", true});
  MintCert(dir, "admin2", admin2);
  testca::X509Ptr midCert = LoadCert(dir.file("mid.cert.pem"));
  testca::X509Ptr ca2 = LoadCert(dir.file("ca2.cert.pem"));
  testca::X509Ptr renewedAdmin = LoadCert(dir.file("admin2.cert.pem"));
  ASSERT_TRUE(midCert && ca2 && renewedAdmin);

  const auto before = Snapshot();
  const size_t from = LogText().size();
  Decoded r = Decode(
      Base64Of(Write(renewedAdmin.get(), adminKey_, {renewedAdmin.get(), ca2.get(), midCert.get()},
                     ra_)));
  EXPECT_EQ(r.status, THKQ_E_CODING);
  EXPECT_EQ(r.entries, 0u);
  const std::string log = LogText();
  EXPECT_TRUE(PassedOver(log, from).ends_with(
      "[serial no:7302]: issuer is not the configured CA cert's."))
      << log.substr(from);
  EXPECT_NE(log.find("The response is not signed by the correct Key Quill Cert", from),
            std::string::npos);
  EXPECT_NE(log.find("[interal error: 0xa007].", from), std::string::npos);
  EXPECT_EQ(Snapshot(), before);
}

const auto kBuilds = ::testing::Values(Build{"Software", true}, Build{"Hsm", false});
const auto kName = [](const auto &info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Builds, Answers, kBuilds, kName);
INSTANTIATE_TEST_SUITE_P(Builds, Forged, kBuilds, kName);

}  // namespace
}  // namespace thkq::test
