// Peak memory of THKQ_ExchangeMsg (software-key build) against the size of
// the answer it takes or refuses, and of the road on through
// THKQ_DecodeCertRep. Not a timing: each case runs in a fresh process of
// this program (started with --one or --road), so that every peak is its
// own. For the exchange the peer is a loopback thread that streams its
// filler from one small piece, so the answer's bytes are held only by the
// code measured. For the road this program's first process writes the
// answers beforehand with the test CA's libcrypto message code; the
// measuring process holds the one its peer sends from before its start, and
// counts its peak from there.
#include <malloc.h>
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
#include "tests/peer/testca/crsmsg.h"
#include "tests/support/largecert.h"
#include "tests/support/loopback.h"
#include "tests/support/testsupport.h"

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

// Runs this program again with args and gives back what it printed; false
// when it could not start or failed.
bool RunFresh(std::vector<std::string> args, std::string *text) {
  int out[2];
  if (pipe(out)) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char self[] = "/proc/self/exe";
  std::vector<char *> argv = {self};
  for (std::string &arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, self, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  char buf[256];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
    text->append(buf, static_cast<size_t>(n));
  close(out[0]);
  int wstatus = 0;
  return rc == 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus) &&
         WEXITSTATUS(wstatus) == 0;
}

// Runs one exchange case in a fresh process and reads its line back.
bool Measure(const Case &c, Figures *f) {
  std::string text;
  if (!RunFresh({"--one", std::to_string(c.mib), std::to_string(static_cast<int>(c.kind))}, &text))
    return false;
  return sscanf(text.c_str(), "%d %ld %ld %ld %lf", &f->status, &f->start, &f->peak, &f->logBytes,
                &f->seconds) == 5;
}

// The road: THKQ_ExchangeMsg, then THKQ_DecodeCertRep on the list it gave,
// on the minted fixtures' signer. The shapes of a large answer: the body's
// regInfo text, the body's certOrCRL (a certificates-only message with a
// large certificate, as a CA's certificate or CRL answer is), a large
// certificate the signedData carries beside the signer's, and bytes that are
// no answer at all (refused by the reception).
enum class Shape { kRegInfo, kCertOrCRL, kCarriedCert, kNotAnAnswer };
const char *const kShapeNames[] = {"regInfo text", "certOrCRL", "carried cert", "not an answer"};

struct Road {
  Shape shape;
  size_t mib;
};

struct RoadFigures {
  int exchanged = 0, decoded = 0;
  long answerBytes = 0, start = 0, exchangePeak = 0, peak = 0, entries = 0, largest = 0;
  double seconds = 0;
};

// The answer of one shape whose padding is `pad` bytes.
testca::Bytes MakeAnswer(Shape shape, size_t pad) {
  using thkq::test::FixturePath;
  testca::X509Ptr admin = testca::LoadCert(FixturePath("admin.cert.pem"));
  testca::X509Ptr ca = testca::LoadCert(FixturePath("ca.cert.pem"));
  testca::X509Ptr ra = testca::LoadCert(FixturePath("ra.cert.pem"));
  testca::KeyPtr adminKey = testca::LoadKey(FixturePath("admin.key.pem"));
  testca::KeyPtr caKey = testca::LoadKey(FixturePath("ca.key.pem"));
  if (!admin || !ca || !ra || !adminKey || !caKey) return {};
  if (shape == Shape::kNotAnAnswer) {
    testca::Bytes filler(pad);
    for (size_t i = 0; i < pad; ++i) filler[i] = static_cast<uint8_t>('a' + i % 26);
    return filler;
  }
  testca::Answer a;
  a.trans_id = testca::Bytes(16, 0x42);
  a.recipient_nonce = testca::Bytes(20, 0x24);
  std::vector<X509 *> certs = {admin.get(), ca.get()};
  testca::X509Ptr carried;
  if (shape == Shape::kRegInfo) {
    std::string text = "pad=" + std::string(pad, 'x');
    a.body = testca::Der(0x30, testca::Der(0x04, testca::Bytes(text.begin(), text.end())));
  } else {
    testca::Bytes large =
        thkq::test::LargeCertDer(pad, ca.get(), caKey.get(), ra.get(), "Large Padding", 0x4001);
    if (large.empty()) return {};
    const unsigned char *p = large.data();
    carried.reset(d2i_X509(nullptr, &p, static_cast<long>(large.size())));
    if (!carried) return {};
    std::string note = "note=large";
    testca::Bytes regInfo = testca::Der(0x04, testca::Bytes(note.begin(), note.end()));
    if (shape == Shape::kCertOrCRL) {
      a.body = testca::Der(0x30, testca::Cat({testca::CertsOnly({carried.get()}, nullptr), regInfo}));
    } else {
      a.body = testca::Der(0x30, regInfo);
      certs.push_back(carried.get());
    }
  }
  return testca::WriteAnswer(a, admin.get(), adminKey.get(), certs, ra.get());
}

