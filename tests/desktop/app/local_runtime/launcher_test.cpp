/*
 * Checks where the desktop program finds its control plane's address and executable, and what
 * environment it starts that child with. Scoped variables stand in for the user's shell, and
 * temporary directories for the install folder and the search path, so results depend on what each
 * test sets up. The environment tests cover two layers: control_plane_environment computes the
 * overrides and hands them to a builder held in LaunchSettings, and default_launch_settings
 * supplies a builder that also draws on the secrets store.
 */
#include "desktop/app/local_runtime/launcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>

#include "desktop/core/secrets/store.h"
#include "platform/files.h"
#include "support/scoped_env.h"

namespace tarvik::desktop::local_runtime {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;

TEST(ControlPlaneAddress, TakesTheVariableOrAFreeLoopbackPort) {
  {
    const ScopedEnv unset("TARVIK_CONTROL_PLANE_ADDR", std::nullopt);
    auto picked = control_plane_address();
    ASSERT_TRUE(picked) << picked.error().message;
    // The pattern refuses a leading zero, so the picked port is a real one and never the 0 that
    // asks the system to choose.
    EXPECT_TRUE(std::regex_match(*picked, std::regex(R"(127\.0\.0\.1:[1-9][0-9]*)"))) << *picked;
  }
  {
    // A variable of nothing but spaces counts as unset: a loopback address is picked instead of an
    // error.
    const ScopedEnv blank("TARVIK_CONTROL_PLANE_ADDR", "  ");
    EXPECT_TRUE(control_plane_address()->starts_with("127.0.0.1:"));
  }
  for (const char* good : {"127.0.0.1:8787", " localhost:9000 ", "[::1]:8787"}) {
    const ScopedEnv set("TARVIK_CONTROL_PLANE_ADDR", good);
    auto address = control_plane_address();
    ASSERT_TRUE(address) << good;
    // The address comes back trimmed but otherwise as written: " localhost:9000 " gives
    // "localhost:9000", and the brackets of "[::1]:8787" stay.
    EXPECT_EQ(*address, std::regex_replace(good, std::regex("^ +| +$"), ""));
  }
  // Each entry breaks one rule: no port, a scheme, a path, user information, port 0, a port above
  // 65535, a query. All of them give the same message, and none falls back to a free port.
  for (const char* bad : {"127.0.0.1", "http://127.0.0.1:8787", "127.0.0.1:8787/x", "user@127.0.0.1:1", "127.0.0.1:0",
                          "127.0.0.1:99999", "127.0.0.1:80?x"}) {
    const ScopedEnv set("TARVIK_CONTROL_PLANE_ADDR", bad);
    auto address = control_plane_address();
    ASSERT_FALSE(address) << bad;
    EXPECT_EQ(address.error().message, "TARVIK_CONTROL_PLANE_ADDR must be a host and port, such as 127.0.0.1:8787.");
  }
}

TEST(ControlPlaneProgram, BesideTheExecutableFirstThenOnTheSearchPath) {
  auto dir = platform::TempDir::create();
  ASSERT_TRUE(dir);
  const fs::path beside = dir->path() / "app", on_path = dir->path() / "path", empty = dir->path() / "empty";
  for (const fs::path& d : {beside, on_path, empty}) {
    fs::create_directories(d);
    // A file whose name merely starts with the program's name lies in all three directories, so a
    // search by prefix would fail here.
    ASSERT_TRUE(platform::write_file(d / "tarvik-control-plane-not-it", "#!/bin/sh\n"));
  }
  for (const fs::path& d : {beside, on_path}) {
    ASSERT_TRUE(platform::write_file(d / "tarvik-control-plane", "#!/bin/sh\n"));
    // The owner needs the execute bit for the file to count as a program.
    fs::permissions(d / "tarvik-control-plane", fs::perms::owner_all);
  }
  const ScopedEnv path("PATH", on_path.string());
  // Both places hold the program at this point, so the result shows the order of preference.
  EXPECT_EQ(*find_control_plane_program(beside), beside / "tarvik-control-plane");
  EXPECT_EQ(*find_control_plane_program(empty), on_path / "tarvik-control-plane");
  // An empty directory stands for an unknown executable location; the search goes straight to
  // PATH.
  EXPECT_EQ(*find_control_plane_program(""), on_path / "tarvik-control-plane");

  // This hides the earlier PATH value. Scoped variables are destroyed in reverse order, so the
  // inner one is undone before the outer one.
  const ScopedEnv no_path("PATH", empty.string());
  auto missing = find_control_plane_program(empty);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "The local control-plane program tarvik-control-plane was not found beside the application or on the "
            "search path.");
}

