// The test CA against an RA built on OpenSSL's PKCS#7 API: every answer is
// checked with libcrypto and the OpenSSL command line.
#include "tests/interop/crsclient.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>

namespace thkq::test::crs {
namespace {

// Runs the test CA as a separate process and plays the RA against it, from enrollment and refusals
// to queries, revocation and pass-through. A test builds a body, Exchange signs, posts and opens
// it and checks what holds for any signed answer, and the test then looks at the status and body.
// The CA gets a request budget through --max-requests, and Wait expects it to exit with 0 once
// that is used up, so the number of posts must match the budget. Certificates, keys and a
// temporary directory live in the fixture and are made anew for each test.
enum { kCertRep = 3, kPKCSReq = 19, kGetCert = 21, kGetCRL = 22, kRevReq = 25, kRevResp = 26,
       kPassThru = 100 };
enum { kSuccess = 0, kPending = 1, kFailure = 2 };
enum { kBadMessageCheck = 1, kBadRequest = 2, kBadCertId = 4 };

// The caller owns the result. A file that does not parse gives null, which SetUp turns into a
// failure.
X509 *LoadCert(const std::string &path) {
  BIO *in = BIO_new_file(path.c_str(), "r");
  X509 *x = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  return x;
}
EVP_PKEY *LoadKey(const std::string &path) {
  BIO *in = BIO_new_file(path.c_str(), "r");
  EVP_PKEY *k = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  return k;
}

// The RA's regInfo text: name=URL(value and its NUL)& per entry.
std::string RegInfo(const std::vector<std::pair<std::string, std::string>> &entries) {
  std::string out;
  for (const auto &[name, value] : entries) {
    out += name + "=";
    std::string v = value;
    // The NUL is part of the encoded value, so the entry note, "a b" becomes note=a+b%00&.
    v += '\0';
    // std::isalnum needs a value in the unsigned char range; a plain char could be negative for
    // bytes from 0x80 up.
    for (unsigned char c : v) {
      char buf[4];
      if (std::isalnum(c)) out += static_cast<char>(c);
      else if (c == ' ') out += '+';
      else std::snprintf(buf, sizeof buf, "%%%02X", c), out += buf;
    }
    // The separator follows the last entry too.
    out += "&";
  }
  return out;
}

// Builds SEQUENCE { request, OCTET STRING }. The request must be a complete element, whichever tag
// it has, since it is copied in unchanged.
Bytes PkcsReqBody(const Bytes &request, const std::string &reg_info) {
  Bytes text(reg_info.begin(), reg_info.end());
  // The closing NUL counts as part of the OCTET STRING, as the C string form of the text has it.
  text.push_back(0);
  return Tlv(0x30, CatBytes({request, Tlv(0x04, text)}));
}

// A transaction identifier OpenSSL's INTEGER reader takes back unchanged
// (it refuses non-minimal contents and reads a leading 0x80 bit as a sign).
Bytes SafeId(std::uint8_t first) {
  Bytes id(16);
  RAND_bytes(id.data(), 16);
  // Callers pass 0x01 to 0x7F. With such a first byte the INTEGER is minimal and positive whatever
  // the random bytes after it are.
  id[0] = first;
  return id;
}

// Exchange expects these 20 bytes back as the recipient nonce, so each message should have its
// own.
Bytes Nonce() {
  Bytes n(20);
  RAND_bytes(n.data(), 20);
  return n;
}

// A fresh P-256 PKCS#10 request whose MD5 makes a safe identifier.
Bytes FreshRequest(const char *cn) {
  // Each round makes a new key and so a new digest. 127 of the 256 possible first bytes are
  // accepted, so about two rounds are usual.
  for (;;) {
    EVP_PKEY *key = EVP_EC_gen("P-256");
    X509_REQ *req = X509_REQ_new();
    X509_REQ_set_pubkey(req, key);
    X509_NAME_add_entry_by_txt(X509_REQ_get_subject_name(req), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>(cn), -1, -1, 0);
    // The signature covers the subject and the key, so both are set before it.
    X509_REQ_sign(req, key, EVP_sha256());
    Bytes der = ToDer<X509_REQ, i2d_X509_REQ>(req);
    X509_REQ_free(req);
    EVP_PKEY_free(key);
    Bytes id = Md5(der);
    // A first byte of 0x00 could make the INTEGER non-minimal, and one from 0x80 up would make it
    // negative.
    if (id[0] >= 0x01 && id[0] < 0x80) return der;
  }
}

// Loads the public hierarchy before each test and frees it afterwards. Pointers handed out by Cert
// and Ra are borrowed and end with the test.
class TestCaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *n : {"root", "ca", "admin", "ra", "ee-valid"}) {
      certs_[n] = LoadCert(FixturePath(std::string(n) + ".cert.pem"));
      keys_[n] = LoadKey(FixturePath(std::string(n) + ".key.pem"));
      // A fatal failure here skips the test body. TearDown still runs and copes with null entries,
      // as the OpenSSL free functions accept null.
      ASSERT_NE(certs_[n], nullptr) << n;
      ASSERT_NE(keys_[n], nullptr) << n;
    }
  }
  void TearDown() override {
    for (auto &[n, x] : certs_) X509_free(x);
    for (auto &[n, k] : keys_) EVP_PKEY_free(k);
  }
  // Takes just the names loaded in SetUp; another name would add a null entry to the map and
  // return it.
  X509 *Cert(const char *n) { return certs_[n]; }
  Signer Ra() { return {certs_["ra"], keys_["ra"]}; }

  // Posts a message signed by the RA (or by the given signer) for the
  // administrator and reads the answer.
  void Exchange(TestCa &ca, const Message &m, Reply &r, Signer s = {nullptr, nullptr},
                X509 *recipient = nullptr) {
    // A signer without a certificate stands for the RA.
    if (s.cert == nullptr) s = Ra();
    HttpReply http = Post(ca.port(), BuildRequest(m, s, recipient ? recipient : Cert("admin")));
    // A fatal check leaves this helper, not the calling test, which then goes on with a Reply
    // whose status is still -1.
    ASSERT_EQ(http.code, 200) << http.body;
    // Answers are opened with the RA's key even when another certificate signed the request.
    ReadReply(http.body, Cert("ra"), keys_["ra"], r);
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(r.verified);
    // These hold for refusals as well: the answer repeats the identifier and returns the request's
    // sender nonce as its recipient nonce.
    EXPECT_EQ(r.trans_id, m.trans_id);
    EXPECT_EQ(r.recipient_nonce, m.nonce);
    EXPECT_EQ(r.sender_nonce.size(), 20u);
  }

  // Certificates of the certificates-only signedData the CertRep body opens
  // with, or the CRL it carries.
  static PKCS7 *CertOrCrl(const Bytes &body) {
    // Drops the outer SEQUENCE header so that the inner signedData comes first; d2i_PKCS7 reads
    // that one element and ignores what follows it.
    Bytes inner = ContentsOf(body);
    const unsigned char *p = inner.data();
    PKCS7 *p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(inner.size()));
    // The result belongs to the caller. Any other content type is freed here and reported as null.
    return p7 != nullptr && PKCS7_type_is_signed(p7) ? p7 : (PKCS7_free(p7), nullptr);
  }

  // Enrolls the request and returns the issued certificate (owned).
  X509 *Enroll(TestCa &ca, const Bytes &request, const std::string &reg_info, const Bytes &id) {
    Message m{kPKCSReq, id, Nonce(), PkcsReqBody(request, reg_info)};
    Reply r;
    Exchange(ca, m, r);
    EXPECT_EQ(r.message_type, kCertRep);
    EXPECT_EQ(r.status, kSuccess);
    // -1 means that the answer carries no failInfo attribute at all.
    EXPECT_EQ(r.fail_info, -1);
    PKCS7 *p7 = CertOrCrl(r.body);
    if (p7 == nullptr || sk_X509_num(p7->d.sign->cert) != 1) {
      ADD_FAILURE() << "no certificates-only signedData with one certificate";
      PKCS7_free(p7);
      return nullptr;
    }
    // Copied because freeing p7 releases the certificates inside it.
    X509 *cert = X509_dup(sk_X509_value(p7->d.sign->cert, 0));
    PKCS7_free(p7);
    return cert;
  }

  std::map<std::string, X509 *> certs_;
  std::map<std::string, EVP_PKEY *> keys_;
  TempDir tmp_;
};

