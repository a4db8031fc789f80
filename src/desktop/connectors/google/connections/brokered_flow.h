#pragma once
// The employee distribution's Google connection: the control plane brokers
// the authorization and keeps the account; the desktop opens the address it
// is given and asks every 1.5 seconds how the authorization went, for at
// most 300 seconds after the browser opened. It never sees Google's tokens,
// only the linked account's e-mail. The flow's token is watched at the start
// request, at every wait and at every poll request; cancellation is silent
// (no event, no log). Transient poll failures (transport, an unreadable
// body, 429, 5xx, a 2xx body that does not decode) are logged as "Google
// OAuth poll will retry" and polled again. Each request is made by the
// control-plane call's steps (call.h), with a 30-second time-out and the
// shared failure texts.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "desktop/connectors/google/connections/outcome.h"
#include "json/json.h"
#include "platform/cancellation.h"
#include "platform/timer.h"

namespace tarvik::desktop::connectors::google {

struct BrokeredFlowTiming {
  // Before every poll, the first one included.
  platform::Clock::duration poll_wait = std::chrono::milliseconds(1500);
  // From the moment the browser opened; checked at the top of each poll cycle.
  platform::Clock::duration deadline = std::chrono::seconds(300);
};

struct GoogleOAuthStartRequest {
  std::vector<GoogleConnectionProduct> products;
  std::optional<std::string> expected_email;  // as the front end gave it; null when none
  static json::RecordSchema json_schema();
};

struct GoogleOAuthStartResponse {
  std::string session_id;
  std::string authorization_url;
  static json::RecordSchema json_schema();
};

struct GoogleOAuthSessionResponse {
  std::string status;
  std::optional<std::string> email;
  std::optional<std::string> error_code;
  static json::RecordSchema json_schema();
};

// The linked account's e-mail; none when the token fired; or the failure.
Result<std::optional<std::string>> run_remote_google_connection_flow(
    const GoogleFlowHandle& handle, std::vector<GoogleConnectionProduct> products,
    std::optional<std::string> expected_email, const platform::CancellationToken& cancel,
    const BrokeredFlowTiming& timing);

// The flow task's body: the flow, then its finalization (or, cancelled, the
// slot's release alone).
void start_remote_google_connection_flow(const GoogleFlowHandle& handle, std::vector<GoogleConnectionProduct> products,
                                         std::optional<std::string> expected_email, GoogleAuthFlow flow,
                                         BrokeredFlowTiming timing);

}  // namespace tarvik::desktop::connectors::google
