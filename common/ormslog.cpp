// ORMSLog: one formatted line per message to the program's log stream or
// standard error; severe lines are also mailed as ormslog.conf says.
#include "common/ormslog.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/mail.h"
#include "common/pf.h"

int gORMSLogLevel = ORMS_LOG_INFO;

namespace {

// Below every valid level, so no line of level 0 to 7 is mailed until ormslog.conf sets a level.
int mailNotifyLevel = -1;
char toAddress[80];
char hostname[128];
FILE *logFP = nullptr;
int exception_codes[100];
int num_exceptions = 0;
// Stored with release once the configuration is in place and loaded with acquire in ORMSLog, so a
// thread that sees true also sees the settings without taking initLock.
std::atomic<bool> initialized{false};
pfMutex initLock;

// Set while this thread mails a line: the mail path logs too, and those
// lines must not be mailed in turn.
thread_local bool mailing = false;

constexpr int kLineSize = 32768;
constexpr int kWhereSize = 1024;
constexpr int kConfLineSize = 80;

const char *const kLevelNames[] = {"EMERGENCY", "ALERT",  "CRITICAL", "ERROR",
                                   "WARNING",   "NOTICE", "INFO",     "DEBUG"};
// Indexed by level like kLevelNames; setLogLevel turns the position of a match into the level, so
// the order must follow the enum.
const char *const kLevelKeys[] = {"ORMS_LOG_EMERGENCY", "ORMS_LOG_ALERT",   "ORMS_LOG_CRITICAL",
                                  "ORMS_LOG_ERROR",     "ORMS_LOG_WARNING", "ORMS_LOG_NOTICE",
                                  "ORMS_LOG_INFO",      "ORMS_LOG_DEBUG"};

const char *LevelName(int level) {
  return level >= 0 && level <= ORMS_LOG_DEBUG ? kLevelNames[level] : "DEBUG";
}

FILE *Stream() { return logFP ? logFP : stderr; }

// Inside a web server's CGI program standard error is not ours to write.
bool Silent() { return !logFP && std::getenv("HTTP_USER_AGENT"); }

// Next word of text into out (at most size - 1 characters); false when none.
bool NextWord(const char **text, char *out, size_t size) {
  const char *p = *text;
  while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
  if (!*p) return false;
  size_t n = 0;
  while (p[n] && !std::isspace(static_cast<unsigned char>(p[n]))) ++n;
  // A long word is cut to fit out, but the text pointer still moves past the whole word, so the
  // tail is not taken for the next one.
  size_t copy = n < size - 1 ? n : size - 1;
  std::memcpy(out, p, copy);
  out[copy] = '\0';
  *text = p + n;
  return true;
}

void ApplyConfLine(const char *line) {
  // A line that starts with anything but a letter is ignored, which covers blank lines, indented
  // lines and "#" comments.
  if (!std::isalpha(static_cast<unsigned char>(line[0]))) return;
  char key[kConfLineSize], value[kConfLineSize];
  const char *p = line;
  if (!NextWord(&p, key, sizeof key) || !NextWord(&p, value, sizeof value)) return;
  if (std::strcmp(key, "emailaddr") == 0) {
    std::snprintf(toAddress, sizeof toAddress, "%s", value);
  } else if (std::strcmp(key, "level") == 0) {
    mailNotifyLevel = std::atoi(value);
  } else if (std::strcmp(key, "errorcode") == 0) {
    // Codes beyond the hundredth are dropped without notice.
    if (num_exceptions < static_cast<int>(sizeof exception_codes / sizeof exception_codes[0])) {
      exception_codes[num_exceptions++] = std::atoi(value);
    }
  }
}

void ReadLogConf(const char *install) {
  char path[1024];
  int n = std::snprintf(path, sizeof path, "%s/config/ormslog.conf", install);
  if (n < 0 || n >= static_cast<int>(sizeof path)) return;
  FILE *f = std::fopen(path, "r");
  if (!f) return;
  char line[kConfLineSize];
  bool continuation = false;
  while (std::fgets(line, sizeof line, f)) {
    // A piece without a newline is the start or middle of an over-long line, or the last line of
    // the file. The first 79 characters of a long line are still applied; what follows is skipped
    // up to and including its newline.
    bool whole = std::strchr(line, '\n') != nullptr;
    // The tail of an over-long line is dropped, never read as a line.
    if (!continuation) ApplyConfLine(line);
    continuation = !whole;
  }
  std::fclose(f);
}

}  // namespace