TEST_F(TestCaTest, IssuesACertificateTheChainAccepts) {
  // One request for each of the two Enroll calls below.
  TestCa ca({"--max-requests", "2"});
  ASSERT_NE(ca.port(), 0);
  // Identifier rule without a given one: MD5 of the request DER.
  Bytes req = FreshRequest("Interop User");
  // The form has no transaction_id, so the CA must arrive at the digest of the request by itself;
  // any other identifier would be refused.
  X509 *cert = Enroll(ca, req, RegInfo({{"public_key", "x"}, {"corp_company", "Fixture Org"}}),
                      Md5(req));
  ASSERT_NE(cert, nullptr);
  EXPECT_EQ(Oneline(X509_get_subject_name(cert)), "/CN=Interop User");
  // The issuer is the intermediate, so the chain check below needs it as an untrusted certificate.
  EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(cert), X509_get_subject_name(Cert("ca"))), 0);
  WriteBytes(tmp_.file("issued.der"), CertDer(cert));
  Openssl({"x509", "-inform", "DER", "-in", tmp_.file("issued.der"), "-out", tmp_.file("issued.pem")});
  // The name is qualified because inside a TEST_F body a plain Run would find the private member
  // of testing::Test.
  CommandResult v = thkq::test::Run({"openssl", "verify", "-CAfile", FixturePath("root.cert.pem"), "-untrusted",
                         FixturePath("ca.cert.pem"), tmp_.file("issued.pem")});
  EXPECT_EQ(v.status, 0) << v.out << v.err;
  X509_free(cert);

  // A given transaction_id, and a fixture request re-used.
  Bytes id = SafeId(0x2A);
  // Here the identifier is random and the form states it in hex, which takes the place of the
  // digest rule.
  cert = Enroll(ca, PemToDer("req", FixturePath("req-rsa.pem")),
                RegInfo({{"public_key", "x"}, {"transaction_id", ToHex(id)}}), id);
  ASSERT_NE(cert, nullptr);
  EXPECT_EQ(Oneline(X509_get_subject_name(cert)), "/C=US/O=Fixture Org/CN=RSA Request");
  X509_free(cert);
  EXPECT_EQ(ca.Wait(10), 0) << ca.Log();  // stops by itself after two requests
}

