// The library's own log channel and the error-text catalogue.
// Files are found through the environment variable ORMSINSTALL:
// $ORMSINSTALL/config/ormslog.conf and $ORMSINSTALL/locale/errmsg.cat.
// Without it the catalogue is the one installed with the library.
#pragma once

#include <stdio.h>
#include <sys/time.h>

#ifdef __cplusplus
extern "C" {
#endif

// Levels; 7 and any value outside 0..7 print as DEBUG.
enum {
  ORMS_LOG_EMERGENCY = 0,
  ORMS_LOG_ALERT = 1,
  ORMS_LOG_CRITICAL = 2,
  ORMS_LOG_ERROR = 3,
  ORMS_LOG_WARNING = 4,
  ORMS_LOG_NOTICE = 5,
  ORMS_LOG_INFO = 6,
  ORMS_LOG_DEBUG = 7
};

// Lines whose level is greater are dropped; starts at INFO.
extern int gORMSLogLevel;

// One line to the log stream (standard error when none is set). The two
// reserved arguments are passed as 0; file is the call site's path, of which
// only the last component is printed. Always 0.
int ORMSLog(int level, int reserved1, int reserved2, int line, const char *file,
            const char *format, ...) __attribute__((format(printf, 6, 7)));

int setLogLevel(const char *name);
int openLogFile(const char *path);
int setLogFP(FILE *stream);
int closeLogFile(void);
int ORMSLogElapseTime(const struct timeval *start, int pid, const char *label);
double GetElapseTime(const struct timeval *start);
int in_list(int code);
void initialize_ormslog(void);
// Mails one log line as a single text/plain part; returns SendMail's status.
int mail(const char *to, const char *from, const char *subject, const char *text);

// Catalogue text of a status code: set code / 4096 + 1, message
// code % 4096 + 1. Never null. An unknown code gives "Unknown error code
// (0x...)" in a buffer the next call overwrites: copy it at once.
const char *ORMSStrError(int code);

#ifdef __cplusplus
}

namespace thkq::ormsloghooks {
// Test seam: forgets what the first log call read and set (ormslog.conf,
// the mail level and address, the level, the log stream), as a new process
// starts, so that a forked test child reads a configuration of its own
// whatever its parent logged before.
void ForgetStart();
}  // namespace thkq::ormsloghooks
#endif
