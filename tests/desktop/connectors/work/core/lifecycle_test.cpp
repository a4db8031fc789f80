#include "desktop/connectors/work/core/lifecycle.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "desktop/core/secrets/vault_fixture.h"
#include "desktop/connectors/work/core/client_settings.h"
#include "support/scoped_env.h"

namespace tarvik::desktop::connectors::work {
namespace {

using test_support::ScopedEnv;

const Timestamp build_time = *parse_rfc3339("2026-03-01T10:00:00Z");

// A claim whose installation carries `raw` (JSON text) and the given scopes
// and token type.
auth::RelayClaimResponse claim_of(std::string_view raw, std::string_view scopes = "[]",
                                  std::string_view token_type = "null") {
  const std::string text =
      R"({"session":{"id":"sess-1","provider":"p","status":"completed","createdAt":"c","updatedAt":"u",)"
      R"("expiresAt":"e"},"installation":{"provider":"p","accountLabel":"l","externalAccountId":"x","scopes":)" +
      std::string(scopes) + R"(,"tokenType":)" + std::string(token_type) + R"(,"raw":)" + std::string(raw) + "}}";
  auto claim = json::from_text<auth::RelayClaimResponse>(text);
  EXPECT_TRUE(claim) << claim.error().message << " in " << text;
  return claim ? std::move(*claim) : auth::RelayClaimResponse{};
}

template <class Traits>
std::string merged_text(std::string_view raw, const AccountRecord<Traits>* stored = nullptr,
                        std::string_view scopes = "[]", std::string_view token_type = "null") {
  auto record = merge_account_record<Traits>(stored, claim_of(raw, scopes, token_type), build_time);
  if (!record) return record.error().message;
  return json::to_string(*record);
}

template <class Traits>
Result<AccountRecord<Traits>> merged(std::string_view raw, const AccountRecord<Traits>* stored = nullptr,
                                     std::string_view scopes = "[]", std::string_view token_type = "null") {
  return merge_account_record<Traits>(stored, claim_of(raw, scopes, token_type), build_time);
}

// `user` is the JSON of the provider's user member.
std::string asana_raw(std::string_view user, std::string_view extra = "") {
  return R"({"access_token":" at ","refresh_token":"rt")" + std::string(extra) + R"(,"data":)" + std::string(user) + "}";
}
std::string docusign_raw(std::string_view user, std::string_view extra = "") {
  return R"({"access_token":" at ","refresh_token":"rt")" + std::string(extra) + R"(,"userinfo":)" +
         std::string(user) + "}";
}

struct ClaimFailure {
  std::string raw;
  std::string asana;
  std::string docusign;
};

TEST(ClaimedRecord, PayloadChecksRunInOrder) {
  const ClaimFailure cases[] = {
      {R"("text")", "Asana relay installation raw payload must be a JSON object",
       "DocuSign relay installation raw payload must be a JSON object"},
      {"null", "Asana relay installation raw payload must be a JSON object",
       "DocuSign relay installation raw payload must be a JSON object"},
      {"{}", "Asana relay claim is missing raw.access_token", "DocuSign relay claim is missing raw.access_token"},
      {R"({"access_token":"   ","refresh_token":"r","data":{"gid":"1"},"userinfo":{"sub":"1"}})",
       "Asana relay claim is missing raw.access_token", "DocuSign relay claim is missing raw.access_token"},
      {R"({"access_token":7,"refresh_token":"r"})", "Asana relay claim is missing raw.access_token",
       "DocuSign relay claim is missing raw.access_token"},
      {R"({"access_token":"a","refresh_token":"\u3000"})", "Asana relay claim is missing raw.refresh_token",
       "DocuSign relay claim is missing raw.refresh_token"},
      {R"({"access_token":"a","refresh_token":"r"})", "Asana relay claim is missing raw.data",
       "DocuSign relay claim is missing raw.userinfo"},
      {R"({"access_token":"a","refresh_token":"r","data":null,"userinfo":null})",
       "Asana relay claim is missing raw.data", "DocuSign relay claim is missing raw.userinfo"},
      {R"({"access_token":"a","refresh_token":"r","data":"1","userinfo":"1"})", "Asana relay claim is missing raw.data",
       "DocuSign relay claim is missing raw.userinfo"},
      {R"({"access_token":"a","refresh_token":"r","data":{},"userinfo":{}})", "Asana relay claim is missing raw.data.gid",
       "DocuSign relay claim is missing raw.userinfo.sub"},
      // Each reads its own member only.
      {R"({"access_token":"a","refresh_token":"r","data":{"sub":"1"},"userinfo":{"gid":"1"}})",
       "Asana relay claim is missing raw.data.gid", "DocuSign relay claim is missing raw.userinfo.sub"},
      {R"({"access_token":"a","refresh_token":"r","data":{"gid":12},"userinfo":{"sub":" "}})",
       "Asana relay claim is missing raw.data.gid", "DocuSign relay claim is missing raw.userinfo.sub"},
  };
  for (const ClaimFailure& c : cases) {
    EXPECT_EQ(merged_text<AsanaAccounts>(c.raw), c.asana) << c.raw;
    EXPECT_EQ(merged_text<DocusignAccounts>(c.raw), c.docusign) << c.raw;
  }
}

TEST(ClaimedRecord, AStoredRecordOfAnotherUserIsRefused) {
  AsanaAccountRecord asana;
  asana.user_id = "22";
  EXPECT_EQ(merged_text<AsanaAccounts>(asana_raw(R"({"gid":"11"})"), &asana),
            "existing Asana account 22 does not match claimed user 11");
  DocusignAccountRecord docusign;
  docusign.user_id = "u2";
  EXPECT_EQ(merged_text<DocusignAccounts>(docusign_raw(R"({"sub":" u1 "})"), &docusign),
            "existing DocuSign account u2 does not match claimed user u1");
  // Compared byte by byte: case counts.
  asana.user_id = "Ab";
  EXPECT_EQ(merged_text<AsanaAccounts>(asana_raw(R"({"gid":"ab"})"), &asana),
            "existing Asana account Ab does not match claimed user ab");
}

// Everything a claim fills, in the stored format.
constexpr std::string_view asana_claimed = R"({
  "asana:1201": {
    "provider": "asana",
    "identity": "asana:1201",
    "user_gid": "1201",
    "user_name": "Ada",
    "email": "ada@example.com",
    "access_token": "at",
    "refresh_token": "rt",
    "token_type": "bearer",
    "granted_scopes": [
      "default",
      "email"
    ],
    "access_token_expires_at": "2026-03-01T11:00:00+00:00",
    "connected_at": "2026-03-01T10:00:00+00:00",
    "updated_at": "2026-03-01T10:00:00+00:00",
    "relay_session_id": "sess-1",
    "workspaces": [],
    "raw_installation": {
      "data": {
        "email": " ada@example.com ",
        "gid": " 1201 ",
        "name": " Ada "
      },
      "expires_in": 3600,
      "scope": "default, email default",
      "token_type": "bearer"
    }
  }
})";