TEST_F(TestCaTest, KeysWithoutANameTakeItFromTheForm) {
  struct Case {
    const char *name;
    Bytes request;
  };
  // Swaps the outer SEQUENCE tag for a context tag: ContentsOf drops the 30 and its length, and
  // Tlv puts A1 or A0 in front of the same contents. The tag tells the CA which form it got.
  const std::vector<Case> cases{
      {"public-key info as [1]", Tlv(0xA1, ContentsOf(ReadBytes(FixturePath("spki.der"))))},
      {"browser key request as [0]", Tlv(0xA0, ContentsOf(ReadBytes(FixturePath("spkac.der"))))},
  };
  TestCa ca({"--max-requests", "2"});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes id = SafeId(0x11);
    X509 *cert = Enroll(ca, c.request,
                        RegInfo({{"transaction_id", ToHex(id)}, {"corp_company", "Form Org"},
                                 {"common_name", "Form User"}, {"mail_email", "form@fixture.test"}}),
                        id);
    ASSERT_NE(cert, nullptr);
    // A bare key has no subject, so the CA builds one from corp_company, common_name and
    // mail_email. Other fields, such as the transaction identifier, stay out of it.
    EXPECT_EQ(Oneline(X509_get_subject_name(cert)),
              "/O=Form Org/CN=Form User/emailAddress=form@fixture.test");
    X509_free(cert);
  }
  EXPECT_EQ(ca.Wait(10), 0) << ca.Log();
}

