// Looking the outside programs up and capturing their runs: temporary
// directories stand in for PATH and the fixed directories; scripts written
// here play only what no real tool does on demand (a flood of standard
// error, a child that closes its pipes and keeps running).

#include "desktop/local/document_text/tools.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "desktop/local/document_text/fixtures.h"
#include "platform/files.h"

namespace tarvik::desktop::local::document_text::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class Tools : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = platform::TempDir::create("document-tools-");
    ASSERT_TRUE(made);
    root_ = std::move(*made);
  }

  fs::path dir(std::string_view name) {
    const fs::path path = root_->path() / name;
    fs::create_directories(path);
    return path;
  }

  static void put(const fs::path& file, std::string_view contents, mode_t mode) {
    write_or_fail(file, contents);
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
  }

  // A shell script run through the runner, with `label` and `timeout`.
  Result<CapturedRun> run_script(std::string_view body, std::optional<std::size_t> cap, std::chrono::nanoseconds timeout) {
    const fs::path script = dir("scripts") / "tool";
    put(script, fmt::format("#!/bin/sh\n{}\n", body), 0755);
    const ToolEnvironment tools{.search_path = script.parent_path().string(), .fixed_directories = {}};
    platform::Child child = TRY(spawn_tool("tool", {}, tools, "Failed to spawn tool"));
    return run_tool_capturing(child, cap, timeout, "scripted tool", tools);
  }

  std::optional<platform::TempDir> root_;
};

TEST_F(Tools, TheFirstUsableCandidateWinsAndTheWorkingDirectoryNeverCounts) {
  const fs::path on_path = dir("on-path"), empty_dir = dir("fixed-empty"), dir_dir = dir("fixed-dir"),
                 plain = dir("fixed-plain"), good = dir("fixed-good"), later = dir("fixed-later");
  put(on_path / "tool", "", 0755);               // empty
  fs::create_directory(dir_dir / "tool");        // a directory
  put(plain / "tool", "#!/bin/sh\n", 0644);      // no execute bit
  put(good / "tool", "#!/bin/sh\n", 0700);       // owner's execute bit only
  put(later / "tool", "#!/bin/sh\n", 0755);
  // A planted program in the working directory, reachable by an empty or a
  // relative PATH entry.
  const fs::path cwd = dir("cwd");
  put(cwd / "tool", "#!/bin/sh\n", 0755);
  const fs::path previous = fs::current_path();
  fs::current_path(cwd);

  const ToolEnvironment tools{.search_path = "::.:relative:" + on_path.string() + ":",
                              .fixed_directories = {empty_dir, dir_dir, plain, "relative", good, later}};
  const std::optional<fs::path> found = resolve_tool_binary("tool", tools);
  fs::current_path(previous);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, good / "tool");

  // A link counts by its target.
  const fs::path linked = dir("linked");
  fs::create_symlink(good / "tool", linked / "tool");
  EXPECT_EQ(resolve_tool_binary("tool", {.search_path = linked.string(), .fixed_directories = {}}), linked / "tool");
}

TEST_F(Tools, AProgramFoundNowhereFailsAsASpawnFailureWithoutSearchingAgain) {
  // PATH holds the program only behind an empty entry: the working directory.
  const fs::path cwd = dir("cwd");
  put(cwd / "pdftotext", "#!/bin/sh\necho planted\n", 0755);
  const fs::path previous = fs::current_path();
  fs::current_path(cwd);
  const ToolEnvironment tools{.search_path = ":", .fixed_directories = {}};
  EXPECT_FALSE(resolve_tool_binary("pdftotext", tools));
  auto child = spawn_tool("pdftotext", {"-v"}, tools, "Failed to spawn pdftotext");
  fs::current_path(previous);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().message, "Failed to spawn pdftotext: No such file or directory");
}

TEST_F(Tools, AFloodOfStandardErrorNeitherStallsTheRunNorIsKeptWhole) {
  // 1 MiB of standard error before the answer: a pipe read one at a time would stall.
  auto run = run_script("head -c 1048576 /dev/zero | tr '\\0' e >&2; echo answer; exit 3", std::nullopt, 20s);
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->out, "answer\n");
  EXPECT_EQ(run->err, std::string(tool_stderr_limit, 'e'));
  EXPECT_EQ(run->status.code, 3);
  EXPECT_EQ(require_success(*run, "scripted tool").error().message,
            "scripted tool error (exit exit status: 3): " + std::string(tool_stderr_limit, 'e'));
}

TEST_F(Tools, AChildThatClosesItsPipesAndKeepsRunningIsKilledAtTheTimeOut) {
  const fs::path pid_file = root_->path() / "pid";
  const auto start = std::chrono::steady_clock::now();
  auto run = run_script(fmt::format("echo $$ > {}; exec >&- 2>&-; sleep 30", pid_file.string()), 1000, 300ms);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().message, "scripted tool timed out");
  EXPECT_GE(elapsed, 300ms);
  EXPECT_LT(elapsed, 5s);
  auto pid = platform::read_file(pid_file);
  ASSERT_TRUE(pid);
  // Reaped when its handle went: no process of that id is left.
  EXPECT_NE(::kill(std::stoi(*pid), 0), 0);
}

}  // namespace
}  // namespace tarvik::desktop::local::document_text::test
