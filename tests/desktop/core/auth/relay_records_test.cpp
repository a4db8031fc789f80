#include "desktop/core/auth/relay_records.h"

#include <gtest/gtest.h>

#include "read_failure.h"

namespace tarvik::desktop::auth {
namespace {

TEST(RelayBodies, WrittenInDeclaredOrder) {
  DesktopAuthStartRequest start{"http://127.0.0.1:4000/tarvik/auth/callback", "st", "ch", "S256", std::nullopt};
  EXPECT_EQ(json::to_string(start),
            R"({"redirectUri":"http://127.0.0.1:4000/tarvik/auth/callback","state":"st","codeChallenge":"ch",)"
            R"("codeChallengeMethod":"S256"})");
  start.login_hint = "ada@corp";
  EXPECT_EQ(json::to_string(start),
            R"({"redirectUri":"http://127.0.0.1:4000/tarvik/auth/callback","state":"st","codeChallenge":"ch",)"
            R"("codeChallengeMethod":"S256","loginHint":"ada@corp"})");
  EXPECT_EQ(json::to_string(DesktopExchangeRequest{"c", "v"}), R"({"code":"c","codeVerifier":"v"})");
  EXPECT_EQ(json::to_string(DesktopEmailCodeRequest{"a@b"}), R"({"email":"a@b"})");
  EXPECT_EQ(json::to_string(DesktopEmailCodeExchangeRequest{"a@b", "123456"}), R"({"email":"a@b","code":"123456"})");
  EXPECT_EQ(json::to_string(DesktopRefreshRequest{" r\"1 "}), R"({"refresh_token":" r\"1 "})");
}

TEST(DesktopAuthStartResponse, ExpiryIsAnInstant) {
  auto reply = json::from_text<DesktopAuthStartResponse>(
      R"({"expiresAt":"2030-01-01T12:10:00+02:00","url":"https://accounts.example/o?x=1","flow":"f"})");
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->url, "https://accounts.example/o?x=1");
  EXPECT_EQ(format_rfc3339_utc(reply->expires_at, UtcSuffix::z), "2030-01-01T10:10:00Z");

  testing::expect_read_failures<DesktopAuthStartResponse>({
      {R"({"url":"u","expiresAt":"tomorrow"})", "invalid value: string \"tomorrow\", expected an RFC 3339 date-time",
       R"("tomorrow")"},
      {R"({"url":"u","expiresAt":1893499200})", "invalid type: integer `1893499200`, expected a string", "1893499200"},
      {R"({"url":"u"})", "missing field `expiresAt`", "}"},
      {R"({"url":"u","url":"v","expiresAt":"2030-01-01T00:00:00Z"})", "duplicate field `url`", R"(,"url")"},
      {"[]", "invalid length 0, expected struct DesktopAuthStartResponse with 2 elements", "]"},
      {"null", "invalid type: null, expected struct DesktopAuthStartResponse", "null"},
  });
}

TEST(TarvikAccessTokenExchangeResponse, AcceptsBothKeyStyles) {
  const TarvikAccessTokenExchangeResponse expected{"tok", "2030-01-01T00:00:00Z", "p-1", "a@b", "ref", std::nullopt};
  for (const char* body :
       {R"({"accessToken":"tok","expiresAt":"2030-01-01T00:00:00Z","principalId":"p-1","email":"a@b",)"
        R"("refreshToken":"ref","refreshExpiresAt":null})",
        R"({"access_token":"tok","expires_at":"2030-01-01T00:00:00Z","principal_id":"p-1","email":"a@b",)"
        R"("refresh_token":"ref"} )",
        R"({"email":"a@b","refresh_token":"ref","principalId":"p-1","expires_at":"2030-01-01T00:00:00Z",)"
        R"("accessToken":"tok","tenant":"t"})"}) {
    auto reply = json::from_text<TarvikAccessTokenExchangeResponse>(body);
    ASSERT_TRUE(reply) << body << ": " << reply.error().message;
    EXPECT_EQ(*reply, expected) << body;
  }
  testing::expect_read_failures<TarvikAccessTokenExchangeResponse>({
      {R"({"access_token":"t","expires_at":"e","principal_id":"p"})", "missing field `email`", "}"},
      {R"({"accessToken":"t","access_token":"u","expiresAt":"e","principalId":"p","email":"a"})",
       "duplicate field `accessToken`", R"(,"access_token")"},
      {R"({"refreshExpiresAt":"x","refresh_expires_at":"y"})", "duplicate field `refreshExpiresAt`",
       R"(,"refresh_expires_at")"},
      {R"({"expiresAt":"e","principalId":"p","email":"a"})", "missing field `accessToken`", "}"},
      {R"({"accessToken":"t","expiresAt":"e","principalId":"p","email":"a"} {})", "trailing characters", "} {"},
      {R"({"accessToken":"t","expiresAt":"e","principalId":"p","email":"a","refreshToken":5})",
       "invalid type: integer `5`, expected a string", "5"},
  });
}

TEST(DesktopGoogleSignInResult, WritesTheProbedStatusFirst) {
  const DesktopGoogleSignInResult result{DesktopAuthStatus::signed_out(), "p-1", "a@b", "2030-01-01T00:00:00+00:00"};
  EXPECT_EQ(json::to_string(result),
            R"({"auth":{"state":"signed_out","principal":null,"effective_roles":[],"effective_privileges":[],)"
            R"("product_capabilities":{"crm":false},"role_bindings_version":null,"token_source":null,"error":null},)"
            R"("principal_id":"p-1","email":"a@b","expires_at":"2030-01-01T00:00:00+00:00"})");
}

}  // namespace
}  // namespace tarvik::desktop::auth