// The identifiers an RA derives from the enrollment form.
TEST_F(TestCaTest, FollowsTheEnrollmentIdentifierRules) {
  using Form = std::map<std::string, std::string>;
  struct Case {
    const char *name;
    Form form;
    // Fields missing from this list, such as thenroll_url or noDate, choose the rule but are not
    // hashed.
    std::vector<std::string> digested;  // fields hashed, in order
  };
  const std::vector<Case> cases{
      {"form fields without the date",
       {{"thenroll_url", "u"}, {"noDate", "1"}, {"corp_company", "Org"}, {"common_name", "CN"},
        {"country", "US"}},
       {"corp_company", "common_name", "country"}},
      {"pkcs7 renewal",
       {{"thenroll_url", "u"}, {"lifecycle_request", "renew"}, {"getMethod", "pkcs7x"},
        {"corp_company", "Org"}, {"org_unit", "OU"}, {"certSerial", "1A"}, {"issuerName", "CN=CA"}},
       {"corp_company", "org_unit", "certSerial", "issuerName"}},
      {"renewal identifier",
       {{"thenroll_url", "u"}, {"lifecycle_request", "renew"}, {"getMethod", "renewalID"},
        {"corp_company", "Org"}, {"org_unit", "OU"}, {"secretCode", "s"}, {"challenge", "c"}},
       {"corp_company", "org_unit", "secretCode", "challenge"}},
  };
  TestCa ca({"--max-requests", "3"});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The first hashed field varies until the digest is one OpenSSL's
    // INTEGER reader takes back unchanged.
    Form form = c.form;
    Bytes id;
    // The empty test comes first, so the body runs at least once and id[0] is never read from an
    // empty vector.
    for (int i = 0; id.empty() || id[0] == 0 || id[0] >= 0x80; ++i) {
      // Builds on the original value, so the tries are Org0, Org1, Org2 and do not pile up digits.
      form[c.digested[0]] = c.form.at(c.digested[0]) + std::to_string(i);
      std::string all;
      // The values are joined without separators or NULs: the first case hashes "Org0CNUS" on its
      // first try.
      for (const std::string &f : c.digested) all += form[f];
      id = Md5(ToBytes(all));
    }
    // The map hands the fields over in alphabetical order, not in the order they are hashed, so
    // the CA has to pick them by name.
    X509 *cert = Enroll(ca, PemToDer("req", FixturePath("req-rsa.pem")),
                        RegInfo({form.begin(), form.end()}), id);
    ASSERT_NE(cert, nullptr);
    X509_free(cert);
  }
  EXPECT_EQ(ca.Wait(10), 0) << ca.Log();
}

struct RefusalCase {
  const char *name;
  std::vector<std::string> options;
  // A fail_info of -1 means that the attribute must be absent.
  int status, fail_info;
};

