// Ours against a floor by turns in one benchmark, timed on the CPU time of
// the running thread, and the reporter that prints the ratios.
#pragma once

#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace bench {

// CPU time of the calling thread, in seconds. Other engineers' load on the
// machine moves wall time by several per cent, this by under one.
inline double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// What one side of a by-turns run spent.
struct Spent {
  double cpu = 0, wall = 0;
};

// Runs step `calls` times and adds its CPU and wall time to *spent; false
// when a call fails.
template <typename Step>
bool Timed(Spent *spent, Step &step, int calls) {
  using Clock = std::chrono::steady_clock;
  const double c0 = ThreadCpuSeconds();
  const auto w0 = Clock::now();
  bool ok = true;
  for (int i = 0; i < calls; ++i) ok = step() && ok;
  spent->wall += std::chrono::duration<double>(Clock::now() - w0).count();
  spent->cpu += ThreadCpuSeconds() - c0;
  return ok;
}

// Ours and the floor by turns in one benchmark, each side timed on its own
// (`calls` calls at a time, so that reading the clocks stays small beside
// steps of a few microseconds) and the order swapped every round: the
// machine's other load then falls on both alike. Counters: "cpu_ratio"
// (ours over the floor in thread CPU time, the figure to quote), "ratio"
// (the same in wall time), "ours_cpu_us" and "floor_cpu_us" (per call).
// Each step answers false on failure.
template <typename Ours, typename Floor>
void ByTurns(benchmark::State &state, Ours ours, Floor floor, int calls = 1) {
  Spent o, f;
  bool oursFirst = true;
  for (auto _ : state) {
    bool ok = true;
    for (int i = 0; i < 2; ++i) {
      const bool mine = (i == 0) == oursFirst;
      ok = (mine ? Timed(&o, ours, calls) : Timed(&f, floor, calls)) && ok;
    }
    if (!ok) {
      state.SkipWithError("a step failed");
      return;
    }
    oursFirst = !oursFirst;
  }
  const double n = static_cast<double>(state.iterations()) * calls;
  if (o.cpu > 0 && f.cpu > 0) state.counters["cpu_ratio"] = o.cpu / f.cpu;
  if (o.wall > 0 && f.wall > 0) state.counters["ratio"] = o.wall / f.wall;
  if (n > 0) {
    state.counters["ours_cpu_us"] = o.cpu / n * 1e6;
    state.counters["floor_cpu_us"] = f.cpu / n * 1e6;
  }
}

// The text of a ratio line whose two sides do unlike work: why, in the
// line itself, so that nobody reads the ratio as our overhead. Such a line
// never carries a goal (PrintByTurns refuses one).
inline std::string Unlike(const std::string &what, const std::string &why) {
  return what + " [unlike work: " + why + "]";
}

// The text of a budget line: a goal on a ratio whose sides differ by design
// (a whole export call against the bare cryptography of what it makes). The
// line says what ours does beyond the floor, so that the figure is read as a
// cost bound, not as our overhead on equal work.
inline std::string Budget(const std::string &goal, const std::string &what,
                          const std::string &beyond) {
  return "GOAL (" + goal + ", a budget): " + what + " [not equal work: " + beyond + "]";
}

// Whether a line's text both names unlike work and carries a goal.
inline bool GoalOnUnlikeWork(const std::string &text) {
  if (text.find("unlike work") == std::string::npos) return false;
  for (const char *mark : {"GOAL", "goal", "aim:"})
    if (text.find(mark) != std::string::npos) return true;
  return false;
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    // With repetitions, the median stands for the benchmark.
    for (const Run &r : runs) {
      if (r.run_type == Run::RT_Iteration || r.aggregate_name == "median") {
        const std::string name = r.run_name.str();
        times_[name] = r.GetAdjustedRealTime();
        cpuTimes_[name] = r.GetAdjustedCPUTime();
        for (const auto &[key, counter] : r.counters) counters_[name][key] = counter.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // A run's real time in its own unit, or a negative value when it did not run.
  double Time(const std::string &name) const { return Find(times_, name); }
  // The same in CPU time of the running thread.
  double CpuTime(const std::string &name) const { return Find(cpuTimes_, name); }
  // A counter of a run, or a negative value.
  double Counter(const std::string &name, const std::string &counter) const {
    auto run = counters_.find(name);
    return run == counters_.end() ? -1 : Find(run->second, counter);
  }
  // Thread-CPU-time ratio of a run made with ByTurns, or a negative value.
  double ByTurns(const std::string &name) const { return Counter(name, "cpu_ratio"); }

  // One line for a ByTurns run: "<what>: 1.043x by turns on thread CPU
  // time (wall 1.051x; ours 3.02 us, floor 2.90 us CPU a call)". False when
  // the run did not report.
  bool PrintByTurns(const std::string &name, const std::string &what) const {
    const double cpu = ByTurns(name);
    if (cpu < 0) return false;
    if (GoalOnUnlikeWork(what)) {
      std::printf("%s: not printed: a line of unlike work carries no goal\n", what.c_str());
      return false;
    }
    const double ours = Counter(name, "ours_cpu_us"), floor = Counter(name, "floor_cpu_us");
    // Four significant digits: small ratios keep theirs (0.004712x, not 0.005x).
    std::printf("%s: %.4gx by turns on thread CPU time (wall %.4gx", what.c_str(), cpu,
                Counter(name, "ratio"));
    if (ours >= 0 && floor >= 0) std::printf("; ours %.4g us, floor %.4g us CPU a call", ours, floor);
    std::printf(")\n");
    return true;
  }

 private:
  static double Find(const std::map<std::string, double> &m, const std::string &key) {
    auto t = m.find(key);
    return t == m.end() ? -1 : t->second;
  }
  std::map<std::string, double> times_;
  std::map<std::string, double> cpuTimes_;
  std::map<std::string, std::map<std::string, double>> counters_;
};

// Runs the registered benchmarks, then prints a line for each (ByTurns run,
// what it compares) pair and calls more, when given, for further lines.
inline int RunWithRatios(int argc, char **argv,
                         const std::vector<std::pair<std::string, std::string>> &lines,
                         const std::function<void(const RatioReporter &)> &more = nullptr) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  for (const auto &[run, what] : lines) reporter.PrintByTurns(run, what);
  if (more) more(reporter);
  benchmark::Shutdown();
  return 0;
}

// The older form, kept for benchmarks that print a ratio of separate runs:
// label is a printf format taking the ratio of the runs ours and theirs;
// with a ByTurns run named, its line follows.
inline int RunWithRatio(int argc, char **argv, const std::string &ours,
                        const std::string &theirs, const char *label,
                        const std::string &byTurns = "",
                        const std::function<void(const RatioReporter &)> &more = nullptr) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double a = reporter.Time(ours), b = reporter.Time(theirs);
  if (a >= 0 && b > 0) std::printf(label, a / b);
  if (!byTurns.empty()) reporter.PrintByTurns(byTurns, "the same by turns (" + byTurns + ")");
  if (more) more(reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
