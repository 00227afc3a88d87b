// Runs the registered benchmarks and prints one line with the time of ours
// over the time of the floor measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    // With repetitions, the median stands for the benchmark.
    for (const Run &r : runs) {
      if (r.run_type == Run::RT_Iteration || r.aggregate_name == "median") {
        times_[r.run_name.str()] = r.GetAdjustedRealTime();
        cpuTimes_[r.run_name.str()] = r.GetAdjustedCPUTime();
        auto c = r.counters.find("ratio");
        if (c != r.counters.end()) byTurns_[r.run_name.str()] = c->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // A run's real time in its own unit, or a negative value when it did not run.
  double Time(const std::string &name) const {
    auto t = times_.find(name);
    return t == times_.end() ? -1 : t->second;
  }
  // The same in CPU time of the running thread (steadier on a busy machine).
  double CpuTime(const std::string &name) const {
    auto t = cpuTimes_.find(name);
    return t == cpuTimes_.end() ? -1 : t->second;
  }
  // ours / theirs, or a negative value when either did not run.
  double Ratio(const std::string &ours, const std::string &theirs) const {
    auto a = times_.find(ours), b = times_.find(theirs);
    if (a == times_.end() || b == times_.end() || b->second <= 0) return -1;
    return a->second / b->second;
  }
  // The "ratio" counter of a run made with ByTurns, or a negative value.
  double ByTurns(const std::string &name) const {
    auto t = byTurns_.find(name);
    return t == byTurns_.end() ? -1 : t->second;
  }

 private:
  std::map<std::string, double> times_;
  std::map<std::string, double> cpuTimes_;
  std::map<std::string, double> byTurns_;
};

// Ours and the floor by turns in one benchmark, each call timed on its own
// and the order swapped every round: the machine's other load then falls on
// both alike, where separate runs differ by more than the gap. Sets the
// counter "ratio" (ours over the floor). Each step answers false on failure.
template <typename Ours, typename Floor>
void ByTurns(benchmark::State &state, Ours ours, Floor floor) {
  using Clock = std::chrono::steady_clock;
  Clock::duration spentOurs{}, spentFloor{};
  bool oursFirst = true;
  for (auto _ : state) {
    bool ok = true;
    for (int i = 0; i < 2; ++i) {
      const bool mine = (i == 0) == oursFirst;
      const auto t0 = Clock::now();
      ok = (mine ? ours() : floor()) && ok;
      (mine ? spentOurs : spentFloor) += Clock::now() - t0;
    }
    if (!ok) {
      state.SkipWithError("a step failed");
      return;
    }
    oursFirst = !oursFirst;
  }
  const double o = std::chrono::duration<double>(spentOurs).count();
  const double f = std::chrono::duration<double>(spentFloor).count();
  if (o > 0 && f > 0) state.counters["ratio"] = o / f;
}

// label is a printf format taking the ratio as its one double. With a
// byTurns run named, its ratio is printed after the label's line as well;
// more, when given, prints further lines from the runs.
inline int RunWithRatio(int argc, char **argv, const std::string &ours,
                        const std::string &theirs, const char *label,
                        const std::string &byTurns = "",
                        const std::function<void(const RatioReporter &)> &more = nullptr) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double r = reporter.Ratio(ours, theirs);
  if (r >= 0) std::printf(label, r);
  double t = byTurns.empty() ? -1 : reporter.ByTurns(byTurns);
  if (t >= 0) std::printf("  the same by turns in one run (%s): %.2fx\n", byTurns.c_str(), t);
  if (more) more(reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
