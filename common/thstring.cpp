/*
 * Holds a counted byte string in a heap buffer that has one spare zero byte past its capacity.
 * Operations that change the length upwards build a new buffer with Alloc, fill it and pass it to
 * Adopt, which frees the old one; case changes, Replace, Mask and truncation work in place. Since
 * len is stored, zero bytes can be part of the text, but the steps that use strlen or strstr stop
 * at the first one. GetBuffer and ReleaseBuffer form a pair around direct writes by the caller.
 */
#include "common/thstring.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// n + 1 zeroed bytes, so byte n is a NUL whatever the caller writes before it.
char *Alloc(size_t n) { return new char[n + 1](); }

}  // namespace

// Takes ownership of buf, which must come from Alloc with at least cap bytes and be filled
// already: the old buffer freed here may be the source of the copy.
void THString::Adopt(char *buf, int newLen, int cap) {
  delete[] data;
  data = buf;
  len = newLen;
  cap_ = cap;
}

THString::THString() : data(Alloc(0)), len(0), cap_(0) {}

// Delegating first gives a valid empty string, so a null s needs no more work and Adopt has a
// buffer to free.
THString::THString(const char *s) : THString() {
  if (!s) return;
  const size_t n = std::strlen(s);
  char *buf = Alloc(n);
  std::memcpy(buf, s, n);
  Adopt(buf, static_cast<int>(n), static_cast<int>(n));
}

// Only len bytes are allocated, so spare room made by GetBuffer is not carried over.
THString::THString(const THString &o) : THObject(o), data(Alloc(o.len)), len(o.len), cap_(o.len) {
  std::memcpy(data, o.data, static_cast<size_t>(o.len));
}

THString::~THString() { delete[] data; }

THString &THString::operator=(const THString &o) {
  if (this == &o) return *this;
  char *buf = Alloc(static_cast<size_t>(o.len));
  std::memcpy(buf, o.data, static_cast<size_t>(o.len));
  Adopt(buf, o.len, o.len);
  return *this;
}

// A null item or null data gives the empty string. The length comes from the item, so zero bytes
// inside the data are kept.
void THString::CopyItem(const ITEM *item) {
  const unsigned n = item && item->data ? item->len : 0;
  char *buf = Alloc(n);
  if (n) std::memcpy(buf, item->data, n);
  Adopt(buf, static_cast<int>(n), static_cast<int>(n));
}

// Null equals the empty string. Comparing lengths first keeps a string with an inner zero byte
// from matching just its leading part.
bool THString::operator==(const char *s) const {
  if (!s) return len == 0;
  return std::strlen(s) == static_cast<size_t>(len) && std::memcmp(data, s, static_cast<size_t>(len)) == 0;
}

// The caller deletes the result; the catch frees it when the append throws.
THString *THString::operator+(const char *s) const {
  auto *r = new THString(*this);
  try {
    *r += s;
  } catch (...) {
    delete r;
    throw;
  }
  return r;
}

THString *THString::operator+(const THString &o) const {
  auto *r = new THString();
  try {
    char *buf = Alloc(static_cast<size_t>(len) + o.len);
    std::memcpy(buf, data, static_cast<size_t>(len));
    std::memcpy(buf + len, o.data, static_cast<size_t>(o.len));
    r->Adopt(buf, len + o.len, len + o.len);
  } catch (...) {
    delete r;
    throw;
  }
  return r;
}

// The old buffer lives until Adopt, so s may point into this string's own text.
THString &THString::operator+=(const char *s) {
  if (!s || !*s) return *this;
  const size_t n = std::strlen(s);
  char *buf = Alloc(static_cast<size_t>(len) + n);
  std::memcpy(buf, data, static_cast<size_t>(len));
  std::memcpy(buf + len, s, n);
  const int newLen = len + static_cast<int>(n);
  Adopt(buf, newLen, newLen);
  return *this;
}

