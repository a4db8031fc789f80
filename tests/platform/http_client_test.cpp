#include "platform/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/process.h"
#include "support/eventually.h"
#include "support/http_peer.h"
#include "support/scoped_env.h"

namespace tarvik::platform {
namespace {

using namespace std::chrono_literals;
using test_support::HttpPeer;
using test_support::PeerTls;
using test_support::reply_json;
using test_support::reply_parts;
using test_support::reply_redirect;
using test_support::reply_status;
using test_support::reply_stream;
using test_support::reply_text;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using Clock = std::chrono::steady_clock;

class HttpClientTest : public ::testing::Test {
 protected:
  HttpResponse send_ok(const HttpRequest& request) {
    auto response = client.send(request);
    EXPECT_TRUE(response) << response.error().message << ": " << response.error().detail;
    if (!response) return HttpResponse(0, {}, "");
    return std::move(response).value();
  }
  test_support::PeerRequest only_request() {
    auto requests = peer.requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? test_support::PeerRequest{} : requests.front();
  }

  HttpPeer peer;
  HttpClient client = HttpClient::with_timeout(20s);
};

TEST_F(HttpClientTest, BodyFramingFollowsTheMethod) {
  const struct {
    HttpRequest request;
    const char* method;
    std::optional<std::string> content_length;
    std::string body;
  } cases[] = {
      // One connection for all, in an order where each request follows one
      // that framed its body otherwise: nothing may carry over.
      {HttpRequest::post(peer.url("/r")), "POST", "0", ""},  // body-less writes still say the body is empty
      {HttpRequest::get(peer.url("/r")), "GET", std::nullopt, ""},
      {HttpRequest::delete_(peer.url("/r")).json_text(R"({"ids":[1,2]})"), "DELETE", "13", R"({"ids":[1,2]})"},
      {HttpRequest::delete_(peer.url("/r")), "DELETE", std::nullopt, ""},
      {HttpRequest::put(peer.url("/r")).body(std::string("raw\0bytes", 9), "application/octet-stream"), "PUT", "9",
       std::string("raw\0bytes", 9)},
      {HttpRequest::patch(peer.url("/r")), "PATCH", "0", ""},
      {HttpRequest::put(peer.url("/r")), "PUT", "0", ""},
      // A GET may carry a body; the peer does not read a GET's body, its
      // length shows that it was sent.
      {HttpRequest::get(peer.url("/r")).json_text("false"), "GET", "5", ""},
      {HttpRequest::get(peer.url("/r")), "GET", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    peer.on(c.method, "/r", reply_status(204));
    EXPECT_EQ(send_ok(c.request).status(), 204);
  }
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  for (size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(cases[i].method);
    EXPECT_EQ(requests[i].method, cases[i].method);
    EXPECT_EQ(requests[i].header("Content-Length"), cases[i].content_length);
    EXPECT_EQ(requests[i].body, cases[i].body);
    EXPECT_EQ(requests[i].header("Transfer-Encoding"), std::nullopt);
    EXPECT_EQ(requests[i].header("Expect"), std::nullopt);
    EXPECT_EQ(requests[i].remote_port, requests[0].remote_port);
    // libcurl's form type must not appear on bodies that did not ask for it.
    if (cases[i].body.empty() && cases[i].content_length.value_or("0") == "0") {
      EXPECT_EQ(requests[i].header("Content-Type"), std::nullopt);
    }
  }
}

TEST_F(HttpClientTest, SendsTheClientsUserAgentOnlyWhenItHasOne) {
  peer.on("GET", "/r", reply_status(204));
  HttpClient named({.timeout = 20s, .user_agent = "tarvik-test/1.0"});
  ASSERT_TRUE(named.send(HttpRequest::get(peer.url("/r"))));
  ASSERT_TRUE(client.send(HttpRequest::get(peer.url("/r"))));
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("User-Agent"), "tarvik-test/1.0");
  EXPECT_EQ(requests[1].header("User-Agent"), std::nullopt);
}

TEST_F(HttpClientTest, SendsJsonAndFormBodiesWithTheirTypes) {
  peer.on("POST", "/token", reply_json(200, "{}"));
  struct Grant {
    std::string user;
    std::vector<std::string> scopes;
    static json::RecordSchema json_schema() {
      return json::record<Grant>("Grant").field("user", &Grant::user).field("scopes", &Grant::scopes);
    }
  };
  send_ok(HttpRequest::post(peer.url("/token")).json(Grant{"ada", {"read", "write"}}));
  send_ok(HttpRequest::post(peer.url("/token")).form({{"grant_type", "password"}, {"password", "p&ss w=rd"}}));

  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].body, R"({"user":"ada","scopes":["read","write"]})");
  EXPECT_EQ(requests[1].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[1].body, "grant_type=password&password=p%26ss+w%3Drd");
}

TEST_F(HttpClientTest, AppendsQueryPairsAfterAnyQueryTheUrlHas) {
  peer.on("GET", "/search", reply_status(200));
  const struct {
    std::string url;
    const char* target;
  } cases[] = {
      {peer.url("/search"), "/search?q=a+b%26c&lang=en&q=2"},
      {peer.url("/search?page=3"), "/search?page=3&q=a+b%26c&lang=en&q=2"},
      {peer.url("/search#top"), "/search?q=a+b%26c&lang=en&q=2"},
  };
  for (const auto& c : cases) send_ok(HttpRequest::get(c.url).query({{"q", "a b&c"}, {"lang", "en"}}).query({{"q", "2"}}));
  send_ok(HttpRequest::get(peer.url("/search?page=3")).query({}));

  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(requests[i].target, cases[i].target) << cases[i].url;
  EXPECT_EQ(requests.back().target, "/search?page=3");
}

