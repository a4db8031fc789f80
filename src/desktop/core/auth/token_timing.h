#pragma once
// When the desktop session's access token runs out and how early to renew
// it, from the session's stored expiry or the token's claims. Access tokens
// are JWTs; only their claims are read, never their signature: the relay and
// the control plane decide whether a token is valid. Nothing here fails:
// every problem gives none or false.
//
// "Now" is the UTC wall clock, read at each call unless the caller passes
// the instant (tests do). Durations are whole seconds truncated toward zero.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"
#include "desktop/core/auth/session.h"
#include "json/value.h"

namespace tarvik::desktop::auth {

// `to` minus `from` in whole seconds, truncated toward zero.
std::int64_t whole_seconds_between(Timestamp from, Timestamp to);

// The stored `access_expires_at` when it is an RFC 3339 date-time; else,
// with an access token, its "exp" claim; else none.
std::optional<Timestamp> desktop_access_token_expiry(const DesktopAuthSession& session);

// Seconds from now to the expiry, negative once it passed.
std::optional<std::int64_t> desktop_access_token_seconds_until_expiry(const DesktopAuthSession& session,
                                                                      Timestamp now = now_utc());

// How long before the expiry a refresh is due: a fifth of the token's
// lifetime ("exp" minus "iat") held between 10 and 60 seconds; 60 without an
// "iat", 10 for a lifetime of zero or less; none without an expiry.
std::optional<std::int64_t> desktop_access_token_refresh_window_secs(const DesktopAuthSession& session);

// The same rule for a given expiry and issued-at time (the refresh applies
// it to a freshly issued token).
std::int64_t refresh_window_secs_for(Timestamp expiry, std::optional<Timestamp> issued_at);

// True when the expiry is at or before now plus the window (60 s when the
// window is unknown); false without an expiry.
bool desktop_access_token_needs_refresh(const DesktopAuthSession& session, Timestamp now = now_utc());

// True when now is at or after the expiry; false without one.
bool desktop_access_token_is_expired(const DesktopAuthSession& session, Timestamp now = now_utc());

// Segment `segment` (0 the header, 1 the payload) of the token, decoded as
// unpadded base64url and read as one JSON value.
std::optional<json::Value> decode_jwt_part(std::string_view token, std::size_t segment);

// The key of an object as text: a string as it is, a number as its JSON
// text, a boolean as "true" or "false", an array as its string elements
// joined with "," (none when that is empty); null and objects give none.
std::optional<std::string> jwt_string_field(const json::Value& value, std::string_view key);

// A payload claim holding seconds since the Unix epoch, as an integer or as
// a text of an optional sign and digits.
std::optional<Timestamp> jwt_timestamp_field(std::string_view token, std::string_view claim);

// Claims logged with the sign-in's warnings; none of them is a secret.
struct JwtDiagnostics {
  std::optional<std::string> aud = {};
  std::optional<std::string> email = {};
  std::optional<std::string> tarvik_principal_id = {};
  std::optional<std::string> tarvik_tenant_id = {};
  std::optional<std::string> iss = {};
  std::optional<std::string> kid = {};  // from the header
  std::optional<std::string> sub = {};

  bool operator==(const JwtDiagnostics&) const = default;
};

// Every field none when the header does not decode.
JwtDiagnostics jwt_diagnostics(std::string_view token);

}  // namespace tarvik::desktop::auth
