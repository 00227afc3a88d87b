// Minimal HTTP/1.0 client over a plain TCP socket: one POST, the whole answer
// read until the peer closes, the answer's header block dropped. No TLS.
// Time-outs are waited out with poll and socket options, never with signals:
// the caller's SIGALRM handler and alarm are left as they are. Each routine
// traces to the stream it is given, debugSocket when none is (read once, at
// the call), so that exchanges on several threads can each have their own.
#pragma once

#include <stdio.h>

#include <atomic>

// Largest answer ReadSock takes, header block included (build setting).
constexpr unsigned kSockMaxAnswer = THKQ_MAX_ANSWER;
static_assert(kSockMaxAnswer > 0 && kSockMaxAnswer < 0xFFFFFFFFu,
              "THKQ_MAX_ANSWER must fit an unsigned length");

// ReadSock's failures besides -1.
enum {
  SOCK_E_TOO_LARGE = -2,  // the answer grew past kSockMaxAnswer
  SOCK_E_TIMED_OUT = -3   // the peer did not close within the socket's time-out
};

// Trace stream of the routines below when the call names none; null (the
// default) traces nothing.
extern std::atomic<FILE *> debugSocket;

// A trace holds at most this many of the bytes sent or received, and their
// count.
constexpr unsigned kSockTraceView = 4096;

void DebugSock(FILE *stream);
// The descriptor is stored in *sock as soon as it exists, also when the
// connection then fails; the caller closes it. The time-out in seconds bounds
// the connection attempt; on success it is also set on the socket
// (SO_SNDTIMEO, SO_RCVTIMEO) for WriteSock and ReadSock. 0 waits as long as
// the system does. 0 connected, -1 failed.
int ConnectSock(int *sock, const char *host, unsigned timeout, unsigned port,
                FILE *trace = debugSocket);
// The offset of the first byte of a request-line word that cannot stand in
// it (a control character, DEL or a space: each would end the word or start
// a header line of the sender's choosing), or -1 when there is none.
long RequestWordFault(const char *word);
// Sends "method path HTTP/1.0", the two fixed headers and the body in one
// buffer. 0 sent, -1 failed (also when the socket's send time-out ends it,
// and when the method or path holds a byte RequestWordFault finds: nothing
// is sent then).
int WriteSock(int sock, const char *method, const char *path, const unsigned char *body,
              unsigned bodyLen, FILE *trace = debugSocket);
// Reads until the peer closes and strips the header block. The socket's
// receive time-out (SO_RCVTIMEO, if set) bounds the whole read, not each
// receive, so a peer that drips or holds the connection open ends it. A
// header block whose Content-Length announces an answer past the cap ends the
// read at once; Content-Length is not used otherwise.
// *data is a T_malloc'd buffer the caller frees with T_free. An empty answer
// is (null, 0) and succeeds. 0, -1 failed (what was read stays in *data),
// SOCK_E_TIMED_OUT (likewise), SOCK_E_TOO_LARGE or -1 for lack of memory
// (*data null then).
int ReadSock(int sock, unsigned char **data, unsigned *len, FILE *trace = debugSocket);

// Where ReadSockBody hands an answer's body, piece by piece.
class SockBody {
 public:
  virtual ~SockBody() = default;
  // Before the first piece, when the header block announces the body's
  // length (Content-Length, within the cap): room can be made for it. The
  // body may still turn out shorter or longer. false ends the read.
  virtual bool Announced(unsigned length) = 0;
  // false ends the read.
  virtual bool Take(const unsigned char *bytes, unsigned count) = 0;
};

// ReadSock for a caller that wants the body only, without the whole answer
// held at once: the header block is kept until its end shows, then the body
// goes to `body` as it arrives (an answer without a blank line, all of it the
// body, goes at the close). The same results as ReadSock; -1 also when the
// body refuses a piece. On a failure the body has had part of the answer.
int ReadSockBody(int sock, SockBody &body, FILE *trace = debugSocket);
// Drops everything up to and including the first CR LF CR LF, if any.
void StripMimeHeaders(unsigned char **data, unsigned *len);
// Readable dump to the trace stream, one line: printable ASCII as itself,
// others "[xHH]"; of longer data the first kSockTraceView bytes and the count.
void dump(const char *label, const unsigned char *data, unsigned len, FILE *trace = debugSocket);
// A SIGALRM handler that does nothing, for callers that interrupt their own
// calls with an alarm; the transport itself installs no handler.
void timeout_handler(int sig);
