#include "desktop/connectors/work/core/accounts.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "base/time.h"
#include "desktop/connectors/shared/text_lists.h"

namespace tarvik::desktop::connectors::work {

namespace {

std::string trimmed(std::string_view text) { return std::string(trim_whitespace(text)); }

std::optional<std::string> non_blank(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string value = trimmed(*text);
  if (value.empty()) return std::nullopt;
  return value;
}

template <class Traits>
std::vector<typename Traits::SubRecord> normalized_entries(const std::vector<typename Traits::SubRecord>& entries) {
  std::set<typename Traits::SubRecord> kept;
  for (const auto& entry : entries)
    if (auto normal = Traits::normalized_entry(entry)) kept.insert(std::move(*normal));
  return {kept.begin(), kept.end()};
}

std::string map_failure(std::string_view key) {
  return fmt::format("{} must be a JSON map of identity to account record", key);
}

}  // namespace

json::RecordSchema AsanaWorkspaceRecord::json_schema() {
  return json::record<AsanaWorkspaceRecord>("AsanaWorkspaceRecord")
      .field("gid", &AsanaWorkspaceRecord::gid)
      .field("name", &AsanaWorkspaceRecord::name)
      .field("resourceType", &AsanaWorkspaceRecord::resource_type);
}

json::RecordSchema DocusignEsignAccountRecord::json_schema() {
  return json::record<DocusignEsignAccountRecord>("DocusignEsignAccountRecord")
      .field("accountId", &DocusignEsignAccountRecord::account_id)
      .field("accountName", &DocusignEsignAccountRecord::account_name)
      .field("baseUri", &DocusignEsignAccountRecord::base_uri)
      .field("isDefault", &DocusignEsignAccountRecord::is_default, json::defaulted);
}

AsanaWorkspaceRecord normalize_workspace(AsanaWorkspaceRecord workspace) {
  workspace.gid = trimmed(workspace.gid);
  workspace.name = trimmed(workspace.name);
  workspace.resource_type = non_blank(workspace.resource_type);
  return workspace;
}

DocusignEsignAccountRecord normalize_esign_account(DocusignEsignAccountRecord account) {
  account.account_id = trimmed(account.account_id);
  account.account_name = trimmed(account.account_name);
  std::string_view base_uri = trim_whitespace(account.base_uri);
  while (base_uri.ends_with('/')) base_uri.remove_suffix(1);
  account.base_uri = std::string(base_uri);
  return account;
}

std::optional<AsanaWorkspaceRecord> AsanaAccounts::normalized_entry(AsanaWorkspaceRecord entry) {
  AsanaWorkspaceRecord normal = normalize_workspace(std::move(entry));
  if (normal.gid.empty() || normal.name.empty()) return std::nullopt;
  return normal;
}

std::optional<DocusignEsignAccountRecord> DocusignAccounts::normalized_entry(DocusignEsignAccountRecord entry) {
  DocusignEsignAccountRecord normal = normalize_esign_account(std::move(entry));
  if (normal.account_id.empty() || normal.account_name.empty() || normal.base_uri.empty()) return std::nullopt;
  return normal;
}

template <class Traits>
AccountRecord<Traits> AccountRecord<Traits>::normalized() const {
  AccountRecord normal = *this;
  normal.provider = std::string(Traits::provider_name);
  normal.user_id = trimmed(user_id);
  normal.identity = account_identity<Traits>(normal.user_id);
  normal.user_name = trimmed(user_name);
  normal.email = non_blank(email);
  normal.access_token = trimmed(access_token);
  normal.refresh_token = trimmed(refresh_token);
  normal.token_type = non_blank(token_type);
  normal.granted_scopes = connectors::normalize_string_values(granted_scopes);
  normal.access_token_expires_at = non_blank(access_token_expires_at);
  normal.relay_session_id = trimmed(relay_session_id);
  normal.entries = normalized_entries<Traits>(entries);
  if (raw_installation) {
    json::Value sanitized = Traits::relay->sanitize(*raw_installation);
    normal.raw_installation =
        sanitized.is_null() ? std::nullopt : std::optional<json::Value>(std::move(sanitized));
  }
  return normal;
}

template <class Traits>
json::RecordSchema AccountRecord<Traits>::json_schema() {
  return json::record<AccountRecord>(Traits::record_name)
      .optionals_may_end_the_array()
      .field("provider", &AccountRecord::provider, json::defaulted)
      .field("identity", &AccountRecord::identity)
      .field(Traits::user_id_key, &AccountRecord::user_id)
      .field("user_name", &AccountRecord::user_name)
      .field("email", &AccountRecord::email)
      .field("access_token", &AccountRecord::access_token)
      .field("refresh_token", &AccountRecord::refresh_token)
      .field("token_type", &AccountRecord::token_type)
      .field("granted_scopes", &AccountRecord::granted_scopes, json::defaulted)
      .field("access_token_expires_at", &AccountRecord::access_token_expires_at)
      .field("connected_at", &AccountRecord::connected_at)
      .field("updated_at", &AccountRecord::updated_at)
      .field("relay_session_id", &AccountRecord::relay_session_id)
      .field(Traits::sub_list_key, &AccountRecord::entries, json::defaulted)
      .field("raw_installation", &AccountRecord::raw_installation);
}

std::vector<std::string> normalize_scope_csv(std::string_view scopes) {
  std::vector<std::string> pieces;
  for (std::string_view part : split_whitespace(scopes)) {
    for (std::size_t start = 0; start <= part.size();) {
      const std::size_t comma = std::min(part.find(',', start), part.size());
      pieces.emplace_back(part.substr(start, comma - start));
      start = comma + 1;
    }
  }
  return connectors::normalize_string_values(std::move(pieces));
}

std::string now_rfc3339() { return format_rfc3339_utc(now_utc(), UtcSuffix::zero_offset); }

template <class Traits>
Result<AccountMap<Traits>> parse_accounts(std::string_view text) {
  auto stored = json::from_text<AccountMap<Traits>>(text);
  if (!stored) return make_error(map_failure(Traits::accounts_key));
  AccountMap<Traits> accounts;
  // Ascending stored names, so a later name replaces an earlier one that
  // ends under the same identity.
  for (const auto& [name, record] : *stored) {
    AccountRecord<Traits> normal = record.normalized();
    std::string key = name.starts_with(Traits::identity_prefix) ? name : normal.identity;
    accounts.insert_or_assign(std::move(key), std::move(normal));
  }
  return accounts;
}

template <class Traits>
std::string serialize_accounts(const AccountMap<Traits>& accounts) {
  AccountMap<Traits> normal;
  for (const auto& [name, record] : accounts) normal.emplace(name, record.normalized());
  return json::to_string_pretty(normal);
}

template struct AccountRecord<AsanaAccounts>;
template struct AccountRecord<DocusignAccounts>;
template Result<AccountMap<AsanaAccounts>> parse_accounts<AsanaAccounts>(std::string_view);
template Result<AccountMap<DocusignAccounts>> parse_accounts<DocusignAccounts>(std::string_view);
template std::string serialize_accounts<AsanaAccounts>(const AccountMap<AsanaAccounts>&);
template std::string serialize_accounts<DocusignAccounts>(const AccountMap<DocusignAccounts>&);

}  // namespace tarvik::desktop::connectors::work
