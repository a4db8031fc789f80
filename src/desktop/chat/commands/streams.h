#pragma once
// The chat family's state: the live stream task of each subscribed session.
// Storing a task aborts the one it displaces; unsubscribing aborts and
// removes it; the exit aborts them all and waits for them (bounded), since
// they use the application state and the event sink.

#include <map>
#include <string>
#include <string_view>

#include "base/lock.h"
#include "desktop/core/app/families.h"
#include "platform/runtime.h"
#include "platform/timer.h"

namespace tarvik::desktop::chat {

class ChatStreams final : public FamilyState {
 public:
  static constexpr platform::Clock::duration stop_wait = std::chrono::seconds(1);

  // With a broken lock, or once shut down, the given task is aborted instead
  // of stored.
  void replace(const std::string& session_id, platform::TaskHandle<void> handle);
  void abort(std::string_view session_id);

  // Aborts every task and waits for them to end, up to stop_wait in all.
  void shut_down() override;

 private:
  friend struct desktop::FamilyTestAccess;
  struct Tasks {
    std::map<std::string, platform::TaskHandle<void>, std::less<>> by_session;
    bool closed = false;
  };
  Locked<Tasks> tasks_{"failed to lock chat session subscriptions"};
};

}  // namespace tarvik::desktop::chat
