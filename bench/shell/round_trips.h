#pragma once
// Arrival times of the calls of one benchmark command, shared by both
// benchmark programs. The page places each call when the previous one has
// been answered, so the time from one arrival to the next is one round trip
// as the page sees it: the answer crossing back, the promise settling and
// the next call crossing over. It is timed natively because the page's
// clock is coarsened to a millisecond.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <vector>

namespace tarvik::bench {

using BenchClock = std::chrono::steady_clock;

// The last line of a program's report.
inline constexpr std::string_view report_end_line = "round-trips end";

class ArrivalLog {
 public:
  // From any thread; the page's calls of one command never overlap.
  void mark() {
    const BenchClock::time_point now = BenchClock::now();
    std::lock_guard lock(mutex_);
    arrivals_.push_back(now);
  }

  // The last `count` round trips (fewer when fewer were timed), in
  // microseconds, sorted.
  std::vector<double> last_round_trips(std::size_t count) const {
    std::lock_guard lock(mutex_);
    std::vector<double> trips;
    const std::size_t first = arrivals_.size() > count + 1 ? arrivals_.size() - count - 1 : 0;
    for (std::size_t i = first + 1; i < arrivals_.size(); ++i)
      trips.push_back(std::chrono::duration<double, std::micro>(arrivals_[i] - arrivals_[i - 1]).count());
    std::sort(trips.begin(), trips.end());
    return trips;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<BenchClock::time_point> arrivals_;
};

// Nearest-rank percentile of sorted values (0 when there are none).
inline double percentile(const std::vector<double>& sorted, double fraction) {
  if (sorted.empty()) return 0;
  const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

inline double median(const std::vector<double>& sorted) {
  if (sorted.empty()) return 0;
  const std::size_t middle = sorted.size() / 2;
  return sorted.size() % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// "round-trip <name> calls=<n> median_us=<m> p95_us=<p>" on standard output.
inline void print_round_trips(std::string_view name, const ArrivalLog& log, std::size_t calls) {
  const std::vector<double> trips = log.last_round_trips(calls);
  std::printf("round-trip %.*s calls=%zu median_us=%.1f p95_us=%.1f\n", static_cast<int>(name.size()), name.data(),
              trips.size(), median(trips), percentile(trips, 0.95));
  std::fflush(stdout);
}

inline void print_report_end() {
  std::printf("%.*s\n", static_cast<int>(report_end_line.size()), report_end_line.data());
  std::fflush(stdout);
}

}  // namespace tarvik::bench