constexpr std::string_view docusign_claimed = R"({
  "docusign:u1": {
    "provider": "docusign",
    "identity": "docusign:u1",
    "user_sub": "u1",
    "user_name": "g@example.com",
    "email": "g@example.com",
    "access_token": "at",
    "refresh_token": "rt",
    "token_type": "Bearer",
    "granted_scopes": [
      "signature"
    ],
    "connected_at": "2026-03-01T10:00:00+00:00",
    "updated_at": "2026-03-01T10:00:00+00:00",
    "relay_session_id": "sess-1",
    "esign_accounts": [
      {
        "accountId": "a1",
        "accountName": "Main",
        "baseUri": "https://eu.example.net",
        "isDefault": true
      },
      {
        "accountId": "a2",
        "accountName": "Side",
        "baseUri": "https://na.example.net",
        "isDefault": false
      }
    ],
    "raw_installation": {
      "expires_in": "3600",
      "userinfo": {
        "accounts": [
          {
            "account_id": "a2",
            "account_name": "Side",
            "base_uri": "https://na.example.net/"
          },
          {
            "accountId": " a1 ",
            "accountName": "Main",
            "baseUri": "https://eu.example.net",
            "isDefault": true
          },
          {
            "accountId": "a3",
            "accountName": "Lost",
            "account_id": 5,
            "baseUri": "https://x.example.net"
          }
        ],
        "email": " g@example.com ",
        "name": " ",
        "sub": " u1 "
      }
    }
  }
})";

template <class Traits>
std::string stored_text(const Result<AccountRecord<Traits>>& record) {
  if (!record) return record.error().message;
  return serialize_accounts<Traits>({{record->identity, *record}});
}