TEST_F(HttpClientTest, QueryEscapesReachThePeerInUpperCase) {
  peer.on("GET", "/search", reply_status(200));
  send_ok(HttpRequest::get(peer.url("/search?page=%2f")).query({{"q", "=/\xC3\xA9 x"}}));
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The URL's own query stays as written; the pairs are the form encoder's.
  EXPECT_EQ(requests[0].target, "/search?page=%2f&q=%3D%2F%C3%A9+x");
}

TEST_F(HttpClientTest, SendsBearerBasicAndOtherHeaders) {
  peer.on("GET", "/me", reply_status(200));
  send_ok(HttpRequest::get(peer.url("/me")).bearer_auth("tok-123"));
  send_ok(HttpRequest::get(peer.url("/me")).basic_auth("client-id", "s3cr:t"));
  send_ok(HttpRequest::get(peer.url("/me")).header("X-Request-Id", "42").header("X-Request-Id", "43"));
  send_ok(HttpRequest::get(peer.url("/me")));

  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-123");
  EXPECT_EQ(requests[1].header("Authorization"), "Basic Y2xpZW50LWlkOnMzY3I6dA==");
  EXPECT_EQ(requests[2].header("Authorization"), std::nullopt);
  EXPECT_EQ(requests[2].header("X-Request-Id"), "42");
  EXPECT_EQ(std::count_if(requests[2].headers.begin(), requests[2].headers.end(),
                          [](const auto& h) { return h.first == "X-Request-Id"; }),
            2);
  EXPECT_EQ(requests[3].header("X-Request-Id"), std::nullopt);
}

TEST_F(HttpClientTest, RefusesHeadersThatWouldSplitTheRequest) {
  peer.on("GET", "/me", reply_status(200));
  // The text says why, never with the value, which may be a secret.
  const struct {
    HttpRequest request;
    std::string text;
  } cases[] = {
      {HttpRequest::get(peer.url("/me")).bearer_auth("tok\r\nX-Admin: 1"),
       "builder error: a line break or NUL in the value of header `Authorization`"},
      {HttpRequest::get(peer.url("/me")).header("X-A", "line\nbreak"),
       "builder error: a line break or NUL in the value of header `X-A`"},
      {HttpRequest::get(peer.url("/me")).header("Bad Name", "v"), "builder error: a header name that is not an HTTP token"},
      {HttpRequest::get(peer.url("/me")).header("", "v"), "builder error: a header name that is not an HTTP token"},
  };
  for (const auto& c : cases) {
    auto response = client.send(c.request);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message, c.text);
    EXPECT_EQ(response.error().kind, std::nullopt);
  }
  EXPECT_TRUE(peer.requests().empty());
}

TEST_F(HttpClientTest, RefusesUrlsThatAreNotHttp) {
  for (const std::string url : {"ftp://127.0.0.1/file", "file:///etc/passwd", "not a url", "127.0.0.1/x"}) {
    for (const auto& request : {HttpRequest::get(url), HttpRequest::get(url).query({{"a", "b"}})}) {
      auto response = client.send(request);
      ASSERT_FALSE(response) << url;
      EXPECT_EQ(response.error().message, "builder error: URL without http or https scheme")
          << url << ": " << response.error().detail;
    }
  }
}

TEST_F(HttpClientTest, ResponsesCarryStatusTextHeadersAndBody) {
  peer.on("GET", "/teapot",
          reply_text(418, "short and stout").with_header("X-Multi", "one").with_header("X-Multi", "two"));
  peer.on("GET", "/gone", reply_status(204));
  peer.on("GET", "/odd", reply_json(599, R"({"error":"odd"})"));

  auto teapot = send_ok(HttpRequest::get(peer.url("/teapot")));
  EXPECT_EQ(teapot.status_text(), "418 I'm a teapot");
  EXPECT_FALSE(teapot.is_success());
  EXPECT_EQ(teapot.headers().get("content-type"), "text/plain; charset=utf-8");
  EXPECT_THAT(teapot.headers().get_all("x-multi"), ElementsAre("one", "two"));
  EXPECT_EQ(*teapot.text(), "short and stout");

  auto gone = send_ok(HttpRequest::get(peer.url("/gone")));
  EXPECT_EQ(gone.status_text(), "204 No Content");
  EXPECT_TRUE(gone.is_success());
  EXPECT_EQ(gone.bytes(), "");

  // The reason comes from the code, not from what the server wrote.
  EXPECT_EQ(send_ok(HttpRequest::get(peer.url("/odd"))).status_text(), "599 <unknown status code>");
  EXPECT_EQ(send_ok(HttpRequest::get(peer.url("/unscripted"))).status_text(), "404 Not Found");
}

TEST_F(HttpClientTest, InvalidUtf8BodyFailsAsTextButNotAsBytes) {
  peer.on("GET", "/latin1", reply_text(200, "caf\xe9", "text/plain"));
  auto response = send_ok(HttpRequest::get(peer.url("/latin1")));
  EXPECT_EQ(response.bytes(), "caf\xe9");
  ASSERT_FALSE(response.text());
  EXPECT_EQ(response.text().error().message, "error decoding response body");
}

