// What a row may add to its call, through the router against the peer as the
// control plane: the employee refusal, a constant body, a time-out named by
// a record argument, the timed log line, its own text for a call that got
// no reply, a reply read as a record but answered as nothing, and a record
// reply answered as the record writes it.

#include "desktop/core/control_plane/command_row.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/core/app/events.h"
#include "json/json.h"
#include "platform/log.h"
#include "support/command_support.h"
#include "support/http_peer.h"
#include "support/log_capture.h"

namespace tarvik::desktop {
namespace {

using namespace std::chrono_literals;
using platform::HttpMethod;
using test_support::reply_json;
using test_support::reply_status;
using test_support::reply_text;

constexpr std::string_view refused_in_employee = "not in employee builds";
// The log line is written under this target, while the tests find it again by its text, "row
// timing".
constexpr std::string_view row_log_target = "tarvik_brenvic::row_test";

struct Item {
  std::string id;
  static json::RecordSchema json_schema() { return json::record<Item>("Item").field("id", &Item::id); }
};

// A reply with a field that is defaulted and one that is optional.
struct Counted {
  // A reply must carry `id`. One without `count` reads as 7, and one without `note` leaves it
  // unset, so `{"id":"b"}` is written back as `{"id":"b","count":7}` with no `note` at all.
  std::string id;
  std::int64_t count = 7;
  std::optional<std::string> note;
  static json::RecordSchema json_schema() {
    return json::record<Counted>("Counted")
        .field("id", &Counted::id)
        .field("count", &Counted::count, json::defaulted)
        .field("note", &Counted::note);
  }
};

// An action whose name says how long its call may take.
struct Action {
  std::string name;
  static json::RecordSchema json_schema() { return json::record<Action>("Action").field("name", &Action::name); }
};

// The two waits lie on either side of the 600 ms the peer takes in the time-out test: "quick"
// gives up at 150 ms, and any other name waits up to 5 s and gets its reply.
std::chrono::nanoseconds action_wait(const Action& action) { return action.name == "quick" ? 150ms : 5s; }

// Flattens the path ids into one string, such as `sessionId=s1;`, and logs whether the times add
// up instead of the times themselves. Durations differ from run to run, so only `ordered` (total
// at least send plus parse) can be compared with fixed text.
void log_row_timing(const RowTiming& timing) {
  std::string ids;
  for (const auto& [key, id] : timing.ids) ids += std::string(key) + "=" + std::string(id) + ";";
  platform::log::info(row_log_target, "row timing",
                      {{"command", timing.command},
                       {"ids", ids},
                       {"status", timing.times.status},
                       {"success", timing.success},
                       {"ordered", timing.times.total >= timing.times.send + timing.times.parse}});
}

// Takes the value of the first path id, so a row using this needs at least one id in its path;
// `row_timed` has `sessionId`. A time-out is worded as such, and every other kind of failure reads
// "unreachable".
Error no_reply(const platform::HttpError& failure, PathIds ids) {
  return make_error(std::string(ids.front().second) + " got no reply: " +
                    (failure.kind == ErrorKind::timeout ? "timed out" : "unreachable"));
}

// One row per option under test. It builds a new table on each call, so the fixture and the test
// without a peer each hand their own entries to a router.
ControlPlaneTable option_table() {
  return {
      control_plane_command<Item>(
          {.name = "row_guarded", .path = "/v2/guarded", .label = "read guarded", .employee_refusal = refused_in_employee},
          query_arg<std::string>("tag", "tag")),
      control_plane_command<Item>({.name = "row_constant",
                                   .method = HttpMethod::post,
                                   .path = "/v2/items/{itemId}/stop",
                                   .label = "stop item"},
                                  constant_body(Item{"always"}), path_arg("itemId")),
      control_plane_command<Item, Action>(
          {.name = "row_waits", .method = HttpMethod::post, .path = "/v2/actions", .timeout = 150ms, .label = "act"},
          timed_input_arg<Action>("action", &action_wait)),
      control_plane_command<Item>({.name = "row_timed",
                                   .path = "/v2/sessions/{sessionId}/clock",
                                   .label = "read clock",
                                   .timing_log = &log_row_timing,
                                   .send_failure = &no_reply},
                                  path_arg("sessionId")),
      control_plane_command<IgnoredRecord<Item>>(
          {.name = "row_ignored", .method = HttpMethod::post, .path = "/v2/touch", .label = "touch"}),
      control_plane_command<Counted>({.name = "row_counted",
                                      .path = "/v2/counted",
                                      .label = "read counted",
                                      .policy = {.json_style = JsonErrorStyle::reader}}),
      control_plane_command<std::optional<Counted>>(
          {.name = "row_maybe_counted", .path = "/v2/maybe-counted", .label = "read maybe counted"}),
  };
}

class RowOptions : public ::testing::TestWithParam<DesktopDistribution> {
 protected:
  // Members are initialised in the order they are declared, so `state_` and `events_` must stay
  // above `router_`, which is built from them. `entries()` is static because it runs here, before
  // the router exists.
  RowOptions() : state_("/out", GetParam()), router_(entries(), {state_, events_}) {}

