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

bool Semaphore::take_available() {
  std::size_t free = available_.load();
  while (free > 0)
    if (available_.compare_exchange_weak(free, free - 1)) return true;
  return false;
}

void Semaphore::pop_front_granted() {
  Waiter* next = waiters_.front();
  waiters_.pop_front();
  waiting_.store(waiters_.size());
  next->granted = true;
  next->wake.notify_one();
}

void Semaphore::grant_available() {
  while (!waiters_.empty() && take_available()) pop_front_granted();
}

void Semaphore::release_one() {
  if (waiting_.load() == 0) {
    available_.fetch_add(1);
    if (waiting_.load() == 0) return;
    // A waiter lined up meanwhile and may have missed this permit.
    std::lock_guard lock(mutex_);
    grant_available();
    return;
  }
  std::lock_guard lock(mutex_);
  if (waiters_.empty()) {
    available_.fetch_add(1);
    return;
  }
  // Handed straight to the first in line, so nobody can barge in between.
  pop_front_granted();
}

std::optional<Semaphore::Permit> Semaphore::try_acquire() {
  if (waiting_.load() > 0 || !take_available()) return std::nullopt;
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
  if (waiters_.empty() && take_available()) return Permit(*this);
  waiters_.push_back(&waiter);
  waiting_.store(waiters_.size());
  grant_available();  // a permit given back before this waiter was counted
  const auto done = [&] { return waiter.granted || token.is_cancelled(); };
  if (deadline.is_never())
    waiter.wake.wait(lock, done);
  else
    waiter.wake.wait_until(lock, deadline.time(), done);
  if (waiter.granted) return Permit(*this);
  waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &waiter));
  waiting_.store(waiters_.size());
  if (token.is_cancelled()) return make_error("cancelled while waiting for a permit");
  return make_error("timed out waiting for a permit");
}

Result<Semaphore::Permit> Semaphore::acquire_for(Clock::duration timeout) {
  return acquire(CancellationToken(), Deadline::after(timeout));
}

std::size_t Semaphore::available() const { return available_.load(); }

std::size_t Semaphore::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

}  // namespace tarvik::platform
