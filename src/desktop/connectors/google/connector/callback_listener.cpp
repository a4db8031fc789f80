/*
 * Receives the browser's redirect at the end of a Google authorization and extracts the code.
 * await_google_callback loops over connections: it reads a request, has judge_google_callback turn
 * the bytes into a judgement, writes the reply if the judgement has one, and only then waits on,
 * fails or returns the code. The judging does no input or output, so the rules for a request can
 * be followed apart from the socket. The page is built in layers, the escaped body inside the full
 * HTTP reply inside the write.
 */
#include "desktop/connectors/google/connector/callback_listener.h"

#include <fmt/format.h>

#include <map>
#include <utility>
#include <vector>

#include "base/crypto.h"
#include "base/text.h"
#include "platform/timer.h"
#include "platform/whatwg_url.h"

namespace tarvik::desktop::connectors::google {

namespace {

using Next = CallbackJudgement::Next;

// How long the browser may take to accept a page once it is sent.
constexpr std::chrono::milliseconds page_write_limit{5000};

// Goes into the page as a format argument and not as part of the format string, so its braces are
// not taken for placeholders.
constexpr std::string_view page_style =
    "body{font-family:ui-sans-serif,system-ui,-apple-system,BlinkMacSystemFont,\"Segoe UI\",sans-serif;"
    "background:#10151d;color:#eef3f7;display:grid;place-items:center;min-height:100vh;margin:0;padding:24px}"
    "main{max-width:560px;border:1px solid rgba(255,255,255,0.12);border-radius:20px;padding:28px 30px;"
    "background:linear-gradient(160deg,rgba(18,25,36,0.98),rgba(11,16,24,0.96));"
    "box-shadow:0 24px 80px rgba(0,0,0,0.32)}"
    "h1{margin:0 0 12px;font-size:28px;line-height:1.05}"
    "p{margin:0;color:#c2ccd6;line-height:1.65}";

constexpr std::string_view failed_title = "Connection failed";

// The replies made here use 200, 400 and 404. Any other status would go out with the phrase "OK"
// until it gets a case of its own.
std::string_view reason_phrase(int status) {
  switch (status) {
    case 404:
      return "Not Found";
    case 400:
      return "Bad Request";
    default:
      return "OK";
  }
}

// Up to the first line feed, without it and one carriage return before it.
std::string_view request_line(std::string_view text) {
  // Without a line feed, find gives npos and substr keeps the whole text. The result is a view
  // into `text`, so the caller has to keep that alive.
  std::string_view line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The query's pairs; a name given twice keeps its last value.
std::map<std::string, std::string> query_map(const platform::whatwg::Url& url) {
  std::map<std::string, std::string> values;
  // A URL without a query is read as an empty one, which gives an empty map; the lookups in the
  // judging then take their "not found" branches.
  for (auto& [name, value] : platform::whatwg::form_urldecode(url.query().value_or("")))
    values.insert_or_assign(std::move(name), std::move(value));
  return values;
}

// With no reply given, the wait ends without a page being written to the browser.
CallbackJudgement fail(std::string failure, std::optional<CallbackReply> reply = std::nullopt) {
  return {Next::fail, std::move(reply), std::move(failure), {}};
}

}  // namespace

// One shared table, made on the first call. It is const, so a caller that needs other wording
// changes a copy, as await_google_callback does.
const platform::LoopbackTexts& google_callback_texts() {
  // Never destroyed: a wait still ending on a worker (its command already
  // answered a cancellation) may read them while the process exits.
  static const platform::LoopbackTexts& texts = *new platform::LoopbackTexts{
      .bind = "failed to bind Google OAuth callback listener",
      .inspect = "failed to inspect OAuth callback listener",
      .accept = "failed to accept Google OAuth callback",
      .accept_timed_out = "timed out waiting for Google OAuth callback",
      .read = "failed to read Google OAuth callback request",
      .read_timed_out = "timed out waiting for Google OAuth callback",
      .write = "failed to write Google OAuth callback response",
      .cancelled = "Google OAuth callback wait was cancelled",
  };
  return texts;
}

std::string escape_html(std::string_view text) { return escape_html_text(text, HtmlApostrophe::escaped); }

// The message can be the error_description from the callback's query, so it is escaped before it
// enters the markup, as is the title. The title is escaped once and used in both places.
std::string callback_response_body(std::string_view title, std::string_view message) {
  const std::string escaped_title = escape_html(title);
  return fmt::format(
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>{0}</title><style>{1}</style></head>"
      "<body><main><h1>{0}</h1><p>{2}</p></main></body></html>",
      escaped_title, page_style, escape_html(message));
}

std::string callback_response(int status, std::string_view title, std::string_view message) {
  // The body comes first because Content-Length needs its size. size() counts bytes, which is what
  // the header asks for: an accented letter that takes two bytes in UTF-8 counts as two.
  const std::string body = callback_response_body(title, message);
  return fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      status, reason_phrase(status), body.size(), body);
}

Status write_callback_response(platform::LoopbackConnection& connection, int status, std::string_view title,
                               std::string_view message) {
  // Bounded by page_write_limit and not by the wait's deadline, so a callback that arrives in the
  // last second still has the full five seconds for its page.
  return connection.write_all(callback_response(status, title, message), page_write_limit, google_callback_texts());
}

CallbackJudgement judge_google_callback(std::string_view request, std::string_view expected_state) {
  // Kept in a local because the pieces below are views into it.
  const std::string text = utf8_lossy(request);
  // "GET /oauth/google/callback?code=x HTTP/1.1" gives three pieces, and the second is the target.
  // Fewer than two means there is no target to judge.
  const std::vector<std::string_view> pieces = split_whitespace(request_line(text));
  if (pieces.size() < 2) return fail("invalid Google OAuth callback request line");
  // The target is only a path and query, so an origin is put in front to make it a full URL. The
  // port can be left out because just the path and the query are read from the result.
  auto url = platform::whatwg::Url::parse(fmt::format("http://127.0.0.1{}", pieces[1]));
  if (!url) return fail("failed to parse Google OAuth callback URL");
  // Tested before the query is looked at, so a browser's side request, such as one for an icon,
  // does not end the flow.
  if (url->path() != google_callback_path)
    return {Next::keep_waiting,
            CallbackReply{404, "Connection not found", "Tarvik received a request on the wrong OAuth callback path."},
            {},
            {}};

  const std::map<std::string, std::string> query = query_map(*url);
  // Google's own refusal is reported even when the state is wrong too.
  if (const auto error = query.find("error"); error != query.end()) {
    const auto description = query.find("error_description");
    std::string message = description != query.end() ? description->second : "Google returned an OAuth error.";
    return fail(fmt::format("Google OAuth failed: {}", error->second),
                CallbackReply{400, std::string(failed_title), std::move(message)});
  }
  const auto state = query.find("state");
  // The state ties the callback to the flow that began it, so it is checked before the code is
  // touched. A missing state counts as a mismatch. The comparison takes constant time so that its
  // duration does not tell how much of a guess was right.
  if (state == query.end() || !constant_time_equal(state->second, expected_state))
    return fail("Google OAuth state mismatch",
                CallbackReply{400, std::string(failed_title),
                              "The Google OAuth callback state did not match the original request."});
  const auto code = query.find("code");
  // A code of white space alone, such as "%20", counts as missing. The trimming serves this test
  // only; the code is handed on untrimmed.
  if (code == query.end() || trim_whitespace(code->second).empty())
    return fail("Google OAuth callback did not include a code");
  return {Next::code,
          CallbackReply{200, "Google account linked", "You can close this window and return to Tarvik."},
          {},
          code->second};
}

Result<std::string> await_google_callback(platform::LoopbackListener listener, std::string_view expected_state,
                                          const platform::CancellationToken& cancel, std::chrono::seconds wait) {
  // Running out of time while accepting or while reading means the same to the user, so both texts
  // become one: a wait of 120 gives "... after 120 seconds".
  platform::LoopbackTexts texts = google_callback_texts();
  texts.accept_timed_out = texts.read_timed_out =
      fmt::format("timed out waiting for Google OAuth callback after {} seconds", wait.count());
  // Fixed once: stray requests and empty connections never extend it.
  const platform::Deadline deadline = platform::Deadline::after(wait);
  for (;;) {
    // Declared inside the loop, so each connection is gone before the next one is accepted.
    platform::LoopbackConnection connection = TRY(listener.accept(deadline, cancel, texts));
    const std::string request = TRY(connection.read_once(google_callback_read_limit, deadline, cancel, texts));
    // Has to come before the judging, where an empty request would have no target and end the flow
    // as an invalid request line.
    if (request.empty()) continue;
    CallbackJudgement judgement = judge_google_callback(request, expected_state);
    // The page goes out before the judgement is acted on, since returning destroys the connection.
    // A failed write leaves through TRY with the write's error, whatever the judgement was.
    if (judgement.reply)
      TRY(write_callback_response(connection, judgement.reply->status, judgement.reply->title,
                                  judgement.reply->message));
    switch (judgement.next) {
      case Next::keep_waiting:
        continue;
      case Next::fail:
        return make_error(std::move(judgement.failure));
      case Next::code:
        return std::move(judgement.code);
    }
  }
}

}  // namespace tarvik::desktop::connectors::google
