#include "common/sock.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/testsupport.h"

namespace {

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

uint16_t PortOf(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
  return ntohs(addr.sin_port);
}

int BoundSocket() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  return fd;
}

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
  free(data);
  int status = 0;
  waitpid(child, &status, 0);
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
  int bound = BoundSocket();  // bound, not listening: connections are refused
  unsigned port = PortOf(bound);
  Trace trace;
  int sock = -1;
  EXPECT_EQ(ConnectSock(&sock, "127.0.0.1", 5, port), -1);
  EXPECT_GE(sock, 0) << "the descriptor is handed out for the caller to close";
  close(sock);
  close(bound);
  EXPECT_EQ(trace.Text(), "Socket: host 127.0.0.1, port " + std::to_string(port) + ", status -1\n");
}

TEST(Sock, UnknownHostFails) {
  int sock = -1;
  EXPECT_EQ(ConnectSock(&sock, thkq::test::kUnresolvableHost, 5, 80), -1);
  EXPECT_EQ(sock, -1);
}

TEST(Sock, SuccessfulConnectCancelsTheAlarm) {
  int listener = BoundSocket();
  ASSERT_EQ(listen(listener, 4), 0);
  int sock = -1;
  ASSERT_EQ(ConnectSock(&sock, "127.0.0.1", 30, PortOf(listener)), 0);
  EXPECT_EQ(alarm(0), 0u);
  close(sock);
  close(listener);
}

}  // namespace
