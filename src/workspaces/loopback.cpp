/*
 * Runs the local end of the browser sign-in: bind() opens the listener and fixes the redirect
 * address, then wait() takes connections one after another until one asks for the callback path.
 * Each connection is read only as far as its request line, and its target decides between a 404
 * page and the end of the wait. A Loopback serves one wait, because every way out of wait() closes
 * the listener. Failures of a single connection are dropped, while cancellation and failures of
 * the listener itself end the wait.
 */
#include "workspaces/loopback.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.h"
#include "workspaces/oauth.h"

namespace tarvik::workspaces {
namespace {

using platform::Deadline;
using platform::LoopbackConnection;

const platform::LoopbackTexts& texts() {
  // Never destroyed: a wait still ending on a worker (its command already
  // answered a cancellation) may read them while the process exits.
  static const platform::LoopbackTexts& words = *new platform::LoopbackTexts{
      .bind = "cannot bind a loopback listener for sign-in: {}",
      .inspect = "{}",
      .accept = "{}",
      .accept_timed_out = "sign-in was not completed in time",
      .read = "{}",
      .read_timed_out = "the browser sent no request in time",
      .write = "{}",
      .cancelled = "sign-in was cancelled",
  };
  return words;
}

// Rounds down to whole milliseconds, so 2.7 ms becomes 2, and caps the result at one hour however
// distant the deadline is.
std::chrono::milliseconds left(Deadline deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      std::min<platform::Clock::duration>(deadline.remaining(), std::chrono::hours(1)));
}

// The page is written within what is left of the wait; a browser that does
// not take it changes nothing.
void answer(LoopbackConnection& connection, int status, std::string_view message, Deadline deadline) {
  if (connection.write_all(callback_page(status, message), left(deadline), texts())) connection.shut_down_writing();
}

// The request target of the connection, or none when it sent nothing usable
// within its budget.
Result<std::optional<std::string>> read_target(LoopbackConnection& connection, Deadline deadline,
                                               const platform::CancellationToken& cancel) {
  std::string buffer;
  while (buffer.size() <= loopback_request_limit) {
    Result<std::string> chunk = connection.read_once(loopback_read_size, deadline, cancel, texts());
    if (!chunk) {
      // Cancellation is the only read failure passed on. A timeout or a broken connection becomes
      // none, so it costs that connection and not the sign-in.
      if (chunk.error().is(ErrorKind::cancelled)) return std::move(chunk).error();
      return std::optional<std::string>();
    }
    if (chunk->empty()) return std::optional<std::string>();
    buffer += *chunk;
    // None here means either that the line is incomplete or that it is not a usable GET line. The
    // loop reads on in both cases, until the data ends, the budget runs out or the size limit is
    // passed.
    if (std::optional<std::string> target = request_target(buffer)) return target;
  }
  return std::optional<std::string>();
}

}  // namespace

std::optional<std::string> request_target(std::string_view bytes) {
  const std::size_t end = bytes.find("\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view line = bytes.substr(0, end);
  // Only the request line has to be valid UTF-8; header bytes that arrived in the same chunk are
  // not looked at.
  if (!is_valid_utf8(line)) return std::nullopt;
  const std::size_t first = line.find(' ');
  if (first == std::string_view::npos || line.substr(0, first) != "GET") return std::nullopt;
  const std::string_view rest = line.substr(first + 1);
  // "GET /callback?code=a HTTP/1.1" gives "/callback?code=a". Without a second space find returns
  // npos and the whole rest is the target.
  return std::string(rest.substr(0, rest.find(' ')));
}

std::string callback_page(int status, std::string_view message) {
  // The message enters the HTML as it is, without escaping, so it has to be fit for markup; wait()
  // passes fixed texts.
  const std::string body = fmt::format(
      "<!doctype html><meta charset=\"utf-8\"><title>Tarvik Workspaces</title><body style=\"font:16px "
      "system-ui;padding:3rem\">{}</body>",
      message);
  const std::string_view reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Bad Request";
  // The length counts the bytes of the finished body, which is why the body is formatted first.
  return fmt::format(
      "HTTP/1.1 {} {}\r\ncontent-type: text/html; charset=utf-8\r\ncontent-length: {}\r\ncache-control: "
      "no-store\r\nreferrer-policy: no-referrer\r\nconnection: close\r\n\r\n{}",
      status, reason, body.size(), body);
}

WorkspacesResult<Loopback> Loopback::bind() {
  Result<platform::LoopbackListener> listener = platform::LoopbackListener::bind(texts());
  if (!listener) return not_configured(listener.error().message);
  // The port is known only once the listener is bound, and has to be read before the listener is
  // moved into the result.
  const std::string redirect = fmt::format("http://127.0.0.1:{}{}", listener->port(), callback_path);
  return Loopback(std::move(listener).value(), redirect);
}

WorkspacesResult<std::string> Loopback::wait(std::string_view expected_state, Deadline deadline,
                                             const platform::CancellationToken& cancel) {
  for (;;) {
    Result<LoopbackConnection> connection = listener_.accept(deadline, cancel, texts());
    if (!connection) {
      listener_.close();
      if (connection.error().is(ErrorKind::timeout)) return sign_in_timed_out();
      if (connection.error().is(ErrorKind::cancelled)) return sign_in_cancelled();
      return unreachable(connection.error().message);
    }
    // A connection never outlives the whole wait: with 0.4 s left it gets 0.4 s, not the full
    // second.
    const Deadline budget = std::min(deadline, Deadline::after(connection_budget));
    Result<std::optional<std::string>> target = read_target(*connection, budget, cancel);
    // read_target fails only on cancellation, so no other kind needs to be told apart here.
    if (!target) {
      listener_.close();
      return sign_in_cancelled();
    }
    if (!*target) {
      connection->shut_down_writing();
      continue;
    }
    // A prefix test, because the target also carries the query with the code and state.
    if (!(*target)->starts_with(callback_path)) {
      answer(*connection, 404, "Not found.", deadline);
      continue;
    }
    // From here the outcome is final, even if the callback is rejected. Closing the listener stops
    // new connections, while the one already accepted stays open for its page.
    listener_.close();
    WorkspacesResult<std::string> code = parse_callback(**target, expected_state);
    if (code)
      answer(*connection, 200, "Signed in. You can close this tab.", deadline);
    else
      answer(*connection, 400, "Sign-in could not be completed.", deadline);
    return code;
  }
}

}  // namespace tarvik::workspaces
