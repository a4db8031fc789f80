// Nothing here may start a real application: every address or file handed to
// GIO is one that no desktop has a handler for, is refused before GIO, or
// goes to a stand-in handler of the test's own.
#include "platform/desktop_services.h"

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/descriptors.h"
#include "platform/files.h"
#include "support/descriptor_table.h"
#include "support/desktop_handler.h"
#include "support/eventually.h"
#include "support/scoped_env.h"

namespace tarvik::platform {
namespace {

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

TEST(GioOpener, RefusesSchemesOutsideItsList) {
  GioOpener opener;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"file:///etc/passwd", "file"},
      {"javascript:alert(1)", "javascript"},
      {"FTP://example.com/", "ftp"},
      {"x-tarvik-test://run?token=abc", "x-tarvik-test"},
  };
  for (const auto& [url, scheme] : cases) {
    const Status opened = opener.open_url(url);
    ASSERT_FALSE(opened.has_value()) << url;
    EXPECT_EQ(opened.error().message, "unsupported address scheme '" + scheme + "'");
  }
}

TEST(GioOpener, RefusesMalformedAddressesWithoutQuotingThem) {
  // Were one of them let through, GIO would find no handler for this scheme.
  GioOpener opener({"x-tarvik-test"});
  const std::vector<std::string> cases = {
      "",
      "not an address",
      "x-tarvik-test://exa mple/?token=abc",
      "x-tarvik-test://example/\n?token=abc",
      "x-tarvik-test://example/caf\xc3\xa9?token=abc",
      "x-tarvik-test://example/%zz?token=abc",
      std::string("x-tarvik-test://example/\0?token=abc", 35),
  };
  for (const std::string& url : cases) {
    const Status opened = opener.open_url(url);
    ASSERT_FALSE(opened.has_value()) << url;
    EXPECT_THAT(opened.error().message, StartsWith("invalid address: "));
    EXPECT_THAT(opened.error().message, Not(HasSubstr("token")));
  }
}

TEST(GioOpener, ReportsAMissingHandlerPromptly) {
  // A scheme it may open but no desktop handles: GIO itself has to answer.
  GioOpener opener({"x-tarvik-test"});
  auto opening = std::async(std::launch::async, [&opener] { return opener.open_url("x-tarvik-test://nothing"); });
  ASSERT_EQ(opening.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const Status opened = opening.get();
  ASSERT_FALSE(opened.has_value());
  EXPECT_THAT(opened.error().message, StartsWith("failed to open the address: "));
}

TEST(GioOpener, RefusesPathsThatDoNotExist) {
  GioOpener opener;
  const std::filesystem::path missing = std::filesystem::path(testing::TempDir()) / "tarvik_no_such_file.txt";
  const Status opened = opener.open_path(missing);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message,
            "failed to open " + std::filesystem::absolute(missing).string() + ": no such file or folder");
  EXPECT_EQ(opener.open_path("").error().message, "no file to open");
}

// GLib ends the process when it cannot make a wake-up pipe: with the
// descriptor table full the opener runs on the reserve, or refuses the call
// naming the cause when there is none.
class GioOpenerOutOfDescriptors : public testing::Test {
 protected:
  GioOpenerOutOfDescriptors() : directory_(*TempDir::create()), handler_(directory_.path() / "desktop") {
    for (const auto& [name, value] : handler_.env()) env_.set(name, value);
    EXPECT_TRUE(write_file(page_, "<p>export</p>"));
  }

  TempDir directory_;
  test_support::DesktopHandler handler_;
  test_support::ScopedEnv env_;
  const std::filesystem::path page_ = directory_.path() / "export.html";
  GioOpener opener_;
};

TEST_F(GioOpenerOutOfDescriptors, TheReserveOpensAnAddressWhenTheTableIsFull) {
  if (!test_support::descriptor_table_can_be_filled) GTEST_SKIP() << test_support::unfillable_table_text;
  keep_spare_descriptors();
  {
    const test_support::FullDescriptorTable full;
    const Status opened = opener_.open_url("mailto:a@b.c");
    ASSERT_TRUE(opened) << opened.error().message;
  }
  EXPECT_TRUE(test_support::eventually([&] { return handler_.opened() == "mailto:a@b.c\n"; }))
      << handler_.opened();
}

