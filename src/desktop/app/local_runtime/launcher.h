#pragma once
// The local control-plane launcher (local-dev): finds the server program,
// prepares the PostgreSQL runtime, picks the address and starts the server
// in its own process group with the environment it needs, its output
// appended to "logs/control-plane.log".

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/app/local_runtime/postgres_runtime.h"
#include "platform/process.h"

namespace tarvik::desktop::local_runtime {

// The server program, looked for beside our executable, then on the search
// path. It takes no arguments; everything it needs is in its environment.
inline constexpr std::string_view control_plane_program_name = "tarvik-control-plane";

// The variables the server is started with, over the environment it
// inherits. The address is also read from our own environment.
inline constexpr std::string_view control_plane_addr_variable = "TARVIK_CONTROL_PLANE_ADDR";
inline constexpr std::string_view initdb_variable = "TARVIK_POSTGRES_INITDB";
inline constexpr std::string_view pg_ctl_variable = "TARVIK_POSTGRES_PG_CTL";
inline constexpr std::string_view pg_isready_variable = "TARVIK_POSTGRES_PG_ISREADY";
inline constexpr std::string_view createdb_variable = "TARVIK_POSTGRES_CREATEDB";
inline constexpr std::string_view postgres_data_dir_variable = "TARVIK_POSTGRES_DATA_DIR";
inline constexpr std::string_view postgres_log_file_variable = "TARVIK_POSTGRES_LOG_FILE";
// The value of the "x-tarvik-requested-by" header that trusted loopback
// requests carry.
inline constexpr std::string_view trusted_client_marker_variable = "TARVIK_TRUSTED_CLIENT_MARKER";

using EnvironmentMap = std::map<std::string, std::string>;
// Builds a child's whole environment from the variables it must have (the
// secrets vault's builder adds its managed values).
using ChildEnvironment = std::function<Result<EnvironmentMap>(const EnvironmentMap& overrides)>;

// Our own environment with `overrides` set over it.
Result<EnvironmentMap> process_environment_with(const EnvironmentMap& overrides);

// Under the user data directory `root`.
std::filesystem::path postgres_runtime_dir(const std::filesystem::path& root);    // "postgres/runtime"
std::filesystem::path postgres_data_dir(const std::filesystem::path& root);       // "postgres/data"
std::filesystem::path postgres_log_file(const std::filesystem::path& root);       // "logs/postgres.log"
std::filesystem::path control_plane_log_file(const std::filesystem::path& root);  // "logs/control-plane.log"

struct LaunchSettings {
  std::filesystem::path user_data_dir;
  // Looked in, in order, for the PostgreSQL runtime archive.
  std::vector<std::filesystem::path> resource_dirs;
  // Our executable's directory, searched first for the server program;
  // empty when unknown.
  std::filesystem::path executable_dir;
  ChildEnvironment child_environment = &process_environment_with;
};

// The running program's settings: its executable's directory and resource
// directories, and our own environment for the child.
LaunchSettings default_launch_settings(const std::filesystem::path& user_data_dir);

// The server program, or a sentence saying it is missing.
Result<std::filesystem::path> find_control_plane_program(const std::filesystem::path& executable_dir);

// TARVIK_CONTROL_PLANE_ADDR ("host:port", trimmed), else 127.0.0.1 with a
// port that is free right now.
Result<std::string> control_plane_address();

struct ControlPlaneLaunch {
  std::filesystem::path program;
  std::string address;
  PostgresTools tools;
};

// The server's environment: the builder's result for our variables.
Result<EnvironmentMap> control_plane_environment(const ControlPlaneLaunch& launch, const LaunchSettings& settings);

// Starts the server as its own process group leader, standard input from
// /dev/null, its output appended to the control-plane log (0600); it gets
// SIGTERM when this process ends, however it ends.
Result<platform::Child> spawn_control_plane(const ControlPlaneLaunch& launch, const LaunchSettings& settings);

}  // namespace tarvik::desktop::local_runtime
