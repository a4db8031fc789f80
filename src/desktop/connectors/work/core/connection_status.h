#pragma once
// What the Connections screen shows of a work connector: whether its relay
// and OAuth client are configured, the primary account and its primary
// workspace or e-signature account, and one row per stored account, each
// checked with the provider first (its token refreshed when due, its user
// proven) and marked "needs_reauth" when the check fails. Written once over
// the connector's row, StatusRow<Traits>.
//
// A call reads the stored map once: rows show the records as they were then,
// also when a check refreshed a token meanwhile. At most five checks run at
// once, each as its own task; the reply waits for all of them.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "desktop/connectors/work/core/accounts.h"
#include "json/json.h"
#include "platform/cancellation.h"

namespace tarvik::desktop::connectors::work {

enum class ConnectionTileState { disconnected, connected, needs_reauth };

}  // namespace tarvik::desktop::connectors::work

template <>
struct tarvik::json::EnumNames<tarvik::desktop::connectors::work::ConnectionTileState> {
  static constexpr std::array<std::string_view, 3> names{"disconnected", "connected", "needs_reauth"};
};

namespace tarvik::desktop::connectors::work {

struct AsanaConnectionWorkspaceStatus {
  std::string gid;
  std::string name;
  bool is_primary = false;
  static json::RecordSchema json_schema();
};

struct DocusignConnectionEsignAccountStatus {
  std::string account_id;
  std::string account_name;
  std::string base_uri;
  bool is_default = false;
  bool is_primary = false;
  static json::RecordSchema json_schema();
};

// The connector's status description.
template <class Traits>
struct StatusRow;

template <>
struct StatusRow<AsanaAccounts> {
  using EntryStatus = AsanaConnectionWorkspaceStatus;
  static constexpr std::string_view status_name = "AsanaConnectionsStatus";
  static constexpr std::string_view account_status_name = "AsanaConnectionAccountStatus";
  static constexpr std::string_view user_id_key = "userGid";
  static constexpr std::string_view entries_key = "workspaces";
  static constexpr std::string_view primary_entry_id_key = "primaryWorkspaceId";
  static constexpr std::string_view primary_entry_name_key = "primaryWorkspaceName";
  static constexpr std::string_view log_target = "tarvik_brenvic::commands::asana_connections";

  // Marked primary when its gid is the configured primary workspace's.
  static EntryStatus entry_status(const AsanaWorkspaceRecord& workspace, const std::optional<std::string>& configured);
  // The configured gid as read; the name of the first workspace listing it
  // (records in identity order), else of the primary account's first one.
  static std::pair<std::optional<std::string>, std::optional<std::string>> primary_entry(
      const AccountMap<AsanaAccounts>& accounts, const AsanaAccountRecord* primary,
      const std::optional<std::string>& configured);
  // "/users/me" with the record's token names the record's user (any
  // failure of the call is Asana's reconnect refusal).
  static Status check_user(const AsanaAccountRecord& record, const platform::CancellationToken& cancel);
};

template <>
struct StatusRow<DocusignAccounts> {
  using EntryStatus = DocusignConnectionEsignAccountStatus;
  static constexpr std::string_view status_name = "DocusignConnectionsStatus";
  static constexpr std::string_view account_status_name = "DocusignConnectionAccountStatus";
  static constexpr std::string_view user_id_key = "userSub";
  static constexpr std::string_view entries_key = "esignAccounts";
  static constexpr std::string_view primary_entry_id_key = "primaryEsignAccountId";
  static constexpr std::string_view primary_entry_name_key = "primaryEsignAccountName";
  static constexpr std::string_view log_target = "tarvik_brenvic::commands::docusign_connections";

  static EntryStatus entry_status(const DocusignEsignAccountRecord& account,
                                  const std::optional<std::string>& configured);
  // Both of one e-signature account: the first listing the configured id
  // (records in identity order), else the primary account's default one.
  static std::pair<std::optional<std::string>, std::optional<std::string>> primary_entry(
      const AccountMap<DocusignAccounts>& accounts, const DocusignAccountRecord* primary,
      const std::optional<std::string>& configured);
  // The userinfo of the record's token, at the configured account server,
  // names the record's subject (a failure of the call is DocuSign's
  // reconnect refusal; the client settings are needed).
  static Status check_user(const DocusignAccountRecord& record, const platform::CancellationToken& cancel);
};

template <class Traits>
struct ConnectionAccountStatus {
  std::string identity;
  std::string user_id;
  std::string user_name;
  std::optional<std::string> email;
  bool is_primary = false;
  ConnectionTileState state = ConnectionTileState::connected;
  std::string updated_at;
  std::vector<typename StatusRow<Traits>::EntryStatus> entries;
  static json::RecordSchema json_schema();
};

template <class Traits>
struct ConnectionsStatus {
  bool relay_configured = false;
  bool client_configured = false;
  std::optional<std::string> configuration_error;
  ConnectionTileState tile_state = ConnectionTileState::disconnected;
  std::optional<std::string> primary_account_id;
  std::optional<std::string> primary_user_name;
  std::optional<std::string> primary_user_email;
  std::optional<std::string> primary_entry_id;
  std::optional<std::string> primary_entry_name;
  std::uint64_t connected_account_count = 0;
  std::vector<ConnectionAccountStatus<Traits>> accounts;
  static json::RecordSchema json_schema();
};

using AsanaConnectionsStatus = ConnectionsStatus<AsanaAccounts>;
using DocusignConnectionsStatus = ConnectionsStatus<DocusignAccounts>;

// One row per record, in map order, marked by the primary identity, the
// failed checks and the configured primary entry.
template <class Traits>
std::vector<ConnectionAccountStatus<Traits>> account_rows(const AccountMap<Traits>& accounts,
                                                          const std::optional<std::string>& primary_identity,
                                                          const std::set<std::string>& failed,
                                                          const std::optional<std::string>& configured_entry_id);

// Stable: the primary row first, then by user name, bytewise.
template <class Traits>
void sort_rows(std::vector<ConnectionAccountStatus<Traits>>& rows);

// One stored account checked: the identity resolved, the record with a
// fresh token (refreshed and written back when due), its user proven.
template <class Traits>
Status check_account(std::string_view identity, const platform::CancellationToken& cancel);

// The identities whose check failed, each check its own task under a
// semaphore of `permits`; a failure is logged as "{P} account validation
// failed", a task that cannot be joined as "{P} account validation task
// failed to join" and marks nothing.
template <class Traits>
std::set<std::string> failed_checks(const AccountMap<Traits>& accounts, const platform::CancellationToken& cancel,
                                    std::size_t permits = 5);

// The whole reply. Fails only when the stored map cannot be read; settings
// errors go into `configurationError` (relay first, joined by one space).
template <class Traits>
Result<ConnectionsStatus<Traits>> connections_status(const platform::CancellationToken& cancel);

}  // namespace tarvik::desktop::connectors::work
