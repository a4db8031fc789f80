/*
 * Exercises the loopback listener that receives the browser's sign-in redirect, over real sockets,
 * and the function that judges the received request text. In the socket tests a listener is bound
 * first, then a Browser connects to its port from its own thread while the test thread accepts,
 * reads or awaits the callback. The closing table needs no sockets: it passes request texts
 * straight to the judging function and checks the code, the failure and the page together.
 */
#include "desktop/core/auth/loopback_callback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_client.h"

namespace tarvik::desktop::auth {
namespace {

using namespace std::chrono_literals;
using platform::CancellationToken;
using platform::Deadline;

// The state handed to the listener side; a request has to carry exactly this value to get as far
// as its code.
constexpr std::string_view state = "s-123";

// A browser: connects, sends the parts with `gap` between them, then reads
// whatever comes back until the listener closes.
class Browser {
 public:
  // The exchange starts at once on the new thread. Port, parts and gap are captured by copy, so
  // the caller's temporaries may go away while it runs.
  Browser(std::uint16_t port, std::vector<std::string> parts, std::chrono::milliseconds gap = 0ms)
      : thread_([=, this] { response_ = test_support::loopback_exchange(port, parts, gap); }) {}
  // Destroying a thread that is still joinable ends the process, so the destructor waits for the
  // exchange, also when a failed ASSERT leaves the test early.
  ~Browser() { join(); }

  // Joins before reading, so the string is complete and not shared with the running thread. This
  // blocks until the exchange is over, so call it after the listener side has answered.
  const std::string& response() {
    join();
    return response_;
  }

 private:
  void join() {
    // Both response() and the destructor come here, and a thread can be joined once only; the
    // check makes later calls do nothing.
    if (thread_.joinable()) thread_.join();
  }

