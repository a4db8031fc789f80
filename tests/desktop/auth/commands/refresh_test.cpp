// The desktop session refresh against the test peer as the auth relay.

#include "desktop/core/app/auth_refresh.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "desktop/core/control_plane/request.h"
#include "fixtures.h"
#include "support/http_peer.h"
#include "support/scoped_env.h"

namespace tarvik::desktop {
namespace {

using namespace std::chrono_literals;
using test::jwt;
using test::LogCapture;
using test::rfc3339_from_now;
using test::token_reply;
using test_support::HttpPeer;
using test_support::reply_json;
using test_support::reply_text;
using Outcome = DesktopAuthRefreshOutcome;

constexpr std::string_view refresh_path = "/tarvik/desktop/refresh";

// The prefix carries the kind of failure, so comparing one string checks both the kind and the
// message. A ready token or a signed-out result gives the fixed text at the end.
std::string message_of(const Outcome& outcome) {
  if (const auto* terminal = std::get_if<Outcome::TerminalFailure>(&outcome.value)) return "terminal: " + terminal->message;
  if (const auto* other = std::get_if<Outcome::NonTerminalFailure>(&outcome.value)) return "non-terminal: " + other->message;
  return "not a failure";
}

// A wrong kind of outcome is recorded with its message, and an empty TokenReady is returned so
// that the caller's further checks run without a null pointer.
Outcome::TokenReady ready(const Outcome& outcome) {
  const auto* value = std::get_if<Outcome::TokenReady>(&outcome.value);
  EXPECT_NE(value, nullptr) << message_of(outcome);
  return value ? *value : Outcome::TokenReady{};
}

class Refresh : public ::testing::Test {
 protected:
  // The initialisers rely on the order of declaration: relay_ must be listening before relay_env_
  // can publish its address. The base URL ends in a slash here, and the refresh path is still
  // reached.
  Refresh() : relay_env_("WORKFORCE_AUTH_BASE_URL", relay_.url("/")), state_("/out", DesktopDistribution::local_dev) {}

  // A session whose access token expires in 5 s of a 600 s life: due.
  void store_due_session(std::optional<std::string> refresh_token = "secret-refresh-1",
                         std::optional<std::string> refresh_expires_at = std::nullopt) {
    // The record names no access expiry, so the time left has to come from the token itself. The
    // refresh window is a fifth of the token's life, held at 60 s: 600 s gives 120, cut to 60, and
    // 5 s left is inside it.
    ASSERT_TRUE(state_.store_auth_session({.access_token = due_token_,
                                           .access_expires_at = std::nullopt,
                                           .refresh_token = std::move(refresh_token),
                                           .refresh_expires_at = std::move(refresh_expires_at),
                                           .source = "email-code"}));
  }

  // The argument failed is the token the caller used without success; the refresh compares it with
  // the stored one to see whether someone has replaced it since.
  Outcome refresh(std::optional<std::string> failed = std::nullopt, bool force = false) {
    return refresh_desktop_auth_session_with_outcome(state_, failed, force);
  }

  DesktopAuthSession stored() { return *state_.auth_session_snapshot(); }

  // Counts every request the peer received, so zero means that nothing at all was sent.
  std::size_t relay_calls() const { return relay_.requests().size(); }

  const std::string due_token_ = jwt("secret-due", -595s, 5s);
  // Its life is 3610 s and the window 60 s, so with 3600 s left it is not due.
  const std::string fresh_token_ = jwt("secret-fresh", -10s, 3600s);
  LogCapture logs_;
  HttpPeer relay_;
  test_support::ScopedEnv relay_env_;
  AppState state_;
};

TEST_F(Refresh, SignedOutAsksNobody) {
  // Force does not help without a stored session: there is nothing to renew, and that is an
  // outcome of its own, not a failure.
  const Outcome outcome = refresh(std::nullopt, true);
  EXPECT_TRUE(std::holds_alternative<Outcome::SignedOut>(outcome.value));
  EXPECT_EQ(relay_calls(), 0u);
  const auto lines = logs_.with("Desktop auth refresh skipped because no access token is stored");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], testing::HasSubstr("DEBUG tarvik_brenvic::commands::auth:"));
  EXPECT_THAT(lines[0], testing::HasSubstr("force=true session_source=<missing>"));
}

