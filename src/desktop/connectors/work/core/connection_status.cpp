/*
 * Builds the Connections screen's reply for one work connector. connections_status loads the
 * account map, the primary keys and the settings, has failed_checks run check_account on each
 * record in parallel tasks, then picks the primary account and turns records and failures into
 * sorted rows. What differs between connectors sits in the StatusRow specialisations: which call
 * proves a token's user, and how the primary entry is found. The tasks share the loaded map by
 * reference, so it must stay alive until each one is joined.
 */
#include "desktop/connectors/work/core/connection_status.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.h"
#include "desktop/connectors/work/core/account_store.h"
#include "desktop/connectors/work/core/client_settings.h"
#include "desktop/connectors/work/core/lifecycle.h"
#include "desktop/connectors/work/core/provider_api.h"
#include "desktop/connectors/work/core/provider_calls.h"
#include "desktop/connectors/work/core/relay_config.h"
#include "platform/log.h"
#include "platform/runtime.h"
#include "platform/sync.h"

namespace tarvik::desktop::connectors::work {

namespace {

// How much of a failed check's text its log line shows.
constexpr std::size_t check_failure_log_chars = 300;

// A reply member that must be a text not blank once trimmed.
std::optional<std::string> trimmed_text(const json::Value* value) {
  // A null pointer stands for an absent member, and a member of another type is treated the same:
  // the number 42 yields none, while the text " 42 " yields "42".
  if (value == nullptr || !value->is_string()) return std::nullopt;
  std::string text(trim_whitespace(value->as_string()));
  if (text.empty()) return std::nullopt;
  return text;
}

// A settings load for the tile: whether it is present, and its error.
template <class T>
bool configured(const Result<std::optional<T>>& loaded, std::vector<std::string>& errors) {
  // A failed load and absent settings both give false, but only the failure adds a text. With
  // Asana's client id set and its secret missing, the tile gets false plus an error; with neither
  // set, just false.
  if (!loaded) errors.push_back(loaded.error().message);
  return loaded && loaded->has_value();
}

}  // namespace

json::RecordSchema AsanaConnectionWorkspaceStatus::json_schema() {
  return json::record<AsanaConnectionWorkspaceStatus>("AsanaConnectionWorkspaceStatus")
      .field("gid", &AsanaConnectionWorkspaceStatus::gid)
      .field("name", &AsanaConnectionWorkspaceStatus::name)
      .field("isPrimary", &AsanaConnectionWorkspaceStatus::is_primary);
}

json::RecordSchema DocusignConnectionEsignAccountStatus::json_schema() {
  return json::record<DocusignConnectionEsignAccountStatus>("DocusignConnectionEsignAccountStatus")
      .field("accountId", &DocusignConnectionEsignAccountStatus::account_id)
      .field("accountName", &DocusignConnectionEsignAccountStatus::account_name)
      .field("baseUri", &DocusignConnectionEsignAccountStatus::base_uri)
      .field("isDefault", &DocusignConnectionEsignAccountStatus::is_default)
      .field("isPrimary", &DocusignConnectionEsignAccountStatus::is_primary);
}

// The keys of the user id and the entry list come from StatusRow, so this one schema yields
// "userGid" and "workspaces" for Asana, "userSub" and "esignAccounts" for DocuSign.
template <class Traits>
json::RecordSchema ConnectionAccountStatus<Traits>::json_schema() {
  using Row = StatusRow<Traits>;
  return json::record<ConnectionAccountStatus>(Row::account_status_name)
      .field("identity", &ConnectionAccountStatus::identity)
      .field(Row::user_id_key, &ConnectionAccountStatus::user_id)
      .field("userName", &ConnectionAccountStatus::user_name)
      .field("email", &ConnectionAccountStatus::email)
      .field("isPrimary", &ConnectionAccountStatus::is_primary)
      .field("state", &ConnectionAccountStatus::state)
      .field("updatedAt", &ConnectionAccountStatus::updated_at)
      .field(Row::entries_key, &ConnectionAccountStatus::entries);
}

template <class Traits>
json::RecordSchema ConnectionsStatus<Traits>::json_schema() {
  using Row = StatusRow<Traits>;
  return json::record<ConnectionsStatus>(Row::status_name)
      .field("relayConfigured", &ConnectionsStatus::relay_configured)
      .field("clientConfigured", &ConnectionsStatus::client_configured)
      .field("configurationError", &ConnectionsStatus::configuration_error)
      .field("tileState", &ConnectionsStatus::tile_state)
      .field("primaryAccountId", &ConnectionsStatus::primary_account_id)
      .field("primaryUserName", &ConnectionsStatus::primary_user_name)
      .field("primaryUserEmail", &ConnectionsStatus::primary_user_email)
      .field(Row::primary_entry_id_key, &ConnectionsStatus::primary_entry_id)
      .field(Row::primary_entry_name_key, &ConnectionsStatus::primary_entry_name)
      .field("connectedAccountCount", &ConnectionsStatus::connected_account_count)
      .field("accounts", &ConnectionsStatus::accounts);
}

// ---- Asana ------------------------------------------------------------------------

AsanaConnectionWorkspaceStatus StatusRow<AsanaAccounts>::entry_status(const AsanaWorkspaceRecord& workspace,
                                                                      const std::optional<std::string>& configured) {
  // An unset configured id equals no gid, so nothing is marked then. Only the gid is compared, so
  // a workspace listed by two users is marked under both.
  return {workspace.gid, workspace.name, configured == workspace.gid};
}

std::pair<std::optional<std::string>, std::optional<std::string>> StatusRow<AsanaAccounts>::primary_entry(
    const AccountMap<AsanaAccounts>& accounts, const AsanaAccountRecord* primary,
    const std::optional<std::string>& configured) {
  // Every account is searched, not just the primary one, because the configured workspace may
  // belong to another linked user. The id is passed back as read in each branch, so with nothing
  // configured the result is no id beside the name of the primary account's first workspace.
  if (configured)
    for (const auto& [identity, record] : accounts)
      for (const AsanaWorkspaceRecord& workspace : record.entries)
        if (workspace.gid == *configured) return {configured, workspace.name};
  if (primary && !primary->entries.empty()) return {configured, primary->entries.front().name};
  return {configured, std::nullopt};
}

Status StatusRow<AsanaAccounts>::check_user(const AsanaAccountRecord& record,
                                            const platform::CancellationToken& cancel) {
  auto reply = asana_api_json_with_token(platform::HttpMethod::get, "/users/me",
                                         platform::HttpPairs{{"opt_fields", "gid,name,email"}}, std::nullopt,
                                         record.access_token, cancel);
  if (!reply) return reauth_error<AsanaAccounts>(reply.error());
  const json::Value* data = reply->find("data");
  if (data == nullptr || !data->is_object()) return make_error("Asana users/me response did not include a data object");
  const std::optional<std::string> gid = trimmed_text(data->find("gid"));
  if (!gid) return make_error("Asana users/me response did not include a gid");
  // A working token is not enough, it must belong to the stored user. A gid of " 1201 " is trimmed
  // and matches user_id "1201", while "1202" fails although the call succeeded.
  if (*gid != record.user_id)
    return make_error(fmt::format("Asana users/me returned gid {} but record expects {}", *gid, record.user_id));
  return ok();
}

// ---- DocuSign -----------------------------------------------------------------------

DocusignConnectionEsignAccountStatus StatusRow<DocusignAccounts>::entry_status(
    const DocusignEsignAccountRecord& account, const std::optional<std::string>& configured) {
  // Positional, so the order must follow the struct: the last two are both bool, and swapping them
  // would compile and silently exchange default and primary.
  return {account.account_id, account.account_name, account.base_uri, account.is_default,
          configured == account.account_id};
}

std::pair<std::optional<std::string>, std::optional<std::string>> StatusRow<DocusignAccounts>::primary_entry(
    const AccountMap<DocusignAccounts>& accounts, const DocusignAccountRecord* primary,
    const std::optional<std::string>& configured) {
  if (configured)
    for (const auto& [identity, record] : accounts)
      for (const DocusignEsignAccountRecord& account : record.entries)
        if (account.account_id == *configured) return {account.account_id, account.account_name};
  // Reached when nothing is configured or no record lists the configured id. Without a primary
  // account, or when it offers none to choose, id and name are both none.
  if (primary)
    if (auto chosen = default_esign_account(*primary, configured)) return {chosen->account_id, chosen->account_name};
  return {};
}

Status StatusRow<DocusignAccounts>::check_user(const DocusignAccountRecord& record,
                                               const platform::CancellationToken& cancel) {
  using Api = ProviderApi<DocusignAccounts>;
  // Only the base URL is used here, yet the whole client config must load. If it fails or is
  // absent, the check fails before the userinfo call, so DocuSign accounts then show needs_reauth
  // even if their tokens still work.
  const std::optional<DocusignOAuthClientConfig> client = TRY(Api::load_client_config());
  if (!client) return make_error(Api::missing_client_config_text());
  auto userinfo = docusign_userinfo(client->base_url, record.access_token, cancel);
  if (!userinfo) return reauth_error<DocusignAccounts>(userinfo.error());
  const std::optional<std::string> subject = trimmed_text(userinfo->find("sub"));
  if (!subject) return make_error("DocuSign oauth/userinfo response did not include sub");
  if (*subject != record.user_id)
    return make_error(
        fmt::format("DocuSign oauth/userinfo returned subject {} but record expects {}", *subject, record.user_id));
  return ok();
}

// ---- Written once -------------------------------------------------------------------

template <class Traits>
std::vector<ConnectionAccountStatus<Traits>> account_rows(const AccountMap<Traits>& accounts,
                                                          const std::optional<std::string>& primary_identity,
                                                          const std::set<std::string>& failed,
                                                          const std::optional<std::string>& configured_entry_id) {
  std::vector<ConnectionAccountStatus<Traits>> rows;
  for (const auto& [identity, record] : accounts) {
    // Marks are looked up by record.identity, not by the map key, so a record has to be stored
    // under its own identity for them to show. Without a primary identity no row is primary.
    ConnectionAccountStatus<Traits> row{
        .identity = record.identity,
        .user_id = record.user_id,
        .user_name = record.user_name,
        .email = record.email,
        .is_primary = primary_identity == record.identity,
        .state = failed.contains(record.identity) ? ConnectionTileState::needs_reauth : ConnectionTileState::connected,
        .updated_at = record.updated_at,
        .entries = {},
    };
    for (const auto& entry : record.entries)
      row.entries.push_back(StatusRow<Traits>::entry_status(entry, configured_entry_id));
    rows.push_back(std::move(row));
  }
  return rows;
}

template <class Traits>
void sort_rows(std::vector<ConnectionAccountStatus<Traits>>& rows) {
  // Rows with equal names keep their incoming order, which is the map's identity order. Case
  // matters: with Zoe primary beside "Bob" and "amy" the order is Zoe, Bob, amy, as "B" (0x42)
  // sorts before "a" (0x61).
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    if (a.is_primary != b.is_primary) return a.is_primary;
    return a.user_name < b.user_name;
  });
}

