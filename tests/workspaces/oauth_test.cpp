#include "workspaces/oauth.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "fixtures.h"
#include "support/http_peer.h"

namespace tarvik::workspaces {
namespace {

using namespace std::chrono_literals;
using test_support::HttpPeer;
using test_support::reply_json;
using test_support::reply_redirect;
using test_support::reply_text;

AuthorizationServerMetadata capable(const std::string& issuer) {
  AuthorizationServerMetadata m;
  m.issuer = issuer;
  m.authorization_endpoint = "https://auth.example/authorize";
  m.token_endpoint = "https://auth.example/token";
  m.registration_endpoint = "https://auth.example/register";
  m.grant_types_supported = {"authorization_code", "refresh_token"};
  m.response_types_supported = {"code"};
  m.code_challenge_methods_supported = {"plain", "S256"};
  m.scopes_supported = {"openid", "offline_access"};
  m.token_endpoint_auth_methods_supported = {"none"};
  return m;
}

const Environment settings("https://kernel.example", "https://auth.example/api/auth/", "https://aud.example");

TEST(OAuthMetadata, EachMissingCapabilityIsNamed) {
  using M = AuthorizationServerMetadata;
  const struct {
    void (*change)(M&);
    const char* text;
  } cases[] = {
      {[](M& m) { m.issuer += "/"; }, nullptr},
      {[](M& m) { m.issuer = "https://AUTH.example/api/auth"; },
       "the sign-in provider returned something unusable: discovery names issuer https://AUTH.example/api/auth, "
       "expected https://auth.example/api/auth"},
      {[](M& m) { m.grant_types_supported.clear(); }, "the sign-in provider does not support the authorization_code grant"},
      {[](M& m) { m.grant_types_supported = {"authorization_code"}; },
       "the sign-in provider does not support the refresh_token grant"},
      {[](M& m) { m.response_types_supported = {"token"}; }, "the sign-in provider does not support response type code"},
      {[](M& m) { m.code_challenge_methods_supported = {"s256"}; }, "the sign-in provider does not support PKCE S256"},
      {[](M& m) { m.scopes_supported = {"offline_access"}; }, "the sign-in provider does not support the openid scope"},
      {[](M& m) { m.scopes_supported = {"openid"}; }, "the sign-in provider does not support the offline_access scope"},
      {[](M& m) { m.token_endpoint_auth_methods_supported = {"client_secret_basic"}; },
       "the sign-in provider does not support public clients without a client secret"},
      {[](M& m) { m.registration_endpoint.clear(); },
       "the sign-in provider returned something unusable: registration_endpoint is invalid: relative URL without a "
       "base"},
      {[](M& m) { m.token_endpoint = "http://auth.example/token"; },
       "the sign-in provider returned something unusable: token_endpoint must use HTTPS, or HTTP on loopback, "
       "without userinfo or a fragment"},
      {[](M& m) { m.authorization_endpoint = "mailto:a@b"; },
       "the sign-in provider returned something unusable: authorization_endpoint has no host"},
  };
  for (const auto& c : cases) {
    M metadata = capable("https://auth.example/api/auth");
    c.change(metadata);
    auto validated = validate(settings, metadata);
    if (!c.text) {
      ASSERT_TRUE(validated) << validated.error().message;
      EXPECT_EQ(validated->resource, "https://aud.example");
      continue;
    }
    ASSERT_FALSE(validated) << c.text;
    EXPECT_EQ(validated.error().message, c.text);
  }
}

TEST(OAuthMetadata, EndpointsFollowTheTransportRule) {
  for (const char* url : {"http://localhost:1/t", "http://LOCALHOST/t", "http://id.localhost/t", "http://127.0.0.9/t",
                          "http://[::1]:5/t", "https://auth.example/t?x=1"})
    EXPECT_TRUE(endpoint("token_endpoint", url)) << url;
  for (const char* url : {"http://auth.example/t", "https://u@auth.example/t", "https://u:p@auth.example/t",
                          "https://auth.example/t#f", "http://[::ffff:7f00:1]/t"})
    EXPECT_FALSE(endpoint("token_endpoint", url)) << url;
}

TEST(OAuthMetadata, DiscoveryReadsTheDocumentAndRefusesARedirect) {
  HttpPeer peer;
  test::serve_issuer(peer);
  const Environment local(peer.url("/kernel"), peer.url("/issuer/"), "aud");
  auto http = http_client();
  ASSERT_TRUE(http);
  auto found = discover(*http, local);
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(found->authorization_endpoint.href(), peer.url("/authorize?tenant=t"));
  ASSERT_EQ(peer.requests().size(), 1u);
  EXPECT_EQ(peer.requests()[0].target, "/issuer/.well-known/openid-configuration");
  EXPECT_EQ(peer.requests()[0].header("User-Agent"), "tarvik-workspaces/0.1.0");

  peer.on("GET", "/issuer/.well-known/openid-configuration", reply_redirect(302, peer.url("/elsewhere")));
  auto moved = discover(*http, local);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().message, "the sign-in provider refused the request with HTTP 302");
  EXPECT_EQ(peer.requests().size(), 2u) << "the redirect is not followed";

