#include "desktop/core/auth/token_timing.h"

#include <gtest/gtest.h>

#include <string>

#include "base/encoding.h"
#include "json/json.h"

namespace tarvik::desktop::auth {
namespace {

const Timestamp now = *parse_rfc3339("2030-01-01T12:00:00Z");
const std::int64_t now_secs = unix_seconds(now);

std::string segment(std::string_view json) { return base64url_encode(json); }

std::string jwt(std::string_view payload, std::string_view header = R"({"alg":"RS256","kid":"key-1"})") {
  return segment(header) + "." + segment(payload) + ".c2lnbmF0dXJl";
}

// A token whose "exp" and "iat" are these offsets from `now`.
std::string token_expiring(std::int64_t exp_offset, std::optional<std::int64_t> iat_offset = std::nullopt) {
  std::string payload = R"({"exp":)" + std::to_string(now_secs + exp_offset);
  if (iat_offset) payload += R"(,"iat":)" + std::to_string(now_secs + *iat_offset);
  return jwt(payload + "}");
}

DesktopAuthSession with_token(std::string token, std::optional<std::string> access_expires_at = std::nullopt) {
  return DesktopAuthSession{std::move(token), std::move(access_expires_at), "refresh", std::nullopt, "email-code"};
}

struct TimingCase {
  const char* name;
  DesktopAuthSession session;
  std::optional<std::int64_t> seconds_until_expiry;
  std::optional<std::int64_t> window;
  bool needs_refresh;
  bool expired;
};

TEST(TokenTiming, Table) {
  const TimingCase cases[] = {
      {"stored expiry with an offset is compared in UTC", with_token("opaque", "2030-01-01T14:00:30+02:00"), 30, 60,
       true, false},
      {"stored expiry fractions truncate toward zero", with_token("opaque", "2030-01-01T12:00:10.9Z"), 10, 60, true,
       false},
      {"stored expiry just passed", with_token("opaque", "2030-01-01T11:59:59.5Z"), 0, 60, true, true},
      {"stored expiry that is no date-time yields to the claim", with_token(token_expiring(3600), "soon"), 3600, 60,
       false, false},
      {"stored expiry without an access token", DesktopAuthSession{std::nullopt, "2030-01-01T12:10:00Z"}, 600, 60,
       false, false},
      {"no stored expiry and no exp claim", with_token(jwt(R"({"sub":"u"})")), std::nullopt, std::nullopt, false,
       false},
      {"signed out", DesktopAuthSession{}, std::nullopt, std::nullopt, false, false},
      {"30 s left of 600", with_token(token_expiring(30, -570)), 30, 60, true, false},
      {"90 s left of 600", with_token(token_expiring(90, -510)), 90, 60, false, false},
      {"expiry exactly now", with_token(token_expiring(0, -600)), 0, 60, true, true},
      {"one second left", with_token(token_expiring(1, -599)), 1, 60, true, false},
      {"expired 100 s ago", with_token(token_expiring(-100, -700)), -100, 60, true, true},
      {"iat after the expiry", with_token(token_expiring(30, 60)), 30, 10, false, false},
      {"iat equal to the expiry", with_token(token_expiring(5, 5)), 5, 10, true, false},
      {"lifetime 250 s, 51 s left", with_token(token_expiring(51, -199)), 51, 50, false, false},
      {"lifetime 250 s, 50 s left", with_token(token_expiring(50, -200)), 50, 50, true, false},
  };
  for (const TimingCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(desktop_access_token_seconds_until_expiry(c.session, now), c.seconds_until_expiry);
    EXPECT_EQ(desktop_access_token_refresh_window_secs(c.session), c.window);
    EXPECT_EQ(desktop_access_token_needs_refresh(c.session, now), c.needs_refresh);
    EXPECT_EQ(desktop_access_token_is_expired(c.session, now), c.expired);
  }
}

TEST(TokenTiming, WindowIsAFifthOfTheLifetimeBetweenTenAndSixtySeconds) {
  const std::pair<std::int64_t, std::int64_t> lifetimes[] = {{3600, 60}, {300, 60}, {250, 50}, {100, 20},
                                                             {55, 11},   {54, 10},  {20, 10},  {1, 10}};
  for (const auto& [lifetime, window] : lifetimes) {
    EXPECT_EQ(desktop_access_token_refresh_window_secs(with_token(token_expiring(lifetime, 0))), window) << lifetime;
    EXPECT_EQ(refresh_window_secs_for(now + std::chrono::seconds(lifetime), now), window) << lifetime;
  }
  EXPECT_EQ(refresh_window_secs_for(now, std::nullopt), 60);
}

TEST(TokenTiming, WholeSecondsTruncateTowardZeroAcrossTheWholeRange) {
  const Timestamp half_past = now + std::chrono::milliseconds(1500);
  EXPECT_EQ(whole_seconds_between(now, half_past), 1);
  EXPECT_EQ(whole_seconds_between(half_past, now), -1);
  EXPECT_EQ(whole_seconds_between(now, now + std::chrono::milliseconds(999)), 0);
  EXPECT_EQ(whole_seconds_between(now + std::chrono::milliseconds(999), now), 0);
  const Timestamp first = *parse_rfc3339("0000-01-01T00:00:00Z");
  const Timestamp last = *parse_rfc3339("9999-12-31T23:59:59.999999999Z");
  EXPECT_EQ(whole_seconds_between(first, last), 315569519999);
}

TEST(JwtClaims, TimestampClaimForms) {
  const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
      {R"({"exp":1893499200})", 1893499200},
      {R"({"exp":"1893499200"})", 1893499200},
      {R"({"exp":"+1893499200"})", 1893499200},
      {R"({"exp":-1})", -1},
      {R"({"exp":"-1"})", -1},
      {R"({"exp":" 1893499200"})", std::nullopt},
      {R"({"exp":"1893499200 "})", std::nullopt},
      {R"({"exp":"+-1"})", std::nullopt},
      {R"({"exp":"++1"})", std::nullopt},
      {R"({"exp":"+"})", std::nullopt},
      {R"({"exp":"1e9"})", std::nullopt},
      {R"({"exp":1893499200.5})", std::nullopt},
      {R"({"exp":1e9})", std::nullopt},
      {R"({"exp":9223372036854775807})", std::nullopt},  // past the year 9999
      {R"({"exp":9223372036854775808})", std::nullopt},
      {R"({"exp":"9223372036854775808"})", std::nullopt},
      {R"({"exp":true})", std::nullopt},
      {R"({"exp":null})", std::nullopt},
      {R"({"iat":1})", std::nullopt},
      {R"([1893499200])", std::nullopt},
  };
  for (const auto& [payload, seconds] : cases) {
    const auto claim = jwt_timestamp_field(jwt(payload), "exp");
    ASSERT_EQ(claim.has_value(), seconds.has_value()) << payload;
    if (claim) {
      EXPECT_EQ(unix_seconds(*claim), *seconds) << payload;
    }
  }
}

TEST(JwtClaims, UndecodableSegmentsGiveNothing) {
  const std::string header = segment(R"({"kid":"k"})");
  const std::string padded = base64url_encode(R"({"exp":1})") + "=";
  EXPECT_FALSE(jwt_timestamp_field(header + "." + padded + ".s", "exp"));
  EXPECT_FALSE(jwt_timestamp_field(header + "." + segment(R"({"exp":1)") + ".s", "exp"));
  EXPECT_FALSE(jwt_timestamp_field(header + "." + segment(R"({"exp":1} 2)") + ".s", "exp"));
  EXPECT_FALSE(jwt_timestamp_field(header + ".a+b/.s", "exp"));
  EXPECT_FALSE(jwt_timestamp_field(header, "exp"));
  EXPECT_EQ(decode_jwt_part(header, 0), json::Value::object({{"kid", "k"}}));
  EXPECT_FALSE(decode_jwt_part(header + "." + segment("{}"), 2));
  // Trailing white space after the value is allowed.
  EXPECT_EQ(decode_jwt_part("x." + segment("{\"a\":1}\n "), 1), json::Value::object({{"a", 1}}));
}

TEST(JwtClaims, StringFieldForms) {
  const json::Value claims = *json::parse(
      R"({"s":"text","i":42,"n":-3,"f":1.5,"w":2.0,"t":true,"b":false,"a":["x",1,"y",null],"e":[],"o":{},"z":null})");
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"s", "text"},       {"i", "42"},         {"n", "-3"},         {"f", "1.5"},
      {"w", "2.0"},        {"t", "true"},       {"b", "false"},      {"a", "x,y"},
      {"e", std::nullopt}, {"o", std::nullopt}, {"z", std::nullopt}, {"missing", std::nullopt},
  };
  for (const auto& [key, text] : cases) EXPECT_EQ(jwt_string_field(claims, key), text) << key;
  EXPECT_FALSE(jwt_string_field(json::Value("s"), "s"));
}

TEST(JwtClaims, Diagnostics) {
  const std::string token =
      jwt(R"({"aud":["desktop",7,"relay"],"email":true,"tarvik_principal_id":"p-1","tarvik_tenant_id":"t-1",)"
          R"("iss":"https://issuer","sub":"u-1","exp":1})");
  EXPECT_EQ(jwt_diagnostics(token),
            (JwtDiagnostics{"desktop,relay", "true", "p-1", "t-1", "https://issuer", "key-1", "u-1"}));

  const std::string header_only = segment(R"({"kid":"key-2","sub":"in-header"})");
  EXPECT_EQ(jwt_diagnostics(header_only), (JwtDiagnostics{.kid = "key-2"}));

  // Without a readable header nothing is reported, whatever the payload holds.
  EXPECT_EQ(jwt_diagnostics("!!." + segment(R"({"sub":"u"})")), JwtDiagnostics{});
  EXPECT_EQ(jwt_diagnostics(""), JwtDiagnostics{});
}

}  // namespace
}  // namespace tarvik::desktop::auth
