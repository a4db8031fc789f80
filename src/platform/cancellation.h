#pragma once
// Cooperative cancellation: a shareable one-way signal that any thread may
// fire and every blocking primitive of the platform layer honours.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/result.h"

namespace tarvik::platform {

class CancellationToken {
 public:
  // A fresh token that is not cancelled.
  CancellationToken();

  // Fires the signal: wakes every waiter, runs every registered callback
  // once and cancels every child. Later calls do nothing.
  void cancel() const;
  bool is_cancelled() const;

  // Blocks until the token fires or the time passes; true when it fired.
  bool wait_for(std::chrono::steady_clock::duration timeout) const;
  void wait() const;

  // A token that fires when this one does (and can also be fired alone).
  CancellationToken child() const;

  // A descriptor that becomes readable once the token fires, for poll()
  // loops over sockets and pipes. Owned by the token; never read from it.
  // Made at the first call, which fails ("too many open files") when the
  // system has none to give; a later call tries again.
  Result<int> poll_fd() const;

  class Registration;
  // Runs `callback` once when the token fires (at once, on this thread, if it
  // already has). Dropping the registration unregisters the callback; after
  // that returns the callback is not running and will not run.
  [[nodiscard]] Registration on_cancel(std::function<void()> callback) const;

  struct State;

 private:
  explicit CancellationToken(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

class CancellationToken::Registration {
 public:
  Registration() = default;
  Registration(Registration&& other) noexcept;
  Registration& operator=(Registration&& other) noexcept;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration();

 private:
  friend class CancellationToken;
  Registration(std::weak_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
  void reset();

  std::weak_ptr<State> state_;
  std::uint64_t id_ = 0;
};

}  // namespace tarvik::platform