  peer.on("GET", "/issuer/.well-known/openid-configuration", reply_json(200, R"({"issuer":null})"));
  EXPECT_EQ(discover(*http, local).error().message,
            "the sign-in provider returned something unusable: error decoding response body");

  const Environment nowhere("http://127.0.0.1:1", "http://127.0.0.1:1/issuer", "aud");
  auto down = discover(*http, nowhere);
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().what, WorkspacesError::Kind::provider_unavailable);
}

TEST(OAuthTokens, RandomTokensAndTheChallengeAreUnpaddedBase64Url) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto token = random_token();
    ASSERT_TRUE(token);
    ASSERT_EQ(token->size(), 43u);
    EXPECT_EQ(token->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    seen.insert(*token);
  }
  EXPECT_EQ(seen.size(), 50u);
  // RFC 7636, appendix B.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(OAuthTokens, TheAuthorizationUrlKeepsTheEndpointsQuery) {
  auto metadata = validate(settings, [] {
    auto m = capable("https://auth.example/api/auth");
    m.authorization_endpoint = "https://auth.example/authorize?tenant=a b";
    return m;
  }());
  ASSERT_TRUE(metadata) << metadata.error().message;
  const auto url = authorization_url(*metadata, "client 1", "http://127.0.0.1:5/callback", "st", "ch");
  EXPECT_EQ(url.href(),
            "https://auth.example/authorize?tenant=a%20b&response_type=code&client_id=client+1&redirect_uri=http%3A%2F%"
            "2F127.0.0.1%3A5%2Fcallback&scope=openid+profile+email+offline_access&state=st&code_challenge=ch&code_"
            "challenge_method=S256&resource=https%3A%2F%2Faud.example");
}

TEST(OAuthCallback, OnlyTheRightStateAndACodePass) {
  const struct {
    const char* target;
    std::optional<std::string> code;
  } cases[] = {
      {"/callback?code=abc&state=s1", "abc"},
      {"/callback?state=s1&code=a+b%2F", "a b/"},
      {"/callback?code=first&state=s1&code=second", "second"},
      {"/callback?code=abc&state=s2", std::nullopt},
      {"/callback?code=abc&state=s", std::nullopt},
      {"/callback?code=abc", std::nullopt},
      {"/callback?state=s1", std::nullopt},
      {"/callback?code=abc&state=s1&error=access_denied", std::nullopt},
      {"/callback?error=x&code=abc&state=s1", std::nullopt},
      {"/callback?code=+%20&state=s1", std::nullopt},
      {"/callbackx?code=ok&state=s1", "ok"},
  };
  for (const auto& c : cases) {
    auto code = parse_callback(c.target, "s1");
    ASSERT_EQ(code.has_value(), c.code.has_value()) << c.target;
    if (c.code)
      EXPECT_EQ(*code, *c.code);
    else
      EXPECT_EQ(code.error().message, "the sign-in response was rejected");
  }
}

