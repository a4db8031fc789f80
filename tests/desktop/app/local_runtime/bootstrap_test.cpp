// The local-dev bootstrap end to end: the launcher starts the stand-in
// control plane (tests/desktop/app/local_runtime/fake_control_plane.cpp) from a
// real runtime archive, polls its health and stops it at exit.

#include "desktop/app/local_runtime/bootstrap.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "json/json.h"
#include "platform/files.h"
#include "runtime_archives.h"
#include "support/eventually.h"
#include "support/scoped_env.h"

namespace tarvik::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using local_runtime::EnvironmentMap;
using test_support::ScopedEnv;

// The stand-in exits with code 3.
constexpr const char* exited_text = "The local control plane exited before it became healthy (exit status: 3).";

// ESRCH alone means that no such process exists; a failure with EPERM would mean that it does. A
// child that ended but was not reaped still answers, so true also means reaped.
bool process_is_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

class BootstrapLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = platform::TempDir::create("bootstrap-test-");
    ASSERT_TRUE(made) << made.error().message;
    dir_.emplace(std::move(*made));
    // Resolved because the tests compare whole path texts, and the temporary directory may lie
    // behind a symbolic link.
    const fs::path base = fs::canonical(dir_->path());
    root_ = base / "home";
    resources_ = base / "resources";
    record_ = base / "record";
    for (const fs::path& d : {root_, resources_, record_}) fs::create_directories(d);
    // Each test starts with a script archive in place; those that need none or another one remove
    // or overwrite it.
    ASSERT_TRUE(local_runtime::testing::make_script_runtime_archive(archive()));
    fake_env_["FAKE_CONTROL_PLANE_RECORD_DIR"] = record_.string();
  }

  void TearDown() override {
    // The order matters. Marking the exit lets a bootstrap that is still polling give up, the
    // shut-down stops the child, and only then is the join short. A thread left joinable would end
    // the whole test program when it is destroyed.
    state_.mark_exiting();
    control_plane_.shut_down();
    if (background_.joinable()) background_.join();
  }

  fs::path archive() const { return resources_ / local_runtime::postgres_runtime_archive_name; }

  local_runtime::LaunchSettings launch_settings() {
    local_runtime::LaunchSettings settings;
    settings.user_data_dir = root_;
    settings.resource_dirs = {resources_};
    settings.executable_dir = executable_dir_;
    // The stand-in's behaviour travels in its environment, as the vault's
    // values would.
    settings.child_environment = [this](const EnvironmentMap& overrides) -> Result<EnvironmentMap> {
      if (builder_error_) return make_error(*builder_error_);
      EnvironmentMap all = fake_env_;
      // The launcher's values are written last and win over a test's value of the same name.
      for (const auto& [name, value] : overrides) all[name] = value;
      return local_runtime::process_environment_with(all);
    };
    return settings;
  }

  BootstrapSettings bootstrap_settings() {
    BootstrapSettings settings;
    settings.launch = launch_settings();
    return settings;
  }

  // The thread works on the fixture's own state, events and child holder, so the caller has to
  // join it before they are destroyed.
  std::thread start() { return start_control_plane_bootstrap(state_, events_, control_plane_, bootstrap_settings()); }

  BootstrapStatus run_bootstrap() {
    std::thread bootstrap = start();
    // The join comes before the status is read, so the result is the final one and not a phase on
    // the way.
    bootstrap.join();
    return *state_.bootstrap_status();
  }

  std::map<std::string, std::string> recorded_environment() const {
    auto text = platform::read_file(record_ / "environment.json");
    EXPECT_TRUE(text) << "the stand-in did not start";
    // A missing record is noted as a failure and gives an empty map, so the caller's lookups yield
    // empty texts and the test runs on.
    if (!text) return {};
    auto environment = json::from_text<std::map<std::string, std::string>>(*text);
    EXPECT_TRUE(environment) << "the stand-in's record is no object of texts";
    if (!environment) return {};
    return std::move(*environment);
  }

  // The stand-in writes its pid as it starts, which a loaded machine may
  // put off past a deadline of a second.
  pid_t recorded_pid() const {
    pid_t pid = 0;
    const bool written = test_support::eventually(
        [&] {
          const auto text = platform::read_file(record_ / "pid");
          // Parsing fails on an empty text, so a file that exists but has not been written to yet
          // counts as absent and is read again.
          return text && std::from_chars(text->data(), text->data() + text->size(), pid).ec == std::errc{};
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(written) << "the stand-in wrote no pid";
    return pid;
  }

  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const RecordedEvent& event : events_.events()) names.push_back(event.event);
    return names;
  }

  // The time the exit's stop of the control plane took.
  Clock::duration shut_down() {
    const auto start = Clock::now();
    // Marked first, so a bootstrap that still waits sees the exit as the reason and not a server
    // that died.
    state_.mark_exiting();
    control_plane_.shut_down();
    return Clock::now() - start;
  }

  // These three are unset for the whole life of the fixture, so the settings of the machine do not
  // choose the server, its address or its deadline. A test that needs one sets it on top.
  const ScopedEnv no_external_{"TARVIK_CONTROL_PLANE_URL", std::nullopt};
  const ScopedEnv no_address_{"TARVIK_CONTROL_PLANE_ADDR", std::nullopt};
  const ScopedEnv default_timeout_{"TARVIK_CONTROL_PLANE_STARTUP_TIMEOUT_SECS", std::nullopt};
  std::optional<platform::TempDir> dir_;
  fs::path root_, resources_, record_;
  fs::path executable_dir_ = TARVIK_FAKE_CONTROL_PLANE_DIR;
  EnvironmentMap fake_env_;
  std::optional<std::string> builder_error_;
  AppState state_{"/out", DesktopDistribution::local_dev};
  RecordingEventSink events_;
  ManagedControlPlane control_plane_;
  std::thread background_;  // a bootstrap left running, joined after the exit
};

