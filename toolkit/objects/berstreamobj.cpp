/*
 * Binds a caller's IO_CTX to a stream object with a method table; reads and writes go to the
 * context's callbacks with its handle, and callback errors come back as TK_IO_FAILURE.
 */
#include "toolkit/objects/templateglue.h"
#include "toolkit/objects/tkerrors.h"

namespace {
const V_TABLE kBerStreamMethods = {T_BERStreamWrite, T_BERStreamRead};
}  // namespace

void T_BERStreamConstructor(BER_STREAM *stream, IO_CTX *io) {
  if (!stream) return;
  stream->vtable = &kBerStreamMethods;
  stream->io = io;
}

int T_BERStreamWrite(BER_STREAM *stream, const unsigned char *data, unsigned int len) {
  if (!stream || !stream->io || !stream->io->Write) return TK_IO_FAILURE;
  return stream->io->Write(data, len, stream->io->handle) ? TK_IO_FAILURE : 0;
}

int T_BERStreamRead(BER_STREAM *stream, unsigned char *buffer, unsigned int *got,
                    unsigned int wanted) {
  if (got) *got = 0;
  if (wanted == 0) return 0;
  if (!stream || !stream->io || !stream->io->Read || !got) return TK_IO_FAILURE;
  while (*got < wanted) {
    unsigned int n = 0;
    int status = stream->io->Read(buffer + *got, &n, wanted - *got, stream->io->handle);
    // A callback claiming more than it was asked for fails before the count moves, so the
    // subtraction in the next round cannot wrap.
    if (n > wanted - *got) return TK_IO_FAILURE;
    *got += n;
    // A short read still succeeds: 4 bytes of a wanted 10 give 0 with *got at 4.
    if (status == TK_END_OF_DATA) return 0;
    if (status) return TK_IO_FAILURE;
    // A stream that gives nothing and no end would keep us here for ever.
    if (n == 0) return 0;
  }
  return 0;
}
