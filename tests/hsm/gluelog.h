// What the API logs, captured from any thread, and counts of the calls in
// the stand-in token library's trace.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "include/thkq.h"

namespace thkq::test {

inline std::mutex gLogLock;
inline std::vector<std::pair<int, std::string>> gLog;

inline void LockedCapture(TH_LOG_TYPE level, int, const char *, const char *, const char *format,
                          ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::lock_guard<std::mutex> hold(gLogLock);
  gLog.emplace_back(level, text);
}

inline void ClearLog() {
  std::lock_guard<std::mutex> hold(gLogLock);
  gLog.clear();
}

inline bool Logged(int level, const std::string &text) {
  std::lock_guard<std::mutex> hold(gLogLock);
  for (const auto &[l, t] : gLog)
    if (l == level && t == text) return true;
  return false;
}

inline std::string LogText() {
  std::lock_guard<std::mutex> hold(gLogLock);
  std::string all;
  for (const auto &[l, t] : gLog) all += std::to_string(l) + " " + t + "\n";
  return all;
}

// How often the line stands alone in the trace.
inline size_t Count(const std::string &trace, const std::string &line) {
  size_t n = 0;
  std::string all = "\n" + trace;
  for (size_t at = all.find("\n" + line + "\n"); at != std::string::npos;
       at = all.find("\n" + line + "\n", at + 1))
    ++n;
  return n;
}

}  // namespace thkq::test
