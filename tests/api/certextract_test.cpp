// THKQ_ExtractCert and THKQ_DecodeCert against the OpenSSL command line and
// libcrypto: bundles made by `openssl crl2pkcs7 -nocrl -certfile`, serials,
// names and validity as libcrypto reads them, what cannot be read, and both
// shared libraries answering alike.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "include/thkq.h"
#include "source/kqlog.h"
#include "tests/api/logcapture.h"
#include "tests/api/oracle.h"
#include "tests/requests/displayoracle.h"
#include "tests/support/failmalloc.h"

namespace {

using namespace displaytest;
using thkq::test::CaptureLog;
using thkq::test::CapturedLog;
using thkq::test::FixturePath;
using thkq::test::OpensslBase64;
using thkq::test::OpensslUnBase64;
using thkq::test::ReadBytes;

using Pairs = std::vector<std::pair<std::string, std::string>>;
using ApiCall = int (*)(const THKQ_NAME *, THKQ_NAME **);

// What one call gave, copied into strings so that it outlives the library's list. The defaults, -1
// and null, are what a call that never ran would show.
struct Answer {
  int status = -1;
  bool null = true;
  Pairs pairs;
};

// Runs one call with a single-entry request and copies the answer out before freeing it. The free
// function is a parameter because a list must go back to the library that allocated it, which
// matters once the shared libraries are loaded beside the linked objects.
Answer Call(ApiCall call, void (*freeName)(THKQ_NAME **), const char *key,
            const std::string &value) {
  // Local copies give the request writable character pointers, which THKQ_NAME needs and a const
  // argument cannot supply.
  std::string k = key, v = value;
  THKQ_NAME request[2] = {{k.data(), v.data()}, {nullptr, nullptr}};
  // A non-null marker that is no real address. If a failing call left the output untouched, null
  // would come out false; the tests that expect true therefore prove that the call itself cleared
  // it.
  THKQ_NAME *list = reinterpret_cast<THKQ_NAME *>(1);
  Answer a;
  a.status = call(request, &list);
  a.null = list == nullptr;
  // A null value is recorded as "<null>" so that it cannot pass for an empty text, which several
  // tests expect.
  for (THKQ_NAME *e = list; e && e->name; ++e) a.pairs.emplace_back(e->name, e->value ? e->value : "<null>");
  freeName(&list);
  return a;
}
Answer Extract(const std::string &bundle) {
  return Call(THKQ_ExtractCert, THKQ_FreeName, "certOrCRL", bundle);
}
Answer Decode(const std::string &base64) {
  return Call(THKQ_DecodeCert, THKQ_FreeName, "cert_base64", base64);
}

std::string Base64Of(const thkq::test::Bytes &der) {
  return OpensslBase64(std::string(der.begin(), der.end()));
}

class CertExtract : public ::testing::Test {
 protected:
  void SetUp() override {
    CapturedLog().clear();
    THKQ_SetDebugLog(nullptr, CaptureLog);
  }
  void TearDown() override { THKQ_SetDebugLog(nullptr, LOCAL_LOG); }
  // Looks for a line of exactly this level containing the given part, anywhere in the log, so
  // other lines around it do no harm.
  static bool Logged(int level, const std::string &part) {
    for (const auto &l : CapturedLog())
      if (l.level == level && l.text.find(part) != std::string::npos) return true;
    return false;
  }
};

// The expected name and serial come from the openssl command line, not from the library, so an
// error shared by the library's own readers would still show.
TEST_F(CertExtract, BundlesGiveTheFirstCertificate) {
  const struct {
    const char *leaf;
    std::vector<std::string> rest;
  } cases[] = {{"ee-valid", {"ca", "root"}}, {"ra", {"ca"}}, {"admin", {}}, {"pra", {"pca"}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.leaf);
    const std::string leaf = FixturePath(std::string(c.leaf) + ".cert.pem");
    // The leaf goes in first and the issuers after it; the answer must describe the leaf. "admin"
    // covers a bundle of one certificate.
    std::vector<std::string> files = {leaf};
    for (const auto &r : c.rest) files.push_back(FixturePath(r + ".cert.pem"));
    Answer a = Extract(WithCRLF(Bundle(files, "pem")));
    ASSERT_EQ(a.status, 0);
    ASSERT_EQ(a.pairs.size(), 3u);
    EXPECT_EQ(a.pairs[0], std::make_pair(std::string("cert_DN"), HtmlFromCli(leaf)));
    EXPECT_EQ(a.pairs[1].first, "cert_base64");
    auto der = ReadBytes(FixturePath(std::string(c.leaf) + ".cert.der"));
    // Compared after decoding, so the test fixes the certificate's bytes and not how the Base64
    // text is broken into lines.
    EXPECT_EQ(OpensslUnBase64(a.pairs[1].second), std::string(der.begin(), der.end()));
    EXPECT_EQ(a.pairs[2], std::make_pair(std::string("cert_serial"), SerialFromCli(leaf)));
  }
  // The log is cleared only in SetUp, so this covers every bundle above: a good one logs nothing
  // at all.
  EXPECT_TRUE(CapturedLog().empty());
}

// An unreadable bundle is not an error for this call: the status is 0 and all three entries are
// present with empty texts, and only the warning tells. A lone certificate in valid Base64 counts
// as no bundle too.
TEST_F(CertExtract, WhatIsNoBundleGivesEmptyTexts) {
  auto cert = ReadBytes(FixturePath("ra.cert.der"));
  const std::string inputs[] = {"not Base64 at all %%%", Base64Of(cert), "", "aGVsbG8=\r\n"};
  for (const auto &input : inputs) {
    SCOPED_TRACE(input);
    CapturedLog().clear();
    Answer a = Extract(input);
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.pairs, (Pairs{{"cert_DN", ""}, {"cert_base64", ""}, {"cert_serial", ""}}));
    EXPECT_TRUE(Logged(TH_LOG_WARNING, "certOrCRL is no certificate bundle"));
  }
  // A request without the certOrCRL entry is an error, unlike a bad value in it: it gives a status
  // and no list.
  Answer a = Call(THKQ_ExtractCert, THKQ_FreeName, "csr", "x");
  EXPECT_EQ(a.status, THKQ_E_MISSING_ENTRY);
  EXPECT_TRUE(a.null);
  EXPECT_EQ(THKQ_ExtractCert(nullptr, nullptr), THKQ_E_INTERNAL);
}

