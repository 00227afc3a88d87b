// An array-new copy of a C text, shared by the dictionary family.
#pragma once

#include <cstring>
#include <new>

// Null for a null text or when memory runs out; the caller delete[]s it.
inline char *NewTextCopy(const char *text) {
  if (!text) return nullptr;
  size_t n = std::strlen(text);
  char *p = new (std::nothrow) char[n + 1];
  if (p) std::memcpy(p, text, n + 1);
  return p;
}