TEST_F(TestCaTest, AnswersPendingAndFailure) {
  // The option takes a decimal number, so "25" is expected back as 0x19.
  const std::vector<RefusalCase> cases{
      {"pending by option", {"--answer", "pending"}, kPending, -1},
      {"failure by option", {"--answer", "failure", "--fail-info", "25"}, kFailure, 0x19},
      {"pending by regInfo", {}, kPending, -1},
  };
  for (const RefusalCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> opts = c.options;
    opts.insert(opts.end(), {"--max-requests", "1"});
    // Options are fixed at startup, so each case needs its own CA.
    TestCa ca(opts);
    Bytes id = SafeId(0x33);
    std::vector<std::pair<std::string, std::string>> form{{"transaction_id", ToHex(id)}};
    // With no answer option given, the request itself asks for the pending answer through a form
    // field.
    if (c.options.empty()) form.push_back({"testca_answer", "pending"});
    Message m{kPKCSReq, id, Nonce(),
              PkcsReqBody(PemToDer("req", FixturePath("req-p256.pem")), RegInfo(form))};
    Reply r;
    Exchange(ca, m, r);
    EXPECT_EQ(r.message_type, kCertRep);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.fail_info, c.fail_info);
    // 30 00 is an empty SEQUENCE: neither answer carries a certificate.
    EXPECT_EQ(r.body, Bytes({0x30, 0x00}));
    EXPECT_EQ(ca.Wait(10), 0) << ca.Log();
  }
}

// Each message differs from a good one in a single point, so the failInfo can be put down to that
// point. Refusals still come back as signed answers, which Exchange verifies.
TEST_F(TestCaTest, RefusesRequestsThatFailTheChecks) {
  TestCa ca({"--max-requests", "6"});
  Bytes req = PemToDer("req", FixturePath("req-rsa.pem"));
  Bytes id = SafeId(0x44);
  std::string form = RegInfo({{"transaction_id", ToHex(id)}});
  Message good{kPKCSReq, id, Nonce(), PkcsReqBody(req, form)};
  struct Case {
    const char *name;
    Message m;
    Signer signer;
    X509 *recipient;
    int fail_info;
  };
  Message broken = good;
  broken.break_signature = true;
  Message wrong_id = good;
  // The form still names the first identifier, so the attribute and the form now disagree.
  wrong_id.trans_id = SafeId(0x45);
  Message bad_body = good;
  // The SEQUENCE holds just an OCTET STRING where the request should come first.
  bad_body.body = Tlv(0x30, Tlv(0x04, {1}));
  Message unknown_type = good;
  unknown_type.message_type = 4;
  // In the first row the signature itself is good and the signer is wrong; in the third, the
  // envelope is for a key the CA does not expect.
  const std::vector<Case> cases{
      {"signed by another certificate", good, {Cert("ee-valid"), keys_["ee-valid"]}, nullptr,
       kBadMessageCheck},
      {"signature broken", broken, Ra(), nullptr, kBadMessageCheck},
      {"envelope for someone else", good, Ra(), Cert("ee-valid"), kBadMessageCheck},
      {"identifier against the rules", wrong_id, Ra(), nullptr, kBadRequest},
      {"malformed body", bad_body, Ra(), nullptr, kBadRequest},
      {"unknown message type", unknown_type, Ra(), nullptr, kBadRequest},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Reply r;
    Exchange(ca, c.m, r, c.signer, c.recipient);
    EXPECT_EQ(r.status, kFailure);
    EXPECT_EQ(r.fail_info, c.fail_info);
  }
  EXPECT_EQ(ca.Wait(10), 0) << ca.Log();
  std::string log = ca.Log();
  // Three cases share one failInfo value, so the log is what shows that the signer was the reason.
  EXPECT_NE(log.find("not signed by the RA certificate"), std::string::npos) << log;
}

