#pragma once
// What a work connector does with its accounts between the relay and the
// store: the record built from a relay claim, the stored account a request
// names, the primaries kept or chosen after the accounts change, the
// e-signature account a DocuSign account works in by default, and the check
// that the connector is configured before a link starts. Plain data and
// setting reads: nothing here talks to a provider or the relay, takes the
// store's lock or writes the store.
//
// Written once over the connector's row, Lifecycle<Traits>; what differs
// between Asana and DocuSign is in the two rows below.
//
//   auto record = TRY(merge_account_record<AsanaAccounts>(stored, claim));
//   const std::string identity = TRY(resolve_identity<AsanaAccounts>(requested));

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/time.h"
#include "desktop/core/auth/connector_relay_records.h"
#include "desktop/core/common/errors.h"
#include "desktop/connectors/work/core/account_error.h"
#include "desktop/connectors/work/core/accounts.h"
#include "desktop/connectors/work/core/provider.h"
#include "desktop/connectors/work/core/relay_config.h"
#include "json/json.h"

namespace tarvik::desktop::connectors::work {

template <class Traits>
struct Lifecycle;

template <>
struct Lifecycle<AsanaAccounts> {
  static constexpr ConnectorAccessProvider access_provider = ConnectorAccessProvider::asana;
  static constexpr const WorkProvider* provider = &asana;
  // The name a request gives the primary account by.
  static constexpr std::string_view primary_alias = "asana-primary";
  // The relay's raw payload holds the user under this member, its id under
  // the second.
  static constexpr std::string_view user_member = "data";
  static constexpr std::string_view user_id_member = "gid";
  // A user without a name is named by its id, never by its e-mail.
  static constexpr bool name_falls_back_to_email = false;
  static constexpr std::string_view oauth_client_missing =
      "Asana connections also require ASANA_OAUTH_CLIENT_ID and ASANA_OAUTH_CLIENT_SECRET in app secrets so Tarvik "
      "can refresh the user OAuth token after connect.";

  // The claim carries no workspaces: the stored record's stay until the
  // claim's caller reads fresh ones from Asana.
  static std::vector<AsanaWorkspaceRecord> claimed_entries(const AsanaAccountRecord* stored, const json::Value& user);
  static const std::string& entry_id(const AsanaWorkspaceRecord& entry) { return entry.gid; }
  // The workspace a record offers as primary: its first.
  static std::optional<AsanaWorkspaceRecord> preferred_entry(const AsanaAccountRecord& record,
                                                             const std::optional<std::string>& primary_entry_id);
  // Whether the OAuth client a refresh needs is configured, or its error.
  static Result<bool> oauth_client_configured();
};

template <>
struct Lifecycle<DocusignAccounts> {
  static constexpr ConnectorAccessProvider access_provider = ConnectorAccessProvider::docusign;
  static constexpr const WorkProvider* provider = &docusign;
  static constexpr std::string_view primary_alias = "docusign-primary";
  static constexpr std::string_view user_member = "userinfo";
  static constexpr std::string_view user_id_member = "sub";
  static constexpr bool name_falls_back_to_email = true;
  // The blanks before the commas are the text as the front end knows it.
  static constexpr std::string_view oauth_client_missing =
      "DocuSign connections also require DOCUSIGN_OAUTH_CLIENT_ID , DOCUSIGN_OAUTH_CLIENT_SECRET , and "
      "DOCUSIGN_OAUTH_BASE_URL in app secrets so Tarvik can refresh the user OAuth token after connect.";

