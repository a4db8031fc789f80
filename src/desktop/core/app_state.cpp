#include "desktop/core/app_state.h"

#include <signal.h>

#include <thread>
#include <utility>

#include <fmt/format.h>

#include "desktop/core/auth_refresh.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/url.h"

namespace tarvik::desktop {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view log_target = "tarvik_brenvic::state";

// canonical_path's text without the path it names: the caller adds its own
// sentence and the system's reason.
Result<fs::path> resolve(const fs::path& path, std::string_view failure) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return make_error(fmt::format("{}: {}", failure, ec.message()));
  return resolved;
}

// The stop sequence of the local control plane. Its whole group gets the
// signals, so that what it started goes with it, also when the control plane
// itself has already ended.
void stop_control_plane(platform::Child& child) {
  constexpr auto check_interval = std::chrono::milliseconds(100);
  constexpr int checks = 50;  // 5 s
  const auto stopped = [&child] {
    auto status = child.try_wait();  // a child we cannot wait for is left to the kill
    return status && status->has_value() && !child.group_has_members();
  };
  if (stopped()) return;
  platform::log::info(log_target, "stopping the local control plane");
  (void)child.signal_group(SIGTERM);
  for (int check = 0; check < checks; ++check) {
    if (stopped()) return;
    std::this_thread::sleep_for(check_interval);
  }
  platform::log::warn(log_target, "the local control plane ignored the terminate signal; killing it");
  (void)child.signal_group(SIGKILL);
  if (auto status = child.wait(); !status)
    platform::log::warn(log_target, "failed to wait for the local control plane", {{"error", status.error().message}});
}

template <class Map>
void prune(Map& map, platform::Clock::time_point now) {
  std::erase_if(map, [now](const auto& entry) { return entry.second <= now; });
}
}  // namespace

AppState::AppState(fs::path output_dir, DesktopDistribution distribution, MonotonicClock clock)
    : AppState(std::move(output_dir), distribution, AuthSettings{.keyring = std::nullopt}, {}, std::move(clock)) {}

AppState::AppState(fs::path output_dir, DesktopDistribution distribution, AuthSettings settings,
                   DesktopAuthSession initial_session, MonotonicClock clock)
    : output_dir_(std::move(output_dir)),
      distribution_(distribution),
      auth_settings_(std::move(settings)),
      clock_(std::move(clock)),
      auth_session_("failed to lock auth session state", std::move(initial_session)),
      auth_refresher_(std::make_shared<RelayAuthRefresher>()) {}

AppState AppState::new_pending(fs::path output_dir, DesktopDistribution distribution, AuthSettings settings,
                               MonotonicClock clock) {
  DesktopAuthSession initial = initial_auth_session(distribution, settings.keyring);
  return AppState(std::move(output_dir), distribution, std::move(settings), std::move(initial), std::move(clock));
}

Status AppState::set_control_plane_base_url(std::string_view url) {
  const std::string trimmed(platform::trim_trailing_slash(url));
  bool stored = false;
  auto cell = base_url_.get_or_init([&] {
    stored = true;
    return trimmed;
  });
  if (!cell) return std::move(cell).error();
  if (!stored) {
    platform::log::warn(log_target, "control-plane base URL is already set; keeping the first one");
    return make_error("control-plane base URL is already set");
  }
  return ok();
}

Result<std::string> AppState::control_plane_base_url() const {
  const std::string* url = base_url_.get();
  if (url == nullptr) return make_error(std::string(control_plane_starting_text));
  return *url;  // stored without its trailing "/"s
}

Result<BootstrapStatus> AppState::bootstrap_status() {
  return bootstrap_status_.with_lock([](const BootstrapStatus& status) { return status; });
}

Status AppState::set_bootstrap_status(BootstrapStatus status) {
  return bootstrap_status_.with_lock([&](BootstrapStatus& current) { current = std::move(status); });
}

void AppState::trust_path(Locked<ExpiryMap>& map, const fs::path& path, platform::Clock::duration lifetime) {
  auto resolved = platform::canonical_path(path);
  if (!resolved) return;
  // A broken lock or clock records nothing and reports nothing: the later take fails.
  (void)map.with_lock([&](ExpiryMap& entries) {
    const auto now = clock_();
    prune(entries, now);
    entries[*resolved] = now + lifetime;
  });
}

Result<fs::path> AppState::take_path(Locked<ExpiryMap>& map, const fs::path& path, std::string_view resolve_text,
                                     std::string_view absent_text) {
  fs::path resolved = TRY(resolve(path, resolve_text));
  const bool present = TRY(map.with_lock([&](ExpiryMap& entries) {
    prune(entries, clock_());
    return entries.erase(resolved) == 1;
  }));
  if (!present) return make_error(std::string(absent_text));
  return resolved;
}

