#pragma once
// Linking an Asana or DocuSign account through the auth relay (local-dev
// only). The desktop keeps nothing between calls: the front end holds the
// relay session id and polls; the relay holds the session and its
// installation; the account ends in this user's secrets store.
//
// The start asks the relay for a session and opens its authorize page. One
// poll, in this order: check the id, read the session; while it is pending
// answer so; once completed, hand it to the claim step (claim, check with
// the provider, store). A session the relay calls claimed is answered from
// the stored account that recorded it, or claimed again when none did (an
// earlier claim whose check or store failed).

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/auth/connector_relay.h"
#include "desktop/core/router.h"
#include "desktop/work_connectors/accounts.h"
#include "desktop/work_connectors/provider.h"
#include "desktop/work_connectors/relay_config.h"
#include "json/json.h"

namespace tarvik::desktop::work_connectors {

enum class PollStatus { pending, completed };

}  // namespace tarvik::desktop::work_connectors

template <>
struct tarvik::json::EnumNames<tarvik::desktop::work_connectors::PollStatus> {
  static constexpr std::array<std::string_view, 2> names{"pending", "completed"};
};

namespace tarvik::desktop::work_connectors {

// The poll's answer, all three keys always written: pending with two nulls,
// completed with the stored account's identity and user name.
struct ConnectionPollResult {
  PollStatus status = PollStatus::pending;
  std::optional<std::string> identity;
  std::optional<std::string> user_name;

  static json::RecordSchema json_schema();
};

// What a connector's linking says and reads besides its account traits.
template <class Traits>
struct Linking;

template <>
struct Linking<AsanaAccounts> {
  static constexpr const WorkProvider& provider = asana;
  static constexpr std::string_view not_configured_text =
      "Asana connections are not configured for this app yet. Set ASANA_AUTH_RELAY_BASE_URL and "
      "ASANA_AUTH_RELAY_ADMIN_TOKEN first.";
  static constexpr std::string_view client_required_text =
      "Asana connections also require ASANA_OAUTH_CLIENT_ID and ASANA_OAUTH_CLIENT_SECRET in app secrets so Tarvik "
      "can refresh the user OAuth token after connect.";
  static constexpr std::string_view failed_session_text = "Asana connection failed before completion";
  // Whether the OAuth client is set; its settings' own error when half set.
  static Result<bool> oauth_client_configured();
};

template <>
struct Linking<DocusignAccounts> {
  static constexpr const WorkProvider& provider = docusign;
  static constexpr std::string_view not_configured_text =
      "DocuSign connections are not configured for this app yet. Set DOCUSIGN_AUTH_RELAY_BASE_URL and "
      "DOCUSIGN_AUTH_RELAY_ADMIN_TOKEN first.";
  static constexpr std::string_view client_required_text =
      "DocuSign connections also require DOCUSIGN_OAUTH_CLIENT_ID , DOCUSIGN_OAUTH_CLIENT_SECRET , and "
      "DOCUSIGN_OAUTH_BASE_URL in app secrets so Tarvik can refresh the user OAuth token after connect.";
  static constexpr std::string_view failed_session_text = "DocuSign connection failed before completion";
  static Result<bool> oauth_client_configured();
};

// The relay settings a link needs, after checking that the OAuth client a
// later refresh needs is set too (its settings are then dropped).
template <class Traits>
Result<RelayConfig> load_required_connection_config();

// A completed (or claimed, not stored) session handed to the claim step,
// with the poll's own relay client and settings.
struct ClaimRequest {
  const CommandContext& context;
  const auth::RelayConnection& relay;
  const RelayConfig& config;
  std::string session_id;  // canonical
};
using ClaimAndPersist = std::function<Result<ConnectionPollResult>(const ClaimRequest&)>;

// Opens a relay session for the connector and its authorize page.
template <class Traits>
Result<auth::ConnectionStartResult> connections_start(const CommandContext& context);

// One poll of `session_id`; a session to claim goes to `claim`.
template <class Traits>
Result<ConnectionPollResult> connections_poll(const CommandContext& context, std::string session_id,
                                              const ClaimAndPersist& claim);

}  // namespace tarvik::desktop::work_connectors
