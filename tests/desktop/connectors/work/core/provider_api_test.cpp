/*
 * Pure helpers are checked here: the ones that build provider URLs, turn reply bodies into records
 * and choose the text of a refusal. No request is sent; inputs are literals, and nearly everything
 * expected is compared as exact text, so a reworded message fails here. Record parsing goes
 * through read_reply_object, which yields either a record or an error message. The refresh checks
 * are one template, run once for each provider's traits, so that both reply types keep the same
 * rules.
 */
#include "desktop/connectors/work/core/provider_api.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvik::desktop::connectors::work {
namespace {

// All leading slashes are dropped before the path is joined to the base, so "//users/me" and
// "users/me" give the same URL. Nothing else is trimmed: in " /users/me" the space comes first, so
// the slash behind it stays and the result has "/ /". An empty path yields the bare base, and a
// query passes through unchanged.
TEST(ProviderUrls, AsanaPathsGoUnderTheFixedBase) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/users/me", "https://app.asana.com/api/1.0/users/me"},
      {"users/me", "https://app.asana.com/api/1.0/users/me"},
      {"//users/me", "https://app.asana.com/api/1.0/users/me"},
      {" /users/me", "https://app.asana.com/api/1.0/ /users/me"},
      {"", "https://app.asana.com/api/1.0/"},
      {"/workspaces?limit=5", "https://app.asana.com/api/1.0/workspaces?limit=5"},
  };
  for (const auto& [path, url] : cases) EXPECT_EQ(asana_api_url(path), url) << path;
}

// Trailing slashes of the base are dropped, however many, and then "/oauth/" is added. A space
// after the slash keeps that slash in place, because only the very end is looked at. An existing
// path such as "/restapi" is kept. An empty base is not refused here and simply gives
// "/oauth/token".
TEST(ProviderUrls, DocusignEndpointsFollowTheBase) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://account.example.com", "https://account.example.com/oauth/"},
      {"https://account.example.com//", "https://account.example.com/oauth/"},
      {"https://account.example.com/ ", "https://account.example.com/ /oauth/"},
      {"https://account.example.com/restapi", "https://account.example.com/restapi/oauth/"},
      {"", "/oauth/"},
  };
  for (const auto& [base, prefix] : cases) {
    EXPECT_EQ(oauth_token_url(base), std::string(prefix) + "token") << base;
    EXPECT_EQ(oauth_userinfo_url(base), std::string(prefix) + "userinfo") << base;
  }
}

TEST(AsanaReplies, OneWorkspaceOfTheList) {
  // Summarizing does not fail on odd input. A gid or name that is absent or not a string becomes
  // "", while resource_type becomes nullopt, so the number 5 reads like a missing field. Even null
  // or an array gives the blank record. Strings keep their spaces.
  const std::pair<std::string_view, AsanaWorkspaceRecord> cases[] = {
      {R"({"gid":"1","name":"Team","resource_type":"workspace","x":2})", {"1", "Team", "workspace"}},
      {R"({"gid":" 1 ","name":" Team "})", {" 1 ", " Team ", std::nullopt}},
      {R"({"gid":123,"name":null,"resource_type":5})", {"", "", std::nullopt}},
      {"null", {"", "", std::nullopt}},
      {R"(["1","Team"])", {"", "", std::nullopt}},
  };
  // The parse result is dereferenced directly, so each text in the table has to be valid JSON,
  // whatever its shape.
  for (const auto& [text, record] : cases) EXPECT_EQ(summarize_workspace(*json::parse(text)), record) << text;
}

TEST(AsanaReplies, TheEnvelopeAndItsPieces) {
  // Each envelope field may be missing and whitespace around the body is accepted. A missing data
  // reads as JSON null, so it can't be told apart from an explicit null.
  auto empty = read_reply_object<AsanaEnvelope>(" {} ");
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_TRUE(empty->data.is_null());
  EXPECT_FALSE(empty->next_page);
  EXPECT_TRUE(empty->errors.empty());

  // Unknown keys are skipped both at the top and inside next_page. The empty error object still
  // counts as an entry, which is why two errors are expected and the second has no message.
  auto paged = read_reply_object<AsanaEnvelope>(
      R"({"data":[1],"next_page":{"offset":"abc","path":"/x","uri":null},"errors":[{"message":"m"},{}],"x":1})");
  ASSERT_TRUE(paged) << paged.error().message;
  EXPECT_EQ(paged->data, json::Value::array({1}));
  ASSERT_TRUE(paged->next_page);
  EXPECT_EQ(paged->next_page->offset, "abc");
  ASSERT_EQ(paged->errors.size(), 2u);
  EXPECT_EQ(paged->errors[0].message, "m");
  EXPECT_FALSE(paged->errors[1].message);

  auto null_page = read_reply_object<AsanaEnvelope>(R"({"next_page":null,"data":null})");
  ASSERT_TRUE(null_page);
  EXPECT_FALSE(null_page->next_page);
}

TEST(AsanaReplies, WhatIsNoEnvelope) {
  // Null is accepted for next_page but not for errors, which must be a list of objects. A repeated
  // key, text after the closing brace and a field of the wrong type each refuse the whole body
  // instead of leaving a partly filled record.
  for (std::string_view body : {R"({"errors":null})", R"({"errors":[1]})", R"({"data":1,"data":2})", "[]", "\"x\"", "",
                                "<html></html>", R"({"data":1} x)", R"({"next_page":{"offset":5}})"})
    EXPECT_FALSE(read_reply_object<AsanaEnvelope>(body)) << body;
  EXPECT_EQ(read_reply_object<AsanaEnvelope>("[]").error().message, "expected struct AsanaEnvelope");
}

