// The THKQ_DecodeCertRep frame in the software build: a failed signer
// start, a request without "encryptedText", an answer that is no Base64
// answer at all, and a caller that passes no answer pointer; the decoding
// of a genuine answer (the test CA's message code) while memory runs out;
// large parts and a large carried certificate; and what the body is taken
// for.
#include "source/certrep.h"

#include <gtest/gtest.h>

#include <string>

#include "source/kqlog.h"
#include "source/signerctx.h"
#include "tests/api/logcapture.h"
#include "tests/api/oracle.h"
#include "toolkit/objects/tkerrors.h"
#include "tests/peer/testca/crsmsg.h"
#include "tests/support/crsread.h"
#include "tests/support/failmalloc.h"
#include "tests/support/largecert.h"
#include "tests/support/namelist.h"
#include "tests/support/testsupport.h"

namespace thkq::test {
namespace {

class DecodeCertRepFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    CapturedLog().clear();
    THKQ_SetDebugLog(nullptr, CaptureLog);
    WriteFile(conf_, "certfile " + FixturePath("ra.cert.der") + "\nencCert " +
                         FixturePath("admin.cert.der") + "\ncaCert " + FixturePath("ca.cert.der") +
                         "\nrootCert " + FixturePath("root.cert.der") + "\nkeyfile " +
                         FixturePath("ra.key.p8.der") + "\npassword " +
                         ReadFile(FixturePath("ra.key.pass")) + "\n");
  }
  void TearDown() override { THKQ_SetDebugLog(nullptr, LOCAL_LOG); }
  bool Logged(const std::string &text) {
    for (const LogLine &line : CapturedLog())
      if (line.text == text) return true;
    return false;
  }
  TempDir dir_;
  std::string conf_ = dir_.file("ra.conf");
};

TEST_F(DecodeCertRepFrame, RefusalsAndTheirLines) {
  char key[] = "encryptedText", other[] = "other", text[] = "not Base64 at all!";
  THKQ_NAME withText[] = {{key, text}, {nullptr, nullptr}};
  THKQ_NAME without[] = {{other, text}, {nullptr, nullptr}};
  THKQ_NAME *answer = reinterpret_cast<THKQ_NAME *>(0x1);

  // The start fails: its status, after its line.
  EXPECT_EQ(THKQ_DecodeCertRep(withText, &answer, nullptr, dir_.file("missing.conf").c_str(),
                               nullptr),
            THKQ_E_CERTIFICATE);
  EXPECT_EQ(answer, nullptr);
  EXPECT_TRUE(Logged("[Status: 0xa006] THKQ_InitSigner_orig failed."));

  CapturedLog().clear();
  EXPECT_EQ(THKQ_DecodeCertRep(without, &answer, nullptr, conf_.c_str(), nullptr), THKQ_E_CODING);
  EXPECT_EQ(answer, nullptr);
  EXPECT_TRUE(Logged("[Status: 0xa00b] cannot find name/value pair encryptedText from the pkcs7 "
                     "response"));

  // Text that is no answer: the inner status in the export's line.
  CapturedLog().clear();
  EXPECT_EQ(THKQ_DecodeCertRep(withText, &answer, nullptr, conf_.c_str(), nullptr), THKQ_E_CODING);
  EXPECT_EQ(answer, nullptr);
  bool inner = false;
  for (const LogLine &line : CapturedLog())
    inner = inner || line.text.rfind("[Status: 0xa00b] Failed to decode the responze.[interal error: 0x", 0) == 0;
  EXPECT_TRUE(inner);

  // No answer pointer: refused the same way, nothing leaks.
  EXPECT_EQ(THKQ_DecodeCertRep(withText, nullptr, nullptr, conf_.c_str(), nullptr), THKQ_E_CODING);
}

