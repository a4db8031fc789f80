#include "desktop/connectors/work/core/accounts.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvik::desktop::connectors::work {
namespace {

template <class Traits>
std::string load_text(std::string_view text) {
  auto accounts = parse_accounts<Traits>(text);
  if (!accounts) return accounts.error().message;
  return serialize_accounts<Traits>(*accounts);
}

// A stored map written by hand: white space everywhere, a name without the
// prefix, unknown keys, a raw installation with tokens and unsorted keys.
constexpr std::string_view asana_by_hand = R"({
  "old-name": {"provider": "jira", "identity": "asana:wrong", "user_gid": " 42 ", "user_name": " Ada ",
    "email": "  ", "access_token": " at ", "refresh_token": "rt", "token_type": " bearer ",
    "granted_scopes": [" default", "", "default", "alpha "], "access_token_expires_at": "",
    "connected_at": " 2026-01-01T00:00:00+00:00 ", "updated_at": "2026-01-02T00:00:00+00:00",
    "relay_session_id": " s1 ", "unknown": 1,
    "workspaces": [{"gid": "9", "name": "Ops", "resourceType": "workspace"}, {"gid": " 9 ", "name": "Ops ", "resourceType": " workspace"},
                   {"gid": "9", "name": "Ops"}, {"gid": "9", "name": "Eng", "resource_type": "x"}, {"gid": " ", "name": "Blank"},
                   {"gid": "7", "name": " "}],
    "raw_installation": {"z": 1, "access_token": "gone", "data": {"refresh_token": "gone", "accessToken": "kept"}, "a": "é\"\n"}}
})";

constexpr std::string_view asana_golden = R"({
  "asana:42": {
    "provider": "asana",
    "identity": "asana:42",
    "user_gid": "42",
    "user_name": "Ada",
    "access_token": "at",
    "refresh_token": "rt",
    "token_type": "bearer",
    "granted_scopes": [
      "alpha",
      "default"
    ],
    "connected_at": " 2026-01-01T00:00:00+00:00 ",
    "updated_at": "2026-01-02T00:00:00+00:00",
    "relay_session_id": "s1",
    "workspaces": [
      {
        "gid": "9",
        "name": "Eng"
      },
      {
        "gid": "9",
        "name": "Ops"
      },
      {
        "gid": "9",
        "name": "Ops",
        "resourceType": "workspace"
      }
    ],
    "raw_installation": {
      "a": "é\"\n",
      "data": {
        "accessToken": "kept"
      },
      "z": 1
    }
  }
})";

constexpr std::string_view docusign_by_hand = R"({
  "docusign:kept": ["docusign", "ignored", " sub-1 ", "Grace", "g@example.com", "at", "rt", null, [], null,
                    "2026-01-01T00:00:00+00:00", "2026-01-01T00:00:00+00:00", "s2",
                    [{"accountId": " a1 ", "accountName": "Main", "baseUri": "https://eu.example.net/// ", "isDefault": true},
                     {"accountId": "a1", "accountName": "Main", "baseUri": "https://eu.example.net"},
                     {"accountId": "a1", "accountName": "Main", "baseUri": "https://eu.example.net", "isDefault": true},
                     {"accountId": "a0", "accountName": "Old", "baseUri": "/"},
                     {"account_id": "x", "accountId": "a2", "accountName": "Side", "baseUri": "https://na.example.net"}],
                    {"accessToken": "gone", "ID_TOKEN": "gone", "token_type": "Bearer", "expires_in": 3600}]
})";

constexpr std::string_view docusign_golden = R"({
  "docusign:kept": {
    "provider": "docusign",
    "identity": "docusign:sub-1",
    "user_sub": "sub-1",
    "user_name": "Grace",
    "email": "g@example.com",
    "access_token": "at",
    "refresh_token": "rt",
    "granted_scopes": [],
    "connected_at": "2026-01-01T00:00:00+00:00",
    "updated_at": "2026-01-01T00:00:00+00:00",
    "relay_session_id": "s2",
    "esign_accounts": [
      {
        "accountId": "a1",
        "accountName": "Main",
        "baseUri": "https://eu.example.net",
        "isDefault": false
      },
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
      "expires_in": 3600,
      "token_type": "Bearer"
    }
  }
})";

TEST(StoredAccounts, GoldenTextsOfBothProviders) {
  EXPECT_EQ(load_text<AsanaAccounts>(asana_by_hand), asana_golden);
  EXPECT_EQ(load_text<DocusignAccounts>(docusign_by_hand), docusign_golden);
  // The stored text reads back as itself.
  EXPECT_EQ(load_text<AsanaAccounts>(asana_golden), asana_golden);
  EXPECT_EQ(load_text<DocusignAccounts>(docusign_golden), docusign_golden);
  EXPECT_EQ(serialize_accounts<AsanaAccounts>({}), "{}");
  EXPECT_EQ(load_text<DocusignAccounts>(" \n{}\t"), "{}");
}

template <class Traits>
std::string record_text(std::string_view user_id, std::string_view user_name = "u") {
  return R"({"identity":"x",")" + std::string(Traits::user_id_key) + R"(":")" + std::string(user_id) +
         R"(","user_name":")" + std::string(user_name) +
         R"(","access_token":"a","refresh_token":"r","connected_at":"c","updated_at":"u","relay_session_id":"s"})";
}

