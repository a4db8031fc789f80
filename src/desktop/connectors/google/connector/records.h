#pragma once
// The Google connector's records: the six linkable products and the scopes
// each needs, the connection status the control plane keeps (read from it,
// written again to the front end with exactly its six keys), and the account
// record the local flow builds from a fresh grant and stores in the control
// plane. The credential inside that record holds the client secret and the
// refresh token: it is written only into the store request, never logged.

#include <array>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/connectors/shared/text_lists.h"
#include "json/json.h"

namespace tarvik::desktop::connectors::google {

// Declared in the order products are sorted in everywhere.
enum class GoogleConnectionProduct { gmail, calendar, drive, docs, sheets, slides };
enum class GoogleConnectionTileState { disconnected, connected, needs_reauth };

}  // namespace tarvik::desktop::connectors::google

template <>
struct tarvik::json::EnumNames<tarvik::desktop::connectors::google::GoogleConnectionProduct> {
  static constexpr std::array<std::string_view, 6> names{"gmail", "calendar", "drive", "docs", "sheets", "slides"};
};
template <>
struct tarvik::json::EnumNames<tarvik::desktop::connectors::google::GoogleConnectionTileState> {
  static constexpr std::array<std::string_view, 3> names{"disconnected", "connected", "needs_reauth"};
};

namespace tarvik::desktop::connectors::google {

inline constexpr std::array<GoogleConnectionProduct, 6> all_google_products{
    GoogleConnectionProduct::gmail, GoogleConnectionProduct::calendar, GoogleConnectionProduct::drive,
    GoogleConnectionProduct::docs,  GoogleConnectionProduct::sheets,   GoogleConnectionProduct::slides};

// The full scope URLs a product needs, in order. Docs needs the Drive scope too.
std::span<const std::string_view> required_scopes(GoogleConnectionProduct product);
// "Gmail", "Calendar", ... as log lines write a product.
std::string_view product_log_name(GoogleConnectionProduct product);
// "Gmail", "Google Calendar", ... as labels and messages write a product.
std::string_view product_display_name(GoogleConnectionProduct product);
// "Disconnected", "Connected", "NeedsReauth".
std::string_view tile_state_log_name(GoogleConnectionTileState state);

struct GoogleConnectionTileStatus {
  GoogleConnectionProduct product = GoogleConnectionProduct::gmail;
  GoogleConnectionTileState state = GoogleConnectionTileState::disconnected;

  bool operator==(const GoogleConnectionTileStatus&) const = default;
  static json::RecordSchema json_schema();
};

// The control plane's view of the Google connection; other subsystems look
// only at `products`. Written with all six keys, an absent value as null.
struct GoogleConnectionsStatus {
  std::string identity;
  std::optional<std::string> email;
  bool client_configured = false;
  std::optional<std::string> configuration_error;
  std::optional<std::string> updated_at;
  std::vector<GoogleConnectionTileStatus> products;

  bool operator==(const GoogleConnectionsStatus&) const = default;
  // The state of the product's tile; none when the status lists none.
  std::optional<GoogleConnectionTileState> tile_state(GoogleConnectionProduct product) const;
  static json::RecordSchema json_schema();
};

struct GoogleAuthorizedUserCredential {
  std::string type;
  std::string client_id;
  std::string client_secret;  // a secret
  std::string refresh_token;  // a secret

  bool operator==(const GoogleAuthorizedUserCredential&) const = default;
  static json::RecordSchema json_schema();
};

// The account the local flow stores, always under the identity "google-primary".
struct GoogleOAuthAccountRecord {
  GoogleAuthorizedUserCredential credential;
  std::string email;
  std::vector<std::string> granted_scopes;
  std::vector<GoogleConnectionProduct> connected_products;
  std::string created_at;
  std::string updated_at;

  bool operator==(const GoogleOAuthAccountRecord&) const = default;
  // E-mail trimmed, scopes normalised, products joined by those the scopes
  // give (never removed), sorted and without repeats.
  GoogleOAuthAccountRecord normalized() const;
  static json::RecordSchema json_schema();
};

inline constexpr std::string_view google_primary_identity = "google-primary";

// The part of Google's userinfo reply the flow reads.
struct UserInfoResponse {
  std::optional<std::string> email;

  static json::RecordSchema json_schema();
};

using connectors::normalize_string_values;

// The products, in declaration order, all of whose scopes are in `scopes`.
std::vector<GoogleConnectionProduct> inferred_products_from_scopes(const std::set<std::string>& scopes);

// The record for a fresh grant, checked in this order: "Google account email
// cannot be empty", "at least one Google product is required", "Google did
// not return a refresh token for this connection". Its products are those the
// granted scopes give (a requested product whose scopes were not granted is
// left out); both times are now, in UTC with "+00:00".
Result<GoogleOAuthAccountRecord> merge_google_oauth_account_record_for_products(
    std::string_view email, std::span<const GoogleConnectionProduct> products,
    GoogleAuthorizedUserCredential credential, std::vector<std::string> granted_scopes);

}  // namespace tarvik::desktop::connectors::google