// Memory that runs out anywhere in the decoding fails it cleanly: the
// answer's whole list, or no list at all, and never a reading of the
// failure as something the answer says (no recipient, a bad encoding, a
// bare regInfo body). When it runs out while the decoder looks for a
// renewed CA certificate the decoding goes on: the list comes back whole
// with the search's status (0xA007, so the export fails with 0xA00B).
TEST_F(DecodeCertRepFrame, RunningOutOfMemoryFailsCleanly) {
  testca::Answer a;
  a.trans_id = testca::Bytes(16, 0x5A);
  a.recipient_nonce = testca::Bytes(20, 0xA5);
  // A certificate bundle and escaped pairs: every stage of the list runs.
  const std::string regInfo = "k=v&name=Jo+Doe%26Co";
  a.body = testca::Der(
      0x30, testca::Cat({testca::CertsOnly({FixtureCert("ca")}, nullptr),
                         testca::Der(0x04, testca::Bytes(regInfo.begin(), regInfo.end()))}));
  X509 *admin = FixtureCert("admin");
  const std::string text = Base64Of(
      testca::WriteAnswer(a, admin, FixtureKey("admin"), {admin, FixtureCert("ca")}, FixtureCert("ra")));
  ASSERT_FALSE(text.empty());
  THSignerContext ctx;
  ctx.configPath = conf_.c_str();
  ASSERT_EQ(THKQ_InitSigner(nullptr, &ctx), 0);
  THKQ_NAME *list = nullptr;
  ASSERT_EQ(DecodeCertRep(&ctx, text.c_str(), &list), 0);
  const Answer whole = AnswerOf(list);
  THKQ_FreeName(&list);
  ASSERT_EQ(whole.at("k"), "v");
  ASSERT_EQ(whole.at("name"), "Jo Doe&Co");
  ASSERT_FALSE(whole.at("certOrCRL").empty());

  int carriedOn = 0, run = 0;
  MallocFailureRuns runs = RunUnderEachMallocFailure([&] {
    ++run;
    THKQ_NAME *out = nullptr;
    int status = DecodeCertRep(&ctx, text.c_str(), &out);
    if (out) {
      EXPECT_TRUE(status == 0 || status == THKQ_E_ANSWER_SIGNER)
          << "allocation " << run << ": 0x" << std::hex << status;
      EXPECT_EQ(AnswerOf(out), whole) << "allocation " << run;
      if (status == THKQ_E_ANSWER_SIGNER) ++carriedOn;
    } else {
      EXPECT_NE(status, 0) << "allocation " << run;
    }
    EXPECT_NE(status, THKQ_E_NO_RECIPIENT) << "allocation " << run;
    EXPECT_NE(status, THKQ_E_ANSWER_ENCODING) << "allocation " << run;
    THKQ_FreeName(&out);
    return status;
  });
  EXPECT_EQ(runs.completed, 0);
  EXPECT_GT(carriedOn, 0);
  THKQ_CleanupSigner(&ctx);
}

// A CertRep answer whose body is the certOrCRL and the regInfo text.
testca::Answer AnswerWithBody(const testca::Bytes &certOrCRL, const std::string &regInfo) {
  testca::Answer a;
  a.trans_id = testca::Bytes(16, 0x5A);
  a.recipient_nonce = testca::Bytes(20, 0xA5);
  a.body = testca::Der(
      0x30, testca::Cat({certOrCRL, testca::Der(0x04, testca::Bytes(regInfo.begin(),
                                                                     regInfo.end()))}));
  return a;
}

// Decodes the text with each allocation failing in turn: the whole list or
// none, and never the answer of a bad or foreign answer.
void ExpectWholeListOrNone(THSignerContext *ctx, const std::string &text, const Answer &whole) {
  MallocFailureRuns runs = RunUnderEachMallocFailure([&] {
    THKQ_NAME *out = nullptr;
    int status = DecodeCertRep(ctx, text.c_str(), &out);
    if (out) {
      EXPECT_EQ(AnswerOf(out), whole);
    } else {
      EXPECT_NE(status, 0);
    }
    EXPECT_NE(status, THKQ_E_NO_RECIPIENT);
    EXPECT_NE(status, THKQ_E_ANSWER_ENCODING);
    THKQ_FreeName(&out);
    return status;
  });
  EXPECT_EQ(runs.completed, 0);
}

