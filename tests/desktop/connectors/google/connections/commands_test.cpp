// The status, disconnect, start and cancel commands and the exports, through
// the router against the peer as the control plane; the slot shared with the
// sign-in; the finalizations.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/connectors/google/connections/commands.h"
#include "desktop/connectors/google/connections/control_plane.h"
#include "desktop/connectors/google/connections/outcome.h"
#include "fixtures.h"
#include "support/control_plane_table.h"
#include "support/log_capture.h"

namespace tarvik::desktop::connectors::google::test {
namespace {

using P = GoogleConnectionProduct;
using test_support::PeerRequest;
using test_support::reply_json;
using test_support::reply_status;
using test_support::reply_text;
using testing::HasSubstr;

// The keys stand in the order in which the command writes them, because the answer is compared as
// text.
constexpr std::string_view status_json =
    R"({"identity":"google-primary","email":"ada@example.com","clientConfigured":true,"configurationError":null,)"
    R"("updatedAt":"2026-01-02T03:04:05Z","products":[{"product":"calendar","state":"connected"},)"
    R"({"product":"drive","state":"needs_reauth"}]})";

// Each TEST_P below runs once for each distribution, so what it expects must hold in both unless
// it asks GetParam().
class GoogleConnectionsCommands : public ::testing::TestWithParam<DesktopDistribution>, public GoogleCommands {
 protected:
  GoogleConnectionsCommands() : GoogleCommands(GetParam(), &browser_) {}
  ScriptedBrowser browser_;
};

TEST_P(GoogleConnectionsCommands, StatusIsPassedOnWithItsSixKeys) {
  // substr(1) drops the opening brace so that an unknown key can be put in front:
  // {"unknown":1,"identity":... and so on.
  control_plane_.on("GET", "/v1/connectors/google/status",
                    reply_json(200, R"({"unknown":1,)" + std::string(status_json).substr(1)));
  const CommandReply reply = call("google_connections_status");
  ASSERT_TRUE(reply.ok) << reply.json;
  // The unknown key is gone from the answer, which shows that the reply is decoded and written
  // anew rather than forwarded as it came.
  EXPECT_EQ(reply.json, status_json);
  const PeerRequest request = control_plane_.requests().at(0);
  EXPECT_EQ(request.target, "/v1/connectors/google/status");
  EXPECT_EQ(request.header("Authorization"), "Bearer desk-token");
  // The header is sent in local-dev only; for employee the expected value is an absent header, not
  // an empty one.
  EXPECT_EQ(request.header("x-tarvik-requested-by"),
            GetParam() == DesktopDistribution::local_dev ? std::optional<std::string>("tarvik-desktop") : std::nullopt);
}

TEST_P(GoogleConnectionsCommands, ControlPlaneFailuresKeepTheirForm) {
  const struct {
    const char* name;
    const char* command;
    const char* arguments;
    const char* method;
    const char* path;
    test_support::Reply reply;
    std::string rejection;
  } cases[] = {
      {"status refused", "google_connections_status", "{}", "GET", "/v1/connectors/google/status",
       reply_json(401, R"({"error":"expired"} )"),
       R"(control-plane load Google connector status failed (401 Unauthorized): {"error":"expired"} )"},
      {"status with an unknown tile state", "google_connections_status", "{}", "GET", "/v1/connectors/google/status",
       reply_json(200, R"({"identity":"i","clientConfigured":true,"products":[{"product":"gmail","state":"x"}]})"),
       "invalid control-plane JSON for load Google connector status: error decoding response body"},
      {"disconnect answered with nothing", "google_connections_disconnect", R"({"product":"docs"})", "POST",
       "/v1/connectors/google/disconnect-product", reply_status(204),
       "invalid control-plane JSON for disconnect Google connector product: error decoding response body"},
      {"disconnect not found", "google_connections_disconnect", R"({"product":"gmail"})", "POST",
       "/v1/connectors/google/disconnect-product", reply_text(404, "no account"),
       "control-plane disconnect Google connector product failed (404 Not Found): no account"},
  };
  // Registering a method and path again replaces the earlier reply, which is how two rows can
  // share the status path. Both forms of failure name the operation: a refused request adds the
  // status and the body word for word, down to the trailing space in the first row, while a 2xx
  // reply that can't be decoded gives only the fixed decoding text.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    control_plane_.on(c.method, c.path, std::move(c.reply));
    const CommandReply reply = call(c.command, c.arguments);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json, json_quoted(c.rejection));
  }
}

