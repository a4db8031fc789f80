// The request helpers, checked on the wire against the local peer: what a
// request carries once it is ready to send.

#include "desktop/core/control_plane/request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "desktop/core/control_plane/call.h"
#include "fixtures.h"
#include "support/http_peer.h"

namespace tarvik::desktop {
namespace {

using namespace std::chrono_literals;
using platform::HttpRequest;
using test::ScriptedRefresher;
using test_support::HttpPeer;
using test_support::PeerRequest;
using test_support::reply_json;
using Outcome = DesktopAuthRefreshOutcome;

// Gathers all values sent under one header name, so that a header sent twice shows up as two
// entries and an absent one as an empty list. The key from the wire is lowered but name is not, so
// callers must pass it in lower case or nothing matches.
std::vector<std::string> values_of(const PeerRequest& request, std::string_view name) {
  std::vector<std::string> values;
  for (const auto& [key, value] : request.headers)
    if (ascii_lowercase(key) == name) values.push_back(value);
  return values;
}

// ---- the client ---------------------------------------------------------------------------

// A call's time-out is the client's (http_client_with_timeout).
TEST(HttpClientWithTimeout, BoundsTheWholeExchange) {
  HttpPeer peer;
  peer.on("GET", "/slow", reply_json(200, "{}").after(3s));
  // The employee distribution has no base URL at this point, so it is set by hand. Without it the
  // call would end with the "still starting up" text and not reach the time-out.
  AppState state("/out", DesktopDistribution::employee);
  ASSERT_TRUE(state.set_control_plane_base_url(peer.url("/")));
  const auto started = std::chrono::steady_clock::now();
  auto reply = call_empty(state, {.path = control_plane_path("/slow"), .timeout = 200ms, .session_bearer = false});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, "failed to contact control-plane: error sending request for url (" +
                                       peer.url("/slow") + ")");
  // The peer holds its reply back for 3 s and the call allows 200 ms. Ending in under 2 s
  // therefore shows that the limit cut the exchange short, with room left for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

// A redirect on the same origin is followed inside send(), so the caller sees the 200 and the body
// of /new and no trace of the 302.
TEST(HttpClientWithTimeout, FollowsRedirects) {
  HttpPeer peer;
  peer.on("GET", "/old", test_support::reply_redirect(302, "/new"));
  peer.on("GET", "/new", reply_json(200, R"({"moved":true})"));
  const auto client = http_client_with_timeout(5s);
  ASSERT_TRUE(client);
  auto reply = client->send(HttpRequest::get(peer.url("/old")));
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->status(), 200);
  EXPECT_EQ(reply->bytes(), R"({"moved":true})");
}

// Redirects within the control plane keep the bearer and the trust marker;
// one to another origin (here another port) is handed back unfollowed, so
// neither goes there.
TEST(HttpClientWithTimeout, ARedirectToAnotherOriginIsHandedBackUnfollowed) {
  HttpPeer control_plane;
  HttpPeer elsewhere;
  control_plane.on("GET", "/old", test_support::reply_redirect(302, "/new"));
  control_plane.on("GET", "/new", reply_json(200, "{}"));
  control_plane.on("GET", "/away", test_support::reply_redirect(302, elsewhere.url("/new")));
  elsewhere.on("GET", "/new", reply_json(200, "{}"));
  // Both things that must not leak have to be on the request first: local_dev together with the
  // loopback peer brings the marker, and the scripted refresher brings the bearer.
  AppState state("/out", DesktopDistribution::local_dev);
  state.install_auth_refresher(std::make_shared<ScriptedRefresher>(Outcome::TokenReady{.access_token = "secret-t"}));
  const auto client = http_client_with_timeout(5s);
  ASSERT_TRUE(client);
  // The status tells the two cases apart. /old ends with the 200 of /new because the redirect was
  // followed, while /away ends with its own 302, which is an ordinary reply and not an error.
  for (const auto& [path, status] : {std::pair{"/old", 200}, std::pair{"/away", 302}}) {
    auto request = with_control_plane_auth(state, HttpRequest::get(control_plane.url(path)));
    ASSERT_TRUE(request) << request.error().message;
    auto reply = client->send(*request);
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->status(), status) << path;
  }
  const auto home = control_plane.requests();
  // Three requests for two calls: /old, the followed /new, and /away. All three must hold the
  // token and the marker, so the second hop of a followed redirect is covered too.
  ASSERT_EQ(home.size(), 3u);
  for (const auto& seen : home) {
    EXPECT_EQ(seen.header("Authorization"), "Bearer secret-t") << seen.target;
    EXPECT_EQ(seen.header("x-tarvik-requested-by"), "tarvik-desktop") << seen.target;
  }
  EXPECT_TRUE(elsewhere.requests().empty());
}