TEST_F(HttpClientTest, ReusesItsConnectionAcrossCalls) {
  peer.on("GET", "/ping", reply_json(200, "{}"));
  for (int i = 0; i < 3; ++i) send_ok(HttpRequest::get(peer.url("/ping")));
  HttpClient other = HttpClient::with_timeout(20s);
  ASSERT_TRUE(other.send(HttpRequest::get(peer.url("/ping"))));

  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1].remote_port, requests[0].remote_port);
  EXPECT_EQ(requests[2].remote_port, requests[0].remote_port);
  EXPECT_NE(requests[3].remote_port, requests[0].remote_port);
}

class HttpRedirectTest : public HttpClientTest {
 protected:
  // /hop/0 → /hop/1 → … → /hop/{hops}, which answers "arrived".
  void script_hops(int hops) {
    for (int i = 0; i < hops; ++i)
      peer.on("GET", fmt::format("/hop/{}", i), reply_redirect(302, fmt::format("/hop/{}", i + 1)));
    peer.on("GET", fmt::format("/hop/{}", hops), reply_text(200, "arrived"));
  }
};

TEST_F(HttpRedirectTest, FollowsUpToTenByDefault) {
  script_hops(10);
  auto response = send_ok(HttpRequest::get(peer.url("/hop/0")));
  EXPECT_EQ(response.status(), 200);
  EXPECT_EQ(*response.text(), "arrived");
  EXPECT_EQ(peer.requests().size(), 11u);
}

TEST_F(HttpRedirectTest, FailsOnTheEleventh) {
  script_hops(11);
  auto response = client.send(HttpRequest::get(peer.url("/hop/0")));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message, "error following redirect for url (" + peer.url("/hop/0") + ")");
  EXPECT_EQ(response.error().kind, std::nullopt);
  EXPECT_EQ(peer.requests().size(), 11u);
}

TEST_F(HttpRedirectTest, AClientWithoutRedirectsReturnsTheRedirect) {
  script_hops(1);
  HttpClient direct(HttpClientOptions{.timeout = 20s, .max_redirects = 0});
  auto response = direct.send(HttpRequest::get(peer.url("/hop/0")));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status_text(), "302 Found");
  EXPECT_EQ(response->headers().get("Location"), "/hop/1");
  EXPECT_EQ(peer.requests().size(), 1u);
}

TEST_F(HttpRedirectTest, NeverFollowsToAnotherScheme) {
  peer.on("GET", "/away", reply_redirect(302, "file:///etc/passwd"));
  auto response = client.send(HttpRequest::get(peer.url("/away")));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message, "error following redirect for url (" + peer.url("/away") + ")");
}

// Origin-bound headers go along a redirect within the origin and stay
// behind, with the credentials, when one leaves it; method and body follow
// the redirect's status as libcurl's own following does.
TEST(HttpRedirectOrigin, OriginBoundHeadersStayWithTheOrigin) {
  HttpPeer home;
  HttpPeer away;
  home.on("POST", "/same", reply_redirect(307, "/landed"));
  home.on("POST", "/landed", reply_text(200, "home"));
  home.on("POST", "/leave", reply_redirect(302, away.url("/landed")));
  home.on("PUT", "/leave-kept", reply_redirect(308, away.url("/landed")));
  home.on("GET", "/chain", reply_redirect(301, "/leave-get"));
  home.on("GET", "/leave-get", reply_redirect(303, away.url("/landed")));
  away.on("GET", "/landed", reply_text(200, "away"));
  away.on("PUT", "/landed", reply_text(200, "away"));
  const HttpClient client(HttpClientOptions{.timeout = 5s, .origin_bound_headers = {"X-Trust"}});
  const auto send = [&](HttpRequest request) {
    auto response = client.send(request.header("x-trust", "marker").header("X-Other", "o").bearer_auth("secret"));
    EXPECT_TRUE(response) << response.error().message << ": " << response.error().detail;
    return response ? response->bytes() : std::string();
  };

  EXPECT_EQ(send(HttpRequest::post(home.url("/same")).json_text(R"({"a":1})")), "home");
  auto seen = home.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].body, R"({"a":1})");
  EXPECT_EQ(seen[1].header("X-Trust"), "marker");
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer secret");

  EXPECT_EQ(send(HttpRequest::post(home.url("/leave")).json_text(R"({"a":1})")), "away");
  EXPECT_EQ(send(HttpRequest::put(home.url("/leave-kept")).json_text(R"({"b":2})")), "away");
  EXPECT_EQ(send(HttpRequest::get(home.url("/chain"))), "away");
  seen = away.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].body, "");
  EXPECT_EQ(seen[1].method, "PUT");
  EXPECT_EQ(seen[1].body, R"({"b":2})");
  EXPECT_EQ(seen[2].method, "GET");
  for (const auto& request : seen) {
    EXPECT_EQ(request.header("X-Trust"), std::nullopt) << request.method;
    EXPECT_EQ(request.header("Authorization"), std::nullopt) << request.method;
    EXPECT_EQ(request.header("X-Other"), "o") << request.method;
  }
  EXPECT_EQ(home.requests().size(), 6u);
}

