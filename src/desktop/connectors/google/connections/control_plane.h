#pragma once
// The control plane's Google connector API: read the connection status, get
// a product's short-lived access token, disconnect a product, store the
// account the local flow linked. The status and the disconnect are also the
// rows of the google_connections_status and _disconnect commands. Every call has its own client with a total
// time-out of 30 seconds, the desktop session's authentication and the
// shared failure texts: "failed to contact control-plane: {}", "control-plane
// {label} failed ({code} {reason}): {body}" (ErrorKind::http_status with the
// status, which the Meetings list reads), "invalid control-plane JSON for
// {label}: error decoding response body". No call is retried.
//
// The two exports are what other families use: the chat's Drive picker and
// the Meetings calendar first check with load_google_connections_status that
// the product's tile is "connected", then ask google_connector_access_token
// for `drive` or `calendar`. The token is handed back as received and never
// stored or logged here.

#include <chrono>
#include <string>

#include "base/result.h"
#include "desktop/core/control_plane/command_row.h"
#include "desktop/core/app/app_state.h"
#include "desktop/connectors/google/connector/records.h"
#include "json/json.h"

namespace tarvik::desktop::connectors::google {

inline constexpr std::chrono::seconds google_connector_call_timeout{30};

inline constexpr std::string_view status_path = "/v1/connectors/google/status";
inline constexpr std::string_view status_label = "load Google connector status";
inline constexpr std::string_view access_token_label = "load Google connector access token";
inline constexpr std::string_view disconnect_label = "disconnect Google connector product";
inline constexpr std::string_view store_account_label = "store Google connector account";

struct GoogleConnectorAccessTokenResponse {
  std::string access_token;
  static json::RecordSchema json_schema();
};

struct GoogleConnectorDisconnectProductRequest {
  GoogleConnectionProduct product = GoogleConnectionProduct::gmail;
  static json::RecordSchema json_schema();
};

struct GoogleConnectorAccountUpsertRequest {
  std::string identity;
  GoogleOAuthAccountRecord record;
  static json::RecordSchema json_schema();
};

// The rows: the status, and POST "/v1/connectors/google/disconnect-product"
// with {"product":…}, whose reply must be a status, which is dropped.
ControlPlaneTable google_connector_table();

// GET "/v1/connectors/google/status".
Result<GoogleConnectionsStatus> load_google_connections_status(AppState& state);
// GET "/v1/connectors/google/access-token?product={product}"; the token as received.
Result<std::string> google_connector_access_token(AppState& state, GoogleConnectionProduct product);
// PUT "/v1/connectors/google/account" with the record under "google-primary".
Result<GoogleConnectionsStatus> store_google_connector_account(AppState& state, GoogleOAuthAccountRecord record);

}  // namespace tarvik::desktop::connectors::google
