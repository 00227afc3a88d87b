/*
 * Wraps a caller's bytes in an IO_CTX by way of a small heap record, which creation stores in
 * ctx->handle and destruction frees.
 */
#include "toolkit/messages/memioctx.h"

#include "common/tmem.h"
#include "toolkit/objects/tkerrors.h"

int CreateMemIOContext(IO_CTX *ctx, const ITEM *initial) {
  if (!ctx) return TK_BAD_ARGUMENT;
  auto *buf = reinterpret_cast<MEM_IO_BUFFER *>(T_malloc(sizeof(MEM_IO_BUFFER)));
  if (!buf) return TK_NO_MEMORY;
  // Done after the allocation, so a failure leaves ctx untouched.
  T_memset(reinterpret_cast<POINTER>(ctx), 0, sizeof *ctx);
  buf->data = initial ? initial->data : nullptr;
  buf->length = initial && initial->data ? initial->len : 0;
  buf->readPos = 0;
  InitMemIOContext(ctx);
  ctx->handle = buf;
  return 0;
}

void DestroyMemIOContext(IO_CTX *ctx, int freeData) {
  if (!ctx || !ctx->handle) return;
  auto *buf = static_cast<MEM_IO_BUFFER *>(ctx->handle);
  if (freeData && buf->data) T_SafeFree(buf->data, buf->length);
  T_free(reinterpret_cast<POINTER>(buf));
  // Clears the handle, so a second call does nothing.
  T_memset(reinterpret_cast<POINTER>(ctx), 0, sizeof *ctx);
}
