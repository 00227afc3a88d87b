// The codecs report through the library log channel. The reference is weak
// so the codecs also link into programs that leave the channel out.
#pragma once

extern "C" int ORMSLog(int level, int reserved1, int reserved2, int line, const char *file,
                       const char *format, ...) __attribute__((weak, format(printf, 6, 7)));

#define RT_LOG_ERROR(...)                                         \
  do {                                                            \
    if (ORMSLog) ORMSLog(3, 0, 0, __LINE__, __FILE__, __VA_ARGS__); \
  } while (0)
