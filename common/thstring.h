// THObject, the root of the library's few classes, and THString, its owned
// NUL-terminated string with an explicit length. Allocation failures throw
// (array new); every replacing operation builds the new buffer before it lets
// go of the old one, so a throw leaves the string as it was.
#pragma once

#include "common/ttypes.h"

class THObject {
 public:
  THObject() = default;
  THObject(const THObject &) = default;
  THObject &operator=(const THObject &) = default;
  virtual ~THObject() = default;
};

class THString : public THObject {
 public:
  THString();
  THString(const char *s);  // null gives the empty string
  THString(const THString &o);
  ~THString() override;

  THString &operator=(const THString &o);
  // The item's bytes and a NUL; embedded NULs count in len.
  void CopyItem(const ITEM *item);

  // A null s equals exactly the empty string.
  bool operator==(const char *s) const;
  bool operator!=(const char *s) const { return !(*this == s); }

  // A new heap string the caller deletes.
  THString *operator+(const THString &o) const;
  THString *operator+(const char *s) const;
  THString &operator+=(const char *s);
  THString &operator+=(char c);  // even a NUL, which len then counts

  operator const char *() const { return data; }

  // Room for size bytes (the first len kept); not terminated. Fill it, end
  // it with a NUL, then ReleaseBuffer(-1).
  char *GetBuffer(int size);
  // -1: len becomes the text's length. n > len: len becomes n (NUL after).
  // Anything else changes nothing.
  void ReleaseBuffer(int n);

  THString &ToUpperCase();
  THString &MakeUpper();
  THString &MakeLower();
  void Replace(char from, char to);
  char *FindString(const char *p);
  int Find(char c) const;
  int FindLast(char c) const;
  THString Left(int n) const;
  THString Right(int n) const;
  void UIntToString(unsigned v);
  void IntToString(int v);
  // Cuts at pos (when below len); returns the resulting length.
  int TruncateString(int pos);
  // Bytes start..end-1 become c, only when 0 <= start < end < len.
  void Mask(int start, int end, char c);

  char *data;
  int len;

 private:
  // Takes a buffer of cap + 1 bytes whose byte cap is NUL.
  void Adopt(char *buf, int newLen, int cap);
  // Writable bytes of data before its guard NUL (at least len).
  int cap_;
};
