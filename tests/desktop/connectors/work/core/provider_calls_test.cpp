// The providers' calls against the TLS peer of provider_peer.h.

#include "desktop/connectors/work/core/provider_calls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/connectors/work/core/provider_peer.h"

namespace tarvik::desktop::connectors::work {
namespace {

using peer_testing::never;
using peer_testing::ProviderCalls;
using platform::HttpMethod;
using test_support::HttpPeer;
using test_support::Reply;
using test_support::reply_json;
using test_support::reply_text;

// Made once, with the seam this fixture put in first.
TEST_F(ProviderCalls, OneClientPerProvider) {
  // Addresses are compared, so a second client built behind either accessor or behind the
  // ProviderApi traits would fail here even if it behaved the same.
  EXPECT_EQ(&asana_http_client(), &asana_http_client());
  EXPECT_EQ(&docusign_http_client(), &docusign_http_client());
  EXPECT_EQ(&ProviderApi<AsanaAccounts>::http_client(), &asana_http_client());
  EXPECT_EQ(&ProviderApi<DocusignAccounts>::http_client(), &docusign_http_client());
}

// ---- Asana's REST call ---------------------------------------------------------

struct RestCase {
  Reply reply;
  std::string outcome;  // the result's JSON, or the failure's text
  // Set where the failure must also carry an access requirement. The default lets success rows and
  // plain failures leave it out.
  bool reconnect = false;
};

// The body is parsed before the status is judged. A 401 with HTML is therefore a parse failure
// without a reconnect request, while a 401 or 403 with a readable envelope asks for one. Errors in
// the envelope fail the call even at status 200, as "half done" shows, and a 500 with an empty
// envelope fails by its status alone.
TEST_F(ProviderCalls, AsanaRepliesAreReadAsTheirEnvelopeWhateverTheStatus) {
  const std::string reconnect = "Asana needs to reconnect. Open Connections and reconnect Asana. Original error: ";
  // Successful results are the envelope written out again, not the peer's bytes. Unknown keys such
  // as "extra" and "path" vanish, and data is present even when null. A next_page appears only if
  // it has an offset, so {"offset":null} leaves it out.
  const RestCase cases[] = {
      {reply_json(200, R"({"data":{"gid":"1","name":"Ada"},"extra":true})"), R"({"data":{"gid":"1","name":"Ada"}})"},
      {reply_json(200, "{}"), R"({"data":null})"},
      {reply_json(200, R"({"data":[],"next_page":{"offset":"abc","path":"/x"}})"),
       R"({"data":[],"next_page":{"offset":"abc"}})"},
      {reply_json(200, R"({"data":[],"next_page":{"offset":null,"path":"/x"}})"), R"({"data":[]})"},
      {reply_json(200, R"({"next_page":null})"), R"({"data":null})"},
      {reply_json(200, R"({"data":1,"errors":[{"message":"half done"}]})"), "Asana API /users/me failed: half done"},
      {reply_json(403, R"({"errors":[{"message":"forbidden"}]})"), reconnect + "Asana API /users/me failed: forbidden",
       true},
      {reply_json(401, R"({"errors":[{}]})"), reconnect + "Asana API /users/me failed: HTTP 401 Unauthorized", true},
      {reply_text(401, "<html>no</html>", "text/html"), "failed to parse Asana response: <html>no</html>"},
      {reply_text(404, "<html>gone</html>", "text/html"), "failed to parse Asana response: <html>gone</html>"},
      {reply_json(404, R"({"errors":[{}]})"), "Asana API /users/me failed: HTTP 404 Not Found"},
      {reply_json(500, "{}"), "Asana API /users/me failed: HTTP 500 Internal Server Error"},
      {reply_json(200, R"({"errors":null})"), R"(failed to parse Asana response: {"errors":null})"},
      {reply_json(200, R"({"data":1} x)"), R"(failed to parse Asana response: {"data":1} x)"},
  };
  for (const RestCase& c : cases) {
    // Each row registers its reply for the same method and path, so the loop relies on the newest
    // reply being the one served.
    peer_.on("GET", "/api/1.0/users/me", c.reply);
    auto result = asana_api_json_with_token(HttpMethod::get, "/users/me", std::nullopt, std::nullopt, "tok", never);
    // Success rows end here, since the checks below read error(), which exists only on a failure.
    if (result) {
      EXPECT_EQ(json::to_string(*result), c.outcome);
      continue;
    }
    EXPECT_EQ(result.error().message, c.outcome);
    // This has to be an ASSERT: the lines below dereference access, which must not happen when it
    // is empty.
    ASSERT_EQ(result.error().access.has_value(), c.reconnect) << c.outcome;
    if (c.reconnect) {
      EXPECT_EQ(result.error().access->requirement.provider, ConnectorAccessProvider::asana);
      EXPECT_EQ(result.error().access->requirement.state, ConnectorAccessState::needs_reauth);
      EXPECT_FALSE(result.error().access->requirement.google_product);
    }
  }
}

TEST_F(ProviderCalls, AsanaCallsOnTheWire) {
  peer_.on("GET", "/api/1.0/users/me", reply_json(200, R"({"data":{}})"));
  peer_.on("PUT", "/api/1.0/tasks/7", reply_json(200, R"({"data":{}})"));
  // The second pair is there for its characters: the space in the key becomes "+", and the "&" in
  // the value becomes %26 so that it can't split the query. The commas of the first pair become
  // %2C.
  ASSERT_TRUE(asana_api_json_with_token(HttpMethod::get, "/users/me",
                                        platform::HttpPairs{{"opt_fields", "gid,name,email"}, {"a b", "&"}},
                                        std::nullopt, "access-1", never));
  // The doubled slash must collapse to one on the wire. The caller passes only the inner object;
  // the call wraps it, so {"name":"x"} is sent as {"data":{"name":"x"}}.
  ASSERT_TRUE(asana_api_json_with_token(HttpMethod::put, "//tasks/7", std::nullopt,
                                        json::Value::object({{"name", "x"}}), "access-2", never));
  // The peer and its request log are shared by the whole program. sent() leaves out what was
  // logged before this test's SetUp, so index 0 is this test's first request.
  const auto requests = sent();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/api/1.0/users/me?opt_fields=gid%2Cname%2Cemail&a+b=%26");
  // The connection is routed to the local peer, but the request must still name the real host.
  EXPECT_EQ(requests[0].header("host"), "app.asana.com");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer access-1");
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[1].method, "PUT");
  EXPECT_EQ(requests[1].target, "/api/1.0/tasks/7");
  EXPECT_EQ(requests[1].header("authorization"), "Bearer access-2");
  EXPECT_EQ(requests[1].header("content-type"), "application/json");
  EXPECT_EQ(requests[1].body, R"({"data":{"name":"x"}})");
}

TEST_F(ProviderCalls, AsanaTransportFailuresNameTheTrimmedPath) {
  // The reply breaks off after it has begun, so the failure is about reading the body, unlike the
  // cancelled call below, which is reported as a failed call.
  peer_.on("GET", "/api/1.0/workspaces", reply_json(200, R"({"data":[]})").broken_off());
  auto broken = asana_api_json_with_token(HttpMethod::get, "/workspaces", std::nullopt, std::nullopt, "t", never);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "failed to read Asana response body for /workspaces");

