// The sign-in, onboarding and invitation commands through the application's
// router, with the test peer as the control plane and the auth relay.

#include "desktop/auth/commands/commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "desktop/app/commands/command_table.h"
#include "desktop/core/app/events.h"
#include "fixtures.h"
#include "desktop/auth/commands/invitations.h"
#include "desktop/auth/commands/onboarding.h"
#include "support/control_plane_table.h"
#include "support/http_peer.h"
#include "support/scoped_env.h"

namespace tarvik::desktop {
namespace {

using namespace std::chrono_literals;
using test::call;
using test::LogCapture;
using test::token_reply;
using test_support::HttpPeer;
using test_support::reply_json;
using test_support::reply_text;

// Drives the sign-in, e-mail code, onboarding and invitation commands as JSON in and JSON out
// against two local HTTP peers. A test scripts a peer's reply, calls a command through a router,
// then compares the answer, the stored session and the requests that arrived. The session in
// AppState links the steps: its token decides whether a status probe goes out at all, and its
// source is named in the answer. Two kinds of refusal are kept apart: the status commands report
// an HTTP refusal as a record with ok set, while undecodable replies, bad arguments and contact
// failures make the command itself fail with a JSON string.
constexpr std::string_view signed_out_json =
    R"({"state":"signed_out","principal":null,"effective_roles":[],"effective_privileges":[],)"
    R"("product_capabilities":{"crm":false},"role_bindings_version":null,"token_source":null,"error":null})";
constexpr std::string_view principal_json =
    R"({"principal_id":"p1","principal_class":"employee","tenant_id":"t1"})";
// What is written back for principal_json: the four fields absent from the reply, workspace_id to
// status, come out as null and are not dropped.
constexpr std::string_view principal_written =
    R"({"principal_id":"p1","principal_class":"employee","tenant_id":"t1","workspace_id":null,"display_name":null,"primary_email":null,"status":null})";

// The text has to be valid JSON, since the parse result is dereferenced without a check. Despite
// the name, nothing here requires the value to be an object.
json::Value object(std::string_view text) { return *json::parse(text); }

// Member order matters, because members are built in the order they are declared: relay_ must
// exist before relay_env_ takes its URL, and state_ and events_ before router_ is built from them.
// GoogleTest makes a new fixture for each test, so no session or scripted reply carries over.
class AuthCommands : public ::testing::Test {
 protected:
  AuthCommands() : relay_env_("WORKFORCE_AUTH_BASE_URL", relay_.url("")) {}
  // The base URL deliberately ends in extra slashes. The probe test below expects the target to be
  // exactly "/v1/auth/me", so joining base and path must not leave doubled slashes behind.
  void SetUp() override { ASSERT_TRUE(state_.set_control_plane_base_url(control_plane_.url("//"))); }

  // Goes through the router, so argument decoding is tested along with the command. The default
  // "{}" serves commands without arguments, and also shows what a missing required key produces.
  CommandReply run(std::string_view name, std::string_view args = "{}") { return call(router_, name, object(args)); }
  std::optional<std::string> stored_token() { return state_.auth_session_snapshot()->access_token; }
  std::optional<std::string> stored_source() { return state_.auth_session_snapshot()->source; }

