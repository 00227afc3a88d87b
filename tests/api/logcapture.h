// Captures what the library logs through its log function.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "include/thkq.h"

namespace thkq::test {

struct LogLine {
  int level;
  int line;
  std::string path;
  bool reservedNull;
  std::string text;
};

inline std::vector<LogLine> &CapturedLog() {
  static std::vector<LogLine> lines;
  return lines;
}

inline void CaptureLog(TH_LOG_TYPE level, int line, const char *path, const char *reserved,
                       const char *format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  CapturedLog().push_back({static_cast<int>(level), line, path ? path : "", reserved == nullptr,
                           text});
}

// A stdio stream over memory, for the log stream and the socket trace.
class MemStream {
 public:
  MemStream() : stream_(open_memstream(&text_, &size_)) {}
  ~MemStream() {
    fclose(stream_);
    free(text_);
  }
  MemStream(const MemStream &) = delete;
  MemStream &operator=(const MemStream &) = delete;
  FILE *get() const { return stream_; }
  std::string Text() {
    fflush(stream_);
    return std::string(text_, size_);
  }

 private:
  char *text_ = nullptr;
  size_t size_ = 0;
  FILE *stream_;
};

}  // namespace thkq::test
