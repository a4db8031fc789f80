/*
 * Gets the desktop app a control plane to talk to and publishes each stage and the outcome both in
 * AppState and as events. The employee distribution settles on its URL at once on the caller's
 * thread; otherwise a background thread takes the URL named in the environment, launches a control
 * plane if it can claim the data directory, or shares the one the directory's holder recorded. A
 * launched or shared control plane must answer the health check before it is reported ready.
 * ManagedControlPlane receives the child and the claim, so both outlast the bootstrap thread's
 * work. An exit request is checked between steps and ends the bootstrap as a failure.
 */
#include "desktop/app/local_runtime/bootstrap.h"

#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <exception>
#include <optional>

#include <fmt/format.h>

#include "base/env.h"
#include "desktop/app/local_runtime/control_plane_claim.h"
#include "desktop/core/app/bootstrap_status.h"
#include "desktop/core/app/https_base_url.h"
#include "desktop/core/app/loopback_trust.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "platform/timer.h"
#include "platform/url.h"

namespace tarvik::desktop {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::string_view log_target = "tarvik_brenvic::bootstrap";
// The warning in control_plane_startup_timeout spells this number out, so change both together.
constexpr std::chrono::seconds default_startup_timeout{20};
// Paces the health polls and also the retries for the claim on the data directory.
constexpr auto health_poll_interval = 150ms;
constexpr auto health_request_timeout = 1s;

constexpr std::string_view no_program_next_step =
    "Put tarvik-control-plane beside this program or on PATH, or set TARVIK_CONTROL_PLANE_URL to the URL of a "
    "control plane that runs.";
constexpr std::string_view exiting_text = "The application exited before the local control plane became healthy.";

// A status that can't be stored is only logged: the bootstrap goes on and the callers still emit
// their event.
void publish(AppState& state, const BootstrapStatus& status) {
  if (Status stored = state.set_bootstrap_status(status); !stored)
    platform::log::warn(log_target, "failed to record the bootstrap status", {{"error", stored.error().message}});
}

void report_progress(AppState& state, EventSink& events, std::string phase, std::string message) {
  BootstrapStatus status;
  status.phase = std::move(phase);
  status.message = std::move(message);
  // Stored before the event goes out, so a listener that asks for the status on hearing the event
  // doesn't find the previous phase.
  publish(state, status);
  (void)emit_event(events, bootstrap_progress_event, BootstrapProgress{status.phase, status.message});
}

// `message` says where to look further; without one the message repeats the error.
void report_failed(AppState& state, EventSink& events, std::string error,
                   std::optional<std::string> message = std::nullopt) {
  platform::log::error(log_target, "control plane bootstrap failed", {{"error", error}});
  BootstrapStatus status;
  status.failed = true;
  status.phase = "failed";
  // Must come before the move on the next line, or the fallback would copy a moved-from string.
  status.message = message.value_or(error);
  status.error = std::move(error);
  publish(state, status);
  (void)emit_event(events, control_plane_failed_event, status);
}

// Ready with `message`; an external control plane's status says which one
// it is (phase "external"), as no health check speaks for it.
void report_ready(AppState& state, EventSink& events, std::string_view base_url, std::string phase = "ready",
                  std::string message = "Control plane is ready.") {
  // The address is recorded before anything says ready, so code that reacts to the ready event can
  // already look it up. If recording fails, the outcome is a failure and no ready event is sent.
  if (Status set = state.set_control_plane_base_url(base_url); !set) {
    report_failed(state, events, "The control-plane address could not be recorded.");
    return;
  }
  BootstrapStatus status;
  status.ready = true;
  status.phase = std::move(phase);
  status.message = std::move(message);
  publish(state, status);
  (void)emit_event(events, control_plane_ready_event, status);
}

// An external control plane: any http(s) URL with a host and no credentials.
bool is_usable_external_url(std::string_view text) {
  // The parse result is tested first because the other conditions dereference it. Plain http
  // passes; an ftp URL, or one with user:password@ before the host, doesn't.
  auto url = platform::Url::parse(text);
  return url && (url->scheme() == "http" || url->scheme() == "https") && !url->host().empty() &&
         !url->has_credentials();
}

// Launches `program`, records its URL in the claim and hands both to the
// state; its base URL.
Result<std::string> launch_control_plane(AppState& state, EventSink& events, ManagedControlPlane& control_plane,
                                         const local_runtime::LaunchSettings& launch, const fs::path& program,
                                         local_runtime::ControlPlaneClaim claim) {
  using namespace local_runtime;
  report_progress(state, events, "preparing", "Preparing the local PostgreSQL runtime.");
  const fs::path archive = TRY(find_postgres_runtime_archive(launch.resource_dirs));
  auto tools = prepare_postgres_runtime(archive, postgres_runtime_dir(launch.user_data_dir), state.exit_token());
  // The exit check comes before the look at the result, so a preparation that fails while the app
  // is exiting is reported as the exit and not as a runtime problem.
  if (state.is_exiting()) return make_error(std::string(exiting_text));
  if (!tools) return std::move(tools).error();
  std::string address = TRY(control_plane_address());
  if (state.is_exiting()) return make_error(std::string(exiting_text));

  report_progress(state, events, "launching", "Starting the local control plane.");
  platform::log::info(log_target, "starting the local control plane",
                      {{"program", program.string()}, {"address", address}});
  platform::Child child = TRY(spawn_control_plane({program, address, std::move(*tools)}, launch));
  // An exit can begin between the last check and this call; a refusal to adopt is then put down to
  // the exit, not to a tracking error.
  if (Status adopted = control_plane.adopt(std::move(child)); !adopted) {
    if (state.is_exiting()) return make_error(std::string(exiting_text));
    return make_error(fmt::format("The local control plane could not be tracked: {}.", adopted.error().message));
  }
  std::string base_url = "http://" + address;
  // Failure here costs only the sharing: this program knows the URL already, while others find no
  // URL in the record and wait until their time-out. The URL is recorded before the control plane
  // is known to be healthy, which is why a sharing program polls for itself.
  if (Status recorded = claim.record_url(base_url); !recorded)
    platform::log::warn(log_target, "failed to record the control plane for other programs",
                        {{"error", recorded.error().message}});
  // Handed over last, since record_url still needs it. On the earlier error returns the claim is
  // not passed on and ends with this function's parameter.
  control_plane.hold(std::move(claim));
  return base_url;
}

bool answers_healthy(const std::string& base_url, platform::Clock::duration limit) {
  // Rounded down to whole milliseconds but kept at 1 or more: with 0.4 ms left the floor gives 0,
  // and the client gets 1 ms instead of a zero time-out.
  const auto timeout = std::max(1ms, std::chrono::floor<std::chrono::milliseconds>(limit));
  const auto client = platform::HttpClient::with_timeout(timeout);
  auto response = client.send(platform::HttpRequest::get(base_url + "/healthz")
                                  .header(std::string(requested_by_header), std::string(trusted_client_marker)));
  // A failed request and a status such as 503 both just mean not yet; the caller polls again.
  return response && response->status() >= 200 && response->status() < 300;
}

// Polls the health endpoint until it answers or a reason to stop comes; the
// failure sentence when it never answered.
Status wait_until_healthy(AppState& state, ManagedControlPlane& control_plane, const std::string& base_url,
                          std::chrono::seconds timeout) {
  const auto deadline = platform::Clock::now() + timeout;
  // Polls follow a fixed grid, not the end of the last request. If the poll at 0 ms takes 40 ms,
  // the sleep lasts 110 ms and the next starts at 150 ms. If it takes a full second, the grid has
  // fallen behind and the following polls run without a pause until it catches up.
  for (auto next_poll = platform::Clock::now();; next_poll += health_poll_interval) {
    if (state.is_exiting()) return make_error(std::string(exiting_text));
    // The outer test says the query worked, the inner one that there is an exit to report. Looking
    // before each request lets a dead child fail at once with its exit status instead of using up
    // the time-out.
    if (auto exit = control_plane.child_exit(); exit && *exit) {
      platform::log::error(log_target, "the local control plane exited during start-up",
                           {{"status", (*exit)->describe()}});
      return make_error(
          fmt::format("The local control plane exited before it became healthy ({}).", (*exit)->describe()));
    }
    const auto left = deadline - platform::Clock::now();
    if (left <= left.zero())
      return make_error(fmt::format("The local control plane did not become healthy within {} second{}.",
                                    timeout.count(), timeout.count() == 1 ? "" : "s"));
    // The last request is cut to the time that remains: with 300 ms left it gets 300 ms, not the
    // full second.
    if (answers_healthy(base_url, std::min<platform::Clock::duration>(health_request_timeout, left))) return ok();
    // Capped at the deadline, so the next round can report the time-out without delay. An exit
    // request doesn't interrupt this sleep; the next round sees it, about 150 ms later at most.
    std::this_thread::sleep_until(std::min(next_poll + health_poll_interval, deadline));
  }
}

void run_own_control_plane(AppState& state, EventSink& events, ManagedControlPlane& control_plane,
                           const local_runtime::LaunchSettings& launch, local_runtime::ControlPlaneClaim claim) {
  auto program = local_runtime::find_control_plane_program(launch.executable_dir);
  if (!program) {
    report_failed(state, events, program.error().message, std::string(no_program_next_step));
    return;
  }
  auto base_url = launch_control_plane(state, events, control_plane, launch, *program, std::move(claim));
  if (!base_url) {
    report_failed(state, events, base_url.error().message);
    return;
  }
  report_progress(state, events, "waiting", "Waiting for the local control plane to become healthy.");
  // By now control_plane holds both the child and the claim, and a failed wait leaves them there.
  if (Status healthy = wait_until_healthy(state, control_plane, *base_url, control_plane_startup_timeout()); !healthy) {
    report_failed(state, events, healthy.error().message,
                  fmt::format("The control plane's output is in {}.",
                              local_runtime::control_plane_log_file(launch.user_data_dir).string()));
    return;
  }
  report_ready(state, events, *base_url);
}

// Why this program runs no control plane of its own: another holds the
// data directory.
std::string held_directory_text(const fs::path& root, const std::optional<local_runtime::ControlPlaneRecord>& record,
                                std::string_view why) {
  // `why` is a clause about the holder without its own full stop, as in "which has not started its
  // control plane within 20 seconds".
  return fmt::format("The local control plane's data directory {} is held by {}, {}. Close that program, or run this "
                     "one with another TARVIK_HOME.",
                     local_runtime::postgres_data_dir(root).string(), local_runtime::holder_text(record), why);
}

// The control plane another program launched on this data directory, once
// it answers; `control_plane` holds no child of ours.
void use_running_control_plane(AppState& state, EventSink& events, ManagedControlPlane& control_plane,
                               const fs::path& root, const local_runtime::ControlPlaneRecord& record) {
  // The caller must have checked that the record has a URL; the reference stays valid because the
  // record outlives this call.
  const std::string& base_url = *record.url;
  report_progress(state, events, "shared",
                  fmt::format("Using the local control plane of {} at {}.", local_runtime::holder_text(record), base_url));
  // A fresh time-out, on top of any time already spent waiting for the record: with the default,
  // up to about 20 + 20 = 40 seconds in all.
  const std::chrono::seconds timeout = control_plane_startup_timeout();
  if (Status healthy = wait_until_healthy(state, control_plane, base_url, timeout); !healthy) {
    // During an exit the holder isn't to blame, so the text that asks the user to close that
    // program is left out.
    if (state.is_exiting()) return report_failed(state, events, healthy.error().message);
    return report_failed(state, events,
                         held_directory_text(root, record,
                                             fmt::format("whose control plane at {} did not become healthy within {} "
                                                         "second{}",
                                                         base_url, timeout.count(), timeout.count() == 1 ? "" : "s")));
  }
  report_ready(state, events, base_url);
}

// Launches the control plane when this program can claim the data
// directory; else uses the one its holder recorded, waiting for the record
// of a holder still starting, for up to the start-up time-out.
void run_launched_bootstrap(AppState& state, EventSink& events, ManagedControlPlane& control_plane,
                            const local_runtime::LaunchSettings& launch) {
  const fs::path& root = launch.user_data_dir;
  const std::chrono::seconds timeout = control_plane_startup_timeout();
  const auto deadline = platform::Clock::now() + timeout;
  // The claim is tried again in each round, so if the holder goes away before it records a URL,
  // this program can take over and launch its own. `told` keeps the waiting message to a single
  // report.
  for (bool told = false;; told = true) {
    auto claim = local_runtime::ControlPlaneClaim::try_take(root);
    // Two levels: an error means the claim could not be tried properly and ends the bootstrap,
    // while an empty value means another program holds the directory.
    if (!claim)
      return report_failed(state, events,
                           fmt::format("The local control plane's data directory could not be claimed: {}.",
                                       claim.error().message));
    if (*claim) return run_own_control_plane(state, events, control_plane, launch, std::move(**claim));
    // Read only after the claim was refused, so a URL found here belongs to a directory that was
    // held a moment ago. A missing record, or one without a URL, means more waiting.
    const auto record = local_runtime::read_control_plane_record(root);
    if (record && record->url) return use_running_control_plane(state, events, control_plane, root, *record);
    if (!told)
      report_progress(state, events, "shared",
                      fmt::format("Waiting for the local control plane that {} is starting.",
                                  local_runtime::holder_text(record)));
    if (state.is_exiting()) return report_failed(state, events, std::string(exiting_text));
    // Tested at the end of a round, so the claim and the record are both tried at least once,
    // however short the time-out.
    if (platform::Clock::now() >= deadline)
      return report_failed(state, events,
                           held_directory_text(root, record,
                                               fmt::format("which has not started its control plane within {} "
                                                           "second{}",
                                                           timeout.count(), timeout.count() == 1 ? "" : "s")));
    (void)state.exit_token().wait_for(health_poll_interval);
  }
}

void run_local_bootstrap(AppState& state, EventSink& events, ManagedControlPlane& control_plane,
                         const local_runtime::LaunchSettings& launch) {
  const auto external = env_setting("TARVIK_CONTROL_PLANE_URL");
  if (!external) {
    run_launched_bootstrap(state, events, control_plane, launch);
    return;
  }
  // A bad value is a failure, with no fallback to a local control plane that the user didn't ask
  // for.
  if (!is_usable_external_url(*external)) {
    report_failed(state, events,
                  "TARVIK_CONTROL_PLANE_URL must be an http or https URL with a host and without credentials.");
    return;
  }
  report_progress(state, events, "external", "Using the control plane named by TARVIK_CONTROL_PLANE_URL.");
  report_ready(state, events, *external, "external",
               fmt::format("Using the control plane at {}, named by TARVIK_CONTROL_PLANE_URL.", *external));
}

}  // namespace

