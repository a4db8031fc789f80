#pragma once
// The one-shot listener the browser comes back to after the sign-in page:
// 127.0.0.1 with a port the system picks, one connection at a time, each
// given 1 s and 8,192 bytes to send its request line. Stray requests (an
// icon) get a 404 page and the wait goes on; the callback gets its page and
// ends the wait with the code or the rejection.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/cancellation.h"
#include "platform/loopback_listener.h"
#include "platform/timer.h"
#include "workspaces/error.h"

namespace tarvik::workspaces {

inline constexpr std::chrono::seconds browser_wait{300};
inline constexpr std::chrono::seconds connection_budget{1};
inline constexpr std::size_t loopback_read_size = 1024;
inline constexpr std::size_t loopback_request_limit = 8192;
inline constexpr std::string_view callback_path = "/callback";

class Loopback {
 public:
  static WorkspacesResult<Loopback> bind();

  const std::string& redirect_uri() const { return redirect_uri_; }
  std::uint16_t port() const { return listener_.port(); }
  // Serves connections until a callback comes, the deadline passes or
  // `cancel` fires; the listener is closed when it returns.
  WorkspacesResult<std::string> wait(std::string_view expected_state, platform::Deadline deadline,
                                     const platform::CancellationToken& cancel);

 private:
  Loopback(platform::LoopbackListener listener, std::string redirect_uri)
      : listener_(std::move(listener)), redirect_uri_(std::move(redirect_uri)) {}

  platform::LoopbackListener listener_;
  std::string redirect_uri_;
};

// The target of a GET request line once its CR LF has arrived.
std::optional<std::string> request_target(std::string_view bytes);
// The page of `message` with its status: OK, Not Found or Bad Request.
std::string callback_page(int status, std::string_view message);

}  // namespace tarvik::workspaces
