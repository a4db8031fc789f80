#pragma once
// Polling for a condition that another thread or process brings about.

#include <chrono>
#include <thread>

namespace tarvik::test_support {

// True once `condition` holds, checked every `step` until `limit` has passed
// and one last time then.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(5),
                std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(step);
  }
  return condition();
}

}  // namespace tarvik::test_support
