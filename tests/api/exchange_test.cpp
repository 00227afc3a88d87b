/*
 * Runs THKQ_ExchangeMsg against throwaway loopback peers and checks the bytes sent, the answer
 * list handed back, the status, the time taken and what was logged. The Exchange fixture sends log
 * lines to CapturedLog and owns one answer list. A typical test starts a peer, builds a Request,
 * runs Call with the peer's port and then reads AnswerBody or the captured lines. The log sink and
 * the process alarm outlive a call, so the fixture resets the sink around each test and several
 * tests check that no alarm is left pending.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/sock.h"
#include "include/thkq.h"
#include "source/kqlog.h"
#include "tests/api/logcapture.h"
#include "tests/api/oracle.h"
#include "tests/support/loopback.h"
#include "tests/support/measure.h"
#include "tests/support/testsupport.h"

namespace {

using thkq::test::AllowedGrowthMiB;
using thkq::test::CapturedLog;
using thkq::test::CaptureLog;
using thkq::test::Der;
using thkq::test::OpensslBase64;
using thkq::test::OpensslUnBase64;
using thkq::test::RequestBytes;
using thkq::test::FullListener;
using thkq::test::IdlePort;
using thkq::test::kUnresolvableHost;
using thkq::test::LoopbackServer;
using thkq::test::MemStream;
using thkq::test::PeakMemory;
using thkq::test::Stopwatch;

// A request list the caller owns.
class Request {
 public:
  // The entries are copied in full before list_ is built, so a Request can be made from
  // temporaries such as the result of OpensslBase64. Order and duplicates are kept, which the
  // tests of repeated keys rely on.
  Request(std::initializer_list<std::pair<std::string, std::string>> entries)
      : texts_(entries) {
    // The pointers are taken only once texts_ has its final size: a short string may keep its
    // characters inside the string object, so a reallocation of texts_ would leave list_ dangling.
    for (auto &e : texts_) list_.push_back({e.first.data(), e.second.data()});
    // The null pair ends the list. With no entries it is the only element, which makes the "empty
    // request list" case distinct from a null list.
    list_.push_back({nullptr, nullptr});
  }
  const THKQ_NAME *get() const { return list_.data(); }

 private:
  // Owns the characters list_ points at, so it must neither change nor go away while the list is
  // in use.
  std::vector<std::pair<std::string, std::string>> texts_;
  std::vector<THKQ_NAME> list_;
};

class Exchange : public ::testing::Test {
 protected:
  // The captured lines are shared by the tests, so they are cleared before each one counts its
  // own.
  void SetUp() override {
    CapturedLog().clear();
    THKQ_SetDebugLog(nullptr, CaptureLog);
  }
  // Puts LOCAL_LOG back whatever sink the test chose, so tests that call THKQ_SetDebugLog
  // themselves need no restore of their own. The last answer is freed here; after a failed call
  // answer_ is null.
  void TearDown() override {
    THKQ_FreeName(&answer_);
    THKQ_SetDebugLog(nullptr, LOCAL_LOG);
  }
  // Frees the answer of the previous round first, so a test may call it in a loop without leaking
  // lists.
  int Call(const std::string &url, const char *host, unsigned port, const THKQ_NAME *request) {
    THKQ_FreeName(&answer_);
    // The member's own address serves as a non-null marker: a call that returns early without
    // touching the output leaves it in place, and the checks for nullptr after a failure then
    // catch it.
    answer_ = reinterpret_cast<THKQ_NAME *>(&answer_);  // must be replaced
    return THKQ_ExchangeMsg(url.c_str(), host, port, request, &answer_);
  }
  // The body the CA sent, read back from the answer list.
  std::string AnswerBody() {
    // EXPECT is used with an explicit return because gtest's ASSERT macros need a function
    // returning void.
    EXPECT_NE(answer_, nullptr);
    if (!answer_) return {};
    EXPECT_STREQ(answer_[0].name, "operation");
    EXPECT_STREQ(answer_[0].value, "ReceiveEncryptedResponse");
    EXPECT_STREQ(answer_[1].name, "encryptedText");
    // A null name right after the second entry proves that the list holds exactly two entries.
    EXPECT_EQ(answer_[2].name, nullptr);
    EXPECT_EQ(answer_[2].value, nullptr);
    auto body = OpensslUnBase64(answer_[1].value ? answer_[1].value : "");
    EXPECT_TRUE(body.has_value()) << answer_[1].value;
    return body.value_or("");
  }
  THKQ_NAME *answer_ = nullptr;
};

// With a host argument the URL is sent whole as the request target and its own host, ca.example,
// is not contacted. Without one the host comes from the URL and only the path is sent.
TEST_F(Exchange, RequestBytesAreExact) {
  std::string der = Der(300);
  Request request{{"csr", OpensslBase64(der)}};
  struct Case {
    const char *name;
    bool hostGiven;
    std::string url;  // "PORT" replaced by the server's port
    std::string target;
  } cases[] = {
      {"host given: the URL is the target as it stands", true,
       "http://ca.example/cgi-bin/pkiclient.exe?operation=PKIOperation",
       "http://ca.example/cgi-bin/pkiclient.exe?operation=PKIOperation"},
      {"host from the URL: the path is the target", false,
       "http://127.0.0.1:PORT/cgi-bin/pkiclient.exe", "/cgi-bin/pkiclient.exe"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server("HTTP/1.0 200 OK\r\n\r\nok");
    std::string url = c.url;
    // The port is known only once the server runs, so it is filled in here. The first case has no
    // placeholder and stays as it is.
    if (size_t at = url.find("PORT"); at != std::string::npos)
      url.replace(at, 4, std::to_string(server.port()));
    EXPECT_EQ(Call(url, c.hostGiven ? "127.0.0.1" : nullptr, server.port(), request.get()), 0);
    EXPECT_EQ(server.Request(), RequestBytes(c.target, der));
    EXPECT_EQ(AnswerBody(), "ok");
    // alarm(0) returns the seconds left on a pending alarm and cancels it, so 0 means that none
    // was left, and the check itself leaves none for the next round.
    EXPECT_EQ(alarm(0), 0u) << "the 60-second default must not outlive the connect";
  }
  EXPECT_TRUE(CapturedLog().empty());
}

TEST_F(Exchange, AnswerTable) {
  std::string big(200 * 1024, '\0');
  // Neighbouring bytes differ (0, 16, 32, 49 and so on), so a lost or shifted piece of the body
  // changes the comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) >> 3);
  std::string bigger(4 << 20, '\0');
  // The shifted term keeps the pattern from repeating every 256 bytes: byte 2048 is 1 where byte 0
  // is 0, so a dropped or doubled 2048-byte block shows.
  for (size_t i = 0; i < bigger.size(); ++i) bigger[i] = static_cast<char>(i ^ (i >> 11));
  struct Case {
    const char *name;
    // The body is what follows the first blank line, or the whole answer when there is none:
    // "HTTP/1.0 200 OK" with one CR LF and "0123" comes back as all 21 bytes. Later blank lines
    // belong to the body.
    std::string answer, body;
  } cases[] = {
      {"empty answer", "", ""},
      {"no blank line: all of it is the body", "HTTP/1.0 200 OK\r\n0123", "HTTP/1.0 200 OK\r\n0123"},
      {"three bytes", "abc", "abc"},
      {"header ending at the last byte", "HTTP/1.0 200 OK\r\nX: y\r\n\r\n", ""},
      {"body holding CR LF CR LF", "HTTP/1.0 200 OK\r\n\r\n0\x82\r\n\r\n\x01\x02",
       "0\x82\r\n\r\n\x01\x02"},
      {"200 KB body", "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n" + big,
       big},
      {"4 MB body", "HTTP/1.0 200 OK\r\n\r\n" + bigger, bigger},
  };
  Request request{{"csr", OpensslBase64(Der(40))}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server(c.answer);
    ASSERT_EQ(Call("/pki", "127.0.0.1", server.port(), request.get()), 0);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of binary, which
    // EXPECT_EQ would do.
    EXPECT_TRUE(AnswerBody() == c.body);
  }
}

// An orderly close ends an answer, as the table above shows, but a reset is an error: the bytes
// already received must be dropped, not handed over as a shortened body.
TEST_F(Exchange, ResetMidAnswerFails) {
  LoopbackServer server("HTTP/1.0 200 OK\r\n\r\n" + std::string(5000, 'x'),
                        LoopbackServer::End::kReset);
  Request request{{"csr", OpensslBase64(Der(40))}};
  EXPECT_EQ(Call("/pki", "127.0.0.1", server.port(), request.get()), THKQ_E_HTTP);
  EXPECT_EQ(answer_, nullptr);
}

TEST_F(Exchange, ConnectTimeOutIsBoundedByTheTimer) {
  // With the accept queue full a connection attempt neither succeeds nor is refused, so only the
  // timer can end it.
  FullListener full;
  ASSERT_TRUE(full.full()) << "could not fill the accept queue";
  // The last "connection_timer" wins: 1 second, not 30.
  Request request{{"connection_timer", "30"}, {"csr", OpensslBase64(Der(40))},
                  {"connection_timer", "1"}};
  Stopwatch watch;
  EXPECT_EQ(Call("/pki", "127.0.0.1", full.port(), request.get()), THKQ_E_HTTP);
  double took = watch.Seconds();
  // The lower bound shows that the call did wait instead of failing at once. The upper one lies
  // far from both 1 and 30 seconds, so a slow machine does not blur which timer was used.
  EXPECT_GE(took, 0.9);
  EXPECT_LT(took, 15.0) << "the first timer (30 s) was used";
  EXPECT_EQ(answer_, nullptr);
  EXPECT_EQ(alarm(0), 0u) << "the alarm must not outlive the connection attempt";
}

TEST_F(Exchange, FailuresGiveTheirCodes) {
  IdlePort refusing(IdlePort::Mode::kRefuse);
  Request good{{"csr", OpensslBase64(Der(40))}};
  // Only the upper-case key carries a request, so a lookup that ignored case would find it and go
  // on to connect.
  Request noCsr{{"connection_timer", "5"}, {"CSR", OpensslBase64(Der(40))}};
  Request empty{};
  struct Case {
    const char *name;
    std::string url;
    const char *host;
    unsigned port;
    const THKQ_NAME *request;
    int status;
  } cases[] = {
      {"refused port", "/pki", "127.0.0.1", refusing.port(), good.get(), THKQ_E_HTTP},
      {"unknown host", "/pki", kUnresolvableHost, 80, good.get(), THKQ_E_HTTP},
      {"unknown host from the URL", std::string("http://") + kUnresolvableHost + "/pki", nullptr,
       0, good.get(), THKQ_E_HTTP},
      {"URL port that is no number stays in the host name", "http://127.0.0.1:8o/pki", nullptr,
       0, good.get(), THKQ_E_HTTP},
      {"URL port out of range stays in the host name", "http://127.0.0.1:65536/pki", nullptr, 0,
       good.get(), THKQ_E_HTTP},
      {"URL without a path", "http://127.0.0.1", nullptr, 0, good.get(), THKQ_E_URL},
      {"URL without a path after https", "https://ca.example", nullptr, 0, good.get(), THKQ_E_URL},
      {"no csr (keys are case-sensitive)", "/pki", "127.0.0.1", refusing.port(), noCsr.get(),
       THKQ_E_MISSING_ENTRY},
      {"empty request list", "/pki", "127.0.0.1", refusing.port(), empty.get(),
       THKQ_E_MISSING_ENTRY},
      {"null request list", "/pki", "127.0.0.1", refusing.port(), nullptr, THKQ_E_MISSING_ENTRY},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLog().clear();
    EXPECT_EQ(Call(c.url, c.host, c.port, c.request), c.status);
    EXPECT_EQ(answer_, nullptr);
    // Passes on an empty log too. The https case may log its warning even though the URL is then
    // refused.
    for (const auto &line : CapturedLog())
      EXPECT_EQ(line.level, TH_LOG_WARNING) << "only the TLS warning is logged: " << line.text;
  }
}

TEST_F(Exchange, UrlsThatWouldBreakTheRequestLineAreRefused) {
  // A refusing port: a URL that got past the check would fail to connect
  // (THKQ_E_HTTP) instead of being refused (THKQ_E_URL).
  IdlePort refusing(IdlePort::Mode::kRefuse);
  const std::string base = "http://127.0.0.1:" + std::to_string(refusing.port());
  Request request{{"csr", OpensslBase64(Der(40))}};
  struct Case {
    const char *name;
    std::string url;
    // Counted from 0, and the first offending byte is the one named: in "/echo HTTP/1.0" followed
    // by CR LF it is the space at 5, not the CR after it.
    long at;  // the byte the log line names
  } cases[] = {
      {"CR LF adds a header line", "/echo HTTP/1.0\r\nX-Injected: yes\r\n", 5},
      {"lone LF", "/pki\nX-Injected: yes", 4},
      {"lone CR", "/pki\r", 4},
      {"space", "/pki HTTP/1.1", 4},
      {"tab", "/p\tki", 2},
      {"DEL", "/pki\x7f", 4},
      {"control character first", "\x1b/pki", 0},
  };
  for (const auto &c : cases) {
    for (bool hostGiven : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (hostGiven ? ", host given" : ", host from the URL"));
      // Each URL is tried in both forms because the check covers the whole URL, not just the path:
      // with the escape character first, the bad byte directly follows the port digits.
      const std::string url = hostGiven ? c.url : base + c.url;
      // The log counts from the start of the full URL. With a five-digit port base is 22 bytes
      // long, so the lone LF at 4 is reported as byte 26.
      const long at = hostGiven ? c.at : c.at + static_cast<long>(base.size());
      CapturedLog().clear();
      EXPECT_EQ(Call(url, hostGiven ? "127.0.0.1" : nullptr, refusing.port(), request.get()),
                THKQ_E_URL);
      EXPECT_EQ(answer_, nullptr);
      // ASSERT, because the next line indexes the first entry.
      ASSERT_EQ(CapturedLog().size(), 1u);
      const auto &line = CapturedLog()[0];
      EXPECT_EQ(line.level, TH_LOG_ERROR);
      EXPECT_NE(line.text.find("[Status: 0xa011] The URL holds a control character or a space (byte " +
                               std::to_string(at) + ")"),
                std::string::npos)
          << line.text;
      EXPECT_EQ(line.text.find("X-Injected"), std::string::npos) << "the URL is not logged";
    }
  }
  // Escaped line ends and UTF-8 are the server's to read: they are sent.
  for (const char *path : {"/pki?x=%0D%0A", "/p\xc3\xa9ki"}) {
    SCOPED_TRACE(path);
    // THKQ_E_HTTP is the wanted result here: the URL passed the check and got as far as the
    // refused connection. The bytes of the UTF-8 letter are above 0x7f and would look negative,
    // hence like control characters, to a check made on signed char.
    EXPECT_EQ(Call(base + path, nullptr, 0, request.get()), THKQ_E_HTTP);
  }
}

// The '*' lies outside the Base64 alphabet. No server is started, since the csr is decoded before
// any connection is made.
TEST_F(Exchange, BadBase64IsLoggedWithTheDecodersStatus) {
  Request request{{"csr", "MIIB*AAA"}};
  EXPECT_EQ(Call("/pki", "127.0.0.1", 1, request.get()), THKQ_E_CODING);
  EXPECT_EQ(answer_, nullptr);
  ASSERT_EQ(CapturedLog().size(), 1u);
  const auto &line = CapturedLog()[0];
  EXPECT_EQ(line.level, TH_LOG_ERROR);
  EXPECT_TRUE(line.text.starts_with("[Status: 0x")) << line.text;
  EXPECT_TRUE(line.text.ends_with("] failed UnBase64Alloc in GetRequest().")) << line.text;
  // The decoder's exact status is left open; it only must not be zero, which would mean that the
  // log line was written without the real error.
  EXPECT_EQ(line.text.find("[Status: 0x0]"), std::string::npos);
}

// The two requests differ in length, so sending the first one, or both, cannot match the expected
// bytes. The answer is a bare blank line: no status line is needed for the call to succeed.
TEST_F(Exchange, LastCsrIsSent) {
  std::string first = Der(20), last = Der(33);
  Request request{{"csr", OpensslBase64(first)}, {"csr", OpensslBase64(last)}};
  LoopbackServer server("\r\n\r\n");
  EXPECT_EQ(Call("/p", "127.0.0.1", server.port(), request.get()), 0);
  EXPECT_EQ(server.Request(), RequestBytes("/p", last));
}

TEST_F(Exchange, HttpsIsSentInTheClearWithAWarning) {
  LoopbackServer server("HTTP/1.0 200 OK\r\n\r\nplain");
  Request request{{"csr", OpensslBase64(Der(50))}};
  std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/pki";
  // The port in the URL wins over the argument: the server listens on its own port, so a
  // connection to 443 would not reach it.
  EXPECT_EQ(Call(url, nullptr, 443, request.get()), 0);
  // Der is called a second time with the same size, so it has to give the same bytes for the same
  // argument.
  EXPECT_EQ(server.Request(), RequestBytes("/pki", Der(50)));
  EXPECT_EQ(AnswerBody(), "plain");
  ASSERT_EQ(CapturedLog().size(), 1u);
  EXPECT_EQ(CapturedLog()[0].level, TH_LOG_WARNING);
  EXPECT_NE(CapturedLog()[0].text.find("TLS is not used"), std::string::npos);
  EXPECT_NE(CapturedLog()[0].text.find(url), std::string::npos);
}

TEST_F(Exchange, TraceGoesToTheLogStreamForTheCallOnly) {
  MemStream log;
  // This replaces the capturing sink with a stream, so CapturedLog sees nothing in this test.
  THKQ_SetDebugLog(log.get(), nullptr);
  LoopbackServer server("HTTP/1.0 200 OK\r\n\r\nA\r\n");
  Request request{{"csr", OpensslBase64("xyz")}};
  EXPECT_EQ(Call("/t", "127.0.0.1", server.port(), request.get()), 0);
  std::string trace = log.Text();
  EXPECT_NE(trace.find("Socket: host 127.0.0.1, port " + std::to_string(server.port()) +
                       ", status 0\n"),
            std::string::npos);
  // CR and LF appear as [x0D] and [x0A], which keeps each message on a single trace line; the real
  // line feed only ends the line.
  EXPECT_NE(trace.find(" Socket send: POST /t HTTP/1.0[x0D][x0A]Content-Type:"),
            std::string::npos);
  EXPECT_NE(trace.find(" Socket recv: HTTP/1.0 200 OK[x0D][x0A][x0D][x0A]A[x0D][x0A]\n"),
            std::string::npos);
  // The socket trace is on for the duration of a call and must be off again once it returns.
  EXPECT_EQ(debugSocket, nullptr);
}

// Exchanges on several threads at once, all tracing to the one log stream:
// each call keeps the stream it started with, so none loses it halfway, and
// every trace line stays whole.
TEST_F(Exchange, ConcurrentCallsShareTheLogStreamSafely) {
  MemStream log;
  THKQ_SetDebugLog(log.get(), nullptr);
  constexpr int kThreads = 8, kRounds = 25;
  const Request request{{"connection_timer", "10"}, {"csr", OpensslBase64(Der(40))}};
  // Each thread and round gets its own body, so an answer or trace line that reached the wrong
  // call is noticed. The CR LF inside it must show up escaped in the trace.
  auto bodyOf = [](int thread, int round) {
    return "thread " + std::to_string(thread) + "\r\nround " + std::to_string(round);
  };
  // The outer vectors get their full size before the threads start and each thread appends only to
  // its own slot, so no lock is needed.
  std::vector<std::vector<int>> statuses(kThreads);
  std::vector<std::vector<std::string>> bodies(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        LoopbackServer server("HTTP/1.0 200 OK\r\n\r\n" + bodyOf(t, r));
        // A local list takes the place of the fixture's Call, whose answer_ member would be shared
        // by all the threads.
        THKQ_NAME *answer = nullptr;
        statuses[t].push_back(
            THKQ_ExchangeMsg("/pki", "127.0.0.1", server.port(), request.get(), &answer));
        const char *text = answer && answer[1].value ? answer[1].value : "";
        bodies[t].push_back(OpensslUnBase64(text).value_or("(not Base64)"));
        THKQ_FreeName(&answer);
      }
    });
  }
  // The joins come before the stream is detached and before the results are read, since the
  // threads write both until then.
  for (auto &thread : threads) thread.join();
  THKQ_SetDebugLog(nullptr, nullptr);
  const std::string trace = log.Text();
  for (int t = 0; t < kThreads; ++t) {
    for (int r = 0; r < kRounds; ++r) {
      SCOPED_TRACE("thread " + std::to_string(t) + " round " + std::to_string(r));
      EXPECT_EQ(statuses[t][r], 0);
      EXPECT_EQ(bodies[t][r], bodyOf(t, r));
      // The line feeds at both ends demand a whole line that starts at the margin; the last one
      // also keeps "round 1" from matching "round 10".
      const std::string line = "\n Socket recv: HTTP/1.0 200 OK[x0D][x0A][x0D][x0A]thread " +
                               std::to_string(t) + "[x0D][x0A]round " + std::to_string(r) + "\n";
      EXPECT_NE(trace.find(line), std::string::npos);
    }
  }
  size_t received = 0;
  for (size_t at = 0; (at = trace.find(" Socket recv: ", at)) != std::string::npos; ++at)
    ++received;
  // 8 threads of 25 rounds make 200 lines. With every expected line found above, this total rules
  // out extra ones.
  EXPECT_EQ(received, size_t{kThreads * kRounds});
  EXPECT_EQ(debugSocket, nullptr);
}

// The log keeps the answer's length and first bytes, not the whole of it.
TEST_F(Exchange, LogKeepsABoundedViewOfTheAnswer) {
  std::string body(4 << 20, '\0');
  // The body begins with bytes 0, 1 and 2, which the check on the trace below looks for right
  // after the header.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i ^ (i >> 9));
  const std::string answer = "HTTP/1.0 200 OK\r\n\r\n" + body;
  MemStream log;
  THKQ_SetDebugLog(log.get(), nullptr);
  LoopbackServer server(answer);
  Request request{{"csr", OpensslBase64(Der(40))}};
  EXPECT_EQ(Call("/t", "127.0.0.1", server.port(), request.get()), 0);
  THKQ_SetDebugLog(nullptr, nullptr);
  EXPECT_TRUE(AnswerBody() == body);
  const std::string trace = log.Text();
  // The limit covers the whole trace, send lines included, and is far below the 4 MiB body, so
  // logging the body in full would exceed it.
  EXPECT_LT(trace.size(), 64u * 1024);
  EXPECT_NE(trace.find(" Socket recv: HTTP/1.0 200 OK[x0D][x0A][x0D][x0A][x00][x01][x02]"),
            std::string::npos);
  // The total counts the header too: 19 bytes of header and 4194304 of body give 4194323.
  EXPECT_NE(trace.find("[... the first " + std::to_string(kSockTraceView) + " of " +
                       std::to_string(answer.size()) + " bytes]\n"),
            std::string::npos);
}

// An answer whose Content-Length announces more than the cap is refused
// when its header block has come, not after reading up to the cap; the peer
// here would hold the connection until the time-out.
TEST_F(Exchange, ContentLengthPastTheCapIsRefusedAtOnce) {
  // The announced length equals the cap, so the body alone would fit; the header bytes before it
  // count as well and push the answer past the limit.
  LoopbackServer server("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(kSockMaxAnswer) +
                            "\r\n\r\nstart of a body",
                        LoopbackServer::End::kHold);
  Request request{{"connection_timer", "10"}, {"csr", OpensslBase64(Der(40))}};
  Stopwatch watch;
  EXPECT_EQ(Call("/pki", "127.0.0.1", server.port(), request.get()), THKQ_E_HTTP);
  // Well under the 10-second timer, so a refusal that came only from the time-out would fail here.
  EXPECT_LT(watch.Seconds(), 5.0);
  EXPECT_EQ(answer_, nullptr);
  ASSERT_EQ(CapturedLog().size(), 1u);
  EXPECT_EQ(CapturedLog()[0].level, TH_LOG_ERROR);
  EXPECT_EQ(CapturedLog()[0].text, "The answer from 127.0.0.1 is larger than " +
                                       std::to_string(kSockMaxAnswer) + " bytes; it is refused.");
}

TEST_F(Exchange, ConnectionTimerOutsideItsBoundsGivesTheDefaultWithAWarning) {
  // Both ends of the range, 0 and 86400, are accepted. 4294967296 is 2^32, which would wrap to 0
  // in 32 bits, while " 5", "+5" and "5s" are forms that strtoul would read as 5.
  struct Case {
    const char *timer;
    bool warned;
  } cases[] = {
      {"0", false},           {"86400", false},  {"7", false},          {"soon", true},
      {"-1", true},           {"4294967296", true}, {"86401", true},     {"", true},
      {"5s", true},           {" 5", true},      {"+5", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.timer);
    CapturedLog().clear();
    LoopbackServer server("HTTP/1.0 200 OK\r\n\r\nz");
    Request request{{"connection_timer", c.timer}, {"csr", OpensslBase64("q")}};
    // A bad timer does not fail the call: the exchange goes on with the default and succeeds.
    EXPECT_EQ(Call("/t", "127.0.0.1", server.port(), request.get()), 0);
    EXPECT_EQ(AnswerBody(), "z");
    if (!c.warned) {
      EXPECT_TRUE(CapturedLog().empty());
      continue;
    }
    ASSERT_EQ(CapturedLog().size(), 1u);
    EXPECT_EQ(CapturedLog()[0].level, TH_LOG_WARNING);
    EXPECT_EQ(CapturedLog()[0].text, "connection_timer \"" + std::string(c.timer) +
                                         "\" is not a number of seconds from 0 to 86400; "
                                         "60 seconds are used.");
  }
}

TEST_F(Exchange, PeersThatNeverEndAreCutOffByTheTimer) {
  const std::string head = "HTTP/1.0 200 OK\r\n\r\n";
  // At least 100,000,000 bytes, or one more than the cap if that is larger, so the flood passes
  // the cap whatever its value.
  const size_t flood = std::max<size_t>(100'000'000, size_t{kSockMaxAnswer} + 1);
  using End = LoopbackServer::End;
  struct Case {
    const char *name;
    std::string answer;
    End end;
    LoopbackServer::Tail tail;
    unsigned timer;  // short; long enough to move the cap's bytes for the flood
  } cases[] = {
      {"peer that drips", head, End::kClose, {SIZE_MAX, 1, 50}, 1},
      {"peer that sends 100 MB", head, End::kClose, {flood - head.size()}, 20},
      {"peer that never answers", "", End::kHold, {}, 1},
      {"peer that answers and holds the connection", head + "body", End::kHold, {}, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLog().clear();
    LoopbackServer server(c.answer, c.end, c.tail);
    Request request{{"connection_timer", std::to_string(c.timer)},
                    {"csr", OpensslBase64(Der(40))}};
    PeakMemory peak;
    Stopwatch watch;
    EXPECT_EQ(Call("/pki", "127.0.0.1", server.port(), request.get()), THKQ_E_HTTP);
    // The timer bounds the whole exchange, not each read: a peer that keeps dripping bytes would
    // otherwise hold the call for ever.
    EXPECT_LT(watch.Seconds(), c.timer + 2.0);
    EXPECT_EQ(answer_, nullptr);
    // The shift turns the cap from bytes into MiB. Memory may grow in proportion to the cap, not
    // to what the peer sends.
    EXPECT_LT(peak.GrowthMiB(), AllowedGrowthMiB(kSockMaxAnswer >> 20));
    // Picks out the flood by its tail size. It is the one case refused for its length, with a log
    // line; the others run into the timer, which logs nothing.
    if (c.tail.bytes != flood - head.size()) {
      EXPECT_TRUE(CapturedLog().empty());
      continue;
    }
    ASSERT_EQ(CapturedLog().size(), 1u);
    EXPECT_EQ(CapturedLog()[0].level, TH_LOG_ERROR);
    EXPECT_EQ(CapturedLog()[0].text, "The answer from 127.0.0.1 is larger than " +
                                         std::to_string(kSockMaxAnswer) +
                                         " bytes; it is refused.");
  }
}

TEST_F(Exchange, CallersAlarmAndHandlerSurviveTheCall) {
  // Static because a handler must be a plain function pointer, so the lambda can capture nothing;
  // volatile sig_atomic_t is the type a signal handler may write.
  static volatile sig_atomic_t caught = 0;
  struct sigaction mine{}, before{}, after{};
  mine.sa_handler = [](int) { caught = caught + 1; };
  sigemptyset(&mine.sa_mask);
  ASSERT_EQ(sigaction(SIGALRM, &mine, &before), 0);
  LoopbackServer server("HTTP/1.0 200 OK\r\n\r\nz");
  Request request{{"connection_timer", "5"}, {"csr", OpensslBase64("q")}};
  // Set after the handler is installed, because SIGALRM would end the process by default.
  alarm(100);
  EXPECT_EQ(Call("/t", "127.0.0.1", server.port(), request.get()), 0);
  // Cancelled before the old handler returns, so no late SIGALRM can reach it.
  unsigned left = alarm(0);
  // Restores the old handler and fetches the one the call left in place, which must still be the
  // test's.
  sigaction(SIGALRM, &before, &after);
  // Of the 100 seconds at most about 5 may be gone. A call that cleared the caller's alarm would
  // leave 0, and one that left its own timer running would leave 5 or fewer.
  EXPECT_GE(left, 95u);
  EXPECT_EQ(after.sa_handler, mine.sa_handler);
  EXPECT_EQ(caught, 0);
  EXPECT_EQ(AnswerBody(), "z");
}

}  // namespace