// The map's names after loading with each record's identity and user name.
template <class Traits>
std::string names_after_load(const std::string& text) {
  auto accounts = parse_accounts<Traits>(text);
  if (!accounts) return accounts.error().message;
  std::string names;
  for (const auto& [name, record] : *accounts) names += name + "=" + record.identity + "/" + record.user_name + ";";
  return names;
}

template <class Traits>
void check_rekeying(const std::string& other_case_prefix) {
  const std::string prefix(Traits::identity_prefix);
  // A prefixed name stays even when the record disagrees; any other name
  // (the prefix in another case included) becomes the identity, and of two
  // names meeting there the higher one wins; a repeated name keeps its last
  // member.
  const std::string text = "{\"" + prefix + "kept\":" + record_text<Traits>("b", "kept") + ",\"" +
                           other_case_prefix + "1\":" + record_text<Traits>("1", "lower") + ",\"zz\":" +
                           record_text<Traits>(" 1 ", "higher") + ",\"yy\":" + record_text<Traits>("9", "early") +
                           ",\"yy\":" + record_text<Traits>("9", "late") + "}";
  EXPECT_EQ(names_after_load<Traits>(text),
            prefix + "1=" + prefix + "1/higher;" + prefix + "9=" + prefix + "9/late;" + prefix + "kept=" + prefix +
                "b/kept;");
}

TEST(StoredAccounts, NamesWithoutThePrefixBecomeTheIdentity) {
  check_rekeying<AsanaAccounts>("Asana:");
  check_rekeying<DocusignAccounts>("DocuSign:");
}

template <class Traits>
void check_bad_maps(const std::string& failure) {
  const std::string record = record_text<Traits>("1");
  const std::string positional13 = R"(["p","i","1","u",null,"a","r",null,[],null,"c","u","s"])";
  const std::string id_key(Traits::user_id_key);
  const std::pair<std::string, std::string> cases[] = {
      {"[]", failure},
      {"null", failure},
      {"{} x", failure},
      {"{\"k\":1}", failure},
      {"{\"k\":" + record + "} {}", failure},
      {R"({"k":{"identity":"x"}})", failure},
      {R"({"k":["p","i","1","u",null,"a","r",null,[],null,"c","u"]})", failure},
      {R"({"k":["p","i","1","u",null,"a","r",null,[],null,"c","u","s",[],null,1]})", failure},
      {"{\"k\":{\"" + id_key + "\":\"1\"," + record.substr(1) + "}", failure},
      {"{\"k\":" + record.substr(0, record.size() - 1) + ",\"granted_scopes\":null}}", failure},
      {"{\"k\":" + positional13 + "}", std::string(Traits::identity_prefix) + "1"},
      {"{\"k\":" + positional13.substr(0, positional13.size() - 1) + ",[],null]}", std::string(Traits::identity_prefix) + "1"},
      {"{\"k\":" + record.substr(0, record.size() - 1) + ",\"raw_installation\":" + std::string(127, '[') +
           std::string(127, ']') + "}}",
       failure},
  };
  for (const auto& [text, result] : cases) {
    auto accounts = parse_accounts<Traits>(text);
    const std::string got = accounts ? (accounts->empty() ? "<empty>" : accounts->begin()->second.identity)
                                     : accounts.error().message;
    EXPECT_EQ(got, result) << text;
  }
}

TEST(StoredAccounts, ABadMapFailsWithTheMapText) {
  check_bad_maps<AsanaAccounts>("ASANA_ACCOUNTS must be a JSON map of identity to account record");
  check_bad_maps<DocusignAccounts>("DOCUSIGN_ACCOUNTS must be a JSON map of identity to account record");
}

TEST(AccountRecords, NormalisingTwiceChangesNothing) {
  auto asana = parse_accounts<AsanaAccounts>(asana_by_hand);
  ASSERT_TRUE(asana);
  const AsanaAccountRecord& once = asana->begin()->second;
  EXPECT_EQ(json::to_string(once.normalized()), json::to_string(once));
  auto docusign = parse_accounts<DocusignAccounts>(docusign_by_hand);
  ASSERT_TRUE(docusign);
  const DocusignAccountRecord& record = docusign->begin()->second;
  EXPECT_EQ(json::to_string(record.normalized()), json::to_string(record));
  // A raw installation that is only null is dropped.
  DocusignAccountRecord raw_null = record;
  raw_null.raw_installation = json::Value();
  EXPECT_FALSE(raw_null.normalized().raw_installation);
}

TEST(AccountRecords, IdentityKeepsCaseAndTrims) {
  EXPECT_EQ(account_identity<AsanaAccounts>(" G1d\u3000"), "asana:G1d");
  EXPECT_EQ(account_identity<DocusignAccounts>(""), "docusign:");
}

TEST(ScopeTexts, CutAtCommasAndWhiteSpace) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"a,b c", {"a", "b", "c"}},
      {"c b,a,,a", {"a", "b", "c"}},
      {" default\tTasks:read,\u00a0default ", {"Tasks:read", "default"}},
      {" , ", {}},
      {"", {}},
  };
  for (const auto& [text, scopes] : cases) EXPECT_EQ(normalize_scope_csv(text), scopes) << text;
}

TEST(TimeStamps, Rfc3339WithAZeroOffset) {
  const std::string now = now_rfc3339();
  EXPECT_TRUE(now.ends_with("+00:00")) << now;
  EXPECT_EQ(now.find('Z'), std::string::npos) << now;
  EXPECT_EQ(now[10], 'T') << now;
}

}  // namespace
}  // namespace tarvik::desktop::connectors::work
