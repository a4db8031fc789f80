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

#include "desktop/local_runtime/postgres_runtime.h"
#include "platform/files.h"
#include "platform/process.h"
#include "runtime_archives.h"
#include "support/line_reader.h"

namespace tarvik::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::LineReader;

// Compared as exact text, both as the command's answer and as the payload of the
// control-plane-ready event, so the order of the fields matters.
constexpr const char* ready_status =
    R"({"ready":true,"failed":false,"error":null,"phase":"ready","message":"Control plane is ready."})";

// Each test gets its own installed copy of the tool, home and record directory. The tests start
// the tool through invoke(), then judge the control plane by what it left in record(): "pid" once
// launched and "stopped" after an orderly stop.
class InvokeLocalDev : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = platform::TempDir::create("invoke-launch-test-");
    ASSERT_TRUE(made);
    dir_.emplace(std::move(*made));
    // Symbolic links in the temporary path are resolved once here, so each path derived from base_
    // is a real one.
    base_ = fs::canonical(dir_->path());
    // <app>/bin/tarvik-invoke with the archive in <app>/lib/TARVIK.
    const fs::path resources = base_ / "app" / "lib" / "TARVIK";
    for (const fs::path& d : {app_bin(), resources, record(), manifest()}) fs::create_directories(d);
    fs::copy_file(TARVIK_INVOKE_PATH, app_bin() / "tarvik-invoke");
    ASSERT_TRUE(
        local_runtime::testing::make_script_runtime_archive(resources / local_runtime::postgres_runtime_archive_name));
  }

  fs::path app_bin() const { return base_ / "app" / "bin"; }
  fs::path record() const { return base_ / "record"; }
  fs::path manifest() const { return base_ / "m1" / "m2" / "m3"; }

  // The installed tool in local-dev, finding the stand-in control plane on
  // the search path, which acts as `env` asks.
  platform::Command invoke(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env,
                           std::string_view wait = "--wait-ready") const {
    // The options go in front of the caller's arguments, so the command name comes after them.
    args.insert(args.begin(), {"--distribution", "local-dev", std::string(wait)});
    platform::Command invoke((app_bin() / "tarvik-invoke").string());
    // The environment starts empty, so settings of the machine running the tests cannot reach the
    // tool; what it needs is listed here.
    invoke.args(args)
        .env_clear()
        .env("PATH", std::string(TARVIK_FAKE_CONTROL_PLANE_DIR) + ":/usr/bin:/bin")
        .env("TARVIK_HOME", (base_ / "home").string())
        .env("KILNER_MANIFEST_DIR", manifest().string())
        .env("FAKE_CONTROL_PLANE_RECORD_DIR", record().string())
        .current_dir(base_);
    for (auto& [name, value] : env) invoke.env(name, value);
    return invoke;
  }

  // The tool started with piped standard streams, standard error to a file.
  Result<platform::Child> spawn(platform::Command command) const {
    return command.stdin_mode(platform::Stdio::piped)
        .stdout_mode(platform::Stdio::piped)
        .stderr_append(base_ / "invoke.err")
        .spawn();
  }

  // Used in failure messages, so a file that is missing or unreadable simply gives an empty text.
  std::string invoke_err() const {
    auto text = platform::read_file(base_ / "invoke.err");
    return text ? *text : "";
  }

  // The launched control plane's process id, once it has recorded it.
  std::optional<pid_t> control_plane_pid(std::chrono::milliseconds timeout) const {
    // Looks every 20 ms. An empty file counts as not yet recorded, since it may be seen between
    // its creation and the write.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (; std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
      auto text = platform::read_file(record() / "pid");
      if (text && !text->empty()) return std::stoi(*text);
    }
    return std::nullopt;
  }

  // Signal 0 sends nothing and only checks the id. ESRCH is required because another error, such
  // as EPERM, would mean that the process exists. An ended process nobody has waited for still
  // counts as present.
  static bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

  // Optional because the directory is made in SetUp, where a failure can be asserted.
  std::optional<platform::TempDir> dir_;
  fs::path base_;
};

TEST_F(InvokeLocalDev, WaitReadyLaunchesTheControlPlaneAndTheExitStopsIt) {
  // The 300 ms before the control plane turns healthy leave time for a "waiting" progress event,
  // which is checked below.
  auto out = invoke({"get_bootstrap_status"}, {{"FAKE_CONTROL_PLANE_HEALTHY_AFTER_MS", "300"}})
                 .run({.limits = {.timeout = 30s}});
  ASSERT_TRUE(out) << out.error().message;

  EXPECT_EQ(out->status.code, 0) << out->err.bytes;
  // With a command on the command line, standard output holds nothing but the answer; the events
  // go to standard error.
  EXPECT_EQ(out->out.bytes, std::string(ready_status) + "\n") << out->err.bytes;
  EXPECT_NE(out->err.bytes.find(R"({"event":"bootstrap-progress","payload":{"phase":"waiting",)"), std::string::npos)
      << out->err.bytes;
  EXPECT_NE(out->err.bytes.find(std::string(R"({"event":"control-plane-ready","payload":)") + ready_status + "}"),
            std::string::npos)
      << out->err.bytes;
  // The tool unpacked the archive that lay beside it into its home directory.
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
  // The start-up time-out of 60 s is longer than the 30 s allowed for this run, so a tool that
  // waited for readiness would run into the limit and fail here.
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->status.code, 1) << out->err.bytes;
  // A refused command leaves standard output empty, exits with 1 and puts its message on standard
  // error as a JSON string.
  EXPECT_EQ(out->out.bytes, "");
  EXPECT_NE(out->err.bytes.find("\"Control plane is still starting up. Please wait...\"\n"), std::string::npos)
      << out->err.bytes;
}