// Writes the answer of about mib MiB to path: the padding is sized from
// what the answer holds besides it.
bool WriteRoadAnswer(const Road &r, const std::string &path) {
  const size_t target = r.mib * kMiB;
  const size_t overhead = r.shape == Shape::kNotAnAnswer ? 0 : MakeAnswer(r.shape, 1).size() - 1;
  if (overhead >= target) return false;
  const testca::Bytes answer = MakeAnswer(r.shape, target - overhead);
  if (answer.empty()) return false;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(answer.data()), static_cast<std::streamsize>(answer.size()));
  return static_cast<bool>(out);
}

// Peak RSS is counted from here: VmHWM restarts at the present RSS.
void RestartPeak() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

// One road over the answer in path; prints "<exchange status> <decode
// status> <answer bytes> <start RSS KiB> <peak after the exchange KiB>
// <peak KiB> <list entries> <largest value bytes> <seconds>".
int RunRoad(const std::string &path) {
  using thkq::test::FixturePath;
  std::string bytes = thkq::test::ReadFile(path);
  std::string response = std::string(kHead) + "Content-Length: " + std::to_string(bytes.size()) +
                         "\r\n\r\n";
  const size_t answerBytes = bytes.size();
  response.reserve(response.size() + bytes.size());
  response += bytes;
  std::string().swap(bytes);
  thkq::test::LoopbackServer peer(std::move(response));
  thkq::test::TempDir dir;
  const std::string conf = dir.file("ra.conf");
  thkq::test::WriteFile(conf, "certfile " + FixturePath("ra.cert.der") + "\nencCert " +
                                  FixturePath("admin.cert.der") + "\ncaCert " +
                                  FixturePath("ca.cert.der") + "\nrootCert " +
                                  FixturePath("root.cert.der") + "\nkeyfile " +
                                  FixturePath("ra.key.p8.der") + "\npassword " +
                                  thkq::test::ReadFile(FixturePath("ra.key.pass")) + "\n");
  THKQ_SetDebugLog(nullptr, nullptr);
  std::string timer = "5";
  THKQ_NAME request[] = {{const_cast<char *>("csr"), const_cast<char *>("MAA=")},
                         {const_cast<char *>("connection_timer"), timer.data()},
                         {nullptr, nullptr}};
  RestartPeak();
  RoadFigures f;
  f.start = StatusKiB("VmRSS:");
  const auto began = std::chrono::steady_clock::now();
  THKQ_NAME *exchanged = nullptr, *decoded = nullptr;
  f.exchanged = THKQ_ExchangeMsg("/pki", "127.0.0.1", peer.port(), request, &exchanged);
  f.exchangePeak = StatusKiB("VmHWM:");
  f.decoded = THKQ_DecodeCertRep(exchanged, &decoded, nullptr, conf.c_str(), nullptr);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
  f.peak = StatusKiB("VmHWM:");
  for (THKQ_NAME *e = decoded; e && e->name; ++e) {
    ++f.entries;
    const long len = e->value ? static_cast<long>(std::strlen(e->value)) : 0;
    if (len > f.largest) f.largest = len;
  }
  THKQ_FreeName(&decoded);
  THKQ_FreeName(&exchanged);
  printf("%d %d %ld %ld %ld %ld %ld %ld %.2f\n", f.exchanged, f.decoded,
         static_cast<long>(answerBytes), f.start, f.exchangePeak, f.peak, f.entries, f.largest,
         took.count());
  return 0;
}

