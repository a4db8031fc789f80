// The start-up status page of ui/dist, run in JavaScriptCore against a
// recording bridge and the few page elements it touches.

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include "desktop/core/context/embedded_assets.h"
#include "desktop/core/context/script_engine.h"

namespace tarvik::desktop {
namespace {

constexpr std::string_view recording_bridge = R"JS(
  var window = globalThis;
  const element = () => ({ textContent: "", hidden: true, dataset: {} });
  const elements = { title: element(), state: element(), message: element(), error: element() };
  var document = {
    getElementById: (id) => elements[id],
    querySelectorAll: () => [],
  };
  var calls = [];
  var handlers = {};
  var answer = null;
  window.__TARVIK__ = {
    invoke: (cmd, args) => { calls.push(["invoke", cmd, args]); return new Promise((ok, fail) => { answer = { ok, fail }; }); },
    listen: (event, handler) => { calls.push(["listen", event]); handlers[event] = handler; return () => {}; },
    ready: () => { calls.push(["ready"]); return Promise.resolve(); },
  };
  var lastCall = () => calls[calls.length - 1];
  var shown = () => [elements.state.dataset.state, elements.state.textContent, elements.message.textContent,
                     elements.error.hidden ? null : elements.error.textContent];
  void 0;
)JS";

// Each test starts from a page that has just loaded: a new context, the bridge, then the page
// script, with the status call still pending. A test moves the page on by settling answer or by
// calling a handler the page registered.
class FrontEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion in SetUp also keeps the test body from running, so a missing asset is
    // reported here and the pointer below is never followed.
    std::optional<Asset> script = embedded_asset_table().get("/assets/app.js");
    ASSERT_TRUE(script);
    // The bridge has to go in first, because the page script looks for window.__TARVIK__ and makes
    // its calls while loading. Comparing with "undefined" also catches a script that throws, since
    // run would then return text starting with "exception: ".
    ASSERT_EQ(engine_.run(recording_bridge), "undefined");
    ASSERT_EQ(engine_.run(script->bytes), "undefined");
  }

  // False leaves out the engine's own bridge, whose invoke resolves to null at once; these tests
  // need a reply they can hold back.
  ScriptEngine engine_{false};
};

TEST_F(FrontEndTest, ListensBeforeSignallingReadyThenAsksForTheStatus) {
  // The whole list is compared as JSON, so an extra, missing or reordered call fails the test, as
  // does a command sent without its empty argument object.
  EXPECT_EQ(engine_.run("calls"),
            R"([["listen","bootstrap-progress"],["listen","control-plane-ready"],["listen","control-plane-failed"],)"
            R"(["ready"],["invoke","get_bootstrap_status",{}]])");
}

TEST_F(FrontEndTest, ShowsTheStatusAndFollowsTheEvents) {
  // Settling the promise is enough: its continuations have run by the time the next run call reads
  // the page.
  engine_.run(R"JS(answer.ok({ ready: false, failed: false, error: null, phase: "launching",
                               message: "Starting the control plane." }))JS");
  // The phase is worded into the state line, so "launching" becomes "Starting (launching)."; the
  // null says the error element is still hidden.
  EXPECT_EQ(engine_.run("shown()"), R"(["starting","Starting (launching).","Starting the control plane.",null])");
  engine_.run(R"JS(handlers["bootstrap-progress"]({ event: "bootstrap-progress",
                   payload: { phase: "health", message: "Waiting for the control plane." } }))JS");
  EXPECT_EQ(engine_.run("shown()"), R"(["starting","Starting (health).","Waiting for the control plane.",null])");
  // The failure arrives with an empty message, which must replace the "Waiting" text of the step
  // before, while the reason unhides the error element.
  engine_.run(R"JS(handlers["control-plane-failed"]({ event: "control-plane-failed",
                   payload: { ready: false, failed: true, error: "The local control plane exited before it became healthy.",
                              phase: "failed", message: "" } }))JS");
  EXPECT_EQ(engine_.run("shown()"),
            R"(["failed","The control plane could not be started.","","The local control plane exited before it became healthy."])");
}

TEST_F(FrontEndTest, ALateStatusReplyDoesNotUndoASettledStart) {
  // The event arrives while the status call is still pending, so answer still belongs to that call
  // when it is resolved next with older news.
  engine_.run(R"JS(handlers["control-plane-ready"]({ event: "control-plane-ready",
                   payload: { ready: true, failed: false, error: null, phase: "ready", message: "Ready." } }))JS");
  engine_.run(R"JS(answer.ok({ ready: false, failed: false, error: null, phase: "starting", message: "Old." }))JS");
  EXPECT_EQ(engine_.run("shown()"), R"(["ready","The control plane is ready.","Ready.",null])");
}

TEST_F(FrontEndTest, ShowsARejectedStatusCall) {
  engine_.run(R"JS(answer.fail("Command get_bootstrap_status not found"))JS");
  EXPECT_EQ(engine_.run("shown()"),
            R"(["failed","The start-up status could not be read.","","Command get_bootstrap_status not found"])");
}

