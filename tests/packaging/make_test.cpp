// The project's Makefile, run by make in a copy of the tree's entry points
// whose `cmake` and install script are stand-ins that log each call: what a
// repeated `make run` does before it starts the program.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/files.h"
#include "platform/process.h"

namespace tarvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A configure writes the tree's build files, a build writes the program,
// which logs its start.
constexpr std::string_view stand_in_cmake = R"(#!/bin/sh
if [ "$1" = "-S" ]; then
  echo configure >> "$MAKE_TEST_LOG"; mkdir -p "$4" && touch "$4/build.ninja"
else
  echo build >> "$MAKE_TEST_LOG"; mkdir -p "$2/src/desktop"
  printf '#!/bin/sh\necho program >> "$MAKE_TEST_LOG"\n' > "$2/src/desktop/tarvik-desktop"
  chmod +x "$2/src/desktop/tarvik-desktop"
fi
)";

class MakeRun : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = platform::TempDir::create("make-run-");
    ASSERT_TRUE(made) << made.error().message;
    dir_.emplace(std::move(*made));
    fs::create_directories(tree() / "scripts");
    fs::create_directories(tree() / "tools");
    fs::copy_file(fs::path(TARVIK_SOURCE_DIR) / "Makefile", tree() / "Makefile");
    write_install_script(0);
    ASSERT_TRUE(platform::write_file(tree() / "tools/cmake", stand_in_cmake, 0755));
  }

  fs::path tree() const { return dir_->path(); }
  fs::path log() const { return tree() / "calls.log"; }

  // An install script that logs its run and exits with `code`, written an
  // hour after the stamp of any earlier pass (whatever the file system's
  // time granularity).
  void write_install_script(int code) {
    if (const fs::path stamp = tree() / "build/install-deps.passed"; fs::exists(stamp))
      fs::last_write_time(stamp, fs::file_time_type::clock::now() - 1h);
    const std::string script = "echo deps >> \"$MAKE_TEST_LOG\"\nexit " + std::to_string(code) + "\n";
    ASSERT_TRUE(platform::write_file(tree() / "scripts/install-deps.sh", script));
  }

  // The calls one `make run` made, in order; the log starts empty each time.
  std::string make_run(int expected_code = 0) {
    fs::remove(log());
    auto output = platform::Command(TARVIK_MAKE)
                      .args({"--no-print-directory", "run"})
                      .current_dir(tree())
                      .env("PATH", (tree() / "tools").string() + ":/usr/bin:/bin")
                      .env("MAKE_TEST_LOG", log().string())
                      .env_remove("MAKEFLAGS")
                      .run({.limits = {.timeout = 60s}});
    EXPECT_TRUE(output) << output.error().message;
    if (!output) return {};
    EXPECT_EQ(output->status.code, expected_code) << output->out.bytes << output->err.bytes;
    auto calls = platform::read_file(log());
    return calls ? *calls : std::string();
  }

  std::optional<platform::TempDir> dir_;
};

TEST_F(MakeRun, ASecondRunOnlyBuildsAndStarts) {
  EXPECT_EQ(make_run(), "deps\nconfigure\nbuild\nprogram\n");
  EXPECT_EQ(make_run(), "build\nprogram\n");
}

TEST_F(MakeRun, TheDependenciesAreCheckedAgainOnlyWhenTheInstallScriptChanged) {
  EXPECT_EQ(make_run(), "deps\nconfigure\nbuild\nprogram\n");
  write_install_script(0);
  EXPECT_EQ(make_run(), "deps\nbuild\nprogram\n");
  EXPECT_EQ(make_run(), "build\nprogram\n");
}

TEST_F(MakeRun, AFailedCheckIsRunAgainNextTime) {
  write_install_script(1);
  EXPECT_EQ(make_run(2), "deps\n");
  EXPECT_EQ(make_run(2), "deps\n");
  write_install_script(0);
  EXPECT_EQ(make_run(), "deps\nconfigure\nbuild\nprogram\n");
}

TEST_F(MakeRun, ATreeWhoseConfigureNeverFinishedIsConfiguredAgain) {
  fs::create_directories(tree() / "build/CMakeFiles");
  EXPECT_EQ(make_run(), "deps\nconfigure\nbuild\nprogram\n");
}

}  // namespace
}  // namespace tarvik
