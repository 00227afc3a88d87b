/*
 * Turns API messages and toolkit error reports into lines on one stream supplied by the caller.
 * Messages from the KQ_LOG macros go through the TH_KQ_LOG pointer, which starts as LOCAL_LOG,
 * while toolkit reports reach LogError through logCtx. THKQ_SetDebugLog points both paths at the
 * stream; while it is null, neither default writer prints.
 */
#include "source/kqlog.h"

#include <stdarg.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

TH_KQ_LOG_FN TH_KQ_LOG = LOCAL_LOG;
FILE *logFile = nullptr;
std::atomic<int> lastMorlaError{0};
ERROR_CTX logCtx = {LogError, nullptr, 0};

namespace {

constexpr size_t kLineSize = 2048;

const char *LevelName(int level) {
  static const char *const kNames[] = {"EMERGENCY", "ALERT",  "CRITICAL", "ERROR",
                                       "WARNING",   "NOTICE", "INFO",     "DEBUG"};
  return level >= 0 && level <= 7 ? kNames[level] : kNames[7];
}

// A message cut at the end of the buffer must not end in half a UTF-8
// character: drop the incomplete tail.
void TrimPartialCharacter(char *text, size_t len) {
  // Steps back over continuation bytes to just behind the last lead byte. For len 10 and a tail of
  // E2 82, lead stops at 9; the character needs 3 bytes but has 10 - 8 = 2, so the text is cut at
  // index 8.
  size_t lead = len;
  while (lead > 0 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) --lead;
  if (lead == 0) return;
  unsigned char first = static_cast<unsigned char>(text[lead - 1]);
  size_t need = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
  if (len - (lead - 1) < need) text[lead - 1] = '\0';
}

}  // namespace

void LOCAL_LOG(TH_LOG_TYPE level, int line, const char *path, const char *, const char *format,
               ...) {
  if (level == TH_LOG_DEBUG || !logFile) return;
  char text[kLineSize];
  time_t now = time(nullptr);
  struct tm parts;
  char stamp[64] = "";
  if (localtime_r(&now, &parts)) strftime(stamp, sizeof stamp, "][%m/%d/%Y %H:%M:%S]", &parts);
  int head = snprintf(text, sizeof text, "[%s%s[%u/%u][%s:%d] ", LevelName(level), stamp,
                      static_cast<unsigned>(getpid()), static_cast<unsigned>(gettid()),
                      path ? path : "", line);
  if (head < 0) return;
  // snprintf returns the length it wanted, which can exceed the buffer; the offset for the message
  // is used only when it lies inside.
  if (static_cast<size_t>(head) < sizeof text - 1) {
    va_list args;
    va_start(args, format);
    int body = vsnprintf(text + head, sizeof text - head, format, args);
    va_end(args);
    if (body >= 0 && static_cast<size_t>(head) + body >= sizeof text)
      TrimPartialCharacter(text, strlen(text));
  }
  fprintf(logFile, "%s\n", text);
}

int LogError(const char *context, int warning, int status, void *userData) {
  if (!context) context = "";
  if (warning && strcmp(context, "selecting CRL") == 0) return 0;
  if (!warning) lastMorlaError = status;
  FILE *stream = static_cast<FILE *>(userData);
  if (stream) fprintf(stream, "%s: %04X while %s\n", warning ? "WARNING" : "ERROR", status, context);
  return 0;
}

void THKQ_SetDebugLog(FILE *log, TH_KQ_LOG_FN fn) {
  // A null function keeps the current one, whereas a null stream does take effect and silences
  // output.
  if (fn) TH_KQ_LOG = fn;
  logFile = log;
  logCtx.userData = log;
}