TEST_F(GioOpenerOutOfDescriptors, WithoutAReserveEveryCallIsRefusedNamingTheCause) {
  if (!test_support::descriptor_table_can_be_filled) GTEST_SKIP() << test_support::unfillable_table_text;
  {
    const test_support::FullDescriptorTable full;
    EXPECT_EQ(opener_.open_url("mailto:a@b.c").error().message, "failed to open the address: too many open files");
    EXPECT_EQ(opener_.open_path(page_).error().message,
              "failed to open " + page_.string() + ": too many open files");
    EXPECT_EQ(opener_.reveal(page_).error().message, "failed to reveal " + page_.string() + ": too many open files");
  }
  const Status opened = opener_.open_url("mailto:x@y.z");
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_TRUE(test_support::eventually([&] { return handler_.opened() == "mailto:x@y.z\n"; }))
      << handler_.opened();
}

TEST(GtkFileDialogs, RefuseToRunOffTheirThreadOrWithoutADisplay) {
  // This binary never initializes GTK, so on its own thread there is no display.
  GtkFileDialogs dialogs;
  EXPECT_EQ(dialogs.pick_file({{"Audio", {"*.wav"}}}, "Choose a recording").error().message,
            "file dialogs need a display");
  EXPECT_EQ(dialogs.save_file({.suggested_name = "notes.md"}).error().message, "file dialogs need a display");

  auto elsewhere = std::async(std::launch::async, [&dialogs] {
    return std::pair(dialogs.pick_file({}, "Choose"), dialogs.save_file({.suggested_name = "notes.md"}));
  });
  const auto [picked, saved] = elsewhere.get();
  ASSERT_FALSE(picked.has_value());
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(picked.error().message, "file dialogs must run on the GTK main thread");
  EXPECT_EQ(saved.error().message, "file dialogs must run on the GTK main thread");
}

// Records the thread each call runs on and ends the loop it was handed to.
class ThreadRecordingDialogs final : public FileDialogs {
 public:
  explicit ThreadRecordingDialogs(GMainLoop* loop) : loop_(loop) {}

  Result<std::optional<std::filesystem::path>> pick_file(const std::vector<FileFilter>&, std::string_view) override {
    return record(std::optional<std::filesystem::path>("/picked"));
  }
  Result<std::vector<std::filesystem::path>> pick_files(std::string_view title) override {
    return record(std::vector<std::filesystem::path>{"/one", std::string(title)});
  }
  Result<std::optional<std::filesystem::path>> save_file(const SaveFileDialog&) override {
    return make_error("the user may not save here");
  }

  std::thread::id ran_on;

 private:
  template <class T>
  T record(T result) {
    ran_on = std::this_thread::get_id();
    if (loop_ != nullptr) g_main_loop_quit(loop_);
    return result;
  }

  GMainLoop* loop_;
};

TEST(MainLoopFileDialogs, CallsFromOtherThreadsRunOnTheLoopThread) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  auto inner = std::make_shared<ThreadRecordingDialogs>(loop);
  MainLoopFileDialogs dialogs(inner);
  // Owned by this thread before the call is made, as a running program's
  // loop is: else a caller that comes first would take the free context
  // and run the call itself.
  ASSERT_TRUE(g_main_context_acquire(nullptr));
  auto picking = std::async(std::launch::async, [&dialogs] { return dialogs.pick_files("/two"); });
  g_main_loop_run(loop);  // until the call has run here
  const auto picked = picking.get();
  g_main_context_release(nullptr);
  g_main_loop_unref(loop);
  ASSERT_TRUE(picked);
  EXPECT_EQ(*picked, (std::vector<std::filesystem::path>{"/one", "/two"}));
  EXPECT_EQ(inner->ran_on, std::this_thread::get_id());
}

TEST(MainLoopFileDialogs, WithoutARunningLoopTheCallerRunsIt) {
  auto inner = std::make_shared<ThreadRecordingDialogs>(nullptr);
  MainLoopFileDialogs dialogs(inner);
  auto saving = std::async(std::launch::async, [&dialogs, inner] {
    auto saved = dialogs.save_file({.suggested_name = "x"});
    auto picked = dialogs.pick_file({}, "t");
    return std::pair(std::move(saved), inner->ran_on == std::this_thread::get_id() && picked && *picked);
  });
  const auto [saved, ran_here] = saving.get();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "the user may not save here");
  EXPECT_TRUE(ran_here);
}

}  // namespace
}  // namespace tarvik::platform