TEST(ClaimedRecord, EveryFieldFromTheClaimInNormalForm) {
  const std::string asana = R"({"access_token":" at ","refresh_token":"rt","token_type":"bearer",)"
                            R"("expires_in":3600,"scope":"default, email default","id_token":"gone",)"
                            R"("data":{"gid":" 1201 ","name":" Ada ","email":" ada@example.com "}})";
  EXPECT_EQ(stored_text(merged<AsanaAccounts>(asana)), asana_claimed);
  // DocuSign: the name falls back to the e-mail, the installation's scopes
  // and token type stand in, a text expiry counts for nothing, and the
  // e-signature accounts come from the userinfo (the third loses its id to
  // the snake_case key and is dropped). Keys ending in "token" go in any case.
  const std::string docusign =
      R"({"access_token":" at ","refresh_token":"rt","expires_in":"3600","Refresh_Token":"gone",)"
      R"("userinfo":{"sub":" u1 ","name":" ","email":" g@example.com ","accounts":[)"
      R"({"account_id":"a2","account_name":"Side","base_uri":"https://na.example.net/"},)"
      R"({"accountId":" a1 ","accountName":"Main","baseUri":"https://eu.example.net","isDefault":true},)"
      R"({"account_id":5,"accountId":"a3","accountName":"Lost","baseUri":"https://x.example.net"}]}})";
  EXPECT_EQ(stored_text(merged<DocusignAccounts>(docusign, nullptr, R"(["signature"])", R"("Bearer")")),
            docusign_claimed);
}

TEST(ClaimedRecord, UserNameFallbacksDiffer) {
  struct Case {
    std::string user_fields;  // after the id
    std::string asana_name;
    std::string docusign_name;
    std::optional<std::string> email;
  };
  const Case cases[] = {
      {R"("name":" N ","email":"e@x")", "N", "N", "e@x"},
      {R"("name":" ","email":" e@x ")", "id", "e@x", "e@x"},
      {R"("name":5,"email":"e@x")", "id", "e@x", "e@x"},
      {R"("email":" ")", "id", "id", std::nullopt},
      {R"("name":null,"email":7)", "id", "id", std::nullopt},
  };
  for (const Case& c : cases) {
    auto asana = merged<AsanaAccounts>(asana_raw(R"({"gid":"id",)" + c.user_fields + "}"));
    ASSERT_TRUE(asana) << asana.error().message;
    EXPECT_EQ(asana->user_name, c.asana_name) << c.user_fields;
    EXPECT_EQ(asana->email, c.email) << c.user_fields;
    auto docusign = merged<DocusignAccounts>(docusign_raw(R"({"sub":"id",)" + c.user_fields + "}"));
    ASSERT_TRUE(docusign) << docusign.error().message;
    EXPECT_EQ(docusign->user_name, c.docusign_name) << c.user_fields;
    EXPECT_EQ(docusign->email, c.email) << c.user_fields;
  }
}

