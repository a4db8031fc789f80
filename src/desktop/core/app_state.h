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
#include "desktop/core/session_keyring.h"
#include "platform/cancellation.h"
#include "platform/desktop_services.h"
#include "platform/process.h"
#include "platform/runtime.h"
#include "platform/sync.h"
#include "platform/timer.h"

namespace tarvik::desktop {

inline constexpr std::string_view control_plane_starting_text = "Control plane is still starting up. Please wait...";

// The one Google authorization in flight: the desktop sign-in or a Google
// connector flow.
struct GoogleAuthInFlight {
  std::string label;  // named in the refusal of a second flow
  platform::CancellationToken cancel;
  std::uint64_t flow_id = 0;
  bool finalizing = false;  // never replaced once set
};

// What a started flow gets: its own handle of the token, and its id.
struct GoogleAuthFlow {
  platform::CancellationToken cancel;
  std::uint64_t flow_id = 0;
};

// What the program fixes about sign-in when it starts.
struct AuthSettings {
  // Where the session is kept across runs; none keeps it in memory only.
  std::optional<SessionKeyring> keyring = SessionKeyring{};
  // The build setting TARVIK_EMPLOYEE_AUTH_RELAY_BASE_URL (empty: the
  // built-in relay).
  std::string employee_auth_relay_base_url = {};
};

class AppState {
 public:
  // The monotonic clock that trusted paths expire on; tests drive their own.
  using MonotonicClock = std::function<platform::Clock::time_point()>;

  static constexpr platform::Clock::duration dropped_path_lifetime = std::chrono::seconds(30);
  static constexpr platform::Clock::duration picked_path_lifetime = std::chrono::seconds(600);
  static constexpr platform::Clock::duration chat_stream_stop_wait = std::chrono::seconds(1);

  // A state whose session lives in memory only and starts signed out.
  AppState(std::filesystem::path output_dir, DesktopDistribution distribution,
           MonotonicClock clock = &platform::Clock::now);
  // The program's state, built once at start-up: the session from
  // initial_auth_session (local-dev TARVIK_ACCESS_TOKEN, else the keyring),
  // kept in the settings' keyring from then on; the Google slot empty.
  static AppState new_pending(std::filesystem::path output_dir, DesktopDistribution distribution,
                              AuthSettings settings, MonotonicClock clock = &platform::Clock::now);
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

  void mark_exiting() {
    exiting_.store(true);
    exit_token_.cancel();
  }
  // Fired when the application starts to exit, for waits that must end then.
  const platform::CancellationToken& exit_token() const { return exit_token_; }
  bool is_exiting() const { return exiting_.load(); }

  // The live stream task of a chat session: storing one aborts the task it
  // displaces; aborting removes the entry. With a broken lock the given task
  // is aborted instead of stored.
  void replace_chat_session_subscription(const std::string& session_id, platform::TaskHandle<void> handle);
  void abort_chat_session_subscription(std::string_view session_id);

  // ---- the desktop session --------------------------------------------------------
  // Every change holds the session lock until the keyring copy is written or
  // deleted, so the keyring sees changes in the order memory did; keyring
  // failures are logged and never fail the change. A broken lock fails every
  // operation with "failed to lock auth session state".

  // A full copy; signed out is the record with every field absent.
  Result<DesktopAuthSession> auth_session_snapshot();
  // Replaces the session with the trimmed token alone and `source` as given;
  // a blank token fails with "access token cannot be empty" before the lock.
  Status set_auth_access_token(std::string_view access_token, std::string_view source);
  // Replaces the session with DesktopAuthSession::try_with_tokens of the texts.
  Status set_auth_session_tokens(std::string_view access_token, std::optional<std::string_view> access_expires_at,
                                 std::optional<std::string_view> refresh_token,
                                 std::optional<std::string_view> refresh_expires_at, std::string_view source);
  Status store_auth_session(DesktopAuthSession session);
  // Signs out and deletes the keyring entry, also when already signed out.
  Status clear_auth_session();
  // Compare-and-set: replaces the session only while its access token is,
  // byte for byte, the trimmed `expected_access_token`; true when it did. A
  // blank expected token is false at once, before the texts are checked.
  Result<bool> set_auth_session_tokens_if_access_token(std::string_view expected_access_token,
                                                       std::string_view access_token,
                                                       std::optional<std::string_view> access_expires_at,
                                                       std::optional<std::string_view> refresh_token,
                                                       std::optional<std::string_view> refresh_expires_at,
                                                       std::string_view source);
  // Compare-and-clear, by the same rule.
  Result<bool> clear_auth_session_if_access_token(std::string_view expected_access_token);

  // The auth relay base URL for this build (auth::workforce_auth_base_url).
  Result<std::string> auth_relay_base_url() const;

  // The refresh run before every authenticated control-plane call: the
  // single-flight renewal at the auth relay unless another is installed.
  void install_auth_refresher(std::shared_ptr<DesktopAuthRefresher> refresher);
  std::shared_ptr<DesktopAuthRefresher> auth_refresher() const;