TEST_F(Refresh, TokensThatAreNotDueAreHandedOutWithoutARequest) {
  ASSERT_TRUE(state_.store_auth_session({.access_token = fresh_token_, .refresh_token = "secret-refresh-1"}));
  struct Case {
    std::optional<std::string> failed;
    bool force;
  };
  // A failed token that differs from the stored one means the session has moved on since the
  // caller's request. Even a forced call then gets the stored token instead of spending the
  // refresh token again.
  for (const Case& c : {Case{std::nullopt, false}, Case{"secret-other", false}, Case{"secret-other", true}}) {
    const auto token = ready(refresh(c.failed, c.force));
    EXPECT_EQ(token.access_token, fresh_token_);
    EXPECT_FALSE(token.refreshed);
    ASSERT_TRUE(token.access_token_seconds_until_expiry);
    // The tolerance allows for the seconds that pass between making the token and asking about it.
    EXPECT_NEAR(static_cast<double>(*token.access_token_seconds_until_expiry), 3600, 5);
    EXPECT_EQ(token.refresh_window_secs, 60);
  }
  EXPECT_EQ(relay_calls(), 0u);
  // The three calls are told apart only in the log: one is explained by the replaced token, the
  // other two by freshness.
  EXPECT_EQ(logs_.with("another caller already refreshed the failed token").size(), 1u);
  EXPECT_EQ(logs_.with("access token is still fresh").size(), 2u);
}

TEST_F(Refresh, ForcedWithTheStoredTokenRenewsItEvenWhenNotDue) {
  const std::string renewed = jwt("secret-renewed", 0s, 900s);
  relay_.on("POST", std::string(refresh_path), reply_json(200, token_reply(renewed, rfc3339_from_now(900s))));
  ASSERT_TRUE(state_.store_auth_session({.access_token = fresh_token_, .refresh_token = "secret-refresh-1"}));
  // Here the failed token is the stored one, so no other caller has renewed it, and force
  // overrides the 3600 s it has left.
  const auto token = ready(refresh(fresh_token_, true));
  EXPECT_EQ(token.access_token, renewed);
  EXPECT_TRUE(token.refreshed);
  EXPECT_EQ(token.refresh_window_secs, 60) << "a fifth of 900 s, held at 60";

  const auto requests = relay_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The refresh token in the body is the only credential sent. The request goes out without the
  // access token and without the header that names the requester.
  EXPECT_EQ(requests[0].body, R"({"refresh_token":"secret-refresh-1"})");
  EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(requests[0].header("x-tarvik-requested-by"), std::nullopt);
  EXPECT_EQ(stored().access_token, renewed);
  EXPECT_EQ(stored().source, "google-workspace") << "a session without a source is renewed as a Google one";
}

TEST_F(Refresh, MissingRefreshTokenIsTerminalOnlyOnceTheTokenExpiredOrWhenForced) {
  store_due_session(std::nullopt);
  // Without a refresh token nothing can be renewed, but the access token has 5 s left, so it is
  // handed out. Force rules that out, because the caller says the token does not work.
  EXPECT_EQ(ready(refresh()).access_token, due_token_) << "due but still valid";
  EXPECT_EQ(message_of(refresh(std::nullopt, true)), "terminal: desktop session refresh token is missing");

  const std::string expired = jwt("secret-expired", -600s, -1s);
  ASSERT_TRUE(state_.store_auth_session({.access_token = expired, .source = "email-code"}));
  EXPECT_EQ(message_of(refresh()), "terminal: desktop session refresh token is missing");
  // This differs from a refusal by the relay: the failure is terminal for the caller, yet the
  // session is not cleared.
  EXPECT_EQ(stored().access_token, expired) << "the session is left stored";
  EXPECT_EQ(relay_calls(), 0u);
  // The two lines belong to the forced call and the call with the expired token; the first call
  // handed out a token and logs no failure of this kind.
  EXPECT_EQ(logs_.with("terminal_missing_refresh=true session_cleared=false").size(), 2u);
}

