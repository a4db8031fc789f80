/*
 * Builds desktop sessions from received texts and converts them to and from the form that is
 * stored. New sign-ins enter through try_with_tokens and stored entries through
 * session_from_persisted; both clean their texts with trimmed_or_none, so a blank token or expiry
 * becomes absent instead of an empty string. Expiry texts are not parsed or checked here.
 */
#include "desktop/core/auth/session.h"

#include "base/text.h"

namespace tarvik::desktop::auth {

// Absent and blank input give the same answer: none and "  " both return none, while " t1 "
// returns an owned "t1".
std::optional<std::string> trimmed_or_none(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_whitespace(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// A blank access token is the one input that fails. For example " t1 " with a blank expiry, no
// refresh texts and a blank source gives token "t1", source "desktop-session" and the rest none.
Result<DesktopAuthSession> DesktopAuthSession::try_with_tokens(std::string_view access_token,
                                                               std::optional<std::string_view> access_expires_at,
                                                               std::optional<std::string_view> refresh_token,
                                                               std::optional<std::string_view> refresh_expires_at,
                                                               std::string_view source) {
  auto token = trimmed_or_none(access_token);
  if (!token) return make_error("access token cannot be empty");
  return DesktopAuthSession{
      .access_token = std::move(token),
      .access_expires_at = trimmed_or_none(access_expires_at),
      .refresh_token = trimmed_or_none(refresh_token),
      .refresh_expires_at = trimmed_or_none(refresh_expires_at),
      .source = trimmed_or_none(source).value_or(std::string(source_desktop_session)),
  };
}

// These keys are also those of entries already stored, so a renamed key would no longer match
// them.
json::RecordSchema PersistedDesktopAuthSession::json_schema() {
  using R = PersistedDesktopAuthSession;
  return json::record<R>("PersistedDesktopAuthSession")
      .field("access_token", &R::access_token)
      .field("access_expires_at", &R::access_expires_at)
      .field("refresh_token", &R::refresh_token)
      .field("refresh_expires_at", &R::refresh_expires_at)
      .field("source", &R::source);
}

// Copies the texts without trimming, relying on the session having been built by the rules above.
std::optional<PersistedDesktopAuthSession> persisted_form(const DesktopAuthSession& session) {
  if (!session.access_token) return std::nullopt;
  return PersistedDesktopAuthSession{
      .access_token = *session.access_token,
      .access_expires_at = session.access_expires_at,
      .refresh_token = session.refresh_token,
      .refresh_expires_at = session.refresh_expires_at,
      .source = session.source.value_or(std::string(source_desktop_session)),
  };
}

// A blank stored token reads as signed out, not as an error.
std::optional<DesktopAuthSession> session_from_persisted(const PersistedDesktopAuthSession& entry) {
  auto token = trimmed_or_none(entry.access_token);
  if (!token) return std::nullopt;
  return DesktopAuthSession{
      .access_token = std::move(token),
      .access_expires_at = trimmed_or_none(entry.access_expires_at),
      .refresh_token = trimmed_or_none(entry.refresh_token),
      .refresh_expires_at = trimmed_or_none(entry.refresh_expires_at),
      .source = entry.source,
  };
}

}  // namespace tarvik::desktop::auth
