// The Meetings load failures: the classifier, the guarded connector loaders
// against a peer as the control plane with scripted refreshes, the cards
// and the warning record.

#include "desktop/meetings/screen/load_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "desktop/meetings/screen/fixtures.h"
#include "support/log_capture.h"

namespace tarvik::desktop::meetings::screen {
namespace {

using connectors::google::GoogleConnectionsStatus;
using connectors::google::GoogleConnectionTileState;
using test::Outcome;
using test::SignedInState;
using test::token_ready;
using test_support::PeerRequest;
using test_support::Reply;
using test_support::reply_json;
using test_support::reply_text;
using testing::HasSubstr;
using K = MeetingsLoadFailureKind;

// The handlers are registered under the bare path. The token request also carries a query, which
// the handler reads from the request target.
constexpr std::string_view status_path = "/v1/connectors/google/status";
constexpr std::string_view token_path = "/v1/connectors/google/access-token";
// A complete status with the calendar connected. The loader tests read the email back from the
// parsed result, so a change here has to be made there too.
constexpr std::string_view connected_status =
    R"({"identity":"google-primary","email":"ada@example.com","clientConfigured":true,)"
    R"("products":[{"product":"calendar","state":"connected"}]})";

// Serves the replies in order, the last one again once they run out.
void serve_in_order(test_support::HttpPeer& peer, std::string_view path, std::vector<Reply> replies) {
  // The handler's call operator is const and the peer keeps the handler after this function
  // returns, so the count lives behind a shared pointer. It is atomic so that requests may be
  // counted from whichever thread serves them.
  auto next = std::make_shared<std::atomic<std::size_t>>(0);
  peer.on("GET", std::string(path), [replies = std::move(replies), next](const PeerRequest&) {
    // The index stops at the last reply: with two replies, requests one, two and three get indexes
    // 0, 1 and 1. The list must hold at least one reply, because size() - 1 wraps around for an
    // empty one.
    const std::size_t index = std::min(next->fetch_add(1), replies.size() - 1);
    return replies[index];
  });
}

// A fixed clock, so that updated_at can be compared as literal text. On 20 March Berlin is still
// on winter time, hence +01:00.
LocalNow berlin_now() {
  return {parse_rfc3339("2025-03-20T10:00:00+01:00").value(), TimeZone::named("Europe/Berlin").value()};
}

// The classifier goes by the status the error carries, not by the words in its message. 401 and
// 403 mean blocked, while 404 keeps its number but is unexpected. An error without a status, or
// with one such as 99 or 1000 that is not a three-digit code, reports 0.
TEST(ClassifyControlPlaneFailure, ReadsTheCarriedStatus) {
  const struct {
    const char* name;
    Error error;
    K kind;
    // Zero stands for no HTTP status, both for transport and decoding errors and for numbers out
    // of range.
    int status;
  } cases[] = {
      {"401", make_status_error("control-plane load Google connector status failed (401 Unauthorized): x", 401),
       K::desktop_auth_blocked, 401},
      {"403", make_status_error("control-plane l failed (403 Forbidden): x", 403), K::desktop_auth_blocked, 403},
      {"404", make_status_error("control-plane l failed (404 Not Found): x", 404), K::unexpected, 404},
      {"no status", make_error("failed to contact control-plane: error sending request", ErrorKind::connect),
       K::unexpected, 0},
      {"json", make_error("invalid control-plane JSON for l: error decoding response body", ErrorKind::body),
       K::unexpected, 0},
      {"out of range", make_status_error("control-plane l failed (1000 <unknown status code>): x", 1000),
       K::unexpected, 0},
      {"below range", make_status_error("x failed (99 <unknown status code>): x", 99), K::unexpected, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The stage is simply passed through. The token stage is used here, and the check below makes
    // sure it comes back unchanged.
    const MeetingsLoadFailure failure = classify_control_plane_failure(MeetingsLoadStage::google_connector_access_token,
                                                                       c.error);
    EXPECT_EQ(failure.failure_kind, c.kind);
    EXPECT_EQ(failure.status, c.status);
    EXPECT_EQ(failure.message, c.error.message);
    EXPECT_EQ(failure.stage, MeetingsLoadStage::google_connector_access_token);
    // The classifier sees just an error, so there is no connections status to attach. That is
    // filled in for failures about the calendar connection itself.
    EXPECT_FALSE(failure.google_connections_status);
    const MeetingsLoadFailure downgraded =
        downgrade_auth_block_after_refresh(MeetingsLoadStage::google_connector_access_token, c.error);
    // The downgrade touches a single kind: a 401 or 403 turns from blocked into unavailable,
    // because a refusal right after a good refresh is not cured by signing in again. A 404 stays
    // unexpected, and the status number survives either way.
    EXPECT_EQ(downgraded.failure_kind, c.kind == K::desktop_auth_blocked ? K::desktop_auth_unavailable : c.kind);
    EXPECT_EQ(downgraded.status, c.status);
  }
}

TEST(StatusLoader, ARefusedRelayRefreshCarriesItsStatusLikeItsText) {
  // The call's own refresh fails for good with the relay's refusal: the
  // failure classifies as its text reads, 401 included.
  SignedInState signed_in({token_ready(),
                           Outcome::TerminalFailure{"refresh desktop session failed (401 Unauthorized): revoked", 401},
                           Outcome::SignedOut{}});
  // Three refreshes are consumed in script order: the one before the load succeeds, the call's own
  // is refused with 401, and the one made in answer to that refusal finds no session.
  auto status = load_google_status(signed_in.state);
  ASSERT_FALSE(status);
  // Classified blocked by the carried 401, refreshed once more: signed out.
  EXPECT_EQ(status.error().failure_kind, K::desktop_auth_blocked);
  // The message comes from the last refresh, not from the relay's "revoked" text, since a
  // signed-out outcome replaces the failure that led to it.
  EXPECT_EQ(status.error().message, "desktop session is missing");
  EXPECT_EQ(signed_in.refreshes->calls().size(), 3u);
  // The call's own refresh fails before anything is sent, so the control plane sees no request
  // even though the failure carries an HTTP status.
  EXPECT_TRUE(signed_in.control_plane.requests().empty());
}

// The refresh ahead of the load decides whether a request goes out at all. Signed out and terminal
// end the load with no request, while a non-terminal failure is logged and the load goes on, as
// the token at hand may still work.
TEST(StatusLoader, FirstRefreshOutcomes) {
  const struct {
    const char* name;
    Outcome outcome;
    std::optional<std::string> blocked;  // none: the status loads
    std::size_t requests;
  } cases[] = {
      {"signed out", Outcome::SignedOut{}, "desktop session is missing", 0},
      {"terminal", Outcome::TerminalFailure{"desktop session refresh token expired"},
       "desktop session refresh token expired", 0},
      {"non-terminal", Outcome::NonTerminalFailure{"relay unreachable"}, std::nullopt, 1},
      {"usable", token_ready(), std::nullopt, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::LogCapture logs("warn");
    // The call's own refresh after the first answers a usable token.
    SignedInState signed_in({c.outcome, token_ready()});
    signed_in.control_plane.on("GET", std::string(status_path), reply_json(200, std::string(connected_status)));
    auto status = load_google_status(signed_in.state);
    EXPECT_EQ(signed_in.control_plane.requests().size(), c.requests);
    if (c.blocked) {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().failure_kind, K::desktop_auth_blocked);
      EXPECT_EQ(status.error().message, *c.blocked);
      // The failure arose in the refresh and not in an HTTP answer, so no status is carried.
      EXPECT_EQ(status.error().status, 0);
      continue;
    }
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(status->email, "ada@example.com");
    // The non-terminal case is recognised by the position of its alternative in the variant.
    // Reordering the alternatives of Outcome means changing this index, or the warning is expected
    // for the wrong case.
    EXPECT_EQ(logs.with("non-terminal desktop auth refresh failed before Meetings status load").size(),
              c.outcome.value.index() == 3 ? 1u : 0u);
  }
}

// A 403 leads to one forced refresh and one retry, and the retry's answer is the result. The four
// scripted outcomes serve, in order, the refresh before the load, the first call's own, the forced
// one and the retry's own.
TEST(StatusLoader, OneRefreshAndOneRetryAfterARefusal) {
  // The success record is written below warning level, so the capture has to start at info.
  test_support::LogCapture logs("info");
  SignedInState signed_in;
  signed_in.refreshes = std::make_shared<test::ScriptedRefreshes>(std::vector<Outcome>{
      token_ready(), token_ready(), token_ready("desk-token-2", true), token_ready("desk-token-2")});
  // This replaces the refresher the state was built with. It must happen before the load, and the
  // same object stays in signed_in.refreshes so that its calls can be read afterwards.
  signed_in.state.install_auth_refresher(signed_in.refreshes);
  serve_in_order(signed_in.control_plane, status_path,
                 {reply_text(403, "stale"), reply_json(200, std::string(connected_status))});
  auto status = load_google_status(signed_in.state);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(signed_in.control_plane.requests().size(), 2u);
  const auto calls = signed_in.refreshes->calls();
  // The size is asserted before indexing, because calls[2] would be out of bounds if the forced
  // refresh were never made.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[2].failed_access_token, "desk-token");  // the refused one, forced
  EXPECT_TRUE(calls[2].force);
  const auto info = logs.with("desktop auth refresh succeeded after Meetings status auth failure");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_THAT(info[0], HasSubstr("refreshed=true phase=google_connections_status"));
}

// What a refusal ends in depends on the refresh that follows it and then on the retry. If the
// refresh succeeds, the second answer decides kind, status and message; if it fails
// non-terminally, the first refusal is reported as unavailable; if the session is gone, the
// refresh's own message wins and the status drops to 0.
TEST(StatusLoader, RefusalPaths) {
  const struct {
    const char* name;
    std::vector<Reply> replies;
    // The outcome of the forced refresh, third in the script. A 404 is not an auth failure, so
    // that case ends without a forced refresh or a retry.
    Outcome after_refusal;
    K kind;
    int status;
    std::string message;
    // Tells a retry from none: 2 when the refresh gave a usable token, 1 when it did not or when
    // the first answer was no refusal.
    std::size_t requests;
  } cases[] = {
      {"refused twice", {reply_text(401, "first"), reply_text(401, "second")}, token_ready(),
       K::desktop_auth_unavailable, 401,
       "control-plane load Google connector status failed (401 Unauthorized): second", 2},
      {"refused, then another failure", {reply_text(401, "first"), reply_text(500, "boom")}, token_ready(),
       K::unexpected, 500, "control-plane load Google connector status failed (500 Internal Server Error): boom", 2},
      {"refresh non-terminal", {reply_text(401, "first")}, Outcome::NonTerminalFailure{"relay down"},
       K::desktop_auth_unavailable, 401,
       "control-plane load Google connector status failed (401 Unauthorized): first", 1},
      {"refresh signed out", {reply_text(403, "first")}, Outcome::SignedOut{}, K::desktop_auth_blocked, 0,
       "desktop session is missing", 1},
      {"refresh terminal", {reply_text(403, "first")}, Outcome::TerminalFailure{"desktop session revoked"},
       K::desktop_auth_blocked, 0, "desktop session revoked", 1},
      {"not an auth failure", {reply_text(404, "none")}, token_ready(), K::unexpected, 404,
       "control-plane load Google connector status failed (404 Not Found): none", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // First refresh, the call's own, then the forced one, then the retry's own.
    SignedInState signed_in({token_ready(), token_ready(), c.after_refusal, token_ready()});
    serve_in_order(signed_in.control_plane, status_path, c.replies);
    auto status = load_google_status(signed_in.state);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().failure_kind, c.kind);
    EXPECT_EQ(status.error().status, c.status);
    EXPECT_EQ(status.error().message, c.message);
    EXPECT_EQ(status.error().stage, MeetingsLoadStage::google_connections_status);
    EXPECT_EQ(signed_in.control_plane.requests().size(), c.requests);
  }
}

TEST(AccessTokenLoader, AsksForTheCalendarAndRetriesOnce) {
  SignedInState signed_in({token_ready()});
  test_support::LogCapture logs("info");
  auto seen = std::make_shared<std::atomic<int>>(0);
  // The first request is refused whatever it asks for, so the query is checked on the retry. A
  // wrong target comes back as the body of a 400, which puts it into the failure message printed
  // by the assertion below.
  signed_in.control_plane.on("GET", std::string(token_path), [seen](const PeerRequest& request) {
    if (seen->fetch_add(1) == 0) return reply_text(401, "stale");
    return request.target == "/v1/connectors/google/access-token?product=calendar"
               ? reply_json(200, R"({"accessToken":"cal-token"})")
               : reply_text(400, request.target);
  });
  auto token = google_access_token(signed_in.state);
  ASSERT_TRUE(token) << token.error().message;
  EXPECT_EQ(*token, "cal-token");
  EXPECT_EQ(signed_in.control_plane.requests().size(), 2u);
  EXPECT_THAT(logs.with("desktop auth refresh succeeded after Meetings access-token auth failure").at(0),
              HasSubstr("phase=google_connector_access_token"));
  // The connector token is a secret and must not reach the log, not even at info level on the path
  // that reports a successful refresh.
  logs.expect_none_of({"cal-token"});
}

TEST(CalendarConnectionFailure, NamesTheTileStateAndKeepsTheStatus) {
  // The email sets this status apart from a default one, so the equality check below proves that
  // the given status was kept and not replaced by an empty one.
  GoogleConnectionsStatus status;
  status.email = "a@b";
  const MeetingsLoadFailure reauth = calendar_connection_failure(status, GoogleConnectionTileState::needs_reauth);
  EXPECT_EQ(reauth.message, "Google Calendar connection is NeedsReauth");
  EXPECT_EQ(reauth.failure_kind, K::calendar_needs_reauth);
  EXPECT_EQ(reauth.google_connections_status, status);
  // The status lists no products, and a calendar that is not listed counts as disconnected.
  const MeetingsLoadFailure absent = calendar_connection_failure(status, calendar_tile_state(status));
  EXPECT_EQ(absent.message, "Google Calendar connection is Disconnected");
  EXPECT_EQ(absent.failure_kind, K::calendar_disconnected);
  EXPECT_EQ(absent.stage, MeetingsLoadStage::google_connections_status);
}

// Whether a failure becomes a card depends on its kind and, for a disconnected calendar or one
// needing reauthorisation, on having a connections status. With a status, the detail is the
// configuration error if there is one, a "not configured yet" text if the client is unconfigured,
// and the usual invitation otherwise.
TEST(MeetingsResponseForFailure, CardsByKind) {
  GoogleConnectionsStatus unconfigured;  // clientConfigured false, no configuration error
  GoogleConnectionsStatus configured;
  configured.client_configured = true;
  GoogleConnectionsStatus misconfigured;
  misconfigured.configuration_error = "GOOGLE_OAUTH_CLIENT_ID is missing";
  // Takes the failure by value, so the cases can build on a fresh one without sharing state.
  const auto with_status = [](MeetingsLoadFailure failure, GoogleConnectionsStatus status) {
    failure.google_connections_status = std::move(status);
    return failure;
  };
  const auto failure = [](K kind) {
    return meetings_load_failure("m", MeetingsLoadStage::google_connections_status, kind);
  };
  constexpr const char* sign_in =
      R"({"status":"blocked","label":"Sign in to Tarvik","detail":"Your desktop session expired or is missing. )"
      R"(Sign in again to load Google Calendar meetings.","action_label":"Sign in","action_kind":"sign_in"})";
  constexpr const char* reconnect =
      R"({"status":"blocked","label":"Reconnect Google Calendar","detail":"Reconnect Calendar to show your )"
      R"(upcoming and recent meetings.","action_label":"Reconnect Calendar","action_kind":"connect_calendar"})";
  const struct {
    const char* name;
    MeetingsLoadFailure failure;
    // None means that the failure gives no response at all, which leaves it to be shown as a load
    // error.
    std::optional<std::string> access;
  } cases[] = {
      {"signed out", failure(K::desktop_auth_blocked), sign_in},
      {"denied", failure(K::calendar_access_denied), reconnect},
      {"reauth, configured", with_status(failure(K::calendar_needs_reauth), configured), reconnect},
      {"reauth, unconfigured", with_status(failure(K::calendar_needs_reauth), unconfigured),
       R"({"status":"blocked","label":"Reconnect Google Calendar","detail":"Google Calendar connections are not )"
       R"(configured yet.","action_label":"Reconnect Calendar","action_kind":"connect_calendar"})"},
      {"disconnected, configured", with_status(failure(K::calendar_disconnected), configured),
       R"({"status":"blocked","label":"Connect Google Calendar","detail":"Connect Calendar to show your upcoming )"
       R"(and recent meetings.","action_label":"Connect Calendar","action_kind":"connect_calendar"})"},
      {"disconnected, misconfigured", with_status(failure(K::calendar_disconnected), misconfigured),
       R"({"status":"blocked","label":"Connect Google Calendar","detail":"GOOGLE_OAUTH_CLIENT_ID is missing",)"
       R"("action_label":"Connect Calendar","action_kind":"connect_calendar"})"},
      {"disconnected without status", failure(K::calendar_disconnected), std::nullopt},
      {"reauth without status", failure(K::calendar_needs_reauth), std::nullopt},
      {"unavailable", failure(K::desktop_auth_unavailable), std::nullopt},
      {"calendar unavailable", failure(K::calendar_unavailable), std::nullopt},
      {"unexpected", failure(K::unexpected), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto response = meetings_response_for_failure(c.failure, berlin_now());
    ASSERT_EQ(response.has_value(), c.access.has_value());
    if (!response) continue;
    // The whole text is compared, so the order of the keys, the empty meetings list and the
    // explicit null for sync_warning are part of what is fixed here.
    EXPECT_EQ(json::to_string(*response), std::string(R"({"meetings":[],"calendar_access":)") + *c.access +
                                              R"(,"sync_warning":null,"updated_at":"2025-03-20T10:00:00+01:00"})");
  }
}