TEST_F(Refresh, PassedRefreshExpirySignsOutWithoutARequest) {
  // The refresh expiry is checked before anything is sent. The access token still has about 5 s
  // left, but the session is cleared all the same.
  store_due_session("secret-refresh-1", rfc3339_from_now(-1s));
  EXPECT_EQ(message_of(refresh()), "terminal: desktop session refresh token expired");
  EXPECT_EQ(stored(), DesktopAuthSession{});
  EXPECT_EQ(relay_calls(), 0u);
  EXPECT_EQ(logs_.with("Desktop auth refresh token expired").size(), 1u);

  // An expiry that is no date-time does not stop the request.
  relay_.on("POST", std::string(refresh_path), reply_json(200, token_reply("secret-new", rfc3339_from_now(600s))));
  store_due_session("secret-refresh-1", "next tuesday");
  EXPECT_TRUE(ready(refresh()).refreshed);
  EXPECT_EQ(relay_calls(), 1u);
}

// A relay that echoes tokens in its refusal does not get them into the log:
// the warning of the call that goes on shows the status and a short masked
// excerpt.
TEST_F(Refresh, ARefusalBodyReachesTheLogOnlyMaskedAndShort) {
  // The body mixes JSON fields, a header and a code= pair, each with its own token, and its 500
  // trailing letters make sure the excerpt has something to cut.
  const std::string body = R"(gateway: {"refresh_token":"secret-rt-1","access_token":"secret-at-2"} )"
                           "Authorization: Bearer secret-bearer-3 code=secret-code-4 " +
                           std::string(500, 'x');
  relay_.on("POST", std::string(refresh_path), reply_text(502, body));
  store_due_session();
  const std::string outcome = message_of(refresh());
  EXPECT_THAT(outcome, testing::StartsWith("non-terminal: desktop auth refresh failed (502 Bad Gateway): gateway: "));
  EXPECT_THAT(outcome, testing::Not(testing::HasSubstr("secret-")));
  EXPECT_LT(outcome.size(), 200u);

  // This call runs a refresh of its own, which meets the same 502. As that is not terminal, the
  // call succeeds with the token still stored and only logs a warning.
  ASSERT_TRUE(with_control_plane_auth(state_, platform::HttpRequest::get("http://127.0.0.1:9/v2/x")));
  const auto lines = logs_.with("non-terminal desktop auth refresh failed before control-plane request");
  ASSERT_EQ(lines.size(), 1u);
  // The log quotes the message, so the quotation marks of the JSON appear with backslashes in
  // front of them.
  EXPECT_THAT(lines[0], testing::HasSubstr(R"(\"refresh_token\":\"***\",\"access_token\":\"***\")"));
  // The word after "Authorization:" is masked as well as the one after it, hence two masks in a
  // row.
  EXPECT_THAT(lines[0], testing::HasSubstr("Authorization: *** *** code=***"));
  EXPECT_THAT(lines[0], testing::Not(testing::HasSubstr("secret-")));
  EXPECT_THAT(lines[0], testing::Not(testing::HasSubstr("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx")));
}

