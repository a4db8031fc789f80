#pragma once
// Independent work over a range of indexes split in runs run side by side:
// the calling thread takes the first run and the blocking pool the others,
// and a run no pool thread has begun when the caller is free is the
// caller's too, so every run is run once even when the pool cannot start a
// thread. For work whose answer does not depend on the thread or the order
// (each run writes only its own slots).

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <vector>

#include "platform/runtime.h"

namespace tarvik::platform {

// Calls run(begin, end) for consecutive runs of [0, count), at most
// `max_runs` of them and none shorter than `min_run` but the whole range;
// returns once every run has returned. `run` must not throw.
template <class Run>
void for_each_run(std::size_t count, std::size_t min_run, std::size_t max_runs, const Run& run) {
  const std::size_t runs = std::clamp<std::size_t>(count / std::max<std::size_t>(min_run, 1), 1, max_runs);
  if (runs <= 1) {
    if (count > 0) run(std::size_t{0}, count);
    return;
  }
  std::vector<std::atomic<bool>> begun(runs);
  const auto run_once = [&](std::size_t part) {
    if (begun[part].exchange(true)) return;
    run(count * part / runs, count * (part + 1) / runs);
  };
  std::vector<TaskHandle<void>> helpers;
  helpers.reserve(runs - 1);
  for (std::size_t part = 1; part < runs; ++part) helpers.push_back(spawn_blocking([&run_once, part] { run_once(part); }));
  for (std::size_t part = 0; part < runs; ++part) run_once(part);
  for (TaskHandle<void>& helper : helpers) (void)helper.join();
}

}  // namespace tarvik::platform