  LogCapture logs_;
  HttpPeer control_plane_;
  HttpPeer relay_;
  test_support::ScopedEnv relay_env_;
  AppState state_{"/out", DesktopDistribution::local_dev};
  RecordingEventSink events_;
  Router router_{application_commands(), {state_, events_}};
};

// Both maps are compared whole, so a command that is added, removed, renamed or moved between
// async and direct fails here until the expected list is changed with it.
TEST_F(AuthCommands, AllFifteenAreRegisteredWithTheirDispatchModes) {
  std::map<std::string, DispatchMode> modes;
  for (const CommandEntry& entry : auth_family().commands) modes[entry.name] = entry.mode;
  const std::map<std::string, DispatchMode> expected{
      {"auth_sign_in_with_google", DispatchMode::async},
      {"auth_cancel_google_sign_in", DispatchMode::direct},
      {"auth_request_email_code", DispatchMode::async},
      {"auth_exchange_email_code", DispatchMode::async},
      {"auth_set_access_token", DispatchMode::async},
      {"auth_bypass_local_login", DispatchMode::async},
      {"auth_session_status", DispatchMode::async},
      {"auth_clear_session", DispatchMode::direct},
      {"auth_local_bypass_available", DispatchMode::direct},
      {"onboarding_status", DispatchMode::async},
      {"onboarding_start", DispatchMode::async},
      {"onboarding_chat_session", DispatchMode::async},
      {"employee_invitation_verify", DispatchMode::async},
      {"employee_invitation_workspace_email_options", DispatchMode::async},
      {"employee_invitation_claim_workspace_email", DispatchMode::async},
  };
  EXPECT_EQ(modes, expected);
  // The comparison above covers the auth family's own table; this looks the names up in the router
  // built from the whole application's table, which would miss them if the family were not joined
  // to it.
  for (const auto& [name, mode] : expected) EXPECT_NE(router_.find(name), nullptr) << name;
}

// ---- status, tokens, clearing ------------------------------------------------------------------

TEST_F(AuthCommands, SessionStatusProbesTheControlPlaneWithTheSessionToken) {
  // Asked first, while the session is still empty: the command has to answer from local state
  // alone, which the empty request list confirms.
  EXPECT_EQ(run("auth_session_status").json, signed_out_json);
  EXPECT_TRUE(control_plane_.requests().empty()) << "no session, no probe";

  // The extra key "x" must be ignored on reading and must not show up in the answer, while the
  // roles, privileges, capabilities and bindings version are carried over.
  control_plane_.on("GET", "/v1/auth/me",
                    reply_json(200, R"({"principal":)" + std::string(principal_json) +
                                        R"(,"effective_roles":["a"],"effective_privileges":["b"],)"
                                        R"("product_capabilities":{"crm":true},"role_bindings_version":"v1","x":1})"));
  // The second argument is the session's source. It comes back unchanged as token_source in the
  // answer and is not sent to the control plane for that purpose.
  ASSERT_TRUE(state_.set_auth_access_token("secret-token", "desktop-session"));
  const CommandReply ready = run("auth_session_status");
  EXPECT_TRUE(ready.ok);
  EXPECT_EQ(ready.json, R"({"state":"ready","principal":)" + std::string(principal_written) +
                            R"(,"effective_roles":["a"],"effective_privileges":["b"],"product_capabilities":{"crm":true},)"
                            R"("role_bindings_version":"v1","token_source":"desktop-session","error":null})");
  const auto requests = control_plane_.requests();
  // Exactly one request, because the signed-out call made none and the ready call probes once.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v1/auth/me");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer secret-token");
  EXPECT_EQ(requests[0].header("x-tarvik-requested-by"), "tarvik-desktop");
}

// Sorts probe outcomes into three: 403 gives a record with state "denied", 404 a record with state
// "unavailable", and a 200 whose principal is null cannot be decoded, so the command fails. The
// error text is the "error" member of a JSON body ("forbidden") or else the plain body itself ("no
// route").
TEST_F(AuthCommands, SessionStatusRefusalsAndFailures) {
  ASSERT_TRUE(state_.set_auth_access_token("secret-token", "onboarding-activation"));
  struct Case {
    test_support::Reply reply;
    bool ok;
    std::string answer;
  };
  const Case cases[] = {
      {reply_json(403, R"({"error":"forbidden"})"), true,
       R"({"state":"denied","principal":null,"effective_roles":[],"effective_privileges":[],"product_capabilities":{"crm":false},)"
       R"("role_bindings_version":null,"token_source":"onboarding-activation","error":"control-plane auth probe failed (403 Forbidden): forbidden"})"},
      {reply_text(404, "no route"), true,
       R"({"state":"unavailable","principal":null,"effective_roles":[],"effective_privileges":[],"product_capabilities":{"crm":false},)"
       R"("role_bindings_version":null,"token_source":"onboarding-activation","error":"control-plane auth probe failed (404 Not Found): no route"})"},
      {reply_json(200, R"({"principal":null})"), false, R"("invalid auth probe JSON: error decoding response body")"},
  };
  for (const Case& c : cases) {
    // Scripting the same route again has to replace the previous reply, or the later cases would
    // be answered with the 403 of the first.
    control_plane_.on("GET", "/v1/auth/me", c.reply);
    const CommandReply reply = run("auth_session_status");
    EXPECT_EQ(reply.ok, c.ok);
    EXPECT_EQ(reply.json, c.answer);
  }
}

// A 401 is still an answer from the control plane, so the command succeeds with state "denied" and
// the token stays stored. The blanks around "  secret-typed  " are trimmed before both storing and
// sending, as the snapshot and the Authorization header show.
TEST_F(AuthCommands, SetAccessTokenStoresTheTokenAndProbesIt) {
  control_plane_.on("GET", "/v1/auth/me", reply_json(401, R"({"error":"bad_token"})"));
  const CommandReply reply = run("auth_set_access_token", R"({"accessToken":"  secret-typed  "})");
  EXPECT_TRUE(reply.ok);
  EXPECT_THAT(reply.json, testing::HasSubstr(R"("state":"denied")"));
  EXPECT_THAT(reply.json, testing::HasSubstr(R"("token_source":"desktop-session")"));
  EXPECT_EQ(stored_token(), "secret-typed");
  EXPECT_EQ(control_plane_.requests().at(0).header("Authorization"), "Bearer secret-typed");

  // Two different refusals: three blanks trim down to nothing and are rejected by the command,
  // whereas a missing key is rejected while the arguments are decoded, with a message that names
  // the command and the key.
  EXPECT_EQ(run("auth_set_access_token", R"({"accessToken":"   "})").json, R"("access token cannot be empty")");
  EXPECT_EQ(run("auth_set_access_token").json,
            R"("invalid args `accessToken` for command `auth_set_access_token`: command auth_set_access_token missing required key accessToken")");
  // Confidential values in these tests start with "secret-", so one search of the captured log
  // finds a leak of any of them, including tokens that were refused.
  logs_.expect_none_of({"secret-"});
}

// The token ends up in an Authorization header, where a line break would end the value and begin
// another header line. Control characters inside it are therefore refused before anything is
// stored or probed.
TEST_F(AuthCommands, ATokenThatCannotBeSentIsRefusedAndNothingStored) {
  // Needed by the accepted token at the end, which is probed. A 401 is enough there, as it still
  // counts as a successful command.
  control_plane_.on("GET", "/v1/auth/me", reply_json(401, R"({"error":"bad_token"})"));
  // A known earlier token is stored so that a refusal can be told apart from a command that
  // cleared or replaced the session.
  ASSERT_TRUE(state_.set_auth_access_token("secret-before", "desktop-session"));
  // Written as JSON string contents.
  for (const std::string token : {R"(secret\r\nX-Admin: 1)", R"(secret\nx)", R"(secret\rx)", R"(sec\tret)",
                                  R"(secret\u0000x)", R"(secret\u001bx)", R"(secret\u007fx)"}) {
    // The raw literals keep their backslashes, and it is the JSON parser that turns them into real
    // characters: "secret\r\nX-Admin: 1" reaches the command as two lines. The set also covers a
    // tab, NUL, escape and 0x7f, the control character that lies above the printable ASCII range.
    const CommandReply reply = run("auth_set_access_token", R"({"accessToken":")" + token + R"("})");
    EXPECT_FALSE(reply.ok) << token;
    EXPECT_EQ(reply.json, R"("access token must not contain control characters")") << token;
    EXPECT_EQ(stored_token(), "secret-before") << token;
  }
  // This has to be checked before the accepted token below, whose probe does reach the peer.
  EXPECT_TRUE(control_plane_.requests().empty());
  // Line breaks and tabs around the token are only blanks to trim; other characters pass.
  EXPECT_TRUE(run("auth_set_access_token", R"({"accessToken":"\r\n\tsecret-ok\u00e9~\r\n"})").ok);
  // The leading "\r\n\t" and trailing "\r\n" are gone, while the non-ASCII U+00E9 and "~", the
  // last printable ASCII character, are kept as typed.
  EXPECT_EQ(stored_token(), "secret-ok\u00e9~");
  logs_.expect_none_of({"secret-"});
}

// A typed token whose probe fails is not kept: the session stays as it was.
TEST_F(AuthCommands, ATokenWhoseProbeFailsLeavesTheSessionAsItWas) {
  std::string closed_url;
  {
    // The peer lives just for this block. Once it is destroyed its URL is still well formed but
    // nobody listens there, which gives a connection failure without needing an outside host.
    const HttpPeer gone;
    closed_url = gone.url("");
  }
  struct Case {
    std::string name;
    std::optional<std::string> base_url;  // none: the control plane is not known yet
    test_support::Reply reply;
    std::string error_start;
  };
  // The three ways to get no usable verdict on the token: no base URL to ask, nobody answering,
  // and an answer that cannot be decoded. They differ from a 401, which is a verdict and leaves
  // the new token stored.
  const Case cases[] = {
      {"not started", std::nullopt, reply_json(200, "{}"), R"("Control plane is still starting up. Please wait...")"},
      {"no answer", closed_url, reply_json(200, "{}"), R"("failed to contact control-plane auth probe: )"},
      {"not a reply", control_plane_.url(""), reply_json(200, R"({"principal":null})"),
       R"("invalid auth probe JSON: error decoding response body")"},
  };
  // One scripted reply is enough, since the first two cases never reach this peer: one has no base
  // URL and the other points at the closed one.
  control_plane_.on("GET", "/v1/auth/me", reply_json(200, R"({"principal":null})"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A state of its own for each case, because the fixture's state_ already got a base URL in
    // SetUp and could not stand for a control plane that is not known yet.
    AppState state("/out", DesktopDistribution::local_dev);
    if (c.base_url) {
      ASSERT_TRUE(state.set_control_plane_base_url(*c.base_url));
    }
    // Expiry, refresh token and a source other than "desktop-session" are filled in, so the
    // comparison at the end also catches a rollback that restores the access token but loses the
    // rest.
    ASSERT_TRUE(state.set_auth_session_tokens("secret-before", "2030-01-01T00:00:00Z", "secret-refresh",
                                              std::nullopt, "email-code"));
    const DesktopAuthSession before = *state.auth_session_snapshot();
    const Router router(application_commands(), {state, events_});
    const CommandReply reply = call(router, "auth_set_access_token", object(R"({"accessToken":"secret-typed"})"));
    EXPECT_FALSE(reply.ok);
    // Just the start is compared, because the contact failure goes on with details such as the
    // URL, which differs from run to run.
    EXPECT_THAT(reply.json, testing::StartsWith(c.error_start));
    EXPECT_EQ(*state.auth_session_snapshot(), before);
  }
  logs_.expect_none_of({"secret-"});
}

// Clearing can be repeated: the second call finds no session and still gives the same signed-out
// record. The local bypass is reported as unavailable even in the local_dev distribution used
// here, and the login command agrees with that report.
TEST_F(AuthCommands, ClearSessionAndTheLocalBypassAnswerAtOnce) {
  ASSERT_TRUE(state_.set_auth_access_token("secret-token", "desktop-session"));
  const CommandReply cleared = run("auth_clear_session");
  EXPECT_TRUE(cleared.ok);
  EXPECT_EQ(cleared.json, signed_out_json);
  EXPECT_EQ(stored_token(), std::nullopt);
  EXPECT_EQ(run("auth_clear_session").json, signed_out_json) << "already signed out";
  EXPECT_EQ(run("auth_local_bypass_available").json, "false");
  const CommandReply bypass = run("auth_bypass_local_login");
  EXPECT_FALSE(bypass.ok);
  EXPECT_EQ(bypass.json, R"("local login bypass is not available")");

  // Must stay last, since a poisoned session lock would spoil the steps above. Clearing then
  // reports the lock failure and does not pretend that the session is gone.
  AppStateTestAccess::poison_auth_session(state_);
  EXPECT_EQ(run("auth_clear_session").json, R"("failed to lock auth session state")");
}

// Builds its own state because the fixture is fixed to local_dev, while the refusal depends on the
// employee distribution. The token is well formed and the control plane is known, so the
// distribution alone explains the refusal, which comes before any probe or store.
TEST(AuthCommandsEmployee, ManualTokensAreRefused) {
  HttpPeer control_plane;
  AppState state("/out", DesktopDistribution::employee);
  ASSERT_TRUE(state.set_control_plane_base_url(control_plane.url("")));
  RecordingEventSink events;
  const Router router(application_commands(), {state, events});
  const CommandReply reply = call(router, "auth_set_access_token", object(R"({"accessToken":"secret-typed"})"));
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.json, R"("manual bearer-token sessions are disabled for employee builds")");
  EXPECT_EQ(state.auth_session_snapshot()->access_token, std::nullopt);
  EXPECT_TRUE(control_plane.requests().empty());
}

// ---- e-mailed code -------------------------------------------------------------------------------

TEST_F(AuthCommands, EmailCodeIsRequestedAndExchangedAtTheRelay) {
  // The relay answers 204 without a body, and the command turns that into the JSON value null, so
  // its caller still gets valid JSON.
  relay_.on("POST", "/tarvik/desktop/email-code/request", test_support::reply_status(204));
  const CommandReply requested = run("auth_request_email_code", R"({"email":"ada@example.com"})");
  EXPECT_TRUE(requested.ok) << requested.json;
  EXPECT_EQ(requested.json, "null");

  relay_.on("POST", "/tarvik/desktop/email-code/exchange",
            reply_json(200, token_reply("secret-email", "2031-01-01T00:00:00Z", "secret-refresh")));
  // After the exchange the new token is probed at the control plane, which is a different peer
  // from the relay. This reply leaves out product_capabilities and the state is still "ready", so
  // that field is optional.
  control_plane_.on("GET", "/v1/auth/me",
                    reply_json(200, R"({"principal":)" + std::string(principal_json) +
                                        R"(,"effective_roles":[],"effective_privileges":[],"role_bindings_version":"v1"})"));
  const CommandReply exchanged =
      run("auth_exchange_email_code", R"({"email":"ada@example.com","code":"secret-123456"})");
  EXPECT_TRUE(exchanged.ok) << exchanged.json;
  EXPECT_THAT(exchanged.json, testing::HasSubstr(R"("state":"ready")"));
  EXPECT_THAT(exchanged.json, testing::HasSubstr(R"("token_source":"email-code")"));
  // The whole session is compared. The fourth member is empty because token_reply was given no
  // refresh expiry, and the principalId and email it always adds have no place in the session.
  EXPECT_EQ(*state_.auth_session_snapshot(),
            (DesktopAuthSession{"secret-email", "2031-01-01T00:00:00Z", "secret-refresh", std::nullopt, "email-code"}));

  const auto requests = relay_.requests();
  // These are the relay's requests alone; the probe went to the other peer. The index order relies
  // on the request coming before the exchange.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, R"({"email":"ada@example.com"})");
  EXPECT_EQ(requests[1].body, R"({"email":"ada@example.com","code":"secret-123456"})");
  EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
  logs_.expect_none_of({"secret-"});
}

// Unlike a refused status probe, a refusal by the relay fails the command, with the status and the
// body's "error" member in the message.
TEST_F(AuthCommands, EmailCodeFailures) {
  relay_.on("POST", "/tarvik/desktop/email-code/request", reply_json(429, R"({"error":"rate_limited"})"));
  EXPECT_EQ(run("auth_request_email_code", R"({"email":"a@b.c"})").json,
            R"("desktop email code request failed (429 Too Many Requests): rate_limited")");
  // The text {"accessToken":"secret-x"} is 26 characters long, so column 26 is its closing brace,
  // the point at which expiresAt is known to be missing. The message gives the position but none
  // of the content, and no half-filled session is stored.
  relay_.on("POST", "/tarvik/desktop/email-code/exchange", reply_json(200, R"({"accessToken":"secret-x"})"));
  EXPECT_EQ(run("auth_exchange_email_code", R"({"email":"a@b.c","code":"1"})").json,
            R"("invalid desktop email code exchange JSON: missing field `expiresAt` at line 1 column 26")");
  EXPECT_EQ(stored_token(), std::nullopt);

  // Overrides the fixture's value while router_ and state_ already exist, so the variable has to
  // be read when the command runs. The fixture's own relay is reached over a loopback URL, which
  // the rule lets through; this host is neither loopback nor https.
  test_support::ScopedEnv plain("WORKFORCE_AUTH_BASE_URL", "http://relay.example.com");
  EXPECT_EQ(run("auth_request_email_code", R"({"email":"a@b.c"})").json,
            R"("WORKFORCE_AUTH_BASE_URL must use https, except for loopback development URLs")");
}

// ---- onboarding -----------------------------------------------------------------------------------

constexpr std::string_view run_only_status_written =
    R"({"run_id":null,"status":"started","current_step":null,"started_at":null,"completed_at":null,"updated_at":null})";

// Status and start share one record shape, told apart by "created": null for status, and the
// control plane's value for start. As with the session probe, a missing session is answered
// locally without a request.
TEST_F(AuthCommands, OnboardingStatusAndStart) {
  EXPECT_EQ(run("onboarding_status").json,
            R"({"state":"signed_out","principal":null,"effective_roles":[],"role_bindings_version":null,)"
            R"("onboarding":null,"created":null,"token_source":null,"error":null})");
  EXPECT_TRUE(control_plane_.requests().empty());

  ASSERT_TRUE(state_.set_auth_access_token("secret-token", "onboarding-activation"));
  // Left without its outer braces so that both replies can be made from it, with "created" put in
  // front for start. The onboarding part carries just a status plus an unknown "extra", which must
  // come back as null for the absent fields and without the unknown one.
  const std::string reply_body = R"("principal":)" + std::string(principal_json) +
                                 R"(,"effective_roles":["e"],"role_bindings_version":"v2","onboarding":{"status":"started","extra":[1]})";
  control_plane_.on("GET", "/v1/onboarding/me", reply_json(200, "{" + reply_body + "}"));
  control_plane_.on("POST", "/v1/onboarding/start", reply_json(200, R"({"created":true,)" + reply_body + "}"));

  const std::string ready_prefix = R"({"state":"ready","principal":)" + std::string(principal_written) +
                                   R"(,"effective_roles":["e"],"role_bindings_version":"v2","onboarding":)" +
                                   std::string(run_only_status_written);
  EXPECT_EQ(run("onboarding_status").json,
            ready_prefix + R"(,"created":null,"token_source":"onboarding-activation","error":null})");
  EXPECT_EQ(run("onboarding_start").json,
            ready_prefix + R"(,"created":true,"token_source":"onboarding-activation","error":null})");

  const auto requests = control_plane_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "POST");
  // A POST without a body still has to state a length of zero, so the server does not have to
  // guess whether a body follows.
  EXPECT_EQ(requests[1].header("Content-Length"), "0");
  EXPECT_EQ(requests[1].body, "");
  for (const auto& request : requests) {
    EXPECT_EQ(request.header("Authorization"), "Bearer secret-token");
    EXPECT_EQ(request.header("x-tarvik-requested-by"), "tarvik-desktop");
  }
}

// The first two cases are HTTP refusals, which come back as records with ok set. The other three
// are 200 replies that lack something required: the status inside onboarding, "created" in a start
// reply, and onboarding itself, which may not be null.
TEST_F(AuthCommands, OnboardingRefusalsAreReportedInTheRecord) {
  ASSERT_TRUE(state_.set_auth_access_token("secret-token", "desktop-session"));
  struct Case {
    std::string command;
    std::string path;
    test_support::Reply reply;
    bool ok;
    std::string answer;
  };
  // Builds the record expected for a refusal, where everything but state, token_source and error
  // is empty. The error goes in without escaping, so it must not contain quotes or backslashes.
  const auto refused = [](std::string_view state, std::string_view error) {
    return R"({"state":")" + std::string(state) +
           R"(","principal":null,"effective_roles":[],"role_bindings_version":null,"onboarding":null,"created":null,)"
           R"("token_source":"desktop-session","error":")" + std::string(error) + R"("})";
  };
  const Case cases[] = {
      {"onboarding_status", "/v1/onboarding/me", reply_json(403, R"({"error":"not_employee"})"), true,
       refused("denied", "control-plane onboarding probe failed (403 Forbidden): not_employee")},
      {"onboarding_start", "/v1/onboarding/start", reply_text(500, "boom"), true,
       refused("unavailable", "control-plane onboarding start failed (500 Internal Server Error): boom")},
      {"onboarding_status", "/v1/onboarding/me",
       reply_json(200, R"({"principal":)" + std::string(principal_json) +
                           R"(,"effective_roles":[],"role_bindings_version":"v","onboarding":{"run_id":"r"}})"),
       false, R"("invalid onboarding probe JSON: error decoding response body")"},
      {"onboarding_start", "/v1/onboarding/start",
       reply_json(200, R"({"principal":)" + std::string(principal_json) +
                           R"(,"effective_roles":[],"role_bindings_version":"v","onboarding":{"status":"s"}})"),
       false, R"("invalid onboarding start JSON: error decoding response body")"},
      {"onboarding_status", "/v1/onboarding/me",
       reply_json(200, R"({"principal":)" + std::string(principal_json) +
                           R"(,"effective_roles":[],"role_bindings_version":"v","onboarding":null})"),
       false, R"("invalid onboarding probe JSON: error decoding response body")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // The method has to match the command, as start is a POST and status a GET; a route scripted
    // under the wrong one would not answer the call.
    control_plane_.on(c.command == "onboarding_start" ? "POST" : "GET", c.path, c.reply);
    const CommandReply reply = run(c.command);
    EXPECT_EQ(reply.ok, c.ok);
    EXPECT_EQ(reply.json, c.answer);
  }
}

