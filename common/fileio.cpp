// File stream over a stdio FILE *.
#include <climits>
#include <cstdio>
#include <cstring>

#include "common/ioctx.h"

namespace {

FILE *File(void *handle) { return static_cast<FILE *>(handle); }

// fgets keeps one byte for the NUL, so a size below 2 could never take a character.
int SimpleFileGetLine(char *buffer, unsigned size, FILE *f) {
  if (size < 2) return IO_FAILURE;
  // fgets takes an int, so a larger unsigned size is cut to INT_MAX instead of turning negative.
  int n = size > static_cast<unsigned>(INT_MAX) ? INT_MAX : static_cast<int>(size);
  // A line longer than the buffer comes in pieces, one per call. A last line without a line end
  // still answers 0; the end is reported by the call that finds no bytes.
  if (!std::fgets(buffer, n, f)) return std::feof(f) ? IO_END_OF_DATA : IO_FAILURE;
  size_t len = std::strlen(buffer);
  while (len > 0 && (buffer[len - 1] == '\n' || buffer[len - 1] == '\r')) buffer[--len] = '\0';
  return 0;
}

int SimpleFileWriteText(const unsigned char *bytes, unsigned length, FILE *f) {
  if (length && std::fwrite(bytes, 1, length, f) != length) return IO_FAILURE;
  if (f == stdout) std::fflush(f);
  return 0;
}

int SimpleGetLine(char *buffer, unsigned size, void *handle) {
  return SimpleFileGetLine(buffer, size, File(handle));
}

int SimplePutLine(const char *line, void *handle) {
  if (*line && std::fputs(line, File(handle)) < 0) return IO_FAILURE;
  return SimpleFileWriteText(reinterpret_cast<const unsigned char *>("\r\n"), 2, File(handle));
}

int SimpleReadBinary(unsigned char *buffer, unsigned *count, unsigned maximum, void *handle) {
  FILE *f = File(handle);
  size_t n = std::fread(buffer, 1, maximum, f);
  *count = static_cast<unsigned>(n);
  if (n == 0) return maximum == 0 ? 0 : (std::feof(f) ? IO_END_OF_DATA : IO_FAILURE);
  // A short count at the end of the file is a success; the next call then reads nothing and
  // reports IO_END_OF_DATA.
  if (n == maximum || std::feof(f)) return 0;
  return IO_FAILURE;
}

// One line with CR LF appended; room for the line end is kept, so a
// maximum below 2 cannot hold anything.
int SimpleReadText(unsigned char *buffer, unsigned *count, unsigned maximum, void *handle) {
  *count = 0;
  if (maximum < 3) return IO_FAILURE;
  char *line = reinterpret_cast<char *>(buffer);
  // With maximum 10, fgets gets 9 and stores at most 8 characters; CR and LF then fill bytes 8 and
  // 9. The CR overwrites the NUL, so only count tells the length.
  int rc = SimpleFileGetLine(line, maximum - 1, File(handle));
  if (rc) return rc;
  size_t len = std::strlen(line);
  buffer[len] = '\r';
  buffer[len + 1] = '\n';
  *count = static_cast<unsigned>(len + 2);
  return 0;
}

int SimpleRewind(void *handle) {
  std::rewind(File(handle));
  return 0;
}

int SimpleWriteBinary(const unsigned char *bytes, unsigned length, void *handle) {
  if (length && std::fwrite(bytes, 1, length, File(handle)) != length) return IO_FAILURE;
  return 0;
}

int SimpleWriteText(const unsigned char *bytes, unsigned length, void *handle) {
  return SimpleFileWriteText(bytes, length, File(handle));
}

}  // namespace

extern "C" void InitSimpleIOContext(IO_CTX *ctx, int binary) {
  ctx->GetLine = SimpleGetLine;
  ctx->PutLine = SimplePutLine;
  ctx->Read = binary ? SimpleReadBinary : SimpleReadText;
  ctx->Rewind = SimpleRewind;
  ctx->Write = binary ? SimpleWriteBinary : SimpleWriteText;
  // The caller sets handle to an open FILE * before the first operation, since each one passes it
  // straight to stdio.
  ctx->handle = nullptr;
  ctx->reserved = 0;
}