// ---- the empty POST body --------------------------------------------------------------------

TEST(ExplicitEmptyPostBody, OnlyABodylessPostGetsTheLength) {
  // Returns the whole list of lengths, not the first one, so that "no header" and "header set
  // twice" both differ from the single "0" that is wanted.
  const auto length_of = [](const HttpRequest& request) {
    auto lengths = request.headers().get_all("Content-Length");
    return std::vector<std::string>(lengths.begin(), lengths.end());
  };
  EXPECT_THAT(length_of(with_explicit_empty_post_body(HttpRequest::post("http://127.0.0.1/a"))),
              testing::ElementsAre("0"));
  // Applied twice, still one header.
  EXPECT_THAT(length_of(with_explicit_empty_post_body(
                  with_explicit_empty_post_body(HttpRequest::post("http://127.0.0.1/a")))),
              testing::ElementsAre("0"));
  // A POST that already has a body is left alone, since a length of 0 would contradict the two
  // bytes of "{}". The GET and the PUT below have no body either, but the method rules them out.
  EXPECT_THAT(length_of(with_explicit_empty_post_body(HttpRequest::post("http://127.0.0.1/a").json_text("{}"))),
              testing::IsEmpty());
  EXPECT_THAT(length_of(with_explicit_empty_post_body(HttpRequest::get("http://127.0.0.1/a"))), testing::IsEmpty());
  EXPECT_THAT(length_of(with_explicit_empty_post_body(HttpRequest::put("http://127.0.0.1/a"))), testing::IsEmpty());
}

TEST(ExplicitEmptyPostBody, ReachesTheServerAsOneZeroLength) {
  HttpPeer peer;
  peer.on("POST", "/claim", reply_json(200, "{}"));
  const auto client = http_client_with_timeout(5s);
  ASSERT_TRUE(client);
  // Builds a new request for each send. The builder calls in the sends below come after the
  // helper, which shows that a later header leaves the zero length in place and a later body
  // replaces it.
  const auto bodyless_post = [&] { return with_explicit_empty_post_body(HttpRequest::post(peer.url("/claim"))); };
  ASSERT_TRUE(client->send(bodyless_post().header("X-Admin", "a")));
  // A body given later decides the length itself.
  ASSERT_TRUE(client->send(bodyless_post().json_text(R"({"a":1})")));
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_THAT(values_of(requests[0], "content-length"), testing::ElementsAre("0"));
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[0].header("X-Admin"), "a");
  // The body {"a":1} is 7 bytes long. Had the earlier zero stayed on the request, this list would
  // hold two values, and a server may refuse a message whose lengths disagree.
  EXPECT_THAT(values_of(requests[1], "content-length"), testing::ElementsAre("7"));
  EXPECT_EQ(requests[1].body, R"({"a":1})");
}

// ---- the loopback trust header --------------------------------------------------------------

// Sends a request for host:8123 to the peer, as the helper left it.
std::optional<std::string> marker_seen_for(const std::string& host, DesktopDistribution distribution) {
  HttpPeer peer;
  peer.on("GET", "/v1/ping", reply_json(200, "{}"));
  const platform::HttpClient client(
      platform::HttpClientOptions{.timeout = 5s, .routes = {peer.route(host, 8123)}});
  const auto request =
      with_trusted_loopback_header_for_distribution(HttpRequest::get("http://" + host + ":8123/v1/ping"), distribution);
  auto reply = client.send(request);
  EXPECT_TRUE(reply) << host << ": " << reply.error().message;
  const auto requests = peer.requests();
  // The count is checked before requests[0] is read, as indexing an empty list is undefined. The
  // failure has to be recorded here because the nullopt returned next also means "no marker",
  // which several callers expect.
  if (requests.size() != 1) {
    ADD_FAILURE() << host << ": " << requests.size() << " requests";
    return std::nullopt;
  }
  return requests[0].header("x-tarvik-requested-by");
}

