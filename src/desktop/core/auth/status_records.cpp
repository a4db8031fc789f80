/*
 * Holds the schemas for the signed-in identity and the desktop's auth status, and builds that
 * status for three cases: signed out, ready and refused. A ready status takes its identity and
 * rights from an AuthMeResponse, while a refused one carries a state derived from the HTTP status
 * plus an error text.
 */
#include "desktop/core/auth/status_records.h"

namespace tarvik::desktop::auth {

// 401 and 403 mean the credentials were turned down; other codes, such as 404 or 500, say nothing
// certain about them and give unavailable.
DesktopAuthSessionState refused_state(int http_status) {
  return http_status == 401 || http_status == 403 ? DesktopAuthSessionState::denied
                                                  : DesktopAuthSessionState::unavailable;
}

// With none_as_null, a field without a value is written as null instead of being left out, so the
// key stays present for readers.
json::RecordSchema AuthPrincipal::json_schema() {
  using R = AuthPrincipal;
  return json::record<R>("AuthPrincipal")
      .field("principal_id", &R::principal_id)
      .field("principal_class", &R::principal_class)
      .field("tenant_id", &R::tenant_id)
      .field("workspace_id", &R::workspace_id)
      .field("display_name", &R::display_name)
      .field("primary_email", &R::primary_email)
      .field("status", &R::status)
      .none_as_null();
}

json::RecordSchema DesktopProductCapabilities::json_schema() {
  return json::record<DesktopProductCapabilities>("DesktopProductCapabilities")
      .field("crm", &DesktopProductCapabilities::crm);
}

// Marking product_capabilities as defaulted lets a reply without that key still be read; the
// member then keeps its default value.
json::RecordSchema AuthMeResponse::json_schema() {
  using R = AuthMeResponse;
  return json::record<R>("AuthMeResponse")
      .field("principal", &R::principal)
      .field("effective_roles", &R::effective_roles)
      .field("effective_privileges", &R::effective_privileges)
      .field("product_capabilities", &R::product_capabilities, json::defaulted)
      .field("role_bindings_version", &R::role_bindings_version);
}

json::RecordSchema DesktopAuthStatus::json_schema() {
  using R = DesktopAuthStatus;
  return json::record<R>("DesktopAuthStatus")
      .field("state", &R::state)
      .field("principal", &R::principal)
      .field("effective_roles", &R::effective_roles)
      .field("effective_privileges", &R::effective_privileges)
      .field("product_capabilities", &R::product_capabilities)
      .field("role_bindings_version", &R::role_bindings_version)
      .field("token_source", &R::token_source)
      .field("error", &R::error)
      .none_as_null();
}

// The answer is the record's default values, so changing a default in DesktopAuthStatus changes
// what signed out means.
DesktopAuthStatus DesktopAuthStatus::signed_out() { return {}; }

// Takes `me` by value so its strings and lists can be moved into the status instead of copied.
DesktopAuthStatus DesktopAuthStatus::ready(AuthMeResponse me, std::optional<std::string> token_source) {
  return DesktopAuthStatus{
      .state = DesktopAuthSessionState::ready,
      .principal = std::move(me.principal),
      .effective_roles = std::move(me.effective_roles),
      .effective_privileges = std::move(me.effective_privileges),
      .product_capabilities = me.product_capabilities,
      .role_bindings_version = std::move(me.role_bindings_version),
      .token_source = std::move(token_source),
      .error = std::nullopt,
  };
}

// Starts from the defaults and sets three fields, so no principal, roles or privileges from an
// earlier ready status are carried into a refusal.
DesktopAuthStatus DesktopAuthStatus::refused(int http_status, std::string error,
                                             std::optional<std::string> token_source) {
  DesktopAuthStatus status;
  status.state = refused_state(http_status);
  status.token_source = std::move(token_source);
  status.error = std::move(error);
  return status;
}

}  // namespace tarvik::desktop::auth
