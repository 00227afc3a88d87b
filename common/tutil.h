// Output and check hooks of the item, stream and dictionary classes. The
// checks report nothing; a caller learns the outcome from the result.
#pragma once

class TUtil {
 public:
  // n tab characters to standard output; none for n <= 0.
  static void PrintTabs(int n);
  // Each stops the program only for a null message, which no caller passes.
  static void EnsureMemory(const void *p, const char *message);
  // The message when failed is non-zero, else null.
  static const char *Assert(const char *message, int failed);
  static const char *DebugAssert(const char *message, int failed);
};