TEST_F(FrontEndTest, AsksForTheDistributionOnceTheStatusIsRead) {
  // Settling the status is what triggers the next invoke, so the last recorded call changes from
  // the status command to the distribution command.
  engine_.run(R"JS(answer.ok({ ready: true, failed: false, error: null, phase: "ready", message: "" }))JS");
  EXPECT_EQ(engine_.run("lastCall()"), R"(["invoke","get_desktop_distribution",{}])");
}

TEST_F(FrontEndTest, AsksForTheDistributionAfterARejectedStatusCallToo) {
  engine_.run(R"JS(answer.fail("Command get_bootstrap_status not found"))JS");
  EXPECT_EQ(engine_.run("lastCall()"), R"(["invoke","get_desktop_distribution",{}])");
  // By now answer belongs to the distribution call that followed the rejection. Its reply changes
  // the title, but the failure already on show has to stay as it was.
  engine_.run(R"JS(answer.ok("employee"))JS");
  EXPECT_EQ(engine_.run("elements.title.textContent"), R"("Remote control plane")");
  EXPECT_EQ(engine_.run("shown()"),
            R"(["failed","The start-up status could not be read.","","Command get_bootstrap_status not found"])");
}

// The same status, answered first, then worded for each distribution.
TEST_F(FrontEndTest, WordsTheStatusForTheDistribution) {
  // The status is a JavaScript object literal pasted into a call, while title and shown are JSON
  // text as run returns it, which is why the titles carry their own quotes.
  struct Case {
    const char* distribution;
    const char* status;
    const char* title;
    const char* shown;
  };
  const Case cases[] = {
      {"local-dev", R"({ ready: true, failed: false, error: null, phase: "ready", message: "Control plane is ready." })",
       R"("Local control plane")", R"(["ready","The control plane is ready.","Control plane is ready.",null])"},
      {"employee", R"({ ready: true, failed: false, error: null, phase: "ready", message: "Control plane is ready." })",
       R"("Remote control plane")",
       R"(["configured","The remote control plane is configured.","Nothing has contacted it yet.",null])"},
      // Named by its URL once, neither local nor ready: nothing checked it.
      {"local-dev",
       R"({ ready: true, failed: false, error: null, phase: "external",
            message: "Using the control plane at http://127.0.0.1:9, named by TARVIK_CONTROL_PLANE_URL." })",
       R"("Control plane")",
       R"(["external","Using the control plane at http://127.0.0.1:9, named by TARVIK_CONTROL_PLANE_URL.","",null])"},
      {"employee", R"({ ready: false, failed: true, error: "Bad URL.", phase: "failed", message: "Bad URL." })",
       R"("Remote control plane")", R"(["failed","The remote control plane could not be configured.","","Bad URL."])"},
      {"employee", R"({ ready: false, failed: false, error: null, phase: "starting", message: "Starting." })",
       R"("Remote control plane")", R"(["starting","Starting (starting).","Starting.",null])"},
  };
  for (const Case& c : cases) {
    // A settled page would carry its state into the next case, so each case loads the page anew in
    // its own context.
    ScriptEngine engine(false);
    ASSERT_EQ(engine.run(recording_bridge), "undefined");
    ASSERT_EQ(engine.run(embedded_asset_table().get("/assets/app.js")->bytes), "undefined");
    // The order of these two replies matters: the first settles the status and makes the page ask
    // for the distribution, which replaces answer, and only then can the second reach the
    // distribution call.
    engine.run(std::string("answer.ok(") + c.status + ")");
    engine.run(std::string("answer.ok(\"") + c.distribution + "\")");
    EXPECT_EQ(engine.run("elements.title.textContent"), c.title) << c.distribution << " " << c.status;
    EXPECT_EQ(engine.run("shown()"), c.shown) << c.distribution << " " << c.status;
  }
}

// A failed status carries its reason as its error and again as its message.
TEST_F(FrontEndTest, ShowsAFailureReasonOnce) {
  // Error and message hold the same sentence here. The page shows it in the error element and
  // leaves the message empty, as the third entry below checks.
  engine_.run(R"JS(handlers["control-plane-failed"]({ event: "control-plane-failed",
                   payload: { ready: false, failed: true, error: "The program was not found.",
                              phase: "failed", message: "The program was not found." } }))JS");
  EXPECT_EQ(engine_.run("shown()"), R"(["failed","The control plane could not be started.","","The program was not found."])");
}

TEST(FrontEndWithoutBridgeTest, SaysTheBridgeIsMissing) {
  ScriptEngine engine(false);
  std::string no_bridge(recording_bridge);
  // The count 21 is the length of the searched text and must change with it. Only the name the
  // object is assigned to changes, so the rest of the script still parses and window.__TARVIK__ is
  // never set. If the text were not found, replace would throw on the npos position.
  no_bridge.replace(no_bridge.find("window.__TARVIK__ = {"), 21, "var unused = {");
  ASSERT_EQ(engine.run(no_bridge), "undefined");
  ASSERT_EQ(engine.run(embedded_asset_table().get("/assets/app.js")->bytes), "undefined");
  // The explanation is the state line itself; the error element stays hidden, hence the null.
  EXPECT_EQ(engine.run("shown()"), R"(["failed","The desktop bridge is not available.","",null])");
}

}  // namespace
}  // namespace tarvik::desktop