TEST_P(GoogleConnectionsCommands, DisconnectSendsTheProductAndAnswersNull) {
  // The peer has to answer with a full status even though the command passes on only null: the
  // body is decoded all the same, and an empty 204 is an error, as the table above shows.
  control_plane_.on("POST", "/v1/connectors/google/disconnect-product", reply_json(200, std::string(status_json)));
  const CommandReply reply = call("google_connections_disconnect", R"({"product":"sheets"})");
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json, "null");
  const PeerRequest request = control_plane_.requests().at(0);
  EXPECT_EQ(request.body, R"({"product":"sheets"})");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
}

TEST_P(GoogleConnectionsCommands, AnUnknownProductIsRefusedBeforeAnyRequest) {
  // The product is decoded with the arguments, so a bad name fails in the same way whatever the
  // command would go on to do.
  for (const char* command : {"google_connections_disconnect", "google_connections_start"}) {
    SCOPED_TRACE(command);
    const CommandReply reply = call(command, R"({"product":"photos"})");
    EXPECT_FALSE(reply.ok);
    EXPECT_THAT(reply.json, HasSubstr("unknown variant `photos`"));
  }
  // One bad name refuses the whole batch, though gmail is valid. Names are matched by exact case,
  // so "Drive" is as unknown as "photos".
  const CommandReply batch = call("google_connections_start_batch", R"({"products":["gmail","Drive"]})");
  EXPECT_FALSE(batch.ok);
  EXPECT_THAT(batch.json, HasSubstr("unknown variant `Drive`"));
  // Checked after all three calls, so none of them got as far as the control plane.
  EXPECT_TRUE(control_plane_.requests().empty());
  EXPECT_TRUE(browser_.visits().empty());
}

TEST_P(GoogleConnectionsCommands, TheAccessTokenExport) {
  // The handler is registered for the bare path and tells the products apart by the query in the
  // target. Calendar matches none of the cases and gets the broken 500.
  control_plane_.on("GET", "/v1/connectors/google/access-token", [](const PeerRequest& request) {
    if (request.target == "/v1/connectors/google/access-token?product=docs")
      return reply_json(200, R"({"accessToken":" ya29.token ","expiresAt":"later"})");
    if (request.target == "/v1/connectors/google/access-token?product=slides") return reply_json(200, R"({"accessToken":""})");
    if (request.target == "/v1/connectors/google/access-token?product=sheets") return reply_json(200, R"({"token":"x"})");
    return reply_text(500, "a body cut short").broken_off();
  });
  const auto docs = google_connector_access_token(state_, P::docs);
  ASSERT_TRUE(docs) << docs.error().message;
  // The token is handed over as received, with the spaces around it.
  EXPECT_EQ(*docs, " ya29.token ");
  const auto slides = google_connector_access_token(state_, P::slides);
  ASSERT_TRUE(slides);
  // An empty token is a successful result, so a caller that needs a usable one has to check for
  // it.
  EXPECT_EQ(*slides, "");
  const auto sheets = google_connector_access_token(state_, P::sheets);
  // A 200 reply without the accessToken key is a decoding error and not an empty token.
  ASSERT_FALSE(sheets);
  EXPECT_EQ(sheets.error().message,
            "invalid control-plane JSON for load Google connector access token: error decoding response body");
  const auto calendar = google_connector_access_token(state_, P::calendar);
  ASSERT_FALSE(calendar);
  EXPECT_EQ(calendar.error().message,
            "control-plane load Google connector access token failed (500 Internal Server Error): "
            "<unreadable response body>");
  // The status code travels in the error beside the text, so callers can act on it even when the
  // body was unreadable.
  EXPECT_EQ(calendar.error().http_status, 500);
}

