// One-connection HTTP peers on 127.0.0.1 (ephemeral ports) for the transport
// and exchange tests. LoopbackServer reads one request (header block and
// Content-Length bytes), keeps the exact bytes, sends a canned answer, then
// optionally a tail of filler bytes (a flood or a drip), and closes, resets
// or holds the connection.
#pragma once

#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace thkq::test {

// Filler bytes a peer sends after its answer, in pieces with a pause between
// them; the peer stops early when the client goes.
struct LoopbackTail {
  size_t bytes = 0;
  size_t piece = 64 * 1024;
  int pauseMs = 0;
};

class LoopbackServer {
 public:
  // After the answer: close, reset, or keep the connection open until the
  // client goes (a peer that never says the answer has ended).
  enum class End { kClose, kReset, kHold };
  using Tail = LoopbackTail;
  explicit LoopbackServer(std::string answer, End end = End::kClose, Tail tail = {});
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer &) = delete;
  LoopbackServer &operator=(const LoopbackServer &) = delete;

  unsigned port() const { return port_; }
  // Waits for the connection to be served; the request bytes as received
  // (empty when nobody connected within a few seconds).
  const std::string &Request();

 private:
  void Serve();
  void SendTail(int fd);
  int listener_ = -1;
  unsigned port_ = 0;
  std::string answer_;
  End end_;
  Tail tail_;
  std::string request_;
  std::thread thread_;
};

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

// A port on 127.0.0.1 that nobody serves. kRefuse: bound and never
// listening, it refuses connections. kNeverRead: listening, it takes
// connections into its queue and never reads, so a client's send blocks
// once the socket buffers are full.
class IdlePort {
 public:
  enum class Mode { kRefuse, kNeverRead };
  explicit IdlePort(Mode mode);
  ~IdlePort();
  IdlePort(const IdlePort &) = delete;
  IdlePort &operator=(const IdlePort &) = delete;
  unsigned port() const { return port_; }

 private:
  int fd_ = -1;
  unsigned port_ = 0;
};

}  // namespace thkq::test