TEST(ClaimedRecord, AStoredRecordKeepsOnlyWhatItsRowSays) {
  const std::string at = "2025-12-24T08:00:00+00:00";
  AsanaAccountRecord asana;
  asana.user_id = "11";
  asana.user_name = "Old";
  asana.email = "old@example.com";
  asana.access_token = "old-at";
  asana.granted_scopes = {"old"};
  asana.connected_at = at;
  asana.entries = {{"w2", "Two", std::nullopt}, {"w1", "One", "workspace"}};
  const AsanaAccountRecord stored = asana.normalized();
  auto fresh_asana = merged<AsanaAccounts>(asana_raw(R"({"gid":"11"})"), &stored);
  ASSERT_TRUE(fresh_asana) << fresh_asana.error().message;
  EXPECT_EQ(fresh_asana->connected_at, at);
  EXPECT_EQ(fresh_asana->updated_at, "2026-03-01T10:00:00+00:00");
  EXPECT_EQ(fresh_asana->entries, stored.entries);
  EXPECT_EQ(fresh_asana->user_name, "11");
  EXPECT_EQ(fresh_asana->email, std::nullopt);
  EXPECT_EQ(fresh_asana->access_token, "at");
  EXPECT_TRUE(fresh_asana->granted_scopes.empty());

  DocusignAccountRecord docusign;
  docusign.user_id = "u1";
  docusign.user_name = "Old";
  docusign.connected_at = at;
  docusign.entries = {{"a9", "Kept?", "https://old.example.net", true}};
  auto fresh_docusign = merged<DocusignAccounts>(docusign_raw(R"({"sub":"u1"})"), &docusign);
  ASSERT_TRUE(fresh_docusign) << fresh_docusign.error().message;
  EXPECT_EQ(fresh_docusign->connected_at, at);
  EXPECT_TRUE(fresh_docusign->entries.empty());
  EXPECT_EQ(fresh_docusign->user_name, "u1");
  // No stored record: connected now.
  auto first = merged<DocusignAccounts>(docusign_raw(R"({"sub":"u1"})"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->connected_at, "2026-03-01T10:00:00+00:00");
}

TEST(ClaimedRecord, TokenTypeAndScopesPreferences) {
  struct Case {
    std::string raw_extra;
    std::string scopes;
    std::string token_type;
    std::optional<std::string> expected_type;
    std::vector<std::string> expected_scopes;
  };
  const Case cases[] = {
      // An empty raw token type wins and then goes.
      {R"(,"token_type":"")", "[]", R"("Bearer")", std::nullopt, {}},
      {R"(,"token_type":" bearer ")", "[]", R"("Bearer")", "bearer", {}},
      {R"(,"token_type":3)", "[]", R"("Bearer")", "Bearer", {}},
      {"", "[]", "null", std::nullopt, {}},
      {R"(,"scope":"default, email default")", R"(["default"])", "null", std::nullopt, {"default"}},
      {R"(,"scope":"signature impersonation,signature")", "[]", "null", std::nullopt, {"impersonation", "signature"}},
      {R"(,"scope":["a"])", "[]", "null", std::nullopt, {}},
      {"", R"([" b ","a","b"])", "null", std::nullopt, {"a", "b"}},
  };
  for (const Case& c : cases) {
    auto asana = merged<AsanaAccounts>(asana_raw(R"({"gid":"1"})", c.raw_extra), nullptr, c.scopes, c.token_type);
    ASSERT_TRUE(asana) << asana.error().message;
    EXPECT_EQ(asana->token_type, c.expected_type) << c.raw_extra << c.token_type;
    EXPECT_EQ(asana->granted_scopes, c.expected_scopes) << c.raw_extra << c.scopes;
    auto docusign =
        merged<DocusignAccounts>(docusign_raw(R"({"sub":"1"})", c.raw_extra), nullptr, c.scopes, c.token_type);
    ASSERT_TRUE(docusign) << docusign.error().message;
    EXPECT_EQ(docusign->token_type, c.expected_type) << c.raw_extra;
    EXPECT_EQ(docusign->granted_scopes, c.expected_scopes) << c.raw_extra;
  }
}

TEST(ClaimedRecord, OnlyIntegerExpiriesCount) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"3600", "2026-03-01T11:00:00+00:00"},
      {"-5", "2026-03-01T09:59:55+00:00"},
      {"0", "2026-03-01T10:00:00+00:00"},
      {"3600.0", std::nullopt},
      {"3.6e3", std::nullopt},
      {"36e2", std::nullopt},
      {R"("3600")", std::nullopt},
      {"null", std::nullopt},
      {"true", std::nullopt},
      // Past the calendar, or past 64 bits: left out, never a crash.
      {"9223372036854775807", std::nullopt},
      {"-9223372036854775808", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"320000000000", std::nullopt},
      {"-70000000000", std::nullopt},
  };
  for (const auto& [expires_in, expiry] : cases) {
    auto asana = merged<AsanaAccounts>(asana_raw(R"({"gid":"1"})", R"(,"expires_in":)" + expires_in));
    ASSERT_TRUE(asana) << asana.error().message;
    EXPECT_EQ(asana->access_token_expires_at, expiry) << expires_in;
    auto docusign = merged<DocusignAccounts>(docusign_raw(R"({"sub":"1"})", R"(,"expires_in":)" + expires_in));
    ASSERT_TRUE(docusign) << docusign.error().message;
    EXPECT_EQ(docusign->access_token_expires_at, expiry) << expires_in;
  }
  // The last instant the calendar holds, and a fraction kept.
  EXPECT_EQ(expiry_after_seconds(*parse_rfc3339("9999-12-31T23:59:58.5Z"), 1), "9999-12-31T23:59:59.500+00:00");
  EXPECT_EQ(expiry_after_seconds(*parse_rfc3339("9999-12-31T23:59:59Z"), 1), std::nullopt);
  EXPECT_EQ(expiry_after_seconds(*parse_rfc3339("0000-01-01T00:00:01Z"), -1), "0000-01-01T00:00:00+00:00");
  EXPECT_EQ(expiry_after_seconds(*parse_rfc3339("0000-01-01T00:00:00Z"), -1), std::nullopt);
}