TEST(TrustedLoopbackHeader, LoopbackHostsInLocalDevCarryTheMarker) {
  for (const std::string host : {"localhost", "LocalHost", "127.0.0.1", "127.45.6.7", "[::1]"}) {
    EXPECT_EQ(marker_seen_for(host, DesktopDistribution::local_dev), "tarvik-desktop") << host;
    EXPECT_EQ(marker_seen_for(host, DesktopDistribution::employee), std::nullopt) << host;
  }
}

TEST(TrustedLoopbackHeader, OtherHostsNeverCarryIt) {
  for (const std::string host : {"cp.example.test", "localhost.example.test", "127.0.0.1.example.test", "10.0.0.1"}) {
    EXPECT_EQ(marker_seen_for(host, DesktopDistribution::local_dev), std::nullopt) << host;
  }
}

TEST(TrustedLoopbackHeader, UrlThatDoesNotParsePassesUnchanged) {
  const auto request =
      with_trusted_loopback_header_for_distribution(HttpRequest::get("localhost/v1"), DesktopDistribution::local_dev);
  EXPECT_EQ(request.url(), "localhost/v1");
  EXPECT_TRUE(request.headers().entries().empty());
}

TEST(TrustedLoopbackHeader, EachUrlOnOneThreadIsJudgedByItsOwnHost) {
  // One after another on this thread, as a worker sends its calls: an
  // answer kept for one origin never carries over to another.
  const std::vector<std::pair<std::string, bool>> urls = {
      {"http://127.0.0.1:8123/v1/a", true},
      {"http://127.0.0.1:8123/v1/b?limit=5", true},
      {"http://127.0.0.1.example.test/v1/a", false},
      {"http://127.0.0.1:8123#part", true},
      {"http://localhost:80@10.0.0.1/v1/a", false},
      {"http://localhost:80/v1/a", true},
      {"http://10.0.0.1\\v1", false},
      {"localhost/v1", false},
      {"http://[::1]:8123/v1/a", true},
  };
  for (const auto& [url, loopback] : urls) {
    const auto request =
        with_trusted_loopback_header_for_distribution(HttpRequest::get(url), DesktopDistribution::local_dev);
    EXPECT_EQ(request.headers().get("X-Tarvik-Requested-By").has_value(), loopback) << url;
  }
}

// ---- authentication -------------------------------------------------------------------------

class ControlPlaneAuth : public ::testing::Test {
 protected:
  // The reply is scripted before each test, so a test that expects nothing to be sent fails on the
  // peer's request list and not for want of an answer.
  void SetUp() override { peer_.on("POST", "/v2/tasks/run", reply_json(200, "{}")); }

  // The request as the peer saw it, or none when preparing it failed.
  Result<PeerRequest> send_prepared(AppState& state, Outcome outcome) {
    // The pointer is shared with the state: this function keeps its own copy so that it can ask
    // the refresher, after the request was prepared, how often and with what it was called.
    auto refresher = std::make_shared<ScriptedRefresher>(std::move(outcome));
    state.install_auth_refresher(refresher);
    auto request = with_control_plane_auth(state, HttpRequest::post(peer_.url("/v2/tasks/run")));
    // Checked before the early return below, so it holds for refused requests as well: preparing
    // one request asks for exactly one refresh, with no value for the first argument and false for
    // the second.
    EXPECT_EQ(refresher->calls(), 1);
    EXPECT_EQ(refresher->last_arguments(), std::make_pair(std::optional<std::string>(), false));
    // The error goes back as it is, so that a test can compare its text. Nothing has been sent by
    // then, which the callers check through peer_.
    if (!request) return std::move(request).error();
    const auto client = http_client_with_timeout(5s);
    EXPECT_TRUE(client);
    EXPECT_TRUE(client->send(*request));
    const auto seen = peer_.requests();
    EXPECT_FALSE(seen.empty());
    // back() on an empty vector is undefined, so a missing request gives an empty PeerRequest. The
    // EXPECT above has already recorded the failure in that case.
    return seen.empty() ? PeerRequest{} : seen.back();
  }

  HttpPeer peer_;
  AppState local_{"/out", DesktopDistribution::local_dev};
};