TEST_F(InvokeLocalDev, TerminateSignalDuringTheStreamStopsTheControlPlane) {
  auto child = spawn(invoke({}, {{"FAKE_CONTROL_PLANE_HEALTHY_AFTER_MS", "300"}}));
  ASSERT_TRUE(child) << child.error().message;
  // Held open until the end of the test: the end of input would stop the tool too, and here the
  // signal must be the cause.
  platform::UniqueFd input = child->take_stdin();
  const platform::UniqueFd output = child->take_stdout();
  const std::string call = R"({"id":7,"cmd":"get_bootstrap_status"})" "\n";
  ASSERT_EQ(::write(input.get(), call.data(), call.size()), static_cast<ssize_t>(call.size()));
  LineReader lines(output.get());
  // Events share this stream with the answers, so lines are read until the answer to id 7 appears.
  // The optional starts empty and so differs from the text, which makes the loop read at least
  // once.
  for (std::optional<std::string> line; line != std::string(R"({"id":7,"ok":)") + ready_status + "}";) {
    line = lines.next(20s);
    ASSERT_TRUE(line) << "no answer within 20 s: " << invoke_err();
  }
  // One second is enough, as a control plane that has been reported ready has already been
  // launched.
  const auto pid = control_plane_pid(1s);
  ASSERT_TRUE(pid);

  ASSERT_TRUE(child->signal(SIGTERM));
  auto status = child->wait({.timeout = 10s});
  ASSERT_TRUE(status) << status.error().message;
  // 143 is 128 + 15, the shell's convention for an end by SIGTERM.
  EXPECT_EQ(status->code, 143) << status->describe() << invoke_err();
  EXPECT_TRUE(fs::exists(record() / "stopped"));
  EXPECT_TRUE(gone(*pid));
}

TEST_F(InvokeLocalDev, InterruptDuringTheWaitForReadinessStopsTheControlPlane) {
  // Never healthy: the tool would wait out the start-up time-out.
  auto child = spawn(invoke({"get_bootstrap_status"}, {{"TARVIK_CONTROL_PLANE_STARTUP_TIMEOUT_SECS", "60"}}));
  ASSERT_TRUE(child) << child.error().message;
  const platform::UniqueFd output = child->take_stdout();
  // The signal must fall into the wait for readiness, so the test first waits for the control
  // plane to be launched. Unpacking the runtime comes into this time, hence the longer limit.
  const auto pid = control_plane_pid(20s);
  ASSERT_TRUE(pid) << invoke_err();

  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(child->signal(SIGINT));
  auto status = child->wait({.timeout = 10s});
  ASSERT_TRUE(status) << status.error().message;
  // 130 is 128 + 2, for SIGINT.
  EXPECT_EQ(status->code, 130) << status->describe() << invoke_err();
  // Far below the 60 s start-up time-out, and below the 5 s after which a control plane that does
  // not stop is killed: the signal ends the wait at once and the stop is orderly.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  // The command was still waiting to be run, so no answer line may appear.
  EXPECT_EQ(LineReader(output.get()).next(1s), std::nullopt);
  EXPECT_TRUE(fs::exists(record() / "stopped"));
  EXPECT_TRUE(gone(*pid));
}

TEST_F(InvokeLocalDev, FurtherSignalsDoNotCutTheStopShort) {
  auto child = spawn(invoke({}, {{"FAKE_CONTROL_PLANE_HEALTHY_AFTER_MS", "300"},
                                            {"FAKE_CONTROL_PLANE_IGNORE_SIGTERM", "1"}}));
  ASSERT_TRUE(child) << child.error().message;
  const platform::UniqueFd output = child->take_stdout();
  LineReader lines(output.get());
  // An empty optional is tested first, so line is read only when it holds a value.
  for (std::optional<std::string> line; !line || !line->starts_with(R"({"event":"control-plane-ready")");) {
    line = lines.next(20s);
    ASSERT_TRUE(line) << "not ready within 20 s: " << invoke_err();
  }
  const auto pid = control_plane_pid(1s);
  ASSERT_TRUE(pid);

  // The control plane ignores the terminate signal: the stop waits 5 s for
  // it, then kills it. Signals meanwhile are only taken note of.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(child->signal(SIGTERM));
  std::this_thread::sleep_for(1s);
  // A different signal and a repeat of the first, both sent about 1 s into the 5 s wait.
  ASSERT_TRUE(child->signal(SIGINT));
  ASSERT_TRUE(child->signal(SIGTERM));
  auto status = child->wait({.timeout = 15s});
  ASSERT_TRUE(status) << status.error().message;
  // The first signal decides the exit code: it is 143 although SIGINT, which would give 130, came
  // later.
  EXPECT_EQ(status->code, 143) << status->describe() << invoke_err();
  // A second signal that cut the wait short would bring this below 5 s.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 5s);
  // The control plane was killed, so it had no chance to record an orderly stop.
  EXPECT_FALSE(fs::exists(record() / "stopped"));
  EXPECT_TRUE(gone(*pid));
}

}  // namespace
}  // namespace tarvik::desktop
