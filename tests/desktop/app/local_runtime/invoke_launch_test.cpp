// The whole local-dev path of the program: tarvik-invoke, installed with
// its resource directory beside it, launches the stand-in control plane
// found on the search path, reports it ready and stops it at exit, whether
// that comes with the end of input or with a stop signal.

#include <gtest/gtest.h>
#include <signal.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "desktop/app/local_runtime/postgres_runtime.h"
#include "platform/files.h"
#include "platform/process.h"
#include "runtime_archives.h"
#include "support/command_support.h"
#include "support/line_reader.h"

namespace tarvik::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* ready_status =
    R"({"ready":true,"failed":false,"error":null,"phase":"ready","message":"Control plane is ready."})";

class InvokeLocalDev : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = platform::TempDir::create("invoke-launch-test-");
    ASSERT_TRUE(made);
    dir_.emplace(std::move(*made));
    base_ = fs::canonical(dir_->path());
    // <app>/bin/tarvik-invoke with the archive in <app>/lib/TARVIK.
    const fs::path resources = base_ / "app" / "lib" / "TARVIK";
    for (const fs::path& d : {app_bin(), resources, record()}) fs::create_directories(d);
    fs::copy_file(TARVIK_INVOKE_PATH, app_bin() / "tarvik-invoke");
    ASSERT_TRUE(
        local_runtime::testing::make_script_runtime_archive(resources / local_runtime::postgres_runtime_archive_name));
  }

  fs::path app_bin() const { return base_ / "app" / "bin"; }
  fs::path record() const { return base_ / "record"; }

  // The installed tool in local-dev, finding the stand-in control plane on
  // the search path, which acts as `env` asks.
  platform::Command invoke(std::vector<std::string> args, test_support::InvokeEnv env,
                           std::string_view wait = "--wait-ready") const {
    args.insert(args.begin(), {"--distribution", "local-dev", std::string(wait)});
    test_support::InvokeEnv invoke_env = test_support::home_at(base_ / "home");
    invoke_env.insert(invoke_env.end(), {{"PATH", std::string(TARVIK_FAKE_CONTROL_PLANE_DIR) + ":/usr/bin:/bin"},
                                         {"FAKE_CONTROL_PLANE_RECORD_DIR", record().string()}});
    invoke_env.insert(invoke_env.end(), env.begin(), env.end());
    return test_support::invoke_process((app_bin() / "tarvik-invoke").string(), args, base_, invoke_env);
  }

  // The tool spoken to a line at a time, standard error to a file.
  test_support::LineSession spawn(platform::Command command) const {
    return test_support::LineSession(command.stderr_append(base_ / "invoke.err"));
  }

  std::string invoke_err() const {
    auto text = platform::read_file(base_ / "invoke.err");
    return text ? *text : "";
  }

  // The launched control plane's process id, once it has recorded it.
  std::optional<pid_t> control_plane_pid(std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (; std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
      auto text = platform::read_file(record() / "pid");
      if (text && !text->empty()) return std::stoi(*text);
    }
    return std::nullopt;
  }

  static bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

  std::optional<platform::TempDir> dir_;
  fs::path base_;
};

TEST_F(InvokeLocalDev, WaitReadyLaunchesTheControlPlaneAndTheExitStopsIt) {
  auto out = invoke({"get_bootstrap_status"}, {{"FAKE_CONTROL_PLANE_HEALTHY_AFTER_MS", "300"}})
                 .run({.limits = {.timeout = 30s}});
  ASSERT_TRUE(out) << out.error().message;

  EXPECT_EQ(out->status.code, 0) << out->err.bytes;
  EXPECT_EQ(out->out.bytes, std::string(ready_status) + "\n") << out->err.bytes;
  EXPECT_NE(out->err.bytes.find(R"({"event":"bootstrap-progress","payload":{"phase":"waiting",)"), std::string::npos)
      << out->err.bytes;
  EXPECT_NE(out->err.bytes.find(std::string(R"({"event":"control-plane-ready","payload":)") + ready_status + "}"),
            std::string::npos)
      << out->err.bytes;
  EXPECT_TRUE(fs::exists(base_ / "home" / "postgres" / "runtime" / "bin" / "initdb"));

  // Stopped in order by the exit, nothing left running.
  const pid_t pid = std::stoi(*platform::read_file(record() / "pid"));
  EXPECT_TRUE(fs::exists(record() / "stopped"));
  EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH);
}

TEST_F(InvokeLocalDev, NoWaitCallsAtOnceWhileTheControlPlaneStarts) {
  // Never healthy: only a call that does not wait is answered.
  auto out = invoke({"runtime_identity"}, {{"TARVIK_CONTROL_PLANE_STARTUP_TIMEOUT_SECS", "60"}}, "--no-wait")
                 .run({.limits = {.timeout = 30s}});
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->status.code, 1) << out->err.bytes;
  EXPECT_EQ(out->out.bytes, "");
  EXPECT_NE(out->err.bytes.find("\"Control plane is still starting up. Please wait...\"\n"), std::string::npos)
      << out->err.bytes;
}

