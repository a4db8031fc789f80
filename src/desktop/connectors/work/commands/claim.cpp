#include "desktop/connectors/work/commands/claim.h"

#include <fmt/format.h>

#include "base/text.h"
#include "desktop/connectors/work/core/account_store.h"
#include "desktop/connectors/work/core/client_settings.h"
#include "desktop/connectors/work/core/lifecycle.h"
#include "desktop/connectors/work/core/provider_api.h"
#include "desktop/connectors/work/core/provider_calls.h"

namespace tarvik::desktop::connectors::work {

namespace {

using platform::CancellationToken;

// What tells the two providers' answers apart.
template <class Traits>
struct ProfileRow;

template <>
struct ProfileRow<AsanaAccounts> {
  static constexpr std::string_view user_id_member = "gid";
  static constexpr std::string_view mismatch = "Asana users/me returned gid {} but record expects {}";
};

template <>
struct ProfileRow<DocusignAccounts> {
  static constexpr std::string_view user_id_member = "sub";
  static constexpr std::string_view mismatch = "DocuSign oauth/userinfo returned subject {} but record expects {}";
};

const json::Value& member_or_null(const json::Value& value, std::string_view key) {
  static const json::Value null;
  const json::Value* member = value.is_object() ? value.find(key) : nullptr;
  return member ? *member : null;
}

// The member's text trimmed, when it is a string that is not blank.
std::optional<std::string> non_blank_text(const json::Value& value, std::string_view key) {
  const json::Value& member = member_or_null(value, key);
  if (!member.is_string()) return std::nullopt;
  std::string text(trim_whitespace(member.as_string()));
  if (text.empty()) return std::nullopt;
  return text;
}

// Every element of a JSON list summarised, in the order received; not a
// list: none.
template <class SubRecord>
std::vector<SubRecord> summarize_list(const json::Value& list, SubRecord (*summarize)(const json::Value&)) {
  std::vector<SubRecord> entries;
  if (!list.is_array()) return entries;
  for (const json::Value& element : list.as_array()) entries.push_back(summarize(element));
  return entries;
}

template <class Traits>
const AccountRecord<Traits>* stored_record(const AccountMap<Traits>& accounts, const std::string& identity) {
  const auto found = accounts.find(identity);
  return found == accounts.end() ? nullptr : &found->second;
}

template <class Traits>
bool lists_entry(const AccountMap<Traits>& accounts, std::string_view entry_id) {
  for (const auto& [identity, record] : accounts)
    for (const auto& entry : record.entries)
      if (Lifecycle<Traits>::entry_id(entry) == entry_id) return true;
  return false;
}

// Fills the primary keys, never moving a valid one: the linked account
// becomes primary when none stored is; its preferred entry when no stored
// account lists the primary entry.
template <class Traits>
Status fill_primaries(const LockedAccountStore<Traits>& store, const AccountMap<Traits>& accounts,
                      const AccountRecord<Traits>& linked) {
  const std::optional<std::string> primary = load_primary_account_id<Traits>();
  if (!primary || !accounts.contains(*primary))
    TRY(store.store_setting(Traits::primary_account_key, linked.identity));
  const std::optional<std::string> primary_entry = load_primary_entry_id<Traits>();
  if (primary_entry && lists_entry(accounts, *primary_entry)) return ok();
  if (auto preferred = Lifecycle<Traits>::preferred_entry(linked, primary_entry))
    TRY(store.store_setting(Traits::primary_entry_key, Lifecycle<Traits>::entry_id(*preferred)));
  return ok();
}

// Step 2: the record of the claimed user over the one stored now, built
// under the lock and written nowhere.
template <class Traits>
Result<AccountRecord<Traits>> base_record(const auth::RelayClaimResponse& claim, const CancellationToken& cancel) {
  const std::string identity = account_identity<Traits>(claim.installation.external_account_id);
  const auto store = TRY(LockedAccountStore<Traits>::acquire(cancel));
  const AccountMap<Traits> accounts = TRY(store.load());
  return merge_account_record<Traits>(stored_record(accounts, identity), claim);
}

// Step 4: the map loaded afresh, so that what other holders of the lock
// wrote while the provider was asked stays.
template <class Traits>
Status persist(const auth::RelayClaimResponse& claim, const AccountRecord<Traits>& hydrated,
               const CancellationToken& cancel) {
  const auto store = TRY(LockedAccountStore<Traits>::acquire(cancel));
  AccountMap<Traits> accounts = TRY(store.load());
  AccountRecord<Traits> record = TRY(merge_account_record<Traits>(stored_record(accounts, hydrated.identity), claim));
  record.user_name = hydrated.user_name;
  record.email = hydrated.email;
  record.entries = hydrated.entries;
  record.updated_at = hydrated.updated_at;
  record = record.normalized();
  accounts.insert_or_assign(record.identity, record);
  TRY(store.store(accounts));
  return fill_primaries(store, accounts, record);
}

}  // namespace

template <>
Result<ProviderProfile<AsanaAccounts>> read_provider_profile<AsanaAccounts>(const AsanaAccountRecord& record,
                                                                            const CancellationToken& cancel) {
  using platform::HttpMethod;
  const json::Value me = TRY(asana_api_json_with_token(HttpMethod::get, "/users/me",
                                                       platform::HttpPairs{{"opt_fields", "gid,name,email"}},
                                                       std::nullopt, record.access_token, cancel));
  const json::Value workspaces = TRY(asana_api_json_with_token(HttpMethod::get, "/workspaces",
                                                               platform::HttpPairs{{"opt_fields", "gid,name,resource_type"}},
                                                               std::nullopt, record.access_token, cancel));
  return ProviderProfile<AsanaAccounts>{member_or_null(me, "data"),
                                        summarize_list(member_or_null(workspaces, "data"), &summarize_workspace)};
}

template <>
Result<ProviderProfile<DocusignAccounts>> read_provider_profile<DocusignAccounts>(const DocusignAccountRecord& record,
                                                                                  const CancellationToken& cancel) {
  const std::optional<DocusignOAuthClientConfig> client = TRY(load_docusign_oauth_client_config());
  if (!client) return make_error(std::string(docusign_client_missing_text));
  json::Value userinfo = TRY(docusign_userinfo(client->base_url, record.access_token, cancel));
  auto entries = summarize_list(member_or_null(userinfo, "accounts"), &summarize_esign_account);
  return ProviderProfile<DocusignAccounts>{std::move(userinfo), std::move(entries)};
}

template <class Traits>
Result<AccountRecord<Traits>> hydrate_account_record(AccountRecord<Traits> record,
                                                     const ProviderProfile<Traits>& profile) {
  using Row = ProfileRow<Traits>;
  const json::Value& id = member_or_null(profile.user, Row::user_id_member);
  const std::string answered(trim_whitespace(id.is_string() ? id.as_string() : record.user_id));
  if (answered != record.user_id) return make_error(fmt::format(fmt::runtime(Row::mismatch), answered, record.user_id));
  record.entries = profile.entries;
  if (auto name = non_blank_text(profile.user, "name")) record.user_name = std::move(*name);
  if (auto email = non_blank_text(profile.user, "email")) record.email = std::move(*email);
  record.updated_at = now_rfc3339();
  return record.normalized();
}

template <class Traits>
Result<ConnectionPollResult> claim_and_persist_session(const ClaimRequest& request, const ProfileReader<Traits>& ask) {
  const CancellationToken& cancel = request.context.cancel;
  const auth::RelayClaimResponse claim = TRY(request.relay.claim(request.session_id, request.config.admin_token, cancel));
  AccountRecord<Traits> base = TRY(base_record<Traits>(claim, cancel));
  const ProviderProfile<Traits> profile = TRY(ask(base, cancel));
  const AccountRecord<Traits> hydrated = TRY(hydrate_account_record<Traits>(std::move(base), profile));
  TRY(persist<Traits>(claim, hydrated, cancel));
  return ConnectionPollResult{PollStatus::completed, hydrated.identity, hydrated.user_name};
}

template Result<AsanaAccountRecord> hydrate_account_record<AsanaAccounts>(AsanaAccountRecord,
                                                                          const ProviderProfile<AsanaAccounts>&);
template Result<DocusignAccountRecord> hydrate_account_record<DocusignAccounts>(
    DocusignAccountRecord, const ProviderProfile<DocusignAccounts>&);
template Result<ConnectionPollResult> claim_and_persist_session<AsanaAccounts>(const ClaimRequest&,
                                                                               const ProfileReader<AsanaAccounts>&);
template Result<ConnectionPollResult> claim_and_persist_session<DocusignAccounts>(
    const ClaimRequest&, const ProfileReader<DocusignAccounts>&);

}  // namespace tarvik::desktop::connectors::work
