// A one-connection HTTP peer on 127.0.0.1 (ephemeral port) for the exchange
// tests: it reads one request (header block and Content-Length bytes), keeps
// the exact bytes, sends a canned answer and then closes or resets.
#pragma once

#include <string>
#include <thread>
#include <vector>

namespace thkq::test {

class LoopbackServer {
 public:
  enum class End { kClose, kReset };
  LoopbackServer(std::string answer, End end = End::kClose);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer &) = delete;
  LoopbackServer &operator=(const LoopbackServer &) = delete;

  unsigned port() const { return port_; }
  // Waits for the connection to be served; the request bytes as received
  // (empty when nobody connected within a few seconds).
  const std::string &Request();

 private:
  void Serve();
  int listener_ = -1;
  unsigned port_ = 0;
  std::string answer_;
  End end_;
  std::string request_;
  std::thread thread_;
};

}  // namespace thkq::test

namespace thkq::test {

// A listener whose accept queue is full: the kernel drops further SYNs, so
// a connection attempt to it hangs until the caller's time-out ends it.
class FullListener {
 public:
  FullListener();
  ~FullListener();
  FullListener(const FullListener &) = delete;
  FullListener &operator=(const FullListener &) = delete;
  unsigned port() const { return port_; }
  bool full() const { return full_; }

 private:
  int listener_ = -1;
  unsigned port_ = 0;
  bool full_ = false;
  std::vector<int> clients_;
};

// A port on 127.0.0.1 that refuses connections (bound, never listening).
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort &) = delete;
  RefusingPort &operator=(const RefusingPort &) = delete;
  unsigned port() const { return port_; }

 private:
  int fd_ = -1;
  unsigned port_ = 0;
};

}  // namespace thkq::test