  platform::CancellationToken cancelled;
  cancelled.cancel();
  auto unsent =
      asana_api_json_with_token(HttpMethod::get, "  /workspaces ", std::nullopt, std::nullopt, "t", cancelled);
  ASSERT_FALSE(unsent);
  EXPECT_EQ(unsent.error().message, "failed to call Asana /workspaces");
  // A transport failure says nothing about the account's access, so it must not ask the user to
  // reconnect.
  EXPECT_FALSE(unsent.error().access);
}

// ---- DocuSign's userinfo ---------------------------------------------------------

TEST_F(ProviderCalls, DocusignUserinfo) {
  // The reply is handed back as plain JSON, not cut down to a record, and its keys come out in
  // sorted order, "accounts" before "sub". Here the status counts before the body's shape: HTML
  // with a 500 gives the status text, where Asana's call would report a parse failure. A 401 gets
  // no reconnect wording.
  const std::pair<Reply, std::string> cases[] = {
      {reply_json(200, R"({"sub":"s-1","accounts":[{"account_id":"a"}]})"),
       R"({"accounts":[{"account_id":"a"}],"sub":"s-1"})"},
      {reply_text(200, "not json"), "failed to parse DocuSign userinfo response: not json"},
      {reply_json(401, R"({"error":"invalid_token","error_description":"expired"})"),
       "DocuSign userinfo failed: expired"},
      {reply_text(500, "<html>", "text/html"), "DocuSign userinfo failed: HTTP 500 Internal Server Error"},
  };
  for (const auto& [reply, outcome] : cases) {
    peer_.on("GET", "/account/oauth/userinfo", reply);
    // The base from docusign_base() ends in two slashes, so the target checked below also proves
    // that they are dropped.
    auto result = docusign_userinfo(docusign_base(), "access-9", never);
    EXPECT_EQ(result ? json::to_string(*result) : result.error().message, outcome);
  }
  const auto requests = sent();
  // One request per row: no failure, not even the 500, is retried. The copy is taken before the
  // two calls further down, so they don't disturb the count.
  ASSERT_EQ(requests.size(), std::size(cases));
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/account/oauth/userinfo");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer access-9");
  EXPECT_EQ(requests[0].header("accept"), "application/json");
  EXPECT_EQ(requests[0].body, "");

  platform::CancellationToken cancelled;
  cancelled.cancel();
  // error() is read without a check, because a token cancelled beforehand must make the call fail.
  EXPECT_EQ(docusign_userinfo(docusign_base(), "t", cancelled).error().message,
            "failed to call DocuSign oauth/userinfo");
  peer_.on("GET", "/account/oauth/userinfo", reply_json(200, "{}").broken_off());
  EXPECT_EQ(docusign_userinfo(docusign_base(), "t", never).error().message, "failed to read DocuSign userinfo body");
}

