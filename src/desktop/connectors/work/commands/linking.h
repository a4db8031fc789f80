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
#include "desktop/core/auth/connector_relay.h"
#include "desktop/core/app/router.h"
#include "desktop/connectors/work/core/accounts.h"
#include "desktop/connectors/work/core/relay_config.h"
#include "json/json.h"

namespace tarvik::desktop::connectors::work {

enum class PollStatus { pending, completed };

}  // namespace tarvik::desktop::connectors::work

template <>
struct tarvik::json::EnumNames<tarvik::desktop::connectors::work::PollStatus> {
  static constexpr std::array<std::string_view, 2> names{"pending", "completed"};
};

namespace tarvik::desktop::connectors::work {

// The poll's answer, all three keys always written: pending with two nulls,
// completed with the stored account's identity and user name.
struct ConnectionPollResult {
  PollStatus status = PollStatus::pending;
  std::optional<std::string> identity;
  std::optional<std::string> user_name;

  static json::RecordSchema json_schema();
};

// What a connector's linking says besides its account traits.
template <class Traits>
struct Linking;

template <>
struct Linking<AsanaAccounts> {
  static constexpr std::string_view failed_session_text = "Asana connection failed before completion";
};

template <>
struct Linking<DocusignAccounts> {
  static constexpr std::string_view failed_session_text = "DocuSign connection failed before completion";
};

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

}  // namespace tarvik::desktop::connectors::work