  // Must stay declared before thread_: members are built in this order, and the thread writes to
  // the string as soon as it starts.
  std::string response_;
  std::thread thread_;
};

// The query goes in as it is, so callers percent-encode it themselves. The blank line at the end
// completes the request head.
std::string callback_request(std::string_view query) {
  return "GET /tarvik/auth/callback?" + std::string(query) +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\nAccept: text/html\r\n\r\n";
}

// No port is passed in, so tests learn the bound one from port().
CallbackListener listener() {
  auto bound = CallbackListener::bind_loopback();
  EXPECT_TRUE(bound) << bound.error().message;
  return std::move(*bound);
}

TEST(LoopbackCallback, ListenerOnLoopbackWithItsRedirectUri) {
  const CallbackListener callbacks = listener();
  EXPECT_NE(callbacks.port(), 0);
  EXPECT_EQ(callbacks.redirect_uri(), "http://127.0.0.1:" + std::to_string(callbacks.port()) + "/tarvik/auth/callback");
}

TEST(LoopbackCallback, RightRequestGivesTheCodeAndTheCompletePage) {
  const CallbackListener callbacks = listener();
  // The query tests the decoding: %2F becomes a slash and + a space, so "hand%2Foff+1" gives
  // "hand/off 1". The additional "scope" parameter is ignored.
  Browser browser(callbacks.port(), {callback_request("code=hand%2Foff+1&state=s-123&scope=x")});
  auto code = await_desktop_auth_callback(callbacks, state, Deadline::after(5s), CancellationToken());
  ASSERT_TRUE(code) << code.error().message;
  EXPECT_EQ(*code, "hand/off 1");
  EXPECT_EQ(browser.response(), callback_response(CallbackPage::complete()));
}

TEST(LoopbackCallback, RefusedCallbacksAnswerTheFailurePage) {
  const CallbackListener callbacks = listener();
  // The description takes the place of the bare error code: "access_denied" does not show up in
  // the message below. Compare the table row without a description, where the code is used.
  Browser browser(
      callbacks.port(),
      {callback_request("state=s-123&error=access_denied&error_description=%3Cb%3ENo%3C%2Fb%3E+%22way%22")});
  auto code = await_desktop_auth_callback(callbacks, state, Deadline::after(5s), CancellationToken());
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error().message, "Google sign-in was rejected: <b>No</b> \"way\"");
  const std::string& page = browser.response();
  EXPECT_TRUE(page.starts_with("HTTP/1.1 400 Bad Request\r\n")) << page;
  // The error message carries the decoded text as plain characters, but the page must escape it,
  // because the description comes from the request and would otherwise be markup in the browser.
  EXPECT_NE(page.find("<p>&lt;b&gt;No&lt;/b&gt; &quot;way&quot;</p>"), std::string::npos) << page;
}

TEST(LoopbackCallback, RequestHeadInPartsIsReadWhole) {
  const CallbackListener callbacks = listener();
  const std::string request = callback_request("state=s-123&code=c");
  // The first 20 bytes end inside the path, at "GET /tarvik/auth/cal", and the pause lets them
  // arrive alone. Reading has to go on until the head is complete instead of returning the first
  // piece.
  Browser browser(callbacks.port(), {request.substr(0, 20), request.substr(20)}, 100ms);
  auto connection = callbacks.accept(Deadline::after(5s), CancellationToken());
  ASSERT_TRUE(connection) << connection.error().message;
  auto received = connection->read_request(Deadline::after(5s), CancellationToken());
  ASSERT_TRUE(received) << received.error().message;
  EXPECT_EQ(*received, request);
}

TEST(LoopbackCallback, OversizedRequestIsReadOnlyUpToTheLimit) {
  const CallbackListener callbacks = listener();
  // The long cookie pushes the end of the head past the read limit, so the blank line is never
  // among the bytes returned.
  const std::string request =
      "GET /tarvik/auth/callback?state=s-123&code=c HTTP/1.1\r\nCookie: " + std::string(10000, 'x') + "\r\n\r\n";
  Browser browser(callbacks.port(), {request});
  auto connection = callbacks.accept(Deadline::after(5s), CancellationToken());
  ASSERT_TRUE(connection) << connection.error().message;
  auto received = connection->read_request(Deadline::after(5s), CancellationToken());
  ASSERT_TRUE(received) << received.error().message;
  EXPECT_EQ(*received, request.substr(0, callback_read_limit));
  // The cut-off text can still be judged, because the request line comes first and holds both
  // state and code.
  EXPECT_EQ(judge_callback_request(*received, state).code, "c");
}

TEST(LoopbackCallback, SilentBrowserTimesOutAtTheDeadline) {
  const CallbackListener callbacks = listener();
  // With no parts to send, the connection opens but no request follows, so accept succeeds and the
  // read has to run into its deadline. The connection is declared later and so is destroyed before
  // the browser's destructor joins.
  Browser browser(callbacks.port(), {});
  auto connection = callbacks.accept(Deadline::after(5s), CancellationToken());
  ASSERT_TRUE(connection) << connection.error().message;
  // The browser in this test waits for an answer; a silent one is only ended by the deadline.
  const auto started = std::chrono::steady_clock::now();
  auto received = connection->read_request(Deadline::after(200ms), CancellationToken());
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(received);
  EXPECT_EQ(received.error().message, "timed out reading Google sign-in callback");
  // The lower bound shows that the read really waited, the upper one that it gave up soon after
  // the deadline.
  EXPECT_GE(waited, 200ms);
  EXPECT_LT(waited, 2s);
}

TEST(LoopbackCallback, WaitsEndWhenTheTokenFiresOrTheDeadlinePasses) {
  const CallbackListener callbacks = listener();
  CancellationToken cancel;
  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);
    cancel.cancel();
  });
  // No browser connects in this test. The deadline of 10 seconds is far beyond the 50 ms of the
  // canceller, so this wait is ended by the token.
  auto cancelled = await_desktop_auth_callback(callbacks, state, Deadline::after(10s), cancel);
  // Join before the first ASSERT: a failed ASSERT returns from the test, and a thread left
  // joinable would end the process.
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message, "Google sign-in was cancelled");

  // Takes a new token because the first one has already fired. The text says "waiting for", not
  // "reading" as in the silent browser test, since no connection was made.
  auto timed_out = await_desktop_auth_callback(callbacks, state, Deadline::after(50ms), CancellationToken());
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().message, "timed out waiting for Google sign-in callback");
}