// Here an HTTP refusal fails the command, as the 409 at the end shows, where onboarding status and
// start would have wrapped it in a record. The reply is decoded and written anew, which is why
// "unknown" disappears from the answer.
TEST_F(AuthCommands, OnboardingChatSessionIsAnOrdinaryControlPlaneCall) {
  const std::string summary =
      R"({"id":"s1","title":"Welcome","created_at":"c","updated_at":"u","channel_id":"ch","channel_kind":"control_plane",)"
      R"("channel_label":"Tarvik","session_scope":"manual","unknown":true})";
  control_plane_.on("POST", "/v1/onboarding/chat-session", reply_json(200, summary));
  ASSERT_TRUE(state_.set_auth_access_token("secret-token", "desktop-session"));
  const CommandReply reply = run("onboarding_chat_session");
  EXPECT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json,
            R"({"id":"s1","title":"Welcome","created_at":"c","updated_at":"u","channel_id":"ch","channel_kind":"control_plane",)"
            R"("channel_label":"Tarvik","session_scope":"manual"})");
  const auto request = control_plane_.requests().at(0);
  EXPECT_EQ(request.header("Authorization"), "Bearer secret-token");
  EXPECT_EQ(request.header("Content-Length"), "0");

  control_plane_.on("POST", "/v1/onboarding/chat-session", reply_text(409, "busy"));
  EXPECT_EQ(run("onboarding_chat_session").json,
            R"("control-plane open onboarding chat session failed (409 Conflict): busy")");
}

