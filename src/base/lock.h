#pragma once
// A value behind a mutex that stays refused once a holder failed with it: the
// value may be half-updated, so nobody gets to see it again in this run.

#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "base/result.h"

namespace tarvik {

namespace detail {
template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<Result<T>> : std::true_type {};
}  // namespace detail

template <class T>
class Locked {
 public:
  // Access to the value while the lock is held; releases it when destroyed.
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;

    ~Guard() {
      // Unwinding past a live guard means its holder failed part-way.
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

    // Marks the value as no longer trustworthy: every later lock() fails.
    void poison() const { owner_->poisoned_ = true; }

   private:
    friend class Locked;
    Guard(Locked& owner, std::unique_lock<std::mutex> lock)
        : owner_(&owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}

    Locked* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  // `failure_text` is the error every lock() returns once poisoned; `args`
  // construct the value.
  template <class... Args>
  explicit Locked(std::string failure_text, Args&&... args)
      : failure_text_(std::move(failure_text)), value_(std::forward<Args>(args)...) {}

  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  // Waits for the lock. Not recursive: a thread holding a guard must not call
  // lock() or with_lock() on the same object again.
  Result<Guard> lock() {
    std::unique_lock<std::mutex> lock;
    try {
      lock = std::unique_lock(mutex_);
    } catch (const std::exception&) {
      return make_error(failure_text_);
    }
    if (poisoned_) return make_error(failure_text_);
    return Guard(*this, std::move(lock));
  }

  // Runs f(T&) under the lock and returns its result: Status for void,
  // f's own Result when it returns one, else Result of its value. An exception
  // from f poisons the lock and comes back as an error with its what() text;
  // an error f returns leaves the lock usable.
  template <class F>
  auto with_lock(F&& f) -> std::conditional_t<detail::is_result<std::invoke_result_t<F, T&>>::value,
                                              std::invoke_result_t<F, T&>, Result<std::invoke_result_t<F, T&>>> {
    using R = std::invoke_result_t<F, T&>;
    static_assert(!std::is_reference_v<R>, "a reference to the value must not outlive the lock");
    Result<Guard> guard = lock();
    if (!guard) return std::move(guard).error();
    try {
      if constexpr (std::is_void_v<R>) {
        std::invoke(std::forward<F>(f), **guard);
        return ok();
      } else {
        return std::invoke(std::forward<F>(f), **guard);
      }
    } catch (const std::exception& e) {
      guard->poison();
      return make_error(e.what());
    } catch (...) {
      guard->poison();
      return make_error(failure_text_);
    }
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
  const std::string failure_text_;
  T value_;
};

}  // namespace tarvik
