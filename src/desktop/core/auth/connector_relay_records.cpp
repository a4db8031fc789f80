#include "desktop/core/auth/connector_relay_records.h"

namespace tarvik::desktop::auth {

json::RecordSchema RelayStartRequest::json_schema() {
  using R = RelayStartRequest;
  return json::record<R>("RelayStartRequest").field("provider", &R::provider).field("metadata", &R::metadata);
}

json::RecordSchema RelayStartResponse::json_schema() {
  using R = RelayStartResponse;
  return json::record<R>("RelayStartResponse")
      .field("sessionId", &R::session_id)
      .field("provider", &R::provider)
      .field("status", &R::status)
      .field("authorizeUrl", &R::authorize_url)
      .field("expiresAt", &R::expires_at);
}

json::RecordSchema RelaySessionView::json_schema() {
  using R = RelaySessionView;
  return json::record<R>("RelaySessionView")
      .field("id", &R::id)
      .field("provider", &R::provider)
      .field("status", &R::status)
      .field("createdAt", &R::created_at)
      .field("updatedAt", &R::updated_at)
      .field("expiresAt", &R::expires_at)
      .field("accountLabel", &R::account_label)
      .field("externalAccountId", &R::external_account_id)
      .field("scopes", &R::scopes)
      .field("error", &R::error)
      .field("metadata", &R::metadata, json::defaulted);
}

json::RecordSchema RelaySessionEnvelope::json_schema() {
  return json::record<RelaySessionEnvelope>("RelaySessionEnvelope").field("session", &RelaySessionEnvelope::session);
}

json::RecordSchema RelayInstallation::json_schema() {
  using R = RelayInstallation;
  return json::record<R>("RelayInstallation")
      .field("provider", &R::provider)
      .field("accountLabel", &R::account_label)
      .field("externalAccountId", &R::external_account_id)
      .field("scopes", &R::scopes, json::defaulted)
      .field("tokenType", &R::token_type)
      .field("raw", &R::raw);
}

json::RecordSchema RelayClaimResponse::json_schema() {
  using R = RelayClaimResponse;
  return json::record<R>("RelayClaimResponse").field("session", &R::session).field("installation", &R::installation);
}

json::RecordSchema ConnectionStartResult::json_schema() {
  return json::record<ConnectionStartResult>("ConnectionStartResult")
      .field("sessionId", &ConnectionStartResult::session_id);
}

}  // namespace tarvik::desktop::auth