// Answers whose largest part takes the answer's own block rather than a copy:
// a large certOrCRL (a bundle of a hundred certificates) as Base64 that
// OpenSSL reads back as the bundle's DER, and a large regInfo value with
// escapes, as the pairs say; out of memory anywhere, the whole list or none.
TEST_F(DecodeCertRepFrame, LargePartsTakeTheAnswersBlock) {
  X509 *admin = FixtureCert("admin");
  const testca::Bytes bundle =
      testca::CertsOnly(std::vector<X509 *>(100, FixtureCert("ca")), nullptr);
  ASSERT_GT(bundle.size(), 65536u);
  std::string large(70000, 'x');
  large += "%41+z";
  struct Shape {
    const char *name;
    testca::Bytes certOrCRL;
    std::string regInfo;
  } shapes[] = {
      {"large certOrCRL", bundle, "k=v&name=Jo+Doe%26Co"},
      {"large regInfo value", testca::CertsOnly({FixtureCert("ca")}, nullptr),
       "k=v&big=" + large + "&z=1"},
  };
  THSignerContext ctx;
  ctx.configPath = conf_.c_str();
  ASSERT_EQ(THKQ_InitSigner(nullptr, &ctx), 0);
  for (const Shape &shape : shapes) {
    SCOPED_TRACE(shape.name);
    const testca::Answer a = AnswerWithBody(shape.certOrCRL, shape.regInfo);
    const std::string text = Base64Of(testca::WriteAnswer(
        a, admin, FixtureKey("admin"), {admin, FixtureCert("ca")}, FixtureCert("ra")));
    THKQ_NAME *list = nullptr;
    ASSERT_EQ(DecodeCertRep(&ctx, text.c_str(), &list), 0);
    const Answer whole = AnswerOf(list);
    THKQ_FreeName(&list);
    EXPECT_EQ(OpensslUnBase64(whole.at("certOrCRL")),
              std::string(shape.certOrCRL.begin(), shape.certOrCRL.end()));
    EXPECT_EQ(whole.at("k"), "v");
    if (whole.count("big")) {
      EXPECT_EQ(whole.at("big"), std::string(70000, 'x') + "A z");
      EXPECT_EQ(whole.at("z"), "1");
    } else {
      EXPECT_EQ(whole.at("name"), "Jo Doe&Co");
    }
    ExpectWholeListOrNone(&ctx, text, whole);
  }
  THKQ_CleanupSigner(&ctx);
}

// An answer that carries a large certificate beside the signer's decodes as
// the same answer without it, and the signer's store keeps the certificate
// byte for byte as libcrypto minted it, past the answer: also when a large
// certOrCRL or regInfo value would take the answer's block (which the
// certificate's bytes then still lie in). Out of memory anywhere, the
// whole list or none.
TEST_F(DecodeCertRepFrame, CarriedLargeCertificateIsKeptPastTheAnswer) {
  X509 *admin = FixtureCert("admin");
  const testca::Bytes one = testca::CertsOnly({FixtureCert("ca")}, nullptr);
  struct Shape {
    const char *name;
    testca::Bytes certOrCRL;
    std::string regInfo;
  } shapes[] = {
      {"small body", one, "k=v"},
      {"large certOrCRL",
       testca::CertsOnly(std::vector<X509 *>(100, FixtureCert("ca")), nullptr), "k=v"},
      {"large regInfo value", one, "k=v&big=" + std::string(70000, 'x')},
  };
  THSignerContext ctx;
  ctx.configPath = conf_.c_str();
  ASSERT_EQ(THKQ_InitSigner(nullptr, &ctx), 0);
  unsigned char serial = 0x40;
  for (const Shape &shape : shapes) {
    SCOPED_TRACE(shape.name);
    // A certificate the store has not seen yet: its answer's block is held.
    ++serial;
    const testca::Bytes large = LargeCertDer(3 * 65536, FixtureCert("ca"), FixtureKey("ca"),
                                             FixtureCert("ra"), "Large Padding", serial);
    ASSERT_GT(large.size(), 3 * 65536u);
    const unsigned char *p = large.data();
    testca::X509Ptr carried(d2i_X509(nullptr, &p, static_cast<long>(large.size())));
    ASSERT_NE(carried, nullptr);
    const testca::Answer a = AnswerWithBody(shape.certOrCRL, shape.regInfo);
    auto text = [&](std::vector<X509 *> certs) {
      return Base64Of(testca::WriteAnswer(a, admin, FixtureKey("admin"), certs, FixtureCert("ra")));
    };
    const std::string without = text({admin, FixtureCert("ca")});
    const std::string with = text({admin, FixtureCert("ca"), carried.get()});
    THKQ_NAME *list = nullptr;
    ASSERT_EQ(DecodeCertRep(&ctx, without.c_str(), &list), 0);
    const Answer expected = AnswerOf(list);
    THKQ_FreeName(&list);
    ASSERT_EQ(DecodeCertRep(&ctx, with.c_str(), &list), 0);
    EXPECT_EQ(AnswerOf(list), expected);
    THKQ_FreeName(&list);

    CertObject stored = nullptr;
    ASSERT_EQ(CreateCertObject(&stored), 0);
    unsigned char *issuer = nullptr;
    const int issuerLen = i2d_X509_NAME(X509_get_issuer_name(carried.get()), &issuer);
    const ITEM issuerItem = {issuer, static_cast<unsigned int>(issuerLen > 0 ? issuerLen : 0)};
    EXPECT_EQ(SelectCertEtcByIS(stored, nullptr, &issuerItem, &serial, 1, &ctx.database, nullptr),
              0);
    OPENSSL_free(issuer);
    ITEM der{};
    EXPECT_EQ(GetCertDER(&der, stored, nullptr), 0);
    EXPECT_EQ(testca::Bytes(der.data, der.data + der.len), large);
    DestroyCertObject(&stored);

    ExpectWholeListOrNone(&ctx, with, expected);
  }
  THKQ_CleanupSigner(&ctx);
}

