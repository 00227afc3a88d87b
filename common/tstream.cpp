/*
 * Appends big-endian values to a byte buffer and reads them back through a separate offset,
 * keeping m_read <= m_written <= m_capacity. m_owns tells an owned buffer, wiped and freed here,
 * from a borrowed one. A failed read sets m_overrun and makes later nonempty reads fail too, so a
 * caller can read a whole record and test Overrun once.
 */
#include "common/tstream.h"

#include <cstring>
#include <new>

#include "common/tmem.h"
#include "common/tutil.h"

namespace {

const char kNoMoreBytes[] = "TStream: no more bytes to read";

void Wipe(unsigned char *p, unsigned long n) {
  // explicit_bzero, because a plain memset just before delete[] could be optimised away.
  if (p && n) explicit_bzero(p, n);
}

}  // namespace

TStream::TStream(unsigned long capacity, unsigned long increment)
    : m_written(0), m_read(0), m_capacity(capacity), m_increment(increment), m_owns(1),
      m_buffer(new unsigned char[capacity ? capacity : 1]) {}

// The bytes count as already written, so they can be read at once. They are not copied and must
// outlive their use here.
TStream::TStream(unsigned char *bytes, unsigned long length)
    : m_written(length), m_read(0), m_capacity(length), m_increment(0), m_owns(0),
      m_buffer(bytes) {}

TStream::~TStream() {
  if (m_owns) {
    Wipe(m_buffer, m_capacity);
    delete[] m_buffer;
  }
}

TStream::TStream(const TStream &)
    : m_written(0), m_read(0), m_capacity(0), m_increment(0), m_owns(0), m_buffer(nullptr) {
  TUtil::Assert("TStream copy constructor may not be called", 1);
}

TStream &TStream::operator=(const TStream &) {
  TUtil::Assert("TStream assignment operator may not be called", 1);
  return *this;
}

void TStream::EnsureWrite(unsigned long n) {
  // The buffer test matters after OrphanBuffer, which leaves none.
  if (m_written + n <= m_capacity && m_buffer) return;
  // Without an increment the capacity doubles: at capacity 8 with 6 written, 4 more bytes give 16,
  // while 20 more need 26 and get exactly that.
  unsigned long grown = m_increment ? m_capacity + m_increment : 2 * m_capacity;
  if (grown < m_written + n) grown = m_written + n;
  auto *fresh = new unsigned char[grown ? grown : 1];
  if (m_written) std::memcpy(fresh, m_buffer, m_written);
  // A borrowed buffer is left as it is for its owner; from here on the stream works on its own
  // copy.
  if (m_owns) {
    Wipe(m_buffer, m_capacity);
    delete[] m_buffer;
  }
  m_buffer = fresh;
  m_capacity = grown;
  m_owns = 1;
}

void TStream::WriteBytes(const unsigned char *bytes, unsigned long count) {
  if (count == 0) return;
  EnsureWrite(count);
  std::memcpy(m_buffer + m_written, bytes, count);
  m_written += count;
}

void TStream::WriteUINT1(unsigned char v) { WriteBytes(&v, 1); }

void TStream::WriteUINT2(UINT2 v) {
  unsigned char b[2] = {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  WriteBytes(b, 2);
}

void TStream::WriteUINT4(UINT4 v) {
  unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                        static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  WriteBytes(b, 4);
}

void TStream::WriteChars(const unsigned char *bytes, unsigned long count, unsigned withLength) {
  if (withLength) WriteUINT4(static_cast<UINT4>(count));
  WriteBytes(bytes, count);
}

void TStream::WriteAscii(const char *text) {
  // Null is written as length 0 but "" as length 1 with its NUL, so a reader can tell them apart.
  if (!text) {
    WriteUINT4(0);
    return;
  }
  WriteChars(reinterpret_cast<const unsigned char *>(text), std::strlen(text) + 1, 1);
}

bool TStream::CanRead(unsigned long n) {
  // Compared by subtraction, which cannot wrap because m_read never passes m_written; adding n to
  // m_read could.
  if (!m_overrun && n <= m_written - m_read) return true;
  m_overrun = true;
  TUtil::Assert(kNoMoreBytes, 1);
  return false;
}

void TStream::ReadBytes(unsigned char *bytes, unsigned long count) {
  if (count == 0) return;
  if (!CanRead(count)) {
    // Gives the integer readers a defined 0 instead of uninitialised bytes.
    std::memset(bytes, 0, count);
    return;
  }
  std::memcpy(bytes, m_buffer + m_read, count);
  m_read += count;
}

unsigned char TStream::ReadUINT1() {
  unsigned char b = 0;
  ReadBytes(&b, 1);
  return b;
}

UINT2 TStream::ReadUINT2() {
  unsigned char b[2];
  ReadBytes(b, 2);
  return static_cast<UINT2>((b[0] << 8) | b[1]);
}

UINT4 TStream::ReadUINT4() {
  unsigned char b[4];
  ReadBytes(b, 4);
  return (UINT4{b[0]} << 24) | (UINT4{b[1]} << 16) | (UINT4{b[2]} << 8) | b[3];
}

// The result points into the stream's buffer and goes stale when a write reallocates it or the
// stream is destroyed. A length of 0 also returns null, without setting m_overrun.
unsigned char *TStream::ReadChars(unsigned long *count) {
  unsigned long n = ReadUINT4();
  if (count) *count = 0;
  if (n == 0 || !CanRead(n)) return nullptr;
  unsigned char *p = m_buffer + m_read;
  m_read += n;
  if (count) *count = n;
  return p;
}

unsigned char *TStream::ReadAscii() { return ReadChars(nullptr); }

// The caller takes over the block and releases it with delete[]. The counts are reset, so the
// length must be fetched before this call.
unsigned char *TStream::OrphanBuffer() {
  if (!m_owns) return nullptr;
  unsigned char *p = m_buffer;
  m_buffer = nullptr;
  m_owns = 0;
  m_written = m_read = m_capacity = 0;
  return p;
}

void TStream::ToBufferAlloc(unsigned char **bytes, unsigned *count) const {
  *bytes = nullptr;
  *count = 0;
  if (m_written > 0xFFFFFFFFul) return;
  auto n = static_cast<unsigned>(m_written);
  // Even an empty stream gets a block, so null in *bytes means failure. The block goes back
  // through T_free.
  unsigned char *p = T_malloc(n);
  if (!p) return;
  if (n) std::memcpy(p, m_buffer, n);
  *bytes = p;
  *count = n;
}
