// Peak memory of THKQ_ExchangeMsg (software-key build) against the size of
// the answer it takes or refuses. Not a timing: each case runs in a fresh
// process of this program (started with --one), so that every peak is its
// own. The peer is a loopback thread that streams its filler from one small
// piece, so the answer's bytes are held only by the code measured.
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "include/thkq.h"
#include "tests/support/loopback.h"

extern char **environ;

namespace {

constexpr size_t kMiB = 1 << 20;
constexpr const char *kHead = "HTTP/1.0 200 OK\r\n";

enum class Kind { kPlain, kLength, kLogged };
const char *const kKindNames[] = {"no Content-Length", "Content-Length", "log stream set"};

struct Case {
  size_t mib;
  Kind kind;
};

long StatusKiB(const char *field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return 0;
}

// One exchange of an answer of mib MiB (body); prints
// "<status> <start RSS KiB> <peak RSS KiB> <log bytes> <seconds>".
int RunOne(size_t mib, Kind kind) {
  const size_t body = mib * kMiB;
  std::string head = kHead;
  if (kind == Kind::kLength) head += "Content-Length: " + std::to_string(body) + "\r\n";
  head += "\r\n";
  thkq::test::LoopbackServer peer(head, thkq::test::LoopbackServer::End::kClose, {body});
  char logPath[] = "/tmp/answermem.XXXXXX";
  FILE *log = nullptr;
  if (kind == Kind::kLogged) {
    int fd = mkstemp(logPath);
    log = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!log) return 1;
  }
  THKQ_SetDebugLog(log, nullptr);
  const char *const csr = "MAA=";  // an empty SEQUENCE: the peer ignores it
  std::string timer = "5";
  THKQ_NAME request[] = {{const_cast<char *>("csr"), const_cast<char *>(csr)},
                         {const_cast<char *>("connection_timer"), timer.data()},
                         {nullptr, nullptr}};
  THKQ_NAME *answer = nullptr;
  const long start = StatusKiB("VmRSS:");
  const auto began = std::chrono::steady_clock::now();
  int status = THKQ_ExchangeMsg("/pki", "127.0.0.1", peer.port(), request, &answer);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
  const long peak = StatusKiB("VmHWM:");
  THKQ_FreeName(&answer);
  THKQ_SetDebugLog(nullptr, nullptr);
  long logBytes = 0;
  if (log) {
    fclose(log);
    struct stat st{};
    if (stat(logPath, &st) == 0) logBytes = static_cast<long>(st.st_size);
    unlink(logPath);
  }
  printf("%d %ld %ld %ld %.2f\n", status, start, peak, logBytes, took.count());
  return 0;
}

struct Figures {
  int status = 0;
  long start = 0, peak = 0, logBytes = 0;
  double seconds = 0;
};

// Runs one case in a fresh process and reads its line back.
bool Measure(const Case &c, Figures *f) {
  int out[2];
  if (pipe(out)) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string mib = std::to_string(c.mib), kind = std::to_string(static_cast<int>(c.kind));
  char self[] = "/proc/self/exe";
  char one[] = "--one";
  char *argv[] = {self, one, mib.data(), kind.data(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, self, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int wstatus = 0;
  if (rc != 0 || waitpid(pid, &wstatus, 0) != pid || !WIFEXITED(wstatus) ||
      WEXITSTATUS(wstatus) != 0)
    return false;
  return sscanf(text.c_str(), "%d %ld %ld %ld %lf", &f->status, &f->start, &f->peak, &f->logBytes,
                &f->seconds) == 5;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 4 && std::strcmp(argv[1], "--one") == 0)
    return RunOne(std::strtoul(argv[2], nullptr, 10), static_cast<Kind>(std::atoi(argv[3])));
  const unsigned cap = THKQ_MAX_ANSWER;
  const size_t flood = (cap / kMiB) + 6;
  const std::vector<Case> cases = {
      {1, Kind::kPlain},      {16, Kind::kPlain},     {60, Kind::kPlain},
      {1, Kind::kLength},     {16, Kind::kLength},    {60, Kind::kLength},
      {1, Kind::kLogged},     {60, Kind::kLogged},    {flood, Kind::kPlain},
      {flood, Kind::kLength},
  };
  printf("THKQ_ExchangeMsg peak memory (each case in a fresh process; cap %u MiB)\n", cap >> 20);
  printf("%9s  %-18s %8s %10s %10s %8s %10s %8s\n", "answer", "case", "status", "peak RSS",
         "rise", "rise/ans", "log bytes", "seconds");
  int failed = 0;
  for (const Case &c : cases) {
    Figures f;
    if (!Measure(c, &f)) {
      printf("%5zu MiB  %-18s  (the measuring process failed)\n", c.mib,
             kKindNames[static_cast<int>(c.kind)]);
      ++failed;
      continue;
    }
    const double rise = (f.peak - f.start) / 1024.0;
    printf("%5zu MiB  %-18s %#8x %6.1f MiB %6.1f MiB %8.2f %10ld %8.2f\n", c.mib,
           kKindNames[static_cast<int>(c.kind)], static_cast<unsigned>(f.status),
           f.peak / 1024.0, rise, rise / static_cast<double>(c.mib), f.logBytes, f.seconds);
  }
  return failed ? 1 : 0;
}
