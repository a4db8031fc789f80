// Token renewal against an issuer played by the local peer.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fixtures.h"
#include "support/eventually.h"
#include "workspaces/client.h"

namespace tarvik::workspaces {
namespace {

using namespace std::chrono_literals;
using test::MemoryStore;
using test_support::HttpPeer;
using test_support::reply_json;
using test_support::reply_text;

TEST(TokenRefresh, ATokenIsDueWithinSixtySecondsOfItsExpiry) {
  const Timestamp now = *parse_rfc3339("2030-01-01T00:00:00Z");
  const Environment settings("https://k", "https://i", "a");
  const struct {
    std::chrono::nanoseconds left;
    bool due;
  } cases[] = {{61s, false}, {60s + 1ns, false}, {60s, true}, {1s, true}, {-5s, true}};
  for (const auto& c : cases)
    EXPECT_EQ(needs_refresh(test::credentials_for(settings, now + c.left), now), c.due) << c.left.count();
}

TEST(TokenRefresh, OnlyThreeCodesAt400Or401AreFinal) {
  const struct {
    WorkspacesError error;
    bool final;
  } cases[] = {
      {provider_refused(400, OAuthErrorDetail("invalid_grant", std::nullopt)), true},
      {provider_refused(401, OAuthErrorDetail(" invalid_client\n", "x")), true},
      {provider_refused(400, OAuthErrorDetail("unauthorized_client", std::nullopt)), true},
      {provider_refused(403, OAuthErrorDetail("invalid_grant", std::nullopt)), false},
      {provider_refused(400, OAuthErrorDetail("INVALID_GRANT", std::nullopt)), false},
      {provider_refused(400, OAuthErrorDetail("invalid_request", std::nullopt)), false},
      {provider_refused(401, OAuthErrorDetail()), false},
      {provider_invalid("invalid_grant"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(terminal_refresh_refusal(c.error), c.final) << c.error.message;
}

class Renewal : public ::testing::Test {
 protected:
  std::shared_ptr<Client> client_with(Timestamp expires_at) {
    store = std::make_shared<MemoryStore>(test::credentials_for(settings, expires_at));
    auto made = Client::create(settings, store);
    EXPECT_TRUE(made) << made.error().message;
    return made ? *made : nullptr;
  }
  size_t token_requests() const {
    size_t n = 0;
    for (const auto& r : peer.requests()) n += r.path == "/token";
    return n;
  }

  HttpPeer peer;
  Environment settings{peer.url("/kernel"), peer.url("/issuer"), "https://aud.example"};
  std::shared_ptr<MemoryStore> store;
};

TEST_F(Renewal, AFreshTokenCostsNoRequest) {
  auto client = client_with(now_utc() + 61s);
  auto token = client->access_token();
  ASSERT_TRUE(token) << token.error().message;
  EXPECT_EQ(token->expose(), "access-1");
  EXPECT_TRUE(peer.requests().empty());
}

TEST_F(Renewal, ADueTokenIsRenewedAndARotatedRefreshTokenKept) {
  test::serve_issuer(peer);
  peer.on("POST", "/token",
          reply_json(200, R"({"access_token":"access-2","refresh_token":" refresh-2 ","expires_in":30})"));
  auto client = client_with(now_utc() + 60s);
  const Timestamp before = now_utc();
  auto token = client->access_token();
  ASSERT_TRUE(token) << token.error().message;
  EXPECT_EQ(token->expose(), "access-2");
  ASSERT_TRUE(store->held());
  EXPECT_EQ(store->held()->refresh_token.expose(), "refresh-2");
  EXPECT_EQ(store->held()->client_id, "client-1");
  EXPECT_GE(store->held()->access_expires_at, before + 30s);
  EXPECT_LT(store->held()->access_expires_at, before + 40s);
  EXPECT_EQ(peer.requests().back().body,
            "grant_type=refresh_token&client_id=client-1&refresh_token=refresh-1&resource=https%3A%2F%2Faud.example");

  // 30 s left: due again.
  peer.on("POST", "/token", reply_json(200, R"({"access_token":"access-3"})"));
  const Timestamp second = now_utc();
  auto again = client->access_token();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->expose(), "access-3");
  EXPECT_EQ(peer.requests().back().body,
            "grant_type=refresh_token&client_id=client-1&refresh_token=refresh-2&resource=https%3A%2F%2Faud.example");
  EXPECT_EQ(store->held()->refresh_token.expose(), "refresh-2") << "no new refresh token: the stored one stays";
  EXPECT_GE(store->held()->access_expires_at, second + 300s) << "no expires_in: 300 s";
  EXPECT_EQ(client->access_token()->expose(), "access-3");
  EXPECT_EQ(token_requests(), 2u);
}

TEST_F(Renewal, AFinalRefusalSignsOutAndOthersKeepTheCredentials) {
  test::serve_issuer(peer);
  auto client = client_with(now_utc() - 1s);
  const struct {
    int status;
    const char* body;
  } kept[] = {{403, R"({"error":"invalid_grant"})"},
              {400, R"({"error":"INVALID_GRANT"})"},
              {400, R"({"error":"invalid_request"})"},
              {401, "not json"}};
  for (const auto& c : kept) {
    peer.on("POST", "/token", reply_text(c.status, c.body, "application/json"));
    auto token = client->access_token();
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().what, WorkspacesError::Kind::provider_refused);
    EXPECT_TRUE(client->status()) << c.body;
  }
  EXPECT_EQ(token_requests(), std::size(kept)) << "each due request sends one refresh of its own";

  peer.on("POST", "/token", reply_json(400, R"({"error":" invalid_grant ","error_description":"revoked"})"));
  auto refused = client->access_token();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "the sign-in provider refused the request with HTTP 400 (invalid_grant: revoked)");
  EXPECT_FALSE(client->status());
  EXPECT_FALSE(store->held());
  EXPECT_EQ(store->clears(), 1);
  const size_t sent = peer.requests().size();
  EXPECT_EQ(client->access_token().error().message, "not signed in to Workspaces");
  EXPECT_EQ(peer.requests().size(), sent) << "signed out: no request, no discovery";
}

TEST_F(Renewal, TwoCallersWithADueTokenMakeOneRefresh) {
  test::serve_issuer(peer);
  peer.on("POST", "/token", reply_json(200, R"({"access_token":"access-2","expires_in":3600})").after(200ms));
  auto client = client_with(now_utc());
  std::optional<WorkspacesResult<SecretValue>> first, second;
  std::thread a([&] { first.emplace(client->access_token()); });
  std::thread b([&] { second.emplace(client->access_token()); });
  a.join();
  b.join();
  ASSERT_TRUE(*first);
  ASSERT_TRUE(*second);
  EXPECT_EQ((*first)->expose(), "access-2");
  EXPECT_EQ((*second)->expose(), "access-2");
  EXPECT_EQ(token_requests(), 1u);
}

TEST_F(Renewal, ACallerThatStopsWaitingDoesNotLoseTheRenewal) {
  test::serve_issuer(peer);
  peer.on("POST", "/token",
          reply_json(200, R"({"access_token":"access-2","refresh_token":"refresh-2","expires_in":3600})").after(300ms));
  auto client = client_with(now_utc());
  platform::CancellationToken cancel;
  std::thread stop([&] {
    ASSERT_TRUE(peer.wait_for_requests(2, 5s));
    cancel.cancel();
  });
  auto abandoned = client->access_token(cancel);
  stop.join();
  EXPECT_FALSE(abandoned);
  auto later = client->access_token();
  ASSERT_TRUE(later) << later.error().message;
  EXPECT_EQ(later->expose(), "access-2");
  EXPECT_EQ(store->held()->refresh_token.expose(), "refresh-2");
  EXPECT_EQ(token_requests(), 1u);
}

TEST_F(Renewal, ACallerWaitingBehindARenewalStopsWhenItsTokenFires) {
  test::serve_issuer(peer);
  peer.on("POST", "/token", reply_json(200, R"({"access_token":"access-2","expires_in":3600})").after(400ms));
  auto client = client_with(now_utc());
  auto renewing = std::async(std::launch::async, [&] { return client->access_token(); });
  ASSERT_TRUE(test_support::eventually([&] { return token_requests() == 1; }));
  platform::CancellationToken cancel;
  std::thread canceller([cancel] {
    std::this_thread::sleep_for(50ms);
    cancel.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  auto waited = client->access_token(cancel);
  const auto took = std::chrono::steady_clock::now() - started;
  canceller.join();
  EXPECT_LT(took, 250ms);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().message, "the sign-in provider is unavailable: workspaces credentials lock: cancelled");
  auto renewed = renewing.get();
  ASSERT_TRUE(renewed) << renewed.error().message;
  EXPECT_EQ(renewed->expose(), "access-2");
  EXPECT_EQ(token_requests(), 1u);
}

TEST_F(Renewal, AFailedDiscoveryLeavesTheCredentialsAndIsTriedAgain) {
  auto client = client_with(now_utc());
  auto token = client->access_token();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().message, "the sign-in provider refused the request with HTTP 404");
  EXPECT_TRUE(client->status());
  test::serve_issuer(peer);
  peer.on("POST", "/token", reply_json(200, R"({"access_token":"access-2"})"));
  EXPECT_TRUE(client->access_token());
  EXPECT_TRUE(client->access_token());
  size_t discoveries = 0;
  for (const auto& r : peer.requests()) discoveries += r.path == "/issuer/.well-known/openid-configuration";
  EXPECT_EQ(discoveries, 2u) << "the failure was not kept, the success is";
}

TEST_F(Renewal, AnUnreachableIssuerIsUnavailableAndChangesNothing) {
  const Environment nowhere(peer.url("/kernel"), "http://127.0.0.1:1/issuer", "https://aud.example");
  store = std::make_shared<MemoryStore>(test::credentials_for(nowhere, now_utc()));
  auto client = *Client::create(nowhere, store);
  auto token = client->access_token();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().what, WorkspacesError::Kind::provider_unavailable);
  EXPECT_TRUE(client->status());
}

}  // namespace
}  // namespace tarvik::workspaces