TEST_F(BootstrapLaunchTest, BecomesReadyOnceTheHealthEndpointAnswers) {
  fake_env_["FAKE_CONTROL_PLANE_HEALTHY_AFTER_MS"] = "600";
  const auto start = Clock::now();
  const BootstrapStatus status = run_bootstrap();
  EXPECT_GE(Clock::now() - start, 600ms);
  EXPECT_TRUE(status.ready) << status.message;
  EXPECT_EQ(status.message, "Control plane is ready.");

  // The port is not known beforehand. It is read from what the child received and then compared
  // with the URL that the application hands out.
  const std::string address = recorded_environment()["TARVIK_CONTROL_PLANE_ADDR"];
  EXPECT_TRUE(address.starts_with("127.0.0.1:")) << address;
  EXPECT_EQ(*state_.control_plane_base_url(), "http://" + address);

  const auto events = events_.events();
  // An assertion, because the lines below index the events. The last of the four carries the same
  // status that the state holds, as JSON.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], (RecordedEvent{"bootstrap-progress",
                                      R"({"phase":"preparing","message":"Preparing the local PostgreSQL runtime."})"}));
  EXPECT_EQ(events[1], (RecordedEvent{"bootstrap-progress",
                                      R"({"phase":"launching","message":"Starting the local control plane."})"}));
  EXPECT_EQ(
      events[2],
      (RecordedEvent{"bootstrap-progress",
                     R"({"phase":"waiting","message":"Waiting for the local control plane to become healthy."})"}));
  EXPECT_EQ(events[3], (RecordedEvent{"control-plane-ready", json::to_string(status)}));

  // The health request goes without a bearer token, with the trust header.
  EXPECT_EQ(*platform::read_file(record_ / "health-request.json"),
            R"({"authorization":"absent","requested_by":"tarvik-desktop"})");

  const fs::path log = root_ / "logs" / "control-plane.log";
  // The line comes from the child itself, so finding it proves that the child's output is led to
  // this file.
  EXPECT_NE(platform::read_file(log)->find("fake control plane: listening on " + address), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(log.c_str(), &info), 0);
  // Reading and writing for the owner and nothing for anyone else; the mask drops the file type
  // bits.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A control plane that stops on the terminate signal is not waited for long.
  const pid_t pid = recorded_pid();
  EXPECT_LT(shut_down(), 1s);
  EXPECT_TRUE(fs::exists(record_ / "stopped"));
  EXPECT_TRUE(process_is_gone(pid));
}