bool MeasureRoad(const std::string &path, RoadFigures *f) {
  std::string text;
  if (!RunFresh({"--road", path}, &text)) return false;
  return sscanf(text.c_str(), "%d %d %ld %ld %ld %ld %ld %ld %lf", &f->exchanged, &f->decoded,
                &f->answerBytes, &f->start, &f->exchangePeak, &f->peak, &f->entries, &f->largest,
                &f->seconds) == 9;
}

int ReportRoads() {
  const std::vector<Road> roads = {
      {Shape::kRegInfo, 1},     {Shape::kRegInfo, 16},     {Shape::kRegInfo, 60},
      {Shape::kCertOrCRL, 1},   {Shape::kCertOrCRL, 16},   {Shape::kCertOrCRL, 60},
      {Shape::kCarriedCert, 1}, {Shape::kCarriedCert, 16}, {Shape::kCarriedCert, 60},
      {Shape::kNotAnAnswer, 1}, {Shape::kNotAnAnswer, 16}, {Shape::kNotAnAnswer, 60},
  };
  printf("\nTHKQ_ExchangeMsg then THKQ_DecodeCertRep (Content-Length; each case in a fresh "
         "process)\n");
  printf("%11s  %-14s %7s %7s %10s %10s %10s %8s %7s %10s %8s\n", "answer", "shape", "exch",
         "decode", "peak RSS", "exch rise", "road rise", "rise/ans", "entries", "largest",
         "seconds");
  thkq::test::TempDir dir;
  int failed = 0;
  double worst = 0;  // the largest rise/ans of the answers of 16 MiB and more
  for (const Road &r : roads) {
    const std::string path = dir.file("answer.der");
    RoadFigures f;
    if (!WriteRoadAnswer(r, path) || !MeasureRoad(path, &f)) {
      printf("%7zu MiB  %-14s  (the answer or the measuring process failed)\n", r.mib,
             kShapeNames[static_cast<int>(r.shape)]);
      ++failed;
      continue;
    }
    const double answerMiB = static_cast<double>(f.answerBytes) / kMiB;
    const double rise = (f.peak - f.start) / 1024.0;
    printf("%7.2f MiB  %-14s %#7x %#7x %6.1f MiB %6.1f MiB %6.1f MiB %8.2f %7ld %10ld %8.2f\n",
           answerMiB, kShapeNames[static_cast<int>(r.shape)], static_cast<unsigned>(f.exchanged),
           static_cast<unsigned>(f.decoded), f.peak / 1024.0, (f.exchangePeak - f.start) / 1024.0,
           rise, rise / answerMiB, f.entries, f.largest, f.seconds);
    if (r.mib >= 16 && rise / answerMiB > worst) worst = rise / answerMiB;
  }
  printf("GOAL (<= 3x): every row of 16 MiB and more rises <= 3x the answer size: largest "
         "%.2fx: %s\n",
         worst, !failed && worst <= 3 ? "met" : "NOT met");
  return failed;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 4 && std::strcmp(argv[1], "--one") == 0)
    return RunOne(std::strtoul(argv[2], nullptr, 10), static_cast<Kind>(std::atoi(argv[3])));
  if (argc == 3 && std::strcmp(argv[1], "--road") == 0) return RunRoad(argv[2]);
  // One answer of a road case written to a file, for a heap profiler's
  // run of --road.
  if (argc == 5 && std::strcmp(argv[1], "--write") == 0)
    return WriteRoadAnswer({static_cast<Shape>(std::atoi(argv[2])), std::strtoul(argv[3], nullptr, 10)},
                           argv[4])
               ? 0
               : 1;
  // The decode road alone.
  if (argc == 2 && std::strcmp(argv[1], "--roads") == 0) return ReportRoads() ? 1 : 0;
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
  failed += ReportRoads();
  return failed ? 1 : 0;
}
