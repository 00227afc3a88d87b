// Minimal HTTP/1.0 client over a plain TCP socket: one POST, the whole answer
// read until the peer closes, the answer's header block dropped. No TLS.
// Not re-entrant: the trace stream, the SIGALRM handler and the process alarm
// are process-wide.
#pragma once

#include <stdio.h>

// Trace stream of every routine below; null (the default) traces nothing.
extern FILE *debugSocket;

void DebugSock(FILE *stream);
// The descriptor is stored in *sock as soon as it exists, also when the
// connection then fails; the caller closes it. A time-out of 0 arms no alarm.
// 0 connected, -1 failed.
int ConnectSock(int *sock, const char *host, unsigned timeout, unsigned port);
// Sends "method path HTTP/1.0", the two fixed headers and the body in one
// buffer. 0 sent, -1 failed.
int WriteSock(int sock, const char *method, const char *path, const unsigned char *body,
              unsigned bodyLen);
// Reads until the peer closes and strips the header block. *data is a
// T_malloc'd buffer the caller frees with T_free, also after a failed read
// (it may then hold part of the answer). An empty answer is (null, 0) and succeeds.
int ReadSock(int sock, unsigned char **data, unsigned *len);
// Drops everything up to and including the first CR LF CR LF, if any.
void StripMimeHeaders(unsigned char **data, unsigned *len);
// Readable dump to the trace stream: printable ASCII as itself, others "[xHH]".
void dump(const char *label, const unsigned char *data, unsigned len);
void timeout_handler(int sig);