TEST_F(BootstrapLaunchTest, HandsTheServerItsVariablesOverTheBuildersEnvironment) {
  fake_env_["FAKE_CONTROL_PLANE_HEALTHY_AFTER_MS"] = "0";
  // Set in order to lose: the table below expects the launcher's data directory under the home
  // instead.
  fake_env_["TARVIK_POSTGRES_DATA_DIR"] = "/overridden/by/the/launcher";
  const ScopedEnv inherited("TARVIK_BOOTSTRAP_TEST_INHERITED", "inherited");
  // A port that is free now, asked for by name.
  auto free_address = local_runtime::control_plane_address();
  ASSERT_TRUE(free_address);
  const ScopedEnv address("TARVIK_CONTROL_PLANE_ADDR", *free_address);
  ASSERT_TRUE(run_bootstrap().ready);

  auto environment = recorded_environment();
  const fs::path runtime = root_ / "postgres" / "runtime" / "bin";
  const std::map<std::string, std::string> expected = {
      {"TARVIK_CONTROL_PLANE_ADDR", *free_address},
      {"TARVIK_POSTGRES_INITDB", (runtime / "initdb").string()},
      {"TARVIK_POSTGRES_PG_CTL", (runtime / "pg_ctl").string()},
      {"TARVIK_POSTGRES_PG_ISREADY", (runtime / "pg_isready").string()},
      {"TARVIK_POSTGRES_CREATEDB", (runtime / "createdb").string()},
      {"TARVIK_POSTGRES_DATA_DIR", (root_ / "postgres" / "data").string()},
      {"TARVIK_POSTGRES_LOG_FILE", (root_ / "logs" / "postgres.log").string()},
      {"TARVIK_TRUSTED_CLIENT_MARKER", "tarvik-desktop"},
      {"TARVIK_BOOTSTRAP_TEST_INHERITED", "inherited"},
      {"FAKE_CONTROL_PLANE_HEALTHY_AFTER_MS", "0"},
  };
  // Only the listed names are compared, as the child also inherits the rest of the test program's
  // environment.
  for (const auto& [name, value] : expected) EXPECT_EQ(environment[name], value) << name;
  EXPECT_EQ(*state_.control_plane_base_url(), "http://" + expected.at("TARVIK_CONTROL_PLANE_ADDR"));
}

TEST_F(BootstrapLaunchTest, FailsWhenTheServerExitsBeforeItIsHealthy) {
  fake_env_["FAKE_CONTROL_PLANE_EXIT_AFTER_MS"] = "200";
  const auto start = Clock::now();
  const BootstrapStatus status = run_bootstrap();
  // Far below the default deadline of 20 s, so it was the child's exit that ended the wait.
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_TRUE(status.failed);
  EXPECT_EQ(status.error, exited_text);
  EXPECT_EQ(status.message, "The control plane's output is in " + (root_ / "logs" / "control-plane.log").string() + ".");
  EXPECT_EQ(event_names().back(), "control-plane-failed");
  // Once the start has failed, asking for the URL gives the same reason as the status.
  EXPECT_EQ(state_.control_plane_base_url().error().message, exited_text) << "the reason, not a wait";
  EXPECT_NE(platform::read_file(root_ / "logs" / "control-plane.log")->find("exiting early"), std::string::npos);
}

TEST_F(BootstrapLaunchTest, FailsAtTheStartUpDeadline) {
  const ScopedEnv timeout("TARVIK_CONTROL_PLANE_STARTUP_TIMEOUT_SECS", " 1 ");
  const auto start = Clock::now();
  const BootstrapStatus status = run_bootstrap();
  const auto took = Clock::now() - start;
  EXPECT_GE(took, 1s);
  // Below the default 20 s, so the variable's deadline is the one that
  // counted; the stop after it took over 5 s on a machine loaded to every
  // processor, under the sanitizers.
  EXPECT_LT(took, 15s);
  EXPECT_TRUE(status.failed);
  EXPECT_EQ(status.error, "The local control plane did not become healthy within 1 second.");
  EXPECT_EQ(status.message, "The control plane's output is in " + (root_ / "logs" / "control-plane.log").string() + ".");
  EXPECT_EQ(state_.control_plane_base_url().error().message, *status.error);

  // The server still runs until the exit stops it.
  const pid_t pid = recorded_pid();
  EXPECT_FALSE(process_is_gone(pid));
  shut_down();
  EXPECT_TRUE(process_is_gone(pid));
}

