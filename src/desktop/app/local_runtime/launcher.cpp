/*
 * Turns launch settings into a running control-plane child. Finding the program and choosing the
 * address are separate steps whose results arrive in a ControlPlaneLaunch; the spawn step then
 * builds the environment, prepares the log and starts the process. The server receives its
 * address, PostgreSQL tools and paths through environment variables alone, and the settings'
 * builder decides what else the child sees. Failures come back as sentences rather than being
 * logged.
 */
#include "desktop/app/local_runtime/launcher.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "base/env.h"
#include "desktop/core/app/loopback_trust.h"
#include "desktop/core/common/paths.h"
#include "desktop/core/secrets/store.h"
#include "platform/files.h"
#include "platform/url.h"

namespace tarvik::desktop::local_runtime {

namespace fs = std::filesystem;

namespace {

// Binds a socket to loopback with port 0, which makes the kernel pick an unused port, and reads
// the choice back. The socket never listens and closes on return, leaving the port for the server
// to bind.
Result<std::uint16_t> free_loopback_port() {
  const auto failure = [](int error) {
    return make_error(fmt::format("No free port for the local control plane was found: {}.", std::strerror(error)));
  };
  platform::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return failure(errno);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Must hold the buffer's size beforehand, since getsockname reads it as the limit on what it may
  // write.
  socklen_t length = sizeof address;
  if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return failure(errno);
  return ntohs(address.sin_port);
}

// "host:port" and nothing else: no scheme, credentials, path, query or fragment.
bool is_host_and_port(std::string_view address) {
  if (address.find_first_of("/?#@") != std::string_view::npos) return false;
  auto url = platform::Url::parse(fmt::format("http://{}", address));
  return url && !url->host().empty() && url->explicit_port().value_or(0) != 0;
}

// Creates the log file readable by us only, tightening one that exists.
Status prepare_log_file(const fs::path& file) {
  const auto failure = [&](const std::string& reason) {
    return make_error(fmt::format("The control-plane log {} could not be opened: {}.", file.string(), reason));
  };
  if (Status made = platform::create_private_directory(file.parent_path()); !made) return failure(made.error().message);
  platform::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, platform::private_file_mode));
  // The mode given to open applies only when the file is created, so fchmod is what tightens an
  // existing log. Nothing is truncated, and earlier output stays.
  if (!fd || ::fchmod(fd.get(), platform::private_file_mode) != 0) return failure(std::strerror(errno));
  return ok();
}

}  // namespace

Result<EnvironmentMap> process_environment_with(const EnvironmentMap& overrides) {
  EnvironmentMap environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto equals = text.find('=');
    // Skips entries without a name. The split is at the first equals sign, so "A=b=c" gives the
    // name "A" and the value "b=c".
    if (equals == std::string_view::npos || equals == 0) continue;
    environment.emplace(text.substr(0, equals), text.substr(equals + 1));
  }
  // Assignment replaces an inherited value, where emplace would keep it; with emplace an override
  // would lose to our own environment.
  for (const auto& [name, value] : overrides) environment[name] = value;
  return environment;
}

fs::path postgres_runtime_dir(const fs::path& root) { return root / "postgres" / "runtime"; }
fs::path postgres_data_dir(const fs::path& root) { return root / "postgres" / "data"; }
fs::path postgres_log_file(const fs::path& root) { return paths::logs_dir(root) / "postgres.log"; }
fs::path control_plane_log_file(const fs::path& root) { return paths::logs_dir(root) / "control-plane.log"; }