// ---- The token refreshes, one table per provider -------------------------------------

struct RefreshCase {
  Reply reply;
  std::string outcome;  // the new access token, or the failure's text
};

// Runs one provider's table through the shared refresh_access_token; only the client config, the
// path and the expected texts differ. The peer is a parameter because the fixture's member can't
// be reached from a free function.
template <class Traits>
void refresh_cases(HttpPeer& peer, const typename ProviderApi<Traits>::ClientConfig& client, std::string_view path,
                   const std::vector<RefreshCase>& cases) {
  for (const RefreshCase& c : cases) {
    peer.on("POST", std::string(path), c.reply);
    // The space and the slash in this refresh token make the form encoding visible in the bodies
    // checked by the callers.
    auto result = refresh_access_token<Traits>(client, "refresh 1/2", never);
    EXPECT_EQ(result ? result->access_token : result.error().message, c.outcome);
  }
}

TEST_F(ProviderCalls, AsanaRefreshReadsItsReplies) {
  refresh_cases<AsanaAccounts>(
      peer_, {"asana-id", "asana secret"}, "/-/oauth_token",
      {
          {reply_json(200, R"({"access_token":"new","refresh_token":"r2","expires_in":3600,"data":{"gid":"1"}})"),
           "new"},
          {reply_json(200, R"({"expires_in":3600})"), "failed to parse Asana refresh response (HTTP 200 OK, 19 bytes)"},
          {reply_json(200, R"({"access_token":"a","expires_in":3600.5})"),
           "failed to parse Asana refresh response (HTTP 200 OK, 40 bytes)"},
          {reply_json(400, R"({"errors":[{"message":"invalid_grant"}]})"), "Asana token refresh failed: invalid_grant"},
          {reply_json(400, R"({"error":"invalid_grant"})"), "Asana token refresh failed: HTTP 400 Bad Request"},
          {test_support::reply_status(401), "Asana token refresh failed: HTTP 401 Unauthorized"},
          {reply_json(200, "{}").broken_off(), "failed to read Asana refresh response body"},
      });
  const auto requests = sent();
  // Every row sends the same form, so checking the first request is enough; the ASSERT guards the
  // indexing.
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/-/oauth_token");
  EXPECT_EQ(requests[0].header("host"), "app.asana.com");
  EXPECT_EQ(requests[0].header("content-type"), "application/x-www-form-urlencoded");
  // The client credentials travel in the form body, with the space as "+" and the slash as %2F.
  // The next check makes sure they aren't also sent in an Authorization header.
  EXPECT_EQ(requests[0].body,
            "grant_type=refresh_token&client_id=asana-id&client_secret=asana+secret&refresh_token=refresh+1%2F2");
  EXPECT_FALSE(requests[0].header("authorization"));
}

TEST_F(ProviderCalls, DocusignRefreshReadsItsReplies) {
  // The config carries the base URL as a third value, and the token path hangs below its
  // "/account" part once the trailing slashes are gone.
  refresh_cases<DocusignAccounts>(
      peer_, {"docusign-id", "docusign secret", docusign_base()}, "/account/oauth/token",
      {
          {reply_json(200, R"({"access_token":"new","scope":"signature"})"), "new"},
          {reply_json(200, R"({"expires_in":3600})"),
           "failed to parse DocuSign refresh response (HTTP 200 OK, 19 bytes)"},
          {reply_json(400, R"({"error":"invalid_grant","error_description":"expired"})"),
           "DocuSign token refresh failed: expired"},
          {reply_json(400, R"({"errorCode":"X"})"), "DocuSign token refresh failed: X"},
          {reply_text(400, "<html>", "text/html"), "DocuSign token refresh failed: HTTP 400 Bad Request"},
      });
  const auto requests = sent();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].target, "/account/oauth/token");
  EXPECT_EQ(requests[0].body,
            "grant_type=refresh_token&client_id=docusign-id&client_secret=docusign+secret&refresh_token=refresh+1%2F2");
  EXPECT_FALSE(requests[0].header("authorization"));

  platform::CancellationToken cancelled;
  cancelled.cancel();
  // With the token already cancelled the provider isn't judged at all: the message names the step
  // that failed, not a refusal.
  EXPECT_EQ(refresh_access_token<DocusignAccounts>({"i", "s", docusign_base()}, "r", cancelled).error().message,
            "failed to refresh DocuSign access token");
}

}  // namespace
}  // namespace tarvik::desktop::connectors::work
