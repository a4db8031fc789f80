/*
 * Copies of a token share one State, whose flag is set once and never cleared. cancel sets it,
 * wakes waiters through the condition variable and poll loops through an eventfd, then runs the
 * callbacks one at a time on its own thread. A child has its own State, tied to the parent by a
 * callback registered there.
 */
#include "platform/cancellation.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/descriptors.h"

namespace tarvik::platform {

struct CancellationToken::State {
  std::atomic<bool> cancelled{false};
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  // Ids start at 1, which leaves 0 to mean no registration, or no callback running.
  std::uint64_t next_id = 1;
  // The callback being run by cancel(), and the thread running it, so that
  // unregistering waits for it (unless it unregisters itself).
  std::uint64_t running_id = 0;
  std::thread::id running_thread;
  int event_fd = -1;
  // A child's callback on its parent, removed when the child goes away.
  Registration parent_link;

  ~State() {
    if (event_fd >= 0) ::close(event_fd);
  }
};

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

void CancellationToken::cancel() const {
  std::unique_lock lock(state_->mutex);
  // Set under the mutex, so a waiter cannot test the flag and then miss the notification. A second
  // caller returns here, perhaps while the first is still running callbacks.
  if (state_->cancelled.exchange(true)) return;
  if (state_->event_fd >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(state_->event_fd, &one, sizeof one);
  }
  state_->changed.notify_all();
  while (!state_->callbacks.empty()) {
    // Taking the node out of the map keeps the callback alive while it runs, even if it drops its
    // own registration.
    auto node = state_->callbacks.extract(state_->callbacks.begin());
    state_->running_id = node.key();
    state_->running_thread = std::this_thread::get_id();
    // The callback may register or unregister on this token, which takes the same mutex. The map
    // can change meanwhile, so the loop starts from begin() each time.
    lock.unlock();
    node.mapped()();
    lock.lock();
    state_->running_id = 0;
    state_->changed.notify_all();
  }
}

bool CancellationToken::is_cancelled() const { return state_->cancelled.load(std::memory_order_acquire); }

bool CancellationToken::wait_for(std::chrono::steady_clock::duration timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->cancelled.load(); });
}

void CancellationToken::wait() const {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return state_->cancelled.load(); });
}

CancellationToken CancellationToken::child() const {
  CancellationToken child_token;
  // The parent holds the child only weakly; the child's link unregisters
  // from the parent when the child goes away.
  std::weak_ptr<State> weak = child_token.state_;
  // If the parent has already fired, this runs at once and the child is returned cancelled, with
  // an empty link.
  auto link = on_cancel([weak] {
    if (auto state = weak.lock()) CancellationToken(state).cancel();
  });
  child_token.state_->parent_link = std::move(link);
  return child_token;
}

Result<int> CancellationToken::poll_fd() const {
  std::lock_guard lock(state_->mutex);
  if (state_->event_fd < 0) {
    // cancel writes only to a descriptor that exists, so one made afterwards starts at 1 and is
    // readable straight away.
    state_->event_fd = ::eventfd(state_->cancelled ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state_->event_fd < 0) return make_error(descriptor_failure(errno));
  }
  return state_->event_fd;
}

CancellationToken::Registration CancellationToken::on_cancel(std::function<void()> callback) const {
  {
    // Testing the flag and adding the callback under one lock means that cancel either finds the
    // callback in the map or has already set the flag, and then it runs below, outside the lock.
    std::lock_guard lock(state_->mutex);
    if (!state_->cancelled) {
      const std::uint64_t id = state_->next_id++;
      state_->callbacks.emplace(id, std::move(callback));
      return Registration(state_, id);
    }
  }
  callback();
  return Registration();
}

CancellationToken::Registration::Registration(Registration&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_) {
  other.id_ = 0;
}

CancellationToken::Registration& CancellationToken::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    reset();
    state_ = std::move(other.state_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

CancellationToken::Registration::~Registration() { reset(); }

void CancellationToken::Registration::reset() {
  auto state = state_.lock();
  state_.reset();
  if (!state || id_ == 0) return;
  std::unique_lock lock(state->mutex);
  state->callbacks.erase(id_);
  // On the thread running the callbacks this wait could never end, as running_id is cleared only
  // after the callback returns.
  if (state->running_thread != std::this_thread::get_id())
    state->changed.wait(lock, [&] { return state->running_id != id_; });
  id_ = 0;
}

}  // namespace tarvik::platform
