// The program's own main window with the shipped front end, in a real web
// view under a virtual display: the embedded page, the real permission
// table, router and bootstrap.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "desktop/commands/command_table.h"
#include "desktop/context/context_thread.h"
#include "desktop/context/embedded_assets.h"
#include "desktop/shell/shell.h"
#include "platform/files.h"
#include "support/page_driver.h"
#include "support/scoped_env.h"

namespace tarvik::desktop {
namespace {

using namespace std::chrono_literals;
using testing::invoke_in_page;
using testing::pump_for;
using testing::pump_until;
using testing::rejected_text;

// Initialised at namespace scope, before main() and so before any SetUp starts GTK or opens a
// shell. The value itself is not read; the call is what counts.
const bool private_home = testing::use_private_home();

using testing::RecordingOpener;

// Each test gets its own temporary home, context and shell, and its body starts only once the page
// shows the ready state.
class ShippedPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(webview::init_gtk());
    auto data = platform::TempDir::create("shell-data-");
    ASSERT_TRUE(data) << data.error().message;
    data_.emplace(std::move(data).value());
    // Set before the context and the shell are created, so that what they read while starting
    // comes from these values.
    env_.set("TARVIK_HOME", data_->path().string())
        .set("TARVIK_QA_XVFB_ACTIVE", "1")
        // An external control plane: the bootstrap announces it without a check.
        .set("TARVIK_CONTROL_PLANE_URL", "http://127.0.0.1:9/");

    auto context = create_context_on_thread(embedded_asset_table());
    ASSERT_TRUE(context) << context.error().message;
    context_.emplace(std::move(context).value());
    std::ostringstream messages;
    // Changes the window configuration inside the context, so it has to come before Shell::open,
    // which is given that context. The messages are collected and dropped.
    disable_transparency_for_headless_display(context_->configuration.windows, messages);

    auto shell = Shell::open(
        *context_, {{DesktopDistribution::local_dev, "", {}}, {.keyring = std::nullopt}, application_commands()},
        opener_);
    ASSERT_TRUE(shell) << shell.error().message;
    shell_ = std::move(shell).value();
    // The page loads and runs its script while the main loop turns, so the state is polled while
    // pumping. The expected value has inner quotes because results come back as JSON text.
    ASSERT_TRUE(pump_until([&] { return shown_state() == R"("ready")"; }))
        << "the page shows " << shown_state();
  }

  void TearDown() override {
    // TearDown also runs when an ASSERT in SetUp failed; resetting a shell that was never opened
    // does nothing.
    shell_.reset();
    pump_for(10ms);
  }

  WebKitWebView* view() { return WEBKIT_WEB_VIEW(shell_->window().web_view()); }
  std::string run(const std::string& body) { return testing::run_in_page(view(), body); }
  // An absent data attribute is undefined in JavaScript, which has no JSON form, so it is turned
  // into null.
  std::string shown_state() { return run(R"(return document.getElementById("state").dataset.state ?? null;)"); }

  test_support::ScopedEnv env_;  // restored after everything below is gone
  std::optional<platform::TempDir> data_;
  std::optional<ApplicationContext> context_;
  RecordingOpener opener_;
  // Declared last and so destroyed first: the shell was opened on the context and the opener
  // above.
  std::unique_ptr<Shell> shell_;
};

TEST_F(ShippedPageTest, ShowsTheBootstrapStatusAndFollowsItsEvents) {
  EXPECT_EQ(run(R"(return document.getElementById("state").textContent;)"), R"("The control plane is ready.")");
  EXPECT_EQ(run("return location.href;"), R"("tarvik://localhost/index.html")");

  // The event reaches the page only as the main loop runs, hence the pumping before the page's
  // text is read.
  ASSERT_TRUE(shell_->events().emit(
      "control-plane-failed",
      R"({"ready":false,"failed":true,"error":"The local control plane exited.","phase":"failed","message":""})"));
  ASSERT_TRUE(pump_until([&] { return shown_state() == R"("failed")"; }));
  EXPECT_EQ(run(R"(return document.getElementById("error").textContent;)"), R"("The local control plane exited.")");
}

TEST_F(ShippedPageTest, RefusesUnknownCommandsAndOperationsOutsideItsGrants) {
  EXPECT_EQ(invoke_in_page(view(), "no_such_command"), rejected_text("Command no_such_command not found"));
  EXPECT_EQ(invoke_in_page(view(), "plugin:window/set_title", R"({"title":"x"})"),
            rejected_text("Command plugin:window/set_title not allowed by ACL"));
  // Opening URLs as such gets past the permission table here; it is this address that is refused,
  // which is why the text differs from the ACL one above.
  EXPECT_EQ(invoke_in_page(view(), "plugin:opener/open_url", R"({"url":"file:///etc/passwd"})"),
            rejected_text("Not allowed to open url file:///etc/passwd"));
  EXPECT_TRUE(opener_.urls.empty());
  // A granted operation and a real command answer.
  EXPECT_EQ(invoke_in_page(view(), "plugin:window/is_maximized"), R"("{\"resolved\":false}")");
  EXPECT_THAT(invoke_in_page(view(), "get_bootstrap_status"), ::testing::HasSubstr(R"(\"ready\":true)"));
}

TEST_F(ShippedPageTest, StaysOnItsOwnOrigin) {
  // Assigning location.href only requests a navigation, so the script can still return a value.
  run(R"(location.href = "http://127.0.0.1:9/elsewhere"; return 0;)");
  // A refused navigation gives nothing to wait for, so the loop runs for a fixed time in which a
  // wrongly allowed one could take effect.
  pump_for(300ms);
  EXPECT_STREQ(webkit_web_view_get_uri(view()), "tarvik://localhost/index.html");
  EXPECT_EQ(shown_state(), R"("ready")") << "the page was not replaced";
}

TEST_F(ShippedPageTest, DrawsThePage) {
  const std::map<std::uint32_t, int> colours = testing::snapshot_colours(view());
  ASSERT_FALSE(colours.empty()) << "no snapshot";
  int total = 0, most = 0;
  for (const auto& [colour, count] : colours) {
    total += count;
    most = std::max(most, count);
  }
  // Guards against a snapshot too small to mean anything. With counts of 1500, 400 and 100 the
  // total is 2000 and the largest 1500, which passes all three checks; a blank page has one
  // colour, whose count equals the total.
  EXPECT_GT(total, 1000);
  EXPECT_GT(colours.size(), 2u) << "a single-colour window";
  EXPECT_LT(most, total) << "the text left no mark";
}

}  // namespace
}  // namespace tarvik::desktop
