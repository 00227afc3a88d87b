/*
 * Prints tabs and hands a failed check's message back to the caller, aborting the program only
 * when the message itself is null.
 */
#include "common/tutil.h"

#include <cstdio>
#include <cstdlib>

void TUtil::PrintTabs(int n) {
  for (int i = 0; i < n; ++i) std::fputc('\t', stdout);
}

void TUtil::EnsureMemory(const void *, const char *message) {
  if (!message) std::abort();
}

const char *TUtil::Assert(const char *message, int failed) {
  if (!message) std::abort();
  return failed ? message : nullptr;
}

const char *TUtil::DebugAssert(const char *message, int failed) {
  if (!message) std::abort();
  return failed ? message : nullptr;
}