// Whoever follows a request's redirects, libcurl or the transfer itself, is
// chosen again for each request on a kept connection.
TEST(HttpRedirectOrigin, EachRequestOnAKeptConnectionFollowsAsItsOwnHeadersSay) {
  HttpPeer home;
  HttpPeer away;
  home.on("GET", "/leave", reply_redirect(302, away.url("/landed")));
  away.on("GET", "/landed", reply_text(200, "away"));
  const HttpClient client(HttpClientOptions{.timeout = 5s, .origin_bound_headers = {"X-Trust"}});
  const bool carries_trust[] = {false, true, false, true};
  for (const bool trust : carries_trust) {
    HttpRequest request = HttpRequest::get(home.url("/leave"));
    if (trust) request.header("X-Trust", "marker");
    auto response = client.send(request);
    ASSERT_TRUE(response) << response.error().message << ": " << response.error().detail;
    EXPECT_EQ(response->bytes(), "away") << trust;
  }
  const auto left = home.requests();
  ASSERT_EQ(left.size(), std::size(carries_trust));
  for (const auto& request : left) EXPECT_EQ(request.remote_port, left[0].remote_port);
  const auto landed = away.requests();
  ASSERT_EQ(landed.size(), std::size(carries_trust));
  for (const auto& request : landed) EXPECT_EQ(request.header("X-Trust"), std::nullopt);
}

TEST(HttpRedirectOrigin, FollowingItselfStillStopsAfterTenAndAtOtherSchemes) {
  HttpPeer peer;
  for (int i = 0; i < 11; ++i)
    peer.on("GET", fmt::format("/hop/{}", i), reply_redirect(302, fmt::format("/hop/{}", i + 1)));
  peer.on("GET", "/away", reply_redirect(302, "file:///etc/passwd"));
  const HttpClient client(HttpClientOptions{.timeout = 5s, .origin_bound_headers = {"X-Trust"}});
  for (const char* path : {"/hop/0", "/away"}) {
    auto response = client.send(HttpRequest::get(peer.url(path)).header("X-Trust", "m"));
    ASSERT_FALSE(response) << path;
    EXPECT_EQ(response.error().message, "error following redirect for url (" + peer.url(path) + ")");
  }
  EXPECT_EQ(peer.requests().size(), 12u);
}

struct TimeoutCase {
  const char* name;
  test_support::Reply reply;
  // Before the response head a time-out is a failed send naming the URL.
  bool before_head = false;
};

class HttpTimeoutTest : public ::testing::TestWithParam<TimeoutCase> {};

// The time-out covers the whole exchange, whichever part is slow.
TEST_P(HttpTimeoutTest, EndsTheCallWithItsText) {
  HttpPeer peer;
  peer.on("GET", "/slow", GetParam().reply);
  const HttpClient client = HttpClient::with_timeout(300ms);
  const auto start = Clock::now();
  auto response = client.send(HttpRequest::get(peer.url("/slow")));
  const auto elapsed = Clock::now() - start;
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message, GetParam().before_head ? "error sending request for url (" + peer.url("/slow") + ")"
                                                             : "request or response body error");
  EXPECT_EQ(response.error().kind, ErrorKind::timeout);
  EXPECT_GE(elapsed, 290ms);
  EXPECT_LT(elapsed, 1500ms);
}

INSTANTIATE_TEST_SUITE_P(
    Phases, HttpTimeoutTest,
    ::testing::Values(TimeoutCase{"BeforeHeaders", reply_json(200, "{}").after(5s), true},
                      TimeoutCase{"MidBody", reply_parts(200, {"{\"a\":", "1}"}, "application/json").with_gaps(5s)},
                      TimeoutCase{"BetweenChunks", reply_stream({"{}\n", "{}\n"}).with_gaps(5s)},
                      TimeoutCase{"BeforeTheEnd", reply_stream({"{}\n"}).held_open(5s)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpTimeout, SlowButInTimeSucceeds) {
  HttpPeer peer;
  peer.on("GET", "/slow", reply_parts(200, {"ab", "cd"}, "text/plain").after(100ms).with_gaps(100ms));
  const HttpClient client = HttpClient::with_timeout(2s);
  auto response = client.send(HttpRequest::get(peer.url("/slow")));
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->bytes(), "abcd");
}

TEST(HttpTimeout, AZeroTimeOutIsNotNone) {
  HttpPeer peer;
  peer.on("GET", "/slow", reply_json(200, "{}").after(5s));
  const auto start = Clock::now();
  auto response = HttpClient::with_timeout(0ms).send(HttpRequest::get(peer.url("/slow")));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, ErrorKind::timeout);
  EXPECT_LT(Clock::now() - start, 1s);
}

TEST_F(HttpClientTest, ABodyBrokenOffIsABodyFailure) {
  peer.on("GET", "/cut", reply_parts(200, {R"({"items":[)"}, "application/json").broken_off());
  peer.on("GET", "/cut-stream", reply_stream({"{}\n"}).broken_off());
  for (const char* path : {"/cut", "/cut-stream"}) {
    auto response = client.send(HttpRequest::get(peer.url(path)));
    ASSERT_FALSE(response) << path;
    EXPECT_EQ(response.error().message, "request or response body error") << path;
    EXPECT_EQ(response.error().kind, ErrorKind::body) << path;
  }
}

// A port that was just free: nothing listens on it.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

TEST(HttpConnect, ARefusedConnectionIsASendingFailure) {
  const HttpClient client = HttpClient::with_timeout(5s);
  const std::string url = fmt::format("http://127.0.0.1:{}/", closed_port());
  auto response = client.send(HttpRequest::get(url));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message, "error sending request for url (" + url + ")");
  EXPECT_EQ(response.error().kind, ErrorKind::connect);
}

