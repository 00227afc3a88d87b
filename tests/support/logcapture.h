// What the library's log channel (common/ormslog.h) writes while a
// LogCapture lives.
#pragma once

#include <cstdio>
#include <string>

#include "common/ormslog.h"

namespace thkq::test {

class LogCapture {
 public:
  LogCapture() : f_(std::tmpfile()) { setLogFP(f_); }
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;
  ~LogCapture() {
    setLogFP(nullptr);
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
};

}  // namespace thkq::test
