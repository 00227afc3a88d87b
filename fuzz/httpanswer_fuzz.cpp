// The HTTP answer reader on outside bytes: the input is what the peer sends
// before it closes, fed through a socket pair to ReadSock (with the trace
// stream on for odd first bytes), and handed to StripMimeHeaders as it is.
// Every answer is one of ReadSock's codes; an answer read whole is the input
// after its first CR LF CR LF (all of it without one), never a byte more.
// Seeds: answers with and without a header block, written at start.
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/sock.h"
#include "common/tmem.h"
#include "fuzz/fuzzcheck.h"

namespace {

using fuzzcheck::Check;

std::vector<std::vector<unsigned char>> Seeds() {
  const std::string body = "MIIBkzCCATmgAwIBAgIBATAKBggqhkjOPQQDAjAS";
  std::vector<std::vector<unsigned char>> out;
  for (const std::string &s : std::initializer_list<std::string>
       {"HTTP/1.0 200 OK\r\nContent-Type: application/x-pki-message\r\n\r\n" + body,
        "HTTP/1.1 200 OK\r\nContent-Length: 40\r\nConnection: close\r\n\r\n" + body,
        "HTTP/1.0 500 Server Error\r\n\r\n<html><body>no</body></html>",
        "HTTP/1.0 200 OK\nContent-Type: text/plain\n\n" + body, body,
        "HTTP/1.0 200 OK\r\n\r\n", "\r\n\r\n\r\n\r\n"})
    out.emplace_back(s.begin(), s.end());
  return out;
}

// What the reader must hand back for an answer.
std::string Body(const std::string &answer) {
  const size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? answer : answer.substr(end + 4);
}

FILE *Trace() {
  static FILE *sink = std::fopen("/dev/null", "w");
  return sink;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  fuzzcheck::WriteSeeds(*argc, *argv, Seeds());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Within one socket buffer: the whole answer is sent before it is read.
  if (size > 1 << 16) return 0;
  const std::string answer(reinterpret_cast<const char *>(data), size);

  // As it is, in a block of exactly its size.
  unsigned char *copy = T_malloc(static_cast<unsigned>(size));
  Check(copy != nullptr, "no memory");
  if (size) std::memcpy(copy, data, size);
  unsigned len = static_cast<unsigned>(size);
  StripMimeHeaders(&copy, &len);
  const std::string expected = Body(answer);
  Check(std::string(reinterpret_cast<char *>(copy), len) == (size < 4 ? answer : expected),
        "headers stripped wrong");
  T_free(copy);

  int pair[2];
  Check(socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0, "no socket pair");
  int buffer = 1 << 18;
  setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  timeval limit{5, 0};
  setsockopt(pair[0], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  for (size_t sent = 0; sent < size;) {
    const ssize_t n = write(pair[1], data + sent, size - sent);
    Check(n > 0, "the answer does not fit the socket");
    sent += static_cast<size_t>(n);
  }
  close(pair[1]);
  DebugSock(size && (data[0] & 1) ? Trace() : nullptr);
  unsigned char *read = nullptr;
  len = 0;
  const int status = ReadSock(pair[0], &read, &len);
  DebugSock(nullptr);
  close(pair[0]);
  Check(status == 0 || status == -1 || status == SOCK_E_TOO_LARGE || status == SOCK_E_TIMED_OUT,
        "not a reader code");
  if (status == 0) {
    Check(len == 0 || read != nullptr, "a length without bytes");
    Check(std::string(reinterpret_cast<char *>(read), len) == (size < 4 ? answer : expected),
          "answer read wrong");
  }
  T_free(read);
  return 0;
}