// Each kind of failure in one line: the kind, and the URL (with its query,
// without credentials) only for a failed send or redirect.
TEST(HttpFailureText, NamesTheKindAndForASendTheUrl) {
  HttpPeer peer;
  peer.on("GET", "/slow", reply_json(200, "{}").after(5s));
  peer.on("GET", "/slow-body", reply_parts(200, {"{", "}"}, "application/json").with_gaps(5s));
  peer.on("GET", "/cut", reply_parts(200, {"{"}, "application/json").broken_off());
  peer.on("GET", "/loop", reply_redirect(302, "/loop"));
  const std::string closed = fmt::format("http://127.0.0.1:{}", closed_port());
  const struct {
    const char* name;
    HttpRequest request;
    std::string text;
    std::optional<ErrorKind> kind;
  } cases[] = {
      {"refused", HttpRequest::get(closed + "/a"), "error sending request for url (" + closed + "/a)",
       ErrorKind::connect},
      {"query shown", HttpRequest::get(closed + "/a?x=1").query({{"q", "a b"}}),
       "error sending request for url (" + closed + "/a?x=1&q=a+b)", ErrorKind::connect},
      {"credentials left out", HttpRequest::get("http://user:s3cret@" + closed.substr(7) + "/a"),
       "error sending request for url (" + closed + "/a)", ErrorKind::connect},
      {"time-out before the head", HttpRequest::get(peer.url("/slow")),
       "error sending request for url (" + peer.url("/slow") + ")", ErrorKind::timeout},
      {"time-out in the body", HttpRequest::get(peer.url("/slow-body")), "request or response body error",
       ErrorKind::timeout},
      {"body broken off", HttpRequest::get(peer.url("/cut")), "request or response body error", ErrorKind::body},
      {"too many redirects", HttpRequest::get(peer.url("/loop")),
       "error following redirect for url (" + peer.url("/loop") + ")", std::nullopt},
      {"long URL cut", HttpRequest::get(closed + "/" + std::string(300, 'p')).query({{"q", std::string(300, 'q')}}),
       "error sending request for url (" + (closed + "/" + std::string(300, 'p')).substr(0, 200) + "...)",
       ErrorKind::connect},
      {"bad URL", HttpRequest::get("http://exa mple.test/"),
       "builder error: URL using bad/illegal format or missing URL", std::nullopt},
      {"no scheme", HttpRequest::get("127.0.0.1/a"), "builder error: URL without http or https scheme", std::nullopt},
      {"bad header", HttpRequest::get(peer.url("/slow")).header("X-Token", "a\r\nb"),
       "builder error: a line break or NUL in the value of header `X-Token`", std::nullopt},
  };
  const HttpClient client = HttpClient::with_timeout(300ms);
  for (const auto& c : cases) {
    auto response = client.send(c.request);
    ASSERT_FALSE(response) << c.name;
    EXPECT_EQ(response.error().message, c.text) << c.name << ": " << response.error().detail;
    EXPECT_EQ(response.error().kind, c.kind) << c.name;
    EXPECT_THAT(response.error().message, ::testing::Not(HasSubstr("s3cret"))) << c.name;
  }
}

TEST(HttpFailureText, ABodyThatIsNotTextIsADecodingFailure) {
  HttpPeer peer;
  peer.on("GET", "/latin1", reply_text(200, "caf\xe9", "text/plain"));
  auto response = HttpClient::with_timeout(5s).send(HttpRequest::get(peer.url("/latin1")));
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->text().error().message, "error decoding response body");
}

TEST(HttpCancel, AbandonsASlowCallSoonAfterTheTokenFires) {
  HttpPeer peer;
  peer.on("GET", "/slow", reply_json(200, "{}").after(10s));
  const HttpClient client = HttpClient::with_timeout(20s);
  CancellationToken cancel;
  Clock::time_point fired;
  std::thread firer([&] {
    peer.wait_for_requests(1, 5s);
    fired = Clock::now();
    cancel.cancel();
  });
  auto response = client.send(HttpRequest::get(peer.url("/slow")), cancel);
  const auto returned = Clock::now();
  firer.join();
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message, "request cancelled");
  EXPECT_EQ(response.error().kind, ErrorKind::cancelled);
  EXPECT_LT(returned - fired, 100ms);

  // A token that has fired already stops the call before it is sent.
  auto again = client.send(HttpRequest::get(peer.url("/slow")), cancel);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, ErrorKind::cancelled);
  EXPECT_EQ(peer.requests().size(), 1u);
}

TEST(HttpConcurrency, SixtyFourBlockedCallsLeaveRoomForAFastOne) {
  CancellationToken release;  // outlives the peer, whose handlers wait on it
  HttpPeer peer;
  peer.on("GET", "/slow", [&](const test_support::PeerRequest&) {
    release.wait_for(10s);
    return reply_json(200, R"({"slow":true})");
  });
  peer.on("GET", "/fast", reply_json(200, R"({"fast":true})"));

  const HttpClient busy = HttpClient::with_timeout(20s);
  std::atomic<int> succeeded{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 64; ++i)
    callers.emplace_back([&] {
      auto response = busy.send(HttpRequest::get(peer.url("/slow")));
      if (response && *response->text() == R"({"slow":true})") ++succeeded;
    });
  const bool all_in_flight = peer.wait_for_requests(64, 10s);

  const HttpClient other = HttpClient::with_timeout(20s);
  for (const HttpClient* client : {&other, &busy}) {
    const auto start = Clock::now();
    auto fast = client->send(HttpRequest::get(peer.url("/fast")));
    EXPECT_LT(Clock::now() - start, 1s);
    ASSERT_TRUE(fast) << fast.error().message;
    EXPECT_EQ(fast->status(), 200);
  }
  EXPECT_EQ(succeeded, 0);  // the slow ones were still waiting

  release.cancel();
  for (auto& caller : callers) caller.join();
  EXPECT_TRUE(all_in_flight);
  EXPECT_EQ(succeeded, 64);
}