void AppState::trust_chat_drop_paths(const std::vector<fs::path>& paths) {
  for (const fs::path& path : paths) trust_path(dropped_paths_, path, dropped_path_lifetime);
}

Result<fs::path> AppState::take_trusted_chat_drop_path(const fs::path& path) {
  return take_path(dropped_paths_, path, "failed to resolve dropped file path",
                   "dropped files must come from the current OS drag-and-drop event");
}

void AppState::trust_knowledge_pick_path(const fs::path& path) {
  trust_path(picked_paths_, path, picked_path_lifetime);
}

Result<fs::path> AppState::take_trusted_knowledge_pick_path(const fs::path& path) {
  return take_path(picked_paths_, path, "failed to resolve picked file path",
                   "choose the file via the Choose file dialog first");
}

void AppState::replace_chat_session_subscription(const std::string& session_id, platform::TaskHandle<void> handle) {
  auto guard = chat_subscriptions_.lock();
  if (!guard) {
    platform::log::warn(log_target, "failed to lock chat session subscriptions", {{"error", guard.error().message}});
    handle.abort();
    return;
  }
  auto [entry, inserted] = (*guard)->try_emplace(session_id, std::move(handle));
  if (!inserted) {
    entry->second.abort();
    entry->second = std::move(handle);
  }
}

void AppState::abort_chat_session_subscription(std::string_view session_id) {
  auto guard = chat_subscriptions_.lock();
  if (!guard) {
    platform::log::warn(log_target, "failed to lock chat session subscriptions", {{"error", guard.error().message}});
    return;
  }
  auto entry = (*guard)->find(session_id);
  if (entry == (*guard)->end()) return;
  entry->second.abort();
  (*guard)->erase(entry);
}

void AppState::install_auth_refresher(std::shared_ptr<DesktopAuthRefresher> refresher) {
  auth_refresher_.store(std::move(refresher));
}

std::shared_ptr<DesktopAuthRefresher> AppState::auth_refresher() const { return auth_refresher_.load(); }

void AppState::install_file_dialogs(std::shared_ptr<platform::FileDialogs> dialogs) {
  file_dialogs_.store(std::move(dialogs));
}

std::shared_ptr<platform::FileDialogs> AppState::file_dialogs() const { return file_dialogs_.load(); }

DesktopAuthRefreshOutcome refresh_desktop_auth_session_with_outcome(
    AppState& state, const std::optional<std::string>& failed_access_token, bool force) {
  return state.auth_refresher()->refresh(state, failed_access_token, force);
}

Status AppState::adopt_control_plane_child(platform::Child child) {
  // Checked under the lock that shut-down takes after marking the exit, so
  // a child is either stopped by it or refused here.
  auto refused = control_plane_child_.with_lock([&](std::optional<platform::Child>& slot) {
    if (is_exiting()) return true;
    slot = std::move(child);
    return false;
  });
  if (!refused || *refused) {
    stop_control_plane(child);
    if (!refused) return std::move(refused).error();
    return make_error("the application is exiting");
  }
  return ok();
}

Result<std::optional<platform::ExitStatus>> AppState::control_plane_child_exit() {
  auto guard = TRY(control_plane_child_.lock());
  if (!guard->has_value()) return std::optional<platform::ExitStatus>{};
  return (*guard)->try_wait();
}

void AppState::shutdown_managed_control_plane() {
  auto drained = chat_subscriptions_.with_lock([](auto& subscriptions) { return std::exchange(subscriptions, {}); });
  if (drained) {
    for (const auto& [session_id, handle] : *drained) handle.abort();
    // The tasks use this state and the event sink, which go soon after: an
    // aborted task ends within milliseconds, and is waited for (bounded).
    const platform::Deadline deadline = platform::Deadline::after(chat_stream_stop_wait);
    for (auto& [session_id, handle] : *drained) (void)handle.join_for(deadline.remaining());
  } else {
    platform::log::warn(log_target, "failed to lock chat session subscriptions", {{"error", drained.error().message}});
  }

  // Taken out of the slot first: the stop may take seconds.
  auto child =
      control_plane_child_.with_lock([](std::optional<platform::Child>& slot) { return std::exchange(slot, {}); });
  if (!child) {
    platform::log::warn(log_target, "failed to lock local control-plane process", {{"error", child.error().message}});
    return;
  }
  if (*child) stop_control_plane(**child);
}

}  // namespace tarvik::desktop