// Anything but a positive whole number falls back to 20 s, including a fraction, a unit or a plus
// sign. The last case has nothing but digits and is still refused for its size, not cut down to
// some maximum.
TEST(StartupTimeout, WholeSecondsAboveZeroElseTwenty) {
  const std::pair<std::optional<std::string>, long> cases[] = {
      {std::nullopt, 20}, {"3", 3},   {" 45 ", 45}, {"0", 20},  {"-1", 20},
      {"1.5", 20},        {"2s", 20}, {"", 20},     {"+4", 20}, {"99999999999", 20},
  };
  for (const auto& [value, seconds] : cases) {
    // An empty optional removes the variable, which makes the first case the one with nothing set.
    const ScopedEnv set("TARVIK_CONTROL_PLANE_STARTUP_TIMEOUT_SECS", value);
    EXPECT_EQ(control_plane_startup_timeout().count(), seconds) << value.value_or("(unset)");
  }
}

TEST_F(BootstrapLaunchTest, AServerThatIgnoresTheTerminateSignalIsKilledAfterFiveSeconds) {
  fake_env_["FAKE_CONTROL_PLANE_HEALTHY_AFTER_MS"] = "0";
  fake_env_["FAKE_CONTROL_PLANE_IGNORE_SIGTERM"] = "1";
  ASSERT_TRUE(run_bootstrap().ready);
  const pid_t pid = recorded_pid();
  const auto took = shut_down();
  // The lower bound checks that the server gets its full 5 s to stop by itself; the upper one
  // leaves 2 s for the kill and the reaping.
  EXPECT_GE(took, 5s);
  EXPECT_LT(took, 7s);
  EXPECT_TRUE(process_is_gone(pid));
  EXPECT_FALSE(fs::exists(record_ / "stopped"));
}

TEST_F(BootstrapLaunchTest, TheExitEndsTheWaitEarly) {
  // Kept in the fixture, so that TearDown can still join the thread if an assertion leaves the
  // test early.
  background_ = start();
  const auto waited = Clock::now() + 10s;
  // Both conditions are needed: the phase shows that the bootstrap has reached its polling, the
  // pid file that the child is up. After 10 s the loop gives up and the assertion below reports
  // it.
  while ((state_.bootstrap_status()->phase != "waiting" || !fs::exists(record_ / "pid")) && Clock::now() < waited)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(state_.bootstrap_status()->phase, "waiting");
  const pid_t pid = recorded_pid();

  const auto start = Clock::now();
  shut_down();
  // Joined here to measure how soon the bootstrap gives up. Without the exit it would poll on to
  // its 20 s deadline, so less than 2 s shows that the exit ended it.
  background_.join();
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_TRUE(process_is_gone(pid));
  EXPECT_EQ(state_.bootstrap_status()->error, "The application exited before the local control plane became healthy.");
}