std::chrono::seconds control_plane_startup_timeout() {
  const auto text = env_setting("TARVIK_CONTROL_PLANE_STARTUP_TIMEOUT_SECS");
  if (!text) return default_startup_timeout;
  std::uint32_t seconds = 0;
  const char* end = text->data() + text->size();
  // The whole text must be digits: "90" gives 90, "1.5" stops at the point, "-5" and " 5" don't
  // parse, and 4294967296 overflows 32 bits. Each of these, like 0, falls back to the default.
  const auto [stop, error] = std::from_chars(text->data(), end, seconds);
  if (error != std::errc() || stop != end || seconds == 0) {
    platform::log::warn(log_target,
                        "TARVIK_CONTROL_PLANE_STARTUP_TIMEOUT_SECS is not a whole number of seconds above 0; using 20");
    return default_startup_timeout;
  }
  return std::chrono::seconds(seconds);
}

Result<std::string> employee_control_plane_url(std::string_view built_in) {
  const auto configured = env_setting("TARVIK_EMPLOYEE_CONTROL_PLANE_URL");
  // The environment overrides the built-in URL, and either one passes through the same https
  // check. The view into `configured` is valid for the length of the call.
  return validate_https_base_url(configured ? std::string_view(*configured) : built_in,
                                 "TARVIK_EMPLOYEE_CONTROL_PLANE_URL");
}

