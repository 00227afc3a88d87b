#include "common/sock.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>

#include "common/tmem.h"

FILE *debugSocket = nullptr;

namespace {

// The answer buffer starts here and doubles: a large answer costs a few
// reallocations, not one per receive.
constexpr size_t kFirstBlock = 16 * 1024;

// The end of a wait of some seconds; 0 seconds never ends.
class Deadline {
 public:
  explicit Deadline(unsigned seconds)
      : endless_(seconds == 0),
        end_(std::chrono::steady_clock::now() + std::chrono::seconds(seconds)) {}
  // Milliseconds left for poll: -1 for no end, 0 once it has passed; a
  // long wait is cut into pieces poll can take.
  int MillisecondsLeft() const {
    if (endless_) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
  }

 private:
  bool endless_;
  std::chrono::steady_clock::time_point end_;
};

// Waits for the events on the socket: 1 ready (or an error or hang-up to be
// read), 0 the deadline passed, -1 poll failed. A signal of the caller's
// does not shorten the wait.
int WaitFor(int fd, short events, const Deadline &deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int wait = deadline.MillisecondsLeft();
    int rc = poll(&p, 1, wait);
    if (rc > 0) return 1;
    if (rc == 0 && wait == 0) return 0;
    if (rc < 0 && errno != EINTR) return -1;
  }
}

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

// Connects without blocking and waits for the handshake with poll, so that
// no signal is needed to end the attempt.
bool ConnectWithin(int fd, const sockaddr_in &peer, unsigned timeout) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  bool connected = connect(fd, reinterpret_cast<const sockaddr *>(&peer), sizeof peer) == 0;
  if (!connected && (errno == EINPROGRESS || errno == EINTR)) {
    int ready = WaitFor(fd, POLLOUT, Deadline(timeout));
    int error = 0;
    socklen_t size = sizeof error;
    if (ready == 0)
      Trace("Socket Error: no connection within %u seconds\n", timeout);
    else if (ready > 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0)
      connected = error == 0;
  }
  // WriteSock and ReadSock expect a blocking socket.
  return fcntl(fd, F_SETFL, flags) == 0 && connected;
}

// The same time-out for each later send and for the whole answer.
bool SetTimeOuts(int fd, unsigned timeout) {
  if (timeout == 0) return true;
  timeval limit{};
  limit.tv_sec = static_cast<time_t>(timeout);
  return setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0 &&
         setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0;
}

// Whole seconds of the socket's receive time-out, rounded up; 0 for none.
unsigned ReceiveTimeOut(int fd) {
  timeval limit{};
  socklen_t size = sizeof limit;
  if (getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, &size) != 0 || limit.tv_sec < 0) return 0;
  long long seconds = static_cast<long long>(limit.tv_sec) + (limit.tv_usec > 0 ? 1 : 0);
  return static_cast<unsigned>(std::min<long long>(seconds, 0xFFFFFFFFLL));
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
      status = ConnectWithin(fd, peer, timeout) && SetTimeOuts(fd, timeout) ? 0 : -1;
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
  char *request = size >= 0xFFFFFFFFu
                      ? nullptr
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
  const unsigned timeout = ReceiveTimeOut(sock);
  const Deadline deadline(timeout);
  char when[64];
  unsigned char *buffer = nullptr;
  size_t used = 0, capacity = 0;
  int status = 0;
  for (;;) {
    int ready = WaitFor(sock, POLLIN, deadline);
    if (ready == 0) {
      Trace("%s Socket Error: no end of the answer within %u seconds\n", LocalTimeText(when),
            timeout);
      status = SOCK_E_TIMED_OUT;
      break;
    }
    ssize_t got = -1;
    if (ready > 0 && used == capacity) {
      // Room for one byte past the cap tells an answer of exactly the cap
      // from a longer one.
      size_t grown = std::min(std::max(2 * capacity, kFirstBlock), size_t{kSockMaxAnswer} + 1);
      // The cap is below 4 GiB, so grown fits T_realloc's count; a failed
      // T_realloc has freed the old block.
      unsigned char *bigger = T_realloc(buffer, static_cast<unsigned>(grown));
      if (!bigger) return -1;
      buffer = bigger;
      capacity = grown;
    }
    if (ready > 0) got = recv(sock, buffer + used, capacity - used, 0);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      int error = errno;
      Trace("%s Socket Error: read failed, error = %d\n", LocalTimeText(when), error);
      status = -1;
      break;
    }
    used += static_cast<size_t>(got);
    if (used > kSockMaxAnswer) {
      Trace("%s Socket Error: answer larger than %u bytes\n", LocalTimeText(when),
            kSockMaxAnswer);
      T_free(buffer);
      return SOCK_E_TOO_LARGE;
    }
  }
  if (used == 0) {
    T_free(buffer);
    buffer = nullptr;
  }
  *data = buffer;
  *len = static_cast<unsigned>(used);
  if (status != 0) return status;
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