// With nobody listening, these commands fail outright and do not answer "unavailable", which is
// kept for a control plane that replied with a refusal. The message names the call and the full
// URL.
TEST(OnboardingUnreachable, ContactFailuresNameTheCall) {
  std::string closed;
  {
    HttpPeer gone;
    closed = gone.url("");
  }
  AppState state("/out", DesktopDistribution::local_dev);
  ASSERT_TRUE(state.set_control_plane_base_url(closed));
  // Without a token the status commands would answer "signed_out" locally and never try to
  // connect.
  ASSERT_TRUE(state.set_auth_access_token("t", "desktop-session"));
  RecordingEventSink events;
  const Router router(application_commands(), {state, events});
  // Expected text as a JSON string, quotes included, because a failed command's reply is JSON too.
  // The URL is the closed peer's base followed directly by the path.
  const auto sending_failed = [&](std::string_view call_name, std::string_view path) {
    return json::to_string(fmt::format("failed to contact control-plane {}: error sending request for url ({}{})",
                                       call_name, closed, path));
  };
  EXPECT_EQ(call(router, "onboarding_status").json, sending_failed("onboarding probe", "/v1/onboarding/me"));
  EXPECT_EQ(call(router, "onboarding_start").json, sending_failed("onboarding start", "/v1/onboarding/start"));
  EXPECT_EQ(call(router, "auth_session_status").json, sending_failed("auth probe", "/v1/auth/me"));
  EXPECT_EQ(call(router, "employee_invitation_verify", object(R"({"input":{"personalEmail":"a","pin":"1"}})")).json,
            sending_failed("invitation verify", "/v1/invitations/verify"));
}

