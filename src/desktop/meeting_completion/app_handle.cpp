/*
 * Lends the application state to background work and takes it back at exit. A user brackets its
 * work with begin_use() and end_use(), while close() refuses new uses and waits for the running
 * ones. A process-wide cell, under its own mutex, holds the handle that other code can fetch.
 */
#include "desktop/meeting_completion/app_handle.h"

#include <string>

#include "desktop/core/router.h"

namespace tarvik::desktop::meeting_completion {

namespace {

struct HandleCell {
  std::mutex mutex;
  std::shared_ptr<MeetingCompletionAppHandle> handle;  // guarded by mutex
};

HandleCell& handle_cell() {
  // Never destroyed: a background task may read it while the process ends.
  static HandleCell& cell = *new HandleCell;
  return cell;
}

}  // namespace

Error application_shutting_down_error() {
  return make_error(std::string(shutting_down_text), ErrorKind::shutting_down);
}

// The distribution is taken once here, and close() leaves it alone; only the state pointer is
// cleared.
MeetingCompletionAppHandle::MeetingCompletionAppHandle(AppState& state)
    : distribution_(state.distribution()), state_(&state) {}

// Null means closed. The count is not raised then, so end_use() may be called only after a
// non-null answer.
AppState* MeetingCompletionAppHandle::begin_use() {
  const std::lock_guard lock(mutex_);
  if (state_ != nullptr) ++in_use_;
  return state_;
}

void MeetingCompletionAppHandle::end_use() {
  const std::lock_guard lock(mutex_);
  if (--in_use_ == 0) idle_.notify_all();
}

// Clearing the pointer before the wait keeps the count from rising again. With two uses running,
// it falls from 2 to 1 to 0 and the wait ends; the wait gives up the mutex so that end_use() can
// get in. A thread must not call this inside its own use, as it would wait for itself.
void MeetingCompletionAppHandle::close() {
  std::unique_lock lock(mutex_);
  state_ = nullptr;
  idle_.wait(lock, [&] { return in_use_ == 0; });
}

bool MeetingCompletionAppHandle::is_closed() const {
  const std::lock_guard lock(mutex_);
  return state_ == nullptr;
}

Status configure_meeting_completion_app_handle(std::shared_ptr<MeetingCompletionAppHandle> handle) {
  HandleCell& cell = handle_cell();
  const std::lock_guard lock(cell.mutex);
  // A closed handle may be replaced, an open one may not. The handle's mutex is taken here while
  // the cell's is held, so code must not lock them the other way round.
  if (cell.handle != nullptr && !cell.handle->is_closed())
    return make_error(std::string(app_handle_already_configured_text));
  cell.handle = std::move(handle);
  return ok();
}

// Returns a share, so the handle outlives a later replacement in the cell. It may be null or
// already closed.
std::shared_ptr<MeetingCompletionAppHandle> meeting_completion_app_handle() {
  HandleCell& cell = handle_cell();
  const std::lock_guard lock(cell.mutex);
  return cell.handle;
}

// Drops only the cell's share, without closing the handle.
void clear_meeting_completion_app_handle_for_tests() {
  HandleCell& cell = handle_cell();
  const std::lock_guard lock(cell.mutex);
  cell.handle.reset();
}

}  // namespace tarvik::desktop::meeting_completion