// The stored token and the refreshed one differ, which shows that the token in the outcome wins.
// The request was built without calling the empty-body helper, so the single zero length shows
// that with_control_plane_auth applies it too.
TEST_F(ControlPlaneAuth, ReadyTokenIsSentWithTheMarkerAndTheEmptyBody) {
  ASSERT_TRUE(local_.store_auth_session({.access_token = "stored"}));
  auto seen = send_prepared(local_, Outcome::TokenReady{.access_token = "fresh", .refreshed = true});
  ASSERT_TRUE(seen) << seen.error().message;
  EXPECT_EQ(seen->header("Authorization"), "Bearer fresh");
  EXPECT_EQ(seen->header("x-tarvik-requested-by"), "tarvik-desktop");
  EXPECT_THAT(values_of(*seen, "content-length"), testing::ElementsAre("0"));
}

// Being signed out is not a failure here. The request is still sent, with the marker but with no
// Authorization header at all, not an empty one.
TEST_F(ControlPlaneAuth, SignedOutGoesWithoutAuthorization) {
  auto seen = send_prepared(local_, Outcome::SignedOut{});
  ASSERT_TRUE(seen) << seen.error().message;
  EXPECT_EQ(seen->header("Authorization"), std::nullopt);
  EXPECT_EQ(seen->header("x-tarvik-requested-by"), "tarvik-desktop");
}

// The peer is on loopback in this test as well, so it is the distribution that withholds the
// marker. The bearer does not depend on it.
TEST_F(ControlPlaneAuth, EmployeeRequestsCarryNoMarker) {
  AppState employee("/out", DesktopDistribution::employee);
  auto seen = send_prepared(employee, Outcome::TokenReady{.access_token = "t"});
  ASSERT_TRUE(seen) << seen.error().message;
  EXPECT_EQ(seen->header("x-tarvik-requested-by"), std::nullopt);
  EXPECT_EQ(seen->header("Authorization"), "Bearer t");
}

TEST_F(ControlPlaneAuth, TerminalFailureSendsNothing) {
  // A token is stored so that there would be something to fall back on. A terminal failure must
  // not use it: the refresher's message becomes the error and the peer sees no request.
  ASSERT_TRUE(local_.store_auth_session({.access_token = "stored"}));
  auto seen = send_prepared(local_, Outcome::TerminalFailure{"desktop session refresh token is missing"});
  ASSERT_FALSE(seen);
  EXPECT_EQ(seen.error().message, "desktop session refresh token is missing");
  EXPECT_TRUE(peer_.requests().empty());
}

TEST_F(ControlPlaneAuth, NonTerminalFailureWarnsAndSendsTheStoredToken) {
  // The capture has to exist before the request is prepared, since the warning is written during
  // that step.
  test::LogCapture log;
  ASSERT_TRUE(local_.store_auth_session({.access_token = "stored-secret"}));
  auto seen = send_prepared(local_, Outcome::NonTerminalFailure{"failed to refresh desktop auth session: timed out"});
  ASSERT_TRUE(seen) << seen.error().message;
  EXPECT_EQ(seen->header("Authorization"), "Bearer stored-secret");

  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], testing::HasSubstr("WARN tarvik_brenvic::commands::control_plane_http: non-terminal desktop "
                                           "auth refresh failed before control-plane request "
                                           "error=\"failed to refresh desktop auth session: timed out\""));
  // The stored token is sent in the header but must stay out of the log line. It has its own
  // distinctive text so that this search cannot match anything else in the line.
  EXPECT_THAT(lines[0], testing::Not(testing::HasSubstr("stored-secret")));
}

// The fallback reads the stored session, finds none and sends the request without a token. A
// failed refresh alone does not stop a request unless it is terminal.
TEST_F(ControlPlaneAuth, NonTerminalFailureWhenSignedOutSendsNoToken) {
  test::LogCapture log;
  auto seen = send_prepared(local_, Outcome::NonTerminalFailure{"relay unreachable"});
  ASSERT_TRUE(seen) << seen.error().message;
  EXPECT_EQ(seen->header("Authorization"), std::nullopt);
}

TEST_F(ControlPlaneAuth, NonTerminalFailureWithABrokenSessionFails) {
  test::LogCapture log;
  // Makes the stored session unreadable. That is different from an absent one: the fallback then
  // ends in an error, where a signed-out state would have sent the request without a token.
  AppStateTestAccess::poison_auth_session(local_);
  auto seen = send_prepared(local_, Outcome::NonTerminalFailure{"failed to lock auth session state"});
  ASSERT_FALSE(seen);
  EXPECT_EQ(seen.error().message, "failed to lock auth session state");
  EXPECT_TRUE(peer_.requests().empty());
}