  static std::vector<CommandEntry> entries() {
    std::vector<CommandEntry> all;
    add_entries(all, option_table());
    return all;
  }

  // The peer's address is known only once it runs, so the base URL is set here and not in the
  // constructor. ASSERT stops a test whose set-up failed before it makes a call.
  void SetUp() override {
    ASSERT_TRUE(state_.set_control_plane_base_url(peer_.url("/")));
    ASSERT_TRUE(state_.store_auth_session({.access_token = "desk-token"}));
  }
  // Runs before the fixture's members are destroyed, so the router shuts down while the state, the
  // event sink and the peer still exist.
  void TearDown() override { router_.shut_down(); }

  bool employee() const { return GetParam() == DesktopDistribution::employee; }

  CommandReply call(std::string_view name, std::string_view arguments = "{}") {
    return test_support::call(router_, name, test_support::args(arguments));
  }

  test_support::HttpPeer peer_;
  RecordingEventSink events_;
  AppState state_;
  Router router_;
};

// Every TEST_P below runs once per distribution. Only the refusal test expects different answers;
// the others must hold for both.
INSTANTIATE_TEST_SUITE_P(BothDistributions, RowOptions,
                         ::testing::Values(DesktopDistribution::local_dev, DesktopDistribution::employee));

TEST_P(RowOptions, TheEmployeeRefusalComesBeforeAnythingIsSent) {
  // The reply is ready in both distributions, so in the employee one an empty request list shows
  // that the refusal stopped the call, not that the peer had no route.
  peer_.on("GET", "/v2/guarded", reply_json(200, R"({"id":"g"})"));
  const CommandReply reply = call("row_guarded", R"({"tag":"t"})");
  if (employee()) {
    EXPECT_FALSE(reply.ok);
    // An error is answered as a JSON string, so the expected text is encoded too and carries its
    // quotes.
    EXPECT_EQ(reply.json, json::to_string(std::string(refused_in_employee)));
    EXPECT_TRUE(peer_.requests().empty());
    return;
  }
  EXPECT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json, R"({"id":"g"})");
  // ASSERT, because the next line indexes the first request and would read past the end of an
  // empty list.
  ASSERT_EQ(peer_.requests().size(), 1u);
  EXPECT_EQ(peer_.requests()[0].target, "/v2/guarded?tag=t");
}

TEST_P(RowOptions, AConstantBodyIsSentOnEveryCall) {
  peer_.on("POST", "/v2/items/a/stop", reply_json(200, R"({"id":"a"})"));
  // The route is given with a plain space, though the target goes out as `b%20c`: the peer matches
  // the decoded path and records the target as it was sent.
  peer_.on("POST", "/v2/items/b c/stop", reply_json(200, R"({"id":"b"})"));
  EXPECT_TRUE(call("row_constant", R"({"itemId":"a"})").ok);
  EXPECT_TRUE(call("row_constant", R"({"itemId":"b c"})").ok);
  // A blank id fails before anything is sent, which the count of two requests below confirms.
  EXPECT_FALSE(call("row_constant", R"({"itemId":" "})").ok) << "its ids are still checked";
  const auto requests = peer_.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    // The body is the same for both items: the id goes into the path and leaves the constant body
    // unchanged.
    EXPECT_EQ(request.body, R"({"id":"always"})");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
  }
  EXPECT_EQ(requests[1].target, "/v2/items/b%20c/stop");
}