THString &THString::operator+=(char c) {
  char *buf = Alloc(static_cast<size_t>(len) + 1);
  std::memcpy(buf, data, static_cast<size_t>(len));
  buf[len] = c;
  Adopt(buf, len + 1, len + 1);
  return *this;
}

// Asking for 10 bytes on "abc" gives a zero-filled buffer with capacity 10 and len still 3. The
// pointer dies with the next operation that adopts a buffer.
char *THString::GetBuffer(int size) {
  if (size > len) {
    char *buf = Alloc(static_cast<size_t>(size));
    std::memcpy(buf, data, static_cast<size_t>(len));
    Adopt(buf, len, size);
  }
  return data;
}

void THString::ReleaseBuffer(int n) {
  if (n == -1) {
    // The guard NUL at cap_ bounds the scan even if the caller wrote none.
    len = static_cast<int>(std::strlen(data));
  } else if (n > len) {
    // With capacity 10 and n 12, ten bytes are copied and two zeros follow, for a length of 12.
    char *buf = Alloc(static_cast<size_t>(n));
    // Bytes the caller could not have written past cap_ stay zero.
    std::memcpy(buf, data, static_cast<size_t>(n < cap_ ? n : cap_));
    Adopt(buf, n, n);
  }
}

THString &THString::ToUpperCase() {
  // The cast matters because toupper is undefined for negative char values other than EOF.
  for (int i = 0; i < len; ++i) data[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(data[i])));
  return *this;
}

THString &THString::MakeUpper() { return ToUpperCase(); }

THString &THString::MakeLower() {
  for (int i = 0; i < len; ++i) data[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(data[i])));
  return *this;
}

void THString::Replace(char from, char to) {
  for (int i = 0; i < len; ++i)
    if (data[i] == from) data[i] = to;
}

char *THString::FindString(const char *p) {
  if (len == 0 || !p) return nullptr;
  // The search relies on the closing zero byte, and the result points into the buffer rather than
  // being an index.
  return std::strstr(data, p);
}

int THString::Find(char c) const {
  // The search covers len bytes only, so looking for a zero byte never finds the terminator.
  const void *at = std::memchr(data, c, static_cast<size_t>(len));
  return at ? static_cast<int>(static_cast<const char *>(at) - data) : -1;
}

int THString::FindLast(char c) const {
  for (int i = len - 1; i >= 0; --i)
    if (data[i] == c) return i;
  return -1;
}

THString THString::Left(int n) const {
  const int k = n < 0 ? 0 : (n > len ? len : n);
  THString r;
  char *buf = Alloc(static_cast<size_t>(k));
  std::memcpy(buf, data, static_cast<size_t>(k));
  r.Adopt(buf, k, k);
  return r;
}

THString THString::Right(int n) const {
  const int k = n < 0 ? 0 : (n > len ? len : n);
  THString r;
  char *buf = Alloc(static_cast<size_t>(k));
  // Right(2) of "hello" copies from offset 3 and gives "lo"; clamping k keeps the offset from
  // going negative.
  std::memcpy(buf, data + (len - k), static_cast<size_t>(k));
  r.Adopt(buf, k, k);
  return r;
}

void THString::UIntToString(unsigned v) {
  char text[16];
  std::snprintf(text, sizeof text, "%u", v);
  *this = THString(text);
}

void THString::IntToString(int v) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", v);
  *this = THString(text);
}

int THString::TruncateString(int pos) {
  if (pos >= 0 && pos < len) {
    // Zeroing the tail makes strlen stop at pos at the latest: "hello" cut at 3 becomes "hel". A
    // pos outside the text changes nothing.
    std::memset(data + pos, 0, static_cast<size_t>(len - pos));
    len = static_cast<int>(std::strlen(data));
  }
  return len;
}

// The end is exclusive and must lie below len: masking 0 to 4 of "12345678" with '*' gives
// "****5678". A range that fails a test leaves the text unchanged.
void THString::Mask(int start, int end, char c) {
  if (start >= 0 && start < len && start < end && end < len)
    std::memset(data + start, static_cast<unsigned char>(c), static_cast<size_t>(end - start));
}
