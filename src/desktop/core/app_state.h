#pragma once
// The application state: one object for the whole run, handed by the router
// to every command body. The base URL is a set-once cell and the exit flag an
// atomic; every other field has its own lock with its own failure text.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/distribution.h"
#include "base/lock.h"
#include "base/result.h"
#include "desktop/core/auth_session.h"
#include "desktop/core/bootstrap_status.h"
#include "platform/cancellation.h"
#include "platform/desktop_services.h"
#include "platform/process.h"
#include "platform/runtime.h"
#include "platform/sync.h"
#include "platform/timer.h"

namespace tarvik::desktop {

inline constexpr std::string_view control_plane_starting_text = "Control plane is still starting up. Please wait...";

// A Google sign-in in progress; the sign-in flow adds what else it holds.
struct GoogleAuthInFlight {
  std::uint64_t flow_id = 0;
  platform::CancellationToken cancel;
};

class AppState {
 public:
  // The monotonic clock that trusted paths expire on; tests drive their own.
  using MonotonicClock = std::function<platform::Clock::time_point()>;

  static constexpr platform::Clock::duration dropped_path_lifetime = std::chrono::seconds(30);
  static constexpr platform::Clock::duration picked_path_lifetime = std::chrono::seconds(600);
  static constexpr platform::Clock::duration chat_stream_stop_wait = std::chrono::seconds(1);

  AppState(std::filesystem::path output_dir, DesktopDistribution distribution,
           MonotonicClock clock = &platform::Clock::now);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // The workspace directory (<user data>/output), fixed for the run.
  const std::filesystem::path& output_dir() const { return output_dir_; }

  // The distribution the program was built as.
  DesktopDistribution distribution() const { return distribution_; }

  // Stores `url` without its trailing "/"s, once; a second call is refused
  // (and logged) and the first value stays.
  Status set_control_plane_base_url(std::string_view url);
  // The stored URL, or control_plane_starting_text before it is set. Never
  // waits.
  Result<std::string> control_plane_base_url() const;

  Result<BootstrapStatus> bootstrap_status();
  Status set_bootstrap_status(BootstrapStatus status);

  // Drops from the window (30 s, taken once by the chat attachment commands).
  // Paths that do not resolve are skipped; a broken lock records nothing.
  void trust_chat_drop_paths(const std::vector<std::filesystem::path>& paths);
  Result<std::filesystem::path> take_trusted_chat_drop_path(const std::filesystem::path& path);

  // A knowledge document picked in the dialog (600 s, taken once by the upload).
  void trust_knowledge_pick_path(const std::filesystem::path& path);
  Result<std::filesystem::path> take_trusted_knowledge_pick_path(const std::filesystem::path& path);

  void mark_exiting() { exiting_.store(true); }
  bool is_exiting() const { return exiting_.load(); }

  // The live stream task of a chat session: storing one aborts the task it
  // displaces; aborting removes the entry. With a broken lock the given task
  // is aborted instead of stored.
  void replace_chat_session_subscription(const std::string& session_id, platform::TaskHandle<void> handle);
  void abort_chat_session_subscription(std::string_view session_id);

  // The desktop session, signed out at start. A broken lock fails both with
  // "failed to lock auth session state".
  Result<DesktopAuthSession> auth_session_snapshot();
  Status store_auth_session(DesktopAuthSession session);

  // The refresh run before every authenticated control-plane call. Until
  // another is installed it reads the stored session: no access token is
  // signed out, a token is ready as it is, a broken lock a non-terminal
  // failure.
  void install_auth_refresher(std::shared_ptr<DesktopAuthRefresher> refresher);
  std::shared_ptr<DesktopAuthRefresher> auth_refresher() const;

  // The native file dialogs, put in by the shell once its window exists;
  // none in a run without one (tarvik-invoke), where commands that need a
  // dialog fail.
  void install_file_dialogs(std::shared_ptr<platform::FileDialogs> dialogs);
  std::shared_ptr<platform::FileDialogs> file_dialogs() const;

  // Ids of sign-in flows: 1, 2, 3...
  std::uint64_t next_flow_id() { return next_flow_id_.fetch_add(1); }

  // The Google sign-in slot; empty at start.
  Locked<std::optional<GoogleAuthInFlight>>& google_auth() { return google_auth_; }

  // The launched local control plane, stopped at exit. Once the application
  // is exiting it is stopped at once instead and refused.
  Status adopt_control_plane_child(platform::Child child);
  // How the launched control plane ended; none while it runs (or when none
  // is held).
  Result<std::optional<platform::ExitStatus>> control_plane_child_exit();

  // At exit: cancels the Google sign-in in progress, if any.
  void request_shutdown();
  // At exit: aborts every chat stream task and waits for them to end (up to
  // chat_stream_stop_wait in all), then stops the local control plane: the
  // terminate signal to its process group, a status check every 100 ms for
  // up to 5 s, then the kill signal and a wait.
  void shutdown_managed_control_plane();

 private:
  friend struct AppStateTestAccess;
  using ExpiryMap = std::map<std::filesystem::path, platform::Clock::time_point>;

  void trust_path(Locked<ExpiryMap>& map, const std::filesystem::path& path, platform::Clock::duration lifetime);
  Result<std::filesystem::path> take_path(Locked<ExpiryMap>& map, const std::filesystem::path& path,
                                          std::string_view resolve_text, std::string_view absent_text);

  const std::filesystem::path output_dir_;
  const DesktopDistribution distribution_;
  const MonotonicClock clock_;
  platform::OnceCell<std::string> base_url_;
  std::atomic<bool> exiting_{false};
  std::atomic<std::uint64_t> next_flow_id_{1};
  Locked<BootstrapStatus> bootstrap_status_{"failed to lock bootstrap status"};
  Locked<ExpiryMap> dropped_paths_{"failed to lock trusted dropped file state"};
  Locked<ExpiryMap> picked_paths_{"failed to lock picked file state"};
  Locked<std::map<std::string, platform::TaskHandle<void>, std::less<>>> chat_subscriptions_{
      "failed to lock chat session subscriptions"};
  Locked<std::optional<GoogleAuthInFlight>> google_auth_{"failed to lock Google auth state"};
  Locked<DesktopAuthSession> auth_session_{"failed to lock auth session state"};
  std::atomic<std::shared_ptr<DesktopAuthRefresher>> auth_refresher_;
  std::atomic<std::shared_ptr<platform::FileDialogs>> file_dialogs_;
  Locked<std::optional<platform::Child>> control_plane_child_{"failed to lock local control-plane process"};
};

}  // namespace tarvik::desktop
