// A real GTK window with a real web view under a virtual X server: the page
// is driven through call_async_javascript_function and the main loop runs
// until each answer arrives.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "json/json.h"
#include "platform/files.h"
#include "platform/webview/calls.h"
#include "platform/webview/webview_window.h"
#include "platform/webview/window_state.h"
#include "support/page_driver.h"
#include "wm_class.h"

namespace tarvik::webview {
namespace {

using std::chrono::milliseconds;
using namespace std::chrono_literals;

constexpr std::string_view index_html = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>test</title></head>
<body style="margin:0;background:rgb(200,40,30)">
<h1 style="color:white">Tarvik</h1>
<script type="module" src="/app.js"></script>
</body></html>)HTML";

// Records every event the page receives, then tells the program it listens.
constexpr std::string_view app_js = R"(
window.seen = [];
for (const name of ["greet", "tarvik://drag-drop"]) {
  window.__TARVIK__.listen(name, (e) => window.seen.push({ event: e.event, payload: e.payload }));
}
window.__TARVIK__.ready();
)";

constexpr std::string_view program_class = "org.example.webview-test";

// Settles the reply on a worker a little after the handler has returned.
void resolve_late(Reply reply, std::string answer) {
  std::thread([r = std::move(reply), answer = std::move(answer)]() mutable {
    std::this_thread::sleep_for(20ms);
    r.resolve(answer);
  }).detach();
}

class MapAssets final : public AssetSource {
 public:
  std::optional<Asset> lookup(std::string_view path) const override {
    if (path == "/index.html") return Asset{std::string(index_html), "text/html"};
    if (path == "/app.js") return Asset{std::string(app_js), "text/javascript"};
    return std::nullopt;
  }
};

using testing::RecordingOpener;

const bool private_home = testing::use_private_home();

using testing::pump_for;
using testing::pump_until;
using testing::rejected_text;

class WebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Status gtk = init_gtk(std::string(program_class));
    ASSERT_TRUE(gtk) << gtk.error().message;
    auto dir = platform::TempDir::create("webview-config-");
    ASSERT_TRUE(dir) << dir.error().message;
    config_.emplace(std::move(dir).value());
  }

  void TearDown() override {
    if (window_) {
      window_->begin_shutdown();
      window_->drain_replies(2s);
      window_.reset();
    }
    pump_for(10ms);
  }

  WebViewCallbacks callbacks() {
    WebViewCallbacks c;
    c.command = [this](CommandCall call, Reply& reply) { return handle(std::move(call), reply); };
    c.admit = [](std::string_view name, std::string_view label) {
      return label == "main" && name != "plugin:window/show";
    };
    c.url_in_scope = [](std::string_view url, std::optional<std::string_view> program) {
      return !program && (url.starts_with("https://") || url.starts_with("http://") || url.starts_with("mailto:"));
    };
    c.page_ready = [this] { ++ready_calls_; };
    c.files_dropped = [this](const std::vector<std::filesystem::path>& paths) { dropped_ = paths; };
    c.closed = [this] { ++closed_calls_; };
    return c;
  }

  // The application side of the tests.
  bool handle(CommandCall call, Reply& reply) {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back({std::string(call.name), json::to_string(call.args), std::string(call.window_label)});
    }
    if (call.name == "keeps_args") {
      std::lock_guard lock(mutex_);
      kept_args_ = std::move(call.args);
      reply.resolve("null");
    } else if (call.name == "ordered") {
      reply.resolve(R"({"zeta":1,"alpha":{"b":2,"a":[3,"x"]},"mid":null})");
    } else if (call.name == "fails_with_record") {
      reply.reject(R"({"code":"E_BAD","message":"bad input"})");
    } else if (call.name == "from_worker") {
      resolve_late(std::move(reply), "[1,2]");
    } else if (call.name == "echo_on_worker") {
      std::thread([r = std::move(reply), args = json::to_string(call.args)]() mutable { r.resolve(args); }).detach();
    } else if (call.name == "echo_before_return") {
      // Settled on a worker before the handler has returned.
      std::thread([r = std::move(reply), args = json::to_string(call.args)]() mutable { r.resolve(args); }).join();
    } else if (call.name == "null_before_return") {
      std::thread([r = std::move(reply)]() mutable { r.resolve("null"); }).join();
    } else if (call.name == "null_late") {
      resolve_late(std::move(reply), "null");
    } else if (call.name == "rejects_null") {
      reply.reject("null");
    } else if (call.name == "null_as_text") {
      reply.resolve(R"("null")");
    } else if (call.name == "dropped_on_worker") {
      std::thread([r = std::move(reply)]() mutable { (void)r; }).join();
    } else if (call.name == "stashed") {
      stashed_ = std::move(reply);
    } else {
      return false;
    }
    return true;
  }

  void open(WindowOptions options = {}) {
    auto created = WebViewWindow::create(options, assets_, opener_, config_->path(), callbacks());
    ASSERT_TRUE(created) << created.error().message;
    window_ = std::move(created).value();
    ASSERT_TRUE(pump_until([this] { return ready_calls_ > 0; })) << "the page never called ready()";
  }

  WebKitWebView* view() const { return WEBKIT_WEB_VIEW(window_->web_view()); }

  std::string run(const std::string& body, GVariant* args = nullptr) { return testing::run_in_page(view(), body, args); }

  std::string invoke(const std::string& cmd, const std::string& args_json = "{}") {
    return testing::invoke_in_page(view(), cmd, args_json);
  }

  // Opens the window, leaves a "stashed" call unanswered and closes the
  // window; false when the call never arrived.
  bool close_window_with_a_call_pending() {
    open();
    GVariantBuilder none;
    g_variant_builder_init(&none, G_VARIANT_TYPE("a{sv}"));
    run(R"(window.__TARVIK__.invoke("stashed"); return 0;)", g_variant_builder_end(&none));
    if (!pump_until([&] { return !stashed_.settled(); })) return false;
    window_->begin_shutdown();
    window_.reset();
    return true;
  }

  struct Call {
    std::string name, args, label;
  };

  MapAssets assets_;
  RecordingOpener opener_;
  std::optional<platform::TempDir> config_;
  std::unique_ptr<WebViewWindow> window_;
  int ready_calls_ = 0;
  int closed_calls_ = 0;
  std::vector<std::filesystem::path> dropped_;
  std::mutex mutex_;
  std::vector<Call> calls_;
  json::Value kept_args_;
  Reply stashed_;
};

// The desktop matches a window to its desktop file by WM_CLASS.
TEST_F(WebViewTest, EveryWindowCarriesTheProgramClassAsItsWmClass) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_realize(window);
  const auto found = testing::wm_class(window);
  gtk_widget_destroy(window);
  ASSERT_TRUE(found) << "the window has no WM_CLASS";
  EXPECT_EQ(found->name, program_class);
  EXPECT_EQ(found->klass, program_class);
}

TEST_F(WebViewTest, PageLoadsFromTheSchemeWithContentTypes) {
  open();
  EXPECT_EQ(ready_calls_, 1);
  EXPECT_EQ(run("return location.href;"), R"("tarvik://localhost/index.html")");
  EXPECT_EQ(run(R"(
    const found = await fetch("/app.js");
    const missing = await fetch("/nothing.js");
    return [found.status, found.headers.get("Content-Type"), missing.status];)"),
            R"([200,"text/javascript",404])");
}

TEST_F(WebViewTest, CommandResultKeepsItsKeyOrder) {
  open();
  EXPECT_EQ(invoke("ordered", R"({"b":1,"a":2})"),
            R"("{\"resolved\":{\"zeta\":1,\"alpha\":{\"b\":2,\"a\":[3,\"x\"]},\"mid\":null}}")");
  std::lock_guard lock(mutex_);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].name, "ordered");
  EXPECT_EQ(calls_[0].args, R"({"a":2,"b":1})");
  EXPECT_EQ(calls_[0].label, "main");
}

