#pragma once
// How background meeting work reaches the application state: one handle per
// application, made and owned by the meeting road's family state
// (meeting_capture_commands/pipeline_state.h), which hands it to the
// completion clients it installs and closes it in its shut-down, once the
// road's tasks are stopped and waited for.
//
//   auto handle = std::make_shared<MeetingCompletionAppHandle>(state);
//   LiveMeetingCompletionClient client(handle);  // completion_clients.h
//   ...
//   handle->close();  // waits for calls holding the state; later ones refused
//
// Why a handle rather than the state itself: notes and rolling-summary tasks
// run in the background and may outlive the state's owner (a run still at
// the model when the window closes). Each use of the state goes through
// with_state(), which holds the handle open for the use; close() refuses new
// uses and waits for those in progress. The uses are control-plane calls that
// end when the state's exit token fires, which the shut-down does first, so
// the wait is short. After close() a task gets "the application is shutting
// down" and never touches the state.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string_view>

#include "base/distribution.h"
#include "base/result.h"
#include "desktop/core/app/app_state.h"

namespace tarvik::desktop::meetings::completion {

inline constexpr std::string_view no_control_plane_client_text =
    "meeting completion control-plane client is not configured";

class MeetingCompletionAppHandle {
 public:
  // The state must outlive the handle's close().
  explicit MeetingCompletionAppHandle(AppState& state);
  MeetingCompletionAppHandle(const MeetingCompletionAppHandle&) = delete;
  MeetingCompletionAppHandle& operator=(const MeetingCompletionAppHandle&) = delete;

  // The application's distribution, kept by value: readable after close().
  DesktopDistribution distribution() const { return distribution_; }

  // `use(state)` while the handle is open; after close() the error "the
  // application is shutting down" (ErrorKind::shutting_down) without calling it.
  template <class T>
  Result<T> with_state(const std::function<Result<T>(AppState&)>& use);

  // Refuses every later use and waits until the uses in progress have
  // returned. Runs once; later calls return at once.
  void close();
  bool is_closed() const;

 private:
  // The state for one use, or none once closed; end_use() must follow a state.
  AppState* begin_use();
  void end_use();

  const DesktopDistribution distribution_;
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  AppState* state_;         // guarded by mutex_; null once closed
  std::size_t in_use_ = 0;  // guarded by mutex_
};

// ---- template definition ---------------------------------------------------------------------

Error application_shutting_down_error();

template <class T>
Result<T> MeetingCompletionAppHandle::with_state(const std::function<Result<T>(AppState&)>& use) {
  AppState* state = begin_use();
  if (state == nullptr) return application_shutting_down_error();
  struct EndUse {
    MeetingCompletionAppHandle& handle;
    ~EndUse() { handle.end_use(); }
  } end{*this};
  return use(*state);
}

}  // namespace tarvik::desktop::meetings::completion
