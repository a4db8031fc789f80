// The side-channel commands through the application's router, in both
// distributions, against the peer as the control plane: the three tables on
// the wire, the pairing token as one query value, the replies written as
// their records, and the failure texts.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

#include "desktop/console/assistant_channels/commands.h"
#include "desktop/app/commands/command_table.h"
#include "desktop/core/app/app_state.h"
#include "desktop/core/app/events.h"
#include "desktop/core/app/router.h"
#include "json/json.h"
#include "samples.h"
#include "support/command_support.h"
#include "support/control_plane_family_test.h"
#include "support/control_plane_table.h"
#include "support/http_peer.h"

namespace tarvik::desktop::console::assistant_channels::test {
namespace {

using namespace std::chrono_literals;
using test_support::reply_json;
using test_support::reply_status;
using test_support::reply_text;

using test_support::args;

// A failed command answers with its text as a JSON string literal, so expected texts go through
// the same writer before they are compared. That escapes quotes inside them, and the cases can
// hold the plain words.
std::string quoted(std::string_view text) { return json::to_string(std::string(text)); }

// Holds the four fields a page update can't do without and none of the optional ones, so whatever
// else reaches the body comes from defaults.
const std::string page_request = R"({"request":{"path":"p","title":"t","body_md":"b","reason":"r"}})";

// The parameter is the distribution, so each TEST_P body below runs once for local_dev and once
// for employee. The peer, the router and the call helpers are inherited.
class SideChannels : public test_support::ControlPlaneFamilyParamTest {
 protected:
  // Sends the samples through the real router instead of calling a handler directly, so command
  // lookup and argument reading are covered along with the request. The last flag is true for
  // local_dev alone, which is how the shared check tells the two distributions apart.
  void expect_on_the_wire(const ControlPlaneTable& table, std::span<const test_support::RowSample> samples) {
    test_support::expect_table_on_the_wire(
        peer_, table, samples,
        [&](std::string_view name, const json::Value& arguments) {
          return test_support::call(router_, name, arguments);
        },
        "desk-token", GetParam() == DesktopDistribution::local_dev);
    // A timeout leaves no trace in the request the peer records, so it is read from the table
    // itself. A new row with another limit fails here under its own name.
    for (const ControlPlaneCommand& command : table) EXPECT_EQ(command.row.timeout, 60s) << command.row.name;
  }
};

INSTANTIATE_TEST_SUITE_P(BothDistributions, SideChannels,
                         ::testing::Values(DesktopDistribution::local_dev, DesktopDistribution::employee),
                         test_support::distribution_test_name);

TEST_P(SideChannels, TheWhatsAppTableOnTheWire) {
  // The status sample puts spaces at both ends of the token and "&", "=" and "#" inside it. The
  // connect sample passes a token as well, although its request is a POST to a fixed path.
  const test_support::RowSample samples[] = {
      {"chat_whatsapp_status", R"({"pairingToken":" a&b=c#d "})"},
      {"chat_connect_whatsapp", R"({"pairingToken":"ignored"})"},
      {"chat_disconnect_whatsapp"},
      {"chat_open_whatsapp_self_session"},
  };
  expect_on_the_wire(whatsapp_table(), samples);
}

TEST_P(SideChannels, TheGettingStartedTableOnTheWire) {
  const test_support::RowSample samples[] = {
      {"getting_started_projection", R"({"anything":1})"},
      {"getting_started_open_learn_tarvik"},
      {"getting_started_open_profile_intake"},
  };
  expect_on_the_wire(getting_started_table(), samples);
}

TEST_P(SideChannels, TheEmployeeWikiTableOnTheWire) {
  // The third text is the body expected at the peer. Keys given in reverse come out in record
  // order, {"hidden":null} becomes the plain "hidden", the null source_quote is left out, and tags
  // and sensitivity are filled in as [] and "normal".
  const test_support::RowSample samples[] = {
      {"employee_wiki_get_profile"},
      {"employee_wiki_update_page",
       R"({"request":{"visibility":{"hidden":null},"source_quote":null,"reason":"why","body_md":"","title":"","path":"a/b"}})",
       R"({"path":"a/b","title":"","body_md":"","reason":"why","tags":[],"visibility":"hidden","sensitivity":"normal"})"},
  };
  expect_on_the_wire(employee_wiki_table(), samples);
}

// The token is one query value: "&", "=" and "#" inside it can neither add
// a key nor cut the query; nothing is trimmed, and an empty one keeps the key.
TEST_P(SideChannels, ThePairingTokenTravelsAsOneQueryValue) {
  struct Case {
    std::string_view arguments;
    std::string_view target;
  };
  const Case cases[] = {
      {"{}", "/v2/chat/channels/whatsapp/status"},
      {R"({"pairingToken":null})", "/v2/chat/channels/whatsapp/status"},
      {R"({"pairingToken":""})", "/v2/chat/channels/whatsapp/status?pairing_token="},
      {R"({"pairingToken":"tok-123_A.b"})", "/v2/chat/channels/whatsapp/status?pairing_token=tok-123_A.b"},
      {R"({"pairingToken":"x&limit=1#frag"})", "/v2/chat/channels/whatsapp/status?pairing_token=x%26limit%3D1%23frag"},
      {R"({"pairingToken":"  "})", "/v2/chat/channels/whatsapp/status?pairing_token=++"},
      {R"({"pairingToken":"a+b/c?\u00e9"})", "/v2/chat/channels/whatsapp/status?pairing_token=a%2Bb%2Fc%3F%C3%A9"},
  };
  // The route is registered by path alone, and this one answer serves the cases with a query too.
  peer_.on("GET", "/v2/chat/channels/whatsapp/status", reply_json(200, minimal_status));
  for (const Case& c : cases) {
    // The peer's log keeps growing over the loop, so each case is measured against the count
    // before it.
    const std::size_t before = peer_.requests().size();
    const CommandReply reply = call("chat_whatsapp_status", c.arguments);
    EXPECT_TRUE(reply.ok) << reply.json;
    const auto requests = peer_.requests();
    // This has to stop the test, not just report: without a new request, back() would show the
    // previous case's target, or read from an empty list in the first case.
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().target, c.target) << c.arguments;
  }
}

TEST_P(SideChannels, RepliesAreWrittenAsTheirRecords) {
  // Each given reply differs from the text expected for it below, so passing the peer's body
  // straight through would fail the comparison.
  peer_.on("POST", "/v2/chat/channels/whatsapp/connect", reply_json(200, read_fixture("whatsapp_status.given.json")));
  // substr(1) drops the session's opening brace so that two keys can be put in front. The unknown
  // "extra" must vanish and "mode" must move to the end. The 201 shows that success isn't limited
  // to 200.
  peer_.on("POST", "/v2/chat/channels/whatsapp/open-self-session",
           reply_json(201, R"({"extra":1,"mode":"standard",)" + minimal_session.substr(1)));
  peer_.on("POST", "/v1/getting-started/profile-intake/open",
           reply_json(200, read_fixture("getting_started_open.given.json")));
  peer_.on("GET", "/v2/employee-profile/wiki", reply_json(200, read_fixture("employee_wiki.given.json")));
  // Here warnings come before page, while the expected answer has them after it: the order is the
  // record's, not the reply's.
  peer_.on("POST", "/v2/employee-profile/wiki/pages",
           reply_json(200, R"({"employee_id":"e","wiki_id":"w","revision":4,"warnings":[],"page":)" + minimal_page +
                               "}"));
  // The arguments and the answer own their text because some answers are joined at run time, and a
  // view of such a temporary would dangle.
  struct Case {
    std::string_view command;
    std::string arguments;
    std::string answer;
  };
  const Case cases[] = {
      {"chat_connect_whatsapp", "{}", read_fixture("whatsapp_status.written.json")},
      {"chat_open_whatsapp_self_session", "{}",
       minimal_session.substr(0, minimal_session.size() - 1) + R"(,"mode":"standard"})"},
      {"getting_started_open_profile_intake", "{}", read_fixture("getting_started_open.written.json")},
      {"employee_wiki_get_profile", "{}", read_fixture("employee_wiki.written.json")},
      {"employee_wiki_update_page", page_request,
       R"({"employee_id":"e","wiki_id":"w","revision":4,"page":)" + minimal_page_written + R"(,"warnings":[]})"},
  };
  for (const Case& c : cases) {
    const CommandReply reply = call(c.command, c.arguments);
    EXPECT_TRUE(reply.ok) << c.command << ": " << reply.json;
    // The comparison is of the exact text, so key order and written nulls count as well as values.
    EXPECT_EQ(reply.json, c.answer) << c.command;
  }
}

TEST_P(SideChannels, FailuresCarryTheLabel) {
  // Has the checklist but no session, and an open reply needs both.
  const std::string bad_session = R"({"projection":{"tasks":[]}})";
  const std::string wiki_without_warnings = R"({"employee_id":"e","wiki_id":"w","revision":1,"pages":[]})";
  // Two forms of text appear. A failing HTTP status gives the label, the code with its reason
  // phrase, and the peer's body word for word, even when that body is JSON, as with the 409. A 200
  // whose body can't be read gives the label and one fixed ending that doesn't say which field was
  // at fault. An unknown status name, an empty body, a missing field and stray text after a
  // complete object all end that way.
  const test_support::FailureCase cases[] = {
      {"chat_whatsapp_status", "{}", "GET", "/v2/chat/channels/whatsapp/status", reply_text(502, "upstream down"),
       "control-plane load whatsapp channel status failed (502 Bad Gateway): upstream down"},
      {"chat_disconnect_whatsapp", "{}", "POST", "/v2/chat/channels/whatsapp/disconnect",
       reply_json(200, R"({"channel_id":"c","account_id":"a","status":"gone","updated_at":"u"})"),
       "invalid control-plane JSON for disconnect whatsapp channel: error decoding response body"},
      {"chat_connect_whatsapp", "{}", "POST", "/v2/chat/channels/whatsapp/connect", reply_json(200, ""),
       "invalid control-plane JSON for connect whatsapp channel: error decoding response body"},
      {"chat_open_whatsapp_self_session", "{}", "POST", "/v2/chat/channels/whatsapp/open-self-session",
       reply_text(404, "no linked account"),
       "control-plane open whatsapp self session failed (404 Not Found): no linked account"},
      {"getting_started_projection", "{}", "GET", "/v1/getting-started",
       reply_json(200, R"({"tasks":[{"label":"L","status":"s","state":{}}]})"),
       "invalid control-plane JSON for get getting started projection: error decoding response body"},
      {"getting_started_open_learn_tarvik", "{}", "POST", "/v1/getting-started/learn-tarvik/open",
       reply_json(200, bad_session), "invalid control-plane JSON for open learn Tarvik: error decoding response body"},
      {"getting_started_open_profile_intake", "{}", "POST", "/v1/getting-started/profile-intake/open",
       reply_text(404, "not found"), "control-plane open profile intake failed (404 Not Found): not found"},
      {"getting_started_projection", "{}", "GET", "/v1/getting-started", reply_json(200, R"({"tasks":[]} x)"),
       "invalid control-plane JSON for get getting started projection: error decoding response body"},
      {"employee_wiki_get_profile", "{}", "GET", "/v2/employee-profile/wiki", reply_json(200, wiki_without_warnings),
       "invalid control-plane JSON for get employee profile wiki: error decoding response body"},
      {"employee_wiki_update_page", page_request, "POST", "/v2/employee-profile/wiki/pages",
       reply_json(409, R"({"error":"stale revision"})"),
       R"(control-plane update employee profile wiki page failed (409 Conflict): {"error":"stale revision"})"},
  };
  expect_failures(cases);
}

TEST_P(SideChannels, AnUnreadablePageRequestSendsNothing) {
  struct Case {
    std::string_view arguments;
    std::string_view text;
  };
  // The first text comes from the missing argument itself, the others from reading the record
  // inside it. All share the prefix that names the argument and the command.
  const Case cases[] = {
      {"{}",
       "invalid args `request` for command `employee_wiki_update_page`: command employee_wiki_update_page missing "
       "required key request"},
      {R"({"request":{"path":"p","title":"t","body_md":"b"}})",
       "invalid args `request` for command `employee_wiki_update_page`: missing field `reason`"},
      {R"({"request":{"path":"p","title":"t","body_md":"b","reason":"r","visibility":"Hidden"}})",
       "invalid args `request` for command `employee_wiki_update_page`: unknown variant `Hidden`, expected "
       "`profile` or `hidden`"},
      {R"({"request":{"path":"p","title":"t","body_md":"b","reason":"r","tags":null}})",
       "invalid args `request` for command `employee_wiki_update_page`: invalid type: null, expected a sequence"},
  };
  for (const Case& c : cases) {
    const CommandReply reply = call("employee_wiki_update_page", c.arguments);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json, quoted(c.text));
  }
  // A number isn't turned into a string: 7 is refused, not sent as "7".
  const CommandReply token = call("chat_whatsapp_status", R"({"pairingToken":7})");
  EXPECT_EQ(token.json, quoted("invalid args `pairingToken` for command `chat_whatsapp_status`: invalid type: "
                               "integer `7`, expected a string"));
  // One check after all the calls is enough, since a single request from any of them would remain
  // in the log.
  EXPECT_TRUE(peer_.requests().empty());
}

// Runs without the fixture and its peer: the state is built here and is given no control-plane
// address.
TEST(SideChannelsBeforeTheControlPlane, EveryCommandWaitsForTheBaseUrlButABadRequestIsRefusedFirst) {
  // The state and the event sink are declared before the router that is handed them, so they
  // outlive it.
  AppState state("/out", DesktopDistribution::local_dev);
  RecordingEventSink events;
  Router router(application_commands(), {state, events});
  for (const ControlPlaneTable& table : {whatsapp_table(), getting_started_table(), employee_wiki_table()}) {
    for (const ControlPlaneCommand& command : table) {
      // Every command gets the page request because the update command reads its argument before
      // it looks for the base URL. With empty arguments it would answer with the missing key
      // instead of the waiting text.
      const CommandReply reply = test_support::call(router, command.row.name, args(page_request));
      EXPECT_FALSE(reply.ok);
      EXPECT_EQ(reply.json, quoted("Control plane is still starting up. Please wait...")) << command.row.name;
    }
  }
  // An array is accepted as the record's fields in order, so an empty one is a record of length 0,
  // not a wrong type. Getting this text while the base URL is still absent proves the order of the
  // two checks.
  const CommandReply refused = test_support::call(router, "employee_wiki_update_page", args(R"({"request":[]})"));
  EXPECT_EQ(refused.json,
            quoted("invalid args `request` for command `employee_wiki_update_page`: invalid length 0, expected "
                   "struct EmployeeWikiUpdatePageRequest with 8 elements"));
  // Shuts the router down while the state and the sink it was given still exist.
  router.shut_down();
}

}  // namespace
}  // namespace tarvik::desktop::console::assistant_channels::test
