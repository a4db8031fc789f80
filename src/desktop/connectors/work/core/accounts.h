#pragma once
// The accounts a work connector keeps in the local secrets store: one record
// per linked user with its tokens and its sub-list (Asana's workspaces,
// DocuSign's e-signature accounts), the normal form every record is brought
// into when it is read, built or written, and the stored text of the account
// map. Written once over a description of the connector (its AccountTraits);
// AsanaAccountRecord and DocusignAccountRecord are its two rows.
//
// Records hold tokens in the clear: they live only in the secrets store and
// in memory, and nothing here logs.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/text.h"
#include "desktop/core/auth/connector_relay.h"
#include "json/json.h"

namespace tarvik::desktop::connectors::work {

// One Asana workspace; "resourceType" is camelCase, unlike the account.
struct AsanaWorkspaceRecord {
  std::string gid;
  std::string name;
  std::optional<std::string> resource_type;

  // Ordered by gid, name, then resource type (none first), bytewise.
  auto operator<=>(const AsanaWorkspaceRecord&) const = default;
  static json::RecordSchema json_schema();
};

// One DocuSign e-signature account, camelCase keys.
struct DocusignEsignAccountRecord {
  std::string account_id;
  std::string account_name;
  std::string base_uri;
  bool is_default = false;

  // Ordered by id, name, base URI, then false before true.
  auto operator<=>(const DocusignEsignAccountRecord&) const = default;
  static json::RecordSchema json_schema();
};

// Trimmed; Asana's resource type none when blank.
AsanaWorkspaceRecord normalize_workspace(AsanaWorkspaceRecord workspace);
// Trimmed, the base URI without trailing "/"s.
DocusignEsignAccountRecord normalize_esign_account(DocusignEsignAccountRecord account);

// The connector's account description.
struct AsanaAccounts {
  using SubRecord = AsanaWorkspaceRecord;
  static constexpr std::string_view record_name = "AsanaAccountRecord";
  static constexpr std::string_view provider_name = "asana";
  static constexpr std::string_view identity_prefix = "asana:";
  static constexpr std::string_view user_id_key = "user_gid";
  static constexpr std::string_view sub_list_key = "workspaces";
  static constexpr std::string_view accounts_key = "ASANA_ACCOUNTS";
  static constexpr std::string_view primary_account_key = "ASANA_PRIMARY_ACCOUNT_ID";
  static constexpr std::string_view primary_entry_key = "ASANA_PRIMARY_WORKSPACE_ID";  // a workspace gid
  static constexpr const auth::RelayProvider* relay = &auth::asana_relay;
  // The normal form of one entry, none when it is to be dropped.
  static std::optional<SubRecord> normalized_entry(SubRecord entry);
};

struct DocusignAccounts {
  using SubRecord = DocusignEsignAccountRecord;
  static constexpr std::string_view record_name = "DocusignAccountRecord";
  static constexpr std::string_view provider_name = "docusign";
  static constexpr std::string_view identity_prefix = "docusign:";
  static constexpr std::string_view user_id_key = "user_sub";
  static constexpr std::string_view sub_list_key = "esign_accounts";
  static constexpr std::string_view accounts_key = "DOCUSIGN_ACCOUNTS";
  static constexpr std::string_view primary_account_key = "DOCUSIGN_PRIMARY_ACCOUNT_ID";
  static constexpr std::string_view primary_entry_key = "DOCUSIGN_PRIMARY_ESIGN_ACCOUNT_ID";  // an accountId
  static constexpr const auth::RelayProvider* relay = &auth::docusign_relay;
  static std::optional<SubRecord> normalized_entry(SubRecord entry);
};

// One linked user. Read from an object (snake_case keys, unknown keys
// skipped) or from an array of its first 13 to 15 values in field order.
template <class Traits>
struct AccountRecord {
  std::string provider{Traits::provider_name};
  std::string identity;
  std::string user_id;  // Asana's user gid, DocuSign's subject
  std::string user_name;
  std::optional<std::string> email;
  std::string access_token;
  std::string refresh_token;
  std::optional<std::string> token_type;
  std::vector<std::string> granted_scopes;
  std::optional<std::string> access_token_expires_at;
  std::string connected_at;
  std::string updated_at;
  std::string relay_session_id;
  std::vector<typename Traits::SubRecord> entries;  // workspaces, e-signature accounts
  std::optional<json::Value> raw_installation;      // the relay's, without its tokens

  // Provider and identity rebuilt, texts trimmed (the two times kept as
  // they are), blank optional texts none, the lists sorted sets, the raw
  // installation sanitised. Never fails and drops no record.
  AccountRecord normalized() const;

  static json::RecordSchema json_schema();
};

using AsanaAccountRecord = AccountRecord<AsanaAccounts>;
using DocusignAccountRecord = AccountRecord<DocusignAccounts>;

template <class Traits>
using AccountMap = std::map<std::string, AccountRecord<Traits>>;

// The prefix followed by the trimmed user id, case kept.
template <class Traits>
std::string account_identity(std::string_view user_id) {
  return std::string(Traits::identity_prefix) + std::string(trim_whitespace(user_id));
}

// The pieces between commas and white space, as a sorted set.
std::vector<std::string> normalize_scope_csv(std::string_view scopes);

// The current UTC time as RFC 3339 with "+00:00", a fraction of 3, 6 or 9
// digits only when there is one.
std::string now_rfc3339();

// The stored text read as the account map: names without the prefix become
// the record's identity (the later name wins), every record normalised.
// Fails with "{KEY} must be a JSON map of identity to account record".
template <class Traits>
Result<AccountMap<Traits>> parse_accounts(std::string_view text);

// The map's stored text: normalised records, pretty, keys sorted, no final
// line break, "{}" when empty.
template <class Traits>
std::string serialize_accounts(const AccountMap<Traits>& accounts);

}  // namespace tarvik::desktop::connectors::work