// These inputs give the CA no message to answer in kind, so it replies with an HTTP error. They
// still count towards the budget of three.
TEST_F(TestCaTest, UnreadableRequestsGetAPlainTextError) {
  TestCa ca({"--max-requests", "3"});
  // The header announces three bytes of contents and two follow.
  HttpReply garbage = Post(ca.port(), Bytes{0x30, 0x03, 0x02, 0x01});
  EXPECT_EQ(garbage.code, 400);
  EXPECT_NE(garbage.body.find("testca:"), std::string::npos);
  HttpReply get = Post(ca.port(), {}, "GET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(get.code, 405);
  // No body is sent, so the refusal has to come from the announced length alone.
  HttpReply huge = Post(ca.port(), {}, "POST / HTTP/1.0\r\nContent-Length: 99999999\r\n\r\n");
  EXPECT_EQ(huge.code, 413);
  EXPECT_EQ(ca.Wait(10), 0) << ca.Log();
}

// A copy of the certificate valid for longer under a new serial number (and
// with another key when one is given), signed again by the issuer.
std::string Renewed(X509 *cert, EVP_PKEY *issuer_key, long serial, const std::string &path,
                    EVP_PKEY *key = nullptr) {
  X509 *x = X509_dup(cert);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  if (key != nullptr) X509_set_pubkey(x, key);
  // Lies past 2049, the last year a UTCTime can express, so a renewed certificate also carries a
  // GeneralizedTime.
  ASN1_TIME_set_string(X509_getm_notAfter(x), "20550101000000Z");
  // Signing comes last, as the signature covers the serial, the key and the dates. The subject and
  // the extensions stay those of the original.
  X509_sign(x, issuer_key, EVP_sha256());
  BIO *out = BIO_new_file(path.c_str(), "w");
  PEM_write_bio_X509(out, x);
  BIO_free(out);
  X509_free(x);
  return path;
}

TEST_F(TestCaTest, RenewalAndBadSignerAnswers) {
  // Each copy is signed by the issuer of its original: the intermediate for the administrator, the
  // root for the intermediate.
  std::string admin2 = Renewed(Cert("admin"), keys_["ca"], 0x1101, tmp_.file("admin2.pem"));
  std::string ca2 = Renewed(Cert("ca"), keys_["root"], 0x102, tmp_.file("ca2.pem"));
  struct Case {
    const char *mode;
    std::string signer;
    std::vector<std::string> carried;
    // A renewed certificate keeps its subject, so names alone cannot tell it from the original;
    // the end date does that below.
    std::vector<std::string> renewed;  // which carried certificates are renewed ones
    std::vector<std::string> extra;    // more arguments
  };
  const std::string admin_dn = Oneline(X509_get_subject_name(Cert("admin")));
  const std::string ca_dn = Oneline(X509_get_subject_name(Cert("ca")));
  const std::string ee_dn = Oneline(X509_get_subject_name(Cert("ee-valid")));
  const std::string ee = FixturePath("ee-valid.cert.pem"), ra = FixturePath("ra.cert.pem");
  const std::vector<Case> cases{
      {"renew-admin", admin_dn, {admin_dn, ca_dn}, {admin_dn}, {}},
      {"renew-ca", admin_dn, {admin_dn, ca_dn}, {ca_dn}, {}},
      {"renew-chain", admin_dn, {admin_dn, ca_dn}, {admin_dn, ca_dn}, {}},
      {"bad-signer", ca_dn, {ca_dn}, {}, {}},
      // Extra certificates follow what the case carries, in their order.
      {"success", admin_dn, {admin_dn, ca_dn, ee_dn, Oneline(X509_get_subject_name(Cert("ra")))},
       {}, {"--extra-cert", ee, "--extra-cert", ra}},
      {"renew-chain", admin_dn, {admin_dn, ca_dn, ee_dn}, {admin_dn, ca_dn}, {"--extra-cert", ee}},
  };
  // The same date that Renewed sets; the two must stay in step.
  ASN1_TIME *later = ASN1_TIME_new();
  ASN1_TIME_set_string(later, "20550101000000Z");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    std::vector<std::string> args{"--max-requests", "1", "--renewed-admin-cert", admin2,
                                  "--renewed-ca-cert", ca2, "--answer", c.mode};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    TestCa ca(args);
    Bytes id = SafeId(0x55);
    Message m{kPKCSReq, id, Nonce(),
              PkcsReqBody(PemToDer("req", FixturePath("req-rsa.pem")),
                          RegInfo({{"transaction_id", ToHex(id)}}))};
    Reply r;
    Exchange(ca, m, r);
    EXPECT_EQ(r.status, kSuccess);
    EXPECT_EQ(r.signer_subject, c.signer);
    // Fatal, because the loop uses one index for both lists.
    ASSERT_EQ(r.certs.size(), c.carried.size());
    for (std::size_t i = 0; i < r.certs.size(); ++i) {
      std::string dn = Oneline(X509_get_subject_name(r.certs[i]));
      EXPECT_EQ(dn, c.carried[i]);
      bool renewed = std::find(c.renewed.begin(), c.renewed.end(), dn) != c.renewed.end();
      // 0 means the renewed end date. -1 means an earlier one, as for the original administrator
      // certificate, which ends in 2049.
      EXPECT_EQ(ASN1_TIME_compare(X509_get0_notAfter(r.certs[i]), later), renewed ? 0 : -1) << dn;
    }
    EXPECT_EQ(ca.Wait(10), 0) << ca.Log();
  }
  ASN1_TIME_free(later);
}

