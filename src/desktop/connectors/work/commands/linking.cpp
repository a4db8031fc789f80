#include "desktop/connectors/work/commands/linking.h"

#include "desktop/connectors/shared/http_seams.h"
#include "desktop/auth/secrets_commands/commands.h"
#include "desktop/connectors/work/core/account_store.h"
#include "desktop/connectors/work/core/lifecycle.h"

namespace tarvik::desktop::connectors::work {

namespace {

using auth::RelayConnection;

Status refuse_in_employee(const AppState& state) {
  if (state.distribution() == DesktopDistribution::employee)
    return make_error(std::string(vault_not_in_employee_builds_text));
  return ok();
}

template <class Traits>
Result<RelayConnection> open_relay(const RelayConfig& config) {
  return RelayConnection::open(*Traits::relay, config.base_url, connectors::connector_client_options());
}

// The stored account that recorded `session_id`, the first in identity order.
template <class Traits>
std::optional<ConnectionPollResult> stored_for_session(const AccountMap<Traits>& accounts,
                                                       std::string_view session_id) {
  for (const auto& [identity, record] : accounts)
    if (record.relay_session_id == session_id)
      return ConnectionPollResult{PollStatus::completed, record.identity, record.user_name};
  return std::nullopt;
}

}  // namespace

json::RecordSchema ConnectionPollResult::json_schema() {
  using R = ConnectionPollResult;
  return json::record<R>("ConnectionPollResult")
      .field("status", &R::status)
      .field("identity", &R::identity, json::null_when_none)
      .field("userName", &R::user_name, json::null_when_none);
}

template <class Traits>
Result<auth::ConnectionStartResult> connections_start(const CommandContext& context) {
  TRY(refuse_in_employee(context.state));
  const RelayConfig config = TRY(load_required_connection_config<Traits>());
  const RelayConnection relay = TRY(open_relay<Traits>(config));
  const auth::RelayStartRequest request{.provider = std::string(Traits::provider_name),
                                        .metadata = {{"source", "tarvik-desktop"}}};
  const auth::RelayStartResponse started = TRY(relay.start(request, context.cancel));
  std::string session_id = TRY(auth::validate_relay_session_id(*Traits::relay, started.session_id));
  // The session stays open on the relay when the page cannot be shown.
  TRY(auth::open_authorize_url(*Traits::relay, context.opener, started.authorize_url));
  return auth::ConnectionStartResult{std::move(session_id)};
}

template <class Traits>
Result<ConnectionPollResult> connections_poll(const CommandContext& context, std::string session_id,
                                              const ClaimAndPersist& claim) {
  TRY(refuse_in_employee(context.state));
  // A malformed id is refused before any setting is read or request sent.
  std::string id = TRY(auth::validate_relay_session_id(*Traits::relay, session_id));
  const RelayConfig config = TRY(load_required_connection_config<Traits>());
  const RelayConnection relay = TRY(open_relay<Traits>(config));
  const auth::RelaySessionView session = TRY(relay.session(id, context.cancel));
  switch (session.status) {
    case auth::RelaySessionStatus::pending:
      return ConnectionPollResult{};
    case auth::RelaySessionStatus::failed:
      return make_error(session.error.value_or(std::string(Linking<Traits>::failed_session_text)));
    case auth::RelaySessionStatus::claimed: {
      // Read without the store lock: only the claim step writes the map.
      const AccountMap<Traits> accounts = TRY(load_accounts<Traits>());
      if (auto stored = stored_for_session<Traits>(accounts, id)) return std::move(*stored);
      break;
    }
    case auth::RelaySessionStatus::completed:
      break;
  }
  return claim(ClaimRequest{context, relay, config, std::move(id)});
}

template Result<auth::ConnectionStartResult> connections_start<AsanaAccounts>(const CommandContext&);
template Result<auth::ConnectionStartResult> connections_start<DocusignAccounts>(const CommandContext&);
template Result<ConnectionPollResult> connections_poll<AsanaAccounts>(const CommandContext&, std::string,
                                                                      const ClaimAndPersist&);
template Result<ConnectionPollResult> connections_poll<DocusignAccounts>(const CommandContext&, std::string,
                                                                         const ClaimAndPersist&);

}  // namespace tarvik::desktop::connectors::work
