/*
 * Keeps one task handle per session id in a map, with a closed flag under the same lock. A handle
 * arriving during the exit therefore either lands in the map before it is drained or meets the
 * flag and is aborted.
 */
#include "desktop/chat/commands/streams.h"

#include <utility>

#include "platform/log.h"

namespace tarvik::desktop::chat {

namespace {
constexpr std::string_view log_target = "tarvik_brenvic::state";

void warn_lock(const Error& error) {
  platform::log::warn(log_target, "failed to lock chat session subscriptions", {{"error", error.message}});
}
}  // namespace

void ChatStreams::replace(const std::string& session_id, platform::TaskHandle<void> handle) {
  auto guard = tasks_.lock();
  if (!guard) {
    warn_lock(guard.error());
    handle.abort();
    return;
  }
  if ((*guard)->closed) {
    handle.abort();
    return;
  }
  // try_emplace leaves the handle unmoved when the session already has an entry, so it can still
  // be moved in below.
  auto [entry, inserted] = (*guard)->by_session.try_emplace(session_id, std::move(handle));
  if (!inserted) {
    entry->second.abort();
    entry->second = std::move(handle);
  }
}

void ChatStreams::abort(std::string_view session_id) {
  auto guard = tasks_.lock();
  if (!guard) {
    warn_lock(guard.error());
    return;
  }
  auto& by_session = (*guard)->by_session;
  auto entry = by_session.find(session_id);
  if (entry == by_session.end()) return;
  entry->second.abort();
  by_session.erase(entry);
}

void ChatStreams::shut_down() {
  auto drained = tasks_.with_lock([](Tasks& tasks) {
    tasks.closed = true;
    return std::exchange(tasks.by_session, {});
  });
  if (!drained) {
    warn_lock(drained.error());
    return;
  }
  // Every task is aborted before the first join, outside the lock, so they wind down side by side
  // within one deadline.
  for (const auto& [session_id, handle] : *drained) handle.abort();
  // An aborted task ends within milliseconds; the wait is bounded all the same.
  const platform::Deadline deadline = platform::Deadline::after(stop_wait);
  for (auto& [session_id, handle] : *drained) (void)handle.join_for(deadline.remaining());
}

}  // namespace tarvik::desktop::chat
