#include "desktop/core/app/app_state.h"

#include <utility>

#include <fmt/format.h>

#include "platform/log.h"
#include "platform/url.h"

namespace tarvik::desktop {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view log_target = "tarvik_brenvic::state";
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
      auth_refresher_(relay_auth_refresher()) {}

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
  if (const std::string* url = base_url_.get()) return *url;  // stored without its trailing "/"s
  // Waiting would not help once the start has failed: the reason says what to mend.
  if (const std::string* failure = bootstrap_failure_.get()) return make_error(*failure);
  return make_error(std::string(control_plane_starting_text));
}

Result<BootstrapStatus> AppState::bootstrap_status() {
  return bootstrap_status_.with_lock([](const BootstrapStatus& status) { return status; });
}

Status AppState::set_bootstrap_status(BootstrapStatus status) {
  if (status.failed) (void)bootstrap_failure_.set(status.error.value_or(status.message));
  return bootstrap_status_.with_lock([&](BootstrapStatus& current) { current = std::move(status); });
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


}  // namespace tarvik::desktop