// The refresh token sent is masked wherever the relay repeats it, in words
// no pattern knows, with default logging and with debug logging.
TEST_F(Refresh, TheRefreshTokenSentNeverReachesTheLogInARefusal) {
  // The value lacks the "secret-" prefix and stands in plain prose, so only a comparison with the
  // token just sent can find it.
  const std::string refresh_token = "tok-8c1f";
  for (const std::string_view level : {"", "debug"}) {
    SCOPED_TRACE(level);
    // Each level gets a capture of its own, so the lines checked below come from this round alone.
    LogCapture logs(level);
    relay_.on("POST", std::string(refresh_path), reply_text(502, "relay broke; token was " + refresh_token + "."));
    store_due_session(refresh_token);
    EXPECT_THAT(message_of(refresh()), testing::HasSubstr("relay broke; token was ***."));
    ASSERT_TRUE(with_control_plane_auth(state_, platform::HttpRequest::get("http://127.0.0.1:9/v2/x")));
    EXPECT_THAT(logs.lines(), testing::Contains(testing::HasSubstr("relay broke; token was ***.")));
    logs.expect_none_of({refresh_token});
  }
}

TEST_F(Refresh, RefusalsAreSortedIntoTerminalAndOthers) {
  struct Case {
    test_support::Reply reply;
    std::string outcome;
    bool cleared;
    std::string log;
  };
  // A terminal failure needs both a refusing status and a known reason. The 500 reply names
  // invalid_session, which is recognised and logged, but the session stays; a 401 with
  // "Session_Revoked" stays too, because the case differs.
  const Case cases[] = {
      {reply_json(401, R"({"error":"session_revoked"})"),
       "terminal: desktop auth refresh failed (401 Unauthorized): session_revoked", true,
       R"(http_status="401 Unauthorized" terminal_failure=true failure_reason=session_revoked session_cleared=true)"},
      {reply_text(403, "refresh token expired"),
       "terminal: desktop auth refresh failed (403 Forbidden): refresh token expired", true,
       "failure_reason=refresh_token_expired session_cleared=true"},
      {reply_json(401, R"({"error":"Session_Revoked"})"),
       "non-terminal: desktop auth refresh failed (401 Unauthorized): Session_Revoked", false,
       "terminal_failure=false failure_reason=unclassified session_cleared=false"},
      {reply_json(500, R"({"error":"invalid_session"})"),
       "non-terminal: desktop auth refresh failed (500 Internal Server Error): invalid_session", false,
       "terminal_failure=false failure_reason=invalid_session"},
      {reply_text(400, ""), "non-terminal: desktop auth refresh failed (400 Bad Request): ", false,
       "terminal_failure=false failure_reason=unclassified"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome);
    relay_.on("POST", std::string(refresh_path), c.reply);
    store_due_session();
    EXPECT_EQ(message_of(refresh()), c.outcome);
    // Only the terminal refusals sign the user out; after the others the due token is still stored
    // for another try.
    EXPECT_EQ(stored().access_token.has_value(), !c.cleared);
    // The matches include those of earlier cases, so the last line is the one for this case.
    const auto lines = logs_.with("Desktop auth refresh failed");
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines.back(), testing::HasSubstr(c.log));
  }
}

