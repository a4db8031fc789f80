#include "platform/webview/window_state.h"

#include <gtest/gtest.h>

#include "platform/files.h"

namespace tarvik::webview {
namespace {

class WindowStateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::TempDir::create("webview-state-");
    ASSERT_TRUE(dir) << dir.error().message;
    dir_.emplace(std::move(dir).value());
    file_ = dir_->path() / "config" / std::string(window_state_file_name);
  }
  std::optional<platform::TempDir> dir_;
  std::filesystem::path file_;
};

TEST_F(WindowStateFile, MissingFileIsEmpty) {
  auto loaded = load_saved_windows(file_);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_TRUE(loaded->empty());
}

TEST_F(WindowStateFile, StoreCreatesTheDirectoryAndKeepsOtherWindows) {
  const SavedWindow main{1024, 700, 40, -20, true, true, false, false};
  const SavedWindow other{300, 200, std::nullopt, std::nullopt, false, false, true, true};
  ASSERT_TRUE(store_saved_window(file_, "main", main));
  ASSERT_TRUE(store_saved_window(file_, "other", other));
  SavedWindow moved = main;
  moved.x = 0;
  ASSERT_TRUE(store_saved_window(file_, "main", moved));

  auto loaded = load_saved_windows(file_);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(*loaded, (SavedWindows{{"main", moved}, {"other", other}}));
}

TEST_F(WindowStateFile, DamagedFileFailsToLoadAndIsReplacedOnStore) {
  ASSERT_TRUE(
      store_saved_window(file_, "main", SavedWindow{800, 600, std::nullopt, std::nullopt, false, true, true, false}));
  ASSERT_TRUE(platform::write_file(file_, R"({"main":{"width":"wide"}})"));
  EXPECT_FALSE(load_saved_windows(file_));

  ASSERT_TRUE(
      store_saved_window(file_, "main", SavedWindow{640, 480, std::nullopt, std::nullopt, false, true, true, false}));
  auto loaded = load_saved_windows(file_);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->at("main").width, 640);
}

TEST_F(WindowStateFile, AbsentFlagsTakeTheirDefaults) {
  ASSERT_TRUE(platform::create_private_directory(file_.parent_path()));
  ASSERT_TRUE(platform::write_file(file_, R"({"main":{"width":10,"height":20}})"));
  auto loaded = load_saved_windows(file_);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->at("main"), (SavedWindow{10, 20, std::nullopt, std::nullopt, false, true, true, false}));
}

}  // namespace
}  // namespace tarvik::webview
