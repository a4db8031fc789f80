#pragma once
// The loopback end of the local Google flow: the small HTTP server behind
// the redirect URI "http://127.0.0.1:{port}/oauth/google/callback". It takes
// the browser's connections one after another, looks at the request line of
// one read of each (never at headers or a body), answers with a short page
// and hands the authorization code, or the failure, back to the flow. Stray
// requests to other paths get a 404 page and empty connections are passed
// over, without moving the deadline. The code and the state never reach a
// log or a page.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/cancellation.h"
#include "platform/loopback_listener.h"

namespace tarvik::desktop::connectors::google {

inline constexpr std::string_view google_callback_path = "/oauth/google/callback";
inline constexpr std::size_t google_callback_read_limit = 8192;

// The flow's listener texts ("failed to bind Google OAuth callback
// listener", ...); the wait's own time-out text is made by
// await_google_callback.
const platform::LoopbackTexts& google_callback_texts();

// "&", "<", ">", '"' and "'" as entities; everything else as it is.
std::string escape_html(std::string_view text);

// The page: title (twice) and message escaped, no white space between the parts.
std::string callback_response_body(std::string_view title, std::string_view message);
// The whole reply: status line, the three headers, the page.
std::string callback_response(int status, std::string_view title, std::string_view message);
// "failed to write Google OAuth callback response" when the browser does not take it.
Status write_callback_response(platform::LoopbackConnection& connection, int status, std::string_view title,
                               std::string_view message);

// A reply to write back.
struct CallbackReply {
  int status = 200;
  std::string title;
  std::string message;
};

// What one request means for the wait.
struct CallbackJudgement {
  enum class Next {
    keep_waiting,  // another path: answer `reply`, accept the next connection
    fail,          // end the wait with `failure`, after `reply` when there is one
    code,          // answer `reply`, then hand `code` to the flow
  };
  Next next = Next::fail;
  std::optional<CallbackReply> reply;
  std::string failure;
  std::string code;
};

// Judges the bytes of one read against the state the flow sent.
CallbackJudgement judge_google_callback(std::string_view request, std::string_view expected_state);

// Waits up to `wait` for the callback, on `listener` (closed on return): the
// code exactly as received, a failure, or an error of ErrorKind::cancelled
// once `cancel` fires. "timed out waiting for Google OAuth callback after {}
// seconds" when no callback came in time. The read of a connection is
// bounded by the same deadline, so a browser that opens a connection and
// never sends on it cannot hold the flow past it.
Result<std::string> await_google_callback(platform::LoopbackListener listener, std::string_view expected_state,
                                          const platform::CancellationToken& cancel, std::chrono::seconds wait);

}  // namespace tarvik::desktop::connectors::google
