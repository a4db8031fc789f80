#pragma once
// Synchronisation for tasks that block: a fair semaphore whose waits honour
// tokens and deadlines, a one-in-flight flag, a once-initialised cell and a
// poisoning lock whose waits can be cancelled.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "base/lock.h"
#include "base/result.h"
#include "platform/cancellation.h"
#include "platform/timer.h"

namespace tarvik::platform {

// A counting semaphore that hands permits out in arrival order: a waiter
// is never overtaken by a later one, nor by try_acquire().
class Semaphore {
 public:
  // One permit; given back to the semaphore when dropped. Must not outlive it.
  class [[nodiscard]] Permit {
   public:
    Permit(Permit&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Permit& operator=(Permit&& other) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { release(); }

   private:
    friend class Semaphore;
    explicit Permit(Semaphore& owner) : owner_(&owner) {}
    void release();
    Semaphore* owner_;
  };

  explicit Semaphore(std::size_t permits) : available_(permits) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // A permit at once, or none when all are taken or others are waiting.
  std::optional<Permit> try_acquire();
  // Waits in line; fails with "cancelled while waiting for a permit" when the
  // token fires first (also when it already had) or "timed out waiting for a
  // permit" when the deadline passes first.
  Result<Permit> acquire(const CancellationToken& token, Deadline deadline = Deadline::never());
  Result<Permit> acquire_for(Clock::duration timeout);

  std::size_t available() const;
  std::size_t waiting() const;

 private:
  struct Waiter {
    std::condition_variable wake;
    bool granted = false;
  };
  void release_one();
  // Takes one of the available permits, without the lock.
  bool take_available();
  // Under the lock: hands permits that came free while a waiter lined up
  // to the waiters in order.
  void grant_available();
  void pop_front_granted();

  // Taking and giving back a permit while nobody waits touch only the two
  // atomics: every HTTP request of the process takes one, from any thread.
  // A waiter counts itself in waiting_ before it looks for a free permit, and
  // a releaser adds its permit before it looks for waiters (both in the
  // single total order), so one of them always sees the other.
  std::atomic<std::size_t> available_;
  std::atomic<std::size_t> waiting_{0};  // waiters_.size(), written under mutex_
  mutable std::mutex mutex_;
  std::deque<Waiter*> waiters_;  // guarded by mutex_; front is served first
};

// Lets one operation of a kind run at a time: try_begin() hands out the
// single guard, or nothing while it is out.
class OneInFlight {
 public:
  class [[nodiscard]] Guard {
   public:
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() {
      if (owner_ != nullptr) owner_->busy_.store(false, std::memory_order_release);
    }

   private:
    friend class OneInFlight;
    explicit Guard(OneInFlight& owner) : owner_(&owner) {}
    OneInFlight* owner_;
  };

  std::optional<Guard> try_begin() {
    if (busy_.exchange(true, std::memory_order_acquire)) return std::nullopt;
    return Guard(*this);
  }
  bool in_flight() const { return busy_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> busy_{false};
};

namespace detail {
// The value type a callable yields: T for both T and Result<T>.
template <class R>
struct unwrapped {
  using type = R;
};
template <class T>
struct unwrapped<Result<T>> {
  using type = T;
};
template <class R>
using unwrapped_t = typename unwrapped<R>::type;

// Runs f, turning a Result it returns, a plain value and an exception alike
// into a Result.
template <class F, class... Args>
auto invoke_catching(F&& f, Args&&... args) -> Result<unwrapped_t<std::invoke_result_t<F, Args...>>> {
  using R = std::invoke_result_t<F, Args...>;
  try {
    if constexpr (std::is_void_v<R>) {
      std::invoke(std::forward<F>(f), std::forward<Args>(args)...);
      return ok();
    } else {
      return std::invoke(std::forward<F>(f), std::forward<Args>(args)...);
    }
  } catch (const std::exception& e) {
    return make_error(e.what());
  } catch (...) {
    return make_error("unknown exception");
  }
}
}  // namespace detail

// A value set at most once, then shared read-only for the rest of its life.
template <class T>
class OnceCell {
 public:
  OnceCell() = default;
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;

