// The program's own main window with the shipped front end, in a real web
// view under a virtual display: the embedded page, the real permission
// table, router and bootstrap.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "desktop/app/commands/command_table.h"
#include "desktop/core/context/context_thread.h"
#include "desktop/core/context/embedded_assets.h"
#include "desktop/meetings/commands/pipeline_state.h"
#include "desktop/meetings/completion/app_handle.h"
#include "desktop/app/shell/shell.h"
#include "json/json.h"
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

// Initialised before main, so the call has been made before any test opens a shell.
const bool private_home = testing::use_private_home();

using testing::RecordingOpener;

// The shell of one distribution with its own user data; `control_plane_url`
// goes to the variable of that distribution (TARVIK_CONTROL_PLANE_URL in
// local-dev, TARVIK_EMPLOYEE_CONTROL_PLANE_URL in employee).
class PageTest : public ::testing::Test {
 protected:
  // Builds everything a page needs, in the order of dependence: GTK, data directory, environment,
  // context, shell. The assertions return from this method alone, so a caller that goes on to use
  // shell_ has to look at HasFatalFailure first.
  void open(DesktopDistribution distribution, std::optional<std::string> control_plane_url) {
    ASSERT_TRUE(webview::init_gtk(std::string(product_identifier)));
    auto data = platform::TempDir::create("shell-data-");
    ASSERT_TRUE(data) << data.error().message;
    data_.emplace(std::move(data).value());
    // Set before the context and the shell are created, so both start under these values. The
    // distribution chooses which URL variable is written, and std::nullopt leaves that variable
    // unset.
    env_.set("TARVIK_HOME", data_->path().string())
        .set("TARVIK_QA_XVFB_ACTIVE", "1")
        .set("PATH", "/usr/bin:/bin")  // no control-plane program
        .set(distribution == DesktopDistribution::employee ? "TARVIK_EMPLOYEE_CONTROL_PLANE_URL"
                                                           : "TARVIK_CONTROL_PLANE_URL",
             control_plane_url);

    auto context = create_context_on_thread(embedded_asset_table());
    ASSERT_TRUE(context) << context.error().message;
    context_.emplace(std::move(context).value());
    std::ostringstream messages;
    // Changes the window configuration inside the context, so it must come before the shell opens
    // its window from it.
    disable_transparency_for_headless_display(context_->configuration.windows, messages);

    auto shell = Shell::open(*context_, {{distribution, "", {}}, {.keyring = std::nullopt}, application_commands()},
                             opener_);
    ASSERT_TRUE(shell) << shell.error().message;
    shell_ = std::move(shell).value();
  }

  // The shell goes first, while its context, data directory and environment still exist. The short
  // pump then lets the main loop finish work that closing the window left queued.
  void TearDown() override {
    shell_.reset();
    pump_for(10ms);
  }

  WebKitWebView* view() { return WEBKIT_WEB_VIEW(shell_->window().web_view()); }
  std::string run(const std::string& body) { return testing::run_in_page(view(), body); }
  // Results from the page are JSON text, so a state is compared with its quotes, as in
  // "\"failed\"". An element without a state gives null rather than undefined, which has no JSON
  // form.
  std::string shown_state() { return run(R"(return document.getElementById("state").dataset.state ?? null;)"); }
  std::string text_of(const std::string& id) {
    // The id is put into the script unescaped, so it must be a plain name without quotes.
    return run(R"(return document.getElementById(")" + id + R"(").textContent;)");
  }
  // How often `text` appears in what the page shows.
  std::string times_shown(const std::string& text) {
    // Splitting at the text gives one piece more than there are matches: two matches leave three
    // pieces, and 3 - 1 = 2. The text is encoded as JSON to make it a valid script literal.
    // innerText covers rendered text only, and the match is case-sensitive.
    return run(R"(return document.body.innerText.split()" + json::to_string(text) + ").length - 1;");
  }
  // The page's words once the distribution has been read.
  bool shows_title(const std::string& title) {
    // The title is filled in asynchronously, so this polls while the main loop runs and returns
    // false when the time is up.
    return pump_until([&] { return text_of("title") == json::to_string(title); });
  }

