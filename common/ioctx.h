// IO_CTX: the one stream record of the system, with its memory and stdio
// implementations. Every operation answers 0, IO_END_OF_DATA or IO_FAILURE
// and takes the record's own handle as its last argument.
#pragma once

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { IO_END_OF_DATA = 280, IO_FAILURE = 288 };

typedef struct IO_CTX {
  int (*GetLine)(char *buffer, unsigned size, void *handle);
  int (*PutLine)(const char *line, void *handle);
  int (*Read)(unsigned char *buffer, unsigned *count, unsigned maximum, void *handle);
  int (*Rewind)(void *handle);
  int (*Write)(const unsigned char *bytes, unsigned length, void *handle);
  void *handle;
  int reserved;
} IO_CTX;

// Handle of a memory stream. data comes from T_malloc/T_realloc and belongs
// to whoever built the handle; it is not NUL-terminated.
typedef struct {
  unsigned char *data;
  unsigned readPos;
  unsigned length;
} MEM_IO_BUFFER;

void InitMemIOContext(IO_CTX *ctx);
// The handle of a file stream is the FILE * itself; the stream never opens
// or closes it.
void InitSimpleIOContext(IO_CTX *ctx, int binary);

#ifdef __cplusplus
}
#endif