TEST_F(InvokeLocalDev, TerminateSignalDuringTheStreamStopsTheControlPlane) {
  auto tool = spawn(invoke({}, {{"FAKE_CONTROL_PLANE_HEALTHY_AFTER_MS", "300"}}));
  ASSERT_TRUE(tool.started());
  ASSERT_TRUE(tool.send(R"({"id":7,"cmd":"get_bootstrap_status"})" "\n"));
  const std::optional<std::string> answer = tool.answer(7, 20s);
  ASSERT_TRUE(answer) << "no answer within 20 s: " << invoke_err();
  EXPECT_EQ(*answer, std::string(R"({"id":7,"ok":)") + ready_status + "}");
  const auto pid = control_plane_pid(1s);
  ASSERT_TRUE(pid);

  ASSERT_TRUE(tool.child().signal(SIGTERM));
  auto status = tool.child().wait({.timeout = 10s});
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(status->code, 143) << status->describe() << invoke_err();
  EXPECT_TRUE(fs::exists(record() / "stopped"));
  EXPECT_TRUE(gone(*pid));
}

TEST_F(InvokeLocalDev, InterruptDuringTheWaitForReadinessStopsTheControlPlane) {
  // Never healthy: the tool would wait out the start-up time-out.
  auto tool = spawn(invoke({"get_bootstrap_status"}, {{"TARVIK_CONTROL_PLANE_STARTUP_TIMEOUT_SECS", "60"}}));
  ASSERT_TRUE(tool.started());
  const auto pid = control_plane_pid(20s);
  ASSERT_TRUE(pid) << invoke_err();

  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(tool.child().signal(SIGINT));
  auto status = tool.child().wait({.timeout = 10s});
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(status->code, 130) << status->describe() << invoke_err();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(tool.next_line(1s), std::nullopt);
  EXPECT_TRUE(fs::exists(record() / "stopped"));
  EXPECT_TRUE(gone(*pid));
}

TEST_F(InvokeLocalDev, FurtherSignalsDoNotCutTheStopShort) {
  auto tool = spawn(invoke({}, {{"FAKE_CONTROL_PLANE_HEALTHY_AFTER_MS", "300"},
                                {"FAKE_CONTROL_PLANE_IGNORE_SIGTERM", "1"}}));
  ASSERT_TRUE(tool.started());
  ASSERT_TRUE(tool.line_starting(R"({"event":"control-plane-ready")", 20s))
      << "not ready within 20 s: " << invoke_err();
  const auto pid = control_plane_pid(1s);
  ASSERT_TRUE(pid);

  // The control plane ignores the terminate signal: the stop waits 5 s for
  // it, then kills it. Signals meanwhile are only taken note of.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(tool.child().signal(SIGTERM));
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(tool.child().signal(SIGINT));
  ASSERT_TRUE(tool.child().signal(SIGTERM));
  auto status = tool.child().wait({.timeout = 15s});
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(status->code, 143) << status->describe() << invoke_err();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_FALSE(fs::exists(record() / "stopped"));
  EXPECT_TRUE(gone(*pid));
}