TEST_P(GoogleConnectionsCommands, TheStatusExportCarriesARefusedSessionsStatus) {
  control_plane_.on("GET", "/v1/connectors/google/status", reply_text(403, "nope"));
  const auto status = load_google_connections_status(state_);
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().is(ErrorKind::http_status));
  // Callers can tell a refused session from other failures by kind and status, without parsing the
  // message.
  EXPECT_EQ(status.error().http_status, 403);
  EXPECT_EQ(status.error().message, "control-plane load Google connector status failed (403 Forbidden): nope");
  // The same state_ is used again after the refusal, so this also shows that a failed load doesn't
  // stop a later one from succeeding.
  control_plane_.on("GET", "/v1/connectors/google/status", reply_json(200, std::string(status_json)));
  const auto read = load_google_connections_status(state_);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->tile_state(P::calendar), GoogleConnectionTileState::connected);
}

TEST_P(GoogleConnectionsCommands, AStartWithoutProductsIsRefusedAndLeavesTheSlot) {
  const CommandReply reply = call("google_connections_start_batch", R"({"products":[],"expectedEmail":null})");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.json, json_quoted("At least one Google Workspace app is required."));
  // Starting with false succeeds only when no live flow holds the slot, so this fails if the
  // refused command had taken it and kept it.
  auto flow = router_.families().get<GoogleAuthSlot>().start("Gmail", false);
  EXPECT_TRUE(flow) << "the slot is free";
}

TEST_P(GoogleConnectionsCommands, AFlowInFlightRefusesASecondStart) {
  GoogleAuthSlot& slot = router_.families().get<GoogleAuthSlot>();
  // The label given here is what the refusal quotes to the second caller. The true lets a sign-in
  // take over from a flow in flight; connector flows pass false.
  const auto held = slot.start("Google Workspace sign-in", true);
  ASSERT_TRUE(held);
  const CommandReply during_sign_in = call("google_connections_start", R"({"product":"gmail"})");
  EXPECT_FALSE(during_sign_in.ok);
  EXPECT_EQ(during_sign_in.json, json_quoted("A Google connection flow is already in progress for Google Workspace sign-in"));
  EXPECT_FALSE(held->cancel.is_cancelled()) << "a connector flow never replaces one in flight";
  // The slot has to be given back before the Gmail flow can start, as that one may not replace
  // anything.
  slot.finish(held->flow_id);

  const auto gmail = slot.start("Gmail", false);
  ASSERT_TRUE(gmail);
  const CommandReply second = call("google_connections_start_batch", R"({"products":["drive"]})");
  EXPECT_EQ(second.json, json_quoted("A Google connection flow is already in progress for Gmail"));
  // Finalization must be claimed before the cancel below. Without it the cancelled flow would give
  // way to the next start, and the refusal checked here would not occur.
  ASSERT_TRUE(slot.prepare_finalization(gmail->flow_id).value());
  // A cancelled flow that is finalizing still holds the slot.
  ASSERT_TRUE(slot.cancel());
  const CommandReply while_finalizing = call("google_connections_start", R"({"product":"drive"})");
  EXPECT_EQ(while_finalizing.json, json_quoted("A Google connection flow is already in progress for Gmail"));
  // Only finish() frees a slot whose flow is finalizing, even after a cancel.
  slot.finish(gmail->flow_id);
  EXPECT_TRUE(browser_.visits().empty());
}