int NoMemory(CRS_CERTREP *, const ITEM *) { return TK_NO_MEMORY; }
int NotACertRep(CRS_CERTREP *, const ITEM *) { return TK_BAD_ENCODING; }

// The body is a CertRep, or else one element whose contents are the regInfo
// text; a CertRep decoder that ran out of memory says nothing of what the
// content is, so the body fails rather than being read as a bare element.
TEST_F(DecodeCertRepFrame, BodyIsACertRepOrABareElement) {
  const testca::Bytes bundle = testca::Der(0x30, testca::Der(0x04, testca::Bytes(3, 0x11)));
  const testca::Bytes pairs = testca::Der(0x04, testca::Bytes{'k', '=', 'v'});
  const testca::Bytes certRep = testca::Der(0x30, testca::Cat({bundle, pairs}));
  struct Case {
    const char *name;
    testca::Bytes content;
    int (*decode)(CRS_CERTREP *, const ITEM *);
    int status;
    testca::Bytes certOrCRL, regInfo;
    const char *line;
  } cases[] = {
      {"a CertRep", certRep, GetCRSCertRep, 0, bundle, {'k', '=', 'v'}, nullptr},
      {"only an OCTET STRING", pairs, GetCRSCertRep, 0, {}, {'k', '=', 'v'}, nullptr},
      {"no content", {}, GetCRSCertRep, 0, {}, {}, nullptr},
      {"not one element", testca::Cat({pairs, pairs}), GetCRSCertRep, THKQ_E_ANSWER_ATTRIBUTE,
       {}, {}, "[Status: 0x10a] after derRegInfo.SetDEREncoding() in DecodeCertRep()."},
      {"a decoder that finds no CertRep", certRep, NotACertRep, 0, {},
       testca::Cat({bundle, pairs}), nullptr},
      {"a decoder out of memory", certRep, NoMemory, THKQ_E_INTERNAL, {}, {},
       "[Status: 0x100] after GetCRSCertRep() in DecodeCertRep()."},
  };
  auto bytes = [](const ITEM &item) {
    return item.data ? testca::Bytes(item.data, item.data + item.len) : testca::Bytes();
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLog().clear();
    testca::Bytes content = c.content;
    ITEM item{content.empty() ? nullptr : content.data(), static_cast<unsigned>(content.size())};
    CRS_CERTREP body{{reinterpret_cast<unsigned char *>(1), 1}, {}};
    EXPECT_EQ(ReadCertRepBody(&body, item, c.decode), c.status);
    EXPECT_EQ(bytes(body.certOrCRL), c.certOrCRL);
    EXPECT_EQ(bytes(body.regInfo), c.regInfo);
    EXPECT_EQ(c.line != nullptr, !CapturedLog().empty());
    if (c.line) {
      EXPECT_TRUE(Logged(c.line));
    }
  }
}

}  // namespace
}  // namespace thkq::test
