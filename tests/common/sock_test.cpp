#include "common/sock.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "common/tmem.h"
#include "tests/support/loopback.h"
#include "tests/support/failmalloc.h"
#include "tests/support/measure.h"
#include "tests/support/testsupport.h"

namespace {

using thkq::test::AllowedGrowthMiB;
using thkq::test::FullListener;
using thkq::test::IdlePort;
using thkq::test::LoopbackServer;
using thkq::test::PeakMemory;
using thkq::test::Stopwatch;

std::string AsText(const unsigned char *data, unsigned len) {
  return std::string(reinterpret_cast<const char *>(data), len);
}

// Collects what the transport traces.
class Trace {
 public:
  Trace() : stream_(open_memstream(&text_, &size_)) { DebugSock(stream_); }
  ~Trace() {
    DebugSock(nullptr);
    fclose(stream_);
    free(text_);
  }
  std::string Text() {
    fflush(stream_);
    return std::string(text_, size_);
  }

 private:
  char *text_ = nullptr;
  size_t size_ = 0;
  FILE *stream_;
};

class SocketPair {
 public:
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd_), 0); }
  ~SocketPair() {
    for (int fd : fd_)
      if (fd >= 0) close(fd);
  }
  int ours() const { return fd_[0]; }
  int peer() const { return fd_[1]; }
  void ClosePeer() {
    close(fd_[1]);
    fd_[1] = -1;
  }
  std::string DrainPeer() {
    shutdown(fd_[0], SHUT_WR);
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd_[1], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    return got;
  }

 private:
  int fd_[2] = {-1, -1};
};

TEST(Sock, RequestLayoutIsExact) {
  struct Case {
    const char *name;
    std::string body;
  } cases[] = {{"empty body", ""}, {"binary body", std::string("\x30\x82\x00\r\n\xff", 6)}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    ASSERT_EQ(WriteSock(pair.ours(), "POST", "/cgi-bin/pkiclient.exe",
                        reinterpret_cast<const unsigned char *>(c.body.data()),
                        static_cast<unsigned>(c.body.size())),
              0);
    EXPECT_EQ(pair.DrainPeer(),
              "POST /cgi-bin/pkiclient.exe HTTP/1.0\r\n"
              "Content-Type: application/octet-stream\r\n"
              "Content-Length: " +
                  std::to_string(c.body.size()) + "\r\n\r\n" + c.body);
  }
}

TEST(Sock, SendToClosedPeerFailsWithoutSignal) {
  SocketPair pair;
  pair.ClosePeer();
  // SIGPIPE is left at its default here: the send must not raise it.
  auto old = signal(SIGPIPE, SIG_DFL);
  Trace trace;
  EXPECT_EQ(WriteSock(pair.ours(), "POST", "/", reinterpret_cast<const unsigned char *>("x"), 1),
            -1);
  signal(SIGPIPE, old);
  EXPECT_NE(trace.Text().find("Socket Error: send failed, error = " + std::to_string(EPIPE)),
            std::string::npos);
}