  // The native file dialogs, put in by the shell once its window exists;
  // none in a run without one (tarvik-invoke), where commands that need a
  // dialog fail.
  void install_file_dialogs(std::shared_ptr<platform::FileDialogs> dialogs);
  std::shared_ptr<platform::FileDialogs> file_dialogs() const;

  // ---- the Google sign-in slot ----------------------------------------------------
  // One Google authorization at a time. Ids count successful starts from 1.
  // A broken slot lock is "failed to lock Google auth state".

  // Refused with "A Google connection flow is already in progress for {label
  // of the holder}" while the holder is finalizing, or is not cancelled and `replace` is false;
  // otherwise the holder's token is cancelled and the new flow takes the slot.
  Result<GoogleAuthFlow> start_google_auth(std::string_view label, bool replace);
  // Cancels the holder's token (it stays in the slot) and gives its label;
  // none when the slot is empty.
  Result<std::optional<std::string>> cancel_google_auth();
  // Empties the slot when `flow_id` holds it; anything else does nothing.
  void finish_google_auth(std::uint64_t flow_id);
  // True only for the current, uncancelled flow.
  bool should_emit_google_auth_result(std::uint64_t flow_id);
  // Marks the current flow as finalizing: true once; false for another flow
  // or a second call; a cancelled flow is dropped from the slot.
  Result<bool> prepare_google_auth_finalization(std::uint64_t flow_id);
  // Stores the session built from the texts, under the slot lock, while the
  // flow is current and uncancelled, then empties the slot; otherwise "Google
  // sign-in was cancelled" and the stored session stays.
  Status finish_google_auth_with_session_tokens(std::uint64_t flow_id, std::string_view access_token,
                                                std::optional<std::string_view> access_expires_at,
                                                std::optional<std::string_view> refresh_token,
                                                std::optional<std::string_view> refresh_expires_at,
                                                std::string_view source);
  // Runs `action` under the slot lock while the flow is current and
  // uncancelled (so a cancel either comes before it or waits for it);
  // otherwise "Google sign-in was cancelled" and it does not run.
  Status run_if_google_auth_active(std::uint64_t flow_id, const std::function<Status()>& action);

  // The launched local control plane, stopped at exit. Once the application
  // is exiting it is stopped at once instead and refused.
  Status adopt_control_plane_child(platform::Child child);
  // How the launched control plane ended; none while it runs (or when none
  // is held).
  Result<std::optional<platform::ExitStatus>> control_plane_child_exit();

  // At exit: empties the Google slot and cancels the flow it held, if any.
  void request_shutdown();
  // At exit: aborts every chat stream task and waits for them to end (up to
  // chat_stream_stop_wait in all), then stops the local control plane: the
  // terminate signal to its process group, a status check every 100 ms for
  // up to 5 s, then the kill signal and a wait.
  void shutdown_managed_control_plane();

 private:
  friend struct AppStateTestAccess;
  using ExpiryMap = std::map<std::filesystem::path, platform::Clock::time_point>;

  AppState(std::filesystem::path output_dir, DesktopDistribution distribution, AuthSettings settings,
           DesktopAuthSession initial_session, MonotonicClock clock);

  // Replaces the session and writes its keyring copy, under the lock.
  void replace_auth_session(DesktopAuthSession& stored, DesktopAuthSession session);
  void sign_out(DesktopAuthSession& stored);

  void trust_path(Locked<ExpiryMap>& map, const std::filesystem::path& path, platform::Clock::duration lifetime);
  Result<std::filesystem::path> take_path(Locked<ExpiryMap>& map, const std::filesystem::path& path,
                                          std::string_view resolve_text, std::string_view absent_text);

  const std::filesystem::path output_dir_;
  const DesktopDistribution distribution_;
  const AuthSettings auth_settings_;
  const MonotonicClock clock_;
  platform::OnceCell<std::string> base_url_;
  std::atomic<bool> exiting_{false};
  platform::CancellationToken exit_token_;
  std::atomic<std::uint64_t> next_flow_id_{1};
  Locked<BootstrapStatus> bootstrap_status_{"failed to lock bootstrap status"};
  Locked<ExpiryMap> dropped_paths_{"failed to lock trusted dropped file state"};
  Locked<ExpiryMap> picked_paths_{"failed to lock picked file state"};
  Locked<std::map<std::string, platform::TaskHandle<void>, std::less<>>> chat_subscriptions_{
      "failed to lock chat session subscriptions"};
  Locked<std::optional<GoogleAuthInFlight>> google_auth_{"failed to lock Google auth state"};
  Locked<DesktopAuthSession> auth_session_;
  std::atomic<std::shared_ptr<DesktopAuthRefresher>> auth_refresher_;
  std::atomic<std::shared_ptr<platform::FileDialogs>> file_dialogs_;
  Locked<std::optional<platform::Child>> control_plane_child_{"failed to lock local control-plane process"};
};

}  // namespace tarvik::desktop
