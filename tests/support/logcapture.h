// What the library's log channel (common/ormslog.h) writes while a
// LogCapture lives, from the level given (else the channel's own) up.
#pragma once

#include <cstdio>
#include <string>

#include "common/ormslog.h"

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
  std::string Text() {
    std::fflush(f_);
    std::rewind(f_);
    std::string s;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f_)) > 0) s.append(buf, n);
    return s;
  }

 private:
  FILE *f_;
  int level_;
};

}  // namespace thkq::test