TEST(HttpConcurrency, ParallelCallersEachGetTheirOwnBodyOverKeptConnections) {
  HttpPeer peer;
  peer.on("GET", "/echo",
          [](const test_support::PeerRequest& request) { return reply_text(200, request.target); });
  const HttpClient client = HttpClient::with_timeout(20s);
  constexpr int callers = 32, calls = 20;
  std::atomic<int> own_bodies{0};
  std::vector<std::thread> threads;
  for (int caller = 0; caller < callers; ++caller)
    threads.emplace_back([&, caller] {
      for (int call = 0; call < calls; ++call) {
        const std::string target = fmt::format("/echo?caller={}&call={}", caller, call);
        auto response = client.send(HttpRequest::get(peer.url(target)));
        if (response && response->bytes() == target) ++own_bodies;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(own_bodies, callers * calls);

  // Kept and used again: a caller that finds no idle slot in the shards it
  // looked at while another is being given back may open one more.
  std::set<int> ports;
  for (const auto& request : peer.requests()) ports.insert(request.remote_port);
  EXPECT_LT(ports.size(), static_cast<std::size_t>(2 * callers)) << "connections were opened again instead of kept";
}

TEST(HttpProxy, ComesFromTheEnvironment) {
  HttpPeer proxy;
  // A proxy is asked for the whole URL.
  proxy.on("GET", "http://feeds.example.test/feed", reply_text(200, "via proxy"));
  test_support::ScopedEnv http_proxy("http_proxy", proxy.url(""));
  test_support::ScopedEnv no_proxy("no_proxy", std::nullopt);
  test_support::ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
  const HttpClient client = HttpClient::with_timeout(5s);

  auto response = client.send(HttpRequest::get("http://feeds.example.test/feed?x=1"));
  ASSERT_TRUE(response) << response.error().message << ": " << response.error().detail;
  EXPECT_EQ(*response->text(), "via proxy");
  const auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "http://feeds.example.test/feed?x=1");
  EXPECT_EQ(requests[0].header("Host"), "feeds.example.test");
}

class HttpTlsTest : public ::testing::Test {
 protected:
  HttpPeer peer{PeerTls{{"oauth2.example.test"}}};
};

TEST_F(HttpTlsTest, ServesAFixedHostThroughARouteAndTheTestAuthority) {
  peer.on("POST", "/token", reply_json(200, R"({"access_token":"t"})"));
  const HttpClient client(HttpClientOptions{.timeout = 5s,
                                            .ca_bundle_path = peer.ca_bundle_path(),
                                            .routes = {peer.route("oauth2.example.test", 443)}});
  auto response = client.send(HttpRequest::post("https://oauth2.example.test/token").form({{"code", "c"}}));
  ASSERT_TRUE(response) << response.error().message << ": " << response.error().detail;
  EXPECT_EQ(*response->text(), R"({"access_token":"t"})");
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Host"), "oauth2.example.test");
  EXPECT_EQ(requests[0].body, "code=c");
}

TEST_F(HttpTlsTest, RefusesAnUntrustedOrMisnamedPeer) {
  peer.on("GET", "/", reply_status(200));
  const struct {
    const char* name;
    HttpClientOptions options;
    const char* url;
  } cases[] = {
      {"untrusted", {.timeout = 5s, .routes = {peer.route("oauth2.example.test", 443)}},
       "https://oauth2.example.test/"},
      {"misnamed",
       {.timeout = 5s, .ca_bundle_path = peer.ca_bundle_path(), .routes = {peer.route("other.example.test", 443)}},
       "https://other.example.test/"},
  };
  for (const auto& c : cases) {
    auto response = HttpClient(c.options).send(HttpRequest::get(c.url));
    ASSERT_FALSE(response) << c.name;
    EXPECT_EQ(response.error().message, fmt::format("error sending request for url ({})", c.url)) << c.name;
    EXPECT_EQ(response.error().kind, ErrorKind::tls) << c.name << ": " << response.error().detail;
  }
  EXPECT_TRUE(peer.requests().empty());
}

}  // namespace
}  // namespace tarvik::platform

