// An IO_CTX that wraps another: reading decodes the Base64 text it pulls
// line by line from the inner stream; writing encodes bytes and pushes the
// text to the inner stream as lines of 64 characters. The codec is the
// kit's RFC 1113 recoder, created on first use.
#pragma once

#include "common/ioctx.h"
#include "platform/cryptokit/cryptokit.h"

enum {
  B64_STREAM_BUFFER_SIZE = 100009,  // incoming text sits 8 bytes in
  B64_STREAM_LINE_MAX = 100001,
  B64_STREAM_LINE_CHARS = 64,
};

// The IO_CTX comes first so that the record is usable as a stream.
typedef struct BASE64_STREAM {
  IO_CTX io;
  B_ALGORITHM_OBJ codec;   // null until first use and after a rewind
  unsigned char *buffer;   // B64_STREAM_BUFFER_SIZE bytes, allocated on first use
  unsigned int count;      // bytes held in the buffer
  unsigned int readPos;    // next byte of the buffer to hand out
  int lastError;           // detail of the last 288: 256, 274, 279, 300 or 318
  int endFlag;             // the inner stream reported the end of its data
  IO_CTX *inner;
} BASE64_STREAM;

void Base64StreamConstructor(BASE64_STREAM *stream, IO_CTX *inner);
// Destroys the codec; wipes and frees the work buffer.
void Base64StreamDestructor(BASE64_STREAM *stream);
// Creates and initialises the codec for the direction asked (when missing)
// and the work buffer (when missing); any failure 256.
int Base64StreamEstablish(BASE64_STREAM *stream, int encode);

int Base64StreamRead(unsigned char *buffer, unsigned *count, unsigned maximum, void *handle);
int Base64StreamWrite(const unsigned char *bytes, unsigned length, void *handle);
// Ends the encoding and emits the rest as a last, shorter line. Answers its
// detail codes directly (274 codec, 279 inner stream).
int Base64StreamWriteFinal(BASE64_STREAM *stream);
int Base64StreamRewind(void *handle);
// Line operations are not supported: last error 300, result 288.
int Base64StreamGetLine(char *buffer, unsigned size, void *handle);
int Base64StreamPutLine(const char *line, void *handle);
