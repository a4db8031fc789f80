// The userinfo lookup against a TLS peer playing Google's fixed host.

#include "desktop/connectors/google/connector/userinfo.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "desktop/connectors/shared/http_seams.h"
#include "desktop/connectors/google/connector/config.h"
#include "platform/files.h"
#include "support/http_peer.h"
#include "support/scoped_env.h"

namespace tarvik::desktop::connectors::google {
namespace {

using test_support::HttpPeer;
using test_support::PeerTls;
using test_support::Reply;
using test_support::reply_json;
using test_support::reply_text;

constexpr const char* host = "openidconnect.googleapis.com";

class GoogleUserinfo : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = platform::TempDir::create();
    ASSERT_TRUE(made);
    home_.emplace(std::move(*made));
    env_.set("TARVIK_HOME", home_->path().string()).set(std::string(userinfo_url_key), std::nullopt);
  }

  Result<std::string> fetch_with(Reply reply) {
    peer_.on("GET", "/v1/userinfo", std::move(reply));
    return fetch_google_user_email("access-1", platform::CancellationToken());
  }

  std::optional<platform::TempDir> home_;
  test_support::ScopedEnv env_;
  HttpPeer peer_{PeerTls{{host}}};
  connectors::ScopedConnectorHttpSeam seam_{{peer_.ca_bundle_path(), {peer_.route(host, 443)}}};
};

TEST_F(GoogleUserinfo, GivesTheTrimmedAddressForTheBearer) {
  const auto email = fetch_with(reply_json(200, R"({"sub":"1","email":"  Ada@Example.com\n","extra":[1]})"));
  ASSERT_TRUE(email) << email.error().message;
  EXPECT_EQ(*email, "Ada@Example.com");
  const auto requests = peer_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer access-1");
  EXPECT_EQ(requests[0].header("Host"), host);
}

TEST_F(GoogleUserinfo, EachFailureHasItsText) {
  const struct {
    const char* name;
    Reply reply;
    std::string failure;
  } cases[] = {
      {"refused with a JSON object", reply_json(401, R"({ "error" : "invalid_token" })"),
       R"(Google user profile request failed (HTTP 401 Unauthorized): {"error":"invalid_token"})"},
      {"refused with HTML", reply_text(500, "<html>oops</html>", "text/html"),
       "failed to parse Google user profile response"},
      {"body broken off", reply_json(200, R"({"email":"a@b.example"})").broken_off(),
       "failed to parse Google user profile response"},
      {"email null", reply_json(200, R"({"email":null})"), "Google user profile response did not include an email"},
      {"email blank", reply_json(200, R"({"email":" "})"), "Google user profile response did not include an email"},
      {"no email", reply_json(200, R"({})"), "Google user profile response did not include an email"},
      {"email a number", reply_json(200, R"({"email":7})"), "Google user profile response is invalid"},
      {"not an object", reply_json(200, R"("a@b.example")"), "Google user profile response is invalid"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto email = fetch_with(std::move(c.reply));
    ASSERT_FALSE(email);
    EXPECT_EQ(email.error().message, c.failure);
  }
}

TEST_F(GoogleUserinfo, AnUnreachableHostIsAFetchFailure) {
  const connectors::ScopedConnectorHttpSeam elsewhere({peer_.ca_bundle_path(), {{host, 443, "127.0.0.1", 1}}});
  const auto email = fetch_google_user_email("access-1", platform::CancellationToken());
  ASSERT_FALSE(email);
  EXPECT_EQ(email.error().message, "failed to fetch Google user profile");
}

TEST_F(GoogleUserinfo, AnOverrideOnAnotherHostIsRefusedBeforeAnyRequest) {
  const test_support::ScopedEnv override(std::string(userinfo_url_key), "https://evil.example/v1/userinfo");
  const auto email = fetch_google_user_email("access-1", platform::CancellationToken());
  ASSERT_FALSE(email);
  EXPECT_EQ(email.error().message, "TARVIK_GOOGLE_OAUTH_USERINFO_URL must use host openidconnect.googleapis.com");
  EXPECT_TRUE(peer_.requests().empty());
}

}  // namespace
}  // namespace tarvik::desktop::connectors::google