// Takes the identity rather than a record, so the user is checked with the record
// refreshed_account_record returns, not with the caller's earlier copy. A failed refresh ends the
// check before the provider is asked for the user.
template <class Traits>
Status check_account(std::string_view identity, const platform::CancellationToken& cancel) {
  const AccountRecord<Traits> record = TRY(refreshed_account_record<Traits>(identity, cancel));
  return StatusRow<Traits>::check_user(record, cancel);
}

// A failed check as the log shows it: a redacted excerpt, so that what the
// provider answered shows neither the account's tokens nor the app's client
// secret, which its calls sent.
template <class Traits>
std::string check_failure_log_text(const AccountRecord<Traits>& record, const Error& failure) {
  // Declared outside the if because the array below holds views: the string must outlast the
  // redacted_excerpt call. An error from this load is dropped, since only the check's own failure
  // is logged.
  std::string client_secret;
  if (auto client = ProviderApi<Traits>::load_client_config(); client && *client)
    client_secret = std::move((*client)->client_secret);
  const std::string_view secrets[] = {record.access_token, record.refresh_token, client_secret};
  return platform::log::redacted_excerpt(failure.message, secrets, check_failure_log_chars);
}

// Spawns a task per account at once, but each works only while it holds a permit: with 12 accounts
// and 5 permits, at most 5 check while the others wait. Returns after every task has been joined.
template <class Traits>
std::set<std::string> failed_checks(const AccountMap<Traits>& accounts, const platform::CancellationToken& cancel,
                                    std::size_t permits) {
  const std::string_view name = provider_display<Traits>();
  // The tasks hold this by reference, as they do record and cancel, so all three must live until
  // the joins below are done. The identity is copied into each task.
  platform::Semaphore checks_running(permits);
  // Each task's outcome: none when its check passed, else the failure as a log shows it.
  std::vector<std::pair<std::string, platform::TaskHandle<std::optional<std::string>>>> tasks;
  for (const auto& [identity, record] : accounts) {
    tasks.emplace_back(identity, platform::spawn([&checks_running, &cancel, &record, identity]()
                                                     -> std::optional<std::string> {
                         // The permit is held to the end of the lambda, so it also covers building
                         // the log text. If it is not granted, the account counts as failed, with
                         // the acquire error as its text.
                         auto permit = checks_running.acquire(cancel);
                         if (!permit) return permit.error().message;
                         Status checked = check_account<Traits>(identity, cancel);
                         if (checked) return std::nullopt;
                         return check_failure_log_text<Traits>(record, checked.error());
                       }));
  }
  std::set<std::string> failed;
  for (auto& [identity, task] : tasks) {
    // Joined in map order, so warnings come in identity order whichever task ends first. The outer
    // result tells whether the join worked, the inner optional holds the check's failure text.
    auto outcome = task.join();
    if (!outcome) {
      platform::log::warn(StatusRow<Traits>::log_target, fmt::format("{} account validation task failed to join", name),
                          {{"identity", identity}, {"error", outcome.error().message}});
    } else if (*outcome) {
      platform::log::warn(StatusRow<Traits>::log_target, fmt::format("{} account validation failed", name),
                          {{"identity", identity}, {"error", **outcome}});
      failed.insert(identity);
    }
  }
  return failed;
}

