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
#include <thread>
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

TEST(Sock, RequestWordsThatWouldBreakTheLineAreNotSent) {
  struct Case {
    const char *name, *method, *path;
  } cases[] = {
      {"CR LF in the path adds a header line", "POST", "/echo HTTP/1.0\r\nX-Injected: yes\r\n"},
      {"lone LF", "POST", "/a\nb"},
      {"lone CR at the end", "POST", "/a\r"},
      {"space", "POST", "/a b"},
      {"tab", "POST", "/a\tb"},
      {"DEL", "POST", "/a\x7f"},
      {"control character in the method", "PO\x01ST", "/"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    Trace trace;
    EXPECT_EQ(WriteSock(pair.ours(), c.method, c.path,
                        reinterpret_cast<const unsigned char *>("x"), 1),
              -1);
    EXPECT_EQ(pair.DrainPeer(), "") << "nothing may be sent";
    EXPECT_NE(trace.Text().find("control character or a space"), std::string::npos);
  }
  EXPECT_EQ(RequestWordFault("/pki?a=%0D%0A&b=\xc3\xa9"), -1) << "escapes and UTF-8 stay";
  EXPECT_EQ(RequestWordFault("/a b"), 2);
  EXPECT_EQ(RequestWordFault(""), -1);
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

// Answers and the bodies StripMimeHeaders leaves of them.
struct HeaderCase {
  const char *name;
  std::string in, out;
};
const HeaderCase kHeaderCases[] = {
    {"header and body", "HTTP/1.0 200 OK\r\nA: b\r\n\r\nbody", "body"},
    {"body holding a blank line", "H: 1\r\n\r\nab\r\n\r\ncd", "ab\r\n\r\ncd"},
    {"no blank line", "HTTP/1.0 200 OK\r\nbody", "HTTP/1.0 200 OK\r\nbody"},
    {"three bytes", "\r\n\r", "\r\n\r"},
    {"header ends at the last byte", "H: 1\r\n\r\n", ""},
    {"only the blank line", "\r\n\r\n", ""},
    {"lone LF pairs are no header end", "H: 1\n\nbody", "H: 1\n\nbody"},
    {"empty", "", ""},
};

TEST(Sock, StripMimeHeadersTable) {
  for (const auto &c : kHeaderCases) {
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

// The body ReadSockBody hands on, gathered; or refused (as when memory runs
// out).
struct GatheredBody : SockBody {
  std::string bytes;
  std::optional<unsigned> announced;
  bool refuse = false;
  bool Announced(unsigned length) override {
    EXPECT_FALSE(announced.has_value()) << "announced twice";
    EXPECT_TRUE(bytes.empty()) << "announced after the first piece";
    announced = length;
    return !refuse;
  }
  bool Take(const unsigned char *data, unsigned count) override {
    EXPECT_GT(count, 0u);
    bytes.append(reinterpret_cast<const char *>(data), count);
    return !refuse;
  }
};

// A peer on a socket pair that sends its pieces with a pause between them
// (so that they arrive as separate receives), then closes its end or holds
// it open while the peer lives. Our end has a receive time-out, so that a read
// that does not end by itself fails instead of hanging.
class PiecewisePeer {
 public:
  PiecewisePeer(std::vector<std::string> pieces, bool hold, int pauseMs = 2) {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd_), 0);
    timeval limit{5, 0};
    setsockopt(fd_[0], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    writer_ = std::thread([this, pieces = std::move(pieces), hold, pauseMs] {
      for (const auto &piece : pieces) {
        if (send(fd_[1], piece.data(), piece.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(piece.size()))
          break;
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
      }
      if (!hold) shutdown(fd_[1], SHUT_WR);
    });
  }
  ~PiecewisePeer() {
    writer_.join();
    for (int fd : fd_) close(fd);
  }
  int ours() const { return fd_[0]; }

 private:
  int fd_[2] = {-1, -1};
  std::thread writer_;
};

std::vector<std::string> Pieces(const std::string &answer, size_t size) {
  std::vector<std::string> pieces;
  for (size_t at = 0; at < answer.size(); at += size) pieces.push_back(answer.substr(at, size));
  return pieces;
}

// What both readers make of one answer.
struct Outcome {
  int status;
  std::string body;
};

Outcome ReadWhole(int fd, FILE *trace = nullptr) {
  unsigned char *data = nullptr;
  unsigned len = 0;
  int status = ReadSock(fd, &data, &len, trace);
  Outcome got{status, AsText(data, len)};
  T_free(data);
  return got;
}

// ReadSockBody hands on, in whatever pieces the answer arrives, exactly the
// body ReadSock strips out of the whole answer (StripMimeHeaders' rules).
TEST(Sock, ReadSockBodyHandsOnWhatReadSockStrips) {
  for (const auto &c : kHeaderCases) {
    for (size_t piece : {size_t{1}, size_t{3}, size_t{5}, c.in.size() + 1}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      {
        PiecewisePeer peer(Pieces(c.in, piece), false);
        Outcome whole = ReadWhole(peer.ours());
        EXPECT_EQ(whole.status, 0);
        EXPECT_EQ(whole.body, c.out);
      }
      PiecewisePeer peer(Pieces(c.in, piece), false);
      GatheredBody body;
      EXPECT_EQ(ReadSockBody(peer.ours(), body, nullptr), 0);
      EXPECT_EQ(body.bytes, c.out);
      EXPECT_FALSE(body.announced.has_value());
    }
  }
}

// A body that refuses what it is handed (no memory) ends the read there,
// though the peer holds the connection open.
TEST(Sock, ReadSockBodyEndsWhenTheBodyRefuses) {
  for (const char *answer : {"H: 1\r\n\r\nabc", "H: 1\r\nContent-Length: 3\r\n\r\nabc"}) {
    SCOPED_TRACE(answer);
    PiecewisePeer peer({answer}, true);
    GatheredBody body;
    body.refuse = true;
    Stopwatch watch;
    EXPECT_EQ(ReadSockBody(peer.ours(), body, nullptr), -1);
    EXPECT_LT(watch.Seconds(), 3.0);
  }
}

// A Content-Length announcing an answer past the cap (header included) ends
// the read as soon as the header block has come, though the peer holds the
// connection open; any other Content-Length changes nothing: the answer is
// read to the close.
TEST(Sock, ContentLengthPastTheCapIsRefusedAtOnce) {
  const std::string head = "HTTP/1.0 200 OK\r\n";
  const std::string past = std::to_string(kSockMaxAnswer);  // past the cap with any header
  struct Case {
    const char *name;
    std::vector<std::string> pieces;
    int status;
    std::string body;
    std::optional<unsigned> announced;
  } cases[] = {
      {"past the cap", {head + "Content-Length: " + past + "\r\n\r\nabc"}, SOCK_E_TOO_LARGE, "",
       std::nullopt},
      {"name in any case, blanks around the value",
       {head + "content-LENGTH:\t " + past + "  \r\n\r\n"}, SOCK_E_TOO_LARGE, "", std::nullopt},
      {"more digits than any length", {head + "Content-Length: 999999999999999999999999\r\n\r\n"},
       SOCK_E_TOO_LARGE, "", std::nullopt},
      {"field and header end split over receives",
       {head + "Content-Len", "gth: " + past + "\r", "\n\r", "\n"}, SOCK_E_TOO_LARGE, "",
       std::nullopt},
      {"the largest of two", {head + "Content-Length: 3\r\nContent-Length: " + past + "\r\n\r\n"},
       SOCK_E_TOO_LARGE, "", std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    for (bool whole : {true, false}) {
      PiecewisePeer peer(c.pieces, true, 30);
      Trace trace;
      Stopwatch watch;
      if (whole) {
        Outcome got = ReadWhole(peer.ours(), debugSocket);
        EXPECT_EQ(got.status, SOCK_E_TOO_LARGE);
        EXPECT_EQ(got.body, "");
      } else {
        GatheredBody body;
        EXPECT_EQ(ReadSockBody(peer.ours(), body, debugSocket), SOCK_E_TOO_LARGE);
        EXPECT_EQ(body.bytes, "");
        EXPECT_FALSE(body.announced.has_value());
      }
      EXPECT_LT(watch.Seconds(), 3.0) << "waited for the peer instead of refusing";
      EXPECT_NE(trace.Text().find(" announces an answer larger than " +
                                  std::to_string(kSockMaxAnswer) + " bytes\n"),
                std::string::npos)
          << trace.Text();
      }
  }
}

TEST(Sock, ContentLengthWithinTheCapIsNotOtherwiseUsed) {
  const std::string head = "HTTP/1.0 200 OK\r\n";
  auto exactly = [&](const std::string &rest) {
    // Header block and announced body make exactly the cap.
    std::string block = head + "Content-Length: " + std::string(10, '0') + "\r\n\r\n";
    return head + "Content-Length: " + std::to_string(kSockMaxAnswer - block.size()) + "\r\n\r\n" +
           rest;
  };
  struct Case {
    const char *name;
    std::string answer, body;
    std::optional<unsigned> announced;
  } cases[] = {
      {"exactly the cap announced, less sent", exactly("abc"), "abc",
       kSockMaxAnswer - (head.size() + 16 + 10 + 4)},
      {"more sent than announced", head + "Content-Length: 2\r\n\r\nabcdef", "abcdef", 2},
      {"a value that is no number", head + "Content-Length: 12abc\r\n\r\nxy", "xy", std::nullopt},
      {"in the body, not the header",
       head + "\r\nContent-Length: " + std::to_string(kSockMaxAnswer) + "\r\n\r\n",
       "Content-Length: " + std::to_string(kSockMaxAnswer) + "\r\n\r\n", std::nullopt},
      {"without a header end, the whole answer is the body",
       "Content-Length: " + std::to_string(kSockMaxAnswer) + "\r\n",
       "Content-Length: " + std::to_string(kSockMaxAnswer) + "\r\n", std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    {
      PiecewisePeer peer({c.answer}, false);
      Outcome got = ReadWhole(peer.ours());
      EXPECT_EQ(got.status, 0);
      EXPECT_EQ(got.body, c.body);
    }
    PiecewisePeer peer({c.answer}, false);
    GatheredBody body;
    EXPECT_EQ(ReadSockBody(peer.ours(), body, nullptr), 0);
    EXPECT_EQ(body.bytes, c.body);
    EXPECT_EQ(body.announced, c.announced);
  }
}

// A trace line holds the first kSockTraceView bytes and the count, however
// large the data: the line of a 200 KB answer, of its request, of dump.
TEST(Sock, TraceKeepsTheFirstBytesAndTheCount) {
  const std::string answer = "HTTP/1.0 200 OK\r\n\r\n" + std::string(200 * 1024, 'b');
  const std::string cut = "[... the first " + std::to_string(kSockTraceView) + " of " +
                          std::to_string(answer.size()) + " bytes]\n";
  const std::string shown = "HTTP/1.0 200 OK[x0D][x0A][x0D][x0A]" +
                            std::string(kSockTraceView - 19, 'b');
  for (bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "ReadSock" : "ReadSockBody");
    PiecewisePeer peer(Pieces(answer, 64 * 1024), false);
    Trace trace;
    if (whole) {
      EXPECT_EQ(ReadWhole(peer.ours(), debugSocket).body.size(), answer.size() - 19);
    } else {
      GatheredBody body;
      EXPECT_EQ(ReadSockBody(peer.ours(), body, debugSocket), 0);
      EXPECT_EQ(body.bytes.size(), answer.size() - 19);
    }
    std::string text = trace.Text();
    EXPECT_LT(text.size(), 2 * kSockTraceView);
    EXPECT_NE(text.find(" Socket recv: " + shown + cut), std::string::npos) << text.substr(0, 200);
  }
  Trace trace;
  const std::string request(kSockTraceView + 1, 'r');
  dump("Socket send", reinterpret_cast<const unsigned char *>(request.data()),
       static_cast<unsigned>(request.size()));
  const std::string text = trace.Text();
  EXPECT_TRUE(text.ends_with(" Socket send: " + std::string(kSockTraceView, 'r') +
                             "[... the first " + std::to_string(kSockTraceView) + " of " +
                             std::to_string(kSockTraceView + 1) + " bytes]\n"))
      << text;
}

}  // namespace