TEST(ClaimedRecord, TheClockStampsWhenNoTimeIsGiven) {
  const Timestamp before = now_utc();
  auto record = merge_account_record<AsanaAccounts>(
      nullptr, claim_of(asana_raw(R"({"gid":"1"})", R"(,"expires_in":3600)")));
  const Timestamp after = now_utc();
  ASSERT_TRUE(record) << record.error().message;
  const auto stamped = parse_rfc3339(record->updated_at);
  ASSERT_TRUE(stamped) << record->updated_at;
  EXPECT_LE(before.seconds(), stamped->seconds());
  EXPECT_LE(*stamped, after);
  EXPECT_EQ(record->connected_at, record->updated_at);
  EXPECT_EQ(*parse_rfc3339(*record->access_token_expires_at), *stamped + std::chrono::hours(1));
}

TEST(EsignAccountSummary, SnakeCaseFirstEvenOfTheWrongType) {
  const std::pair<std::string, DocusignEsignAccountRecord> cases[] = {
      {R"({"account_id":" a ","account_name":"N","base_uri":" https://x.example.net// ","is_default":true})",
       {"a", "N", "https://x.example.net", true}},
      {R"({"accountId":"a","accountName":"N","baseUri":"https://x","isDefault":true})", {"a", "N", "https://x", true}},
      {R"({"account_id":5,"accountId":"x","account_name":null,"accountName":"N","is_default":"true","isDefault":true})",
       {"", "", "", false}},
      {R"({"is_default":false,"isDefault":true})", {"", "", "", false}},
      {R"({"isDefault":1})", {"", "", "", false}},
      {R"(["a","N","u",true])", {"", "", "", false}},
      {R"("a")", {"", "", "", false}},
  };
  for (const auto& [text, expected] : cases) {
    auto value = json::parse(text);
    ASSERT_TRUE(value) << text;
    EXPECT_EQ(summarize_esign_account(*value), expected) << text;
  }
}

// ---- identities and primaries ------------------------------------------------------------

template <class Traits>
AccountRecord<Traits> account(std::string_view user_id, std::optional<std::string> email = std::nullopt,
                              std::vector<typename Traits::SubRecord> entries = {}) {
  AccountRecord<Traits> record;
  record.user_id = std::string(user_id);
  record.user_name = std::string(user_id);
  record.email = std::move(email);
  record.entries = std::move(entries);
  return record.normalized();
}

template <class Traits>
AccountMap<Traits> map_of(std::vector<AccountRecord<Traits>> records) {
  AccountMap<Traits> accounts;
  for (auto& record : records) accounts.emplace(record.identity, std::move(record));
  return accounts;
}

template <class Traits>
std::string resolved(const AccountMap<Traits>& accounts, std::optional<std::string> primary,
                     std::optional<std::string_view> requested) {
  auto identity = resolve_identity<Traits>(accounts, primary, requested);
  if (identity) return *identity;
  std::string text = identity.error().message;
  if (const auto& access = identity.error().access) {
    EXPECT_EQ(access->requirement.state, ConnectorAccessState::disconnected);
    EXPECT_EQ(access->requirement.google_product, std::nullopt);
    EXPECT_EQ(access->requirement.message, text);
    text = "access(" + std::string(json::enum_name(access->requirement.provider)) + "): " + text;
  }
  return text;
}

template <class Traits>
void check_resolution(std::string_view name, std::string_view alias, std::string_view upper_alias) {
  const std::string prefix(Traits::identity_prefix);
  const auto accounts = map_of<Traits>({account<Traits>("b", "Shared@Example.com"), account<Traits>("a", "one@example.com"),
                                        account<Traits>("c", "shared@example.COM"), account<Traits>("d")});
  const std::string display(name);
  struct Case {
    std::optional<std::string> primary;
    std::optional<std::string> requested;
    std::string result;
  };
  const Case cases[] = {
      {prefix + "c", std::nullopt, prefix + "c"},
      {prefix + "c", " \t", prefix + "c"},
      {prefix + "c", std::string(alias), prefix + "c"},
      {prefix + "c", " " + std::string(alias) + " ", prefix + "c"},
      {prefix + "gone", std::string(alias), prefix + "a"},
      {std::nullopt, std::nullopt, prefix + "a"},
      {prefix + "c", " " + prefix + "d\u00a0", prefix + "d"},
      // Neither the alias nor an identity in another case.
      {prefix + "c", std::string(upper_alias),
       "access(" + ascii_lowercase(name) + "): " + display + " identity '" + std::string(upper_alias) +
           "' is not connected. Open Connections and connect or reconnect " + display + "."},
      {prefix + "c", ascii_lowercase(name) + ":" + "D",
       "access(" + ascii_lowercase(name) + "): " + display + " identity '" + ascii_lowercase(name) +
           ":D' is not connected. Open Connections and connect or reconnect " + display + "."},
      {std::nullopt, " ONE@example.com ", prefix + "a"},
      {std::nullopt, "shared@example.com",
       display + " identity 'shared@example.com' matches multiple connected accounts. Use an explicit " + display +
           " identity."},
      {std::nullopt, "one@example.co",
       "access(" + ascii_lowercase(name) + "): " + display +
           " identity 'one@example.co' is not connected. Open Connections and connect or reconnect " + display + "."},
      {std::nullopt, "ONE@EXAMPLE.COM", prefix + "a"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(resolved<Traits>(accounts, c.primary, c.requested), c.result)
        << c.primary.value_or("-") << " " << c.requested.value_or("-");
  // No account: the same refusal for every request.
  const std::string none = "access(" + ascii_lowercase(name) + "): No " + display +
                           " account is connected yet. Open Connections and connect " + display + " first.";
  for (std::optional<std::string_view> requested : {std::optional<std::string_view>(), std::optional<std::string_view>(alias),
                                                    std::optional<std::string_view>(prefix + "a")})
    EXPECT_EQ(resolved<Traits>({}, prefix + "a", requested), none);
}

TEST(Identities, ResolvedByAliasIdentityThenEmail) {
  check_resolution<AsanaAccounts>("Asana", "asana-primary", "ASANA-PRIMARY");
  check_resolution<DocusignAccounts>("DocuSign", "docusign-primary", "DocuSign-Primary");
  // Only ASCII letters fold.
  const auto accounts = map_of<AsanaAccounts>({account<AsanaAccounts>("1", "\u00c9t\u00e9@example.com")});
  EXPECT_EQ(resolved<AsanaAccounts>(accounts, std::nullopt, "\u00e9t\u00e9@example.com"),
            "access(asana): Asana identity '\u00e9t\u00e9@example.com' is not connected. Open Connections and "
            "connect or reconnect Asana.");
}

TEST(Primaries, TheCurrentAccountStaysWhileStored) {
  const auto accounts = map_of<DocusignAccounts>({account<DocusignAccounts>("b"), account<DocusignAccounts>("c")});
  EXPECT_EQ(next_docusign_primary_identity(accounts, "docusign:c"), "docusign:c");
  EXPECT_EQ(next_docusign_primary_identity(accounts, "docusign:a"), "docusign:b");
  EXPECT_EQ(next_docusign_primary_identity(accounts, std::nullopt), "docusign:b");
  EXPECT_EQ(next_docusign_primary_identity({}, "docusign:c"), std::nullopt);
  const auto asana = map_of<AsanaAccounts>({account<AsanaAccounts>("9"), account<AsanaAccounts>("10")});
  EXPECT_EQ(next_primary_identity<AsanaAccounts>(asana, "asana:9"), "asana:9");
  EXPECT_EQ(next_primary_identity<AsanaAccounts>(asana, " asana:9"), "asana:10");
}

struct EntryCase {
  std::optional<std::string> current;
  std::optional<std::string> primary;
  std::optional<std::string> result;
};

TEST(Primaries, NextWorkspaceIsTheConnectorsOne) {
  const auto accounts = map_of<AsanaAccounts>({
      account<AsanaAccounts>("a"),
      account<AsanaAccounts>("b", std::nullopt, {{"w9", "Nine", std::nullopt}, {"w5", "Five", std::nullopt}}),
      account<AsanaAccounts>("c", std::nullopt, {{"w7", "Seven", std::nullopt}}),
  });
  const EntryCase cases[] = {
      {"w7", "asana:b", "w7"},  // listed by a non-primary account
      {"w9", "asana:c", "w9"},
      {"gone", "asana:c", "w7"},
      {"gone", "asana:b", "w5"},  // the first in normal form
      {"gone", "asana:a", "w5"},  // no workspace: the first account with one
      {std::nullopt, "asana:zz", "w5"},
      {std::nullopt, std::nullopt, "w5"},
      {" w7", "asana:c", "w7"},
  };
  for (const EntryCase& c : cases)
    EXPECT_EQ(next_primary_entry_id<AsanaAccounts>(accounts, c.current, c.primary), c.result)
        << c.current.value_or("-") << " " << c.primary.value_or("-");
  EXPECT_EQ(next_primary_entry_id<AsanaAccounts>(map_of<AsanaAccounts>({account<AsanaAccounts>("a")}), "w1", "asana:a"),
            std::nullopt);
  EXPECT_EQ(next_primary_entry_id<AsanaAccounts>({}, "w1", std::nullopt), std::nullopt);
}

TEST(Primaries, NextEsignAccountIsTheDefaultOfTheAccountChosen) {
  const auto accounts = map_of<DocusignAccounts>({
      account<DocusignAccounts>("a"),
      account<DocusignAccounts>("b", std::nullopt,
                                {{"e1", "One", "https://x", false}, {"e2", "Two", "https://x", true}}),
      account<DocusignAccounts>("c", std::nullopt, {{"e5", "Five", "https://x", false}}),
  });
  const EntryCase cases[] = {
      {"e5", "docusign:b", "e5"},
      {"e1", "docusign:c", "e1"},
      {"gone", "docusign:b", "e2"},  // marked default wins over first
      {"gone", "docusign:c", "e5"},
      {std::nullopt, "docusign:a", "e2"},
      {std::nullopt, std::nullopt, "e2"},
  };
  for (const EntryCase& c : cases)
    EXPECT_EQ(next_primary_entry_id<DocusignAccounts>(accounts, c.current, c.primary), c.result)
        << c.current.value_or("-") << " " << c.primary.value_or("-");
}

TEST(EsignAccounts, TheDefaultOfOneAccount) {
  const auto record = account<DocusignAccounts>(
      "a", std::nullopt,
      {{"e3", "Three", "https://x", true}, {"e1", "One", "https://x", false}, {"e2", "Two", "https://x", true}});
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {"e1", "e1"},            // the configured id wins over the flag
      {std::nullopt, "e2"},    // the first marked default, in normal-form order
      {"elsewhere", "e2"},
      {"E1", "e2"},
  };
  for (const auto& [configured, chosen] : cases) {
    auto entry = default_esign_account(record, configured);
    EXPECT_EQ(entry ? std::optional<std::string>(entry->account_id) : std::nullopt, chosen) << configured.value_or("-");
  }
  const auto unflagged = account<DocusignAccounts>("a", std::nullopt,
                                                   {{"e3", "Three", "https://x", false}, {"e1", "One", "https://x", false}});
  EXPECT_EQ(default_esign_account(unflagged, std::nullopt)->account_id, "e1");
  EXPECT_EQ(default_esign_account(account<DocusignAccounts>("a"), "e1"), std::nullopt);
}

// ---- with the stored settings -------------------------------------------------------------

// The real vault (age) under a temporary TARVIK_HOME, the environment cleared
// of every key read here.
class StoredLifecycle : public secrets::testing::VaultTest {
 protected:
  void SetUp() override {
    VaultTest::SetUp();
    env_.set("TARVIK_HOME", dir_->path().string());
    for (std::string_view key :
         {AsanaAccounts::accounts_key, DocusignAccounts::accounts_key, AsanaAccounts::primary_account_key,
          DocusignAccounts::primary_account_key, DocusignAccounts::primary_entry_key, asana.relay_base_url_key,
          asana.relay_admin_token_key, docusign.relay_base_url_key, docusign.relay_admin_token_key,
          asana_client_id_key, asana_client_secret_key, docusign_client_id_key, docusign_client_secret_key,
          docusign_oauth_base_url_key})
      env_.set(std::string(key), std::nullopt);
  }
  void set(std::string_view key, std::string_view value) const {
    ASSERT_TRUE(store().set_secret_value(key, value)) << key;
  }
  template <class Traits>
  void store_accounts(const AccountMap<Traits>& accounts) const {
    set(Traits::accounts_key, serialize_accounts<Traits>(accounts));
  }

  ScopedEnv env_;
};

TEST_F(StoredLifecycle, ResolutionReadsTheMapAndThePrimary) {
  auto none = resolve_identity<DocusignAccounts>(std::nullopt);
  ASSERT_FALSE(none);
  ASSERT_TRUE(none.error().access);
  EXPECT_EQ(none.error().access->requirement.provider, ConnectorAccessProvider::docusign);
  EXPECT_EQ(none.error().message, "No DocuSign account is connected yet. Open Connections and connect DocuSign first.");

  store_accounts<DocusignAccounts>(map_of<DocusignAccounts>({account<DocusignAccounts>("a"), account<DocusignAccounts>("b")}));
  EXPECT_EQ(resolve_identity<DocusignAccounts>(std::nullopt).value(), "docusign:a");
  set(DocusignAccounts::primary_account_key, "docusign:b");
  EXPECT_EQ(resolve_identity<DocusignAccounts>(" ").value(), "docusign:b");
  // The other connector's map is its own.
  EXPECT_FALSE(resolve_identity<AsanaAccounts>("docusign:b"));

  write_encrypted("asana_accounts.json", R"({"asana:1": 5})");
  auto broken = resolve_identity<AsanaAccounts>("asana:1");
  ASSERT_FALSE(broken);
  EXPECT_FALSE(broken.error().access);
  EXPECT_EQ(broken.error().message, "ASANA_ACCOUNTS must be a JSON map of identity to account record");
}

TEST_F(StoredLifecycle, TheDefaultEsignAccountReadsThePrimaryKey) {
  const auto record = account<DocusignAccounts>("a", std::nullopt,
                                                {{"e1", "One", "https://x", false}, {"e2", "Two", "https://x", true}});
  EXPECT_EQ(default_esign_account_for_account(record)->account_id, "e2");
  set(DocusignAccounts::primary_entry_key, "e1");
  EXPECT_EQ(default_esign_account_for_account(record)->account_id, "e1");
}

template <class Traits>
std::string required_config() {
  auto config = load_required_connection_config<Traits>();
  if (!config) return config.error().message;
  return config->base_url + " " + config->admin_token;
}

TEST_F(StoredLifecycle, ConfigurationNeedsTheRelayThenTheOauthClient) {
  EXPECT_EQ(required_config<AsanaAccounts>(),
            "Asana connections are not configured for this app yet. Set ASANA_AUTH_RELAY_BASE_URL and "
            "ASANA_AUTH_RELAY_ADMIN_TOKEN first.");
  EXPECT_EQ(required_config<DocusignAccounts>(),
            "DocuSign connections are not configured for this app yet. Set DOCUSIGN_AUTH_RELAY_BASE_URL and "
            "DOCUSIGN_AUTH_RELAY_ADMIN_TOKEN first.");
  set(asana.relay_base_url_key, "http://relay.example.com");
  set(asana.relay_admin_token_key, "admin");
  EXPECT_EQ(required_config<AsanaAccounts>(), "ASANA_AUTH_RELAY_BASE_URL must use https");
  set(asana.relay_base_url_key, "https://relay.example.com/base/");
  EXPECT_EQ(required_config<AsanaAccounts>(),
            "Asana connections also require ASANA_OAUTH_CLIENT_ID and ASANA_OAUTH_CLIENT_SECRET in app secrets so "
            "Tarvik can refresh the user OAuth token after connect.");
  set(asana_client_id_key, "client");
  EXPECT_EQ(required_config<AsanaAccounts>(), "ASANA_OAUTH_CLIENT_SECRET is missing while ASANA_OAUTH_CLIENT_ID is set");
  set(asana_client_secret_key, "secret");
  EXPECT_EQ(required_config<AsanaAccounts>(), "https://relay.example.com/base admin");

  // The vault's default account-server URL counts as set, so no client
  // gives the settings' own text.
  set(docusign.relay_base_url_key, "https://relay.example.com");
  set(docusign.relay_admin_token_key, "admin-2");
  EXPECT_EQ(required_config<DocusignAccounts>(),
            "DOCUSIGN_OAUTH_CLIENT_ID and DOCUSIGN_OAUTH_CLIENT_SECRET are missing while DOCUSIGN_OAUTH_BASE_URL is "
            "set");
  set(docusign_client_id_key, "client");
  set(docusign_client_secret_key, "secret");
  EXPECT_EQ(required_config<DocusignAccounts>(), "https://relay.example.com admin-2");
}

TEST(RequiredConfiguration, DocusignNamesAllThreeOauthKeysWithoutAStore) {
  // A vault that cannot be decrypted: the environment alone, no default.
  auto home = platform::TempDir::create();
  ASSERT_TRUE(home);
  ASSERT_TRUE(platform::create_private_directory(home->path() / "secrets"));
  ASSERT_TRUE(platform::write_file(home->path() / "secrets" / secrets::vault_file_name, "not age ciphertext"));
  ScopedEnv env;
  env.set("TARVIK_HOME", home->path().string())
      .set(std::string(docusign.relay_base_url_key), "https://relay.example.com")
      .set(std::string(docusign.relay_admin_token_key), "admin")
      .set(std::string(docusign_client_id_key), std::nullopt)
      .set(std::string(docusign_client_secret_key), std::nullopt)
      .set(std::string(docusign_oauth_base_url_key), std::nullopt);
  EXPECT_EQ(required_config<DocusignAccounts>(),
            "DocuSign connections also require DOCUSIGN_OAUTH_CLIENT_ID , DOCUSIGN_OAUTH_CLIENT_SECRET , and "
            "DOCUSIGN_OAUTH_BASE_URL in app secrets so Tarvik can refresh the user OAuth token after connect.");
}

}  // namespace
}  // namespace tarvik::desktop::connectors::work
