// Callers who get it wrong, software-key build: each misuse gives its code
// and its one log line, without a crash, a hang or a leak. A start on a
// context that was never cleaned up cleans it up first, so a hundred such
// starts hold no more toolkit memory than one (and, under ASan, leave
// nothing for its leak check).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "common/tmem.h"
#include "source/kqlog.h"
#include "source/signerconf.h"
#include "source/signerctx.h"
#include "tests/api/logcapture.h"
#include "tests/support/namelist.h"
#include "tests/support/testca.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace thkq::test {
namespace {

using Encoder = int (*)(const THKQ_NAME *, THKQ_NAME **, void *, const char *, THSignerContext *);

// Blocks T_malloc (or T_realloc) handed out and T_free has not taken back,
// while it lives.
class LiveBlocks {
 public:
  LiveBlocks() {
    self_ = this;
    memhooks::SetMalloc(&Malloc);
    memhooks::SetRealloc(&Realloc);
    memhooks::SetFree(&Free);
  }
  ~LiveBlocks() {
    memhooks::SetMalloc(nullptr);
    memhooks::SetRealloc(nullptr);
    memhooks::SetFree(nullptr);
    self_ = nullptr;
  }
  LiveBlocks(const LiveBlocks &) = delete;
  LiveBlocks &operator=(const LiveBlocks &) = delete;
  size_t Count() const { return sizes_.size(); }
  size_t Bytes() const {
    size_t n = 0;
    for (const auto &[p, size] : sizes_) n += size;
    return n;
  }

