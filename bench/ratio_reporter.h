#pragma once
// Google Benchmark's console table, then one line with the ratio of two of
// its benchmarks' real times: ours against the bare baseline beside it.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace tarvik::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // `label` names the ratio, `target` is printed beside it.
  RatioReporter(std::string ours, std::string bare, std::string label, double target)
      : ours_name_(std::move(ours)), bare_name_(std::move(bare)), label_(std::move(label)), target_(target) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.benchmark_name().starts_with(ours_name_)) ours_ = run.GetAdjustedRealTime();
      if (run.benchmark_name().starts_with(bare_name_)) bare_ = run.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (ours_ > 0 && bare_ > 0) std::printf("%s: %.2f (target <= %.1f)\n", label_.c_str(), ours_ / bare_, target_);
  }

 private:
  std::string ours_name_;
  std::string bare_name_;
  std::string label_;
  double target_;
  double ours_ = 0;
  double bare_ = 0;
};

// Runs the benchmarks registered in the program with `reporter`.
inline int run_with(RatioReporter& reporter, int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace tarvik::bench
