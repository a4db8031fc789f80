/*
 * Checks which .env files dotenv_files picks for a working directory and a manifest directory, and
 * which variables webview_workaround_variables returns for a WebView environment. The first group
 * runs on a real directory tree that SetUp builds afresh for each test, and it compares exact
 * paths in their exact order. The second is a plain table and touches no files.
 */
#include "desktop/core/app/startup.h"

#include <gtest/gtest.h>

#include "platform/files.h"

namespace tarvik::desktop {
namespace {

namespace fs = std::filesystem;
using Variables = std::vector<std::pair<std::string, std::string>>;

class DotenvFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = platform::TempDir::create();
    ASSERT_TRUE(made);
    dir_.emplace(std::move(*made));
    // Results are compared as plain paths, and a temporary directory may be reached through a
    // symbolic link, so the root is made canonical first.
    root_ = fs::canonical(dir_->path());
    work_ = root_ / "repo" / "apps" / "desktop";
    fs::create_directories(work_);
  }
  void touch(const fs::path& file) { ASSERT_TRUE(platform::write_file(file, "A=1\n")); }

  std::optional<platform::TempDir> dir_;
  fs::path root_;
  fs::path work_;
};

TEST_F(DotenvFiles, OnlyTheNearestOneWalkingUpIsTaken) {
  touch(root_ / ".env");
  touch(root_ / "repo" / ".env");
  // The walk from repo/apps/desktop meets repo/.env first and stops there, so the one at the root
  // is left out.
  EXPECT_EQ(dotenv_files(work_, {}), std::vector<fs::path>{root_ / "repo" / ".env"});
}

TEST_F(DotenvFiles, TheWorkingDirectoryItselfCounts) {
  touch(work_ / ".env");
  touch(root_ / ".env");
  EXPECT_EQ(dotenv_files(work_, {}), std::vector<fs::path>{work_ / ".env"});
}

TEST_F(DotenvFiles, ThenTwoLevelsAboveTheManifestDirectory) {
  touch(work_ / ".env");
  const fs::path manifest = root_ / "src" / "desktop" / "app";
  fs::create_directories(manifest);
  // Two levels above src/desktop/app is src, so this file follows the one found by the walk.
  touch(root_ / "src" / ".env");
  EXPECT_EQ(dotenv_files(work_, manifest), (std::vector<fs::path>{work_ / ".env", root_ / "src" / ".env"}));
}

TEST_F(DotenvFiles, TheSameFileIsListedOnce) {
  touch(root_ / "repo" / ".env");
  // Both searches end at repo/.env: the walk up reaches it, and repo is also two levels above
  // repo/apps/desktop.
  EXPECT_EQ(dotenv_files(work_, work_), std::vector<fs::path>{root_ / "repo" / ".env"});
}

TEST_F(DotenvFiles, MissingFilesAndDirectoriesNamedEnvAreSkipped) {
  fs::create_directories(work_ / ".env");
  EXPECT_EQ(dotenv_files(work_, root_ / "no" / "such" / "dir"), std::vector<fs::path>{});
}

TEST(WebViewWorkarounds, SwitchesFollowSessionDriverAndRequest) {
  struct Case {
    WebViewEnvironment environment;
    Variables expected;
  };
  const Variables dmabuf{{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}};
  const Variables compositing{{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}};
  // The DMABUF switch needs Wayland and NVIDIA together; either alone gives nothing. The
  // compositing switch follows the request and comes second when both apply.
  const Case cases[] = {
      {{.wayland = false, .nvidia = false, .compositing_off_requested = false}, {}},
      {{.wayland = true, .nvidia = false, .compositing_off_requested = false}, {}},
      {{.wayland = false, .nvidia = true, .compositing_off_requested = false}, {}},
      {{.wayland = true, .nvidia = true, .compositing_off_requested = false}, dmabuf},
      {{.wayland = false, .nvidia = false, .compositing_off_requested = true}, compositing},
      {{.wayland = true, .nvidia = true, .compositing_off_requested = true},
       {dmabuf.front(), compositing.front()}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(webview_workaround_variables(c.environment), c.expected)
        << c.environment.wayland << c.environment.nvidia << c.environment.compositing_off_requested;
}

}  // namespace
}  // namespace tarvik::desktop
