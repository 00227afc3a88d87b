// A one-connection HTTP peer on 127.0.0.1 (ephemeral port) for the exchange
// tests: it reads one request (header block and Content-Length bytes), keeps
// the exact bytes, sends a canned answer and then closes or resets.
#pragma once

#include <string>
#include <thread>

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