TEST_F(Refresh, TokenRepliesAndWhatTheyLeaveStored) {
  const std::string later = rfc3339_from_now(600s);
  struct Case {
    std::string reply;
    std::string outcome;  // empty: a new token
    std::optional<std::string> refresh_token;
    std::optional<std::string> refresh_expires_at;
  };
  // A field left out and a blank one differ. Without refresh fields the old token and its expiry
  // both stay; with two blank ones the old token stays but its expiry is dropped. A rotated token
  // replaces both, trimmed.
  const Case cases[] = {
      {R"({"access_token":"secret-a","expires_at":")" + later + R"(","principal_id":"p","email":"e"})", "",
       "secret-refresh-1", "2031-01-01T00:00:00Z"},
      {token_reply("secret-b", later, "  ", "  "), "", "secret-refresh-1", std::nullopt},
      {token_reply("secret-c", later, " secret-rotated ", "2032-01-01T00:00:00Z"), "", "secret-rotated",
       "2032-01-01T00:00:00Z"},
      {R"({"accessToken":"secret-d","expiresAt":"x","principalId":"p"})",
       "non-terminal: invalid desktop auth refresh JSON: missing field `email` at line 1 column 60", "", ""},
      {R"({"accessToken":"a","access_token":"b","expiresAt":"x","principalId":"p","email":"e"})",
       "non-terminal: invalid desktop auth refresh JSON: duplicate field `accessToken` at line 1 column 33", "", ""},
      {token_reply("   ", later), "non-terminal: access token cannot be empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    relay_.on("POST", std::string(refresh_path), reply_json(200, c.reply));
    store_due_session("secret-refresh-1", "2031-01-01T00:00:00Z");
    const Outcome outcome = refresh();
    // A rejected reply must not touch the session. The two refresh columns of these cases are mere
    // fillers, so the loop moves on before comparing them.
    if (!c.outcome.empty()) {
      EXPECT_EQ(message_of(outcome), c.outcome);
      EXPECT_EQ(stored().access_token, due_token_);
      continue;
    }
    EXPECT_TRUE(ready(outcome).refreshed);
    const DesktopAuthSession session = stored();
    EXPECT_EQ(session.access_token, ready(outcome).access_token);
    // The expiry is stored as the text received, and the source stays that of the sign-in, since a
    // renewal does not change how the user signed in.
    EXPECT_EQ(session.access_expires_at, later);
    EXPECT_EQ(session.refresh_token, c.refresh_token);
    EXPECT_EQ(session.refresh_expires_at, c.refresh_expires_at);
    EXPECT_EQ(session.source, "email-code");
  }
}

TEST_F(Refresh, TheOutcomeCarriesTheIssuedTokenAsReceivedAndStoresItTrimmed) {
  const std::string issued = jwt("secret-issued", 0s, 300s);
  relay_.on("POST", std::string(refresh_path), reply_json(200, token_reply(" " + issued + " ", rfc3339_from_now(300s))));
  store_due_session();
  const auto token = ready(refresh());
  // The caller gets the token with its surrounding spaces while the session holds it without them,
  // so the two strings differ and must not be compared directly.
  EXPECT_EQ(token.access_token, " " + issued + " ");
  EXPECT_EQ(token.refresh_window_secs, 60) << "a fifth of 300 s";
  EXPECT_EQ(stored().access_token, issued);
  const auto lines = logs_.with("Desktop auth refresh succeeded");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], testing::HasSubstr("session_source=email-code"));
  // The reply carries neither refresh field, and the log says so with flags instead of values.
  EXPECT_THAT(lines[0], testing::HasSubstr("received_refresh_token=false received_refresh_expires_at=false"));
  logs_.expect_none_of({"secret-"});
}

TEST_F(Refresh, ARefusedRelaySettingIsNotTerminal) {
  store_due_session();
  // This replaces the loopback address set by the fixture, which is also plain http but allowed.
  // The setting is refused with a message of its own, and the session is kept.
  test_support::ScopedEnv plain_http("WORKFORCE_AUTH_BASE_URL", "http://relay.example.com");
  EXPECT_EQ(message_of(refresh()),
            "non-terminal: WORKFORCE_AUTH_BASE_URL must use https, except for loopback development URLs");
  EXPECT_EQ(stored().access_token, due_token_);
}

