#pragma once
// Building blocks of the browser sign-in: the PKCE verifier and its S256
// challenge (RFC 7636), the state text, the deadline for the browser's
// return, and the HTML pages the loopback listener answers with.

#include <string>
#include <string_view>

#include "base/result.h"
#include "base/time.h"
#include "platform/timer.h"

namespace tarvik::desktop::auth {

struct PkcePair {
  std::string verifier;   // 43 characters of unpadded base64url
  std::string challenge;  // base64url of the verifier's SHA-256
};

// A verifier from 32 fresh random bytes, and its challenge.
PkcePair new_pkce_pair();
// The verifier that `random_bytes` encode (unpadded base64url).
std::string pkce_verifier_from_bytes(std::string_view random_bytes);
std::string pkce_s256_challenge(std::string_view verifier);

// 32 fresh random bytes as unpadded base64url; the callback must bring it back.
std::string new_sign_in_state();

// The longest the flow waits for the browser.
inline constexpr std::chrono::seconds longest_sign_in_wait{600};

// The monotonic deadline for the relay's "expiresAt": the time left until
// then, at most 600 seconds, from `monotonic_now`. No time left: "desktop
// Google sign-in flow already expired".
Result<platform::Deadline> desktop_auth_deadline(Timestamp expires_at, Timestamp now = now_utc(),
                                                 platform::Clock::time_point monotonic_now = platform::Clock::now());

// "&", "<", ">" and '"' as entities; apostrophes stay.
std::string html_escape(std::string_view text);

// The whole page, title and message escaped.
std::string callback_response_body(std::string_view title, std::string_view message);

enum class CallbackStatus { ok, bad_request };

// A page for the browser; the texts are escaped when the page is made.
struct CallbackPage {
  CallbackStatus status = CallbackStatus::ok;
  std::string title;
  std::string message;

  bool operator==(const CallbackPage&) const = default;

  // 200 "Tarvik sign-in complete", "You can return to Tarvik."
  static CallbackPage complete();
  // 400 "Tarvik sign-in failed" with the message.
  static CallbackPage failed(std::string message);
};

// The HTTP/1.1 response carrying the page, closing the connection.
std::string callback_response(const CallbackPage& page);

}  // namespace tarvik::desktop::auth