 private:
  static void *Malloc(size_t n) {
    void *p = std::malloc(n);
    if (p) self_->sizes_[p] = n;
    return p;
  }
  static void *Realloc(void *p, size_t n) {
    self_->sizes_.erase(p);
    void *q = std::realloc(p, n);
    if (q) self_->sizes_[q] = n;
    return q;
  }
  static void Free(void *p) {
    self_->sizes_.erase(p);
    std::free(p);
  }
  static inline LiveBlocks *self_ = nullptr;
  std::map<void *, size_t> sizes_;
};

class Misuse : public ::testing::Test {
 protected:
  void SetUp() override {
    CapturedLog().clear();
    THKQ_SetDebugLog(nullptr, CaptureLog);
    conf_ = files_.WriteConfig("sw.conf", files_.SoftwareLines());
  }
  void TearDown() override {
    THKQ_CleanupSigner(nullptr);
    THKQ_SetDebugLog(nullptr, LOCAL_LOG);
  }
  static std::string LogText() {
    std::string text;
    for (const LogLine &line : CapturedLog()) text += line.text + "\n";
    return text;
  }
  SignerFiles files_;
  std::string conf_;
};

TEST_F(Misuse, EachGivesItsCodeAndLogLine) {
  // Configuration files the reader must refuse without blocking.
  const std::string fifo = files_.file("fifo.conf"), folder = files_.file("folder.conf"),
                    huge = files_.file("huge.conf");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(folder);
  WriteFile(huge, "rootCert " + files_.root() + "\n" + std::string(SIGNER_CONF_MAX_SIZE, '#'));
  const Fields fields = {{"a", "b"}};
  NameList list(fields);
  auto cycle = [&](Encoder encoder, const std::string &conf) {
    return [&list, encoder, conf] {
      return encoder(list.get(), nullptr, nullptr, conf.c_str(), nullptr);
    };
  };
  auto start = [](const std::string &conf) {
    return [conf] {
      int status = THKQ_InitSigner(conf.c_str(), nullptr);
      THKQ_CleanupSigner(nullptr);
      return status;
    };
  };
  auto twice = [this](bool encoderSecond) {
    return [this, encoderSecond] {
      int first = THKQ_InitSigner(conf_.c_str(), nullptr);
      THKQ_NAME *answer = nullptr;
      Fields passThru = {{"x", "y"}};
      NameList second(passThru);
      int status = encoderSecond ? THKQ_EncodePassThru(second.get(), &answer, nullptr,
                                                       conf_.c_str(), nullptr)
                                 : THKQ_InitSigner(conf_.c_str(), nullptr);
      THKQ_FreeName(&answer);
      THKQ_CleanupSigner(nullptr);
      return first != 0 ? first : status;
    };
  };
  const std::string noAnswer = "[Status: 0xa005] No place for the answer list was given.";
  const std::string earlier =
      "[Status: 0x0] The signer context was started before and not cleaned up; it is cleaned "
      "up first.";
  const struct Row {
    const char *name;
    std::function<int()> call;
    int status;
    int level;
    std::string line;  // the first line logged
  } rows[] = {
      {"EncodePKCSReqWithoutAnswer", cycle(THKQ_EncodePKCSReq, conf_), THKQ_E_INTERNAL,
       TH_LOG_ERROR, noAnswer},
      {"EncodeGetCRLWithoutAnswer", cycle(THKQ_EncodeGetCRL, conf_), THKQ_E_INTERNAL,
       TH_LOG_ERROR, noAnswer},
      {"EncodeGetCertWithoutAnswer", cycle(THKQ_EncodeGetCert, conf_), THKQ_E_INTERNAL,
       TH_LOG_ERROR, noAnswer},
      {"EncodeRevReqWithoutAnswer", cycle(THKQ_EncodeRevReq, conf_), THKQ_E_INTERNAL,
       TH_LOG_ERROR, noAnswer},
      {"EncodePassThruWithoutAnswer", cycle(THKQ_EncodePassThru, conf_), THKQ_E_INTERNAL,
       TH_LOG_ERROR, noAnswer},
      {"StartedTwice", twice(false), 0, TH_LOG_WARNING, earlier},
      {"StartedThenAnEncoder", twice(true), 0, TH_LOG_WARNING, earlier},
      {"ConfigurationIsAFifo", start(fifo), THKQ_E_CERTIFICATE, TH_LOG_ERROR,
       "[Status: 0x304b] could not read file " + fifo + ", system error Invalid argument."},
      {"ConfigurationIsDevZero", start("/dev/zero"), THKQ_E_CERTIFICATE, TH_LOG_ERROR,
       "[Status: 0x304b] could not read file /dev/zero, system error Invalid argument."},
      {"ConfigurationIsAFolder", start(folder), THKQ_E_CERTIFICATE, TH_LOG_ERROR,
       "[Status: 0x304b] could not read file " + folder + ", system error Is a directory."},
      {"ConfigurationTooLarge", start(huge), THKQ_E_CERTIFICATE, TH_LOG_ERROR,
       "[Status: 0x304b] could not read file " + huge + ", system error File too large."},
      {"NullPassword", [] { return THKQ_SetPassword(nullptr); }, THKQ_E_CODING, TH_LOG_ERROR,
       "[Status: 0xa00b] no password was given (null)."},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    CapturedLog().clear();
    EXPECT_EQ(row.call(), row.status) << LogText();
    ASSERT_FALSE(CapturedLog().empty());
    EXPECT_EQ(CapturedLog()[0].text, row.line) << LogText();
    EXPECT_EQ(CapturedLog()[0].level, row.level);
    EXPECT_EQ(glibContext.signerSet, nullptr);  // nothing left started
    EXPECT_EQ(glibContext.database.handle, nullptr);
  }
  // A refused file still ends the start with the missing-root line.
  CapturedLog().clear();
  EXPECT_EQ(start(fifo)(), THKQ_E_CERTIFICATE);
  EXPECT_NE(LogText().find("You didn't specify the KRT5 root cert."), std::string::npos);
}

// The null answer of THKQ_DecodeCertRep is no misuse: the answer is read
// and its list dropped (here: no answer text, the decoder's own code).
TEST_F(Misuse, DecodeCertRepWithoutAnswerStillDecodes) {
  NameList list(Fields{});
  EXPECT_EQ(THKQ_DecodeCertRep(list.get(), nullptr, nullptr, conf_.c_str(), nullptr),
            THKQ_E_CODING);
  EXPECT_NE(LogText().find("cannot find name/value pair encryptedText"), std::string::npos)
      << LogText();
}

// A hundred starts without their clean-up, on the global context and on a
// context of the caller's: no more toolkit blocks than after one.
TEST_F(Misuse, RepeatedStartsHoldNoMoreThanOne) {
  THSignerContext own;
  own.configPath = conf_.c_str();
  for (THSignerContext *ctx : {static_cast<THSignerContext *>(nullptr), &own}) {
    SCOPED_TRACE(ctx ? "own context" : "global context");
    ASSERT_EQ(THKQ_InitSigner(conf_.c_str(), ctx), 0) << LogText();  // caches warm
    LiveBlocks live;
    ASSERT_EQ(THKQ_InitSigner(conf_.c_str(), ctx), 0) << LogText();
    const size_t blocks = live.Count(), bytes = live.Bytes();
    EXPECT_GT(blocks, 0u);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(THKQ_InitSigner(conf_.c_str(), ctx), 0);
    EXPECT_EQ(live.Count(), blocks);
    EXPECT_EQ(live.Bytes(), bytes);
    EXPECT_EQ(THKQ_CleanupSigner(ctx), 0);
    EXPECT_EQ(live.Count(), 0u) << "the clean-up returns what the starts took";
  }
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

}  // namespace
}  // namespace thkq::test