TEST_P(GoogleConnectionsCommands, CancelIsRefusedInEmployeeAndQuietWhenIdle) {
  test_support::LogCapture logs;
  const CommandReply reply = call("google_connections_cancel");
  // In the employee distribution the command is refused even with no flow running. In local-dev,
  // cancelling nothing is a success that answers null.
  if (GetParam() == DesktopDistribution::employee) {
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json, json_quoted(remote_cancel_refused_text));
  } else {
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.json, "null");
  }
  // The log line belongs to a flow that was really cancelled, so neither an idle cancel nor a
  // refused one may write it.
  EXPECT_TRUE(logs.with("cancelled Google connection flow").empty());
}

// GoogleTest applies this to tests defined later too, so the TEST_P at the end of the file also
// runs for both distributions.
INSTANTIATE_TEST_SUITE_P(Distributions, GoogleConnectionsCommands,
                         testing::Values(DesktopDistribution::local_dev, DesktopDistribution::employee),
                         test_support::distribution_test_name);

// ---- local-dev only ------------------------------------------------------------------------

class LocalGoogleCommands : public ::testing::Test, public GoogleCommands {
 protected:
  // Fixed to local-dev because these tests need the local client settings and a cancel command
  // that is not refused.
  LocalGoogleCommands() : GoogleCommands(DesktopDistribution::local_dev, &browser_) {}
  ScriptedBrowser browser_;
};

TEST_F(LocalGoogleCommands, AStartWithoutAClientIsRefusedAndReleasesTheSlot) {
  const struct {
    const char* name;
    std::optional<std::string> id;
    std::optional<std::string> secret;
    std::string rejection;
  } cases[] = {
      {"neither", std::nullopt, std::nullopt, std::string(local_flow_not_configured_text)},
      {"id alone", "id-1", std::nullopt, "GOOGLE_OAUTH_CLIENT_SECRET is missing while GOOGLE_OAUTH_CLIENT_ID is set"},
      {"secret alone", "  ", "s-1", "GOOGLE_OAUTH_CLIENT_ID is missing while GOOGLE_OAUTH_CLIENT_SECRET is set"},
  };
  // The id of two spaces counts as missing, so blank values are treated like unset ones. With both
  // absent the message is the general one; with one present it names the variable that is missing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::ScopedEnv env;
    // The router is built once for the whole test, yet every row gets its own rejection, so the
    // variables are read at each start. They must be set before the call.
    env.set("GOOGLE_OAUTH_CLIENT_ID", c.id).set("GOOGLE_OAUTH_CLIENT_SECRET", c.secret);
    const CommandReply reply = call("google_connections_start", R"({"product":"calendar"})");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json, json_quoted(c.rejection));
    auto flow = router_.families().get<GoogleAuthSlot>().start("probe", false);
    ASSERT_TRUE(flow) << "released";
    // The probe must give the slot back, or the next row would be refused for a flow in progress
    // instead of for its settings.
    router_.families().get<GoogleAuthSlot>().finish(flow->flow_id);
  }
}

TEST_F(LocalGoogleCommands, CancelFiresTheFlowsTokenAndLogsItsLabel) {
  test_support::LogCapture logs;
  GoogleAuthSlot& slot = router_.families().get<GoogleAuthSlot>();
  const auto flow = slot.start("Gmail, Google Drive", false);
  ASSERT_TRUE(flow);
  const CommandReply reply = call("google_connections_cancel");
  EXPECT_TRUE(reply.ok);
  // The handle returned by start() sees the cancel made through the command, which is how a
  // running flow learns that it should stop.
  EXPECT_TRUE(flow->cancel.is_cancelled());
  const auto lines = logs.with("cancelled Google connection flow");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("INFO"));
  // The label contains a comma and spaces, so the log line carries it in quotes.
  EXPECT_THAT(lines[0], HasSubstr("product=\"Gmail, Google Drive\""));
  // A cancelled flow is taken over by the next start.
  const auto next = slot.start("Gmail", false);
  // It succeeds without a finish() for the first flow and without the right to replace, because a
  // flow cancelled before finalizing no longer blocks the slot.
  EXPECT_TRUE(next);
}

