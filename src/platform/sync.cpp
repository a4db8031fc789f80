#include "platform/sync.h"

#include <algorithm>

namespace tarvik::platform {

Semaphore::Permit& Semaphore::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::exchange(other.owner_, nullptr);
  }
  return *this;
}

void Semaphore::Permit::release() {
  if (owner_ != nullptr) std::exchange(owner_, nullptr)->release_one();
}

void Semaphore::release_one() {
  std::lock_guard lock(mutex_);
  if (waiters_.empty()) {
    ++available_;
    return;
  }
  // Handed straight to the first in line, so nobody can barge in between.
  Waiter* next = waiters_.front();
  waiters_.pop_front();
  next->granted = true;
  next->wake.notify_one();
}

std::optional<Semaphore::Permit> Semaphore::try_acquire() {
  std::lock_guard lock(mutex_);
  if (available_ == 0) return std::nullopt;
  --available_;
  return Permit(*this);
}

Result<Semaphore::Permit> Semaphore::acquire(const CancellationToken& token, Deadline deadline) {
  if (token.is_cancelled()) return make_error("cancelled while waiting for a permit");
  Waiter waiter;
  // Registered before the lock is taken: it runs at once when the token has
  // just fired, and it takes the lock itself.
  const auto wake_on_cancel = token.on_cancel([&] {
    std::lock_guard lock(mutex_);
    waiter.wake.notify_one();
  });
  std::unique_lock lock(mutex_);
  if (available_ > 0) {
    --available_;
    return Permit(*this);
  }
  waiters_.push_back(&waiter);
  const auto done = [&] { return waiter.granted || token.is_cancelled(); };
  if (deadline.is_never())
    waiter.wake.wait(lock, done);
  else
    waiter.wake.wait_until(lock, deadline.time(), done);
  if (waiter.granted) return Permit(*this);
  waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &waiter));
  if (token.is_cancelled()) return make_error("cancelled while waiting for a permit");
  return make_error("timed out waiting for a permit");
}

Result<Semaphore::Permit> Semaphore::acquire_for(Clock::duration timeout) {
  return acquire(CancellationToken(), Deadline::after(timeout));
}

std::size_t Semaphore::available() const {
  std::lock_guard lock(mutex_);
  return available_;
}

std::size_t Semaphore::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

}  // namespace tarvik::platform
