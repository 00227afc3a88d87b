/*
 * Serves one connection at a time on the loopback address, without threads, so a slow client holds
 * up the next. Serve waits for a connection under the overall deadline, Exchange reads the request
 * and turns every outcome, refusals included, into a complete reply text, and SendAll writes it
 * before the socket is closed. An accepted connection counts towards the request limit whatever
 * its outcome.
 */
#include "tests/peer/testca/httpd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace testca {
namespace {

// Bounds a single wait, so each chunk that arrives starts the time anew.
constexpr int kIoTimeoutMs = 5000;

// Waits for the socket under the per-connection time-out.
bool Ready(int fd, short events) {
  pollfd p{fd, events, 0};
  int r;
  do r = poll(&p, 1, kIoTimeoutMs);
  while (r < 0 && errno == EINTR);
  // An error or hang-up on the socket also counts as ready; the send or recv that follows then
  // reports it.
  return r > 0;
}

bool SendAll(int fd, const std::string &data) {
  std::size_t done = 0;
  while (done < data.size()) {
    if (!Ready(fd, POLLOUT)) return false;
    // MSG_NOSIGNAL turns a client that has gone away into an error return instead of a SIGPIPE
    // that would end the process.
    ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string Reply(int code, const char *reason, const char *type, const std::string &body) {
  return "HTTP/1.0 " + std::to_string(code) + " " + reason + "\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string TextReply(int code, const char *reason, const std::string &text) {
  return Reply(code, reason, "text/plain", "testca: " + text + "\n");
}

// Reads one request and builds the reply.
std::string Exchange(int fd, const Handler &handler) {
  std::string in;
  std::size_t header_end = std::string::npos;
  std::size_t want = 0;
  char buf[4096];
  for (;;) {
    // The header is examined once, when its blank line first appears; later rounds only wait for
    // the rest of the body.
    if (header_end == std::string::npos) {
      header_end = in.find("\r\n\r\n");
      if (header_end == std::string::npos && in.size() > kMaxHeader)
        return TextReply(431, "Request Header Fields Too Large", "header too long");
      if (header_end != std::string::npos) {
        std::string head = in.substr(0, header_end);
        if (head.rfind("POST ", 0) != 0) return TextReply(405, "Method Not Allowed", "POST only");
        std::size_t at = head.find("\r\nContent-Length:");
        if (at == std::string::npos) return TextReply(411, "Length Required", "no Content-Length");
        char *end = nullptr;
        // 17 is the length of the searched text, CR LF included. A number too large for the type
        // comes back as the maximum, so the kMaxBody test refuses it too.
        unsigned long long n = std::strtoull(head.c_str() + at + 17, &end, 10);
        if (end == head.c_str() + at + 17 || n > kMaxBody)
          return TextReply(413, "Payload Too Large", "body length refused");
        // Counts from the start of the input: a header of 60 bytes with a body of 500 gives 60 + 4
        // + 500 = 564.
        want = header_end + 4 + n;
      }
    }
    if (header_end != std::string::npos && in.size() >= want) break;
    if (!Ready(fd, POLLIN)) return TextReply(408, "Request Timeout", "request incomplete");
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return TextReply(400, "Bad Request", "request incomplete");
    in.append(buf, static_cast<std::size_t>(n));
  }
  // Bytes received beyond the declared length are dropped.
  Bytes body(in.begin() + static_cast<long>(header_end + 4), in.begin() + static_cast<long>(want));
  Bytes answer;
  std::string why;
  if (!handler(body, answer, why)) return TextReply(400, "Bad Request", why);
  return Reply(200, "OK", "application/octet-stream", std::string(answer.begin(), answer.end()));
}

}  // namespace

int Serve(const ServeOptions &opt, const Handler &handler) {
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  if (ls < 0) {
    std::perror("testca: socket");
    return 1;
  }
  int on = 1;
  setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(opt.port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // With port 0 the system picks the port at bind, so the address is read back before printing.
  if (bind(ls, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(ls, 8) != 0 ||
      getsockname(ls, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
    std::perror("testca: listen");
    close(ls);
    return 1;
  }
  std::printf("%u\n", ntohs(addr.sin_port));
  // A pipe is fully buffered; without the flush a parent process waiting for the port would not
  // see it.
  std::fflush(stdout);

  std::time_t deadline = std::time(nullptr) + opt.time_limit;
  long served = 0;
  while (served < opt.max_requests) {
    std::time_t left = deadline - std::time(nullptr);
    if (left <= 0) {
      std::fprintf(stderr, "testca: time limit reached after %ld requests\n", served);
      break;
    }
    pollfd p{ls, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left * 1000));
    if (r < 0 && errno == EINTR) continue;
    // A wait that ran out goes back to the deadline test, which ends the loop; reaching either
    // limit still returns 0.
    if (r <= 0) continue;
    int fd = accept(ls, nullptr, nullptr);
    if (fd < 0) continue;
    ++served;
    // A failed send is not reported: it costs this client its answer and the loop goes on.
    SendAll(fd, Exchange(fd, handler));
    shutdown(fd, SHUT_WR);
    close(fd);
  }
  close(ls);
  return 0;
}

}  // namespace testca
