// The API's log channel: the replaceable log function, the caller's log
// stream and the error-report callback handed to the toolkit.
#pragma once

#include <stdio.h>

#include <atomic>

#include "include/thkq.h"
#include "toolkit/objects/tkerrors.h"

extern TH_KQ_LOG_FN TH_KQ_LOG;
extern FILE *logFile;
// Handed to every toolkit call: reports go to LogError with the log stream.
extern ERROR_CTX logCtx;
// Code of the last toolkit error (not warning) reported through LogError;
// calls on several threads may report at once.
extern std::atomic<int> lastMorlaError;

// Default log function: one line to logFile, DEBUG dropped.
void LOCAL_LOG(TH_LOG_TYPE level, int line, const char *path, const char *reserved,
               const char *format, ...) __attribute__((format(printf, 5, 6)));

// Toolkit error reports; the user data is the log stream.
int LogError(const char *context, int warning, int status, void *userData);

// Every API message goes through here so that the call site is recorded.
#define KQ_LOG(level, ...) TH_KQ_LOG((level), __LINE__, __FILE__, nullptr, __VA_ARGS__)

// The step message: the named step failed with its status inside the routine.
#define KQ_LOG_STEP(status, step, routine)                                          \
  KQ_LOG(TH_LOG_ERROR, "[Status: 0x%x] after %s() in %s().", static_cast<unsigned>(status), \
         (step), (routine))
// The allocation message, with THKQ_E_INTERNAL and the size asked for.
#define KQ_LOG_NO_MEMORY(size)                                                      \
  KQ_LOG(TH_LOG_ERROR, "[Status: 0x%x] cannot allocate [%d] bytes.", THKQ_E_INTERNAL, \
         static_cast<int>(size))