namespace thkq::ormsloghooks {
// Holds initLock so that it cannot interleave with a first log call. num_exceptions must go back
// to 0 because ApplyConfLine appends; hostname needs no reset, since initialize_ormslog writes it
// again.
void ForgetStart() {
  initLock.Lock();
  initialized.store(false, std::memory_order_release);
  mailNotifyLevel = -1;
  toAddress[0] = '\0';
  num_exceptions = 0;
  logFP = nullptr;
  gORMSLogLevel = ORMS_LOG_INFO;
  initLock.Unlock();
}
}  // namespace thkq::ormsloghooks

extern "C" {

void initialize_ormslog(void) {
  if (gethostname(hostname, sizeof hostname) != 0) hostname[0] = '\0';
  // gethostname may leave a truncated name without a terminator.
  hostname[sizeof hostname - 1] = '\0';
  const char *install = std::getenv("ORMSINSTALL");
  if (install) ReadLogConf(install);
}

int ORMSLog(int level, int, int, int line, const char *file, const char *format, ...) {
  // Tested before the configuration is read, so a silent call does not use up the one-time start.
  if (Silent()) return 0;
  char pidText[32];
  std::snprintf(pidText, sizeof pidText, "%d/%d", pfProc::GetPid(),
                static_cast<int>(pfThread::Self()));
  if (!initialized.load(std::memory_order_acquire)) {
    initLock.Lock();
    // Looked at again under the lock: another thread may have finished the start while this one
    // waited, and a second run would append the error codes twice.
    if (!initialized.load(std::memory_order_relaxed)) {
      // Nothing reached from here may call ORMSLog: initialized is still false and initLock is
      // held, so the same thread would lock it again and hang.
      initialize_ormslog();
      initialized.store(true, std::memory_order_release);
    }
    initLock.Unlock();
  }
  if (level > gORMSLogLevel) return 0;

  char lineText[kLineSize];
  char where[kWhereSize];
  char fileName[kWhereSize];
  // BaseName takes a writable path and may change it, so it works on a copy. A null file becomes
  // "", for which basename answers ".".
  std::snprintf(fileName, sizeof fileName, "%s", file ? file : "");
  std::snprintf(where, sizeof where, " %s(%s)  %s(%d)%s", hostname, pidText,
                pfDir::BaseName(fileName), line, ":");

  time_t now = std::time(nullptr);
  struct tm local;
  char stamp[64] = "";
  if (localtime_r(&now, &local)) std::strftime(stamp, sizeof stamp, "%m/%d/%y %H:%M:%S ", &local);

  // The finished line looks like "ERROR 01/02/03 04:05:06  host(1234/0)  a.cpp(42):text"; the
  // message follows the colon directly.
  int used = std::snprintf(lineText, sizeof lineText, "%s %s%s", LevelName(level), stamp, where);
  if (used < 0) return 0;
  if (used > kLineSize - 2) used = kLineSize - 2;
  // A message too long for the line is cut; the line still ends in a newline.
  va_list args;
  va_start(args, format);
  // The size leaves room for the newline. With used at 100, at most 32666 characters and a
  // terminator are written; the newline then replaces that terminator at index 32766 and the new
  // one takes 32767.
  int msg = std::vsnprintf(lineText + used, static_cast<size_t>(kLineSize - 1 - used), format, args);
  va_end(args);
  // vsnprintf returns the length the whole message would have had, so it is capped at what was
  // really stored.
  if (msg > 0) used += msg < kLineSize - 2 - used ? msg : kLineSize - 2 - used;
  lineText[used] = '\n';
  lineText[used + 1] = '\0';

  FILE *stream = Stream();
  std::fprintf(stream, "%s", lineText);
  std::fflush(stream);

  // Lower numbers are more severe: a notify level of 2 mails levels 0 to 2. Lines dropped by
  // gORMSLogLevel above never get here, whatever the notify level.
  if (toAddress[0] && level <= mailNotifyLevel && !mailing) {
    char user[256];
    GetUser(user);
    mailing = true;
    mail(toAddress, user, "ORMS Error Logging Message", lineText);
    mailing = false;
  }
  return 0;
}

int mail(const char *to, const char *from, const char *subject, const char *text) {
  // The header only borrows the caller's strings, so they must stay valid until SendMailMessage
  // returns.
  MAIL_MESSAGE_HEADER header;
  InitializeMailMessageHeader(&header);
  header.to = const_cast<char *>(to);
  header.from = const_cast<char *>(from);
  header.subject = const_cast<char *>(subject);
  const char *bodies[] = {text};
  const char *mimeTypes[] = {"Content-Type: text/plain; charset=us-ascii\n"};
  return SendMailMessage(header, bodies, mimeTypes, 1);
}

int setLogLevel(const char *name) {
  if (!name) return 0;
  for (int i = 0; i <= ORMS_LOG_DEBUG; ++i) {
    // Needs the full constant name, such as "ORMS_LOG_DEBUG", in this exact case. An unknown name
    // leaves the level as it was, and the result is 0 either way.
    if (std::strcmp(name, kLevelKeys[i]) == 0) {
      gORMSLogLevel = i;
      break;
    }
  }
  return 0;
}

int openLogFile(const char *path) {
  // A stream already in use is not replaced; closeLogFile has to come first.
  if (logFP) return -1;
  FILE *f = std::fopen(path, "a+");
  if (!f) return -1;
  logFP = f;
  return 0;
}

int setLogFP(FILE *stream) {
  // Null sends the output back to standard error. The previous stream is not closed here, while
  // closeLogFile will close the one passed in.
  logFP = stream;
  return 0;
}

int closeLogFile(void) {
  if (logFP) std::fclose(logFP);
  logFP = nullptr;
  return 0;
}

int in_list(int code) {
  // The list is filled by initialize_ormslog, normally on the first ORMSLog call; before that each
  // code answers 0.
  for (int i = 0; i < num_exceptions; ++i) {
    if (exception_codes[i] == code) return 1;
  }
  return 0;
}

// The status file is text here: heap and stack are its VmData and VmStk
// sizes, already in kilobytes.
int ORMSLogElapseTime(const struct timeval *start, int pid, const char *label) {
  if (Silent()) return 0;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/status", pid);
  FILE *f = std::fopen(path, "r");
  if (!f) return -1;
  long heap = 0, stack = 0;
  bool read = false;
  char text[256];
  while (std::fgets(text, sizeof text, f)) {
    read = true;
    // sscanf stores a number only on the line with the matching label, so the other lines leave
    // both values alone.
    std::sscanf(text, "VmData: %ld", &heap);
    std::sscanf(text, "VmStk: %ld", &stack);
  }
  std::fclose(f);
  if (!read) return -1;

  FILE *stream = Stream();
  time_t now = std::time(nullptr);
  struct tm t = {};
  localtime_r(&now, &t);
  // CPU times belong to the calling process and its waited-for children, whatever pid the heap and
  // stack came from.
  struct rusage self = {}, children = {};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  std::fprintf(stream, "-- %02d/%02d %02d:%02d:%02d [%s] ==== END ====\n", t.tm_mon + 1, t.tm_mday,
               t.tm_hour, t.tm_min, t.tm_sec, label ? label : "");
  std::fprintf(stream, "        SYSINFO Elapse = %5.3f, Heap = %ldK, Stack = %ldK\n",
               GetElapseTime(start), heap, stack);
  std::fprintf(stream, "         Cpu    = U:%ld.%06ld  S:%ld.%06ld  ",
               static_cast<long>(self.ru_utime.tv_sec), static_cast<long>(self.ru_utime.tv_usec),
               static_cast<long>(self.ru_stime.tv_sec), static_cast<long>(self.ru_stime.tv_usec));
  std::fprintf(stream, " CU:%ld.%06ld  CS:%ld.%06ld  \n",
               static_cast<long>(children.ru_utime.tv_sec),
               static_cast<long>(children.ru_utime.tv_usec),
               static_cast<long>(children.ru_stime.tv_sec),
               static_cast<long>(children.ru_stime.tv_usec));
  std::fprintf(stream, "        ========================================\n");
  std::fflush(stream);
  return 0;
}

double GetElapseTime(const struct timeval *start) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  // Borrows a second when the microseconds run backwards: from 10.9 to 12.1 it is 0.2 + 12 - 10 -
  // 1 = 1.2.
  if (now.tv_usec < start->tv_usec) {
    return (now.tv_usec - start->tv_usec + 1000000) / 1000000.0 + now.tv_sec - start->tv_sec - 1;
  }
  return now.tv_sec + (now.tv_usec - start->tv_usec) / 1000000.0 - start->tv_sec;
}

}  // extern "C"