// However the tool ends, the control plane goes with it: SIGHUP is a stop
// signal; the others end the tool as they do by default, and the control
// plane gets its terminate signal from the kernel, even after SIGKILL.
TEST_F(InvokeLocalDev, NoSignalLeavesTheControlPlaneRunning) {
  struct Case {
    int signal;
    platform::ExitStatus status;
  };
  const Case cases[] = {{SIGHUP, {.code = 129}},
                        {SIGKILL, {.signal = SIGKILL}},
                        {SIGQUIT, {.signal = SIGQUIT}},
                        {SIGUSR1, {.signal = SIGUSR1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "signal " << c.signal);
    fs::remove(record() / "pid");
    fs::remove(record() / "stopped");
    auto tool = spawn(invoke({}, {{"FAKE_CONTROL_PLANE_HEALTHY_AFTER_MS", "300"}}));
    ASSERT_TRUE(tool.started());
    ASSERT_TRUE(tool.line_starting(R"({"event":"control-plane-ready")", 20s))
        << "not ready within 20 s: " << invoke_err();
    const auto pid = control_plane_pid(1s);
    ASSERT_TRUE(pid);

    ASSERT_TRUE(tool.child().signal(c.signal));
    auto status = tool.child().wait({.timeout = 15s});
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(status->code, c.status.code) << status->describe() << invoke_err();
    EXPECT_EQ(status->signal, c.status.signal) << status->describe();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!gone(*pid) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(gone(*pid)) << "the control plane outlived the tool";
    EXPECT_TRUE(fs::exists(record() / "stopped")) << "the control plane was not stopped in order";
  }
}

// A broken pipe is no signal to end on: the tool goes on answering.
TEST_F(InvokeLocalDev, TheBrokenPipeSignalIsIgnored) {
  auto tool = spawn(invoke({}, {{"FAKE_CONTROL_PLANE_HEALTHY_AFTER_MS", "300"}}));
  ASSERT_TRUE(tool.started());
  ASSERT_TRUE(tool.line_starting(R"({"event":"control-plane-ready")", 20s)) << invoke_err();
  ASSERT_TRUE(tool.child().signal(SIGPIPE));
  ASSERT_TRUE(tool.send(R"({"id":3,"cmd":"get_bootstrap_status"})" "\n"));
  const std::optional<std::string> answer = tool.answer(3, 10s);
  ASSERT_TRUE(answer) << invoke_err();
  EXPECT_EQ(*answer, std::string(R"({"id":3,"ok":)") + ready_status + "}");
  tool.end_input();
  auto status = tool.child().wait({.timeout = 15s});
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(status->code, 0) << status->describe() << invoke_err();
  EXPECT_TRUE(fs::exists(record() / "stopped"));
}

// A second program on one home while the first runs its control plane:
// it launches none of its own (the stand-in it would start records into
// another directory), uses the first one's, and leaves it running at its
// exit; the first stops it at its own.
TEST_F(InvokeLocalDev, ASecondProgramUsesTheRunningControlPlaneOfItsDataDirectory) {
  auto first = spawn(invoke({}, {{"FAKE_CONTROL_PLANE_HEALTHY_AFTER_MS", "300"}}));
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(first.line_starting(R"({"event":"control-plane-ready")", 20s)) << invoke_err();
  const auto pid = control_plane_pid(1s);
  ASSERT_TRUE(pid);

  const fs::path second_record = base_ / "second-record";
  fs::create_directories(second_record);
  auto second = invoke({"get_bootstrap_status"}, {{"FAKE_CONTROL_PLANE_HEALTHY_AFTER_MS", "0"},
                                                  {"FAKE_CONTROL_PLANE_RECORD_DIR", second_record.string()}})
                    .run({.limits = {.timeout = 30s}});
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->status.code, 0) << second->err.bytes;
  EXPECT_EQ(second->out.bytes, std::string(ready_status) + "\n") << second->err.bytes;
  EXPECT_NE(second->err.bytes.find(fmt::format(
                R"({{"event":"bootstrap-progress","payload":{{"phase":"shared","message":"Using the local control )"
                R"(plane of process {} (tarvik-invoke) at http://127.0.0.1:)",
                first.child().pid())),
            std::string::npos)
      << second->err.bytes;
  EXPECT_FALSE(fs::exists(second_record / "pid")) << "a second control plane was launched";
  EXPECT_FALSE(gone(*pid));
  EXPECT_FALSE(fs::exists(record() / "stopped"));

  first.end_input();
  auto status = first.child().wait({.timeout = 15s});
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(status->code, 0) << invoke_err();
  EXPECT_TRUE(gone(*pid));
  EXPECT_FALSE(fs::exists(base_ / "home" / "postgres" / "control-plane.json")) << "the record outlived its holder";
}

// A holder whose control plane never answers: the second program refuses,
// naming the process that holds the directory.
TEST_F(InvokeLocalDev, ASecondProgramRefusesWhenTheHoldersControlPlaneDoesNotAnswer) {
  auto first = spawn(invoke({}, {{"TARVIK_CONTROL_PLANE_STARTUP_TIMEOUT_SECS", "60"}}, "--no-wait"));
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(control_plane_pid(20s)) << invoke_err();

  const fs::path second_record = base_ / "second-record";
  fs::create_directories(second_record);
  auto second = invoke({"get_bootstrap_status"}, {{"TARVIK_CONTROL_PLANE_STARTUP_TIMEOUT_SECS", "1"},
                                                  {"FAKE_CONTROL_PLANE_HEALTHY_AFTER_MS", "0"},
                                                  {"FAKE_CONTROL_PLANE_RECORD_DIR", second_record.string()}})
                    .run({.limits = {.timeout = 30s}});
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_NE(second->out.bytes.find(fmt::format(
                R"("failed":true,"error":"The local control plane's data directory {} is held by process {} )"
                R"((tarvik-invoke), whose control plane at http://127.0.0.1:)",
                (base_ / "home" / "postgres" / "data").string(), first.child().pid())),
            std::string::npos)
      << second->out.bytes << second->err.bytes;
  EXPECT_FALSE(fs::exists(second_record / "pid")) << "a second control plane was launched";
}

}  // namespace
}  // namespace tarvik::desktop