// The test CA refuses a renewed administrator certificate with another key
// (requests are enveloped for the key it has) and takes a CA renewal with
// one; an extra certificate it cannot read stops it.
TEST_F(TestCaTest, RenewalsItRefusesToServe) {
  std::string rekeyed_admin =
      Renewed(Cert("admin"), keys_["ca"], 0x1103, tmp_.file("admin3.pem"), keys_["ra"]);
  std::string rekeyed_ca =
      Renewed(Cert("ca"), keys_["root"], 0x104, tmp_.file("ca4.pem"), keys_["admin"]);
  TestCa refused({"--renewed-admin-cert", rekeyed_admin});
  // Exit status 2 here means that the CA gave up at startup, before serving any request.
  EXPECT_EQ(refused.Wait(10), 2) << refused.Log();
  // Nothing in this test creates missing.pem, so the path leads nowhere.
  TestCa unreadable({"--extra-cert", tmp_.file("missing.pem")});
  EXPECT_EQ(unreadable.Wait(10), 2) << unreadable.Log();
  TestCa taken({"--max-requests", "1", "--renewed-ca-cert", rekeyed_ca});
  // A port shows that the CA started with the new key; no request is sent to it.
  EXPECT_NE(taken.port(), 0) << taken.Log();
}

TEST_F(TestCaTest, QueriesRevocationAndPassThrough) {
  // Six posts follow: one enrollment, two certificate queries, one revocation, one CRL query and
  // one pass-through. They go to one CA, as the later ones rely on the certificate it issued
  // first.
  TestCa ca({"--max-requests", "6"});
  Bytes id = SafeId(0x66);
  X509 *cert = Enroll(ca, PemToDer("req", FixturePath("req-p384.pem")),
                      RegInfo({{"transaction_id", ToHex(id)}}), id);
  ASSERT_NE(cert, nullptr);
  Bytes issuer = NameDer(X509_get_issuer_name(cert));
  // Kept without the INTEGER header, because the revocation identifier hashes the bare bytes while
  // the bodies wrap them again.
  Bytes serial = ContentsOf(ToDer<ASN1_INTEGER, i2d_ASN1_INTEGER>(X509_get0_serialNumber(cert)));

  // GetCert: identifier = MD5 of the body.
  Bytes get_cert = Tlv(0x30, CatBytes({issuer, Tlv(0x02, serial)}));
  Reply found;
  Exchange(ca, {kGetCert, Md5(get_cert), Nonce(), get_cert}, found);
  EXPECT_EQ(found.status, kSuccess);
  PKCS7 *p7 = CertOrCrl(found.body);
  ASSERT_NE(p7, nullptr);
  ASSERT_EQ(sk_X509_num(p7->d.sign->cert), 1);
  EXPECT_EQ(X509_cmp(sk_X509_value(p7->d.sign->cert, 0), cert), 0);
  PKCS7_free(p7);

  // A serial the CA has not issued, under the right issuer, so the serial is what fails the
  // lookup.
  Bytes unknown = Tlv(0x30, CatBytes({issuer, Tlv(0x02, {0x7E, 0x7E})}));
  Reply missing;
  Exchange(ca, {kGetCert, Md5(unknown), Nonce(), unknown}, missing);
  EXPECT_EQ(missing.status, kFailure);
  EXPECT_EQ(missing.fail_info, kBadCertId);

  // RevReq "Key compromise": identifier = MD5(issuer DER, serial bytes).
  Bytes rev = Tlv(0x30, CatBytes({issuer, Tlv(0x02, serial), Tlv(0x03, {0x06, 0x40}),
                                  Tlv(0x04, {}), Tlv(0x13, {})}));
  // The BIT STRING 06 40 above has six unused bits and bit 1 set, which is the reason that must
  // come back as 1 in the CRL.
  Reply revoked;
  // Unlike GetCert, the identifier is not the digest of the whole body, so the reason and the
  // texts do not affect it.
  Exchange(ca, {kRevReq, Md5(CatBytes({issuer, serial})), Nonce(), rev}, revoked);
  EXPECT_EQ(revoked.message_type, kRevResp);
  EXPECT_EQ(revoked.status, kSuccess);

  // GetCRL: a CRL signed by the CA listing the revoked serial.
  Bytes get_crl = Tlv(0x30, CatBytes({issuer, Tlv(0x18, ToBytes("20260101000000Z"))}));
  Reply crl_reply;
  // A random identifier will do for this message type.
  Exchange(ca, {kGetCRL, SafeId(0x77), Nonce(), get_crl}, crl_reply);
  EXPECT_EQ(crl_reply.status, kSuccess);
  p7 = CertOrCrl(crl_reply.body);
  ASSERT_NE(p7, nullptr);
  ASSERT_EQ(sk_X509_CRL_num(p7->d.sign->crl), 1);
  X509_CRL *crl = sk_X509_CRL_value(p7->d.sign->crl, 0);
  EXPECT_EQ(X509_CRL_verify(crl, X509_get0_pubkey(Cert("ca"))), 1);
  X509_REVOKED *entry = nullptr;
  // 1 means listed as revoked. The entry points into the CRL, which belongs to p7, so p7 is freed
  // after the reason has been read.
  ASSERT_EQ(X509_CRL_get0_by_cert(crl, &entry, cert), 1);
  ASN1_ENUMERATED *reason =
      static_cast<ASN1_ENUMERATED *>(X509_REVOKED_get_ext_d2i(entry, NID_crl_reason, nullptr, nullptr));
  ASSERT_NE(reason, nullptr);
  EXPECT_EQ(ASN1_ENUMERATED_get(reason), 1);  // keyCompromise
  ASN1_ENUMERATED_free(reason);
  PKCS7_free(p7);
  X509_free(cert);

  // PassThru: the data comes back as the answer's regInfo.
  std::string text = RegInfo({{"note", "hello there & more"}});
  Bytes data(text.begin(), text.end());
  // The text is sent with a closing NUL, but the identifier is the digest without it, and the
  // answer returns the text without it too.
  data.push_back(0);
  Bytes pass = Tlv(0x30, Tlv(0x04, data));
  Reply echoed;
  Exchange(ca, {kPassThru, Md5(ToBytes(text)), Nonce(), pass}, echoed);
  EXPECT_EQ(echoed.status, kSuccess);
  EXPECT_EQ(echoed.body, Tlv(0x30, Tlv(0x04, ToBytes(text))));
  EXPECT_EQ(ca.Wait(10), 0) << ca.Log();
}

}  // namespace
}  // namespace thkq::test::crs
