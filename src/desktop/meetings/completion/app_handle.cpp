/*
 * Counts the uses of the application state in progress under one mutex, so that close() can take
 * the pointer away first and then wait for the count to reach zero.
 */
#include "desktop/meetings/completion/app_handle.h"

#include <string>

#include "desktop/core/app/router.h"

namespace tarvik::desktop::meetings::completion {

Error application_shutting_down_error() {
  return make_error(std::string(shutting_down_text), ErrorKind::shutting_down);
}

MeetingCompletionAppHandle::MeetingCompletionAppHandle(AppState& state)
    : distribution_(state.distribution()), state_(&state) {}

AppState* MeetingCompletionAppHandle::begin_use() {
  const std::lock_guard lock(mutex_);
  if (state_ != nullptr) ++in_use_;
  return state_;
}

void MeetingCompletionAppHandle::end_use() {
  const std::lock_guard lock(mutex_);
  if (--in_use_ == 0) idle_.notify_all();
}

void MeetingCompletionAppHandle::close() {
  std::unique_lock lock(mutex_);
  state_ = nullptr;
  // The wait gives up the mutex, which lets end_use() in; close() called from within a use would
  // never return.
  idle_.wait(lock, [&] { return in_use_ == 0; });
}

bool MeetingCompletionAppHandle::is_closed() const {
  const std::lock_guard lock(mutex_);
  return state_ == nullptr;
}

}  // namespace tarvik::desktop::meetings::completion
