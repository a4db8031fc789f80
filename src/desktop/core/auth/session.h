#pragma once
// The desktop session as a value: the texts a sign-in received, built by the
// trimming rules every sign-in path shares, and its keyring form.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/json.h"

namespace tarvik::desktop::auth {

// How a session was obtained.
inline constexpr std::string_view source_google_workspace = "google-workspace";
inline constexpr std::string_view source_email_code = "email-code";
inline constexpr std::string_view source_desktop_session = "desktop-session";
inline constexpr std::string_view source_onboarding_activation = "onboarding-activation";
inline constexpr std::string_view source_environment = "env:TARVIK_ACCESS_TOKEN";

// Signed out when `access_token` is absent (then every field is). The
// expiries are RFC 3339 texts kept as received; token_timing.h reads them.
struct DesktopAuthSession {
  std::optional<std::string> access_token = {};
  std::optional<std::string> access_expires_at = {};
  std::optional<std::string> refresh_token = {};
  std::optional<std::string> refresh_expires_at = {};
  std::optional<std::string> source = {};

  bool signed_in() const { return access_token.has_value(); }
  bool operator==(const DesktopAuthSession&) const = default;

  // The access token trimmed ("access token cannot be empty" when nothing
  // is left), each optional text trimmed and none when empty, the source
  // trimmed and "desktop-session" when empty.
  static Result<DesktopAuthSession> try_with_tokens(std::string_view access_token,
                                                    std::optional<std::string_view> access_expires_at,
                                                    std::optional<std::string_view> refresh_token,
                                                    std::optional<std::string_view> refresh_expires_at,
                                                    std::string_view source);
};

// The text trimmed of white space; none when nothing is left.
std::optional<std::string> trimmed_or_none(std::optional<std::string_view> text);

// The keyring entry: compact JSON, the optional expiries and refresh token
// left out when none. Read whole with json::from_text.
struct PersistedDesktopAuthSession {
  std::string access_token;
  std::optional<std::string> access_expires_at;
  std::optional<std::string> refresh_token;
  std::optional<std::string> refresh_expires_at;
  std::string source;

  bool operator==(const PersistedDesktopAuthSession&) const = default;

  static json::RecordSchema json_schema();
};

// The entry to store for a session; none when signed out (the entry is
// deleted instead). A missing source is stored as "desktop-session".
std::optional<PersistedDesktopAuthSession> persisted_form(const DesktopAuthSession& session);

// The session a stored entry gives: access token and optional texts trimmed
// (an optional text that is empty becomes none), the source as stored; none
// when the access token is empty after trimming.
std::optional<DesktopAuthSession> session_from_persisted(const PersistedDesktopAuthSession& entry);

}  // namespace tarvik::desktop::auth
