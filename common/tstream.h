// TStream: a growable big-endian byte stream with length-prefixed strings,
// the wire form of items, arrays and dictionaries.
#pragma once

#include "common/ttypes.h"

class TStream {
 public:
  // An owned buffer of capacity bytes for writing; increment 0 doubles.
  TStream(unsigned long capacity, unsigned long increment);
  // Reads the caller's bytes in place; they must outlive the stream and
  // whatever points into it (ReadChars, ReadAscii).
  TStream(unsigned char *bytes, unsigned long length);
  ~TStream();
  TStream(const TStream &);
  TStream &operator=(const TStream &);

  void WriteUINT1(unsigned char v);
  void WriteUINT2(UINT2 v);
  void WriteUINT4(UINT4 v);
  // With a u4 length prefix when withLength is non-zero.
  void WriteChars(const unsigned char *bytes, unsigned long count, unsigned withLength);
  // A chars record counting the text and its NUL; null gives length 0.
  void WriteAscii(const char *text);
  void WriteBytes(const unsigned char *bytes, unsigned long count);

  // A read past the written bytes yields zeros (or null) and marks the
  // stream as overrun; nothing outside the written bytes is ever read.
  unsigned char ReadUINT1();
  UINT2 ReadUINT2();
  UINT4 ReadUINT4();
  // Fills count bytes, or zeroes them all when fewer remain.
  void ReadBytes(unsigned char *bytes, unsigned long count);
  // Points at the record's bytes inside the buffer (no copy); null for a
  // length of 0 or a record longer than what is left.
  unsigned char *ReadChars(unsigned long *count);
  unsigned char *ReadAscii();

  unsigned char *GetBuffer() const { return m_buffer; }
  unsigned long GetCountWritten() const { return m_written; }
  unsigned long GetCountRead() const { return m_read; }
  unsigned long GetCountUnread() const { return m_written - m_read; }
  // Set once a read asked for more than was left; stays set.
  bool Overrun() const { return m_overrun; }

  // Hands an owned buffer to the caller (array delete); null otherwise.
  unsigned char *OrphanBuffer();
  // A T_malloc copy of the written bytes; null and 0 when memory runs out.
  void ToBufferAlloc(unsigned char **bytes, unsigned *count) const;

 private:
  void EnsureWrite(unsigned long n);
  // True when n more bytes can be read; otherwise marks the overrun.
  bool CanRead(unsigned long n);

  unsigned long m_written;
  unsigned long m_read;
  unsigned long m_capacity;
  unsigned long m_increment;
  int m_owns;
  unsigned char *m_buffer;
  bool m_overrun = false;
};
