/*
 * Turns a relay claim into an account record and answers which stored account, and which workspace
 * or e-signature account, is in use. Each template is written once and asks the Lifecycle row of
 * its connector for whatever differs: member names, how entries are obtained, and the preferred
 * entry. A claim passes through merge_account_record, which checks the payload before it builds
 * anything. A request passes through resolve_identity, and the next_primary functions settle the
 * primaries against a changed map. The functions share no state of their own; results come back as
 * values, and stored settings are read through the loaders.
 */
#include "desktop/connectors/work/core/lifecycle.h"

#include <fmt/format.h>

#include <chrono>
#include <limits>

#include "base/text.h"
#include "desktop/connectors/work/core/account_store.h"
#include "desktop/connectors/work/core/client_settings.h"

namespace tarvik::desktop::connectors::work {

namespace {

// The member's text trimmed, when it is a string that is not blank.
std::optional<std::string> non_blank_text(const json::Value& object, std::string_view key) {
  // The trimmed view points into the member's own text, so a copy is returned that can outlive
  // `object`. A text of blanks only counts as missing, which is how merge_account_record refuses
  // blank tokens and ids.
  const json::Value* member = object.find(key);
  if (!member || !member->is_string()) return std::nullopt;
  std::string_view text = trim_whitespace(member->as_string());
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

template <class Traits>
std::string_view display_name() {
  return provider_display_name(Lifecycle<Traits>::access_provider);
}

template <class Traits>
Error claim_missing(std::string_view member) {
  return make_error(fmt::format("{} relay claim is missing raw.{}", display_name<Traits>(), member));
}

// The typed scope list wins as soon as it holds one entry; the two sources are never merged. Raw's
// "scope" text is split only when that list is empty, and a "scope" that is no string gives no
// scopes rather than an error.
std::vector<std::string> claimed_scopes(const auth::RelayInstallation& installation) {
  if (!installation.scopes.empty()) return installation.scopes;
  const json::Value* scope = installation.raw.find("scope");
  if (scope && scope->is_string()) return normalize_scope_csv(scope->as_string());
  return {};
}

std::optional<std::string> claimed_token_type(const auth::RelayInstallation& installation) {
  // Raw's text, an empty one included, wins; the normal form drops a blank one.
  const json::Value* token_type = installation.raw.find("token_type");
  if (token_type && token_type->is_string()) return token_type->as_string();
  return installation.token_type;
}

// An error that carries the provider and the disconnected state, so a caller can tell "connect an
// account" from the plain errors made with make_error.
template <class Traits>
AccountError disconnected(std::string message) {
  return ConnectorAccessError{{.provider = Lifecycle<Traits>::access_provider,
                               .google_product = std::nullopt,
                               .state = ConnectorAccessState::disconnected,
                               .message = std::move(message)}};
}

// Lowercasing ASCII letters keeps the length, so texts of different sizes are ruled out before
// either is lowered.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lowercase(a) == ascii_lowercase(b);
}

// The first text of `object` under `key`, else under `fallback`, the wrong
// type giving "".
std::string text_under(const json::Value& object, std::string_view key, std::string_view fallback) {
  // The fallback is tried only when `key` is absent, not when it has the wrong type: with
  // "account_id" as the number 7 and "accountId" as "x", the result is "", not "x".
  const json::Value* member = object.find(key);
  if (!member) member = object.find(fallback);
  return member && member->is_string() ? member->as_string() : std::string();
}

}  // namespace

std::vector<AsanaWorkspaceRecord> Lifecycle<AsanaAccounts>::claimed_entries(const AsanaAccountRecord* stored,
                                                                             const json::Value&) {
  // On a first connection there is no stored record, so the account starts with no workspaces.
  if (!stored) return {};
  return stored->entries;
}

std::optional<AsanaWorkspaceRecord> Lifecycle<AsanaAccounts>::preferred_entry(const AsanaAccountRecord& record,
                                                                              const std::optional<std::string>&) {
  // front() on an empty vector is undefined, hence the check before it. The primary entry id is
  // ignored here: the choice depends on the order of the entries alone.
  if (record.entries.empty()) return std::nullopt;
  return record.entries.front();
}

// Missing settings are the value false, while settings that fail to load are an error;
// load_required_connection_config reports the two differently.
Result<bool> Lifecycle<AsanaAccounts>::oauth_client_configured() {
  const auto config = TRY(load_asana_oauth_client_config());
  return config.has_value();
}

std::vector<DocusignEsignAccountRecord> Lifecycle<DocusignAccounts>::claimed_entries(const DocusignAccountRecord*,
                                                                                     const json::Value& user) {
  // A list that is missing or is no array means no e-signature accounts, not a failed claim: the
  // tokens are still worth storing without them.
  const json::Value* accounts = user.find("accounts");
  if (!accounts || !accounts->is_array()) return {};
  std::vector<DocusignEsignAccountRecord> entries;
  for (const json::Value& account : accounts->as_array()) entries.push_back(summarize_esign_account(account));
  return entries;
}

std::optional<DocusignEsignAccountRecord> Lifecycle<DocusignAccounts>::preferred_entry(
    const DocusignAccountRecord& record, const std::optional<std::string>& primary_entry_id) {
  return default_esign_account(record, primary_entry_id);
}

Result<bool> Lifecycle<DocusignAccounts>::oauth_client_configured() {
  const auto config = TRY(load_docusign_oauth_client_config());
  return config.has_value();
}

DocusignEsignAccountRecord summarize_esign_account(const json::Value& value) {
  DocusignEsignAccountRecord account;
  // Leaving early hands back the default-built account, without passing it through
  // normalize_esign_account.
  if (!value.is_object()) return account;
  account.account_id = text_under(value, "account_id", "accountId");
  account.account_name = text_under(value, "account_name", "accountName");
  account.base_uri = text_under(value, "base_uri", "baseUri");
  const json::Value* is_default = value.find("is_default");
  if (!is_default) is_default = value.find("isDefault");
  account.is_default = is_default && is_default->is_bool() && is_default->as_bool();
  return normalize_esign_account(std::move(account));
}

// Adds a signed number of seconds and keeps the subsecond part of `now`. With `now` at 12:00:00.5,
// 3600 gives 13:00:00.5 and -60 gives 11:59:00.5.
std::optional<std::string> expiry_after_seconds(Timestamp now, std::int64_t seconds) {
  // Checked in whole seconds first: the span of the years 0000-9999 is far
  // below what would overflow them.
  constexpr std::int64_t span = (Timestamp::max_seconds - Timestamp::min_seconds).count();
  if (seconds > span || seconds < -span) return std::nullopt;
  const std::chrono::sys_seconds second = now.seconds() + std::chrono::seconds(seconds);
  // An offset within the span can still land outside the years: from 2024, 9000 years of seconds
  // pass the first check but would reach the year 11024, so none is returned.
  if (second < Timestamp::min_seconds || second > Timestamp::max_seconds) return std::nullopt;
  return format_rfc3339_utc(Timestamp(second, now.subsecond()), UtcSuffix::zero_offset);
}

// The JSON value keeps negative and unsigned integers as separate kinds, so each is read through
// its own accessor. The limit is tested before the cast: 9223372036854775808, one above the signed
// maximum, gives none instead of turning negative.
std::optional<std::string> expiry_after(Timestamp now, const json::Value& expires_in) {
  if (expires_in.kind() == json::Kind::negative_integer) return expiry_after_seconds(now, expires_in.as_negative());
  if (expires_in.kind() == json::Kind::unsigned_integer &&
      expires_in.as_unsigned() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return expiry_after_seconds(now, static_cast<std::int64_t>(expires_in.as_unsigned()));
  return std::nullopt;
}

template <class Traits>
Result<AccountRecord<Traits>> merge_account_record(const AccountRecord<Traits>* stored,
                                                   const auth::RelayClaimResponse& claim, Timestamp now) {
  using Row = Lifecycle<Traits>;
  const auth::RelayInstallation& installation = claim.installation;
  const json::Value& raw = installation.raw;
  // The checks come before any field of the record is filled, so a refused claim leaves no
  // half-built record, and `stored` is only read.
  if (!raw.is_object())
    return make_error(fmt::format("{} relay installation raw payload must be a JSON object", display_name<Traits>()));
  std::optional<std::string> access_token = non_blank_text(raw, "access_token");
  if (!access_token) return claim_missing<Traits>("access_token");
  std::optional<std::string> refresh_token = non_blank_text(raw, "refresh_token");
  if (!refresh_token) return claim_missing<Traits>("refresh_token");
  const json::Value* user = raw.find(Row::user_member);
  if (!user || !user->is_object()) return claim_missing<Traits>(Row::user_member);
  std::optional<std::string> user_id = non_blank_text(*user, Row::user_id_member);
  if (!user_id) return claim_missing<Traits>(fmt::format("{}.{}", Row::user_member, Row::user_id_member));
  // Without this check the new record would take over another user's connection time and, for
  // Asana, that user's workspaces.
  if (stored && stored->user_id != *user_id)
    return make_error(fmt::format("existing {} account {} does not match claimed user {}", display_name<Traits>(),
                                  stored->user_id, *user_id));

  // One stamp serves both times, so on a first connection `connected_at` and `updated_at` are
  // equal to the character.
  const std::string stamp = format_rfc3339_utc(now, UtcSuffix::zero_offset);
  AccountRecord<Traits> record;
  record.user_id = *user_id;
  record.email = non_blank_text(*user, "email");
  std::optional<std::string> name = non_blank_text(*user, "name");
  // A DocuSign user without a name is shown by e-mail, and by id when that is missing too; an
  // Asana user goes straight to the id. `user_id` must still hold its text here, which is why it
  // was copied, not moved, into the record.
  if (!name && Row::name_falls_back_to_email) name = record.email;
  record.user_name = name.value_or(*user_id);
  record.access_token = std::move(*access_token);
  record.refresh_token = std::move(*refresh_token);
  record.token_type = claimed_token_type(installation);
  record.granted_scopes = claimed_scopes(installation);
  // The expiry stays unset both when "expires_in" is absent and when its value is unusable;
  // neither fails the merge.
  if (const json::Value* expires_in = raw.find("expires_in")) record.access_token_expires_at = expiry_after(now, *expires_in);
  record.connected_at = stored ? stored->connected_at : stamp;
  record.updated_at = stamp;
  record.relay_session_id = claim.session.id;
  // Both rows are called with the same arguments, and each uses one: Asana the stored record,
  // DocuSign the claimed user. `stored` may be null here.
  record.entries = Row::claimed_entries(stored, *user);
  record.raw_installation = raw;
  return record.normalized();
}

template <class Traits>
AccountResult<std::string> resolve_identity(const AccountMap<Traits>& accounts,
                                            const std::optional<std::string>& primary,
                                            std::optional<std::string_view> requested) {
  const std::string_view name = display_name<Traits>();
  // This has to come first: the alias branch below takes begin() of the map, which is valid only
  // when there is an account.
  if (accounts.empty())
    return disconnected<Traits>(
        fmt::format("No {} account is connected yet. Open Connections and connect {} first.", name, name));
  std::string_view wanted = requested ? trim_whitespace(*requested) : std::string_view();
  // A blank request is turned into the alias, so both follow one path and cannot come to differ.
  if (wanted.empty()) wanted = Lifecycle<Traits>::primary_alias;
  if (wanted == Lifecycle<Traits>::primary_alias) {
    // The primary setting may name an account no longer in the map; it is then passed over for the
    // first identity in map order.
    if (primary && accounts.contains(*primary)) return *primary;
    return accounts.begin()->first;
  }
  // An exact identity is tried before any e-mail, so it wins even if the same text is another
  // account's e-mail.
  if (auto stored = accounts.find(std::string(wanted)); stored != accounts.end()) return stored->first;
  std::vector<std::string> by_email;
  // All matches are gathered instead of stopping at the first: two accounts sharing an e-mail must
  // end in the error below, not in a silent pick by map order.
  for (const auto& [identity, record] : accounts)
    if (record.email && equals_ignoring_ascii_case(*record.email, wanted)) by_email.push_back(identity);
  if (by_email.size() == 1) return std::move(by_email.front());
  if (by_email.empty())
    return disconnected<Traits>(fmt::format(
        "{} identity '{}' is not connected. Open Connections and connect or reconnect {}.", name, wanted, name));
  return AccountError(make_error(fmt::format(
      "{} identity '{}' matches multiple connected accounts. Use an explicit {} identity.", name, wanted, name)));
}

template <class Traits>
AccountResult<std::string> resolve_identity(std::optional<std::string_view> requested) {
  // The map is loaded before the primary setting is read, so a load failure is returned without
  // looking at the setting.
  auto accounts = load_accounts<Traits>();
  if (!accounts) return AccountError(std::move(accounts).error());
  return resolve_identity<Traits>(*accounts, load_primary_account_id<Traits>(), requested);
}

template <class Traits>
std::optional<std::string> next_primary_identity(const AccountMap<Traits>& accounts,
                                                 const std::optional<std::string>& current) {
  if (current && accounts.contains(*current)) return current;
  if (accounts.empty()) return std::nullopt;
  return accounts.begin()->first;
}

template <class Traits>
std::optional<std::string> next_primary_entry_id(const AccountMap<Traits>& accounts,
                                                 const std::optional<std::string>& current,
                                                 const std::optional<std::string>& primary_identity) {
  using Row = Lifecycle<Traits>;
  // The current entry is kept if any account lists it, even one that is not the primary: with the
  // primary account listing A and another listing B, a current B stays B.
  if (current) {
    for (const auto& [identity, record] : accounts)
      for (const auto& entry : record.entries)
        if (Row::entry_id(entry) == *current) return current;
  }
  if (primary_identity) {
    // No record lists `current` at this point, so for DocuSign the preferred entry comes down to
    // the one marked default, else the first.
    if (auto primary = accounts.find(*primary_identity); primary != accounts.end())
      if (auto entry = Row::preferred_entry(primary->second, current)) return Row::entry_id(*entry);
  }
  // The primary account may be visited a second time, which changes nothing: it had no entry to
  // offer the first time either.
  for (const auto& [identity, record] : accounts)
    if (auto entry = Row::preferred_entry(record, current)) return Row::entry_id(*entry);
  return std::nullopt;
}

// Three passes in falling priority. For entries A, B (marked default) and C, a primary id of C
// gives C; an unknown or absent one gives B; with no entry marked, A.
std::optional<DocusignEsignAccountRecord> default_esign_account(
    const DocusignAccountRecord& record, const std::optional<std::string>& primary_esign_account_id) {
  const auto& entries = record.entries;
  if (primary_esign_account_id)
    for (const auto& entry : entries)
      if (entry.account_id == *primary_esign_account_id) return entry;
  for (const auto& entry : entries)
    if (entry.is_default) return entry;
  if (entries.empty()) return std::nullopt;
  return entries.front();
}

std::optional<DocusignEsignAccountRecord> default_esign_account_for_account(const DocusignAccountRecord& record) {
  return default_esign_account(record, load_primary_entry_id<DocusignAccounts>());
}

// The relay settings are checked before the OAuth client, so when both are missing the message
// names the relay keys first.
template <class Traits>
Result<RelayConfig> load_required_connection_config() {
  const WorkProvider& provider = *Lifecycle<Traits>::provider;
  std::optional<RelayConfig> relay = TRY(load_relay_config(provider));
  if (!relay)
    return make_error(fmt::format("{} connections are not configured for this app yet. Set {} and {} first.",
                                  display_name<Traits>(), provider.relay_base_url_key, provider.relay_admin_token_key));
  if (!TRY(Lifecycle<Traits>::oauth_client_configured()))
    return make_error(std::string(Lifecycle<Traits>::oauth_client_missing));
  return std::move(*relay);
}

// The templates are defined in this source file and only declared in the header, so they must be
// instantiated here or callers elsewhere would not link. Another connector needs its own Lifecycle
// row and a line below; a new template over Traits that other files call belongs in the macro.
#define TARVIK_WORK_CONNECTOR_LIFECYCLE(Traits)                                                                  \
  template Result<AccountRecord<Traits>> merge_account_record<Traits>(const AccountRecord<Traits>*,             \
                                                                      const auth::RelayClaimResponse&, Timestamp); \
  template AccountResult<std::string> resolve_identity<Traits>(                                                  \
      const AccountMap<Traits>&, const std::optional<std::string>&, std::optional<std::string_view>);            \
  template AccountResult<std::string> resolve_identity<Traits>(std::optional<std::string_view>);                 \
  template std::optional<std::string> next_primary_identity<Traits>(const AccountMap<Traits>&,                   \
                                                                    const std::optional<std::string>&);          \
  template std::optional<std::string> next_primary_entry_id<Traits>(                                             \
      const AccountMap<Traits>&, const std::optional<std::string>&, const std::optional<std::string>&);          \
  template Result<RelayConfig> load_required_connection_config<Traits>();

TARVIK_WORK_CONNECTOR_LIFECYCLE(AsanaAccounts)
TARVIK_WORK_CONNECTOR_LIFECYCLE(DocusignAccounts)

#undef TARVIK_WORK_CONNECTOR_LIFECYCLE

}  // namespace tarvik::desktop::connectors::work