// ---- pure rules ----------------------------------------------------------------------------

TEST(GoogleConnectionProducts, NormalizedAndLabelled) {
  const struct {
    std::vector<P> given;
    std::vector<P> normalized;
    std::string label;
  } cases[] = {
      {{P::drive, P::gmail, P::drive}, {P::gmail, P::drive}, "Gmail, Google Drive"},
      {{P::calendar}, {P::calendar}, "Google Calendar"},
      {{P::slides, P::sheets, P::docs, P::drive, P::calendar, P::gmail, P::docs},
       {P::gmail, P::calendar, P::drive, P::docs, P::sheets, P::slides},
       "Google Workspace"},
      {{P::sheets, P::docs}, {P::docs, P::sheets}, "Google Docs, Google Sheets"},
  };
  // Normalizing removes repeats and sorts into the fixed order gmail, calendar, drive, docs,
  // sheets, slides. So drive, gmail, drive becomes gmail, drive. When all six products are
  // present, as in the third row, the label is "Google Workspace" in place of the six names.
  for (const auto& c : cases) {
    const auto normalized = normalize_google_connection_products(c.given);
    // The result can be an error, so it is checked before it is dereferenced. An empty list is the
    // refused case, tested through the batch command.
    ASSERT_TRUE(normalized);
    EXPECT_EQ(*normalized, c.normalized);
    EXPECT_EQ(google_products_label(*normalized), c.label);
  }
  // The label follows the list as given.
  EXPECT_EQ(google_products_label(std::vector<P>{P::drive, P::gmail}), "Google Drive, Gmail");
}

TEST(GoogleConnectionProducts, FailureCodesAndGrantedScopes) {
  const struct {
    std::optional<std::string> code;
    const char* message;
  } codes[] = {
      {"expired", "Google authorization expired. Try connecting again."},
      {"consent_denied", "Google authorization was cancelled."},
      {"account_mismatch", "Google returned a different account than requested."},
      {"account_conflict", "The selected Google account conflicts with the existing connection."},
      {"connection_changed", "Google authorization stopped because the connection changed. Try again if needed."},
      {"configuration_error", "Google connections are not configured for this environment."},
      {"EXPIRED", "Google authorization failed. Try connecting again."},
      {std::nullopt, "Google authorization failed. Try connecting again."},
  };
  // Codes are compared by exact case: "EXPIRED" gets the general message, the same as no code at
  // all.
  for (const auto& c : codes) EXPECT_EQ(google_oauth_failure_message(c.code), c.message);
  const std::vector<std::string> requested{"openid", "b", "a"};
  // An absent list and an empty one both mean that the requested scopes were granted, and these
  // come back in their own order, unsorted.
  EXPECT_EQ(google_oauth_granted_scopes(std::nullopt, requested), requested);
  EXPECT_EQ(google_oauth_granted_scopes(std::vector<std::string>{}, requested), requested);
  // A list that is present is sorted and freed of repeats: z, a, z becomes a, z. It isn't cut down
  // to what was requested, since z stays although nobody asked for it.
  EXPECT_EQ(google_oauth_granted_scopes(std::vector<std::string>{"z", "a", "z"}, requested),
            (std::vector<std::string>{"a", "z"}));
}

// ---- finalizations -------------------------------------------------------------------------