TEST(Sock, StripMimeHeadersTable) {
  struct Case {
    const char *name;
    std::string in, out;
  } cases[] = {
      {"header and body", "HTTP/1.0 200 OK\r\nA: b\r\n\r\nbody", "body"},
      {"body holding a blank line", "H: 1\r\n\r\nab\r\n\r\ncd", "ab\r\n\r\ncd"},
      {"no blank line", "HTTP/1.0 200 OK\r\nbody", "HTTP/1.0 200 OK\r\nbody"},
      {"three bytes", "\r\n\r", "\r\n\r"},
      {"header ends at the last byte", "H: 1\r\n\r\n", ""},
      {"only the blank line", "\r\n\r\n", ""},
      {"lone LF pairs are no header end", "H: 1\n\nbody", "H: 1\n\nbody"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    unsigned len = static_cast<unsigned>(c.in.size());
    auto *data = static_cast<unsigned char *>(malloc(len ? len : 1));
    memcpy(data, c.in.data(), len);
    StripMimeHeaders(&data, &len);
    EXPECT_EQ(AsText(data, len), c.out);
    free(data);
  }
}

TEST(Sock, ReadSockGathersEverythingAndStripsTheHeader) {
  std::string body(200 * 1024 + 17, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + (i >> 9));
  std::string answer = "HTTP/1.0 200 OK\r\nContent-Type: x\r\n\r\n" + body;
  SocketPair pair;
  // The peer's writes block until we read, so write from a child process.
  pid_t child = fork();
  if (child == 0) {
    close(pair.ours());
    size_t off = 0;
    while (off < answer.size()) {
      ssize_t n = write(pair.peer(), answer.data() + off, answer.size() - off);
      if (n <= 0) _exit(1);
      off += static_cast<size_t>(n);
    }
    _exit(0);
  }
  pair.ClosePeer();
  unsigned char *data = nullptr;
  unsigned len = 0;
  EXPECT_EQ(ReadSock(pair.ours(), &data, &len), 0);
  EXPECT_EQ(len, body.size());
  EXPECT_TRUE(AsText(data, len) == body);
  T_free(data);
  int status = 0;
  waitpid(child, &status, 0);
}

// The answer's block comes from T_malloc: without memory ReadSock fails and
// hands out nothing.
TEST(Sock, ReadSockWithoutMemoryFailsEmpty) {
  SocketPair pair;
  const std::string answer = "HTTP/1.0 200 OK\r\n\r\nbody";
  ASSERT_EQ(write(pair.peer(), answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
  pair.ClosePeer();
  unsigned char *data = reinterpret_cast<unsigned char *>(1);
  unsigned len = 1;
  thkq::test::FailNthMalloc fail(1);
  EXPECT_EQ(ReadSock(pair.ours(), &data, &len), -1);
  EXPECT_TRUE(thkq::test::FailNthMalloc::Reached());
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(len, 0u);
}

TEST(Sock, EmptyAnswerIsNullAndSucceeds) {
  SocketPair pair;
  pair.ClosePeer();
  unsigned char *data = reinterpret_cast<unsigned char *>(1);
  unsigned len = 99;
  EXPECT_EQ(ReadSock(pair.ours(), &data, &len), 0);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(len, 0u);
}

TEST(Sock, DumpShowsControlBytesInUpperCaseHex) {
  Trace trace;
  const unsigned char bytes[] = {'O', 'K', '\r', '\n', 0x00, 0xab, '~', ' '};
  dump("Socket recv", bytes, sizeof bytes);
  std::string text = trace.Text();
  // asctime's text with its newline, then the dump line.
  size_t stamp = text.find('\n');
  ASSERT_NE(stamp, std::string::npos);
  struct tm parts = {};
  const char *end = strptime(text.c_str(), "%a %b %d %H:%M:%S %Y", &parts);
  EXPECT_EQ(end, text.c_str() + stamp) << text;
  EXPECT_EQ(text.substr(stamp), "\n Socket recv: OK[x0D][x0A][x00][xAB]~ \n");
}

TEST(Sock, ConnectTraceAndRefusedPort) {
  IdlePort refusing(IdlePort::Mode::kRefuse);
  unsigned port = refusing.port();
  Trace trace;
  int sock = -1;
  EXPECT_EQ(ConnectSock(&sock, "127.0.0.1", 5, port), -1);
  EXPECT_GE(sock, 0) << "the descriptor is handed out for the caller to close";
  close(sock);
  EXPECT_EQ(trace.Text(), "Socket: host 127.0.0.1, port " + std::to_string(port) + ", status -1\n");
}

TEST(Sock, UnknownHostFails) {
  int sock = -1;
  EXPECT_EQ(ConnectSock(&sock, thkq::test::kUnresolvableHost, 5, 80), -1);
  EXPECT_EQ(sock, -1);
}

// A client socket, closed when it goes (before the peer that serves it).
struct Client {
  int fd = -1;
  ~Client() {
    if (fd >= 0) close(fd);
  }
};

// Short, so that every case of a table ends in about a second.
constexpr unsigned kTimeOut = 1;

const std::string kHead = "HTTP/1.0 200 OK\r\n\r\n";

// One peer, what ReadSock answers and what it leaves in *data.
struct PeerCase {
  const char *name;
  std::string answer;
  LoopbackServer::End end;
  LoopbackServer::Tail tail;
  int status;
  size_t kept;  // bytes in *data afterwards (0: not checked after a time-out)
  unsigned timeOut = kTimeOut;
};

// Time enough to move the cap's bytes in any build: these cases end at the
// cap, long before it.
constexpr unsigned kBulkTimeOut = 20;

// Serves the case, reads its answer with ReadSock under its time-out and checks
// the result, the time taken and the rise of the memory peak.
void ExpectRead(const PeerCase &c) {
  SCOPED_TRACE(c.name);
  LoopbackServer server(c.answer, c.end, c.tail);
  PeakMemory peak;
  ASSERT_GT(PeakMemory::PeakKiB(), 0);
  // Only failures are traced here: a successful read dumps the whole answer.
  std::optional<Trace> trace;
  if (c.status != 0) trace.emplace();
  Client client;
  Stopwatch watch;
  ASSERT_EQ(ConnectSock(&client.fd, "127.0.0.1", c.timeOut, server.port()), 0);
  ASSERT_EQ(WriteSock(client.fd, "POST", "/", reinterpret_cast<const unsigned char *>("x"), 1), 0);
  unsigned char *data = reinterpret_cast<unsigned char *>(1);
  unsigned len = 99;
  EXPECT_EQ(ReadSock(client.fd, &data, &len), c.status);
  double took = watch.Seconds();
  EXPECT_LT(took, c.timeOut + 10.0);
  if (c.status == SOCK_E_TIMED_OUT) {
    EXPECT_GE(took, c.timeOut - 0.05);
    // What came before the time-out stays for the caller.
    std::string got = AsText(data, len);
    EXPECT_EQ(got.substr(0, std::min(got.size(), c.answer.size())),
              c.answer.substr(0, got.size()));
    EXPECT_TRUE(c.kept == 0 || len == c.kept) << len;
    EXPECT_EQ(data == nullptr, c.answer.empty());
    EXPECT_NE(trace->Text().find(" Socket Error: no end of the answer within " +
                                 std::to_string(c.timeOut) + " seconds\n"),
              std::string::npos);
  } else {
    EXPECT_EQ(len, c.kept);
    EXPECT_EQ(data == nullptr, c.kept == 0);
    EXPECT_TRUE(c.kept == 0 || data[0] == 'a');
  }
  if (c.status == SOCK_E_TOO_LARGE) {
    EXPECT_NE(trace->Text().find(" Socket Error: answer larger than " +
                                 std::to_string(kSockMaxAnswer) + " bytes\n"),
              std::string::npos);
  }
  T_free(data);
  EXPECT_LT(peak.GrowthMiB(), AllowedGrowthMiB(kSockMaxAnswer >> 20));
}

TEST(Sock, ReadSockEndsWithinTheTimeOutAndHoldsAtMostTheCap) {
  using End = LoopbackServer::End;
  const size_t flood = std::max<size_t>(100'000'000, size_t{kSockMaxAnswer} + 1);
  const PeerCase cases[] = {
      {"peer that drips", kHead, End::kClose, {SIZE_MAX, 1, 50}, SOCK_E_TIMED_OUT, 0},
      {"peer that sends 100 MB", kHead, End::kClose, {flood - kHead.size()}, SOCK_E_TOO_LARGE, 0,
       kBulkTimeOut},
      {"peer that never answers", "", End::kHold, {}, SOCK_E_TIMED_OUT, 0},
      {"peer that answers and holds the connection", kHead + "body", End::kHold, {},
       SOCK_E_TIMED_OUT, kHead.size() + 4},
  };
  for (const auto &c : cases) ExpectRead(c);
}

// Longer answers are refused by the 100 MB case above.
TEST(Sock, ReadSockTakesAnAnswerOfExactlyTheCap) {
  const size_t body = kSockMaxAnswer - kHead.size();
  ExpectRead({"exactly the cap", kHead, LoopbackServer::End::kClose, {body}, 0, body, kBulkTimeOut});
}

TEST(Sock, SendToAPeerThatNeverReadsEndsWithinTheTimeOut) {
  IdlePort deaf(IdlePort::Mode::kNeverRead);
  Client client;
  ASSERT_EQ(ConnectSock(&client.fd, "127.0.0.1", kTimeOut, deaf.port()), 0);
  // Far more than the socket buffers on both sides hold.
  std::string body(32 << 20, 'b');
  Stopwatch watch;
  EXPECT_EQ(WriteSock(client.fd, "POST", "/", reinterpret_cast<const unsigned char *>(body.data()),
                      static_cast<unsigned>(body.size())),
            -1);
  EXPECT_LT(watch.Seconds(), kTimeOut + 10.0);
}

volatile sig_atomic_t alarmsCaught = 0;
void CountAlarm(int) { alarmsCaught = alarmsCaught + 1; }

TEST(Sock, ConnectLeavesTheCallersAlarmAndHandlerAlone) {
  struct Case {
    const char *name;
    void (*handler)(int);
    int flags;
    unsigned alarm;  // the caller's pending alarm, 0 for none
    bool reachable;  // a listener, or a full accept queue that lets the connect time out
    int caught;      // the caller's handler runs this often meanwhile
  } cases[] = {
      {"default disposition, no alarm", SIG_DFL, 0, 0, true, 0},
      {"ignored, alarm pending", SIG_IGN, 0, 100, true, 0},
      {"own handler with SA_RESTART, alarm pending", CountAlarm, SA_RESTART, 100, true, 0},
      {"own handler, the alarm falls due while connecting", CountAlarm, 0, 1, false, 1},
  };
  const unsigned timeOut = 2;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    IdlePort listener(IdlePort::Mode::kNeverRead);
    FullListener full;
    ASSERT_TRUE(c.reachable || full.full()) << "could not fill the accept queue";
    struct sigaction mine{}, before{}, after{};
    mine.sa_handler = c.handler;
    mine.sa_flags = c.flags;
    sigemptyset(&mine.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &mine, &before), 0);
    alarmsCaught = 0;
    alarm(c.alarm);
    Client client;
    Stopwatch watch;
    EXPECT_EQ(ConnectSock(&client.fd, "127.0.0.1", timeOut,
                          c.reachable ? listener.port() : full.port()),
              c.reachable ? 0 : -1);
    double took = watch.Seconds();
    unsigned left = alarm(0);
    sigaction(SIGALRM, &before, &after);
    EXPECT_EQ(after.sa_handler, c.handler);
    EXPECT_EQ(after.sa_flags & (SA_RESTART | SA_SIGINFO | SA_RESETHAND), c.flags);
    EXPECT_EQ(alarmsCaught, c.caught);
    // A pending alarm runs on, less the time the call took.
    EXPECT_GE(left, c.alarm > timeOut ? c.alarm - timeOut - 1 : 0u);
    EXPECT_LE(left, c.alarm > timeOut ? c.alarm : 0u);
    // The caller's signal does not cut the connection attempt short.
    EXPECT_GE(took, c.reachable ? 0.0 : timeOut - 0.05);
    EXPECT_LT(took, timeOut + 2.0);
  }
}

}  // namespace