TEST(RefreshUnreachable, NoReplyIsNotTerminal) {
  LogCapture logs;
  std::string closed_url;
  {
    // The peer is gone at the end of this block, which leaves an address where nobody listens, so
    // the connection itself fails.
    HttpPeer gone;
    closed_url = gone.url("");
  }
  test_support::ScopedEnv relay_env("WORKFORCE_AUTH_BASE_URL", closed_url);
  AppState state("/out", DesktopDistribution::local_dev);
  ASSERT_TRUE(state.store_auth_session(
      {.access_token = jwt("secret-due", -595s, 5s), .refresh_token = "secret-refresh-1", .source = "email-code"}));
  const Outcome outcome = refresh_desktop_auth_session_with_outcome(state, std::nullopt, false);
  // The address may appear in the message, but the refresh token, which travels in the body, may
  // not.
  EXPECT_EQ(message_of(outcome), "non-terminal: failed to refresh desktop auth session: error sending request for url (" +
                                     closed_url + "/tarvik/desktop/refresh)");
  EXPECT_EQ(logs.with("Desktop auth refresh request failed").size(), 1u);
  logs.expect_none_of({"secret-"});
}

TEST_F(Refresh, BrokenSessionLockIsNotTerminal) {
  // A session that cannot be locked cannot be read, so the refresh reports a failure that may pass
  // instead of claiming the user is signed out.
  AppStateTestAccess::poison_auth_session(state_);
  EXPECT_EQ(message_of(refresh()), "non-terminal: failed to lock auth session state");
}

// ---- concurrency ----------------------------------------------------------------------------

TEST_F(Refresh, ParallelCallersWithADueTokenMakeOneRelayCall) {
  const std::string issued = jwt("secret-issued", 0s, 3600s);
  // The delay keeps the first refresh under way long enough for the other callers to arrive and
  // wait for it.
  relay_.on("POST", std::string(refresh_path),
            reply_json(200, token_reply(issued, rfc3339_from_now(3600s))).after(200ms));
  store_due_session();
  constexpr int callers = 8;
  std::vector<std::future<Outcome>> outcomes;
  // The launch policy matters: without it a call may be deferred until get() and the callers would
  // run one after another.
  for (int i = 0; i < callers; ++i) outcomes.push_back(std::async(std::launch::async, [&] { return refresh(); }));
  int refreshed = 0;
  for (auto& outcome : outcomes) {
    const Outcome settled = outcome.get();
    EXPECT_EQ(ready(settled).access_token, issued);
    refreshed += ready(settled).refreshed ? 1 : 0;
  }
  // One caller renews while the others wait, then find the new token stored with 3600 s left and
  // take it without a request of their own. All eight get the same token.
  EXPECT_EQ(relay_calls(), 1u);
  EXPECT_EQ(refreshed, 1) << "the others found the new token fresh";
}

// The relay answers only once the test let it, so a sign-in can land in between.
class HeldRelay {
 public:
  // The handler keeps a pointer to this object and sets arrived_ once. A promise accepts only one
  // value, so each HeldRelay serves a single request.
  explicit HeldRelay(HttpPeer& relay, test_support::Reply reply) {
    relay.on("POST", std::string(refresh_path), [this, reply](const test_support::PeerRequest&) {
      arrived_.set_value();
      release_.get_future().wait();
      return reply;
    });
  }
  // May be called once only, because a promise hands out its future a single time.
  void wait_for_request() { arrived_.get_future().wait(); }
  void release() { release_.set_value(); }

 private:
  std::promise<void> arrived_;
  std::promise<void> release_;
};

// The refresh inside an authenticated call ends with the application: no
// waiting out the relay's time-out at exit, and the session stays.
TEST_F(Refresh, ARefreshUnderWayEndsWhenTheApplicationExits) {
  HeldRelay held(relay_, reply_json(200, token_reply(fresh_token_, rfc3339_from_now(3600s))));
  store_due_session();
  // A caller waiting for the refresh lock ends with the one under way.
  auto first = std::async(std::launch::async, [&] { return refresh(); });
  // The first caller now has its request at the relay and holds the refresh lock, so the second
  // one cannot send its own.
  held.wait_for_request();
  auto second = std::async(std::launch::async, [&] { return refresh(); });
  // The second thread may be waiting for the lock or may not have reached it yet. Both cases must
  // end alike: a failure that is not terminal, and no second request.
  state_.mark_exiting();
  ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "well inside the relay's 20 s";
  ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_THAT(message_of(first.get()), testing::StartsWith("non-terminal: "));
  EXPECT_THAT(message_of(second.get()), testing::StartsWith("non-terminal: "));
  EXPECT_EQ(relay_calls(), 1u) << "no refresh starts once the application exits";
  EXPECT_EQ(stored().access_token, due_token_);
  // The relay's handler is still waiting although both callers have returned; this lets it finish.
  held.release();
}

