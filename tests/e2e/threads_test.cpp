// Eight threads enrolling at once through each build's global signer
// context (null context arguments), against the test CA: every certificate
// issued carries the key of the thread that asked for it (libcrypto reads
// the certificate), every answer names its own request's transaction
// identifier and nonce, and the configured files stay byte for byte as
// they were. The calls without a signer context (the exchange, the
// certificate's texts) run on every thread at the same time.
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/e2e/decoding.h"

namespace thkq::test {
namespace {

constexpr int kThreads = 8;
constexpr int kEnrollmentsPerThread = 25;

// The certificate of a certificates-only signedData, Base64 as the decoder
// lists it.
testca::X509Ptr CertificateOf(const std::string &certOrCRL) {
  const Bytes der = FromBase64(certOrCRL);
  const unsigned char *p = der.data();
  testca::Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
  if (!p7 || !PKCS7_type_is_signed(p7.get()) || sk_X509_num(p7->d.sign->cert) != 1)
    return nullptr;
  return testca::X509Ptr(X509_dup(sk_X509_value(p7->d.sign->cert, 0)));
}

class ThreadsTest : public DecodeTest {
 protected:
  // What one thread saw go wrong, for the failure message.
  void Record(int thread, int round, const std::string &what) {
    std::lock_guard<std::mutex> lock(mu_);
    if (problems_.size() < 20)
      problems_.push_back("thread " + std::to_string(thread) + " round " +
                          std::to_string(round) + ": " + what);
    ++problemCount_;
  }

  // One enrollment for the key through the global context; true when the
  // certificate issued carries that key and the answer is for the request.
  bool Enroll(TestCa &ca, EVP_PKEY *key, const std::string &keyText, int thread, int round) {
    const std::string common = "Thread " + std::to_string(thread);
    Fields fields = {{"public_key", keyText}, {"common_name", common}};
    NameList request(fields);
    THKQ_NAME *list = nullptr;
    int status = lib_->EncodePKCSReq(request.get(), &list, nullptr, conf_.c_str(), nullptr);
    Answer sent = AnswerOf(list);
    lib_->FreeName(&list);
    if (status != 0 || !sent.count("csr")) {
      Record(thread, round, "encode answered " + std::to_string(status));
      return false;
    }
    Fields post = {{"csr", sent.at("csr")}};
    NameList posted(post);
    status = lib_->ExchangeMsg(ca.url().c_str(), nullptr, 0, posted.get(), &list);
    Answer exchanged = AnswerOf(list);
    lib_->FreeName(&list);
    if (status != 0) {
      Record(thread, round, "exchange answered " + std::to_string(status));
      return false;
    }
    Fields answer = {{"encryptedText", exchanged["encryptedText"]}};
    NameList answered(answer);
    status = lib_->DecodeCertRep(answered.get(), &list, nullptr, conf_.c_str(), nullptr);
    Answer decoded = AnswerOf(list);
    lib_->FreeName(&list);
    if (status != 0) {
      Record(thread, round, "decode answered " + std::to_string(status));
      return false;
    }
    if (decoded["transaction_id"] != sent["transaction_id"] || decoded["nonce"] != sent["nonce"]) {
      Record(thread, round, "the answer is for another request");
      return false;
    }
    testca::X509Ptr cert = CertificateOf(decoded["certOrCRL"]);
    if (!cert) {
      Record(thread, round, "no certificate in the answer");
      return false;
    }
    if (EVP_PKEY_eq(X509_get0_pubkey(cert.get()), key) != 1) {
      Record(thread, round, "the certificate carries another key");
      return false;
    }
    // The calls without a signer context run while other threads' cycles do.
    Fields bundle = {{"certOrCRL", decoded["certOrCRL"]}};
    NameList bundled(bundle);
    status = lib_->ExtractCert(bundled.get(), &list);
    Answer extracted = AnswerOf(list);
    lib_->FreeName(&list);
    Fields one = {{"cert_base64", extracted["cert_base64"]}};
    NameList single(one);
    int fieldsStatus = lib_->DecodeCert(single.get(), &list);
    Answer texts = AnswerOf(list);
    lib_->FreeName(&list);
    if (status != 0 || fieldsStatus != 0 ||
        texts["subjectName"].find(common) == std::string::npos) {
      Record(thread, round, "the certificate's texts are not its own");
      return false;
    }
    return true;
  }

  std::mutex mu_;
  std::vector<std::string> problems_;
  int problemCount_ = 0;
};

TEST_P(ThreadsTest, EightThreadsEnrollThroughTheGlobalContext) {
  // The log stream stays unset while the threads run: nothing reads it.
  lib_->SetDebugLog(nullptr, nullptr);
  const auto before = Snapshot();  // the configuration among the files

  std::vector<testca::KeyPtr> keys;
  std::vector<std::string> keyTexts;
  for (int t = 0; t < kThreads; ++t) {
    keys.emplace_back(EVP_EC_gen("P-256"));
    ASSERT_NE(keys.back(), nullptr);
    unsigned char *der = nullptr;
    int n = i2d_PUBKEY(keys.back().get(), &der);
    ASSERT_GT(n, 0);
    keyTexts.push_back(Base64Of(Bytes(der, der + n)));
    OPENSSL_free(der);
  }

  TestCa ca({"--max-requests", std::to_string(kThreads * kEnrollmentsPerThread), "--time-limit",
             "900", "--quiet"});
  ASSERT_NE(ca.port(), 0);
  std::atomic<int> issued{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < kEnrollmentsPerThread; ++round)
        if (Enroll(ca, keys[t].get(), keyTexts[t], t, round)) ++issued;
    });
  for (auto &thread : threads) thread.join();
  lib_->SetDebugLog(log_, nullptr);

  EXPECT_EQ(issued.load(), kThreads * kEnrollmentsPerThread);
  std::string problems;
  for (const auto &p : problems_) problems += p + "\n";
  EXPECT_EQ(problemCount_, 0) << problems;
  EXPECT_EQ(ca.Wait(30), 0) << ca.Log();
  EXPECT_EQ(Snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(Builds, ThreadsTest,
                         ::testing::Values(Build{"Software", true}, Build{"Hsm", false}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace thkq::test