TEST_P(RowOptions, TheRecordArgumentNamesTheCallsTimeOut) {
  // 600 ms lies between the two waits. "quick" ends at 150 ms with no reply, while "patient" can
  // succeed only if its 5 s replaces the row's own time-out.
  peer_.on("POST", "/v2/actions", reply_json(200, R"({"id":"done"})").after(600ms));
  struct Case {
    std::string_view arguments;
    bool answered;
  } const cases[] = {
      {R"({"action":{"name":"quick"}})", false},
      // Longer than the row's own 150 ms.
      {R"({"action":{"name":"patient"}})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const CommandReply reply = call("row_waits", c.arguments);
    EXPECT_EQ(reply.ok, c.answered) << reply.json;
    if (!c.answered) {
      // Position 0 means the answer starts with this text; the escaped quote is the one that opens
      // the JSON string.
      EXPECT_EQ(reply.json.find("\"failed to contact control-plane: "), 0u) << reply.json;
    }
  }
  // The call that timed out had already reached the peer, so it counts as well and the patient one
  // is at index 1. Its body is the record alone, without the `action` key that wraps it in the
  // arguments.
  ASSERT_EQ(peer_.requests().size(), 2u);
  EXPECT_EQ(peer_.requests()[1].body, R"({"name":"patient"})");
}

TEST_P(RowOptions, ATimedRowWritesItsLogLineForEveryReply) {
  // The capture has to exist before the calls, and at info level, since the timing line is logged
  // as info.
  const test_support::LogCapture log("info");
  peer_.on("GET", "/v2/sessions/s1/clock", reply_json(200, R"({"id":"c"})"));
  peer_.on("GET", "/v2/sessions/s2/clock", reply_text(500, "down"));
  peer_.on("GET", "/v2/sessions/s3/clock", reply_json(200, R"({"other":1})"));
  // Three ways a reply can end: read, refused by status, and status 200 with a body that isn't the
  // record. The last logs `status=200 success=false`, so success covers the reading too.
  struct Case {
    std::string_view arguments;
    std::string_view answer;
    std::string_view line;
  } const cases[] = {
      {R"({"sessionId":"s1"})", R"({"id":"c"})",
       "command=row_timed ids=sessionId=s1; status=200 success=true ordered=true"},
      {R"({"sessionId":"s2"})", R"("control-plane read clock failed (500 Internal Server Error): down")",
       "command=row_timed ids=sessionId=s2; status=500 success=false ordered=true"},
      {R"({"sessionId":"s3"})", R"("invalid control-plane JSON for read clock: error decoding response body")",
       "command=row_timed ids=sessionId=s3; status=200 success=false ordered=true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(call("row_timed", c.arguments).json, c.answer);
    const auto lines = log.with("row timing");
    // Guards `back()`, which must not be called on an empty list. The last line belongs to the
    // call just made.
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(c.line), std::string::npos) << lines.back();
  }
  // Looking at the last line alone would miss a call that logged twice; three lines for three
  // calls rules that out.
  EXPECT_EQ(log.with("row timing").size(), 3u);
}

TEST(RowOptionsWithoutAPeer, ATimedRowWithoutAReplyLogsNothingAndWordsItsOwnFailure) {
  const test_support::LogCapture log("info");
  AppState state("/out", DesktopDistribution::local_dev);
  {
    // The peer lives only in this block. Its address stays in the state with nothing listening
    // there any more, so the call is refused and reads "unreachable" instead of timing out.
    test_support::HttpPeer gone;
    ASSERT_TRUE(state.set_control_plane_base_url(gone.url("/")));
  }
  RecordingEventSink events;
  std::vector<CommandEntry> entries;
  add_entries(entries, option_table());
  Router router(std::move(entries), {state, events});
  // `s9` comes from the path id through `no_reply`, whose text replaces the usual "failed to
  // contact control-plane" wording.
  EXPECT_EQ(test_support::call(router, "row_timed", test_support::args(R"({"sessionId":"s9"})")).json,
            R"("s9 got no reply: unreachable")");
  EXPECT_TRUE(log.with("row timing").empty());
  // There is no fixture here to do this, and it must happen while `state` and `events` are still
  // alive.
  router.shut_down();
}

TEST_P(RowOptions, AnIgnoredRecordIsReadButAnsweredAsNothing) {
  // A reply that can be read answers `null`, but a 204 has no body to read a record from and so is
  // an error: ignoring the record doesn't skip reading it. The array isn't const because the loop
  // moves each reply out.
  struct Case {
    test_support::Reply reply;
    std::string_view answer;
  } cases[] = {
      {reply_json(200, R"({"id":"t"})"), "null"},
      {reply_status(204), R"("invalid control-plane JSON for touch: error decoding response body")"},
      {reply_text(404, "gone"), R"("control-plane touch failed (404 Not Found): gone")"},
  };
  for (Case& c : cases) {
    peer_.on("POST", "/v2/touch", std::move(c.reply));
    EXPECT_EQ(call("row_ignored").json, c.answer);
  }
}

// A record reply is answered as the record writes itself, whatever form
// the body gives it, and fails as reading the record fails.
TEST_P(RowOptions, ARecordReplyIsAnsweredAsTheRecordWritesIt) {
  // In the second case the escape becomes `A`, the unknown `x` is dropped, the missing count
  // becomes 7 and the fields take the record's order. `row_counted` uses the reader style, so its
  // errors give a position: `{"count":2}` is 11 characters long, hence column 11.
  // `row_maybe_counted` keeps the general text. It turns a 404 into `null`, but a 200 with a bad
  // body stays an error.
  struct Case {
    std::string_view command;
    test_support::Reply reply;
    std::string_view answer;
  } cases[] = {
      {"row_counted", reply_json(200, R"({"id":"a","count":2,"note":"n"})"), R"({"id":"a","count":2,"note":"n"})"},
      {"row_counted", reply_json(200, "{ \"note\" : \"\\u0041\", \"id\":\"a\",\n \"x\":[1] }\n"),
       R"({"id":"a","count":7,"note":"A"})"},
      {"row_counted", reply_json(200, R"({"count":2})"),
       R"("invalid control-plane JSON for read counted: missing field `id` at line 1 column 11")"},
      {"row_counted", reply_json(200, "{\"id\":\"a\",\n\"count\":\"2\"}"),
       R"("invalid control-plane JSON for read counted: invalid type: string \"2\", expected i64 at line 2 column 11")"},
      {"row_maybe_counted", reply_json(200, R"({"id":"b"})"), R"({"id":"b","count":7})"},
      {"row_maybe_counted", reply_text(404, "gone"), "null"},
      {"row_maybe_counted", reply_json(200, R"({"id":2})"),
       R"("invalid control-plane JSON for read maybe counted: error decoding response body")"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // Setting the same route again replaces its reply, so each case gets its own.
    peer_.on("GET", c.command == "row_counted" ? "/v2/counted" : "/v2/maybe-counted", std::move(c.reply));
    EXPECT_EQ(call(c.command).json, c.answer);
  }
}

}  // namespace
}  // namespace tarvik::desktop
