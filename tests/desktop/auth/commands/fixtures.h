#pragma once
// What the sign-in tests share: a log sink that keeps every line, tokens
// with claims, relay token replies, the broken locks, and router calls.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/encoding.h"
#include "base/time.h"
#include "desktop/auth/google_auth/google_auth_slot.h"
#include "desktop/core/app/app_state.h"
#include "desktop/core/app/router.h"
#include "json/json.h"
#include "platform/log.h"
#include "support/command_support.h"

namespace tarvik::desktop {

// Breaks the locks, as a holder that failed would.
struct AppStateTestAccess {
  static void poison_auth_session(AppState& s) { s.auth_session_.lock()->poison(); }
};
struct FamilyTestAccess {
  static void poison(GoogleAuthSlot& s) { s.slot_.lock()->poison(); }
};

namespace test {

using test_support::LogCapture;

// An RFC 3339 text `offset` from now.
inline std::string rfc3339_from_now(std::chrono::seconds offset) {
  return format_rfc3339_utc(now_utc() + offset, UtcSuffix::z);
}

// A token whose payload holds `name` (to tell tokens apart) and "iat"/"exp"
// `issued`/`expires` from now; the signature is not checked by anyone.
inline std::string jwt(std::string_view name, std::chrono::seconds issued, std::chrono::seconds expires) {
  const auto at = [](std::chrono::seconds offset) { return unix_seconds(now_utc() + offset); };
  const std::string payload = json::to_string(json::Value::object(
      {{"name", std::string(name)}, {"iat", json::Value(at(issued))}, {"exp", json::Value(at(expires))}}));
  return base64url_encode(R"({"alg":"none"})") + "." + base64url_encode(payload) + ".sig";
}

// The relay's token reply, camelCase.
inline std::string token_reply(std::string_view access_token, std::string_view expires_at,
                               std::optional<std::string> refresh_token = std::nullopt,
                               std::optional<std::string> refresh_expires_at = std::nullopt) {
  json::Object reply{{"accessToken", json::Value(std::string(access_token))},
                     {"expiresAt", json::Value(std::string(expires_at))},
                     {"principalId", json::Value("principal-7")},
                     {"email", json::Value("ada@example.com")}};
  if (refresh_token) reply.emplace_back("refreshToken", json::Value(*refresh_token));
  if (refresh_expires_at) reply.emplace_back("refreshExpiresAt", json::Value(*refresh_expires_at));
  return json::to_string(json::Value(std::move(reply)));
}

using test_support::call;

}  // namespace test
}  // namespace tarvik::desktop