TEST_F(Refresh, ASignInThatLandsDuringTheRefreshWins) {
  HeldRelay held(relay_, reply_json(200, token_reply("secret-late", rfc3339_from_now(3600s), "secret-late-refresh")));
  store_due_session();
  auto outcome = std::async(std::launch::async, [&] { return refresh(); });
  // The refresh has already read the old session by now, so the sign-in that follows is certain to
  // land in between.
  held.wait_for_request();
  // The sign-in takes only the session lock, never the refresh lock.
  ASSERT_TRUE(state_.set_auth_session_tokens(fresh_token_, std::nullopt, "secret-signed-in-refresh", std::nullopt,
                                             "google-workspace"));
  held.release();
  const auto token = ready(outcome.get());
  // The late reply is thrown away because the stored token is no longer the one the refresh
  // started from. The caller gets the signed-in token, which is fresh, and refreshed is false
  // since this call did not renew it.
  EXPECT_EQ(token.access_token, fresh_token_);
  EXPECT_FALSE(token.refreshed);
  EXPECT_EQ(stored().refresh_token, "secret-signed-in-refresh");
  EXPECT_EQ(logs_.with("kept newer desktop auth session after stale successful refresh response").size(), 1u);
  logs_.expect_none_of({"secret-"});
}

TEST_F(Refresh, ATerminalRefusalDoesNotSignOutANewerSession) {
  HeldRelay held(relay_, reply_json(401, R"({"error":"session_expired"})"));
  store_due_session();
  auto outcome = std::async(std::launch::async, [&] { return refresh(); });
  held.wait_for_request();
  // The sign-in leaves a token that is already expired, so the caller cannot simply be given the
  // newer one as in the test before.
  const std::string expired = jwt("secret-expired", -600s, -1s);
  ASSERT_TRUE(state_.set_auth_access_token(expired, "desktop-session"));
  held.release();
  // The newer token has expired too: the caller is asked to retry with it.
  EXPECT_EQ(message_of(outcome.get()),
            "non-terminal: desktop auth session changed while refresh was in flight; retry using the current session");
  // The reason session_expired would clear the session, but it concerns the replaced one. The
  // check against the current token comes first, so the newer session stays.
  EXPECT_EQ(stored().access_token, expired);
  EXPECT_EQ(logs_.with("kept newer desktop auth session after stale terminal refresh response").size(), 1u);
}

TEST(RefreshFailureReason, CodesAreComparedExactly) {
  using Reason = DesktopRefreshFailureReason;
  EXPECT_EQ(refresh_failure_reason_from_protocol_error("refresh token expired"), Reason::refresh_token_expired);
  EXPECT_EQ(refresh_failure_reason_from_protocol_error("device_session_revoked"), Reason::device_session_revoked);
  // The text is neither trimmed nor folded: one leading space is enough to leave the reason
  // unknown, and a missing error gives the same result.
  EXPECT_EQ(refresh_failure_reason_from_protocol_error(" invalid_session"), std::nullopt);
  EXPECT_EQ(refresh_failure_reason_from_protocol_error(std::nullopt), std::nullopt);
  // A missing reason still has a name, so the failure_reason field in the log is never empty.
  EXPECT_EQ(refresh_failure_reason_name(std::nullopt), "unclassified");
  EXPECT_EQ(refresh_failure_reason_name(Reason::session_rotation_failed), "session_rotation_failed");
}

}  // namespace
}  // namespace tarvik::desktop
