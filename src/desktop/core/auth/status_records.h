#pragma once
// Who is signed in: the control plane's answer to GET "/v1/auth/me" and the
// status record handed to the front end. Every key of the written records is
// always present; none is written as null.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace tarvik::desktop::auth {

enum class DesktopAuthSessionState { signed_out, ready, denied, unavailable };

}  // namespace tarvik::desktop::auth

template <>
struct tarvik::json::EnumNames<tarvik::desktop::auth::DesktopAuthSessionState> {
  static constexpr std::array<std::string_view, 4> names{"signed_out", "ready", "denied", "unavailable"};
};

namespace tarvik::desktop::auth {

// "denied" for 401 and 403, "unavailable" for any other refusal.
DesktopAuthSessionState refused_state(int http_status);

struct AuthPrincipal {
  std::string principal_id;
  std::string principal_class;
  std::string tenant_id;
  std::optional<std::string> workspace_id;
  std::optional<std::string> display_name;
  std::optional<std::string> primary_email;
  std::optional<std::string> status;

  bool operator==(const AuthPrincipal&) const = default;
  static json::RecordSchema json_schema();
};

struct DesktopProductCapabilities {
  bool crm = false;

  bool operator==(const DesktopProductCapabilities&) const = default;
  static json::RecordSchema json_schema();
};

// Read whole from the reply body with json::from_text.
struct AuthMeResponse {
  AuthPrincipal principal;
  std::vector<std::string> effective_roles;
  std::vector<std::string> effective_privileges;
  DesktopProductCapabilities product_capabilities;  // absent: "crm" false
  std::string role_bindings_version;

  bool operator==(const AuthMeResponse&) const = default;
  static json::RecordSchema json_schema();
};

struct DesktopAuthStatus {
  DesktopAuthSessionState state = DesktopAuthSessionState::signed_out;
  std::optional<AuthPrincipal> principal;
  std::vector<std::string> effective_roles;
  std::vector<std::string> effective_privileges;
  DesktopProductCapabilities product_capabilities;
  std::optional<std::string> role_bindings_version;
  std::optional<std::string> token_source;
  std::optional<std::string> error;

  bool operator==(const DesktopAuthStatus&) const = default;
  static json::RecordSchema json_schema();

  // No session: every list empty, every optional none, "crm" false.
  static DesktopAuthStatus signed_out();
  // The control plane accepted the session's token.
  static DesktopAuthStatus ready(AuthMeResponse me, std::optional<std::string> token_source);
  // The control plane refused it with `http_status`; `error` is the refusal text.
  static DesktopAuthStatus refused(int http_status, std::string error, std::optional<std::string> token_source);
};

}  // namespace tarvik::desktop::auth
