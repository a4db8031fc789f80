// The local flow's callback listener, with raw requests from a socket as a
// browser sends them.

#include "desktop/connectors/google/connector/callback_listener.h"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "support/loopback_client.h"

namespace tarvik::desktop::connectors::google {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::StartsWith;
using Next = CallbackJudgement::Next;

using test_support::connect_to_loopback;

// Checks the listener that waits for Google's redirect at three depths: the whole wait over a real
// socket, the verdict on one request given as text, and the page the browser is shown. For the
// socket tests a listener is bound, its port noted, and the listener moved into a task that runs
// the wait; the test then plays the browser and takes the result from the future. A stray request
// leaves the wait running, while a code, a refusal, a cancel or the deadline ends it.
std::string send_request(std::uint16_t port, std::string_view request) {
  return test_support::loopback_exchange(port, {std::string(request)});
}

std::string get(std::string_view target) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n";
}

// The body of a reply, after its head.
std::string body_of(const std::string& answer) { return answer.substr(answer.find("\r\n\r\n") + 4); }

class CallbackWait : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bound = platform::LoopbackListener::bind(google_callback_texts());
    ASSERT_TRUE(bound) << bound.error().message;
    port_ = bound->port();
    // The port must be read before the listener is moved into the task, which owns it from here
    // on; mutable lets the lambda move it once more into the wait.
    wait_ = std::async(std::launch::async, [this, listener = std::move(*bound)]() mutable {
      return await_google_callback(std::move(listener), "state-1", cancel_, wait_seconds_);
    });
  }
  // get() empties the future, so a test calls this once. The 10 s limit only reports a wait that
  // hangs; get() still blocks until it ends.
  Result<std::string> outcome() {
    EXPECT_EQ(wait_.wait_for(10s), std::future_status::ready);
    return wait_.get();
  }

  std::chrono::seconds wait_seconds_{30};
  platform::CancellationToken cancel_;
  std::uint16_t port_ = 0;
  // Declared last, hence destroyed first: a future from std::async blocks in its destructor until
  // the task is done, and the task still uses cancel_.
  std::future<Result<std::string>> wait_;
};

TEST_F(CallbackWait, StrayRequestsAreAnsweredAndTheCallbackGivesTheCode) {
  const std::string favicon = send_request(port_, get("/favicon.ico"));
  EXPECT_THAT(favicon, StartsWith("HTTP/1.1 404 Not Found\r\n"));
  EXPECT_THAT(favicon, HasSubstr("<h1>Connection not found</h1>"));
  ::close(connect_to_loopback(port_));  // a connection that sends nothing
  const std::string answer = send_request(port_, get("/oauth/google/callback?state=state-1&code=c%2F1&code=c%2F2"));
  const std::string body = body_of(answer);
  // Cutting the body off the end leaves the head, which is compared whole, so an added or
  // reordered header fails here.
  EXPECT_EQ(answer.substr(0, answer.size() - body.size()),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(body,
            "<!doctype html><html><head><meta charset=\"utf-8\"><title>Google account linked</title><style>"
            "body{font-family:ui-sans-serif,system-ui,-apple-system,BlinkMacSystemFont,\"Segoe UI\",sans-serif;"
            "background:#10151d;color:#eef3f7;display:grid;place-items:center;min-height:100vh;margin:0;padding:24px}"
            "main{max-width:560px;border:1px solid rgba(255,255,255,0.12);border-radius:20px;padding:28px 30px;"
            "background:linear-gradient(160deg,rgba(18,25,36,0.98),rgba(11,16,24,0.96));"
            "box-shadow:0 24px 80px rgba(0,0,0,0.32)}h1{margin:0 0 12px;font-size:28px;line-height:1.05}"
            "p{margin:0;color:#c2ccd6;line-height:1.65}</style></head><body><main><h1>Google account linked</h1>"
            "<p>You can close this window and return to Tarvik.</p></main></body></html>");
  // The last of two codes, exactly as received.
  const auto code = outcome();
  ASSERT_TRUE(code) << code.error().message;
  EXPECT_EQ(*code, "c/2");
  EXPECT_EQ(send_request(port_, get("/oauth/google/callback")), "<refused>") << "the listener is closed";
}

TEST_F(CallbackWait, CancellingEndsTheWaitWithoutAReply) {
  const int idle = connect_to_loopback(port_);  // being read when the token fires
  // Gives the listener time to accept the silent connection, so the cancel interrupts a read and
  // not the wait for a connection.
  std::this_thread::sleep_for(50ms);
  cancel_.cancel();
  const auto result = outcome();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(ErrorKind::cancelled));
  char byte;
  // A return of 0 is an orderly close; a reply would give 1 and a reset connection -1.
  EXPECT_EQ(::recv(idle, &byte, 1, 0), 0) << "closed without a reply";
  ::close(idle);
}

class ShortCallbackWait : public CallbackWait {
 protected:
  void SetUp() override {
    // Set before the base SetUp, which starts the task that reads it.
    wait_seconds_ = 1s;
    CallbackWait::SetUp();
  }
};

TEST_F(ShortCallbackWait, StrayRequestsDoNotMoveTheDeadline) {
  const auto started = std::chrono::steady_clock::now();
  // The stray request comes 600 ms into a wait of 1 s. If it restarted the clock, the wait would
  // end after 1.6 s, past the 1.5 s limit below.
  std::this_thread::sleep_for(600ms);
  EXPECT_THAT(send_request(port_, get("/favicon.ico")), StartsWith("HTTP/1.1 404"));
  const auto result = outcome();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "timed out waiting for Google OAuth callback after 1 seconds");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
}

