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
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <optional>
#include <string>
#include <string_view>

#include "common/tmem.h"

std::atomic<FILE *> debugSocket{nullptr};

namespace {

// The answer buffer starts here and doubles: a large answer costs a few
// reallocations, not one per receive.
constexpr size_t kFirstBlock = 16 * 1024;

constexpr std::string_view kHeaderEnd = "\r\n\r\n";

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

void Trace(FILE *trace, const char *format, ...) __attribute__((format(printf, 2, 3)));
void Trace(FILE *trace, const char *format, ...) {
  if (!trace) return;
  va_list args;
  va_start(args, format);
  vfprintf(trace, format, args);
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
bool ConnectWithin(int fd, const sockaddr_in &peer, unsigned timeout, FILE *trace) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  bool connected = connect(fd, reinterpret_cast<const sockaddr *>(&peer), sizeof peer) == 0;
  if (!connected && (errno == EINPROGRESS || errno == EINTR)) {
    int ready = WaitFor(fd, POLLOUT, Deadline(timeout));
    int error = 0;
    socklen_t size = sizeof error;
    if (ready == 0)
      Trace(trace, "Socket Error: no connection within %u seconds\n", timeout);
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

// Where the header block of data[0, len) ends (just past its first CR LF CR
// LF), searching from `from` on; 0 while there is none.
size_t HeaderEnd(const unsigned char *data, size_t len, size_t from) {
  size_t at = std::string_view(reinterpret_cast<const char *>(data), len).find(kHeaderEnd, from);
  return at == std::string_view::npos ? 0 : at + kHeaderEnd.size();
}

// The largest length a "Content-Length:" line of the header block announces
// (field names are case-insensitive, RFC 9110 5.1; too many digits read as
// the largest length); none when no line holds only digits there.
std::optional<unsigned long long> AnnouncedLength(std::string_view header) {
  constexpr std::string_view kField = "content-length:";
  constexpr unsigned long long kHuge = 1ULL << 60;  // far past any cap; cannot wrap
  std::optional<unsigned long long> longest;
  while (!header.empty()) {
    size_t end = header.find('\n');
    std::string_view line = header.substr(0, end);
    header.remove_prefix(end == std::string_view::npos ? header.size() : end + 1);
    if (line.size() <= kField.size() || strncasecmp(line.data(), kField.data(), kField.size()))
      continue;
    line.remove_prefix(kField.size());
    size_t first = line.find_first_not_of(" \t");
    size_t last = line.find_last_not_of(" \t\r");
    if (first == std::string_view::npos) continue;
    std::string_view digits = line.substr(first, last + 1 - first);
    if (digits.find_first_not_of("0123456789") != std::string_view::npos) continue;
    unsigned long long value = 0;
    for (char c : digits) value = std::min(value * 10 + static_cast<unsigned>(c - '0'), kHuge);
    longest = std::max(longest.value_or(0), value);
  }
  return longest;
}

// The answer's first bytes, for its trace once the answer is no longer held.
struct TraceView {
  unsigned char bytes[kSockTraceView];
  unsigned shown = 0;
  void Add(const unsigned char *data, size_t count) {
    size_t n = std::min<size_t>(count, kSockTraceView - shown);
    memcpy(bytes + shown, data, n);
    shown += static_cast<unsigned>(n);
  }
};

// dump's line for the first `shown` bytes of data `total` bytes long, written
// in one piece so that traces of concurrent calls to one stream stay whole.
void DumpView(FILE *trace, const char *label, const unsigned char *data, unsigned shown,
              unsigned total) {
  if (!trace) return;
  char when[64];
  std::string line = LocalTimeText(when);
  line.reserve(line.size() + 5 * size_t{shown} + 128);
  line += ' ';
  line += label;
  line += ": ";
  for (unsigned i = 0; i < shown; ++i) {
    if (data[i] >= 0x20 && data[i] <= 0x7E) {
      line += static_cast<char>(data[i]);
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "[x%02X]", data[i]);
      line += hex;
    }
  }
  if (shown < total)
    line += "[... the first " + std::to_string(shown) + " of " + std::to_string(total) + " bytes]";
  line += '\n';
  fwrite(line.data(), 1, line.size(), trace);
}

// The T_malloc'd block a receive fills.
struct Received {
  unsigned char *data = nullptr;
  size_t used = 0, capacity = 0;
  Received() = default;
  Received(const Received &) = delete;
  Received &operator=(const Received &) = delete;
  ~Received() { T_free(data); }
  // Doubles the block. Room for one byte past the cap tells an answer of
  // exactly the cap from a longer one. false when memory runs out (the
  // block is gone then: a failed T_realloc frees it).
  bool Grow() {
    size_t grown = std::min(std::max(2 * capacity, kFirstBlock), size_t{kSockMaxAnswer} + 1);
    // The cap is below 4 GiB, so grown fits T_realloc's count.
    data = T_realloc(data, static_cast<unsigned>(grown));
    capacity = data ? grown : 0;
    if (!data) used = 0;
    return data != nullptr;
  }
  unsigned char *Release() {
    unsigned char *block = data;
    data = nullptr;
    used = capacity = 0;
    return block;
  }
};

// The one receive loop of ReadSock and ReadSockBody. Without a body every
// byte stays in `kept`. With one, `kept` holds the header block until its
// end shows, then the body goes on as it arrives. 0 once the peer has closed
// (the answer traced then), otherwise ReadSock's failures.
int Receive(int sock, FILE *trace, SockBody *body, Received &kept) {
  const unsigned timeout = ReceiveTimeOut(sock);
  const Deadline deadline(timeout);
  char when[64];
  TraceView view;
  size_t total = 0, headerEnd = 0, searched = 0;
  for (;;) {
    int ready = WaitFor(sock, POLLIN, deadline);
    if (ready == 0) {
      Trace(trace, "%s Socket Error: no end of the answer within %u seconds\n",
            LocalTimeText(when), timeout);
      return SOCK_E_TIMED_OUT;
    }
    if (ready > 0 && kept.used == kept.capacity && !kept.Grow()) return -1;
    ssize_t got = ready > 0 ? recv(sock, kept.data + kept.used, kept.capacity - kept.used, 0) : -1;
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      int error = errno;
      Trace(trace, "%s Socket Error: read failed, error = %d\n", LocalTimeText(when), error);
      return -1;
    }
    view.Add(kept.data + kept.used, static_cast<size_t>(got));
    kept.used += static_cast<size_t>(got);
    total += static_cast<size_t>(got);
    if (total > kSockMaxAnswer) {
      Trace(trace, "%s Socket Error: answer larger than %u bytes\n", LocalTimeText(when),
            kSockMaxAnswer);
      return SOCK_E_TOO_LARGE;
    }
    size_t bodyStart = 0;
    if (!headerEnd) {
      // A header end may straddle two receives.
      headerEnd = HeaderEnd(kept.data, kept.used, searched);
      searched = kept.used - std::min<size_t>(kept.used, kHeaderEnd.size() - 1);
      if (!headerEnd) continue;
      // Refused at once, rather than after reading up to the cap.
      auto announced =
          AnnouncedLength(std::string_view(reinterpret_cast<const char *>(kept.data), headerEnd));
      if (announced && *announced > kSockMaxAnswer - headerEnd) {
        Trace(trace,
              "%s Socket Error: Content-Length %llu announces an answer larger than %u bytes\n",
              LocalTimeText(when), *announced, kSockMaxAnswer);
        return SOCK_E_TOO_LARGE;
      }
      if (body && announced && !body->Announced(static_cast<unsigned>(*announced))) return -1;
      bodyStart = headerEnd;
    }
    if (body) {
      if (kept.used > bodyStart &&
          !body->Take(kept.data + bodyStart, static_cast<unsigned>(kept.used - bodyStart)))
        return -1;
      kept.used = 0;
    }
  }
  DumpView(trace, "Socket recv", view.bytes, view.shown, static_cast<unsigned>(total));
  // Without a blank line all of the answer is the body.
  if (body && !headerEnd && kept.used && !body->Take(kept.data, static_cast<unsigned>(kept.used)))
    return -1;
  return 0;
}

}  // namespace

