// What the library's log channel (common/ormslog.h) writes while a
// LogCapture lives, from the level given (else the channel's own) up.
#pragma once

#include <cstdio>
#include <string>

#include "common/ormslog.h"
#include "tests/support/testsupport.h"

namespace thkq::test {

class LogCapture {
 public:
  explicit LogCapture(int level = gORMSLogLevel) : f_(std::tmpfile()), level_(gORMSLogLevel) {
    gORMSLogLevel = level;
    setLogFP(f_);
  }
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;
  ~LogCapture() {
    setLogFP(nullptr);
    gORMSLogLevel = level_;
    std::fclose(f_);
  }
  std::string Text() { return ReadStream(f_); }

 private:
  FILE *f_;
  int level_;
};

}  // namespace thkq::test
