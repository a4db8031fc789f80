#pragma once
// Side-by-side rounds: each round measures our side and the bare side once,
// the order alternating from one round to the next so that neither side is
// always the one to meet a warm (or a busy) machine first. The ratio of each
// round is summarised as its median and spread and judged against a target.
//
//   const auto ratios = tarvik::bench::alternate_rounds(9, ours_seconds, bare_seconds);
//   tarvik::bench::report_ratio({"list_notifications, 10,000 rows", 1.0, Better::lower}, ratios);
//
// A side is a callable answering one figure for its run (seconds, bytes per
// second...). The ratio of a round is ours / bare of those figures, so a
// target on times is `Better::lower` and one on throughputs `Better::higher`.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace tarvik::bench {

constexpr int minimum_rounds = 5;

enum class Better { lower, higher };

struct RatioTarget {
  std::string label;
  double limit;
  Better better;
};

struct RatioSummary {
  double median = 0;
  double low = 0;
  double high = 0;
  int rounds = 0;
  bool met = false;
};

// Runs `rounds` rounds (at least `minimum_rounds`), ours first in even rounds
// and bare first in odd ones; answers each round's ours / bare, NaN for a
// round whose bare side measured nothing (it then fails the verdict).
template <class Ours, class Bare>
std::vector<double> alternate_rounds(int rounds, Ours&& ours, Bare&& bare) {
  std::vector<double> ratios;
  for (int round = 0; round < std::max(rounds, minimum_rounds); ++round) {
    double ours_figure = 0;
    double bare_figure = 0;
    if (round % 2 == 0) {
      ours_figure = ours();
      bare_figure = bare();
    } else {
      bare_figure = bare();
      ours_figure = ours();
    }
    ratios.push_back(bare_figure > 0 ? ours_figure / bare_figure : std::numeric_limits<double>::quiet_NaN());
  }
  return ratios;
}

inline double median_of(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Over the rounds that measured something; a round that did not, or no
// round at all, leaves the target not met.
inline RatioSummary summarize(const std::vector<double>& ratios, const RatioTarget& target) {
  RatioSummary summary;
  std::vector<double> measured;
  std::copy_if(ratios.begin(), ratios.end(), std::back_inserter(measured), [](double r) { return std::isfinite(r); });
  if (measured.empty()) return summary;
  summary.median = median_of(measured);
  summary.low = *std::min_element(measured.begin(), measured.end());
  summary.high = *std::max_element(measured.begin(), measured.end());
  summary.rounds = static_cast<int>(measured.size());
  const bool within =
      target.better == Better::lower ? summary.median <= target.limit : summary.median >= target.limit;
  summary.met = within && measured.size() == ratios.size();
  return summary;
}

// One line: "LABEL: median 1.04x (0.98-1.12 over 9 rounds), target <= 1.10x: met".
inline RatioSummary report_ratio(const RatioTarget& target, const std::vector<double>& ratios) {
  const RatioSummary summary = summarize(ratios, target);
  std::printf("%s: median %.3fx (%.3f-%.3f over %d rounds), target %s %.2fx: %s\n", target.label.c_str(),
              summary.median, summary.low, summary.high, summary.rounds,
              target.better == Better::lower ? "<=" : ">=", target.limit, summary.met ? "met" : "NOT MET");
  std::fflush(stdout);
  return summary;
}

}  // namespace tarvik::bench