  // The value, or nullptr until it is set.
  const T* get() const {
    return state_.load(std::memory_order_acquire) == filled ? &*value_ : nullptr;
  }

  // The value, made by `init` (returning T or Result<T>) when the cell is
  // empty. Concurrent callers wait for the first; if its init fails (an error
  // or an exception), that caller gets the error and the cell stays empty, so
  // the next caller in runs its own init. `init` must not use this cell.
  template <class F>
  Result<const T*> get_or_init(F&& init) {
    if (const T* value = get()) return value;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return state_.load() != filling; });
    if (state_.load() == filled) return &*value_;
    state_.store(filling);
    lock.unlock();
    Result<T> made = detail::invoke_catching(std::forward<F>(init));
    lock.lock();
    if (made) {
      value_.emplace(std::move(made).value());
      state_.store(filled, std::memory_order_release);
    } else {
      state_.store(empty);
    }
    changed_.notify_all();
    if (!made) return std::move(made).error();
    return &*value_;
  }

  // Fills an empty cell (after any init in progress has ended); fails with
  // "value is already set" otherwise.
  Status set(T value) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return state_.load() != filling; });
    if (state_.load() == filled) return make_error("value is already set");
    value_.emplace(std::move(value));
    state_.store(filled, std::memory_order_release);
    changed_.notify_all();
    return ok();
  }

 private:
  enum State { empty, filling, filled };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<State> state_{empty};  // changed under mutex_; read without it by get()
  std::optional<T> value_;           // written once, before state_ becomes filled
};

// A Locked<T> for state held across blocking work: waiting for it honours a
// token and a deadline, and waiters get it in arrival order. The poisoning
// rule is Locked's own: a holder that fails leaves it refused for good.
template <class T>
class CancellableLocked {
 public:
  class Guard {
   public:
    T& operator*() const { return *inner_; }
    T* operator->() const { return &*inner_; }
    void poison() const { inner_.poison(); }

   private:
    friend class CancellableLocked;
    Guard(Semaphore::Permit turn, typename Locked<T>::Guard inner)
        : turn_(std::move(turn)), inner_(std::move(inner)) {}
    Semaphore::Permit turn_;             // released after the lock below
    typename Locked<T>::Guard inner_;
  };

  template <class... Args>
  explicit CancellableLocked(std::string failure_text, Args&&... args)
      : failure_text_(failure_text), value_(std::move(failure_text), std::forward<Args>(args)...) {}

  // Fails with the failure text once poisoned, or with the failure text and
  // ": cancelled" / ": timed out" when the wait ends first.
  Result<Guard> lock() { return lock(CancellationToken()); }
  Result<Guard> lock(const CancellationToken& token, Deadline deadline = Deadline::never()) {
    Result<Semaphore::Permit> turn = turn_.acquire(token, deadline);
    if (!turn) return make_error(failure_text_ + (token.is_cancelled() ? ": cancelled" : ": timed out"));
    // Only the holder of the turn ever locks the value, so this never waits.
    Result<typename Locked<T>::Guard> inner = value_.lock();
    if (!inner) return std::move(inner).error();
    return Guard(std::move(turn).value(), std::move(inner).value());
  }

  // Runs f(T&) under the lock with Locked::with_lock's rules for results and
  // exceptions (an exception poisons the lock and becomes an error).
  template <class F>
  auto with_lock(const CancellationToken& token, F&& f) {
    using R = decltype(value_.with_lock(std::forward<F>(f)));
    Result<Semaphore::Permit> turn = turn_.acquire(token);
    if (!turn) return R(make_error(failure_text_ + ": cancelled"));
    return value_.with_lock(std::forward<F>(f));
  }

 private:
  const std::string failure_text_;
  Semaphore turn_{1};
  Locked<T> value_;
};

}  // namespace tarvik::platform
