// Runs the registered benchmarks and prints one line with the time of ours
// over the time of the floor measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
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

 private:
  std::map<std::string, double> times_;
  std::map<std::string, double> cpuTimes_;
};

// label is a printf format taking the ratio as its one double.
inline int RunWithRatio(int argc, char **argv, const std::string &ours,
                        const std::string &theirs, const char *label) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double r = reporter.Ratio(ours, theirs);
  if (r >= 0) std::printf(label, r);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
