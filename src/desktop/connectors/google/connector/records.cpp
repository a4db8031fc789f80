/*
 * Works out which Google products a grant covers and builds the account record that holds the
 * result. required_scopes supplies each product's scopes, inferred_products_from_scopes tests a
 * grant against them, and both the record's normalization and the merge function rely on that
 * inference. The merge function checks its input, infers the products, stamps the times and passes
 * the record through normalized(). The JSON schemas set the key names under which these types are
 * written.
 */
#include "desktop/connectors/google/connector/records.h"

#include <algorithm>
#include <utility>

#include "base/text.h"
#include "base/time.h"

namespace tarvik::desktop::connectors::google {

namespace {

constexpr std::string_view mail_scope = "https://mail.google.com/";
constexpr std::string_view calendar_scope = "https://www.googleapis.com/auth/calendar";
constexpr std::string_view drive_scope = "https://www.googleapis.com/auth/drive";
constexpr std::string_view documents_scope = "https://www.googleapis.com/auth/documents";
constexpr std::string_view spreadsheets_scope = "https://www.googleapis.com/auth/spreadsheets";
constexpr std::string_view presentations_scope = "https://www.googleapis.com/auth/presentations";

// These arrays have static storage, so the spans that required_scopes returns stay valid for the
// whole run.
constexpr std::array<std::string_view, 1> gmail_scopes{mail_scope};
constexpr std::array<std::string_view, 1> calendar_scopes{calendar_scope};
constexpr std::array<std::string_view, 1> drive_scopes{drive_scope};
// Docs is the one product that needs two scopes. A grant of documents without drive therefore does
// not connect it.
constexpr std::array<std::string_view, 2> docs_scopes{documents_scope, drive_scope};
constexpr std::array<std::string_view, 1> sheets_scopes{spreadsheets_scope};
constexpr std::array<std::string_view, 1> slides_scopes{presentations_scope};

// The name arrays below are indexed with this value, so their entries have to stand in the order
// of the enumerators. The lookup has no range check: a new product needs an entry in both arrays.
std::size_t index_of(GoogleConnectionProduct product) { return static_cast<std::size_t>(product); }

void sort_unique(std::vector<GoogleConnectionProduct>& products) {
  std::sort(products.begin(), products.end());
  products.erase(std::unique(products.begin(), products.end()), products.end());
}

std::set<std::string> scope_set(const std::vector<std::string>& scopes) { return {scopes.begin(), scopes.end()}; }

}  // namespace

std::span<const std::string_view> required_scopes(GoogleConnectionProduct product) {
  switch (product) {
    case GoogleConnectionProduct::gmail:
      return gmail_scopes;
    case GoogleConnectionProduct::calendar:
      return calendar_scopes;
    case GoogleConnectionProduct::drive:
      return drive_scopes;
    case GoogleConnectionProduct::docs:
      return docs_scopes;
    case GoogleConnectionProduct::sheets:
      return sheets_scopes;
    // Slides leaves the switch and is served by the last return, which gives the function a result
    // on every path. A product added without a case would end up there too and get the slides
    // scope.
    case GoogleConnectionProduct::slides:
      break;
  }
  return slides_scopes;
}

std::string_view product_log_name(GoogleConnectionProduct product) {
  static constexpr std::array<std::string_view, 6> names{"Gmail", "Calendar", "Drive", "Docs", "Sheets", "Slides"};
  return names[index_of(product)];
}

std::string_view product_display_name(GoogleConnectionProduct product) {
  static constexpr std::array<std::string_view, 6> names{"Gmail",       "Google Calendar", "Google Drive",
                                                         "Google Docs", "Google Sheets",   "Google Slides"};
  return names[index_of(product)];
}

// Indexed by the enumerator's value, like the product names, so the order of the texts has to
// follow the enum.
std::string_view tile_state_log_name(GoogleConnectionTileState state) {
  static constexpr std::array<std::string_view, 3> names{"Disconnected", "Connected", "NeedsReauth"};
  return names[static_cast<std::size_t>(state)];
}

json::RecordSchema GoogleConnectionTileStatus::json_schema() {
  using R = GoogleConnectionTileStatus;
  return json::record<R>("GoogleConnectionTileStatus").field("product", &R::product).field("state", &R::state);
}

// Gives the state of the first tile for the product. No value means that the list has no tile for
// it, which is different from a tile that says disconnected.
std::optional<GoogleConnectionTileState> GoogleConnectionsStatus::tile_state(GoogleConnectionProduct product) const {
  for (const GoogleConnectionTileStatus& tile : products)
    if (tile.product == product) return tile.state;
  return std::nullopt;
}

json::RecordSchema GoogleConnectionsStatus::json_schema() {
  using R = GoogleConnectionsStatus;
  // The keys here are in camel case, unlike the snake case of the account record below. An absent
  // email, configuration error or time is written as null and not left out.
  return json::record<R>("GoogleConnectionsStatus")
      .field("identity", &R::identity)
      .field("email", &R::email, json::null_when_none)
      .field("clientConfigured", &R::client_configured)
      .field("configurationError", &R::configuration_error, json::null_when_none)
      .field("updatedAt", &R::updated_at, json::null_when_none)
      .field("products", &R::products);
}

json::RecordSchema GoogleAuthorizedUserCredential::json_schema() {
  using R = GoogleAuthorizedUserCredential;
  // These are the keys of Google's authorized-user credential format, so they cannot be renamed
  // freely. The output holds the client secret and the refresh token and does not belong in a log.
  return json::record<R>("GoogleAuthorizedUserCredential")
      .field("type", &R::type)
      .field("client_id", &R::client_id)
      .field("client_secret", &R::client_secret)
      .field("refresh_token", &R::refresh_token);
}

json::RecordSchema GoogleOAuthAccountRecord::json_schema() {
  using R = GoogleOAuthAccountRecord;
  return json::record<R>("GoogleOAuthAccountRecord")
      .field("credential", &R::credential)
      .field("email", &R::email)
      .field("granted_scopes", &R::granted_scopes)
      .field("connected_products", &R::connected_products)
      .field("created_at", &R::created_at)
      .field("updated_at", &R::updated_at);
}

json::RecordSchema UserInfoResponse::json_schema() {
  return json::record<UserInfoResponse>("UserInfoResponse").field("email", &UserInfoResponse::email);
}

// A product is included when all of its scopes are present, compared as exact strings. Documents
// and drive together give drive and docs; documents alone gives nothing, and drive does not stand
// in for the spreadsheets scope. The result follows the order of all_google_products.
std::vector<GoogleConnectionProduct> inferred_products_from_scopes(const std::set<std::string>& scopes) {
  std::vector<GoogleConnectionProduct> products;
  for (const GoogleConnectionProduct product : all_google_products) {
    const auto needed = required_scopes(product);
    // The set is keyed by std::string and has no lookup by view, hence the temporary string for
    // each scope.
    if (std::all_of(needed.begin(), needed.end(),
                    [&](std::string_view scope) { return scopes.contains(std::string(scope)); }))
      products.push_back(product);
  }
  return products;
}

// Works on a copy and leaves the original as it was. Products are only added, never taken away: a
// record that lists gmail but holds just the calendar scope comes out with gmail and calendar.
GoogleOAuthAccountRecord GoogleOAuthAccountRecord::normalized() const {
  GoogleOAuthAccountRecord record = *this;
  record.email = std::string(trim_whitespace(email));
  record.granted_scopes = normalize_string_values(granted_scopes);
  // Uses the scopes already normalized above, because the inference compares them exactly.
  for (const GoogleConnectionProduct product : inferred_products_from_scopes(scope_set(record.granted_scopes)))
    record.connected_products.push_back(product);
  // An inferred product is often listed already, so the repeats made by the loop are removed here.
  sort_unique(record.connected_products);
  return record;
}

// Builds the record from its arguments alone; no earlier record is read. `products` is only tested
// for being empty: a request for gmail and docs with the mail and documents scopes granted gives
// gmail alone, since docs also needs drive.
Result<GoogleOAuthAccountRecord> merge_google_oauth_account_record_for_products(
    std::string_view email, std::span<const GoogleConnectionProduct> products,
    GoogleAuthorizedUserCredential credential, std::vector<std::string> granted_scopes) {
  const std::string_view trimmed_email = trim_whitespace(email);
  if (trimmed_email.empty()) return make_error("Google account email cannot be empty");
  if (products.empty()) return make_error("at least one Google product is required");
  // Without a refresh token, access could not be renewed once the first access token expires, so
  // no record is made. White space alone counts as none, but a token that passes is stored
  // untrimmed.
  if (trim_whitespace(credential.refresh_token).empty())
    return make_error("Google did not return a refresh token for this connection");
  std::vector<std::string> scopes = normalize_string_values(std::move(granted_scopes));
  // Copied into a set before `scopes` is moved into the record below.
  const std::set<std::string> granted = scope_set(scopes);
  // A requested product counts only with its scopes granted, so the products
  // are those the grant gives.
  std::vector<GoogleConnectionProduct> connected = inferred_products_from_scopes(granted);
  // Read once, so that a new record's created_at and updated_at are exactly equal.
  const std::string now = format_rfc3339_utc(now_utc(), UtcSuffix::zero_offset);
  GoogleOAuthAccountRecord record{.credential = std::move(credential),
                                  .email = std::string(trimmed_email),
                                  .granted_scopes = std::move(scopes),
                                  .connected_products = std::move(connected),
                                  .created_at = now,
                                  .updated_at = now};
  // The inference runs once more on the record's scopes, and sort_unique folds the repeated
  // products together, so the result has the same form as any other normalized record.
  return record.normalized();
}

}  // namespace tarvik::desktop::connectors::google