TEST_F(BootstrapLaunchTest, WhatCannotBeLaunchedFailsWithASentence) {
  auto empty = platform::TempDir::create();
  ASSERT_TRUE(empty);
  struct Case {
    std::string name;
    std::function<void(ScopedEnv&)> arrange;  // may set variables for the case
    std::string error;
    std::optional<std::string> message = std::nullopt;  // none: the error again
  };
  const Case cases[] = {
      {"no server program", [&](ScopedEnv&) { executable_dir_ = empty->path(); },
       "The local control-plane program tarvik-control-plane was not found beside the application or on the search "
       "path.",
       "Put tarvik-control-plane beside this program or on PATH, or set TARVIK_CONTROL_PLANE_URL to the URL of a "
       "control plane that runs."},
      {"no archive", [&](ScopedEnv&) { fs::remove(archive()); },
       "The PostgreSQL runtime archive postgres-runtime.tar.gz was not found in any of: " + resources_.string() +
           "."},
      {"bad address", [](ScopedEnv& env) { env.set("TARVIK_CONTROL_PLANE_ADDR", "http://127.0.0.1:1"); },
       "TARVIK_CONTROL_PLANE_ADDR must be a host and port, such as 127.0.0.1:8787."},
      {"environment refused", [&](ScopedEnv&) { builder_error_ = "the secrets vault could not be read"; },
       "The environment of the local control plane could not be built: the secrets vault could not be read."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env;
    env.set("PATH", "/usr/bin:/bin")  // tar, but no server program
        .set("TARVIK_CONTROL_PLANE_ADDR", std::nullopt);
    // New for each case, as the fixture's own state would carry the failure of the case before.
    AppState state("/out", DesktopDistribution::local_dev);
    RecordingEventSink events;
    // The next three lines undo what an earlier case may have changed: the program's directory,
    // the builder's error and the archive. Then arrange spoils a single thing, so the cases do not
    // depend on their order.
    executable_dir_ = TARVIK_FAKE_CONTROL_PLANE_DIR;
    builder_error_.reset();
    ASSERT_TRUE(local_runtime::testing::make_script_runtime_archive(archive()));
    c.arrange(env);

    ManagedControlPlane control_plane;
    std::thread bootstrap = start_control_plane_bootstrap(state, events, control_plane, bootstrap_settings());
    // Joined before any check, because an assertion that left the loop body with a joinable thread
    // would end the program.
    bootstrap.join();
    const BootstrapStatus status = *state.bootstrap_status();
    EXPECT_TRUE(status.failed);
    EXPECT_FALSE(status.ready);
    EXPECT_EQ(status.error, c.error);
    EXPECT_EQ(status.message, c.message.value_or(c.error));
    ASSERT_FALSE(events.events().empty());
    EXPECT_EQ(events.events().back(), (RecordedEvent{"control-plane-failed", json::to_string(status)}));
    EXPECT_EQ(state.control_plane_base_url().error().message, c.error);
    EXPECT_FALSE(fs::exists(record_ / "environment.json")) << "nothing was started";
  }
}

// The build's archive, packed from Debian's PostgreSQL 15.
TEST_F(BootstrapLaunchTest, RunsPostgresFromTheBuiltRuntimeArchive) {
  // SetUp has already put the script archive there, and without the option copy_file fails on an
  // existing file.
  fs::copy_file(TARVIK_POSTGRES_RUNTIME_ARCHIVE, archive(), fs::copy_options::overwrite_existing);
  fake_env_["FAKE_CONTROL_PLANE_POSTGRES"] = "1";
  fake_env_["FAKE_CONTROL_PLANE_HEALTHY_AFTER_MS"] = "0";
  // initdb's own time is not what is tested: a loaded machine gets room.
  ScopedEnv env;
  env.set("TARVIK_CONTROL_PLANE_STARTUP_TIMEOUT_SECS", "120");
  const BootstrapStatus status = run_bootstrap();
  ASSERT_TRUE(status.ready) << status.message << "\n" << *platform::read_file(root_ / "logs" / "control-plane.log");

  const fs::path data = root_ / "postgres" / "data";
  EXPECT_TRUE(fs::exists(record_ / "postgres-started"));
  // initdb writes the major version into this file, so the expected text has to follow the version
  // that the archive is packed from.
  EXPECT_EQ(*platform::read_file(data / "PG_VERSION"), "15\n");
  EXPECT_TRUE(fs::exists(data / "postmaster.pid"));
  EXPECT_NE(platform::read_file(root_ / "logs" / "postgres.log")->find("database system is ready"), std::string::npos);

  shut_down();
  EXPECT_TRUE(fs::exists(record_ / "postgres-stopped"));
  // PostgreSQL keeps this file while it runs and removes it in an orderly shutdown, so its absence
  // shows that the database was stopped properly and not just killed.
  EXPECT_FALSE(fs::exists(data / "postmaster.pid"));
}

}  // namespace
}  // namespace tarvik::desktop