TEST_F(WebViewTest, CommandArgumentsArriveAsTheParsedValue) {
  open();
  const json::Value nested = json::Value::object(
      {{"n", 2}, {"f", 2.5}, {"neg", -3}, {"s", "\xC3\xA9 \"q\" \\ end"}, {"l", json::Value::array({true, nullptr})}});
  struct Case {
    std::string args;
    json::Value expected;
  } cases[] = {
      {R"({"n":2,"f":2.5,"neg":-3,"s":"\u00e9 \"q\" \\ end","l":[true,null]})", nested},
      {"null", json::Value(json::Object{})},  // no arguments are an empty object
      {R"([1,"x"])", json::Value::array({1, "x"})},
      {R"("text")", json::Value("text")},
      {R"({"s":"\ud83d\ude00 \u65e5\u672c","deep":[[[{"k":[]}]]]})",
       json::Value::object({{"s", "\xF0\x9F\x98\x80 \xE6\x97\xA5\xE6\x9C\xAC"},
                            {"deep", json::Value::array({json::Value::array(
                                         {json::Value::array({json::Value::object({{"k", json::Array{}}})})})})}})},
      {R"({"big":")" + std::string(300000, 'y') + R"("})", json::Value::object({{"big", std::string(300000, 'y')}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(invoke("keeps_args", c.args), R"("{\"resolved\":null}")");
    std::lock_guard lock(mutex_);
    EXPECT_EQ(kept_args_, c.expected) << json::to_string(kept_args_);
  }
}

TEST_F(WebViewTest, GlobalScriptsRunInOrderAfterTheBridge) {
  WindowOptions options;
  options.global_scripts = {"window.__seen = [typeof window.__TARVIK__];",
                         "window.__seen.push('second', typeof window.__TARVIK__.invoke);"};
  open(options);
  EXPECT_EQ(run("return window.__seen;"), R"(["object","second","function"])");
}

TEST_F(WebViewTest, ReplySettledOnAnotherThreadReachesThePage) {
  open();
  EXPECT_EQ(invoke("from_worker"), R"("{\"resolved\":[1,2]}")");
}

TEST_F(WebViewTest, AnswersFromWorkersReachTheirOwnCalls) {
  open();
  EXPECT_EQ(run(R"(
    const names = ["echo_on_worker", "echo_before_return", "from_worker"];
    const calls = [];
    for (let i = 0; i < 60; i++) calls.push(window.__TARVIK__.invoke(names[i % 3], { i }));
    const answers = await Promise.all(calls);
    const wrong = answers.filter((answer, i) => names[i % 3] === "from_worker" ? answer.length !== 2 : answer.i !== i);
    return wrong.length === 0 ? "each its own" : JSON.stringify(answers);)"),
            R"("each its own")");
}

TEST_F(WebViewTest, ACommandAnsweredLateIsAnsweredOnEveryCall) {
  open();
  // The first call waits for the worker in vain, the next ones do not wait.
  for (int call = 0; call < 3; ++call) EXPECT_EQ(invoke("from_worker"), R"("{\"resolved\":[1,2]}")") << call;
  EXPECT_EQ(invoke("echo_on_worker", R"({"after":"late"})"), R"("{\"resolved\":{\"after\":\"late\"}}")");
}

TEST_F(WebViewTest, AReplySettledOnAWorkerAfterTheWindowIsGoneLeavesTheLoopServing) {
  ASSERT_TRUE(close_window_with_a_call_pending());
  std::thread([r = std::move(stashed_)]() mutable { r.resolve("5"); }).join();
  pump_for(50ms);  // the answer meets a reply whose view is gone

  ready_calls_ = 0;
  open();
  EXPECT_EQ(invoke("ordered"), R"("{\"resolved\":{\"zeta\":1,\"alpha\":{\"b\":2,\"a\":[3,\"x\"]},\"mid\":null}}")");
}

// Answered on the main thread once the window is gone: WebKit drops it.
TEST_F(WebViewTest, AReplySettledOnTheMainThreadAfterTheWindowIsGoneLeavesTheLoopServing) {
  ASSERT_TRUE(close_window_with_a_call_pending());
  stashed_.resolve(R"({"late":true})");
  pump_for(50ms);

  ready_calls_ = 0;
  open();
  EXPECT_EQ(invoke("echo_before_return", R"({"s":"\u00e9"})"), R"("{\"resolved\":{\"s\":\"é\"}}")");
}

// A resolved null crosses as null itself rather than as text; the caller
// cannot tell, on any road the answer takes.
TEST_F(WebViewTest, NullAnswersReachTheCallerAsBefore) {
  open();
  const std::pair<std::string, std::string> cases[] = {
      {"keeps_args", R"("{\"resolved\":null}")"},
      {"null_before_return", R"("{\"resolved\":null}")"},
      {"null_late", R"("{\"resolved\":null}")"},
      {"rejects_null", R"("{\"rejected\":null}")"},
      {"null_as_text", R"("{\"resolved\":\"null\"}")"},
  };
  for (const auto& [cmd, expected] : cases) EXPECT_EQ(invoke(cmd), expected) << cmd;
}

TEST_F(WebViewTest, RejectionsArriveAsParsedValues) {
  open();
  struct Case {
    std::string cmd, args, expected;
  };
  const Case cases[] = {
      {"fails_with_record", "{}", R"("{\"rejected\":{\"code\":\"E_BAD\",\"message\":\"bad input\"}}")"},
      {"no_such_command", "{}", rejected_text("Command no_such_command not found")},
      {"plugin:window/show", "{}", rejected_text("Command plugin:window/show not allowed by ACL")},
      {"plugin:tray/new", "{}", rejected_text("Command new not found")},
      {"plugin:opener/open_url", R"({"url":"file:///etc/passwd"})",
       rejected_text("Not allowed to open url file:///etc/passwd")},
      {"plugin:opener/open_url", R"({"url":"https://example.com/","with":"firefox"})",
       rejected_text("Not allowed to open url https://example.com/ with firefox")},
      {"plugin:opener/open_url", "{}",
       rejected_text("invalid args `url` for command `open_url`: command open_url missing required key url")},
      {"dropped_on_worker", "{}", rejected_text(dropped_reply_text)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd + " " + c.args);
    EXPECT_EQ(invoke(c.cmd, c.args), c.expected);
  }
  EXPECT_TRUE(opener_.urls.empty());
}

TEST_F(WebViewTest, FrameworkOperationsReachTheirFacilities) {
  open();
  EXPECT_EQ(invoke("plugin:opener/open_url", R"({"url":"https://example.com/docs?q=1"})"), R"("{\"resolved\":null}")");
  EXPECT_THAT(opener_.urls, ::testing::ElementsAre("https://example.com/docs?q=1"));
  EXPECT_EQ(invoke("plugin:window/title"), R"("{\"resolved\":\"Tarvik\"}")");
  EXPECT_EQ(invoke("plugin:window/is_decorated"), R"("{\"resolved\":true}")");
  std::lock_guard lock(mutex_);
  EXPECT_TRUE(calls_.empty()) << "framework operations never reach the application handler";
}

TEST_F(WebViewTest, ForgedMessageWithoutTheKeyIsRefused) {
  open();
  EXPECT_EQ(run(R"(
    const answer = await window.webkit.messageHandlers.tarvik.postMessage(
        JSON.stringify({ key: "0000", cmd: "ordered", args: {} }));
    return answer;)"),
            R"("j\"Command ordered not allowed by ACL\"")");
  std::lock_guard lock(mutex_);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(WebViewTest, EventsFromAnyThreadReachListenersAfterReady) {
  open();
  std::thread([w = window_.get()] { w->emit("greet", R"({"z":1,"a":"two"})"); }).join();
  window_->emit("unheard", "1");
  ASSERT_TRUE(pump_until([&] { return run("return window.seen.length;") == "1"; }));
  EXPECT_EQ(run("return JSON.stringify(window.seen);"),
            R"("[{\"event\":\"greet\",\"payload\":{\"z\":1,\"a\":\"two\"}}]")");
}

TEST_F(WebViewTest, DroppedFilesReachTheCallbackAndThePage) {
  open();
  window_->deliver_dropped_files({"/tmp/a b.txt", "/tmp/\"q\".pdf"});
  EXPECT_THAT(dropped_, ::testing::ElementsAre("/tmp/a b.txt", "/tmp/\"q\".pdf"));
  ASSERT_TRUE(pump_until([&] { return run("return window.seen.length;") == "1"; }));
  EXPECT_EQ(
      run("return JSON.stringify(window.seen[0]);"),
      R"("{\"event\":\"tarvik://drag-drop\",\"payload\":{\"paths\":[\"/tmp/a b.txt\",\"/tmp/\\\"q\\\".pdf\"]}}")");
}

TEST(PathsFromUris, KeepsLocalFilesOnly) {
  EXPECT_EQ(paths_from_uris({"file:///tmp/a%20b.txt", "https://example.com/x", "file:///home/u/%C3%A9.md", "junk"}),
            (std::vector<std::filesystem::path>{"/tmp/a b.txt", "/home/u/\xc3\xa9.md"}));
}

TEST_F(WebViewTest, NavigationToAnotherOriginIsRefused) {
  open();
  run(R"(location.href = "http://127.0.0.1:9/elsewhere"; return 0;)");
  pump_for(300ms);
  EXPECT_EQ(run("return location.href;"), R"("tarvik://localhost/index.html")");
  EXPECT_STREQ(webkit_web_view_get_uri(view()), "tarvik://localhost/index.html");
  EXPECT_TRUE(opener_.urls.empty()) << "a script, not the user, asked: no browser";
  EXPECT_EQ(ready_calls_, 1) << "the page was not reloaded";
}

TEST_F(WebViewTest, ShutdownRefusesNewCallsAndDrainsSettledReplies) {
  open();
  GVariantBuilder none;
  g_variant_builder_init(&none, G_VARIANT_TYPE("a{sv}"));
  run(R"(window.pending = window.__TARVIK__.invoke("stashed").then((v) => "resolved " + v); return 0;)",
      g_variant_builder_end(&none));
  ASSERT_TRUE(pump_until([&] { return !stashed_.settled(); }));
  window_->begin_shutdown();
  EXPECT_EQ(invoke("ordered"), rejected_text(shutting_down_text));

  std::thread([r = std::move(stashed_)]() mutable { r.resolve("5"); }).join();
  EXPECT_TRUE(window_->drain_replies(5s));
  EXPECT_EQ(run("return await window.pending;"), R"("resolved 5")");
}

TEST_F(WebViewTest, WindowStateIsRestoredAndSavedOnRequest) {
  const std::filesystem::path file = config_->path() / std::string(window_state_file_name);
  ASSERT_TRUE(store_saved_window(file, "main", SavedWindow{900, 640, 30, 40, false, true, true, false}));
  ASSERT_TRUE(
      store_saved_window(file, "other", SavedWindow{100, 100, std::nullopt, std::nullopt, false, true, true, false}));
  open(WindowOptions{.width = 1280, .height = 800});
  ASSERT_TRUE(pump_until(
      [&] { return invoke("plugin:window/inner_size") == R"("{\"resolved\":{\"height\":640,\"width\":900}}")"; }, 5s))
      << invoke("plugin:window/inner_size");

  gtk_window_resize(GTK_WINDOW(window_->gtk_window()), 700, 500);
  ASSERT_TRUE(pump_until(
      [&] { return invoke("plugin:window/inner_size") == R"("{\"resolved\":{\"height\":500,\"width\":700}}")"; }, 5s));
  EXPECT_EQ(invoke("plugin:window-state/save_window_state"), R"("{\"resolved\":null}")");
  auto saved = load_saved_windows(file);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(saved->at("main").width, 700);
  EXPECT_EQ(saved->at("main").height, 500);
  EXPECT_EQ(saved->at("other"), (SavedWindow{100, 100, std::nullopt, std::nullopt, false, true, true, false}));
}

TEST_F(WebViewTest, WindowFollowsItsOptions) {
  open(WindowOptions{.label = "main",
                  .title = "TARVIK",
                  .width = 1280,
                  .height = 800,
                  .decorations = false,
                  .transparent = true,
                  .hardware_acceleration = false});
  GtkWindow* window = GTK_WINDOW(window_->gtk_window());
  EXPECT_STREQ(gtk_window_get_title(window), "TARVIK");
  EXPECT_FALSE(gtk_window_get_decorated(window));
  EXPECT_TRUE(gtk_window_get_resizable(window));
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));
  EXPECT_EQ(gtk_widget_get_visual(GTK_WIDGET(window)), gdk_screen_get_rgba_visual(gdk_screen_get_default()));
  GdkRGBA background{1, 1, 1, 1};
  webkit_web_view_get_background_color(view(), &background);
  EXPECT_EQ(background.alpha, 0.0);
  EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view())),
            WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  EXPECT_EQ(invoke("plugin:window/inner_size"), R"("{\"resolved\":{\"height\":800,\"width\":1280}}")");
}

TEST_F(WebViewTest, ClosingSavesTheStateAndReportsTheClose) {
  open(WindowOptions{.width = 500, .height = 400});
  // The page goes with the window, so the call's own answer may never arrive.
  run(R"(window.__TARVIK__.invoke("plugin:window/close"); return 0;)");
  ASSERT_TRUE(pump_until([&] { return closed_calls_ > 0; }));
  EXPECT_EQ(window_->gtk_window(), nullptr);
  auto saved = load_saved_windows(config_->path() / std::string(window_state_file_name));
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(saved->at("main").width, 500);
  EXPECT_EQ(saved->at("main").height, 400);
  EXPECT_EQ(closed_calls_, 1);
}

TEST_F(WebViewTest, LinkToANewWindowOpensThroughTheOpener) {
  open();
  EXPECT_EQ(run(R"(
    const link = document.createElement("a");
    link.href = "https://example.com/help";
    link.target = "_blank";
    document.body.append(link);
    link.click();
    const local = document.createElement("a");
    local.href = "file:///etc/passwd";
    local.target = "_blank";
    document.body.append(local);
    local.click();
    return location.href;)"),
            R"("tarvik://localhost/index.html")");
  ASSERT_TRUE(pump_until([&] { return !opener_.urls.empty(); }, 5s));
  pump_for(100ms);
  EXPECT_THAT(opener_.urls, ::testing::ElementsAre("https://example.com/help"));
}

TEST_F(WebViewTest, SnapshotOfTheLoadedPageIsNotBlank) {
  open(WindowOptions{.width = 320, .height = 200});
  std::map<std::uint32_t, int> colours = testing::snapshot_colours(view());
  const int width = 320, height = 200;

  // The red background (ARGB 0xffc8281e) and the white heading.
  EXPECT_GT(colours[0xffc8281eu], width * height / 2);
  EXPECT_GT(colours.size(), 2u) << "the heading left no mark";
}

}  // namespace
}  // namespace tarvik::webview