TEST_F(CertExtract, DecodeGivesSerialNamesAndValidity) {
  for (const char *name : {"ra", "admin", "ee-valid", "ee-expired", "ee-notyet", "root", "pra"}) {
    SCOPED_TRACE(name);
    const std::string pem = FixturePath(std::string(name) + ".cert.pem");
    auto der = ReadBytes(FixturePath(std::string(name) + ".cert.der"));
    Answer a = Decode(Base64Of(der));
    ASSERT_EQ(a.status, 0);
    // Fatal, as the indexes 0 to 4 are read below. Both fatal checks stand before the X509 is
    // created, so leaving early leaks nothing.
    ASSERT_EQ(a.pairs.size(), 5u);
    X509 *x = FromDer(der);
    const char *keys[] = {"cert_serial", "issuerName", "subjectName", "notBefore", "notAfter"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(a.pairs[i].first, keys[i]);
    EXPECT_EQ(a.pairs[0].second, SerialFromCli(pem));
    ExpectNameOf(a.pairs[1].second, X509_get_issuer_name(x));
    ExpectNameOf(a.pairs[2].second, X509_get_subject_name(x));
    // Validity is given as decimal seconds since the epoch, so it is compared as text with the
    // count taken from libcrypto's time.
    EXPECT_EQ(a.pairs[3].second, std::to_string(thkq::test::Seconds(X509_get0_notBefore(x))));
    EXPECT_EQ(a.pairs[4].second, std::to_string(thkq::test::Seconds(X509_get0_notAfter(x))));
    X509_free(x);
  }
  EXPECT_TRUE(CapturedLog().empty());
}

// Serials are printed as lower-case hex, two digits a byte, without leading zero bytes: 0A gives
// "0a" and 00FF00 gives "ff00", its trailing zero byte kept. 80 has its top bit set, so DER puts a
// zero byte before it that must not appear in the text. The last serial is 20 bytes long. The
// start times run from 0 to beyond 2147483647, the largest signed 32-bit value.
TEST_F(CertExtract, SerialsAndTimesOfMintedCertificates) {
  const struct {
    const char *serial, *text;
    time_t notBefore;
  } cases[] = {
      {"0A", "0a", 1700000000},
      {"80", "80", 0},
      {"00FF00", "ff00", 2200000000},
      {"0102030405060708090A0B0C0D0E0F1011121314", "0102030405060708090a0b0c0d0e0f1011121314",
       4102444799 - 86400},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.serial);
    X509 *x = Mint({{"2.5.4.3", V_ASN1_UTF8STRING, "Minted"}}, c.serial, c.notBefore);
    Answer a = Decode(Base64Of(Der(x)));
    ASSERT_EQ(a.status, 0);
    ASSERT_EQ(a.pairs.size(), 5u);
    EXPECT_EQ(a.pairs[0].second, c.text);
    EXPECT_EQ(a.pairs[3].second, std::to_string(static_cast<unsigned long>(c.notBefore)));
    // The minted certificates last one day, 86400 seconds: a start of 0 must give an end of
    // "86400".
    EXPECT_EQ(a.pairs[4].second, std::to_string(static_cast<unsigned long>(c.notBefore + 86400)));
    X509_free(x);
  }
}

