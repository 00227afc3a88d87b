// Base64 filter stream over another IO_CTX.
#include "toolkit/objects/b64stream.h"

#include "common/tmem.h"
#include "toolkit/objects/tkerrors.h"

namespace {

// Text is read in at this offset while decoded bytes go to the start of the same buffer, so output
// begins behind the input still to be read. 8 + B64_STREAM_LINE_MAX is exactly
// B64_STREAM_BUFFER_SIZE.
constexpr unsigned kTextOffset = 8;
// 50000 bytes encode to about 66,668 characters, which fit the buffer together with a held tail of
// up to 63.
constexpr unsigned kWriteChunk = 50000;

BASE64_STREAM *Self(void *handle) { return static_cast<BASE64_STREAM *>(handle); }

// The caller sees one general code; the cause stays in lastError.
int Fail(BASE64_STREAM *s, int detail) {
  s->lastError = detail;
  return TK_IO_FAILURE;
}

// A codec failure: bad Base64 text is 318, anything else 274.
int CodecFailure(BASE64_STREAM *s, int kitCode) {
  if (kitCode == BE_WRONG_ENCODING || kitCode == BE_INPUT_LEN) return Fail(s, TK_BAD_BASE64);
  return Fail(s, PromoteBSAFE2Error(nullptr, kitCode, TK_BAD_ARGUMENT, nullptr));
}

// Hands every complete 64-character line from `from` on to the inner
// stream; the last incomplete run stays (or, with flushTail, goes as well).
int EmitLines(BASE64_STREAM *s, unsigned *from, bool flushTail) {
  // With 150 characters held, two lines of 64 go out and 22 stay, unless flushTail sends them too.
  while (s->count - *from >= B64_STREAM_LINE_CHARS ||
         (flushTail && s->count > *from)) {
    unsigned n = s->count - *from;
    if (n > B64_STREAM_LINE_CHARS) n = B64_STREAM_LINE_CHARS;
    unsigned char *line = s->buffer + *from;
    // PutLine needs a terminated string, but line[n] may be the first character of the next line,
    // so it is put back before the result is checked.
    unsigned char saved = line[n];
    line[n] = 0;
    int rc = s->inner->PutLine(reinterpret_cast<const char *>(line), s->inner->handle);
    line[n] = saved;
    // from is not advanced for a failed line, so the caller keeps that line in the buffer.
    if (rc) return TK_BASE64_INNER_STREAM;
    *from += n;
  }
  return 0;
}

}  // namespace

void Base64StreamConstructor(BASE64_STREAM *stream, IO_CTX *inner) {
  T_memset(reinterpret_cast<POINTER>(stream), 0, sizeof *stream);
  stream->io.GetLine = Base64StreamGetLine;
  stream->io.PutLine = Base64StreamPutLine;
  stream->io.Read = Base64StreamRead;
  stream->io.Rewind = Base64StreamRewind;
  stream->io.Write = Base64StreamWrite;
  // The record points to itself, so it must not be copied or moved after construction.
  stream->io.handle = stream;
  stream->inner = inner;
}

void Base64StreamDestructor(BASE64_STREAM *stream) {
  if (!stream) return;
  B_DestroyAlgorithmObject(&stream->codec);
  if (stream->buffer) {
    // The buffer may hold decoded data, so it is wiped before it is freed. The inner stream is
    // left to its owner.
    T_Clear(stream->buffer, B64_STREAM_BUFFER_SIZE);
    T_free(stream->buffer);
    stream->buffer = nullptr;
  }
  stream->count = stream->readPos = 0;
}

int Base64StreamEstablish(BASE64_STREAM *stream, int encode) {
  // The direction counts only when the codec is created. An existing codec keeps its own, so
  // changing direction needs a rewind first.
  if (!stream->codec) {
    B_ALGORITHM_OBJ codec = nullptr;
    if (B_CreateAlgorithmObject(&codec) || B_SetAlgorithmInfo(codec, AI_RFC1113Recode, nullptr) ||
        (encode ? B_EncodeInit(codec) : B_DecodeInit(codec))) {
      B_DestroyAlgorithmObject(&codec);
      return TK_NO_MEMORY;
    }
    // Stored only after all three setup calls succeed, so a half-initialised codec is never kept.
    stream->codec = codec;
  }
  if (!stream->buffer) {
    stream->buffer = T_malloc(B64_STREAM_BUFFER_SIZE);
    if (!stream->buffer) return TK_NO_MEMORY;
    stream->count = stream->readPos = 0;
  }
  return 0;
}