TEST(ControlPlaneEnvironment, OurVariablesGoThroughTheBuilder) {
  const ScopedEnv inherited("TARVIK_LAUNCHER_TEST_INHERITED", "from us");
  // Set to a value that must lose: the data directory derived from user_data_dir replaces an
  // inherited one.
  const ScopedEnv overridden("TARVIK_POSTGRES_DATA_DIR", "/elsewhere");
  const ControlPlaneLaunch launch{"/app/tarvik-control-plane",
                                  "127.0.0.1:4100",
                                  {"/rt/bin/initdb", "/rt/bin/pg_ctl", "/rt/bin/pg_isready", "/rt/bin/createdb"}};
  LaunchSettings settings;
  // The data directory and the log file are both derived from this path, as postgres/data and
  // logs/postgres.log below it.
  settings.user_data_dir = "/home/u/.config/tarvik";

  auto environment = control_plane_environment(launch, settings);
  ASSERT_TRUE(environment) << environment.error().message;
  const EnvironmentMap expected_ours = {
      {"TARVIK_CONTROL_PLANE_ADDR", "127.0.0.1:4100"},
      {"TARVIK_POSTGRES_INITDB", "/rt/bin/initdb"},
      {"TARVIK_POSTGRES_PG_CTL", "/rt/bin/pg_ctl"},
      {"TARVIK_POSTGRES_PG_ISREADY", "/rt/bin/pg_isready"},
      {"TARVIK_POSTGRES_CREATEDB", "/rt/bin/createdb"},
      {"TARVIK_POSTGRES_DATA_DIR", "/home/u/.config/tarvik/postgres/data"},
      {"TARVIK_POSTGRES_LOG_FILE", "/home/u/.config/tarvik/logs/postgres.log"},
      {"TARVIK_TRUSTED_CLIENT_MARKER", "tarvik-desktop"},
  };
  // Without a builder the result is our own process environment with these overrides on top, hence
  // the lookup name by name and not a comparison of whole maps.
  for (const auto& [name, value] : expected_ours) EXPECT_EQ(environment->at(name), value) << name;
  EXPECT_EQ(environment->at("TARVIK_LAUNCHER_TEST_INHERITED"), "from us");

  EnvironmentMap given;
  // A builder receives the overrides alone, without inherited variables, and what it returns
  // becomes the whole environment: here the child gets ONLY and nothing else.
  settings.child_environment = [&](const EnvironmentMap& overrides) -> Result<EnvironmentMap> {
    given = overrides;
    return EnvironmentMap{{"ONLY", "this"}};
  };
  EXPECT_EQ(*control_plane_environment(launch, settings), (EnvironmentMap{{"ONLY", "this"}}));
  EXPECT_EQ(given, expected_ours);

  settings.child_environment = [](const EnvironmentMap&) -> Result<EnvironmentMap> {
    return make_error("the secrets vault is locked");
  };
  auto refused = control_plane_environment(launch, settings);
  ASSERT_FALSE(refused);
  // The builder's error is set into a sentence that adds its own full stop, so builder messages
  // come without one.
  EXPECT_EQ(refused.error().message,
            "The environment of the local control plane could not be built: the secrets vault is locked.");
}

TEST(ControlPlaneEnvironment, TheProgramsBuilderAddsTheVaultsValues) {
  auto root = platform::TempDir::create();
  ASSERT_TRUE(root) << root.error().message;
  // The secret goes into the "secrets" directory below the root, where the builder from
  // default_launch_settings(root) has to find it.
  const secrets::SecretsStore vault({.secrets_dir = root->path() / "secrets"});
  ASSERT_TRUE(vault.set_secret_value("OPENROUTER_API_KEY", "sk-from-vault"));
  // The same key in the shell and in the vault, with different values, shows which one wins.
  const ScopedEnv inherited("OPENROUTER_API_KEY", "sk-from-shell");
  const ScopedEnv file_backed("ASANA_ACCOUNTS", "{}");

  const LaunchSettings settings = default_launch_settings(root->path());
  auto environment = settings.child_environment({{"TARVIK_CONTROL_PLANE_ADDR", "127.0.0.1:4100"}});
  ASSERT_TRUE(environment) << environment.error().message;
  EXPECT_EQ(environment->at("OPENROUTER_API_KEY"), "sk-from-vault");
  EXPECT_EQ(environment->at("TARVIK_CONTROL_PLANE_ADDR"), "127.0.0.1:4100");
  EXPECT_FALSE(environment->contains("ASANA_ACCOUNTS")) << "file-backed keys never reach a child";
}

}  // namespace
}  // namespace tarvik::desktop::local_runtime
