/*
 * Exercises the ORMSLog channel in child processes, because its threshold, stream and
 * configuration last for the life of a process. Each child sets up its environment, logs, and ends
 * with a small status code. The parent then compares the captured stderr, stdout or a log file
 * with the expected text. Values that only the child knows, such as the times around a call, come
 * back through a file or stdout.
 */
#include "common/ormslog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/child.h"
#include "tests/support/testsupport.h"

namespace {

using thkq::test::InChild;
using thkq::test::ReadFile;
using thkq::test::TempDir;
using thkq::test::WriteFile;

// A clean environment for the log channel: no web server, no install folder.
void Plain() {
  // Must run before the first log call, which is when the configuration is read.
  unsetenv("HTTP_USER_AGENT");
  unsetenv("ORMSINSTALL");
}

std::string Host() {
  char h[128] = {};
  // One byte is held back because gethostname may leave a cut name without a NUL; the zeroed last
  // byte then ends it.
  gethostname(h, sizeof h - 1);
  return h;
}

// "%m/%d/%y %H:%M:%S" at UTC-5, computed from UTC by hand.
std::string Stamp(time_t t) {
  // Shifting the time and then formatting it as UTC makes the parent independent of its own time
  // zone. For example, 03:00 UTC becomes 22:00 of the day before.
  t -= 5 * 3600;
  struct tm tm;
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%m/%d/%y %H:%M:%S", &tm);
  return buf;
}

TEST(ORMSLog, LineLayout) {
  TempDir dir;
  const std::string times = dir.file("times");
  auto r = InChild([&] {
    Plain();
    // EST5 is UTC-5 without daylight saving, which is the fixed shift that Stamp() applies. It is
    // set in the child, so the parent's zone stays as it was.
    setenv("TZ", "EST5", 1);
    tzset();
    time_t t0 = time(nullptr);
    ORMSLog(ORMS_LOG_ERROR, 0, 0, 170, "/src/common/codec", "message %s %d", "text", 42);
    time_t t1 = time(nullptr);
    FILE *f = fopen(times.c_str(), "w");
    fprintf(f, "%lld %lld", static_cast<long long>(t0), static_cast<long long>(t1));
    fclose(f);
    return 0;
  });
  ASSERT_EQ(r.status, 0);
  long long t0 = 0, t1 = 0;
  ASSERT_EQ(std::sscanf(ReadFile(times).c_str(), "%lld %lld", &t0, &t1), 2);
  // Only the last part of the path is printed, so /src/common/codec becomes codec.
  std::string tail = " " + Host() + "(" + std::to_string(r.pid) + "/0)  codec(170):message text 42\n";
  // The stamp's own trailing space and the host part's leading one; any
  // second from before the call to after it.
  bool matched = false;
  // The clock may tick during the call, so each second from t0 to t1 is tried as the stamp.
  for (long long t = t0; t <= t1 && !matched; ++t)
    matched = r.err == "ERROR " + Stamp(static_cast<time_t>(t)) + " " + tail;
  EXPECT_TRUE(matched) << r.err << "\nwanted\n" << "ERROR " + Stamp(t0) + " " + tail;
}

TEST(ORMSLog, Threshold) {
  struct Case {
    const char *name;
    const char *levelName;  // for setLogLevel, or null to keep the default
    // A line is written when its level is not above the threshold, which is 6 by default: 7 and 9
    // are dropped, while -1 passes.
    int level;
    const char *written;  // level name in the line, or null when dropped
  } cases[] = {
      {"info passes by default", nullptr, 6, "INFO"},
      {"debug dropped by default", nullptr, 7, nullptr},
      {"level 9 dropped", nullptr, 9, nullptr},
      {"negative level prints as debug", nullptr, -1, "DEBUG"},
      {"emergency", nullptr, 0, "EMERGENCY"},
      {"alert", nullptr, 1, "ALERT"},
      {"critical", nullptr, 2, "CRITICAL"},
      {"notice", nullptr, 5, "NOTICE"},
      {"error level drops warning", "ORMS_LOG_ERROR", 4, nullptr},
      {"error level keeps error", "ORMS_LOG_ERROR", 3, "ERROR"},
      {"unknown name changes nothing", "ORMS_LOG_ERR", 6, "INFO"},
      {"null name changes nothing", nullptr, 6, "INFO"},
      {"debug level lets debug through", "ORMS_LOG_DEBUG", 7, "DEBUG"},
      {"emergency level drops alert", "ORMS_LOG_EMERGENCY", 1, nullptr},
  };
  for (const Case &c : cases) {
    auto r = InChild([&] {
      Plain();
      // An unknown or null name also returns 0 and leaves the threshold alone, so the result does
      // not show whether it changed.
      if (setLogLevel(c.levelName) != 0) return 1;
      ORMSLog(c.level, 0, 0, 1, "f", "m");
      return 0;
    });
    ASSERT_EQ(r.status, 0) << c.name;
    if (c.written) {
      // The level name is the text before the first space.
      EXPECT_EQ(r.err.substr(0, r.err.find(' ')), c.written) << c.name;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name;
    } else {
      EXPECT_EQ(r.err, "") << c.name;
    }
  }
}

TEST(ORMSLog, SilentInsideWebServerUntilStreamSet) {
  TempDir dir;
  const std::string log = dir.file("log");
  auto r = InChild([&] {
    Plain();
    setenv("HTTP_USER_AGENT", "Mozilla/5.0", 1);
    // Without a stream even level 0 is dropped while the web server's variable is set.
    for (int level = 0; level <= 7; ++level) ORMSLog(level, 0, 0, 1, "f", "dropped");
    FILE *f = fopen(log.c_str(), "w");
    setLogFP(f);
    ORMSLog(ORMS_LOG_WARNING, 0, 0, 2, "f", "kept");
    // The stream is taken away before fclose, so the log never holds a closed FILE. The next line
    // is dropped again.
    setLogFP(nullptr);
    fclose(f);
    ORMSLog(ORMS_LOG_EMERGENCY, 0, 0, 3, "f", "dropped again");
    return 0;
  });
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::string text = ReadFile(log);
  // Finding WARNING at position 0 shows that none of the eight earlier lines reached the file.
  EXPECT_EQ(text.rfind("WARNING ", 0), 0u) << text;
  EXPECT_NE(text.find("f(2):kept\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("dropped"), std::string::npos);
}

TEST(ORMSLog, LogFileControl) {
  TempDir dir;
  const std::string first = dir.file("first"), second = dir.file("second");
  WriteFile(first, "old\n");
  auto r = InChild([&] {
    Plain();
    // A failed open must leave no stream behind, or the next open would be refused.
    if (openLogFile(dir.file("no/such/folder/log").c_str()) != -1) return 1;
    if (openLogFile(first.c_str()) != 0) return 2;
    // A second open keeps the first stream.
    if (openLogFile(second.c_str()) != -1) return 3;
    ORMSLog(ORMS_LOG_INFO, 0, 0, 1, "f", "to first");
    if (closeLogFile() != 0) return 4;
    ORMSLog(ORMS_LOG_INFO, 0, 0, 2, "f", "to stderr");
    // Closing when no file is open returns 0 as well.
    return closeLogFile();
  });
  ASSERT_EQ(r.status, 0);
  std::string text = ReadFile(first);
  // The file is opened for appending, so its old content stays in front.
  EXPECT_EQ(text.rfind("old\nINFO ", 0), 0u) << text;
  EXPECT_NE(text.find("f(1):to first\n"), std::string::npos);
  // The refused second open must not even create its file.
  EXPECT_FALSE(std::filesystem::exists(second));
  EXPECT_NE(r.err.find("f(2):to stderr\n"), std::string::npos) << r.err;
}

TEST(ORMSLog, LongTextsAreCut) {
  auto r = InChild([&] {
    Plain();
    // The two texts make 43000 characters, more than the line buffer holds. The cut must still
    // leave room for the newline.
    std::string file(3000, 'd');
    std::string message(40000, 'm');
    ORMSLog(ORMS_LOG_INFO, 0, 0, 7, file.c_str(), "%s", message.c_str());
    return 0;
  });
  ASSERT_EQ(r.status, 0);
  // The line fills the 32768-byte buffer with its NUL and still ends the line.
  EXPECT_EQ(r.err.size(), 32767u);
  EXPECT_EQ(r.err.back(), '\n');
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
  EXPECT_EQ(r.err.rfind("INFO ", 0), 0u);
}

TEST(ORMSLog, ConfigurationFile) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "config");
  // The line added below has 10 + 69 = 79 characters in front of "errorcode 23". A reader taking
  // 80 bytes at a time, NUL included, would start its next piece exactly there.
  std::string conf =
      "errorcode 17\n"
      " errorcode 18\n"           // leading space: ignored
      "9errorcode 19\n"           // leading digit: ignored
      "errorcode\n"               // no value: ignored
      "errorcode 0x3A12 extra\n"  // read as a decimal integer: 0
      "# errorcode 20\n"
      "Errorcode 21\n"            // keys are compared exactly
      "errorcode 22\n";
  // An over-long line's tail must not be read as a line of its own.
  conf += "emailaddr " + std::string(69, 'x') + "errorcode 23\n";
  for (int i = 100; i < 200; ++i) conf += "errorcode " + std::to_string(i) + "\n";
  WriteFile(dir.file("config/ormslog.conf"), conf);
  auto r = InChild([&] {
    Plain();
    setenv("ORMSINSTALL", dir.path().c_str(), 1);
    // This line is itself dropped by the default threshold, but it still makes the log read its
    // file. The codes can be asked for only after that.
    ORMSLog(ORMS_LOG_DEBUG, 0, 0, 1, "f", "first call reads the file");
    std::string found;
    // The output follows the order of this list, not that of the file.
    for (int code : {17, 18, 19, 20, 21, 22, 23, 0, 100, 196, 197, 198, 199}) {
      if (in_list(code)) found += std::to_string(code) + " ";
    }
    printf("%s", found.c_str());
    return 0;
  });
  ASSERT_EQ(r.status, 0);
  // Room for 100 codes: 17, 0, 22 and 100..196.
  EXPECT_EQ(r.out, "17 22 0 100 196 ");
}

TEST(ORMSLog, ElapsedTimeAndRunSummary) {
  TempDir dir;
  const std::string log = dir.file("log");
  auto r = InChild([&] {
    Plain();
    struct timeval start, after;
    gettimeofday(&start, nullptr);
    start.tv_sec -= 2;
    // Moving the microseconds by half a second, wrapped at one million, puts the start 1.5 or 2.5
    // seconds back. With 200000 now, the start has 700000 and the subtraction has to borrow a
    // second: 1.5.
    start.tv_usec = (start.tv_usec + 500000) % 1000000;
    double e = GetElapseTime(&start);
    gettimeofday(&after, nullptr);
    // The answer and the time that had passed by when it was given.
    printf("%.1f %.6f\n", e,
           static_cast<double>(after.tv_sec - start.tv_sec) +
               static_cast<double>(after.tv_usec - start.tv_usec) / 1e6);
    FILE *f = fopen(log.c_str(), "w");
    setLogFP(f);
    if (ORMSLogElapseTime(&start, getpid(), "run") != 0) return 1;
    // No such process: the status record cannot be read.
    if (ORMSLogElapseTime(&start, 0x7ffffff0, "none") != -1) return 2;
    return 0;
  });
  ASSERT_EQ(r.status, 0);
  double e = 0, passed = 0;
  ASSERT_EQ(std::sscanf(r.out.c_str(), "%lf %lf", &e, &passed), 2) << r.out;
  // The smallest true value is 1.5, and one printed decimal may take away up to 0.05.
  EXPECT_GE(e, 1.4);
  // Printing one decimal can round up by as much as 0.05.
  EXPECT_LE(e, passed + 0.05);
  std::string text = ReadFile(log);
  std::vector<std::string> lines;
  for (size_t pos = 0, end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1) {
    lines.push_back(text.substr(pos, end - pos));
  }
  // All four lines come from the first call; the failed one must write nothing.
  ASSERT_EQ(lines.size(), 4u) << text;
  int mon, day, h, m, sec, used = 0;
  ASSERT_EQ(std::sscanf(lines[0].c_str(), "-- %2d/%2d %2d:%2d:%2d [run] ==== END ====%n", &mon, &day,
                        &h, &m, &sec, &used),
            5)
      << lines[0];
  // %n is not counted in sscanf's result. It stores how many characters were read, so equality
  // with the size shows that nothing follows the matched text.
  EXPECT_EQ(used, static_cast<int>(lines[0].size()));
  double elapsed;
  long heap, stack;
  ASSERT_EQ(std::sscanf(lines[1].c_str(), "        SYSINFO Elapse = %lf, Heap = %ldK, Stack = %ldK%n",
                        &elapsed, &heap, &stack, &used),
            3)
      << lines[1];
  EXPECT_EQ(used, static_cast<int>(lines[1].size()));
  EXPECT_GE(elapsed, 1.4);
  EXPECT_GT(heap, 0);
  EXPECT_GT(stack, 0);
  long a, b, c, d, e1, f1, g, k;
  ASSERT_EQ(std::sscanf(lines[2].c_str(),
                        "         Cpu    = U:%ld.%6ld  S:%ld.%6ld   CU:%ld.%6ld  CS:%ld.%6ld  %n", &a,
                        &b, &c, &d, &e1, &f1, &g, &k, &used),
            8)
      << lines[2];
  EXPECT_EQ(used, static_cast<int>(lines[2].size()));
  // White space in a scanf format matches any amount of it, even none, so the two closing spaces
  // need a check of their own.
  EXPECT_EQ(lines[2].substr(lines[2].size() - 2), "  ");
  EXPECT_EQ(lines[3], "        " + std::string(40, '='));
}

TEST(ORMSLog, ThreadsInitialiseOnce) {
  auto r = InChild([&] {
    // The child has logged nothing yet, so the eight threads compete for the first call and its
    // set-up.
    Plain();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      // The thread number is captured by value, because the loop changes t while the threads run.
      threads.emplace_back([t] {
        for (int i = 0; i < 20; ++i) ORMSLog(ORMS_LOG_INFO, 0, 0, t, "f", "line %d", i);
      });
    }
    // Destroying a thread that was not joined would end the process.
    for (auto &th : threads) th.join();
    return 0;
  });
  ASSERT_EQ(r.status, 0);
  // 8 threads with 20 lines each give 160; a lost or doubled line changes the count.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 160);
}

}  // namespace