// Two statuses are kept apart: text that decodes but holds no certificate gives
// THKQ_E_CERTIFICATE, text that is not Base64 gives THKQ_E_INTERNAL. Neither gives a list, where
// the extracting call would answer with empty texts.
TEST_F(CertExtract, DecodeRefusesWhatIsNoCertificate) {
  auto cert = ReadBytes(FixturePath("ra.cert.der"));
  // The outer DER length still announces the whole certificate, so the data ends before the length
  // is met.
  thkq::test::Bytes half(cert.begin(), cert.begin() + static_cast<long>(cert.size() / 2));
  const struct {
    const char *name;
    std::string input;
    int status;
  } cases[] = {
      {"Base64 of text", Base64Of(thkq::test::ToBytes("hello world")), THKQ_E_CERTIFICATE},
      {"Base64 of a private key", Base64Of(ReadBytes(FixturePath("ra.key.der"))),
       THKQ_E_CERTIFICATE},
      {"Base64 of half a certificate", Base64Of(half), THKQ_E_CERTIFICATE},
      {"Base64 of a bundle", OpensslBase64(Bundle({FixturePath("ra.cert.pem")}, "der")),
       THKQ_E_CERTIFICATE},
      {"not Base64", "MIIB%%%%", THKQ_E_INTERNAL},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLog().clear();
    Answer a = Decode(c.input);
    EXPECT_EQ(a.status, c.status);
    EXPECT_TRUE(a.null);
    EXPECT_FALSE(CapturedLog().empty());
  }
  Answer a = Call(THKQ_DecodeCert, THKQ_FreeName, "certOrCRL", "x");
  EXPECT_EQ(a.status, THKQ_E_MISSING_ENTRY);
  EXPECT_TRUE(a.null);
}

// Memory running out anywhere gives THKQ_E_INTERNAL and no list, never
// empty texts passed off as an answer about the input.
TEST_F(CertExtract, AllocationFailures) {
  auto der = ReadBytes(FixturePath("ee-valid.cert.der"));
  const std::string bundle =
      Bundle({FixturePath("ee-valid.cert.pem"), FixturePath("ca.cert.pem")}, "pem");
  const std::string base64 = Base64Of(der);
  // Taken before any allocation is made to fail, as the measure for the runs below.
  const Answer wantExtract = Extract(bundle), wantDecode = Decode(base64);
  struct Run {
    const char *name;
    std::function<Answer()> call;
    const Answer &want;
  } runs[] = {{"extract", [&] { return Extract(bundle); }, wantExtract},
              {"decode", [&] { return Decode(base64); }, wantDecode}};
  for (const auto &r : runs) {
    SCOPED_TRACE(r.name);
    int failures = 0;
    // A run may still succeed when the failed allocation was one the code can do without; then its
    // pairs must equal the full answer. Any other run must end in THKQ_E_INTERNAL with a null
    // list.
    auto result = thkq::test::RunUnderEachMallocFailure([&] {
      CapturedLog().clear();
      Answer a = r.call();
      if (a.status == 0) {
        EXPECT_EQ(a.pairs, r.want.pairs) << (CapturedLog().empty() ? "" : CapturedLog().back().text);
      } else {
        ++failures;
        EXPECT_EQ(a.status, THKQ_E_INTERNAL) << (CapturedLog().empty() ? "" : CapturedLog().front().text);
        EXPECT_TRUE(a.null);
      }
      return a.status;
    });
    EXPECT_EQ(result.completed, 0);
    // Guards against an empty pass: at least one injected failure must have reached the call and
    // been reported.
    EXPECT_GT(failures, 0);
  }
}

// Each shared library exports both calls and answers as the objects do.
TEST_F(CertExtract, BothLibrariesAnswerAlike) {
  auto der = ReadBytes(FixturePath("ee-valid.cert.der"));
  const std::string bundle =
      Bundle({FixturePath("ee-valid.cert.pem"), FixturePath("ca.cert.pem")}, "pem");
  const Answer wantExtract = Extract(bundle), wantDecode = Decode(Base64Of(der));
  ASSERT_EQ(wantExtract.status, 0);
  ASSERT_EQ(wantDecode.status, 0);
  for (const char *lib : {THKQ_LIB_SW, THKQ_LIB_HW}) {
    SCOPED_TRACE(lib);
    // RTLD_NOW makes an unresolved symbol fail here instead of in a later call. RTLD_LOCAL keeps
    // this library's symbols from serving others loaded afterwards, as both export the same names.
    void *h = dlopen(lib, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    auto extract = reinterpret_cast<ApiCall>(dlsym(h, "THKQ_ExtractCert"));
    auto decode = reinterpret_cast<ApiCall>(dlsym(h, "THKQ_DecodeCert"));
    // Looked up in the same handle as the two calls, so each list is freed by the library that
    // made it.
    auto freeName = reinterpret_cast<void (*)(THKQ_NAME **)>(dlsym(h, "THKQ_FreeName"));
    ASSERT_NE(extract, nullptr);
    ASSERT_NE(decode, nullptr);
    ASSERT_NE(freeName, nullptr);
    Answer e = Call(extract, freeName, "certOrCRL", bundle);
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.pairs, wantExtract.pairs);
    Answer d = Call(decode, freeName, "cert_base64", Base64Of(der));
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.pairs, wantDecode.pairs);
    // Safe to unload only now: the answers are strings of the test's own, and the three function
    // pointers are not used again.
    dlclose(h);
  }
}

}  // namespace