namespace tarvik::platform {
namespace {

TEST(HttpClientBodyLimit, AcceptsExactlyTheLimitAndStopsAtTheByteBeyondIt) {
  HttpPeer peer;
  peer.on("GET", "/declared-at", test_support::reply_text(200, "0123456789"));
  peer.on("GET", "/declared-over", test_support::reply_text(200, "0123456789A"));
  peer.on("GET", "/chunked-at", test_support::reply_stream({"01234", "56789"}, "text/plain"));
  peer.on("GET", "/chunked-over", test_support::reply_stream({"01234", "56789", "A"}, "text/plain"));
  const HttpClient client(HttpClientOptions{.timeout = std::chrono::seconds(20), .max_body_bytes = 10});
  for (const char* path : {"/declared-at", "/chunked-at"}) {
    auto response = client.send(HttpRequest::get(peer.url(path)));
    ASSERT_TRUE(response) << path << ": " << response.error().message;
    EXPECT_EQ(response->bytes(), "0123456789") << path;
  }
  for (const char* path : {"/declared-over", "/chunked-over"}) {
    auto response = client.send(HttpRequest::get(peer.url(path)));
    ASSERT_FALSE(response) << path;
    EXPECT_EQ(response.error().message, "request or response body error: the reply body is larger than 10 bytes")
        << path;
    EXPECT_EQ(response.error().kind, ErrorKind::body) << path;
  }
  // Without a limit the longer bodies are read whole.
  const HttpClient unlimited = HttpClient::with_timeout(std::chrono::seconds(20));
  auto response = unlimited.send(HttpRequest::get(peer.url("/chunked-over")));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->bytes(), "0123456789A");
}

// What a long body's follower was told, in order.
struct RecordedFollower final : BodyFollower {
  std::size_t began_bytes = 0;
  int begun = 0;
  std::chrono::steady_clock::time_point began_at;
  std::vector<std::string> arrivals;  // the body so far, each time
  bool moved = false;                 // a view not in the first one's buffer
  std::optional<bool> ended_whole;
  bool arrived_after_end = false;
  const char* buffer = nullptr;

  void began(std::size_t bytes) override {
    ++begun;
    began_bytes = bytes;
    began_at = std::chrono::steady_clock::now();
  }
  void arrived(std::string_view so_far) override {
    if (ended_whole) arrived_after_end = true;
    if (buffer == nullptr) buffer = so_far.data();
    moved = moved || so_far.data() != buffer;
    arrivals.emplace_back(so_far);
  }
  void ended(bool whole) override { ended_whole = whole; }
};

// The follower is told once the head declares the length, while the rest of
// the body is still on its way, then of the body as it grows in one buffer,
// then of its end, whole or broken off; never of a shorter or undeclared
// length.
TEST(HttpLongBody, TheFollowerIsToldOfADeclaredLongBodyAsItArrives) {
  using namespace std::chrono_literals;
  HttpPeer peer;
  peer.on("GET", "/declared", test_support::reply_parts(200, {"01234", "56789"}, "text/plain").with_gaps(400ms));
  peer.on("GET", "/chunked", test_support::reply_stream({"01234", "56789"}, "text/plain"));
  peer.on("GET", "/cut", test_support::reply_parts(200, {"01234"}, "text/plain").broken_off());
  const struct {
    const char* path;
    std::size_t from_bytes;
    bool told;
    bool whole;
  } cases[] = {{"/declared", 10, true, true},
               {"/declared", 1, true, true},
               {"/declared", 11, false, false},
               {"/chunked", 1, false, false},
               {"/cut", 1, true, false}};
  const HttpClient client = HttpClient::with_timeout(std::chrono::seconds(20));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " from " + std::to_string(c.from_bytes));
    const auto follower = std::make_shared<RecordedFollower>();
    auto response = client.send(HttpRequest::get(peer.url(c.path)).on_long_body(c.from_bytes, follower));
    const auto read = std::chrono::steady_clock::now();
    if (!c.told) {
      ASSERT_TRUE(response) << response.error().message;
      EXPECT_EQ(follower->begun, 0);
      EXPECT_TRUE(follower->arrivals.empty());
      EXPECT_FALSE(follower->ended_whole);
      continue;
    }
    EXPECT_EQ(follower->begun, 1);
    ASSERT_TRUE(follower->ended_whole.has_value());
    EXPECT_EQ(*follower->ended_whole, c.whole);
    EXPECT_FALSE(follower->arrived_after_end);
    EXPECT_FALSE(follower->moved);
    ASSERT_FALSE(follower->arrivals.empty());
    for (std::size_t i = 1; i < follower->arrivals.size(); ++i)
      EXPECT_TRUE(follower->arrivals[i].starts_with(follower->arrivals[i - 1]));
    if (!c.whole) {
      EXPECT_FALSE(response);
      EXPECT_EQ(follower->arrivals.back(), "01234");
      continue;
    }
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->bytes(), "0123456789");
    EXPECT_EQ(follower->began_bytes, 10u);
    EXPECT_EQ(follower->arrivals.back(), "0123456789");
    // The second part comes 400 ms after the head.
    EXPECT_GT(read - follower->began_at, 200ms);
  }
}