// ---- invitations ------------------------------------------------------------------------------------

constexpr std::string_view invitation_json =
    R"({"personal_email":"ada@home.example","status":"pending","pin_expires_at":"2030-01-01T00:00:00Z"})";
// The same invitation after decoding and writing: the four optional fields absent from
// invitation_json appear as null.
constexpr std::string_view invitation_written =
    R"({"personal_email":"ada@home.example","display_name":null,"first_name":null,"last_name":null,)"
    R"("selected_company_email":null,"status":"pending","pin_expires_at":"2030-01-01T00:00:00Z"})";

// The reply is handed on exactly, blanks around the activation token included, while the stored
// copy is trimmed to "secret-activation". The new session replaces the old one completely and
// holds just token and source; the activation's expires_at is not taken over.
TEST_F(AuthCommands, VerifyStoresTheActivationTokenAndHandsTheReplyOn) {
  ASSERT_TRUE(state_.set_auth_access_token("secret-old", "desktop-session"));
  control_plane_.on("POST", "/v1/invitations/verify",
                    reply_json(200, R"({"invitation":)" + std::string(invitation_json) +
                                        R"(,"workspace_email_options":[{"email":"ada@corp.example","available":true}],)"
                                        R"("onboarding_activation":{"invitation_id":"i","principal_id":"p","run_id":"r",)"
                                        R"("tenant_id":"t","access_token":" secret-activation ","expires_at":"e"}})"));
  const CommandReply reply =
      run("employee_invitation_verify", R"({"input":{"personalEmail":"ada@home.example","pin":"1234"}})");
  EXPECT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json, R"({"invitation":)" + std::string(invitation_written) +
                            R"(,"workspace_email_options":[{"email":"ada@corp.example","available":true}],)"
                            R"("onboarding_activation":{"invitation_id":"i","principal_id":"p","run_id":"r",)"
                            R"("tenant_id":"t","access_token":" secret-activation ","expires_at":"e"}})");
  EXPECT_EQ(*state_.auth_session_snapshot(),
            (DesktopAuthSession{.access_token = "secret-activation", .source = "onboarding-activation"}));

  const auto request = control_plane_.requests().at(0);
  EXPECT_EQ(request.body, R"({"tenant_id":null,"personal_email":"ada@home.example","pin":"1234"})");
  // An earlier session is stored at this point, so the missing header shows that it is
  // deliberately not sent, not that there was nothing to send.
  EXPECT_EQ(request.header("Authorization"), std::nullopt) << "invitations go without the session";
  EXPECT_EQ(request.header("x-tarvik-requested-by"), "tarvik-desktop");
  logs_.expect_none_of({"secret-"});
}