class GoogleFinalization : public ::testing::Test, public GoogleCommands {
 protected:
  // No browser is given because finalizing happens after the user has returned from it.
  GoogleFinalization() : GoogleCommands(DesktopDistribution::local_dev, nullptr) {}
  GoogleFlowHandle handle() { return {state_, events_, nullptr, slot()}; }
  GoogleAuthSlot& slot() { return router_.families().get<GoogleAuthSlot>(); }
  // The timestamps are plain "t" because they are carried as text and not parsed. The two secrets
  // have distinctive values so that a leak into the log can be searched for.
  GoogleOAuthAccountRecord record() {
    return {{"authorized_user", "id-1", "client-secret-1", "refresh-secret-1"},
            "ada@example.com", {"https://www.googleapis.com/auth/calendar"}, {P::calendar}, "t", "t"};
  }
  // No waiting is needed here, unlike in a running flow: the finalizers are called directly and
  // have freed the slot by the time they return.
  void expect_released() {
    auto probe = slot().start("probe", false);
    ASSERT_TRUE(probe) << "released";
    slot().finish(probe->flow_id);
  }
};

TEST_F(GoogleFinalization, SuccessStoresTheAccountThenEmitsTheFiveKeys) {
  control_plane_.on("PUT", "/v1/connectors/google/account", reply_json(200, std::string(status_json)));
  const auto flow = slot().start("Google Calendar", false);
  ASSERT_TRUE(flow);
  // The flow id ties the result to the slot. Only the flow that still holds it may announce an
  // outcome.
  finalize_google_auth_success(handle(), flow->flow_id, {P::calendar}, record());
  const PeerRequest stored = control_plane_.requests().at(0);
  // Compared as text, so the key order and the snake_case names inside the record are fixed, in
  // contrast to the camelCase of the status reply.
  EXPECT_EQ(stored.body,
            R"({"identity":"google-primary","record":{"credential":{"type":"authorized_user","client_id":"id-1",)"
            R"("client_secret":"client-secret-1","refresh_token":"refresh-secret-1"},"email":"ada@example.com",)"
            R"("granted_scopes":["https://www.googleapis.com/auth/calendar"],"connected_products":["calendar"],)"
            R"("created_at":"t","updated_at":"t"}})");
  EXPECT_EQ(auth_events(), std::vector<std::string>{
                               R"({"product":"calendar","products":["calendar"],"status":"success",)"
                               R"("message":"Google Calendar connected for ada@example.com","email":"ada@example.com"})"});
  expect_released();
}

TEST_F(GoogleFinalization, AFailedStoreIsTheErrorEventAndAWarning) {
  test_support::LogCapture logs;
  control_plane_.on("PUT", "/v1/connectors/google/account", reply_text(409, "conflict"));
  const auto flow = slot().start("Gmail, Google Calendar", false);
  ASSERT_TRUE(flow);
  // The record lists only calendar while the flow has two products. The event follows the list
  // passed to the finalizer, not the record.
  finalize_google_auth_success(handle(), flow->flow_id, {P::gmail, P::calendar}, record());
  // The email is null although the record has one, because the account was not stored.
  EXPECT_EQ(auth_events(),
            std::vector<std::string>{
                R"({"product":"gmail","products":["gmail","calendar"],"status":"error",)"
                R"("message":"control-plane store Google connector account failed (409 Conflict): conflict","email":null})"});
  const auto warnings = logs.with("failed to finalize Google auth success");
  ASSERT_EQ(warnings.size(), 1u);
  // The warning says "Calendar" where the flow's label says "Google Calendar", so a log search has
  // to use this shorter form.
  EXPECT_THAT(warnings[0], HasSubstr("products=\"Gmail, Calendar\""));
  // The failed store had the whole credential in its request, so the captured log is searched for
  // both secrets.
  logs.expect_none_of({"client-secret-1", "refresh-secret-1"});
  expect_released();
}

TEST_F(GoogleFinalization, ACancelDuringTheStoreKeepsTheAccountAndDropsTheEvent) {
  // Cancelling from inside the reply handler puts the cancel exactly between the claim to finalize
  // and the event, which could not be timed from outside.
  control_plane_.on("PUT", "/v1/connectors/google/account", [this](const PeerRequest&) {
    EXPECT_TRUE(slot().cancel());
    return reply_json(200, std::string(status_json));
  });
  const auto flow = slot().start("Google Calendar", false);
  ASSERT_TRUE(flow);
  finalize_google_auth_success(handle(), flow->flow_id, {P::calendar}, record());
  // Just the PUT was sent. The cancel is noticed after the store, and no second request takes the
  // account back.
  EXPECT_EQ(control_plane_.requests().size(), 1u) << "the account stays stored";
  EXPECT_TRUE(auth_events().empty());
  // The finalizer frees the slot even though it emits nothing; otherwise a late cancel would block
  // the following flows.
  expect_released();
}