// Every request that ends the wait with a failure: the failure and what the browser got.
TEST(CallbackFailures, EachEndsTheWaitWithItsPageOrNone) {
  // An error parameter is looked at before the state, so the first case reports access_denied
  // although its state is wrong. The state is compared with case, and +%20 decodes to two spaces,
  // which count as no code. A blank code and a request that cannot be parsed end the wait without
  // a page.
  const struct {
    const char* name;
    std::string request;
    std::string failure;
    std::string answer;  // a piece of it; empty: nothing at all
  } cases[] = {
      {"Google's error with a description", get("/oauth/google/callback?error=access_denied&error_description=No+%3Cway%3E&state=x"),
       "Google OAuth failed: access_denied", "<p>No &lt;way&gt;</p>"},
      {"Google's error alone", get("/oauth/google/callback?error=server_error"), "Google OAuth failed: server_error",
       "<p>Google returned an OAuth error.</p>"},
      {"empty description", get("/oauth/google/callback?error=e&error_description="), "Google OAuth failed: e",
       "<p></p>"},
      {"wrong state", get("/oauth/google/callback?state=STATE-1&code=c"), "Google OAuth state mismatch",
       "<p>The Google OAuth callback state did not match the original request.</p>"},
      {"no state", get("/oauth/google/callback?code=c"), "Google OAuth state mismatch", "HTTP/1.1 400 Bad Request\r\n"},
      {"blank code", get("/oauth/google/callback?state=state-1&code=+%20"),
       "Google OAuth callback did not include a code", ""},
      {"method alone", "GET\r\n\r\n", "invalid Google OAuth callback request line", ""},
      {"target not a URL", "GET :99999 HTTP/1.1\r\n\r\n", "failed to parse Google OAuth callback URL", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case binds a listener of its own, because the failure ends the wait that owns it.
    auto bound = platform::LoopbackListener::bind(google_callback_texts());
    ASSERT_TRUE(bound);
    const std::uint16_t port = bound->port();
    const platform::CancellationToken cancel;
    auto wait = std::async(std::launch::async, [&, listener = std::move(*bound)]() mutable {
      return await_google_callback(std::move(listener), "state-1", cancel, 30s);
    });
    const std::string answer = send_request(port, c.request);
    const auto result = wait.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.failure);
    if (c.answer.empty()) {
      EXPECT_EQ(answer, "");
    } else {
      EXPECT_THAT(answer, StartsWith("HTTP/1.1 400 Bad Request\r\n"));
      EXPECT_THAT(answer, HasSubstr("<title>Connection failed</title>"));
      EXPECT_THAT(answer, HasSubstr(c.answer));
    }
  }
}

TEST(CallbackJudge, ReadsOnlyTheRequestLine) {
  // A POST is accepted like a GET, tabs separate the pieces as well as spaces, and the version may
  // be missing. The path must match in full, so a trailing slash or a cut-off target is a stray
  // request that gets 404. An error wins over a wrong state.
  const struct {
    const char* name;
    std::string request;
    Next next;
    int status;  // 0: no reply
  } cases[] = {
      {"POST with the code", "POST /oauth/google/callback?state=s&code=c HTTP/1.1\r\n", Next::code, 200},
      {"no protocol version", "GET /oauth/google/callback?state=s&code=c", Next::code, 200},
      {"tabs between pieces", "GET\t/oauth/google/callback?code=c&state=s\tHTTP/1.1\n", Next::code, 200},
      {"trailing slash", "GET /oauth/google/callback/?state=s&code=c HTTP/1.1\r\n", Next::keep_waiting, 404},
      {"cut-off target", "GET /oauth/goo", Next::keep_waiting, 404},
      {"error before state", "GET /oauth/google/callback?state=bad&error=x HTTP/1.1\r\n", Next::fail, 400},
      {"header holding a code is not looked at", "GET /oauth/google/callback?state=s HTTP/1.1\r\nX: code=c\r\n",
       Next::fail, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CallbackJudgement judged = judge_google_callback(c.request, "s");
    EXPECT_EQ(judged.next, c.next);
    EXPECT_EQ(judged.reply ? judged.reply->status : 0, c.status);
  }
  // The two escaped bytes C3 A9 are joined into one UTF-8 character.
  EXPECT_EQ(judge_google_callback("GET /oauth/google/callback?state=s&code=%C3%A9 HTTP/1.1", "s").code, "\u00e9");
}

TEST(CallbackPage, EscapesFiveCharactersAndCountsBytes) {
  EXPECT_EQ(escape_html(R"(a&b<c>d"e'f)"), "a&amp;b&lt;c&gt;d&quot;e&#39;f");
  // Text outside ASCII passes through unchanged.
  EXPECT_EQ(escape_html("Grüße, 東京"), "Grüße, 東京");
  const std::string reply = callback_response(400, "T<", "Ünïcödé ✓");
  const std::string body = body_of(reply);
  // The length is in bytes: the check mark alone counts as three.
  EXPECT_THAT(reply, HasSubstr("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"));
  EXPECT_EQ(body, callback_response_body("T<", "Ünïcödé ✓"));
  EXPECT_THAT(body, HasSubstr("<title>T&lt;</title>"));
  EXPECT_THAT(callback_response(404, "t", "m"), StartsWith("HTTP/1.1 404 Not Found\r\n"));
  // Of the codes tried here, 400 and 404 have their own phrase; 302 falls back to OK.
  EXPECT_THAT(callback_response(302, "t", "m"), StartsWith("HTTP/1.1 302 OK\r\n"));
}

}  // namespace
}  // namespace tarvik::desktop::connectors::google
