#pragma once
// The application state: one object for the whole run, handed by the router
// to every command body. It holds what every family shares (the
// distribution, the base URL, the bootstrap status, the desktop session, the
// exit token, the clock, the file dialogs); a family's own state lives in
// its library (desktop/core/app/families.h). The base URL is a set-once cell and
// the exit flag an atomic; every other field has its own lock with its own
// failure text.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/distribution.h"
#include "base/lock.h"
#include "base/result.h"
#include "desktop/core/app/auth_session.h"
#include "desktop/core/app/bootstrap_status.h"
#include "desktop/core/app/session_keyring.h"
#include "platform/cancellation.h"
#include "platform/desktop_services.h"
#include "platform/kept_http_clients.h"
#include "platform/sync.h"
#include "platform/timer.h"

namespace tarvik::desktop {

inline constexpr std::string_view control_plane_starting_text = "Control plane is still starting up. Please wait...";

// What the program fixes about sign-in when it starts.
struct AuthSettings {
  // Where the session is kept across runs; none keeps it in memory only.
  std::optional<SessionKeyring> keyring = SessionKeyring{};
  // The build setting TARVIK_EMPLOYEE_AUTH_RELAY_BASE_URL (empty: the
  // built-in relay).
  std::string employee_auth_relay_base_url = {};
};

// What tells the control-plane calls' kept clients apart: none for no
// time-out or limit.
struct ControlPlaneClientKind {
  std::optional<std::chrono::milliseconds> timeout{};
  std::optional<std::size_t> max_body_bytes{};

  bool operator==(const ControlPlaneClientKind&) const = default;
};

// Kinds kept at most: the product's calls use a handful of constant time-outs
// and limits; any further kind gets a client per call.
inline constexpr std::size_t max_control_plane_client_kinds = 16;

using ControlPlaneClients = platform::KeptHttpClients<ControlPlaneClientKind>;

class AppState {
 public:
  // The monotonic clock that families' expiries run on; tests drive their own.
  using MonotonicClock = std::function<platform::Clock::time_point()>;

  // A state whose session lives in memory only and starts signed out.
  AppState(std::filesystem::path output_dir, DesktopDistribution distribution,
           MonotonicClock clock = &platform::Clock::now);
  // The program's state, built once at start-up: the session from
  // initial_auth_session (local-dev TARVIK_ACCESS_TOKEN, else the keyring),
  // kept in the settings' keyring from then on.
  static AppState new_pending(std::filesystem::path output_dir, DesktopDistribution distribution,
                              AuthSettings settings, MonotonicClock clock = &platform::Clock::now);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // The workspace directory (<user data>/output), fixed for the run.
  const std::filesystem::path& output_dir() const { return output_dir_; }

  const MonotonicClock& monotonic_clock() const { return clock_; }

  // The distribution the program was built as.
  DesktopDistribution distribution() const { return distribution_; }

  // Stores `url` without its trailing "/"s, once; a second call is refused
  // (and logged) and the first value stays.
  Status set_control_plane_base_url(std::string_view url);
  // The stored URL; before it is set, the reason of a failed bootstrap, else
  // control_plane_starting_text. Never waits.
  Result<std::string> control_plane_base_url() const;

  Result<BootstrapStatus> bootstrap_status();
  // A failed status is final: its error (else its message) becomes what the
  // base URL answers from then on.
  Status set_bootstrap_status(BootstrapStatus status);

  // Fires the exit token and closes the kept control-plane clients.
  void mark_exiting() {
    exiting_.store(true);
    exit_token_.cancel();
    control_plane_clients_.close();
  }
  // Fired when the application starts to exit, for waits that must end then.
  const platform::CancellationToken& exit_token() const { return exit_token_; }
  bool is_exiting() const { return exiting_.load(); }

  // The HTTP clients control-plane calls share (control_plane/call.h), one
  // for each kind; closed when the application starts to exit, after which
  // a call makes a client of its own.
  ControlPlaneClients& control_plane_clients() { return control_plane_clients_; }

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


 private:
  friend struct AppStateTestAccess;

  AppState(std::filesystem::path output_dir, DesktopDistribution distribution, AuthSettings settings,
           DesktopAuthSession initial_session, MonotonicClock clock);

  // Replaces the session and writes its keyring copy, under the lock.
  void replace_auth_session(DesktopAuthSession& stored, DesktopAuthSession session);
  void sign_out(DesktopAuthSession& stored);


  const std::filesystem::path output_dir_;
  const DesktopDistribution distribution_;
  const AuthSettings auth_settings_;
  const MonotonicClock clock_;
  platform::OnceCell<std::string> base_url_;
  platform::OnceCell<std::string> bootstrap_failure_;
  std::atomic<bool> exiting_{false};
  platform::CancellationToken exit_token_;
  Locked<BootstrapStatus> bootstrap_status_{"failed to lock bootstrap status"};
  Locked<DesktopAuthSession> auth_session_;
  std::atomic<std::shared_ptr<DesktopAuthRefresher>> auth_refresher_;
  std::atomic<std::shared_ptr<platform::FileDialogs>> file_dialogs_;
  ControlPlaneClients control_plane_clients_{max_control_plane_client_kinds, platform::WhenFull::serve_alone};
};

}  // namespace tarvik::desktop