// A client that keeps to the origin hands a redirect elsewhere back as it is,
// whatever its status, and sends nothing there; within the origin it follows
// as ever, method and body kept on a 307.
TEST(HttpRedirectOrigin, AClientKeptToItsOriginReturnsARedirectElsewhere) {
  HttpPeer home;
  HttpPeer away("127.0.0.2");  // another host, so another origin
  away.on("GET", "/landed", reply_json(200, "{}"));
  away.on("POST", "/landed", reply_json(200, "{}"));
  home.on("POST", "/repost", reply_redirect(307, away.url("/landed")));
  home.on("GET", "/found", reply_redirect(302, away.url("/landed")));
  home.on("GET", "/other-port", reply_redirect(302, "http://127.0.0.1:" + std::to_string(away.port()) + "/landed"));
  home.on("POST", "/same", reply_redirect(307, "/landed"));
  home.on("POST", "/landed", reply_text(200, "home"));
  const HttpClient client(HttpClientOptions{.timeout = 5s, .follow_cross_origin_redirects = false});

  const struct {
    HttpRequest request;
    std::string status;
  } elsewhere[] = {
      {HttpRequest::post(home.url("/repost")).json_text(R"({"secret":1})"), "307 Temporary Redirect"},
      {HttpRequest::get(home.url("/found")), "302 Found"},
      {HttpRequest::get(home.url("/other-port")), "302 Found"},
  };
  for (const auto& c : elsewhere) {
    auto response = client.send(c.request);
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status_text(), c.status) << c.request.url();
  }
  EXPECT_TRUE(away.requests().empty());

  auto same = client.send(HttpRequest::post(home.url("/same")).json_text(R"({"a":1})"));
  ASSERT_TRUE(same) << same.error().message;
  EXPECT_EQ(same->bytes(), "home");
  const auto seen = home.requests();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[4].method, "POST");
  EXPECT_EQ(seen[4].body, R"({"a":1})");
}

// A URL over the limit is refused before anything is sent, saying why;
// one at the limit goes out.
TEST(HttpFailureText, AUrlOverTheLimitIsRefusedNamingWhy) {
  HttpPeer peer;
  const HttpClient client = HttpClient::with_timeout(5s);
  const std::string base = peer.url("/a");
  const std::string text = "builder error: URL longer than 65536 bytes";
  const HttpRequest refused[] = {
      HttpRequest::get(base + "/" + std::string(max_url_bytes, 'i')),
      HttpRequest::get(base).query({{"q", std::string(max_url_bytes, 'q')}}),
  };
  for (const auto& request : refused) {
    auto response = client.send(request);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message, text);
  }
  EXPECT_TRUE(peer.requests().empty());
  auto at_limit = client.send(HttpRequest::get(base + "?" + std::string(max_url_bytes - base.size() - 1, 'q')));
  ASSERT_TRUE(at_limit) << at_limit.error().message;
  EXPECT_EQ(at_limit->status(), 414);  // sent: the peer's own, shorter limit answers it
}

// Past max_requests_in_flight() of the whole process a call waits for one to
// end: within its time-out it fails as a send that ran out of time, having
// sent nothing; once one ends the next goes out.
TEST(HttpConcurrency, CallsBeyondTheProcessBoundWaitForAFreeConnection) {
  raise_open_file_limit();  // the peer's side of every connection is here too
  const std::size_t bound = max_requests_in_flight();
  CancellationToken release;
  HttpPeer peer;
  peer.on("GET", "/held", [&](const test_support::PeerRequest&) {
    release.wait_for(30s);
    return reply_text(200, "held");
  });
  peer.on("GET", "/next", reply_text(200, "next"));
  std::atomic<int> held_ok{0};
  std::vector<std::thread> callers;
  for (std::size_t i = 0; i < bound; ++i)
    callers.emplace_back([&, i] {
      // A client each, as the control plane's calls have.
      const HttpClient own = HttpClient::with_timeout(60s);
      auto response = own.send(HttpRequest::get(peer.url("/held?n=" + std::to_string(i))));
      if (response && response->bytes() == "held") ++held_ok;
    });
  ASSERT_TRUE(peer.wait_for_requests(bound, 30s));

  const HttpClient late = HttpClient::with_timeout(200ms);
  auto waited = late.send(HttpRequest::get(peer.url("/next")));
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().kind, ErrorKind::timeout);
  EXPECT_EQ(waited.error().message, "error sending request for url (" + peer.url("/next") + ")");
  EXPECT_EQ(waited.error().detail, fmt::format("none of the {} connections came free in time", bound));
  CancellationToken cancel;
  cancel.cancel();
  auto cancelled = HttpClient::with_timeout(60s).send(HttpRequest::get(peer.url("/next")), cancel);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, ErrorKind::cancelled);
  EXPECT_EQ(peer.requests().size(), bound);

  std::optional<HttpResult<HttpResponse>> next;
  std::thread waiting([&] { next = HttpClient::with_timeout(60s).send(HttpRequest::get(peer.url("/next"))); });
  release.cancel();
  waiting.join();
  for (auto& caller : callers) caller.join();
  ASSERT_TRUE(next && *next) << (next ? next->error().message : "");
  EXPECT_EQ((*next)->bytes(), "next");
  EXPECT_EQ(held_ok, static_cast<int>(bound));
}

// A client that keeps its connection longer than the peer lives (as the
// application state's kept clients do) does not hold up the peer's end.
TEST(HttpPeerEnd, EndsTheIdleConnectionsOfClientsThatOutliveIt) {
  for (const bool tls : {false, true}) {
    std::optional<HttpPeer> peer;
    if (tls)
      peer.emplace(PeerTls{});
    else
      peer.emplace();
    const HttpClient client(
        HttpClientOptions{.timeout = 5s, .ca_bundle_path = tls ? peer->ca_bundle_path() : std::string()});
    peer->on("GET", "/ping", reply_json(200, "{}"));
    ASSERT_TRUE(client.send(HttpRequest::get(peer->url("/ping")))) << tls;
    const auto started = Clock::now();
    peer.reset();  // the client still keeps its connection
    EXPECT_LT(Clock::now() - started, 1s) << tls;
  }
}

}  // namespace
}  // namespace tarvik::platform
