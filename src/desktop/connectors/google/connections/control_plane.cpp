/*
 * Reaches the control plane's Google connector endpoints in two ways: as command rows for the
 * front end and as functions for other C++ code. The functions build their request with
 * google_request, add a query or body where needed, and let call_record send it and decode the
 * reply into a record or an error. Rows and functions take the time-out and labels from the same
 * constants. The json_schema methods fix the field names used on the wire.
 */
#include "desktop/connectors/google/connections/control_plane.h"

#include <utility>

#include "desktop/core/control_plane/command_row.h"

namespace tarvik::desktop::connectors::google {

namespace {

// Fills in what the function calls have in common; query and body stay unset for the caller to add
// before call_record.
ControlPlaneRequest google_request(platform::HttpMethod method, std::string_view path, std::string_view label) {
  return {.method = method,
          .path = control_plane_path(path),
          .timeout = google_connector_call_timeout,
          .label = label};
}

}  // namespace

// The control plane spells this field in camel case, unlike the "access_token" that the local flow
// reads from Google's token endpoint.
json::RecordSchema GoogleConnectorAccessTokenResponse::json_schema() {
  return json::record<GoogleConnectorAccessTokenResponse>("GoogleConnectorAccessTokenResponse")
      .field("accessToken", &GoogleConnectorAccessTokenResponse::access_token);
}

json::RecordSchema GoogleConnectorDisconnectProductRequest::json_schema() {
  return json::record<GoogleConnectorDisconnectProductRequest>("GoogleConnectorDisconnectProductRequest")
      .field("product", &GoogleConnectorDisconnectProductRequest::product);
}

json::RecordSchema GoogleConnectorAccountUpsertRequest::json_schema() {
  using R = GoogleConnectorAccountUpsertRequest;
  return json::record<R>("GoogleConnectorAccountUpsertRequest")
      .field("identity", &R::identity)
      .field("record", &R::record);
}

// The status row uses the same path constant as load_google_connections_status, so the command and
// the function read one endpoint.
ControlPlaneTable google_connector_table() {
  return {
      control_plane_command<GoogleConnectionsStatus>({.name = "google_connections_status",
                                                      .path = status_path,
                                                      .timeout = google_connector_call_timeout,
                                                      .label = status_label}),
      control_plane_command<IgnoredRecord<GoogleConnectionsStatus>, GoogleConnectorDisconnectProductRequest>(
          {.name = "google_connections_disconnect",
           .method = platform::HttpMethod::post,
           .path = "/v1/connectors/google/disconnect-product",
           .timeout = google_connector_call_timeout,
           .label = disconnect_label},
          body_arg<GoogleConnectionProduct>("product")),
  };
}

Result<GoogleConnectionsStatus> load_google_connections_status(AppState& state) {
  return call_record<GoogleConnectionsStatus>(state, google_request(platform::HttpMethod::get, status_path, status_label));
}

Result<std::string> google_connector_access_token(AppState& state, GoogleConnectionProduct product) {
  ControlPlaneRequest request =
      google_request(platform::HttpMethod::get, "/v1/connectors/google/access-token", access_token_label);
  // A GET has no body here, so the product travels in the query, under its JSON enum name.
  request.query.emplace_back("product", std::string(json::enum_name(product)));
  return TRY(call_record<GoogleConnectorAccessTokenResponse>(state, request)).access_token;
}

Result<GoogleConnectionsStatus> store_google_connector_account(AppState& state, GoogleOAuthAccountRecord record) {
  ControlPlaneRequest request =
      google_request(platform::HttpMethod::put, "/v1/connectors/google/account", store_account_label);
  // The identity is set here and not by the caller, so every account stored through this function
  // goes under the same one.
  request.body =
      json_body(GoogleConnectorAccountUpsertRequest{std::string(google_primary_identity), std::move(record)});
  return call_record<GoogleConnectionsStatus>(state, request);
}

}  // namespace tarvik::desktop::connectors::google
