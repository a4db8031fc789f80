#include "desktop/connectors/google/connector/records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/time.h"

namespace tarvik::desktop::connectors::google {
namespace {

using P = GoogleConnectionProduct;

constexpr std::string_view mail = "https://mail.google.com/";
constexpr std::string_view calendar = "https://www.googleapis.com/auth/calendar";
constexpr std::string_view drive = "https://www.googleapis.com/auth/drive";
constexpr std::string_view documents = "https://www.googleapis.com/auth/documents";
constexpr std::string_view spreadsheets = "https://www.googleapis.com/auth/spreadsheets";
constexpr std::string_view presentations = "https://www.googleapis.com/auth/presentations";

GoogleAuthorizedUserCredential credential(std::string refresh = " refresh-1 ") {
  return {"authorized_user", "client-1", "client-secret", std::move(refresh)};
}

TEST(GoogleProducts, TableOfNamesAndScopes) {
  const struct {
    P product;
    std::string_view json;
    std::string_view log_name;
    std::string_view display_name;
    std::vector<std::string_view> scopes;
  } rows[] = {
      {P::gmail, "gmail", "Gmail", "Gmail", {mail}},
      {P::calendar, "calendar", "Calendar", "Google Calendar", {calendar}},
      {P::drive, "drive", "Drive", "Google Drive", {drive}},
      {P::docs, "docs", "Docs", "Google Docs", {documents, drive}},
      {P::sheets, "sheets", "Sheets", "Google Sheets", {spreadsheets}},
      {P::slides, "slides", "Slides", "Google Slides", {presentations}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    EXPECT_EQ(json::to_string(row.product), "\"" + std::string(row.json) + "\"");
    const auto read = json::from_text<P>("\"" + std::string(row.json) + "\"");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, row.product);
    EXPECT_EQ(product_log_name(row.product), row.log_name);
    EXPECT_EQ(product_display_name(row.product), row.display_name);
    const auto scopes = required_scopes(row.product);
    EXPECT_EQ(std::vector<std::string_view>(scopes.begin(), scopes.end()), row.scopes);
  }
  const auto unknown = json::from_text<P>(R"("Gmail")");
  ASSERT_FALSE(unknown);
  EXPECT_THAT(unknown.error().message,
              testing::HasSubstr("`gmail`, `calendar`, `drive`, `docs`, `sheets`, `slides`"));
}

TEST(GoogleTileState, NamesAndRefusal) {
  EXPECT_EQ(json::to_string(GoogleConnectionTileState::needs_reauth), R"("needs_reauth")");
  EXPECT_EQ(tile_state_log_name(GoogleConnectionTileState::needs_reauth), "NeedsReauth");
  EXPECT_EQ(tile_state_log_name(GoogleConnectionTileState::disconnected), "Disconnected");
  const auto unknown = json::from_text<GoogleConnectionTileState>(R"("expired")");
  ASSERT_FALSE(unknown);
  EXPECT_THAT(unknown.error().message, testing::HasSubstr("`disconnected`, `connected`, `needs_reauth`"));
}

TEST(GoogleConnectionsStatusRecord, ReadsWhatItKnowsAndWritesItsSixKeys) {
  const auto status = json::from_text<GoogleConnectionsStatus>(
      R"({"identity":"google-primary","clientConfigured":true,"extra":{"x":1},)"
      R"("products":[{"product":"calendar","state":"connected","more":1},{"product":"drive","state":"needs_reauth"}]})");
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(status->email, std::nullopt);
  EXPECT_EQ(status->tile_state(P::calendar), GoogleConnectionTileState::connected);
  EXPECT_EQ(status->tile_state(P::gmail), std::nullopt);
  EXPECT_EQ(json::to_string(*status),
            R"({"identity":"google-primary","email":null,"clientConfigured":true,"configurationError":null,)"
            R"("updatedAt":null,"products":[{"product":"calendar","state":"connected"},)"
            R"({"product":"drive","state":"needs_reauth"}]})");
}

TEST(GoogleConnectionsStatusRecord, RefusesWhatIsNotAStatus) {
  const struct {
    const char* name;
    const char* text;
    const char* failure;
  } cases[] = {
      {"no products", R"({"identity":"i","clientConfigured":false})", "missing field `products`"},
      {"no identity", R"({"clientConfigured":false,"products":[]})", "missing field `identity`"},
      {"twice", R"({"identity":"i","identity":"j","clientConfigured":false,"products":[]})", "duplicate field"},
      {"unknown state", R"({"identity":"i","clientConfigured":false,"products":[{"product":"gmail","state":"gone"}]})",
       "unknown variant `gone`"},
      {"email not text", R"({"identity":"i","email":1,"clientConfigured":false,"products":[]})", "invalid type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto status = json::from_text<GoogleConnectionsStatus>(c.text);
    ASSERT_FALSE(status);
    EXPECT_THAT(status.error().message, testing::HasSubstr(c.failure));
  }
  const auto null_email =
      json::from_text<GoogleConnectionsStatus>(R"({"identity":"i","email":null,"clientConfigured":false,"products":[]})");
  ASSERT_TRUE(null_email);
  EXPECT_EQ(null_email->email, std::nullopt);
}

TEST(GoogleScopes, NormalizeTrimsDropsSortsAndDeduplicates) {
  EXPECT_EQ(normalize_string_values({" b ", "a", "", "b", "\u00a0a\u3000", "B"}),
            (std::vector<std::string>{"B", "a", "b"}));
}

TEST(GoogleScopes, InferenceNeedsEveryScopeOfAProduct) {
  const auto infer = [](std::set<std::string> scopes) { return inferred_products_from_scopes(scopes); };
  EXPECT_EQ(infer({}), std::vector<P>{});
  EXPECT_EQ(infer({std::string(documents)}), std::vector<P>{});
  EXPECT_EQ(infer({std::string(documents), std::string(drive)}), (std::vector<P>{P::drive, P::docs}));
  EXPECT_EQ(infer({std::string(presentations), std::string(mail), "openid"}), (std::vector<P>{P::gmail, P::slides}));
}

TEST(GoogleAccountMerge, BuildsTheRecordFromTheGrant) {
  const auto merged = merge_google_oauth_account_record_for_products(
      "  Ada@Example.COM ", std::vector<P>{P::gmail, P::sheets}, credential(),
      {std::string(calendar), " " + std::string(mail), std::string(mail), ""});
  ASSERT_TRUE(merged) << merged.error().message;
  EXPECT_EQ(merged->email, "Ada@Example.COM");
  EXPECT_EQ(merged->granted_scopes, (std::vector<std::string>{std::string(mail), std::string(calendar)}));
  // Calendar came with the grant; Sheets was asked for but not granted.
  EXPECT_EQ(merged->connected_products, (std::vector<P>{P::gmail, P::calendar}));
  EXPECT_EQ(merged->credential.refresh_token, " refresh-1 ");
  EXPECT_EQ(merged->created_at, merged->updated_at);
  EXPECT_THAT(merged->created_at, testing::EndsWith("+00:00"));
  const auto parsed = parse_rfc3339(merged->created_at);
  ASSERT_TRUE(parsed);
  EXPECT_LE(std::abs(unix_seconds(*parsed) - unix_seconds(now_utc())), 5);
  EXPECT_THAT(json::to_string(*merged),
            testing::StartsWith(R"({"credential":{"type":"authorized_user","client_id":"client-1","client_secret":"client-secret",)"
            R"("refresh_token":" refresh-1 "},"email":"Ada)"));
}

TEST(GoogleAccountMerge, ChecksInOrder) {
  const struct {
    const char* name;
    std::string email;
    std::vector<P> products;
    std::string refresh;
    const char* failure;
  } cases[] = {
      {"blank email and no products", " \t", {}, "", "Google account email cannot be empty"},
      {"no products", "a@b.example", {}, "", "at least one Google product is required"},
      {"blank refresh token", "a@b.example", {P::gmail}, "   ", "Google did not return a refresh token for this connection"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto merged =
        merge_google_oauth_account_record_for_products(c.email, c.products, credential(c.refresh), {std::string(mail)});
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error().message, c.failure);
  }
}

TEST(GoogleAccountRecord, NormalizingAddsProductsAndNeverRemovesOne) {
  GoogleOAuthAccountRecord record{credential(), " a@b.example ", {std::string(drive), " "}, {P::slides, P::gmail},
                                  "t0", "t1"};
  const GoogleOAuthAccountRecord normalized = record.normalized();
  EXPECT_EQ(normalized.email, "a@b.example");
  EXPECT_EQ(normalized.granted_scopes, std::vector<std::string>{std::string(drive)});
  EXPECT_EQ(normalized.connected_products, (std::vector<P>{P::gmail, P::drive, P::slides}));
  EXPECT_EQ(normalized.created_at, "t0");
  EXPECT_EQ(normalized.updated_at, "t1");
}

}  // namespace
}  // namespace tarvik::desktop::connectors::google
