#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace thkq::test {

namespace {

constexpr int kWaitMs = 5000;
// A peer that drips or holds gives up after this, should a test not close.
constexpr auto kLongest = std::chrono::seconds(30);

bool WaitReadable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, kWaitMs) == 1;
}

// A socket bound to 127.0.0.1 on an ephemeral port; its port in *port.
int BoundLoopback(unsigned *port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len))
    throw std::runtime_error("loopback socket");
  *port = ntohs(addr.sin_port);
  return fd;
}

// Bytes still expected after what was read so far, or -1 while the header
// block is incomplete.
long Missing(const std::string &got) {
  size_t end = got.find("\r\n\r\n");
  if (end == std::string::npos) return -1;
  size_t body = end + 4;
  size_t field = got.find("Content-Length: ");
  long want = field < end ? std::atol(got.c_str() + field + 16) : 0;
  return want - static_cast<long>(got.size() - body);
}

}  // namespace

LoopbackServer::LoopbackServer(std::string answer, End end, Tail tail)
    : answer_(std::move(answer)), end_(end), tail_(tail) {
  listener_ = BoundLoopback(&port_);
  if (listen(listener_, 4)) throw std::runtime_error("loopback listener");
  thread_ = std::thread([this] { Serve(); });
}

LoopbackServer::~LoopbackServer() {
  if (thread_.joinable()) thread_.join();
  close(listener_);
}

const std::string &LoopbackServer::Request() {
  if (thread_.joinable()) thread_.join();
  return request_;
}

void LoopbackServer::Serve() {
  // An alarm a test arms belongs to the client's thread.
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &alarm, nullptr);

  if (!WaitReadable(listener_)) return;
  int fd = accept(listener_, nullptr, nullptr);
  if (fd < 0) return;
  char buf[65536];
  while (Missing(request_) != 0 && WaitReadable(fd)) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    request_.append(buf, static_cast<size_t>(n));
  }
  size_t off = 0;
  while (off < answer_.size()) {
    ssize_t n = send(fd, answer_.data() + off, answer_.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  SendTail(fd);
  if (end_ == End::kHold) {
    // Until the client closes (a read of 0) or resets.
    auto until = std::chrono::steady_clock::now() + kLongest;
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) == 1 && recv(fd, buf, sizeof buf, 0) <= 0) break;
    }
  } else if (end_ == End::kReset) {
    linger hard{1, 0};  // close now with RST instead of FIN
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  } else {
    shutdown(fd, SHUT_WR);
  }
  close(fd);
}

void LoopbackServer::SendTail(int fd) {
  if (tail_.bytes == 0) return;
  std::string piece(std::min(tail_.piece, tail_.bytes), '\0');
  for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>('a' + i % 26);
  auto until = std::chrono::steady_clock::now() + kLongest;
  for (size_t left = tail_.bytes; left > 0 && std::chrono::steady_clock::now() < until;) {
    size_t n = std::min(left, piece.size());
    ssize_t sent = send(fd, piece.data(), n, MSG_NOSIGNAL);
    if (sent <= 0) return;  // the client has gone
    left -= static_cast<size_t>(sent);
    if (tail_.pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(tail_.pauseMs));
  }
}

FullListener::FullListener() {
  listener_ = BoundLoopback(&port_);
  if (listen(listener_, 0)) throw std::runtime_error("loopback listener");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  // Handshakes complete at once while the queue has room; the first one
  // that does not complete shows it is full.
  for (int i = 0; i < 16 && !full_; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    clients_.push_back(fd);
    connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    pollfd p{fd, POLLOUT, 0};
    full_ = poll(&p, 1, 200) == 0;
  }
}

FullListener::~FullListener() {
  for (int fd : clients_) close(fd);
  close(listener_);
}

IdlePort::IdlePort(Mode mode) {
  fd_ = BoundLoopback(&port_);
  if (mode == Mode::kNeverRead && listen(fd_, 4)) throw std::runtime_error("loopback listener");
}

IdlePort::~IdlePort() { close(fd_); }

}  // namespace thkq::test