// ---- ids as path segments ------------------------------------------------------------------

TEST(PathSegment, EncodesWhatEndsASegmentAndKeepsTheRest) {
  struct Case {
    std::string id;
    std::string segment;
  };
  // Bytes are encoded one at a time, so the two UTF-8 bytes of "é" become %C3%A9. A percent sign
  // is encoded as well: "s%2F1" becomes "s%252F1", which a server decodes back to the id and not
  // to "s/1". The control characters need the explicit length 3, because a C string would end at
  // the leading zero byte. "." and ".." are escaped whole since URL handling would otherwise
  // resolve them and change the path.
  const std::vector<Case> cases = {
      {"abc-XYZ_0.9~", "abc-XYZ_0.9~"},
      {"", ""},
      // Kept: sub-delimiters, ":" and "@", brackets, "^" and "|".
      {"!$&'()*+,;=:@", "!$&'()*+,;=:@"},
      {"[a]^b|c", "[a]^b|c"},
      // Encoded: the set one segment must not hold as it is, in upper-case hex.
      {"\"#%/<>?\\`{}", "%22%23%25%2F%3C%3E%3F%5C%60%7B%7D"},
      {"a b", "a%20b"},
      {std::string("\x00\x01\x1f", 3), "%00%01%1F"},
      {"\x7f", "%7F"},
      {"caf\xc3\xa9", "caf%C3%A9"},
      {"s%2F1", "s%252F1"},
      // Dot segments are escaped whole; dots inside a longer id stay.
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"...", "..."},
      {"../x", "..%2Fx"},
      {"a.b", "a.b"},
  };
  for (const auto& c : cases) EXPECT_EQ(path_segment(c.id), c.segment) << c.id;
}

// The escaped mode changes the treatment of ":" and leaves the other rules alone: the final dot in
// "a b:/." stays, as the id as a whole is not a dot segment, while ".." is still escaped. The last
// line shows that colons are kept by default.
TEST(PathSegment, EscapesColonsOnlyWhenAsked) {
  EXPECT_EQ(path_segment("urn:uuid:1", SegmentColon::escaped), "urn%3Auuid%3A1");
  EXPECT_EQ(path_segment("a b:/.", SegmentColon::escaped), "a%20b%3A%2F.");
  EXPECT_EQ(path_segment("..", SegmentColon::escaped), "%2E%2E");
  EXPECT_EQ(path_segment("urn:uuid:1"), "urn:uuid:1");
}

TEST(PathSegment, ReachesTheServerAsOneSegmentUnchanged) {
  HttpPeer peer;
  const std::string id = "u@x:1=a&b+c|[d]^e'!$()*,; f/g?h#i";
  // Written out by hand, so the test does not check path_segment against itself. Four characters
  // change: the space, "/", "?" and "#" become %20, %2F, %3F and %23.
  const std::string segment = "u@x:1=a&b+c|[d]^e'!$()*,;%20f%2Fg%3Fh%23i";
  const auto client = http_client_with_timeout(5s);
  ASSERT_TRUE(client);
  auto reply = client->send(HttpRequest::get(peer.url("/v1/items/" + path_segment(id))));
  ASSERT_TRUE(reply) << reply.error().message;  // the peer's 404: nobody scripted the path
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The target is compared as it arrived, before any decoding. This shows that the client's own
  // URL handling neither encodes the segment a second time nor undoes the escapes.
  EXPECT_EQ(requests[0].target, "/v1/items/" + segment);
}

TEST(ControlPlaneAccessToken, IsTheStoredToken) {
  AppState state("/out", DesktopDistribution::employee);
  // Signed out is a success that holds no token, hence the dereference before the comparison. The
  // unreadable session at the end is an error, so callers can tell the two apart.
  EXPECT_EQ(*control_plane_access_token(state), std::nullopt);
  ASSERT_TRUE(state.store_auth_session({.access_token = "abc"}));
  EXPECT_EQ(*control_plane_access_token(state), "abc");
  AppStateTestAccess::poison_auth_session(state);
  EXPECT_EQ(control_plane_access_token(state).error().message, "failed to lock auth session state");
}

}  // namespace
}  // namespace tarvik::desktop