LaunchSettings default_launch_settings(const fs::path& user_data_dir) {
  LaunchSettings settings;
  settings.user_data_dir = user_data_dir;
  // The vault's managed values over our own environment, then the launcher's.
  settings.child_environment = [secrets_dir = paths::secrets_dir(user_data_dir)](const EnvironmentMap& overrides)
      -> Result<EnvironmentMap> {
    const secrets::SecretsStore store({.secrets_dir = secrets_dir});
    auto environment = TRY(store.child_env(secrets::Environment(overrides.begin(), overrides.end())));
    return EnvironmentMap(environment.begin(), environment.end());
  };
  std::error_code ec;
  const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
  // On failure the directory stays empty, which makes the program lookup go straight to the search
  // path.
  if (!ec) settings.executable_dir = executable.parent_path();
  settings.resource_dirs = resource_dirs(settings.executable_dir);
  return settings;
}

Result<fs::path> find_control_plane_program(const fs::path& executable_dir) {
  // Joining an empty directory would leave the bare program name, which is not a location beside
  // the executable.
  if (!executable_dir.empty())
    if (auto beside = platform::find_program((executable_dir / control_plane_program_name).string())) return beside;
  if (auto on_path = platform::find_program(control_plane_program_name)) return on_path;
  return make_error(
      fmt::format("The local control-plane program {} was not found beside the application or on the search path.",
                  control_plane_program_name));
}

Result<std::string> control_plane_address() {
  if (auto configured = env_setting(control_plane_addr_variable)) {
    // A malformed setting is an error, not a reason to fall back to a picked port, so a typing
    // mistake does not silently move the server elsewhere.
    if (!is_host_and_port(*configured))
      return make_error(
          fmt::format("{} must be a host and port, such as 127.0.0.1:8787.", control_plane_addr_variable));
    return *configured;
  }
  const std::uint16_t port = TRY(free_loopback_port());
  return fmt::format("127.0.0.1:{}", port);
}

Result<EnvironmentMap> control_plane_environment(const ControlPlaneLaunch& launch, const LaunchSettings& settings) {
  const fs::path& root = settings.user_data_dir;
  // The address is passed on even when it was picked here, as our own environment does not hold it
  // in that case.
  const EnvironmentMap overrides = {
      {std::string(control_plane_addr_variable), launch.address},
      {std::string(initdb_variable), launch.tools.initdb.string()},
      {std::string(pg_ctl_variable), launch.tools.pg_ctl.string()},
      {std::string(pg_isready_variable), launch.tools.pg_isready.string()},
      {std::string(createdb_variable), launch.tools.createdb.string()},
      {std::string(postgres_data_dir_variable), postgres_data_dir(root).string()},
      {std::string(postgres_log_file_variable), postgres_log_file(root).string()},
      {std::string(trusted_client_marker_variable), std::string(trusted_client_marker)},
  };
  auto environment = settings.child_environment(overrides);
  // Ends the sentence with exactly one full stop, whether or not the builder's message already has
  // one.
  if (!environment)
    return make_error(fmt::format("The environment of the local control plane could not be built: {}{}",
                                  environment.error().message, environment.error().message.ends_with('.') ? "" : "."));
  return environment;
}

Result<platform::Child> spawn_control_plane(const ControlPlaneLaunch& launch, const LaunchSettings& settings) {
  auto environment = control_plane_environment(launch, settings);
  if (!environment) return std::move(environment).error();
  const fs::path log = control_plane_log_file(settings.user_data_dir);
  // Done before the spawn, so the file already has its private mode when the child's output is
  // first appended to it.
  TRY(prepare_log_file(log));
  platform::Command command(launch.program.string());
  // The terminate signal reaches it however we end, even killed, so that it
  // stops its database as at an orderly exit and never outlives us.
  command.env_clear()
      .stdin_mode(platform::Stdio::null)
      .stdout_append(log)
      .stderr_append(log)
      .own_process_group()
      .end_with_this_process(SIGTERM);
  // The map is the child's entire environment: after env_clear, a variable the builder left out
  // does not leak in from ours.
  for (const auto& [name, value] : *environment) command.env(name, value);
  auto child = command.spawn();
  if (!child)
    return make_error(fmt::format("The local control plane could not be started: {}.", child.error().message));
  return child;
}

}  // namespace tarvik::desktop::local_runtime