TEST(OAuthTokens, TheTokenReplyGivesTheLifetimeAndATrimmedRefreshToken) {
  const Timestamp issued = *parse_rfc3339("2030-01-01T00:00:00Z");
  const struct {
    int status;
    std::string body;
    std::optional<std::string> expiry;
    std::optional<std::string> refresh;
    std::string failure;
  } cases[] = {
      {200, R"({"access_token":"a","expires_in":3600,"refresh_token":" r \n"})", "2030-01-01T01:00:00Z", "r", ""},
      {200, R"({"access_token":"a","expires_in":0})", "2030-01-01T00:05:00Z", std::nullopt, ""},
      {200, R"({"access_token":"a","expires_in":-5,"refresh_token":"  "})", "2030-01-01T00:05:00Z", std::nullopt, ""},
      {200, R"({"access_token":"a","expires_in":null,"token_type":"Bearer","id_token":"x"})", "2030-01-01T00:05:00Z",
       std::nullopt, ""},
      {200, R"({"access_token":"a","expires_in":9223372036854775807})", "9999-12-31T23:59:59.", std::nullopt, ""},  // the last instant
      {200, R"({"access_token":" "})", std::nullopt, std::nullopt,
       "the sign-in provider returned something unusable: the response carried no access token"},
      {200, R"({})", std::nullopt, std::nullopt,
       "the sign-in provider returned something unusable: the response carried no access token"},
      {200, R"({"access_token":"a","expires_in":1.5})", std::nullopt, std::nullopt,
       "the sign-in provider returned something unusable: error decoding response body"},
      {200, R"({"access_token":null})", std::nullopt, std::nullopt,
       "the sign-in provider returned something unusable: error decoding response body"},
      {400, R"({"error":" invalid_grant ","error_description":"expired"})", std::nullopt, std::nullopt,
       "the sign-in provider refused the request with HTTP 400 (invalid_grant: expired)"},
      {500, "<html>oops</html>", std::nullopt, std::nullopt, "the sign-in provider refused the request with HTTP 500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto tokens = token_set(platform::HttpResponse(c.status, {}, c.body), issued);
    if (!c.failure.empty()) {
      ASSERT_FALSE(tokens);
      EXPECT_EQ(tokens.error().message, c.failure);
      continue;
    }
    ASSERT_TRUE(tokens) << tokens.error().message;
    EXPECT_EQ(tokens->access_token.expose(), "a");
    EXPECT_EQ(format_rfc3339_utc(tokens->expires_at, UtcSuffix::z).substr(0, 20), *c.expiry);
    EXPECT_EQ(tokens->refresh_token ? std::optional(tokens->refresh_token->expose()) : std::nullopt, c.refresh);
  }
}

class OAuthExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    test::serve_issuer(peer);
    auto found = discover(http, local);
    ASSERT_TRUE(found) << found.error().message;
    metadata.emplace(std::move(found).value());
  }

  HttpPeer peer;
  Environment local{peer.url("/kernel"), peer.url("/issuer"), "https://aud.example"};
  platform::HttpClient http = *http_client();
  std::optional<ValidatedMetadata> metadata;
};

TEST_F(OAuthExchange, RegistrationSendsThePublicClientAndReadsItsId) {
  peer.on("POST", "/register", reply_json(201, R"({"client_id":" id-1 ","client_secret":"ignored"})"));
  auto id = register_client(http, *metadata, "http://127.0.0.1:4/callback");
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_EQ(*id, " id-1 ");
  const auto sent = peer.requests().back();
  EXPECT_EQ(sent.body,
            R"({"client_name":"Tarvik Workspaces","redirect_uris":["http://127.0.0.1:4/callback"],)"
            R"("token_endpoint_auth_method":"none","grant_types":["authorization_code","refresh_token"],)"
            R"("response_types":["code"]})");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_EQ(sent.header("Authorization"), std::nullopt);

  peer.on("POST", "/register", reply_json(200, R"({"client_id":"  "})"));
  EXPECT_EQ(register_client(http, *metadata, "u").error().message,
            "the sign-in provider returned something unusable: client_id must not be blank");
  peer.on("POST", "/register", reply_json(400, R"({"error":"invalid_redirect_uri"})"));
  EXPECT_EQ(register_client(http, *metadata, "u").error().message,
            "the sign-in provider refused the request with HTTP 400 (invalid_redirect_uri)");
}

TEST_F(OAuthExchange, TheCodeExchangeSendsItsFormAndNeedsARefreshToken) {
  peer.on("POST", "/token", reply_json(200, R"({"access_token":"a","refresh_token":"r","expires_in":60})"));
  const Timestamp issued = now_utc();
  auto tokens = exchange_code(http, *metadata, "cid", "http://127.0.0.1:4/callback", "co de", "ver", issued);
  ASSERT_TRUE(tokens) << tokens.error().message;
  EXPECT_EQ(tokens->expires_at, issued + 60s);
  const auto sent = peer.requests().back();
  EXPECT_EQ(sent.body,
            "grant_type=authorization_code&client_id=cid&redirect_uri=http%3A%2F%2F127.0.0.1%3A4%2Fcallback&code=co+de&"
            "code_verifier=ver&resource=https%3A%2F%2Faud.example");
  EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(sent.header("Authorization"), std::nullopt);

  peer.on("POST", "/token", reply_json(200, R"({"access_token":"a","refresh_token":" "})"));
  EXPECT_EQ(exchange_code(http, *metadata, "cid", "u", "c", "v", issued).error().message,
            "the sign-in provider issued no refresh token");
}

TEST_F(OAuthExchange, TheRefreshGrantSendsNoScope) {
  peer.on("POST", "/token", reply_json(200, R"({"access_token":"a2"})"));
  auto tokens = refresh(http, *metadata, "cid", "r 1", now_utc());
  ASSERT_TRUE(tokens) << tokens.error().message;
  EXPECT_FALSE(tokens->refresh_token);
  EXPECT_EQ(peer.requests().back().body,
            "grant_type=refresh_token&client_id=cid&refresh_token=r+1&resource=https%3A%2F%2Faud.example");
}

}  // namespace
}  // namespace tarvik::workspaces