TEST_F(GoogleFinalization, AFlowNoLongerCurrentEndsWithoutAnEvent) {
  const auto cancelled = slot().start("Gmail", false);
  ASSERT_TRUE(cancelled);
  ASSERT_TRUE(slot().cancel());
  // The cancel came before the finalizer could claim the flow, so the success is dropped without
  // an event.
  finalize_remote_google_auth_success(handle(), cancelled->flow_id, {P::gmail}, "a@b.example");
  expect_released();

  const auto replaced = slot().start("Gmail", false);
  ASSERT_TRUE(replaced);
  // Started with true, the sign-in takes the slot while the Gmail flow is unfinished, and that
  // flow's id is then out of date.
  const auto sign_in = slot().start("Google Workspace sign-in", true);
  ASSERT_TRUE(sign_in);
  finalize_google_auth_error(handle(), replaced->flow_id, {P::gmail}, "late");
  // The late finalizer must release by flow id. If it cleared the slot regardless of the holder,
  // this probe would get in while the sign-in is still running.
  EXPECT_FALSE(slot().start("probe", false)) << "the sign-in keeps the slot";
  slot().finish(sign_in->flow_id);
  EXPECT_TRUE(auth_events().empty());
  EXPECT_TRUE(control_plane_.requests().empty());
}

TEST_F(GoogleFinalization, ErrorAndRemoteSuccessEvents) {
  auto flow = slot().start("Gmail, Google Drive", false);
  ASSERT_TRUE(flow);
  finalize_google_auth_error(handle(), flow->flow_id, {P::gmail, P::drive}, "Google OAuth failed: access_denied");
  // This start also proves that the error finalizer released the slot, as it would be refused
  // otherwise.
  flow = slot().start("Gmail, Google Drive", false);
  ASSERT_TRUE(flow);
  // No reply for storing an account is scripted here, and the success event still comes: for the
  // remote flow the finalizer needs only the email, which keeps its capitals.
  finalize_remote_google_auth_success(handle(), flow->flow_id, {P::gmail, P::drive}, "Ada@Example.com");
  EXPECT_EQ(auth_events(),
            (std::vector<std::string>{
                R"({"product":"gmail","products":["gmail","drive"],"status":"error",)"
                R"("message":"Google OAuth failed: access_denied","email":null})",
                R"({"product":"gmail","products":["gmail","drive"],"status":"success",)"
                R"("message":"Gmail, Google Drive connected for Ada@Example.com","email":"Ada@Example.com"})"}));
  expect_released();
}

// Uses the parameterized fixture so that the requests are checked under both distributions.
TEST_P(GoogleConnectionsCommands, TheConnectorTableOnTheWire) {
  const test_support::RowSample samples[] = {
      {"google_connections_status"},
      {"google_connections_disconnect", R"({"product":"calendar"})", R"({"product":"calendar"})"},
  };
  // The last argument is true for local-dev, the distribution in which the status test expects the
  // x-tarvik-requested-by header. The token is the one the other requests carry after "Bearer".
  // Calls go through the router, so argument decoding is covered as well as the request.
  test_support::expect_table_on_the_wire(
      control_plane_, google_connector_table(), samples,
      [&](std::string_view name, const json::Value& arguments) { return test_support::call(router_, name, arguments); },
      "desk-token", GetParam() == DesktopDistribution::local_dev);
}

}  // namespace
}  // namespace tarvik::desktop::connectors::google::test
