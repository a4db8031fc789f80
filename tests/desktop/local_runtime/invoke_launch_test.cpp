// The whole local-dev path of the program: tarvik-invoke, installed with
// its resource directory beside it, launches the stand-in control plane
// found on the search path, reports it ready and stops it at exit.

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "desktop/local_runtime/postgres_runtime.h"
#include "platform/files.h"
#include "platform/process.h"
#include "runtime_archives.h"

namespace tarvik::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* ready_status =
    R"({"ready":true,"failed":false,"error":null,"phase":"ready","message":"Control plane is ready."})";

TEST(InvokeLocalDev, WaitReadyLaunchesTheControlPlaneAndTheExitStopsIt) {
  auto made = platform::TempDir::create("invoke-launch-test-");
  ASSERT_TRUE(made);
  const fs::path base = fs::canonical(made->path());
  // <app>/bin/tarvik-invoke with the archive in <app>/lib/TARVIK.
  const fs::path app_bin = base / "app" / "bin", resources = base / "app" / "lib" / "TARVIK";
  const fs::path record = base / "record", manifest = base / "m1" / "m2" / "m3";
  for (const fs::path& d : {app_bin, resources, record, manifest}) fs::create_directories(d);
  fs::copy_file(TARVIK_INVOKE_PATH, app_bin / "tarvik-invoke");
  ASSERT_TRUE(
      local_runtime::testing::make_script_runtime_archive(resources / local_runtime::postgres_runtime_archive_name));

  platform::Command invoke((app_bin / "tarvik-invoke").string());
  invoke.args({"--distribution", "local-dev", "--wait-ready", "get_bootstrap_status"})
      .env_clear()
      .env("PATH", std::string(TARVIK_FAKE_CONTROL_PLANE_DIR) + ":/usr/bin:/bin")
      .env("TARVIK_HOME", (base / "home").string())
      .env("KILNER_MANIFEST_DIR", manifest.string())
      .env("FAKE_CONTROL_PLANE_HEALTHY_AFTER_MS", "300")
      .env("FAKE_CONTROL_PLANE_RECORD_DIR", record.string())
      .current_dir(base);
  auto out = invoke.run({.limits = {.timeout = 30s}});
  ASSERT_TRUE(out) << out.error().message;

  EXPECT_EQ(out->status.code, 0) << out->err.bytes;
  EXPECT_EQ(out->out.bytes, std::string(ready_status) + "\n") << out->err.bytes;
  EXPECT_NE(out->err.bytes.find(R"({"event":"bootstrap-progress","payload":{"phase":"waiting",)"), std::string::npos)
      << out->err.bytes;
  EXPECT_NE(out->err.bytes.find(std::string(R"({"event":"control-plane-ready","payload":)") + ready_status + "}"),
            std::string::npos)
      << out->err.bytes;
  EXPECT_TRUE(fs::exists(base / "home" / "postgres" / "runtime" / "bin" / "initdb"));

  // Stopped in order by the exit, nothing left running.
  const pid_t pid = std::stoi(*platform::read_file(record / "pid"));
  EXPECT_TRUE(fs::exists(record / "stopped"));
  EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH);
}

}  // namespace
}  // namespace tarvik::desktop