template <class Traits>
Result<ConnectionsStatus<Traits>> connections_status(const platform::CancellationToken& cancel) {
  const AccountMap<Traits> accounts = TRY(load_accounts<Traits>());
  const std::optional<std::string> primary_key = load_primary_account_id<Traits>();
  const std::optional<std::string> configured_entry = load_primary_entry_id<Traits>();

  ConnectionsStatus<Traits> status;
  std::vector<std::string> errors;
  // Both loads run even if the first fails, so one reply can carry both texts. Neither failure
  // stops the account checks.
  status.relay_configured = configured(load_relay_config(*Lifecycle<Traits>::provider), errors);
  status.client_configured = configured(ProviderApi<Traits>::load_client_config(), errors);
  if (!errors.empty()) status.configuration_error = fmt::format("{}", fmt::join(errors, " "));

  const std::set<std::string> failed = failed_checks<Traits>(accounts, cancel);

  const std::optional<std::string> primary = next_primary_identity<Traits>(accounts, primary_key);
  // at throws for an identity the map lacks, so next_primary_identity has to name a stored one.
  // The pointer refers into accounts, which is const and lives to the end of the function.
  const AccountRecord<Traits>* primary_record = primary ? &accounts.at(*primary) : nullptr;
  // One failure is enough to turn the tile: three accounts with one failed give needs_reauth. The
  // empty map is tested first because its failed set is empty too and would read as connected.
  if (accounts.empty())
    status.tile_state = ConnectionTileState::disconnected;
  else
    status.tile_state = failed.empty() ? ConnectionTileState::connected : ConnectionTileState::needs_reauth;
  if (primary_record) {
    status.primary_account_id = primary;
    status.primary_user_name = primary_record->user_name;
    status.primary_user_email = primary_record->email;
  }
  std::tie(status.primary_entry_id, status.primary_entry_name) =
      StatusRow<Traits>::primary_entry(accounts, primary_record, configured_entry);
  status.connected_account_count = accounts.size();
  status.accounts = account_rows<Traits>(accounts, primary, failed, configured_entry);
  sort_rows<Traits>(status.accounts);
  return status;
}

// The templates are defined in this .cpp, so other sources can link only against what is
// instantiated here. A new connector needs its own StatusRow specialisation and its own line
// below.
#define TARVIK_CONNECTION_STATUS(Traits)                                                                              \
  template struct ConnectionAccountStatus<Traits>;                                                                    \
  template struct ConnectionsStatus<Traits>;                                                                          \
  template std::vector<ConnectionAccountStatus<Traits>> account_rows<Traits>(                                         \
      const AccountMap<Traits>&, const std::optional<std::string>&, const std::set<std::string>&,                     \
      const std::optional<std::string>&);                                                                             \
  template void sort_rows<Traits>(std::vector<ConnectionAccountStatus<Traits>>&);                                     \
  template Status check_account<Traits>(std::string_view, const platform::CancellationToken&);                        \
  template std::set<std::string> failed_checks<Traits>(const AccountMap<Traits>&, const platform::CancellationToken&, \
                                                       std::size_t);                                                  \
  template Result<ConnectionsStatus<Traits>> connections_status<Traits>(const platform::CancellationToken&);

TARVIK_CONNECTION_STATUS(AsanaAccounts)
TARVIK_CONNECTION_STATUS(DocusignAccounts)

}  // namespace tarvik::desktop::connectors::work
