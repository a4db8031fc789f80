#include "desktop/connectors/work/core/token_refresh.h"

#include <chrono>

#include "desktop/connectors/work/core/lifecycle.h"

namespace tarvik::desktop::connectors::work {

namespace {

constexpr std::chrono::seconds refresh_margin{60};

}  // namespace

template <class Traits>
bool access_token_needs_refresh(const AccountRecord<Traits>& record, Timestamp now) {
  if (!record.access_token_expires_at) return false;
  const std::optional<Timestamp> expiry = parse_rfc3339(*record.access_token_expires_at);
  return expiry && *expiry <= now + refresh_margin;
}

template <class Traits>
AccountRecord<Traits> apply_refresh_response(AccountRecord<Traits> record, RefreshResponse<Traits> reply) {
  record.access_token = std::move(reply.access_token);
  if (reply.refresh_token) record.refresh_token = std::move(*reply.refresh_token);
  if (reply.token_type) record.token_type = std::move(reply.token_type);
  if constexpr (ProviderApi<Traits>::refresh_carries_scope)
    if (reply.scope) record.granted_scopes = normalize_scope_csv(*reply.scope);
  if (reply.expires_in) {
    if (auto expiry = expiry_after_seconds(now_utc(), *reply.expires_in))
      record.access_token_expires_at = std::move(expiry);
  }
  record.updated_at = now_rfc3339();
  return record;
}

template bool access_token_needs_refresh<AsanaAccounts>(const AsanaAccountRecord&, Timestamp);
template bool access_token_needs_refresh<DocusignAccounts>(const DocusignAccountRecord&, Timestamp);
template AsanaAccountRecord apply_refresh_response<AsanaAccounts>(AsanaAccountRecord, AsanaRefreshResponse);
template DocusignAccountRecord apply_refresh_response<DocusignAccounts>(DocusignAccountRecord, DocusignRefreshResponse);

}  // namespace tarvik::desktop::connectors::work
