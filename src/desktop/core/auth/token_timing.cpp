/*
 * Works out when the session's access token expires and when it should be renewed, as a chain of
 * optionals in which any step that cannot deliver ends the chain. An expiry comes from the
 * session's stored text or from the payload's "exp" claim; the refresh window, the refresh test
 * and the expired test all start from that same expiry. Claims are reached by cutting out one
 * dot-separated segment, decoding it, parsing it as JSON and converting the number under a range
 * check. No state is kept between calls, so the functions may be called in any order.
 */
#include "desktop/core/auth/token_timing.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>

#include "base/encoding.h"
#include "json/json.h"

namespace tarvik::desktop::auth {

namespace {

constexpr std::int64_t default_window_secs = 60;
constexpr std::int64_t shortest_window_secs = 10;
constexpr std::int64_t longest_window_secs = 60;

// An optional single sign and digits, nothing else.
std::optional<std::int64_t> signed_decimal(std::string_view text) {
  // std::from_chars accepts a leading minus but no plus, so the plus is taken off here.
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  // A second sign after the plus is refused: "++5" and "+-5" give none, while "-5" goes on to
  // from_chars with its minus.
  if (text.empty() || text.front() == '+' || (plus && text.front() == '-')) return std::nullopt;
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Both tests are needed: the error code catches text without digits and numbers beyond 64 bits,
  // and the end pointer catches trailing characters, as in "12x" or "1.5", where from_chars stops
  // early but reports success.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// Brings the accepted JSON forms of a time claim to one signed count. A floating value gives none
// rather than being rounded.
std::optional<std::int64_t> claim_seconds(const json::Value& claim) {
  switch (claim.kind()) {
    case json::Kind::negative_integer:
      return claim.as_negative();
    case json::Kind::unsigned_integer:
      // Checked before the cast, since a larger unsigned value would turn negative and pass for a
      // time long ago.
      if (claim.as_unsigned() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
      return static_cast<std::int64_t>(claim.as_unsigned());
    case json::Kind::string:
      return signed_decimal(claim.as_string());
    default:
      return std::nullopt;
  }
}

// The bounds are tested on the plain count, before a Timestamp is built, so a claim such as the
// largest 64-bit integer gives none instead of reaching the conversion.
std::optional<Timestamp> instant_of_unix_seconds(std::int64_t seconds) {
  if (seconds < Timestamp::min_seconds.time_since_epoch().count() ||
      seconds > Timestamp::max_seconds.time_since_epoch().count())
    return std::nullopt;
  return from_unix_seconds(seconds);
}

}  // namespace

std::int64_t whole_seconds_between(Timestamp from, Timestamp to) {
  // Seconds and sub-second parts apart: nanoseconds across the whole range
  // of Timestamp would overflow 64 bits.
  std::int64_t seconds = (to.seconds() - from.seconds()).count();
  const auto nanos = to.subsecond() - from.subsecond();
  // The plain difference of seconds is one too far from zero when the sub-second parts pull the
  // other way. From 1.9 s to 3.1 s it is 2 with -0.8 s left over, so 1 is returned; the reverse
  // gives -2 and +0.8 s, so -1. A difference of 0 needs no correction.
  if (seconds > 0 && nanos.count() < 0) --seconds;
  if (seconds < 0 && nanos.count() > 0) ++seconds;
  return seconds;
}

std::optional<Timestamp> desktop_access_token_expiry(const DesktopAuthSession& session) {
  if (session.access_expires_at) {
    // Stored text that does not parse is no failure: control falls through to the token's claim.
    if (auto stored = parse_rfc3339(*session.access_expires_at)) return stored;
  }
  if (!session.access_token) return std::nullopt;
  return jwt_timestamp_field(*session.access_token, "exp");
}

std::optional<std::int64_t> desktop_access_token_seconds_until_expiry(const DesktopAuthSession& session,
                                                                      Timestamp now) {
  const auto expiry = desktop_access_token_expiry(session);
  if (!expiry) return std::nullopt;
  return whole_seconds_between(now, *expiry);
}

std::int64_t refresh_window_secs_for(Timestamp expiry, std::optional<Timestamp> issued_at) {
  if (!issued_at) return default_window_secs;
  const std::int64_t lifetime = whole_seconds_between(*issued_at, expiry);
  // Returns the same 10 seconds that the clamp below would give; a lifetime of zero or less means
  // the two times contradict each other or coincide.
  if (lifetime <= 0) return shortest_window_secs;
  // Integer division, then the limits: 150 s gives 30, 3600 s gives 720 and is cut to 60, 30 s
  // gives 6 and is raised to 10.
  return std::clamp(lifetime / 5, shortest_window_secs, longest_window_secs);
}

std::optional<std::int64_t> desktop_access_token_refresh_window_secs(const DesktopAuthSession& session) {
  const auto expiry = desktop_access_token_expiry(session);
  if (!expiry) return std::nullopt;
  // The issue time is taken from the token even when the expiry came from the stored text, so the
  // lifetime may combine both sources.
  std::optional<Timestamp> issued_at;
  if (session.access_token) issued_at = jwt_timestamp_field(*session.access_token, "iat");
  return refresh_window_secs_for(*expiry, issued_at);
}

bool desktop_access_token_needs_refresh(const DesktopAuthSession& session, Timestamp now) {
  const auto expiry = desktop_access_token_expiry(session);
  if (!expiry) return false;
  const std::int64_t window = desktop_access_token_refresh_window_secs(session).value_or(default_window_secs);
  // Compares full instants, not truncated seconds. With a 60 s window and an expiry at 12:00:00
  // this turns true at 11:59:00 and stays true after the expiry.
  return *expiry <= now + std::chrono::seconds(window);
}

bool desktop_access_token_is_expired(const DesktopAuthSession& session, Timestamp now) {
  const auto expiry = desktop_access_token_expiry(session);
  return expiry && now >= *expiry;
}

std::optional<json::Value> decode_jwt_part(std::string_view token, std::size_t segment) {
  // Drops one leading segment per round: for "h.p.s" and segment 1 the rest is "p.s". Too few dots
  // give none.
  for (std::size_t i = 0; i < segment; ++i) {
    const auto dot = token.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    token.remove_prefix(dot + 1);
  }
  // In the last segment find returns npos, and substr then takes all that remains.
  const auto bytes = base64url_decode(token.substr(0, token.find('.')));
  if (!bytes) return std::nullopt;
  auto value = json::parse(*bytes);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::optional<std::string> jwt_string_field(const json::Value& value, std::string_view key) {
  const json::Value* field = value.find(key);
  if (field == nullptr) return std::nullopt;
  switch (field->kind()) {
    case json::Kind::string:
      return field->as_string();
    case json::Kind::boolean:
      return std::string(field->as_bool() ? "true" : "false");
    case json::Kind::negative_integer:
    case json::Kind::unsigned_integer:
    case json::Kind::floating:
      return json::to_string(*field);
    case json::Kind::array: {
      std::string joined;
      bool first = true;
      for (const json::Value& element : field->as_array()) {
        if (!element.is_string()) continue;
        // A flag rather than a test for empty text, so an empty first string still gets its comma:
        // ["", "a"] becomes ",a". Skipped elements add none: ["a", 1, "b"] becomes "a,b".
        if (!first) joined += ',';
        joined += element.as_string();
        first = false;
      }
      if (joined.empty()) return std::nullopt;
      return joined;
    }
    case json::Kind::null:
    case json::Kind::object:
      break;
  }
  return std::nullopt;
}

std::optional<Timestamp> jwt_timestamp_field(std::string_view token, std::string_view claim) {
  const auto payload = decode_jwt_part(token, 1);
  if (!payload) return std::nullopt;
  const json::Value* value = payload->find(claim);
  if (value == nullptr) return std::nullopt;
  const auto seconds = claim_seconds(*value);
  if (!seconds) return std::nullopt;
  return instant_of_unix_seconds(*seconds);
}

JwtDiagnostics jwt_diagnostics(std::string_view token) {
  const auto header = decode_jwt_part(token, 0);
  if (!header) return {};
  // A payload that does not decode is replaced by a default value instead of ending the call, so
  // the header's "kid" is still reported.
  const json::Value payload = decode_jwt_part(token, 1).value_or(json::Value());
  return JwtDiagnostics{
      .aud = jwt_string_field(payload, "aud"),
      .email = jwt_string_field(payload, "email"),
      .tarvik_principal_id = jwt_string_field(payload, "tarvik_principal_id"),
      .tarvik_tenant_id = jwt_string_field(payload, "tarvik_tenant_id"),
      .iss = jwt_string_field(payload, "iss"),
      .kid = jwt_string_field(*header, "kid"),
      .sub = jwt_string_field(payload, "sub"),
  };
}

}  // namespace tarvik::desktop::auth
