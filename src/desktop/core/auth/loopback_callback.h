#pragma once
// The loopback end of the browser sign-in: a listener on 127.0.0.1 with a
// port the system picks, the read of the one request the browser sends back
// to "http://127.0.0.1:{port}/tarvik/auth/callback", its verdict (the
// hand-off code, or why the sign-in fails) and the page the browser gets.
// Every wait honours a deadline and a cancellation token. The code and the
// state are never logged.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "desktop/core/auth/browser_sign_in.h"
#include "platform/cancellation.h"
#include "platform/loopback_listener.h"
#include "platform/timer.h"

namespace tarvik::desktop::auth {

inline constexpr std::string_view callback_path = "/tarvik/auth/callback";
// The most of a request that is read; the rest is never looked at.
inline constexpr std::size_t callback_read_limit = 8192;

inline constexpr std::string_view cancelled_sign_in_text = "Google sign-in was cancelled";

// One accepted connection; closed when dropped.
class CallbackConnection {
 public:

  // Reads the request head: up to its blank line, the end of the
  // connection or 8192 bytes, whichever comes first. Failures: "failed to
  // read Google sign-in callback: {}", "timed out reading Google sign-in
  // callback", "Google sign-in was cancelled".
  Result<std::string> read_request(platform::Deadline deadline, const platform::CancellationToken& cancel);

  // Sends the page and ends the connection; "failed to write Google sign-in
  // callback response" when the browser does not take it.
  Status write_page(const CallbackPage& page);

 private:
  friend class CallbackListener;
  explicit CallbackConnection(platform::LoopbackConnection connection) : connection_(std::move(connection)) {}
  platform::LoopbackConnection connection_;
};

class CallbackListener {
 public:
  // "failed to bind Google sign-in callback listener: {}"
  static Result<CallbackListener> bind_loopback();

  std::uint16_t port() const { return listener_.port(); }
  // "http://127.0.0.1:{port}/tarvik/auth/callback"
  std::string redirect_uri() const;

  // The next connection. Failures: "failed to accept Google sign-in
  // callback: {}", "timed out waiting for Google sign-in callback", "Google
  // sign-in was cancelled".
  Result<CallbackConnection> accept(platform::Deadline deadline, const platform::CancellationToken& cancel) const;

 private:
  explicit CallbackListener(platform::LoopbackListener listener) : listener_(std::move(listener)) {}
  platform::LoopbackListener listener_;
};

// What a callback request means for the flow: the hand-off code, or the
// failure of the sign-in; either way the page to answer with.
struct CallbackVerdict {
  std::optional<std::string> code;
  std::optional<Error> failure;
  CallbackPage page;
};

// Judges the request head against the flow's state: UTF-8, not empty, a
// request line whose target is a URL path, the callback path, the state,
// then either the relay's "error" (the page shows its "error_description")
// or a non-empty "code".
CallbackVerdict judge_callback_request(std::string_view request, std::string_view expected_state);

// Accepts the browser's connection, reads and judges its request, answers
// the page and gives the hand-off code or the failure. Connections closed
// without a request (opened by the browser ahead of use) are passed over.
Result<std::string> await_desktop_auth_callback(const CallbackListener& listener, std::string_view expected_state,
                                                platform::Deadline deadline, const platform::CancellationToken& cancel);

}  // namespace tarvik::desktop::auth