// An activation is optional, and so is its token: both absences succeed and are left out of the
// answer, not written as null. A token that is present but blank fails the command, since trimming
// "  " leaves nothing to store. The last case fails in decoding, because an email option needs
// "available".
TEST_F(AuthCommands, VerifyWithoutAnActivationTokenStoresNothing) {
  const std::string base = R"({"invitation":)" + std::string(invitation_json) + R"(,"workspace_email_options":[])";
  struct Case {
    std::string reply;
    bool ok;
    std::string answer;
  };
  const Case cases[] = {
      {base + "}", true, R"({"invitation":)" + std::string(invitation_written) + R"(,"workspace_email_options":[]})"},
      {base + R"(,"onboarding_activation":{"invitation_id":"i","principal_id":"p","run_id":"r","tenant_id":"t"}})", true,
       R"({"invitation":)" + std::string(invitation_written) +
           R"(,"workspace_email_options":[],"onboarding_activation":{"invitation_id":"i","principal_id":"p","run_id":"r","tenant_id":"t"}})"},
      {base + R"(,"onboarding_activation":{"invitation_id":"i","principal_id":"p","run_id":"r","tenant_id":"t","access_token":"  "}})",
       false, R"("failed to store onboarding activation token: access token cannot be empty")"},
      {R"({"invitation":)" + std::string(invitation_json) + R"(,"workspace_email_options":[{"email":"x"}]})", false,
       R"("invalid employee invitation verify JSON: error decoding response body")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    control_plane_.on("POST", "/v1/invitations/verify", reply_json(200, c.reply));
    const CommandReply reply =
        run("employee_invitation_verify", R"({"input":{"tenantId":"t1","personalEmail":"a","pin":"1"}})");
    EXPECT_EQ(reply.ok, c.ok);
    EXPECT_EQ(reply.json, c.answer);
    // Checked after the successful cases as well as the failed ones, and since the state is shared
    // by the loop, a token stored by an earlier case would show up in the later ones too.
    EXPECT_EQ(stored_token(), std::nullopt);
  }
  // A wrong PIN is a failed command here; invitations have no "denied" record as the session
  // status does.
  control_plane_.on("POST", "/v1/invitations/verify", reply_json(401, R"({"error":"bad_pin"})"));
  EXPECT_EQ(run("employee_invitation_verify", R"({"input":{"personalEmail":"a","pin":"1"}})").json,
            R"("employee invitation verify failed (401 Unauthorized): bad_pin")");
}

// Arguments arrive in camelCase and leave in snake_case with their values untouched: " A@x " keeps
// its blanks. Optional ones that were not given, such as tenantId, are sent as null and not left
// out.
TEST_F(AuthCommands, EmailOptionsAndClaimPassTheirArgumentsThrough) {
  const std::string options_reply =
      R"({"invitation":)" + std::string(invitation_json) +
      R"(,"workspace_email_options":[],"onboarding_activation":{"invitation_id":"i","principal_id":"p","run_id":"r","tenant_id":"t","access_token":"secret-not-stored"}})";
  control_plane_.on("POST", "/v1/invitations/email-options", reply_json(200, options_reply));
  control_plane_.on("POST", "/v1/invitations/claim",
                    reply_json(200, R"({"invitation":)" + std::string(invitation_json) + R"(,"workspace_email_options":[]})"));

  const CommandReply options = run("employee_invitation_workspace_email_options",
                                   R"({"input":{"personalEmail":" A@x ","pin":"1","firstName":"Ada","lastName":"L"}})");
  EXPECT_TRUE(options.ok) << options.json;
  EXPECT_THAT(options.json, testing::HasSubstr(R"("access_token":"secret-not-stored")"));
  EXPECT_EQ(stored_token(), std::nullopt) << "only verify stores an activation";

  const CommandReply claim = run("employee_invitation_claim_workspace_email",
                                 R"({"input":{"personalEmail":"a","pin":"1","selectedCompanyEmail":"ada@corp.example"}})");
  EXPECT_TRUE(claim.ok) << claim.json;
  // The claim answer writes an absent temporary_workspace_password as null, yet leaves an absent
  // onboarding_activation out altogether, so the two must not be treated alike.
  EXPECT_EQ(claim.json, R"({"invitation":)" + std::string(invitation_written) +
                            R"(,"workspace_email_options":[],"temporary_workspace_password":null})");

  const auto requests = control_plane_.requests();
  // Taken before the calls below, so the count covers just the options call and the claim, in that
  // order.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body,
            R"({"tenant_id":null,"personal_email":" A@x ","pin":"1","first_name":"Ada","last_name":"L"})");
  EXPECT_EQ(requests[1].body,
            R"({"tenant_id":null,"personal_email":"a","pin":"1","first_name":null,"last_name":null,"selected_company_email":"ada@corp.example"})");

  // The names are required for the email options but not for the claim, which sent them as null
  // above. The second call shows that the snake_case spelling is not accepted as input:
  // personal_email counts as a missing personalEmail.
  EXPECT_EQ(run("employee_invitation_workspace_email_options", R"({"input":{"personalEmail":"a","pin":"1"}})").json,
            R"("invalid args `input` for command `employee_invitation_workspace_email_options`: missing field `firstName`")");
  EXPECT_EQ(run("employee_invitation_claim_workspace_email", R"({"input":{"personal_email":"a"}})").json,
            R"("invalid args `input` for command `employee_invitation_claim_workspace_email`: missing field `personalEmail`")");
  control_plane_.on("POST", "/v1/invitations/claim", reply_text(409, "taken"));
  EXPECT_EQ(run("employee_invitation_claim_workspace_email",
                R"({"input":{"personalEmail":"a","pin":"1","selectedCompanyEmail":"x"}})")
                .json,
            R"("employee invitation claim failed (409 Conflict): taken")");
}