// One request with both of its outcomes: the failure text for the calling code and the message on
// the page the browser gets.
struct VerdictCase {
  std::string request;
  const char* failure;  // nullptr: the code "c"
  const char* page_message;
};

TEST(CallbackVerdict, Table) {
  // Shared by the rows whose request cannot be understood; the page stays general while the
  // failure text tells the causes apart.
  const char* unreadable = "The desktop sign-in callback could not be read.";
  // The rows also fix the order of the checks. The favicon request lacks a state too but is
  // reported for its path, so the path is judged before the state; an error beside a code counts
  // as a rejection. State is compared with regard to case, the first of two codes wins, and an
  // empty code counts as absent. A request line without a line end is accepted, but a target with
  // scheme and host is not.
  const VerdictCase cases[] = {
      {callback_request("state=s-123&code=c"), nullptr, "You can return to Tarvik."},
      {"GET /tarvik/auth/callback?code=c&state=s-123 HTTP/1.1", nullptr, "You can return to Tarvik."},
      {"GET /tarvik/auth/callback?state=s-123&code=c&code=d HTTP/1.1\n\n", nullptr, "You can return to Tarvik."},
      {"GET /tarvik/auth/other?state=s-123&code=c HTTP/1.1\r\n\r\n", "Google sign-in callback path did not match",
       "The callback path did not match the desktop sign-in request."},
      {"GET /favicon.ico HTTP/1.1\r\n\r\n", "Google sign-in callback path did not match",
       "The callback path did not match the desktop sign-in request."},
      {callback_request("state=s-124&code=c"), "Google sign-in callback state did not match",
       "The callback state did not match the desktop sign-in request."},
      {callback_request("code=c"), "Google sign-in callback state did not match",
       "The callback state did not match the desktop sign-in request."},
      {callback_request("code=c&state=S-123"), "Google sign-in callback state did not match",
       "The callback state did not match the desktop sign-in request."},
      {callback_request("state=s-123&error=access_denied&code=c"), "Google sign-in was rejected: access_denied",
       "The auth service rejected the desktop sign-in callback."},
      {callback_request("state=s-123"), "Google sign-in callback did not include a code",
       "The callback did not include a sign-in code."},
      {callback_request("state=s-123&code="), "Google sign-in callback did not include a code",
       "The callback did not include a sign-in code."},
      {callback_request("state=s-123&code=%zz"), "invalid Google sign-in callback request", unreadable},
      {"GET /tarvik/auth/callback?state=s-\xff&code=c HTTP/1.1\r\n\r\n", "Google sign-in callback was not valid UTF-8",
       unreadable},
      {"", "Google sign-in callback request was empty", unreadable},
      {"hello\r\n\r\n", "invalid Google sign-in callback request", unreadable},
      {"GET http://127.0.0.1/tarvik/auth/callback?state=s-123&code=c HTTP/1.1\r\n\r\n",
       "invalid Google sign-in callback request", unreadable},
  };
  for (const VerdictCase& c : cases) {
    // All rows share the checks below, so the trace names the request that failed.
    SCOPED_TRACE(c.request);
    const CallbackVerdict verdict = judge_callback_request(c.request, state);
    EXPECT_EQ(verdict.page.message, c.page_message);
    // A verdict holds either a code or a failure, and both branches check that the other one is
    // empty.
    if (c.failure == nullptr) {
      EXPECT_EQ(verdict.code, "c");
      EXPECT_FALSE(verdict.failure);
      EXPECT_EQ(verdict.page, CallbackPage::complete());
    } else {
      EXPECT_FALSE(verdict.code);
      // Guards the access on the next line. A failure here ends the test, so later rows do not
      // run.
      ASSERT_TRUE(verdict.failure);
      EXPECT_EQ(verdict.failure->message, c.failure);
      EXPECT_EQ(verdict.page.status, CallbackStatus::bad_request);
    }
  }
}

}  // namespace
}  // namespace tarvik::desktop::auth