int Base64StreamRead(unsigned char *buffer, unsigned *count, unsigned maximum, void *handle) {
  BASE64_STREAM *s = Self(handle);
  *count = 0;
  if (Base64StreamEstablish(s, 0)) return Fail(s, TK_NO_MEMORY);
  while (*count < maximum) {
    // Bytes left from an earlier line go out first. If a line decodes to 48 bytes and the caller
    // asked for 10, the other 38 wait for later calls.
    if (s->readPos < s->count) {
      unsigned n = s->count - s->readPos;
      if (n > maximum - *count) n = maximum - *count;
      T_memcpy(buffer + *count, s->buffer + s->readPos, n);
      s->readPos += n;
      *count += n;
      if (s->endFlag) return 0;
      continue;
    }
    // *count may already be above zero here, when the final decode gave no bytes after earlier
    // lines did. Callers must use *count even with this result.
    if (s->endFlag) return TK_END_OF_DATA;
    char *text = reinterpret_cast<char *>(s->buffer + kTextOffset);
    int rc = s->inner->GetLine(text, B64_STREAM_LINE_MAX, s->inner->handle);
    if (rc == TK_END_OF_DATA)
      s->endFlag = 1;
    else if (rc)
      return Fail(s, TK_BASE64_INNER_STREAM);
    s->count = s->readPos = 0;
    unsigned got = 0;
    int kit;
    if (s->endFlag) {
      // The end of the inner data still has to go through the codec, which checks and releases
      // what it held back.
      kit = B_DecodeFinal(s->codec, s->buffer, &got, B64_STREAM_LINE_MAX);
      if (!kit) s->count = got;
    } else {
      unsigned len = T_strlen(text);
      unsigned wanted = maximum - *count;
      // Decoding gives at most 3 bytes for 4 characters, so len + 3 also covers characters the
      // codec carried over from an earlier line.
      if (wanted >= len + 3) {
        // Room for the whole line: decode straight into the caller's buffer.
        kit = B_DecodeUpdate(s->codec, buffer + *count, &got, wanted,
                             reinterpret_cast<const unsigned char *>(text), len);
        if (!kit) *count += got;
      } else {
        kit = B_DecodeUpdate(s->codec, s->buffer, &got, B64_STREAM_LINE_MAX,
                             reinterpret_cast<const unsigned char *>(text), len);
        if (!kit) s->count = got;
      }
    }
    if (kit) return CodecFailure(s, kit);
  }
  return 0;
}

int Base64StreamWrite(const unsigned char *bytes, unsigned length, void *handle) {
  BASE64_STREAM *s = Self(handle);
  if (Base64StreamEstablish(s, 1)) return Fail(s, TK_NO_MEMORY);
  while (length) {
    unsigned chunk = length < kWriteChunk ? length : kWriteChunk;
    unsigned got = 0;
    int kit = B_EncodeUpdate(s->codec, s->buffer + s->count, &got, B64_STREAM_LINE_MAX - s->count,
                             bytes, chunk);
    if (kit) return Fail(s, PromoteBSAFE2Error(nullptr, kit, TK_BAD_ARGUMENT, nullptr));
    s->count += got;
    bytes += chunk;
    length -= chunk;
    unsigned from = 0;
    int rc = EmitLines(s, &from, false);
    // What was emitted is gone even when a later line failed.
    T_memmove(s->buffer, s->buffer + from, s->count - from);
    s->count -= from;
    if (rc) return Fail(s, rc);
  }
  return 0;
}

int Base64StreamWriteFinal(BASE64_STREAM *stream) {
  // Also creates the codec when nothing was written before, so an empty stream can be ended.
  if (Base64StreamEstablish(stream, 1)) return TK_NO_MEMORY;
  unsigned got = 0;
  int kit = B_EncodeFinal(stream->codec, stream->buffer + stream->count, &got,
                          B64_STREAM_LINE_MAX - stream->count);
  if (kit) return PromoteBSAFE2Error(nullptr, kit, TK_BAD_ARGUMENT, nullptr);
  stream->count += got;
  unsigned from = 0;
  int rc = EmitLines(stream, &from, true);
  T_memmove(stream->buffer, stream->buffer + from, stream->count - from);
  stream->count -= from;
  return rc;
}

int Base64StreamRewind(void *handle) {
  BASE64_STREAM *s = Self(handle);
  // The inner stream is rewound first, so a failure there leaves the codec and the buffered bytes
  // as they were.
  if (s->inner->Rewind(s->inner->handle)) return Fail(s, TK_BASE64_INNER_STREAM);
  // The codec is dropped because it may hold a partial group; the next read or write creates a new
  // one. The work buffer is kept for reuse.
  B_DestroyAlgorithmObject(&s->codec);
  s->count = s->readPos = 0;
  s->endFlag = 0;
  return 0;
}

int Base64StreamGetLine(char *, unsigned, void *handle) {
  return Fail(Self(handle), TK_NOT_SUPPORTED);
}

int Base64StreamPutLine(const char *, void *handle) {
  return Fail(Self(handle), TK_NOT_SUPPORTED);
}
