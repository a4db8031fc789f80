/*
 * Settles which control plane the application talks to and makes the outcome known in two ways:
 * stored in the application state for later queries and emitted as an event. The employee path
 * checks one address and reports on the calling thread; the other path does its work on a new
 * thread that shares the state and the event sink by reference. Each path ends in a ready or a
 * failed report, and the address is recorded before ready is announced.
 */
#include "desktop/core/bootstrap.h"

#include <pthread.h>

#include <exception>

#include "base/env.h"
#include "desktop/core/bootstrap_status.h"
#include "desktop/core/https_base_url.h"
#include "platform/log.h"
#include "platform/url.h"

namespace tarvik::desktop {

namespace {

constexpr std::string_view log_target = "tarvik_brenvic::bootstrap";

// A status that cannot be stored is only logged, so the callers still emit their event.
void publish(AppState& state, const BootstrapStatus& status) {
  if (Status stored = state.set_bootstrap_status(status); !stored)
    platform::log::warn(log_target, "failed to record the bootstrap status", {{"error", stored.error().message}});
}

void report_progress(AppState& state, EventSink& events, std::string phase, std::string message) {
  BootstrapStatus status;
  status.phase = std::move(phase);
  status.message = std::move(message);
  publish(state, status);
  (void)emit_event(events, bootstrap_progress_event, BootstrapProgress{status.phase, status.message});
}

// The status is stored before the event goes out, so a listener that reacts by asking for the
// status finds the failure there. The same order holds in the other reports.
void report_failed(AppState& state, EventSink& events, std::string error) {
  platform::log::error(log_target, "control plane bootstrap failed", {{"error", error}});
  BootstrapStatus status;
  status.failed = true;
  status.phase = "failed";
  status.message = error;
  // Moved last, because the log entry and the message above still need the text.
  status.error = std::move(error);
  publish(state, status);
  (void)emit_event(events, control_plane_failed_event, status);
}

void report_ready(AppState& state, EventSink& events, std::string_view base_url) {
  // The address must be in place before anyone hears "ready". If it cannot be stored, the outcome
  // becomes a failure and no ready event is sent.
  if (Status set = state.set_control_plane_base_url(base_url); !set) {
    report_failed(state, events, "The control-plane address could not be recorded.");
    return;
  }
  BootstrapStatus status;
  status.ready = true;
  status.phase = "ready";
  status.message = "Control plane is ready.";
  publish(state, status);
  (void)emit_event(events, control_plane_ready_event, status);
}

// An external control plane: any http(s) URL with a host and no credentials.
bool is_usable_external_url(std::string_view text) {
  auto url = platform::Url::parse(text);
  return url && (url->scheme() == "http" || url->scheme() == "https") && !url->host().empty() &&
         !url->has_credentials();
}

void run_local_bootstrap(AppState& state, EventSink& events) {
  const auto external = env_setting("TARVIK_CONTROL_PLANE_URL");
  if (!external) {
    report_failed(state, events, std::string(launcher_unavailable_text));
    return;
  }
  // Checked before any progress is reported, so a refused address produces the failed event alone.
  if (!is_usable_external_url(*external)) {
    report_failed(state, events,
                  "TARVIK_CONTROL_PLANE_URL must be an http or https URL with a host and without credentials.");
    return;
  }
  report_progress(state, events, "external", "Using the control plane named by TARVIK_CONTROL_PLANE_URL.");
  report_ready(state, events, *external);
}

}  // namespace

Result<std::string> employee_control_plane_url(std::string_view built_in) {
  const auto configured = env_setting("TARVIK_EMPLOYEE_CONTROL_PLANE_URL");
  // Both branches are views, so no string is copied; `configured` lives until the check has
  // returned.
  return validate_https_base_url(configured ? std::string_view(*configured) : built_in,
                                 "TARVIK_EMPLOYEE_CONTROL_PLANE_URL");
}

std::thread start_control_plane_bootstrap(AppState& state, EventSink& events, const BootstrapSettings& settings) {
  if (settings.distribution == DesktopDistribution::employee) {
    auto url = employee_control_plane_url(settings.employee_control_plane_url);
    if (url)
      report_ready(state, events, *url);
    else
      report_failed(state, events, url.error().message + ".");
    return {};
  }
  try {
    // Captures only the state and the event sink. `settings` is not captured, so the caller may
    // drop it once this function returns.
    return std::thread([&state, &events] {
      // Linux limits a thread name to 15 characters; this one has 12.
      pthread_setname_np(pthread_self(), "cp-bootstrap");
      run_local_bootstrap(state, events);
    });
  } catch (const std::exception&) {
    // The std::thread constructor throws when no thread can be created. The failure is then
    // reported on the calling thread, and the thread returned is not joinable.
    report_failed(state, events, "The control-plane bootstrap thread could not be started.");
    return {};
  }
}

namespace {
// Lets a caller that missed the events read the last stored outcome.
Result<BootstrapStatus> get_bootstrap_status(const CommandContext& context) { return context.state.bootstrap_status(); }
}  // namespace

std::vector<CommandEntry> bootstrap_commands() {
  return {
      command("get_bootstrap_status", DispatchMode::direct, &get_bootstrap_status),
  };
}

}  // namespace tarvik::desktop