// The reply records of both providers read the same way; DocuSign's alone
// carries the scopes.
template <class Traits>
void refresh_replies_read(std::string_view record_name) {
  using Reply = RefreshResponse<Traits>;
  // The negative lifetime shows that reading checks the type of expires_in but not its range; code
  // that uses the value must cope with it.
  auto full = read_reply_object<Reply>(
      R"({"access_token":"a","refresh_token":"r","token_type":"Bearer","expires_in":-5,"scope":"s","data":{"gid":"1"}})");
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->access_token, "a");
  EXPECT_EQ(full->refresh_token, "r");
  EXPECT_EQ(full->token_type, "Bearer");
  EXPECT_EQ(full->expires_in, -5);
  // Both providers get the same body with a scope in it, so whether the record holds one depends
  // on the provider's flag alone.
  EXPECT_EQ(full->scope.has_value(), ProviderApi<Traits>::refresh_carries_scope);

  // Only access_token is required. An explicit null refresh token reads as absent, the same as a
  // missing expires_in.
  auto bare = read_reply_object<Reply>(R"({"access_token":"a","refresh_token":null})");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->refresh_token);
  EXPECT_FALSE(bare->expires_in);

  // A find result of 0 means that the message begins with this text; more may follow it.
  EXPECT_EQ(read_reply_object<Reply>(R"({"expires_in":3600})").error().message.find("missing field `access_token`"),
            0u);
  // The lifetime must be written as an integer: 3.6e3 equals 3600 and is still refused, like the
  // quoted "3600". A second access_token is refused too, instead of one of the two winning.
  for (std::string_view body :
       {R"({"access_token":"a","expires_in":3600.5})", R"({"access_token":"a","expires_in":3.6e3})",
        R"({"access_token":"a","expires_in":"3600"})", R"({"access_token":"a","expires_in":1e400})",
        R"({"access_token":"a","access_token":"b"})", R"(["a"])"})
    EXPECT_FALSE(read_reply_object<Reply>(body)) << record_name << " " << body;
  EXPECT_EQ(read_reply_object<Reply>("1").error().message, "expected struct " + std::string(record_name));
}

TEST(RefreshReplies, Asana) { refresh_replies_read<AsanaAccounts>("AsanaRefreshResponse"); }
TEST(RefreshReplies, Docusign) { refresh_replies_read<DocusignAccounts>("DocusignRefreshResponse"); }

TEST(RefusalReasons, Asana) {
  // The first entry of errors alone decides, so "later" is not used. An empty message still counts
  // as a message and gives an empty reason. The status line stands in when the first entry has no
  // message, the list is empty or the body can't be read. A top-level "error" is not looked at for
  // Asana.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"errors":[{"message":"invalid_grant"},{"message":"later"}]})", "invalid_grant"},
      {R"({"errors":[{"message":""}]})", ""},
      {R"({"errors":[{}]})", "HTTP 400 Bad Request"},
      {R"({"errors":[]})", "HTTP 400 Bad Request"},
      {R"({"error":"invalid_grant"})", "HTTP 400 Bad Request"},
      {"", "HTTP 400 Bad Request"},
      {"<html>", "HTTP 400 Bad Request"},
  };
  for (const auto& [body, reason] : cases) EXPECT_EQ(asana_refusal_reason(400, body), reason) << body;
}

TEST(RefusalReasons, Docusign) {
  // The order of choice is message, error_description, error, errorCode, and the rows drop them
  // one at a time to show it. Presence decides, not content: an empty message beats
  // "invalid_grant", while a null one counts as absent and lets "X" through. A message of the
  // wrong type makes the whole body unreadable, so the status line is used.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"errorCode":"X","error":"invalid_grant","error_description":"expired","message":"first"})", "first"},
      {R"({"errorCode":"X","error":"invalid_grant","error_description":"expired"})", "expired"},
      {R"({"errorCode":"X","error":"invalid_grant"})", "invalid_grant"},
      {R"({"errorCode":"X","message":null})", "X"},
      {R"({"message":"","error":"invalid_grant"})", ""},
      {"{}", "HTTP 400 Bad Request"},
      {R"(["first"])", "HTTP 400 Bad Request"},
      {R"({"message":5})", "HTTP 400 Bad Request"},
      {"<html>", "HTTP 400 Bad Request"},
  };
  for (const auto& [body, reason] : cases) EXPECT_EQ(docusign_refusal_reason(400, body), reason) << body;
}

TEST(ProviderDescriptions, TheirTexts) {
  EXPECT_EQ(provider_display<AsanaAccounts>(), "Asana");
  EXPECT_EQ(provider_display<DocusignAccounts>(), "DocuSign");
  EXPECT_EQ(ProviderApi<AsanaAccounts>::missing_client_config_text(),
            "Asana OAuth client credentials are not configured. Set ASANA_OAUTH_CLIENT_ID and "
            "ASANA_OAUTH_CLIENT_SECRET in app secrets.");
  EXPECT_EQ(ProviderApi<DocusignAccounts>::missing_client_config_text(),
            "DocuSign OAuth client credentials are not configured. Set DOCUSIGN_OAUTH_CLIENT_ID, "
            "DOCUSIGN_OAUTH_CLIENT_SECRET, and DOCUSIGN_OAUTH_BASE_URL in app secrets.");
  // Asana's token address is fixed and takes nothing from the client config. DocuSign's is built
  // from the config's third value, whose trailing slash must not end up doubled.
  EXPECT_EQ(ProviderApi<AsanaAccounts>::token_url({"id", "secret"}), "https://app.asana.com/-/oauth_token");
  EXPECT_EQ(ProviderApi<DocusignAccounts>::token_url({"id", "secret", "https://account.example.com/"}),
            "https://account.example.com/oauth/token");
}

}  // namespace
}  // namespace tarvik::desktop::connectors::work
