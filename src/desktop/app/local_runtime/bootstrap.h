#pragma once
// The control-plane bootstrap: in the employee distribution the remote
// control plane is announced at once; in local-dev a dedicated thread takes
// an external control plane named by TARVIK_CONTROL_PLANE_URL (no health
// check), or launches the local one and polls GET "{base}/healthz" every
// 150 ms until it answers 2xx, it exits, the application exits or the
// start-up time-out passes. When another program holds the user data
// directory's control-plane claim (control_plane_claim.h), it launches none
// and polls the one that program recorded instead (phase "shared"); one that
// records none, or never answers, within the time-out is refused with a
// text naming that program's process. Both report through the bootstrap status and the
// events "bootstrap-progress" {"phase","message"}, then "control-plane-ready"
// or "control-plane-failed" (the whole status). The base URL is set only on
// ready.

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "base/distribution.h"
#include "base/result.h"
#include "desktop/core/app/app_state.h"
#include "desktop/core/app/events.h"
#include "desktop/core/app/router.h"
#include "desktop/app/local_runtime/launcher.h"
#include "desktop/app/local_runtime/managed_control_plane.h"

namespace tarvik::desktop {

inline constexpr std::string_view bootstrap_progress_event = "bootstrap-progress";
inline constexpr std::string_view control_plane_ready_event = "control-plane-ready";
inline constexpr std::string_view control_plane_failed_event = "control-plane-failed";

struct BootstrapSettings {
  DesktopDistribution distribution = DesktopDistribution::local_dev;
  // The built-in employee endpoint; TARVIK_EMPLOYEE_CONTROL_PLANE_URL in the
  // environment takes its place.
  std::string employee_control_plane_url;
  // Local-dev without TARVIK_CONTROL_PLANE_URL: what the launcher needs.
  local_runtime::LaunchSettings launch;
};

// How long the launched control plane has to become healthy:
// TARVIK_CONTROL_PLANE_STARTUP_TIMEOUT_SECS as whole seconds above 0, else
// 20 seconds.
std::chrono::seconds control_plane_startup_timeout();

// The employee control-plane base URL: the variable, else the built-in one,
// checked as an HTTPS base URL under the variable's name.
Result<std::string> employee_control_plane_url(std::string_view built_in);

// The setup hook's last step. Employee: announces on this thread and returns
// a thread that is not joinable. Local-dev: returns the bootstrap thread,
// which the shell joins at exit after the families have shut down (which
// stops the launched child and ends the thread's waits). `state`, `events`
// and `control_plane`, which keeps the launched child, must outlive it.
std::thread start_control_plane_bootstrap(AppState& state, EventSink& events, ManagedControlPlane& control_plane,
                                          const BootstrapSettings& settings);

// get_bootstrap_status (direct): the status as it stands.
// get_desktop_distribution (direct): "local-dev" or "employee". The status
// reads the same in both ("ready" once announced), yet the start-up page
// words it differently: the employee control plane is remote and was not
// contacted. With the family's state, the launched control plane.
CommandFamily bootstrap_family();

}  // namespace tarvik::desktop