  // The user's e-signature accounts as the claim lists them; nothing of the
  // stored record.
  static std::vector<DocusignEsignAccountRecord> claimed_entries(const DocusignAccountRecord* stored,
                                                                 const json::Value& user);
  static const std::string& entry_id(const DocusignEsignAccountRecord& entry) { return entry.account_id; }
  // default_esign_account's.
  static std::optional<DocusignEsignAccountRecord> preferred_entry(const DocusignAccountRecord& record,
                                                                   const std::optional<std::string>& primary_entry_id);
  static Result<bool> oauth_client_configured();
};

// The record of the claimed user in normal form, stamped `now`. `stored` is
// the record kept under that user's identity, if any: Asana keeps its
// `connected_at` and workspaces, DocuSign its `connected_at` only; the
// tokens, scopes, names and e-mail always come from the claim. Fails, in
// this order, when raw is no object, a token is missing or blank, the user
// member is no object, its id is missing or blank ("{Name} relay claim is
// missing raw.data.gid"), or `stored` belongs to another user.
template <class Traits>
Result<AccountRecord<Traits>> merge_account_record(const AccountRecord<Traits>* stored,
                                                   const auth::RelayClaimResponse& claim, Timestamp now = now_utc());

// One e-signature account of a userinfo list: each value from its
// snake_case key when present (whatever its type), else its camelCase one; a
// text that is no string is empty, the flag false unless a boolean; a value
// that is no object gives empty texts. Never fails and drops nothing (the
// normal form drops incomplete entries).
DocusignEsignAccountRecord summarize_esign_account(const json::Value& value);

// `now` plus `seconds` as now_rfc3339 writes it; none when the instant falls
// outside the years 0000-9999.
std::optional<std::string> expiry_after_seconds(Timestamp now, std::int64_t seconds);
// The same for an "expires_in" value: only a JSON integer in the signed 64-bit
// range counts (3600.0, 3.6e3 and "3600" give none).
std::optional<std::string> expiry_after(Timestamp now, const json::Value& expires_in);

// The identity of the stored account `requested` names, with `primary` the
// primary key's value:
// - no account at all: Disconnected, "No {Name} account is connected yet. ...",
//   whatever was requested;
// - none or blank: the alias; the alias: the primary when stored, else the
//   first identity;
// - a stored identity (trimmed, exact);
// - else the one account whose e-mail equals it, ASCII case ignored; none:
//   Disconnected "{Name} identity '{}' is not connected. ..."; several: the
//   plain "... matches multiple connected accounts. ...".
template <class Traits>
AccountResult<std::string> resolve_identity(const AccountMap<Traits>& accounts,
                                            const std::optional<std::string>& primary,
                                            std::optional<std::string_view> requested);
// The same over the stored map (its load error as it is) and primary key.
template <class Traits>
AccountResult<std::string> resolve_identity(std::optional<std::string_view> requested);

// The primary account after the map changed: `current` while it is an
// identity of the map, else the first identity, else none.
template <class Traits>
std::optional<std::string> next_primary_identity(const AccountMap<Traits>& accounts,
                                                 const std::optional<std::string>& current);

inline std::optional<std::string> next_docusign_primary_identity(const AccountMap<DocusignAccounts>& accounts,
                                                                 const std::optional<std::string>& current) {
  return next_primary_identity<DocusignAccounts>(accounts, current);
}

// The primary workspace gid or e-signature account id after the map changed:
// `current` while any record lists it, else the entry the primary account's
// record offers, else that of the first record in identity order offering
// one, else none. The one primary entry is the connector's, not an account's.
template <class Traits>
std::optional<std::string> next_primary_entry_id(const AccountMap<Traits>& accounts,
                                                 const std::optional<std::string>& current,
                                                 const std::optional<std::string>& primary_identity);

// The e-signature account a DocuSign account works in: the one whose id is
// `primary_esign_account_id`, else the first marked default, else the first
// (in normal-form order), else none.
std::optional<DocusignEsignAccountRecord> default_esign_account(
    const DocusignAccountRecord& record, const std::optional<std::string>& primary_esign_account_id);
// The same with the stored DOCUSIGN_PRIMARY_ESIGN_ACCOUNT_ID.
std::optional<DocusignEsignAccountRecord> default_esign_account_for_account(const DocusignAccountRecord& record);

// The relay settings, once the OAuth client a refresh needs is known to be
// configured too; the failures are the texts the front end shows: the
// settings' own errors, "{Name} connections are not configured for this app
// yet. Set {} and {} first." and the row's `oauth_client_missing`.
template <class Traits>
Result<RelayConfig> load_required_connection_config();

}  // namespace tarvik::desktop::connectors::work
