#pragma once
// The control-plane bootstrap: in the employee distribution the remote
// control plane is announced at once; in local-dev a dedicated thread takes
// an external control plane named by TARVIK_CONTROL_PLANE_URL (no health
// check). Both report through the bootstrap status and the events
// "bootstrap-progress" {"phase","message"}, then "control-plane-ready" or
// "control-plane-failed" (the whole status).

#include <string>
#include <string_view>
#include <thread>

#include "base/distribution.h"
#include "base/result.h"
#include "desktop/core/app_state.h"
#include "desktop/core/events.h"
#include "desktop/core/router.h"

namespace tarvik::desktop {

inline constexpr std::string_view bootstrap_progress_event = "bootstrap-progress";
inline constexpr std::string_view control_plane_ready_event = "control-plane-ready";
inline constexpr std::string_view control_plane_failed_event = "control-plane-failed";

inline constexpr std::string_view launcher_unavailable_text =
    "The local control plane launcher is not available in this build. Set TARVIK_CONTROL_PLANE_URL to use a "
    "control plane that runs elsewhere.";

struct BootstrapSettings {
  DesktopDistribution distribution = DesktopDistribution::local_dev;
  // The built-in employee endpoint; TARVIK_EMPLOYEE_CONTROL_PLANE_URL in the
  // environment takes its place.
  std::string employee_control_plane_url;
};

// The employee control-plane base URL: the variable, else the built-in one,
// checked as an HTTPS base URL under the variable's name.
Result<std::string> employee_control_plane_url(std::string_view built_in);

// The setup hook's last step. Employee: announces on this thread and returns
// a thread that is not joinable. Local-dev: returns the bootstrap thread,
// which the shell joins at exit after marking the application as exiting.
// `state` and `events` must outlive it.
std::thread start_control_plane_bootstrap(AppState& state, EventSink& events, const BootstrapSettings& settings);

// get_bootstrap_status (direct): the status as it stands.
std::vector<CommandEntry> bootstrap_commands();

}  // namespace tarvik::desktop
