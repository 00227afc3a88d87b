// b64tool against `openssl base64 -d` on the same 100 MB of Base64 (75 MB of
// random bytes in lines of 64, as `openssl base64` writes them): each
// program reads the file on its standard input and writes to /dev/null,
// by turns, the order swapped every round. The figure is the CPU time of
// the child (user + system, from wait4), which other load on the machine
// moves far less than wall time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/ratio.h"

extern char **environ;

namespace {

constexpr size_t kRawSize = 75'000'000;

// The raw bytes, and the file of their Base64 text (removed at exit).
struct Text {
  std::string raw, path;
  Text() {
    std::mt19937_64 gen(64);
    raw.resize(kRawSize);
    for (size_t i = 0; i < kRawSize; i += 8) {
      const unsigned long long w = gen();
      std::memcpy(&raw[i], &w, std::min<size_t>(8, kRawSize - i));
    }
    std::string text(kRawSize / 48 * 65 + 200, '\0');
    EVP_ENCODE_CTX *ctx = EVP_ENCODE_CTX_new();
    int n = 0, tail = 0;
    EVP_EncodeInit(ctx);
    // Update takes an int length: feed it a line-aligned slice at a time.
    size_t done = 0, written = 0;
    while (done < kRawSize) {
      const size_t slice = std::min<size_t>(48 << 20, kRawSize - done);
      if (EVP_EncodeUpdate(ctx, reinterpret_cast<unsigned char *>(&text[written]), &n,
                           reinterpret_cast<const unsigned char *>(&raw[done]), static_cast<int>(slice)) != 1)
        std::abort();
      done += slice;
      written += static_cast<size_t>(n);
    }
    EVP_EncodeFinal(ctx, reinterpret_cast<unsigned char *>(&text[written]), &tail);
    EVP_ENCODE_CTX_free(ctx);
    text.resize(written + static_cast<size_t>(tail));
    std::string name = (std::filesystem::temp_directory_path() / "b64bench.XXXXXX").string();
    const int fd = mkstemp(name.data());
    if (fd < 0) std::abort();
    path = name;
    for (size_t off = 0; off < text.size();) {
      const ssize_t w = write(fd, text.data() + off, text.size() - off);
      if (w <= 0) std::abort();
      off += static_cast<size_t>(w);
    }
    close(fd);
  }
  ~Text() { std::remove(path.c_str()); }
  Text(const Text &) = delete;
  Text &operator=(const Text &) = delete;
};

const Text &T() {
  static const Text t;
  return t;
}

struct Child {
  bool ok = false;
  double cpu = 0, user = 0, sys = 0, wall = 0;
};

// Runs argv with the text file on standard input and standard output to
// `out`; its CPU time from wait4.
Child RunOn(const std::vector<std::string> &argv, const char *out) {
  Child c;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, T().path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char *> args;
  for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const auto w0 = std::chrono::steady_clock::now();
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return c;
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) != pid) return c;
  c.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
  c.user = static_cast<double>(ru.ru_utime.tv_sec) + static_cast<double>(ru.ru_utime.tv_usec) * 1e-6;
  c.sys = static_cast<double>(ru.ru_stime.tv_sec) + static_cast<double>(ru.ru_stime.tv_usec) * 1e-6;
  c.cpu = c.user + c.sys;
  c.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return c;
}

const std::vector<std::string> kOurs = {B64TOOL_PATH};
const std::vector<std::string> kOpenssl = {"openssl", "base64", "-d"};

// Both decode the file to the raw bytes: equal work, checked once.
bool SameOutput() {
  const std::string out = T().path + ".out";
  bool same = true;
  for (const auto *argv : {&kOurs, &kOpenssl}) {
    std::ifstream f;
    std::ostringstream got;
    same = same && RunOn(*argv, out.c_str()).ok;
    f.open(out, std::ios::binary);
    got << f.rdbuf();
    same = same && got.str() == T().raw;
  }
  std::remove(out.c_str());
  return same;
}

std::string LoadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string one;
  f >> one;
  return one.empty() ? "?" : one;
}

void BM_B64toolVsOpenssl(benchmark::State &state) {
  if (!SameOutput()) {
    state.SkipWithError("b64tool and openssl base64 -d do not both decode the file to its bytes");
    return;
  }
  Child ours, floor;
  bool oursFirst = true;
  for (auto _ : state) {
    double wall = 0;
    for (int i = 0; i < 2; ++i) {
      const bool mine = (i == 0) == oursFirst;
      const Child c = RunOn(mine ? kOurs : kOpenssl, "/dev/null");
      if (!c.ok) {
        state.SkipWithError(mine ? "b64tool failed" : "openssl base64 -d failed");
        return;
      }
      Child &sum = mine ? ours : floor;
      sum.cpu += c.cpu;
      sum.user += c.user;
      sum.sys += c.sys;
      sum.wall += c.wall;
      wall += c.wall;
    }
    state.SetIterationTime(wall);
    oursFirst = !oursFirst;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["cpu_ratio"] = ours.cpu / floor.cpu;
  state.counters["ratio"] = ours.wall / floor.wall;
  state.counters["ours_user_s"] = ours.user / n;
  state.counters["ours_sys_s"] = ours.sys / n;
  state.counters["floor_user_s"] = floor.user / n;
  state.counters["floor_sys_s"] = floor.sys / n;
}
BENCHMARK(BM_B64toolVsOpenssl)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  const std::string loadBefore = LoadAverage();
  T();
  return bench::RunWithRatios(argc, argv, {}, [&](const bench::RatioReporter &r) {
    const std::string run = "BM_B64toolVsOpenssl/iterations:5/manual_time";
    const double ratio = r.Counter(run, "cpu_ratio");
    if (ratio < 0) return;
    const double ou = r.Counter(run, "ours_user_s"), os = r.Counter(run, "ours_sys_s");
    const double fu = r.Counter(run, "floor_user_s"), fs = r.Counter(run, "floor_sys_s");
    std::printf("b64tool / openssl base64 -d, %.1f MB of Base64 from a file to /dev/null: %.3gx "
                "by turns on the child's CPU time (wall %.3gx); b64tool %.3f s (user %.3f, sys "
                "%.3f), openssl %.3f s (user %.3f, sys %.3f) a run; load (1 min) %s before, %s "
                "after\n",
                static_cast<double>(std::filesystem::file_size(T().path)) / 1e6, ratio,
                r.Counter(run, "ratio"), ou + os, ou, os, fu + fs, fu, fs, loadBefore.c_str(),
                LoadAverage().c_str());
    std::printf("GOAL (<= 2x): b64tool / openssl base64 -d CPU time %.3gx: %s\n", ratio,
                ratio <= 2 ? "met" : "NOT met");
  });
}
