#include "common/sock.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>

#include "common/tmem.h"

FILE *debugSocket = nullptr;

namespace {

constexpr unsigned kReadBlock = 1024;

void Trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
void Trace(const char *format, ...) {
  if (!debugSocket) return;
  va_list args;
  va_start(args, format);
  vfprintf(debugSocket, format, args);
  va_end(args);
}

// asctime's text ("Wed Dec 16 22:13:00 2026\n") for the current local time.
const char *LocalTimeText(char (&buffer)[64]) {
  time_t now = time(nullptr);
  struct tm parts;
  if (!localtime_r(&now, &parts) || !asctime_r(&parts, buffer)) strcpy(buffer, "?\n");
  return buffer;
}

// Resolves the host to its first IPv4 address.
bool Resolve(const char *host, in_addr *address) {
  if (!host) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return false;
  bool ok = found->ai_family == AF_INET && found->ai_addrlen >= sizeof(sockaddr_in);
  if (ok) *address = reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return ok;
}

}  // namespace

void DebugSock(FILE *stream) { debugSocket = stream; }

void timeout_handler(int) {}

int ConnectSock(int *sock, const char *host, unsigned timeout, unsigned port) {
  int status = -1;
  in_addr address;
  if (port <= 0xFFFF && Resolve(host, &address)) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    *sock = fd;
    if (fd >= 0) {
      sockaddr_in peer{};
      peer.sin_family = AF_INET;
      peer.sin_port = htons(static_cast<uint16_t>(port));
      peer.sin_addr = address;
      // Without SA_RESTART the alarm interrupts connect() with EINTR; a
      // restarted connect would wait for the kernel's own time-out instead.
      struct sigaction action{};
      action.sa_handler = timeout_handler;
      sigemptyset(&action.sa_mask);
      action.sa_flags = 0;
      sigaction(SIGALRM, &action, nullptr);
      if (timeout) alarm(timeout);
      int rc = connect(fd, reinterpret_cast<sockaddr *>(&peer), sizeof peer);
      // The time-out bounds the connection attempt only, never what follows.
      if (timeout) alarm(0);
      status = rc == 0 ? 0 : -1;
    }
  }
  Trace("Socket: host %s, port %d, status %d\n", host ? host : "(null)", static_cast<int>(port),
        status);
  return status;
}

int WriteSock(int sock, const char *method, const char *path, const unsigned char *body,
              unsigned bodyLen) {
  static const char kHead[] =
      "%s %s HTTP/1.0\r\n"
      "Content-Type: application/octet-stream\r\n"
      "Content-Length: %u\r\n"
      "\r\n";
  int head = snprintf(nullptr, 0, kHead, method, path, bodyLen);
  if (head < 0) return -1;
  size_t size = static_cast<size_t>(head) + bodyLen;
  char *request = size >= 0xFFFFFFFFu ? nullptr
                                       : reinterpret_cast<char *>(T_malloc(static_cast<unsigned>(size + 1)));
  if (!request) {
    Trace("Socket Error: cannot allocate %d bytes\n", static_cast<int>(size));
    return -1;
  }
  snprintf(request, static_cast<size_t>(head) + 1, kHead, method, path, bodyLen);
  if (bodyLen) memcpy(request + head, body, bodyLen);
  // MSG_NOSIGNAL: a peer that has gone must fail the send, not kill the
  // caller's process with SIGPIPE.
  ssize_t sent = send(sock, request, size, MSG_NOSIGNAL);
  int error = errno;
  dump("Socket send", reinterpret_cast<unsigned char *>(request), static_cast<unsigned>(size));
  T_free(reinterpret_cast<POINTER>(request));
  if (sent < 0 || static_cast<size_t>(sent) != size) {
    Trace("Socket Error: send failed, error = %d\n", sent < 0 ? error : 0);
    return -1;
  }
  return 0;
}

int ReadSock(int sock, unsigned char **data, unsigned *len) {
  *data = nullptr;
  *len = 0;
  unsigned char block[kReadBlock];
  for (;;) {
    ssize_t got = recv(sock, block, sizeof block, 0);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      char when[64];
      Trace("%s Socket Error: read failed, error = %d\n", LocalTimeText(when), error);
      return -1;
    }
    size_t grown = static_cast<size_t>(*len) + static_cast<size_t>(got);
    unsigned char *bigger =
        grown > 0xFFFFFFFFu ? nullptr : T_realloc(*data, static_cast<unsigned>(grown));
    if (!bigger) {
      if (grown > 0xFFFFFFFFu) T_free(*data);  // a failed T_realloc has freed it
      *data = nullptr;
      *len = 0;
      return -1;
    }
    memcpy(bigger + *len, block, static_cast<size_t>(got));
    *data = bigger;
    *len = static_cast<unsigned>(grown);
  }
  dump("Socket recv", *data, *len);
  StripMimeHeaders(data, len);
  return 0;
}

void StripMimeHeaders(unsigned char **data, unsigned *len) {
  if (!*data || *len < 4) return;
  unsigned char *text = *data;
  for (unsigned i = 0; i + 4 <= *len; ++i) {
    if (text[i] == '\r' && text[i + 1] == '\n' && text[i + 2] == '\r' && text[i + 3] == '\n') {
      unsigned body = i + 4;
      memmove(text, text + body, *len - body);
      *len -= body;
      return;
    }
  }
}

void dump(const char *label, const unsigned char *data, unsigned len) {
  if (!debugSocket) return;
  char when[64];
  fprintf(debugSocket, "%s %s: ", LocalTimeText(when), label);
  for (unsigned i = 0; i < len; ++i) {
    if (data[i] >= 0x20 && data[i] <= 0x7E)
      fputc(data[i], debugSocket);
    else
      fprintf(debugSocket, "[x%02X]", data[i]);
  }
  fputc('\n', debugSocket);
}