// The three records differ in kind, status and the mapped flag. The field order matters because
// the expectations match one unbroken stretch of each line.
TEST(LogMeetingsLoadFailure, WritesItsFieldsInOrderAndLeavesOutAZeroStatus) {
  test_support::LogCapture logs("warn");
  log_meetings_load_failure(
      meetings_load_failure("Google Calendar list failed (503 Service Unavailable): x",
                            MeetingsLoadStage::google_calendar_events, K::calendar_unavailable, 503),
      false);
  log_meetings_load_failure(
      meetings_load_failure("desktop session is missing", MeetingsLoadStage::google_connections_status,
                            K::desktop_auth_blocked),
      true);
  log_meetings_load_failure(
      meetings_load_failure("denied", MeetingsLoadStage::google_calendar_events, K::calendar_access_denied, 403), true);
  const auto lines = logs.with("Meetings load failure");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], HasSubstr(R"(failure_class=calendar_unavailable phase=google_calendar_events )"
                                  R"(http_status=503 mapped_to_response=false user_action=show_load_error )"
                                  R"(error="Google Calendar list failed (503 Service Unavailable): x")"));
  // The phase is followed directly by mapped_to_response, which shows that a status of 0 leaves
  // the field out instead of writing http_status=0.
  EXPECT_THAT(lines[1], HasSubstr(R"(failure_class=desktop_auth_blocked phase=google_connections_status )"
                                  R"(mapped_to_response=true user_action=sign_in error="desktop session is missing")"));
  EXPECT_THAT(lines[2], HasSubstr("http_status=403 mapped_to_response=true user_action=reconnect_calendar"));
}

}  // namespace
}  // namespace tarvik::desktop::meetings
