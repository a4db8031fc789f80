// The CRM commands through the application's router, against the peer as the
// control plane: what each sends (the table on the wire, ids as one segment,
// query pairs only when given, body bytes), what it hands back, and its
// failure texts.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

#include "crm_samples.h"
#include "desktop/app/commands/command_table.h"
#include "desktop/core/app/app_state.h"
#include "desktop/core/app/events.h"
#include "desktop/core/app/router.h"
#include "desktop/console/crm/commands.h"
#include "json/json.h"
#include "support/command_support.h"
#include "support/control_plane_family_test.h"
#include "support/control_plane_table.h"
#include "support/http_peer.h"

namespace tarvik::desktop::console::crm::test {
namespace {

using namespace std::chrono_literals;
using test_support::reply_json;
using test_support::reply_status;
using test_support::reply_text;

using test_support::args;

// A failed command hands back its text as a JSON string, so the expected text must be quoted and
// escaped the same way before it is compared.
std::string rejection(std::string_view text) { return json::to_string(std::string(text)); }

// Arguments every command of the table can take.
constexpr std::string_view any_arguments =
    R"({"actionId":"a1","companyId":"c1","to":[],"cc":[],"subject":"","bodyText":"","expectedRevision":0,)"
    R"("until":"","requestId":"","recordKind":"","field":"","value":"","name":""})";

class Crm : public test_support::ControlPlaneFamilyTest {};

// One sample for each of the sixteen rows: the command's name, then its arguments, then the body
// expected on the wire, where there is one. The chat commands are listed without a body even
// though they are POST calls.
TEST_F(Crm, TheTableOnTheWire) {
  const test_support::RowSample samples[] = {
      {"crm_today"},
      {"crm_update_today_draft", R"({"actionId":"a/1 ?#","to":[],"cc":[],"subject":"","bodyText":""})",
       R"({"to":[],"cc":[],"subject":"","body_text":""})"},
      {"crm_dismiss_today_action", R"({"actionId":"..","expectedRevision":-9223372036854775808,"requestId":"r 1"})",
       R"({"request_id":"r 1","expected_revision":-9223372036854775808,"transition":{"kind":"dismiss"}})"},
      {"crm_defer_today_action",
       R"({"actionId":".","expectedRevision":7,"until":"2026-12-24T09:00:00+01:00","requestId":""})",
       R"({"request_id":"","expected_revision":7,"transition":{"kind":"defer","until":"2026-12-24T09:00:00+01:00"}})"},
      {"crm_open_today_action_chat", R"({"actionId":"a\t1\n"})"},
      {"crm_open_company_chat", R"({"companyId":"acme%2F"})"},
      {"crm_company_detail", R"({"companyId":"é"})"},
      {"crm_company_relationships", R"({"companyId":"a/b","recordKind":"person","cursor":"","limit":0})"},
      {"crm_search_companies", R"({"field":"name","value":"A&B co=1","limit":18446744073709551615})"},
      {"crm_list_records", R"({"recordKind":"company","cursor":"c 1/2"})"},
      {"crm_create_company", R"({"name":"","requestId":"r"})", R"({"request_id":"r","name":"","domain_name":null})"},
      {"crm_inventory_overview"},
      {"crm_start_inventory", R"({"requestId":"i"})", R"({"request_id":"i"})"},
      {"crm_start_backfill", R"({"requestId":" b "})", R"({"request_id":" b "})"},
      {"crm_start_sync", R"({"requestId":""})", R"({"request_id":""})"},
      {"crm_remove_gmail_intelligence", R"({"requestId":"\u00e9"})", R"({"request_id":"é"})"},
  };
  test_support::expect_table_on_the_wire(
      peer_, crm_table(), samples,
      [&](std::string_view name, const json::Value& arguments) { return test_support::call(router_, name, arguments); },
      "desk-token");
}

// Ties the check_url flag to the shape of the path, so a new row that addresses one action or
// company cannot be added without it.
TEST_F(Crm, EveryCallWaitsTwentySecondsAndIdsAreParsedFirst) {
  // Asserted before the loop, because a loop over an empty or shortened table would pass without
  // checking the rows that are gone.
  ASSERT_EQ(crm_table().size(), 16u);
  for (const ControlPlaneCommand& command : crm_table()) {
    EXPECT_EQ(command.row.timeout, 20s) << command.row.name;
    const std::string_view path = command.row.path;
    // The trailing slash matters: creating a company posts to /v1/crm/companies, which addresses
    // no single company and so must not have check_url set.
    const bool addresses_one = path.starts_with("/v1/crm/actions/") || path.starts_with("/v1/crm/companies/");
    EXPECT_EQ(command.row.check_url, addresses_one) << command.row.name;
  }
}

// Each id has to stay a single path segment whatever it contains. The cases go through the action
// chat command first, then the same rule is checked on the draft, company detail and relationship
// paths.
TEST_F(Crm, IdsGoAsOneSegmentWithNothingStripped) {
  struct Case {
    std::string_view arguments;
    std::string_view target;
  };
  // Only the request targets are compared below, so an error reply serves as well as any other.
  peer_.on("POST", "/v1/crm/actions", reply_status(500));
  // A segment of one or two dots means "here" or "one up" in a URL path, so those dots are
  // escaped; three dots are an ordinary name and stay. In "../transition" the escaped slash
  // already keeps the id in one piece, giving "..%2Ftransition", and its dots are left alone.
  const Case cases[] = {
      {R"({"actionId":"."})", "/v1/crm/actions/%2E/chat"},
      {R"({"actionId":".."})", "/v1/crm/actions/%2E%2E/chat"},
      {R"({"actionId":"..."})", "/v1/crm/actions/.../chat"},
      {R"({"actionId":" a\tb\r\n"})", "/v1/crm/actions/%20a%09b%0D%0A/chat"},
      {R"({"actionId":"a/b c"})", "/v1/crm/actions/a%2Fb%20c/chat"},
      {R"({"actionId":"?x#y"})", "/v1/crm/actions/%3Fx%23y/chat"},
      {R"({"actionId":"../transition"})", "/v1/crm/actions/..%2Ftransition/chat"},
  };
  for (const Case& c : cases) EXPECT_EQ(sent("crm_open_today_action_chat", c.arguments).target, c.target);
  // Only an empty or blank id is refused, before anything is sent.
  const std::size_t before = peer_.requests().size();
  EXPECT_EQ(call("crm_open_today_action_chat", R"({"actionId":" "})").json, R"("actionId must not be empty")");
  EXPECT_EQ(peer_.requests().size(), before);
  EXPECT_EQ(sent("crm_update_today_draft", R"({"actionId":"..","to":[],"cc":[],"subject":"","bodyText":""})").target,
            "/v1/crm/actions/%2E%2E/draft");
  EXPECT_EQ(sent("crm_company_detail", R"({"companyId":"."})").target, "/v1/crm/companies/%2E");
  EXPECT_EQ(sent("crm_company_relationships", R"({"companyId":"..","recordKind":"person"})").target,
            "/v1/crm/companies/%2E%2E/relationships?kind=person");
}

// An argument that is absent or null adds no pair, while an empty string or a zero counts as given
// and goes out as "cursor=" or "limit=0".
TEST_F(Crm, QueryPairsGoOnlyWhenGiven) {
  // The pairs keep a fixed order however the arguments are ordered, which the two rows with limit
  // 25 show. Values are form-encoded, unlike path segments: a space becomes "+" here but "%20" in
  // an id, so "Smith & Sons" goes as "Smith+%26+Sons" and a literal plus must go as "%2B".
  const test_support::TargetCase cases[] = {
      {"crm_today", "{}", "/v1/crm/today"},
      {"crm_inventory_overview", "{}", "/v1/crm/ingestion/gmail/inventory"},
      {"crm_list_records", R"({"recordKind":"company"})", "/v1/crm/records?kind=company"},
      {"crm_list_records", R"({"recordKind":"company","cursor":null,"limit":null})", "/v1/crm/records?kind=company"},
      {"crm_list_records", R"({"recordKind":"company","cursor":"c1","limit":25})",
       "/v1/crm/records?kind=company&cursor=c1&limit=25"},
      {"crm_list_records", R"({"limit":25,"cursor":"c1","recordKind":"company"})",
       "/v1/crm/records?kind=company&cursor=c1&limit=25"},
      {"crm_list_records", R"({"recordKind":"","cursor":"","limit":0})", "/v1/crm/records?kind=&cursor=&limit=0"},
      {"crm_search_companies", R"({"field":"name","value":"Smith & Sons"})",
       "/v1/crm/search?field=name&value=Smith+%26+Sons"},
      {"crm_search_companies", R"({"field":"domain","value":"a+b","cursor":"x"})",
       "/v1/crm/search?field=domain&value=a%2Bb&cursor=x"},
      {"crm_company_relationships", R"({"companyId":"acme","recordKind":"activity","limit":3})",
       "/v1/crm/companies/acme/relationships?kind=activity&limit=3"},
  };
  expect_targets(cases);
}

// Only key names and their order change on the way out. Addresses are neither checked, sorted nor
// freed of duplicates, text is not trimmed, and a negative revision or an empty "until" goes
// through for the control plane to judge.
TEST_F(Crm, BodiesCarryTheArgumentsUnchanged) {
  struct Case {
    std::string_view command;
    std::string_view arguments;
    std::string_view body;
  };
  // The last two rows keep null and empty apart for the domain name: null stays null, and "" stays
  // "". An absent domainName is also sent as null, as the wire table's sample shows.
  const Case cases[] = {
      {"crm_update_today_draft",
       R"({"actionId":"a","to":["b@x","a@x","a@x"],"cc":["not an address"],"subject":" S ","bodyText":"line\n"})",
       R"({"to":["b@x","a@x","a@x"],"cc":["not an address"],"subject":" S ","body_text":"line\n"})"},
      {"crm_dismiss_today_action", R"({"actionId":"a","expectedRevision":0,"requestId":"r"})",
       R"({"request_id":"r","expected_revision":0,"transition":{"kind":"dismiss"}})"},
      {"crm_defer_today_action", R"({"actionId":"a","expectedRevision":-1,"until":"","requestId":"r"})",
       R"({"request_id":"r","expected_revision":-1,"transition":{"kind":"defer","until":""}})"},
      {"crm_create_company", R"({"name":"Acme","domainName":null,"requestId":"r"})",
       R"({"request_id":"r","name":"Acme","domain_name":null})"},
      {"crm_create_company", R"({"requestId":"r","domainName":"","name":"Acme"})",
       R"({"request_id":"r","name":"Acme","domain_name":""})"},
  };
  for (const Case& c : cases) {
    const test_support::PeerRequest request = sent(c.command, c.arguments);
    // The body is compared as text, so key order and spacing count as well as values.
    EXPECT_EQ(request.body, c.body) << c.arguments;
    EXPECT_EQ(request.header("Content-Type"), "application/json");
  }
}

// Replies are read into records and written again, so what the caller gets can differ from the
// bytes the peer sent. Each case gives both texts; where they are equal, the sample was already in
// its written form.
TEST_F(Crm, RepliesAreHandedOnAsTheirRecords) {
  const std::string outcome = R"({"action":)" + action_json + R"(,"replayed":true})";
  // Dropping the opening brace of the company lets the tag be put in front of its keys, which is
  // where the written form has it: {"record_kind":"company","id":"c1",...}.
  const std::string page = R"({"records":[{"record_kind":"company",)" + company_json.substr(1) +
                           R"(],"next_cursor":null,"supported":true})";
  struct Case {
    std::string_view command;
    std::string_view arguments;
    std::string method;
    std::string path;
    std::string reply;
    std::string written;
  };
  // The first case sends 10:00 at +01:00, an unknown key and a trailing line break, and expects
  // 09:00Z with the rest gone. The record listing sends the tag as the company's last key and
  // expects it first. The inventory overview sends a null job and expects no job key at all.
  const Case cases[] = {
      {"crm_today", "{}", "GET", "/v1/crm/today",
       replaced(today_json, R"("as_of":"2026-12-19T09:00:00Z")", R"("as_of":"2026-12-19T10:00:00+01:00","x":1)") +
           "\r\n",
       today_json},
      {"crm_update_today_draft", R"({"actionId":"a1","to":[],"cc":[],"subject":"s","bodyText":"b"})", "PATCH",
       "/v1/crm/actions/a1/draft", draft_json, draft_json},
      {"crm_defer_today_action", R"({"actionId":"a1","expectedRevision":7,"until":"u","requestId":"r"})", "POST",
       "/v1/crm/actions/a1/transition", outcome, outcome},
      {"crm_open_today_action_chat", R"({"actionId":"a1"})", "POST", "/v1/crm/actions/a1/chat",
       R"({"created":false,"session_id":"s1"})", R"({"session_id":"s1","created":false})"},
      {"crm_list_records", R"({"recordKind":"company"})", "GET", "/v1/crm/records",
       R"({"supported":true,"records":[)" + company_json.substr(0, company_json.size() - 1) +
           R"(,"record_kind":"company"}],"extra":[]})",
       page},
      {"crm_create_company", R"({"name":"Acme","requestId":"r"})", "POST", "/v1/crm/companies",
       R"({"company":)" + company_json + R"(,"created":false,"replayed":true})",
       R"({"company":)" + company_json + R"(,"created":false,"replayed":true})"},
      {"crm_inventory_overview", "{}", "GET", "/v1/crm/ingestion/gmail/inventory",
       R"({"gmail_connected":false,"gmail_intelligence_present":false,"job":null})",
       R"({"gmail_connected":false,"gmail_intelligence_present":false})"},
      {"crm_start_sync", R"({"requestId":"r"})", "POST", "/v1/crm/ingestion/gmail/sync",
       replaced(start_outcome_json, R"("created":true)", R"("created":false)"),
       replaced(start_outcome_json, R"("created":true)", R"("created":false)")},
  };
  for (const Case& c : cases) {
    // The route is set just before each call, so each command meets the reply meant for it.
    peer_.on(c.method, c.path, reply_json(200, c.reply));
    const CommandReply reply = call(c.command, c.arguments);
    EXPECT_TRUE(reply.ok) << c.command << ": " << reply.json;
    EXPECT_EQ(reply.json, c.written) << c.command;
  }
}

// Three kinds of failure are told apart. A refusing status gives the label, the status and the
// body; a body that breaks off gives the status with a placeholder for the text; a success status
// whose body does not decode gives the "invalid control-plane JSON" text, without details of what
// was wrong.
TEST_F(Crm, FailuresCarryTheLabel) {
  const std::string page_without_supported = R"({"records":[]})";
  // Statuses 204 and 299 count as success, so an empty or plain text body there is reported as a
  // decoding error and not by its status. The relationships row holds a complete page followed by
  // a second object, which shows that nothing but the record may stand in the body.
  const test_support::FailureCase cases[] = {
      {"crm_company_detail", R"({"companyId":"acme"})", "GET", "/v1/crm/companies/acme",
       reply_text(404, "no such company"), "control-plane load CRM company failed (404 Not Found): no such company"},
      {"crm_today", "{}", "GET", "/v1/crm/today", reply_text(401, "expired"),
       "control-plane load CRM Today failed (401 Unauthorized): expired"},
      {"crm_start_backfill", R"({"requestId":"r"})", "POST", "/v1/crm/ingestion/gmail/backfill",
       reply_json(409, R"({"error":"running"})"),
       R"(control-plane start CRM backfill failed (409 Conflict): {"error":"running"})"},
      {"crm_dismiss_today_action", R"({"actionId":"a","expectedRevision":1,"requestId":"r"})", "POST",
       "/v1/crm/actions/a/transition", reply_text(503, "partial").broken_off(),
       "control-plane update CRM Today action failed (503 Service Unavailable): <unreadable response body>"},
      {"crm_start_sync", R"({"requestId":"r"})", "POST", "/v1/crm/ingestion/gmail/sync", reply_json(200, ""),
       "invalid control-plane JSON for sync CRM from Gmail: error decoding response body"},
      {"crm_open_company_chat", R"({"companyId":"c"})", "POST", "/v1/crm/companies/c/chat", reply_status(204),
       "invalid control-plane JSON for open private CRM Company Chat: error decoding response body"},
      {"crm_search_companies", R"({"field":"name","value":"v"})", "GET", "/v1/crm/search",
       reply_json(200, page_without_supported),
       "invalid control-plane JSON for search CRM companies: error decoding response body"},
      {"crm_company_relationships", R"({"companyId":"c","recordKind":"person"})", "GET",
       "/v1/crm/companies/c/relationships", reply_json(200, R"({"records":[],"supported":true} {})"),
       "invalid control-plane JSON for list CRM company relationships: error decoding response body"},
      {"crm_inventory_overview", "{}", "GET", "/v1/crm/ingestion/gmail/inventory",
       reply_json(200, R"({"gmail_connected":true})"),
       "invalid control-plane JSON for load CRM setup: error decoding response body"},
      {"crm_open_today_action_chat", R"({"actionId":"a"})", "POST", "/v1/crm/actions/a/chat",
       reply_json(200, R"({"session_id":"s"})"),
       "invalid control-plane JSON for open exact CRM Today draft: error decoding response body"},
      {"crm_remove_gmail_intelligence", R"({"requestId":"r"})", "POST", "/v1/crm/ingestion/gmail/removal",
       reply_text(299, "accepted"),
       "invalid control-plane JSON for remove Gmail intelligence from CRM: error decoding response body"},
  };
  expect_failures(cases);
}

TEST_F(Crm, OneBadActionFailsTheWholeList) {
  // The text "]}" occurs in the sample only at its very end, so this appends a second action after
  // the intact first one. The added action lacks its revision, and the good one before it must not
  // be handed on alone.
  const std::string two = replaced(today_json, "]}", "," + replaced(action_json, R"("revision":7,)", "") + "]}");
  peer_.on("GET", "/v1/crm/today", reply_json(200, two));
  EXPECT_EQ(call("crm_today").json, rejection("invalid control-plane JSON for load CRM Today: error decoding response body"));
}

// Argument checks come before any traffic: wrong types, missing required keys and numbers out of
// range all end in the command layer.
TEST_F(Crm, RefusedArgumentsSendNothing) {
  struct Case {
    std::string_view command;
    std::string_view arguments;
  };
  // 9223372036854775808 is one past the largest signed 64-bit revision. Limits are unsigned whole
  // numbers, so -1, 2.5 and a quoted "10" are refused. Null stands for absent only where the
  // argument is optional, hence the refusal of a null companyId.
  const Case cases[] = {
      {"crm_dismiss_today_action", R"({"actionId":"a","expectedRevision":1.5,"requestId":"r"})"},
      {"crm_dismiss_today_action", R"({"actionId":"a","expectedRevision":"3","requestId":"r"})"},
      {"crm_dismiss_today_action", R"({"actionId":"a","expectedRevision":9223372036854775808,"requestId":"r"})"},
      {"crm_defer_today_action", R"({"actionId":"a","expectedRevision":1,"requestId":"r"})"},
      {"crm_update_today_draft", R"({"actionId":"a","to":"x@y","cc":[],"subject":"","bodyText":""})"},
      {"crm_update_today_draft", R"({"actionId":"a","to":[1],"cc":[],"subject":"","bodyText":""})"},
      {"crm_list_records", R"({"recordKind":"company","limit":-1})"},
      {"crm_list_records", R"({"recordKind":"company","limit":2.5})"},
      {"crm_list_records", R"({"recordKind":"company","limit":"10"})"},
      {"crm_list_records", R"({"cursor":"c"})"},
      {"crm_search_companies", R"({"field":"name"})"},
      {"crm_company_detail", R"({"companyId":null})"},
      {"crm_create_company", R"({"name":"n","domainName":5,"requestId":"r"})"},
      {"crm_start_inventory", "{}"},
      {"crm_start_sync", R"({"requestId":1})"},
  };
  for (const Case& c : cases) {
    const CommandReply reply = call(c.command, c.arguments);
    EXPECT_FALSE(reply.ok) << c.arguments;
    // Only the common opening is compared here, as the rest names the key and the reason; one
    // complete text is checked after the loop.
    EXPECT_TRUE(reply.json.starts_with("\"invalid args `")) << reply.json;
  }
  EXPECT_EQ(call("crm_start_inventory").json,
            rejection("invalid args `requestId` for command `crm_start_inventory`: command crm_start_inventory "
                      "missing required key requestId"));
  // Holds for the whole test, as no earlier call in it was expected to reach the peer.
  EXPECT_TRUE(peer_.requests().empty());
}

// A router over a state whose base URL is `base` (none: not set yet).
struct Unstarted {
  // The members are already built when this body runs, so the router exists before the base URL is
  // set and must take it from the state later. The setter is expected to accept text that is no
  // usable URL, so that a bad base shows up in the commands and not here.
  explicit Unstarted(std::optional<std::string> base) {
    if (base) {
      EXPECT_TRUE(state.set_control_plane_base_url(*base));
    }
  }
  // The router is shut down while the state and the event sink still exist, since members are
  // destroyed only after this body has run.
  ~Unstarted() { router.shut_down(); }
  AppState state{"/out", DesktopDistribution::local_dev};
  RecordingEventSink events;
  // Declared last because it is built from the state and the sink; members are created in this
  // order and destroyed in reverse.
  Router router{application_commands(), {state, events}};
};

// With no base URL set, rows with and without check_url give the same text. The shared arguments
// satisfy every command, so an argument error cannot come first and hide it.
TEST(CrmBeforeTheControlPlane, EveryCommandWaitsForTheBaseUrl) {
  Unstarted unstarted(std::nullopt);
  for (const ControlPlaneCommand& command : crm_table()) {
    const CommandReply reply = test_support::call(unstarted.router, command.row.name, args(any_arguments));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json, rejection("Control plane is still starting up. Please wait...")) << command.row.name;
  }
}

// A base URL that is set but unusable is noticed at two different points, depending on check_url.
// Flagged commands report the parse error themselves, while the others get as far as the client
// and fail with its contact error.
TEST(CrmBadBaseUrl, ActionAndCompanyCommandsParseTheirUrlFirst) {
  struct Case {
    std::string base;
    std::string text;  // of the commands that address an action or a company
  };
  // The mailto address parses as a URL but cannot take path segments, so its text carries no
  // detail. The others fail in parsing: an unclosed bracket, a port above 65535, and an empty
  // text, which unlike an unset base is not answered with "still starting up".
  const Case cases[] = {
      {"mailto:crm", "invalid control-plane URL"},
      {"http://[::1", "invalid control-plane URL: invalid IPv6 address"},
      {"http://host:99999", "invalid control-plane URL: invalid port number"},
      {"", "invalid control-plane URL: relative URL without a base"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    // A new state and router for each base, so no case sees the URL of the one before.
    Unstarted started(c.base);
    for (const ControlPlaneCommand& command : crm_table()) {
      const CommandReply reply = test_support::call(started.router, command.row.name, args(any_arguments));
      EXPECT_FALSE(reply.ok);
      if (command.row.check_url) {
        EXPECT_EQ(reply.json, rejection(c.text)) << command.row.name;
      } else {
        // The others send, and the client refuses.
        EXPECT_TRUE(reply.json.starts_with("\"failed to contact control-plane: ")) << reply.json;
      }
    }
  }
}

}  // namespace
}  // namespace tarvik::desktop::console::crm::test