  test_support::ScopedEnv env_;  // restored after everything below is gone
  std::optional<platform::TempDir> data_;
  // The shell is opened on this context, so the context is declared before it and destroyed after
  // it.
  std::optional<ApplicationContext> context_;
  RecordingOpener opener_;
  std::unique_ptr<Shell> shell_;
};

// Starts each test with a page that has already settled in the "external" state, so tests may read
// it at once.
class ShippedPageTest : public PageTest {
 protected:
  void SetUp() override {
    // An external control plane: the bootstrap announces it without a check.
    open(DesktopDistribution::local_dev, "http://127.0.0.1:9/");
    // A failed open leaves shell_ null, and the polling below would dereference it.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(pump_until([&] { return shown_state() == R"("external")"; }))
        << "the page shows " << shown_state();
  }
};

// The whole status sentence, with the URL exactly once; a test below counts on that.
constexpr std::string_view external_text =
    "Using the control plane at http://127.0.0.1:9/, named by TARVIK_CONTROL_PLANE_URL.";

TEST_F(ShippedPageTest, ShowsTheBootstrapStatusAndFollowsItsEvents) {
  EXPECT_EQ(text_of("state"), json::to_string(std::string(external_text)));
  EXPECT_EQ(run("return location.href;"), R"("tarvik://localhost/index.html")");

  // Sent through the shell's event channel, as a failure after the start would be. The page has to
  // follow it without being reloaded.
  ASSERT_TRUE(shell_->events().emit(
      "control-plane-failed",
      R"({"ready":false,"failed":true,"error":"The local control plane exited.","phase":"failed","message":""})"));
  // Delivery to the page needs the main loop, so the new state is awaited and not read straight
  // away.
  ASSERT_TRUE(pump_until([&] { return shown_state() == R"("failed")"; }));
  EXPECT_EQ(run(R"(return document.getElementById("error").textContent;)"), R"("The local control plane exited.")");
}

TEST_F(ShippedPageTest, RefusesUnknownCommandsAndOperationsOutsideItsGrants) {
  // Two different refusals: an unknown command is not found, while the window operation below is
  // turned down by the permission table.
  EXPECT_EQ(invoke_in_page(view(), "no_such_command"), rejected_text("Command no_such_command not found"));
  EXPECT_EQ(invoke_in_page(view(), "plugin:window/set_title", R"({"title":"x"})"),
            rejected_text("Command plugin:window/set_title not allowed by ACL"));
  // Here the command itself is granted and its argument is refused: a file URL is outside what the
  // page may open.
  EXPECT_EQ(invoke_in_page(view(), "plugin:opener/open_url", R"({"url":"file:///etc/passwd"})"),
            rejected_text("Not allowed to open url file:///etc/passwd"));
  // The refusal came before the opener was called, not after.
  EXPECT_TRUE(opener_.urls.empty());
  // A granted operation and a real command answer.
  EXPECT_EQ(invoke_in_page(view(), "plugin:window/is_maximized"), R"("{\"resolved\":false}")");
  // The backslashes belong to the expected text: the answer is a JSON document carried inside a
  // JSON string.
  EXPECT_THAT(invoke_in_page(view(), "get_bootstrap_status"), ::testing::HasSubstr(R"(\"ready\":true)"));
}

TEST_F(ShippedPageTest, StaysOnItsOwnOrigin) {
  // The script returns a value of its own, so the call completes whatever becomes of the
  // navigation it started.
  run(R"(location.href = "http://127.0.0.1:9/elsewhere"; return 0;)");
  // That nothing happens cannot be polled for, so the test gives the navigation a fixed time to
  // take effect.
  pump_for(300ms);
  EXPECT_STREQ(webkit_web_view_get_uri(view()), "tarvik://localhost/index.html");
  // The address alone would not show a reload; the state filled in by the bootstrap shows that the
  // document is still in place.
  EXPECT_EQ(shown_state(), R"("external")") << "the page was not replaced";
}

TEST_F(ShippedPageTest, DrawsThePage) {
  // Maps each colour in the snapshot to its number of pixels, so the drawing can be judged without
  // a reference image.
  const std::map<std::uint32_t, int> colours = testing::snapshot_colours(view());
  ASSERT_FALSE(colours.empty()) << "no snapshot";
  int total = 0, most = 0;
  for (const auto& [colour, count] : colours) {
    total += count;
    most = std::max(most, count);
  }
  // Guards against a snapshot too small to mean anything.
  EXPECT_GT(total, 1000);
  // More than two colours asks for more than a plain background with one flat foreground; smoothed
  // text edges usually supply the rest.
  EXPECT_GT(colours.size(), 2u) << "a single-colour window";
  EXPECT_LT(most, total) << "the text left no mark";
}

// No health check speaks for the control plane it was pointed at: the page
// names it once, by its URL, as neither local nor ready.
TEST_F(ShippedPageTest, NamesTheControlPlaneItWasPointedAt) {
  EXPECT_EQ(invoke_in_page(view(), "get_desktop_distribution"), R"("{\"resolved\":\"local-dev\"}")");
  // The title appears once the distribution has been read, so waiting for it keeps the counts
  // below from running on a half-filled page.
  ASSERT_TRUE(shows_title("Control plane")) << text_of("title");
  EXPECT_EQ(text_of("state"), json::to_string(std::string(external_text)));
  EXPECT_EQ(times_shown("http://127.0.0.1:9/"), "1");
  EXPECT_EQ(times_shown("ready"), "0");
  // The count is case-sensitive, hence one check for each spelling.
  EXPECT_EQ(times_shown("Local"), "0");
  EXPECT_EQ(times_shown("local"), "0");
}

// Without a control-plane program the page says why, then both ways on.
TEST_F(PageTest, SaysWhatToDoWithoutAControlPlaneProgram) {
  // With the URL unset and PATH limited to system directories, the bootstrap tries to start a
  // local control plane and finds no program.
  open(DesktopDistribution::local_dev, std::nullopt);
  ASSERT_TRUE(pump_until([&] { return shown_state() == R"("failed")"; })) << "the page shows " << shown_state();
  ASSERT_TRUE(shows_title("Local control plane")) << text_of("title");
  EXPECT_EQ(text_of("state"), R"("The control plane could not be started.")");
  const std::string reason =
      "The local control-plane program tarvik-control-plane was not found beside the application or on the search "
      "path.";
  const std::string next_step =
      "Put tarvik-control-plane beside this program or on PATH, or set TARVIK_CONTROL_PLANE_URL to the URL of a "
      "control plane that runs.";
  EXPECT_EQ(text_of("error"), json::to_string(reason));
  EXPECT_EQ(text_of("message"), json::to_string(next_step));
  const std::string page = run("return document.body.innerText;");
  // Compares positions in the rendered text, so it checks the order the user reads. A reason that
  // is absent gives npos, the largest value, and fails as well.
  EXPECT_LT(page.find(reason), page.find(next_step)) << page;
}

// The bootstrap's own failure, whose status carries the reason as both its
// error and its message.
TEST_F(PageTest, ShowsALocalFailureReasonOnce) {
  // The URL parses but its scheme is neither http nor https, so the bootstrap fails before it
  // starts or contacts anything.
  open(DesktopDistribution::local_dev, "ftp://127.0.0.1/");
  ASSERT_TRUE(pump_until([&] { return shown_state() == R"("failed")"; })) << "the page shows " << shown_state();
  ASSERT_TRUE(shows_title("Local control plane")) << text_of("title");
  const std::string reason =
      "TARVIK_CONTROL_PLANE_URL must be an http or https URL with a host and without credentials.";
  EXPECT_EQ(text_of("error"), json::to_string(reason));
  // Error and message hold the same sentence, and the page must not print it twice.
  EXPECT_EQ(times_shown(reason), "1");
  EXPECT_EQ(text_of("state"), R"("The control plane could not be started.")");
}

TEST_F(PageTest, SaysTheRemoteControlPlaneIsConfiguredNotReady) {
  // No server is needed behind this URL: the state reached is "configured", which makes no claim
  // that anything answered.
  open(DesktopDistribution::employee, "https://control.example.test");
  ASSERT_TRUE(shows_title("Remote control plane")) << text_of("title");
  ASSERT_TRUE(pump_until([&] { return shown_state() == R"("configured")"; })) << "the page shows " << shown_state();
  EXPECT_EQ(text_of("state"), R"("The remote control plane is configured.")");
  EXPECT_EQ(text_of("message"), R"("Nothing has contacted it yet.")");
  // The bootstrap status does say ready for this distribution, as the last check shows, so the
  // page must not pass that word on to the user.
  EXPECT_EQ(times_shown("ready"), "0");
  EXPECT_EQ(times_shown("Local"), "0");
  EXPECT_EQ(invoke_in_page(view(), "get_desktop_distribution"), R"("{\"resolved\":\"employee\"}")");
  // The bootstrap status itself is the same as local-dev's.
  EXPECT_THAT(invoke_in_page(view(), "get_bootstrap_status"), ::testing::HasSubstr(R"(\"ready\":true)"));
}

TEST_F(PageTest, ShowsARemoteFailureReasonOnce) {
  // Plain http is refused here, although the local-dev tests use an http URL without complaint.
  open(DesktopDistribution::employee, "http://control.example.test");
  ASSERT_TRUE(shows_title("Remote control plane")) << text_of("title");
  ASSERT_TRUE(pump_until([&] { return shown_state() == R"("failed")"; })) << "the page shows " << shown_state();
  const std::string reason = "TARVIK_EMPLOYEE_CONTROL_PLANE_URL must use https.";
  EXPECT_EQ(text_of("error"), json::to_string(reason));
  EXPECT_EQ(times_shown(reason), "1");
  // The wording differs from the local failure: a remote control plane is configured, not started.
  EXPECT_EQ(text_of("state"), R"("The remote control plane could not be configured.")");
}

// Background notes work reaches the shell's state through the handle of its
// meeting road, and no longer once the shell has shut down.
TEST_F(PageTest, HandsItsStateToMeetingCompletionsUntilItShutsDown) {
  open(DesktopDistribution::employee, "https://control.example.test");
  // Obtained through the router's command families, the way meeting commands reach it, and kept
  // beyond the shutdown below.
  const auto handle = shell_->router().families().get<MeetingPipelineState>().application();
  ASSERT_NE(handle, nullptr);
  EXPECT_FALSE(handle->is_closed());
  EXPECT_EQ(handle->distribution(), DesktopDistribution::employee);
  // Returns the address of the state it is given, so the next check can prove it is the shell's
  // own object and not a copy.
  auto reached = handle->with_state<AppState*>([](AppState& state) -> Result<AppState*> { return &state; });
  ASSERT_TRUE(reached);
  EXPECT_EQ(*reached, &shell_->state());

  // The shell object itself lives on until TearDown, so it is the shutdown, not the destruction,
  // that closes the handle.
  shell_->shut_down();
  EXPECT_TRUE(handle->is_closed());
  // After closing, the call yields an error in place of the state, so late background work has a
  // result to check.
  EXPECT_FALSE(handle->with_state<AppState*>([](AppState& state) -> Result<AppState*> { return &state; }));
}

}  // namespace
}  // namespace tarvik::desktop
