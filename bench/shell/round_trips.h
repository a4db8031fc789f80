#pragma once
// Round trips of the calls of one benchmark command, shared by both
// benchmark programs. The page places each call when the previous one has
// been answered, so the time from one arrival to the next is one round trip
// as the page sees it: the answer crossing back, the promise settling and
// the next call crossing over. It is timed natively because the page's
// clock is coarsened to a millisecond. The page's calls come in bursts, one
// series of each command per burst; the first arrival of a series ends no
// round trip.
//
// Between bursts the page asks for its turn ("bench_turn"): the program
// prints `turn_line` and answers once a line arrives on its standard input,
// or at once after its end (run alone: `</dev/null`), so a driver can run
// the bursts of two programs in turns.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace tarvik::bench {

using BenchClock = std::chrono::steady_clock;

// The last line of a program's report.
inline constexpr std::string_view report_end_line = "round-trips end";
// Printed when the page asks for its next turn.
inline constexpr std::string_view turn_line = "turn";

class ArrivalLog {
 public:
  // From any thread; the page's calls of one command never overlap.
  void mark() {
    const BenchClock::time_point now = BenchClock::now();
    std::lock_guard lock(mutex_);
    if (last_ && !series_ended_)
      trips_.push_back(std::chrono::duration<double, std::micro>(now - *last_).count());
    last_ = now;
    series_ended_ = false;
  }

  // The next arrival starts a new series.
  void end_series() {
    std::lock_guard lock(mutex_);
    series_ended_ = true;
  }

  // The last `count` round trips (fewer when fewer were timed), in
  // microseconds, sorted.
  std::vector<double> last_round_trips(std::size_t count) const {
    std::lock_guard lock(mutex_);
    std::vector<double> trips(trips_.end() - static_cast<std::ptrdiff_t>(std::min(count, trips_.size())), trips_.end());
    std::sort(trips.begin(), trips.end());
    return trips;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<BenchClock::time_point> last_;
  bool series_ended_ = false;
  std::vector<double> trips_;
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

inline void print_line(std::string_view line) {
  std::printf("%.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stdout);
}

inline void print_report_end() { print_line(report_end_line); }

}  // namespace tarvik::bench
