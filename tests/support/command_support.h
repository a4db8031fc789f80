#pragma once
// What tests of command families share: the log capture, a router call
// that waits for its answer and a tarvik-invoke run to its end (one spoken
// to a line at a time is a LineSession of support/line_reader.h).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/distribution.h"
#include "desktop/core/app/router.h"
#include "json/json.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/log_capture.h"

namespace tarvik::test_support {

// Dispatches a call and waits for its answer.
inline desktop::CommandReply call(const desktop::Router& router, std::string_view name,
                                  json::Value args = json::Value(json::Object{})) {
  auto answer = std::make_shared<std::promise<desktop::CommandReply>>();
  auto future = answer->get_future();
  const bool found = router.dispatch(name, std::move(args), [answer](bool ok, std::string json) {
    answer->set_value({ok, std::move(json)});
  });
  EXPECT_TRUE(found) << name;
  if (!found) return {};
  EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  return future.get();
}

// Command arguments written as JSON text; text that does not parse fails
// the test and gives an empty object.
inline json::Value args(std::string_view text) {
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? std::move(*parsed) : json::Value(json::Object{});
}

// The test-name suffix of a test run once per distribution.
inline std::string distribution_test_name(const ::testing::TestParamInfo<DesktopDistribution>& info) {
  return info.param == DesktopDistribution::employee ? "employee" : "local_dev";
}

// Environment variables handed to a tarvik-invoke run, name and value.
using InvokeEnv = std::vector<std::pair<std::string, std::string>>;

// tarvik-invoke (`program`) with `args`, started in `directory` with no
// environment but `env`.
inline platform::Command invoke_process(std::string_view program, const std::vector<std::string>& args,
                                        const std::filesystem::path& directory, const InvokeEnv& env) {
  platform::Command command{std::string(program)};
  command.args(args).env_clear().current_dir(directory);
  for (const auto& [name, value] : env) command.env(name, value);
  return command;
}

// That process run to its end with `input` on its standard input, for at
// most `timeout`. A run that cannot start fails the test and gives an empty
// output.
inline platform::Output run_invoke(std::string_view program, const std::vector<std::string>& args,
                                   const std::filesystem::path& directory, const InvokeEnv& env,
                                   std::string_view input = {},
                                   std::chrono::seconds timeout = std::chrono::seconds(20)) {
  platform::RunOptions options;
  options.input = input;
  options.limits.timeout = timeout;
  auto output = invoke_process(program, args, directory, env).run(options);
  EXPECT_TRUE(output) << output.error().message;
  return output ? std::move(*output) : platform::Output{};
}

// The environment of a run on the home `home`, with an empty place inside it
// as the manifest directory, so no ".env" file of the source tree is read.
inline InvokeEnv home_at(const std::filesystem::path& home) {
  return {{"TARVIK_HOME", home.string()}, {"KILNER_MANIFEST_DIR", (home / "a" / "b" / "c").string()}};
}

// The environment of a run whose home is `directory`'s "home", with
// `control_plane_url` as the control plane.
inline InvokeEnv home_env(const std::filesystem::path& directory, std::string_view control_plane_url) {
  InvokeEnv env = home_at(directory / "home");
  env.emplace_back("TARVIK_CONTROL_PLANE_URL", std::string(control_plane_url));
  return env;
}

// The environment of a run on the home `home` that the test has filled
// itself (a vault, say), with this process's search path.
inline InvokeEnv prepared_home_env(const std::filesystem::path& home) {
  InvokeEnv env = home_at(home);
  const char* search_path = std::getenv("PATH");
  env.emplace_back("PATH", search_path ? search_path : "/usr/bin:/bin");
  return env;
}

// Those of `names` that this process has set, with their values: what a run
// needs of the test's own surroundings (its session bus, a private PipeWire
// session, the search path).
inline InvokeEnv this_process_env(std::initializer_list<const char*> names) {
  InvokeEnv env;
  for (const char* name : names)
    if (const char* value = std::getenv(name)) env.emplace_back(name, value);
  return env;
}

// tarvik-invoke run with `args` in a fresh directory with that environment
// and `extra_env` besides.
inline platform::Output invoke_in_fresh_home(std::string_view program, const std::vector<std::string>& args,
                                             std::string_view control_plane_url, const InvokeEnv& extra_env = {}) {
  auto directory = platform::TempDir::create();
  EXPECT_TRUE(directory);
  if (!directory) return {};
  InvokeEnv env = home_env(directory->path(), control_plane_url);
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  return run_invoke(program, args, directory->path(), env);
}

// One command with its JSON arguments, run as a family's end-to-end test
// runs it: the local-dev build waiting until it is ready, in a fresh home.
inline platform::Output invoke_command(std::string_view program, std::string_view control_plane_url,
                                       std::string_view command, std::string_view arguments,
                                       const InvokeEnv& extra_env = {}) {
  const std::vector<std::string> args{"--distribution", "local-dev", "--wait-ready", std::string(command),
                                      std::string(arguments)};
  return invoke_in_fresh_home(program, args, control_plane_url, extra_env);
}

}  // namespace tarvik::test_support