void DebugSock(FILE *stream) { debugSocket = stream; }

void timeout_handler(int) {}

int ConnectSock(int *sock, const char *host, unsigned timeout, unsigned port, FILE *trace) {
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
      status = ConnectWithin(fd, peer, timeout, trace) && SetTimeOuts(fd, timeout) ? 0 : -1;
    }
  }
  Trace(trace, "Socket: host %s, port %d, status %d\n", host ? host : "(null)",
        static_cast<int>(port), status);
  return status;
}

long RequestWordFault(const char *word) {
  for (long i = 0; word[i]; ++i) {
    const auto c = static_cast<unsigned char>(word[i]);
    if (c <= ' ' || c == 0x7F) return i;
  }
  return -1;
}

int WriteSock(int sock, const char *method, const char *path, const unsigned char *body,
              unsigned bodyLen, FILE *trace) {
  if (RequestWordFault(method) >= 0 || RequestWordFault(path) >= 0) {
    Trace(trace, "Socket Error: the request line would hold a control character or a space\n");
    return -1;
  }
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
    Trace(trace, "Socket Error: cannot allocate %d bytes\n", static_cast<int>(size));
    return -1;
  }
  snprintf(request, static_cast<size_t>(head) + 1, kHead, method, path, bodyLen);
  if (bodyLen) memcpy(request + head, body, bodyLen);
  // MSG_NOSIGNAL: a peer that has gone must fail the send, not kill the
  // caller's process with SIGPIPE.
  ssize_t sent = send(sock, request, size, MSG_NOSIGNAL);
  int error = errno;
  dump("Socket send", reinterpret_cast<unsigned char *>(request), static_cast<unsigned>(size),
       trace);
  T_free(reinterpret_cast<POINTER>(request));
  if (sent < 0 || static_cast<size_t>(sent) != size) {
    Trace(trace, "Socket Error: send failed, error = %d\n", sent < 0 ? error : 0);
    return -1;
  }
  return 0;
}

int ReadSock(int sock, unsigned char **data, unsigned *len, FILE *trace) {
  *data = nullptr;
  *len = 0;
  Received kept;
  int status = Receive(sock, trace, nullptr, kept);
  if (status == SOCK_E_TOO_LARGE) return status;
  if (kept.used) {
    *len = static_cast<unsigned>(kept.used);
    *data = kept.Release();
  }
  if (status != 0) return status;
  StripMimeHeaders(data, len);
  return 0;
}

int ReadSockBody(int sock, SockBody &body, FILE *trace) {
  Received kept;
  return Receive(sock, trace, &body, kept);
}

void StripMimeHeaders(unsigned char **data, unsigned *len) {
  if (!*data || *len < 4) return;
  size_t body = HeaderEnd(*data, *len, 0);
  if (!body) return;
  memmove(*data, *data + body, *len - body);
  *len -= static_cast<unsigned>(body);
}

void dump(const char *label, const unsigned char *data, unsigned len, FILE *trace) {
  DumpView(trace, label, data, std::min(len, kSockTraceView), len);
}
