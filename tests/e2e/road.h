// The road through one build of the library, as an RA application drives
// it: signer configuration (key file, or the RA key in SoftHSM2 behind the
// stand-in token library), request lists in and answer lists out, posting
// to the test CA with THKQ_ExchangeMsg, and reading both sides with
// libcrypto.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/hsm/hsmtest.h"
#include "tests/support/apilib.h"
#include "tests/support/crsread.h"
#include "tests/support/namelist.h"
#include "tests/support/testsupport.h"
#include "tests/support/testca.h"

namespace thkq::test {

struct Build {
  const char *name;
  bool software;
};

class RoadTest : public ::testing::TestWithParam<Build> {
 protected:
  void SetUp() override {
    lib_ = GetParam().software ? &SoftwareLibrary() : &HsmLibrary();
    ASSERT_TRUE(lib_->loaded());
    log_ = std::tmpfile();
    ASSERT_NE(log_, nullptr);
    lib_->SetDebugLog(log_, nullptr);
    if (GetParam().software) {
      lines_ = files_.SoftwareLines();
    } else {
      Token &token = Token::Get();
      ASSERT_TRUE(token.ready());
      token.UseStub();
      int slot = TokenSlotNumber();
      ASSERT_GE(slot, 0);
      lines_ = files_.HsmLines(slot, kUserPin);
    }
    conf_ = files_.WriteConfig("signer.conf", lines_);
  }
  void TearDown() override {
    if (HasFailure()) {
      // The error and warning lines; the socket trace is left out.
      std::string text = LogText(), lines;
      for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (line.rfind("[ERROR", 0) == 0 || line.rfind("[WARNING", 0) == 0 ||
            line.rfind("ERROR:", 0) == 0)
          lines += line + "\n";
        at = end + 1;
      }
      std::fprintf(stderr, "library log:\n%s\n", lines.c_str());
    }
    lib_->SetDebugLog(nullptr, nullptr);
    std::fclose(log_);
  }

  std::string LogText() { return ReadStream(log_); }

  // Runs one encoder export with the configuration.
  int Encode(ApiLibrary::Cycle encoder, const Fields &fields, Answer &answer,
             const std::string &conf = {}) {
    NameList request(fields);
    THKQ_NAME *list = nullptr;
    int status = encoder(request.get(), &list, nullptr, conf.empty() ? conf_.c_str() : conf.c_str(),
                         nullptr);
    answer = AnswerOf(list);
    lib_->FreeName(&list);
    return status;
  }

  // Posts the request's "csr" to the CA and reads the answer (RA key).
  void Exchange(TestCa &ca, const Answer &request, crs::Reply &reply) {
    Fields fields = {{"csr", request.at("csr")}};
    NameList list(fields);
    THKQ_NAME *answer = nullptr;
    ASSERT_EQ(lib_->ExchangeMsg(ca.url().c_str(), nullptr, 0, list.get(), &answer), 0);
    std::string text;
    for (THKQ_NAME *e = answer; e && e->name; ++e)
      if (std::string(e->name) == "encryptedText") text = e->value;
    lib_->FreeName(&answer);
    ReadCrsAnswer(text, reply);
    ASSERT_EQ(reply.error, "") << ca.Log();
    EXPECT_TRUE(reply.verified);
  }

  // The request as the CA reads it, checked against the answer list: the
  // identifier's and nonce's hex, the attributes, the envelope.
  void ReadRequest(const Answer &answer, int messageType, crs::Reply &request) {
    ASSERT_EQ(answer.count("csr"), 1u);
    const std::string &csr = answer.at("csr");
    ASSERT_GE(csr.size(), 2u);
    EXPECT_EQ(csr.substr(csr.size() - 2), "\r\n");
    ReadCrsRequest(csr, request);
    if (std::getenv("ROAD_DUMP")) WriteFile(std::getenv("ROAD_DUMP"), csr);
    ASSERT_EQ(request.error, "");
    EXPECT_TRUE(request.verified);
    EXPECT_EQ(request.signer_subject,
              crs::Oneline(X509_get_subject_name(FixtureCert("ra"))));
    EXPECT_EQ(request.message_type, messageType);
    EXPECT_EQ(LowerHex(request.trans_id), answer.at("transaction_id"));
    EXPECT_EQ(request.sender_nonce.size(), 20u);
    EXPECT_EQ(LowerHex(request.sender_nonce), answer.at("nonce"));
  }

  ApiLibrary *lib_ = nullptr;
  SignerFiles files_;
  SignerFiles::Lines lines_;
  std::string conf_;
  FILE *log_ = nullptr;
};

}  // namespace thkq::test
