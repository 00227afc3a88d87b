// Memory stream over a MEM_IO_BUFFER.
#include <cstring>

#include "common/ioctx.h"
#include "common/tmem.h"

namespace {

// Grows the buffer by exactly `extra` bytes. On failure the buffer is gone
// and the stream is left empty.
bool Grow(MEM_IO_BUFFER *buf, unsigned extra) {
  // Compared by subtraction because length + extra could wrap: with length 0xFFFFFFF0 and extra
  // 0x20 the sum would be 0x10, a block far too small for the copy that follows.
  if (extra > 0xFFFFFFFFu - buf->length) {
    T_free(buf->data);
  } else {
    unsigned char *p = T_realloc(buf->data, buf->length + extra);
    if (p) {
      // On success length still holds the old size: the caller copies its bytes at that offset and
      // only then adds to length.
      buf->data = p;
      return true;
    }
  }
  buf->data = nullptr;
  buf->length = 0;
  buf->readPos = 0;
  return false;
}

int MemoryWrite(const unsigned char *bytes, unsigned length, void *handle) {
  auto *buf = static_cast<MEM_IO_BUFFER *>(handle);
  if (length == 0) return 0;
  if (!Grow(buf, length)) return IO_FAILURE;
  std::memcpy(buf->data + buf->length, bytes, length);
  buf->length += length;
  return 0;
}

int MemoryWriteLine(const char *line, void *handle) {
  auto *buf = static_cast<MEM_IO_BUFFER *>(handle);
  size_t n = std::strlen(line);
  // Checked on the size_t, before the cast below could drop high bits. Unlike a failed Grow, this
  // refusal keeps the buffer and its contents.
  if (n > 0xFFFFFFFFu - 2) return IO_FAILURE;
  if (!Grow(buf, static_cast<unsigned>(n) + 2)) return IO_FAILURE;
  std::memcpy(buf->data + buf->length, line, n);
  buf->data[buf->length + n] = '\r';
  buf->data[buf->length + n + 1] = '\n';
  buf->length += static_cast<unsigned>(n) + 2;
  return 0;
}

int MemoryRead(unsigned char *buffer, unsigned *count, unsigned maximum, void *handle) {
  auto *buf = static_cast<MEM_IO_BUFFER *>(handle);
  if (maximum == 0) return 0;
  if (buf->readPos >= buf->length) return IO_END_OF_DATA;
  unsigned n = buf->length - buf->readPos;
  if (n > maximum) n = maximum;
  std::memcpy(buffer, buf->data + buf->readPos, n);
  buf->readPos += n;
  *count = n;
  return 0;
}

int MemoryReadLine(char *buffer, unsigned size, void *handle) {
  auto *buf = static_cast<MEM_IO_BUFFER *>(handle);
  if (buf->readPos >= buf->length) return IO_END_OF_DATA;
  unsigned copied = 0;
  unsigned pos = buf->readPos;
  // copied + 1 keeps one byte for the terminator. With size 5, "abcdef\n" comes back as "abcd" and
  // the next call returns "ef".
  while (pos < buf->length && copied + 1 < size) {
    unsigned char c = buf->data[pos];
    if (c == '\r' || c == '\n') break;
    buffer[copied++] = static_cast<char>(c);
    ++pos;
  }
  if (size > 0) buffer[copied] = '\0';
  // A line that exactly fills the buffer still has its line end consumed here, so "abcd\r\n" read
  // with size 5 gives no extra empty line on the next call.
  if (pos < buf->length) {
    unsigned char c = buf->data[pos];
    if (c == '\r' || c == '\n') {
      ++pos;
      // CR LF and LF CR are one line end; CR CR or LF LF are two.
      if (pos < buf->length && (buf->data[pos] == '\r' || buf->data[pos] == '\n') &&
          buf->data[pos] != c) {
        ++pos;
      }
    }
  }
  buf->readPos = pos;
  return 0;
}

int MemoryRewind(void *handle) {
  // Only the read position moves; the data stays, and writes append at length wherever reading
  // stands.
  static_cast<MEM_IO_BUFFER *>(handle)->readPos = 0;
  return 0;
}

}  // namespace

extern "C" void InitMemIOContext(IO_CTX *ctx) {
  ctx->GetLine = MemoryReadLine;
  ctx->PutLine = MemoryWriteLine;
  ctx->Read = MemoryRead;
  ctx->Rewind = MemoryRewind;
  ctx->Write = MemoryWrite;
  ctx->handle = nullptr;
  ctx->reserved = 0;
}