// The returned thread is empty when the outcome was settled here, so test joinable() before
// joining. A running one must be joined or detached before it is destroyed, or the process
// terminates.
std::thread start_control_plane_bootstrap(AppState& state, EventSink& events, ManagedControlPlane& control_plane,
                                          const BootstrapSettings& settings) {
  if (settings.distribution == DesktopDistribution::employee) {
    auto url = employee_control_plane_url(settings.employee_control_plane_url);
    if (url)
      report_ready(state, events, *url);
    else
      report_failed(state, events, url.error().message + ".");
    return {};
  }
  try {
    // The launch settings are copied, so `settings` may go away after the return; state, events
    // and control_plane are held by reference and must outlive the thread. The catch below covers
    // only starting the thread: an exception that escapes the lambda would terminate the process.
    return std::thread([&state, &events, &control_plane, launch = settings.launch] {
      // Linux allows 15 characters plus the terminator; a longer name is refused and not set.
      pthread_setname_np(pthread_self(), "cp-bootstrap");
      run_local_bootstrap(state, events, control_plane, launch);
    });
  } catch (const std::exception&) {
    report_failed(state, events, "The control-plane bootstrap thread could not be started.");
    return {};
  }
}

namespace {
// Lets a caller that missed the events read the status last stored by publish.
Result<BootstrapStatus> get_bootstrap_status(const CommandContext& context) { return context.state.bootstrap_status(); }

Result<std::string> get_desktop_distribution(const CommandContext& context) {
  return std::string(distribution_name(context.state.distribution()));
}
std::vector<CommandEntry> bootstrap_commands() {
  return {
      command("get_bootstrap_status", DispatchMode::direct, &get_bootstrap_status),
      command("get_desktop_distribution", DispatchMode::direct, &get_desktop_distribution),
  };
}

}  // namespace

CommandFamily bootstrap_family() {
  // Besides its commands, the family asks for the ManagedControlPlane that
  // start_control_plane_bootstrap takes by reference.
  return {bootstrap_commands(), [](FamilyStates& families, AppState&) { families.ensure<ManagedControlPlane>(); }};
}

}  // namespace tarvik::desktop