// Hands the two command tables to a shared check, with sample arguments and the body expected on
// the wire for each command. A command whose arguments or body change needs its sample changed
// here.
TEST_F(AuthCommands, TheOnboardingAndInvitationTablesOnTheWire) {
  ASSERT_TRUE(state_.set_auth_access_token("secret-token", "desktop-session"));
  const auto call_router = [&](std::string_view name, const json::Value& arguments) {
    return call(router_, name, arguments);
  };
  // The chat session takes no arguments and sends no body, so its name is the whole sample.
  const test_support::RowSample onboarding[] = {{"onboarding_chat_session"}};
  test_support::expect_table_on_the_wire(control_plane_, onboarding_table(), onboarding, call_router, "secret-token");
  // Arguments first, expected body second. The claim sample leaves out both names to pin that they
  // are sent as null, in the same key order as the options call.
  const test_support::RowSample invitations[] = {
      {"employee_invitation_workspace_email_options",
       R"({"input":{"personalEmail":"a","pin":"1","firstName":"A","lastName":"L"}})",
       R"({"tenant_id":null,"personal_email":"a","pin":"1","first_name":"A","last_name":"L"})"},
      {"employee_invitation_claim_workspace_email",
       R"({"input":{"personalEmail":"a","pin":"1","selectedCompanyEmail":"a@corp"}})",
       R"({"tenant_id":null,"personal_email":"a","pin":"1","first_name":null,"last_name":null,"selected_company_email":"a@corp"})"},
  };
  test_support::expect_table_on_the_wire(control_plane_, invitation_table(), invitations, call_router, "secret-token");
}

}  // namespace
}  // namespace tarvik::desktop
