/*
 * Ends a Google connection flow and words what the user is told about it. The public finalizers
 * differ in the closure they hand to one template, which gets leave from the slot, runs the
 * closure to obtain an event, sends it if the slot still allows that, and releases the slot. The
 * same flow id goes into each slot call, so the slot can tell this flow from a later one. Only the
 * local success path changes stored state: it stores the account record before it words its
 * message. The other functions tidy product and scope lists, pick failure texts and pass a URL on
 * to the browser.
 */
#include "desktop/connectors/google/connections/outcome.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <set>
#include <utility>

#include "desktop/auth/commands/sign_in.h"
#include "desktop/connectors/google/connections/control_plane.h"
#include "platform/log.h"

namespace tarvik::desktop::connectors::google {

namespace {

// Uses the short log names, so docs is logged as "Docs" while the user reads "Google Docs". The
// views stay valid because product_log_name returns entries of a static array.
std::string products_log_text(const std::vector<GoogleConnectionProduct>& products) {
  std::vector<std::string_view> names;
  for (const GoogleConnectionProduct product : products) names.push_back(product_log_name(product));
  return fmt::format("{}", fmt::join(names, ", "));
}

void warn(std::string_view message, const Error& error, std::uint64_t flow_id,
          const std::vector<GoogleConnectionProduct>& products) {
  const std::string listed = products_log_text(products);
  platform::log::warn(google_connections_log_target, message,
                      {{"error", platform::log::error_text(error)}, {"flow_id", flow_id}, {"products", listed}});
}

// An empty list falls back to gmail because front() on an empty vector is undefined; `products`
// itself stays empty in the event. With calendar and docs in the list, `product` is calendar.
GoogleAuthStateEvent event_of(const std::vector<GoogleConnectionProduct>& products, GoogleAuthEventStatus status,
                              std::string message, std::optional<std::string> email) {
  return {products.empty() ? GoogleConnectionProduct::gmail : products.front(), products, status, std::move(message),
          std::move(email)};
}

// The steps every variant shares; `work` gives the event to send.
template <class Work>
void finalize(const GoogleFlowHandle& handle, std::uint64_t flow_id,
              const std::vector<GoogleConnectionProduct>& products, std::string_view prepare_warning, Work work) {
  // There are two ways to stop here: the call failed, which is logged, or it succeeded with false,
  // which is an ordinary end and leaves no log line. Both finish the slot.
  auto prepared = handle.slot.prepare_finalization(flow_id);
  if (!prepared) warn(prepare_warning, prepared.error(), flow_id, products);
  if (!prepared || !*prepared) {
    handle.slot.finish(flow_id);
    return;
  }
  // Called at most once per finalization. The closures rely on that, since they move out of the
  // message, email or record they captured by reference.
  const GoogleAuthStateEvent event = work();
  // What emit_event returns is dropped on purpose, so an event that cannot be sent does not keep
  // the slot from being finished.
  if (handle.slot.should_emit_result(flow_id)) (void)emit_event(handle.events, google_auth_state_event, event);
  handle.slot.finish(flow_id);
}

// Gmail and drive give "Gmail, Google Drive connected for " and then the email.
std::string success_message(const std::vector<GoogleConnectionProduct>& products, std::string_view email) {
  return fmt::format("{} connected for {}", google_products_label(products), email);
}

}  // namespace

json::RecordSchema GoogleAuthStateEvent::json_schema() {
  using R = GoogleAuthStateEvent;
  return json::record<R>("GoogleAuthStateEvent")
      .field("product", &R::product)
      .field("products", &R::products)
      .field("status", &R::status)
      .field("message", &R::message)
      .field("email", &R::email, json::null_when_none);
}

Result<std::vector<GoogleConnectionProduct>> normalize_google_connection_products(
    std::vector<GoogleConnectionProduct> products) {
  // std::unique drops only neighbours that are equal, so the sort has to come first: docs, gmail,
  // docs becomes gmail, docs, docs and then gmail, docs.
  std::sort(products.begin(), products.end());
  products.erase(std::unique(products.begin(), products.end()), products.end());
  if (products.empty()) return make_error("At least one Google Workspace app is required.");
  return products;
}

std::string google_products_label(std::span<const GoogleConnectionProduct> products) {
  // Counts different products, so a list of six entries with a repeat does not pass for the whole
  // suite. The names below come from the list itself, in the caller's order.
  const std::set<GoogleConnectionProduct> distinct(products.begin(), products.end());
  if (distinct.size() == all_google_products.size()) return "Google Workspace";
  std::vector<std::string_view> names;
  for (const GoogleConnectionProduct product : products) names.push_back(product_display_name(product));
  return fmt::format("{}", fmt::join(names, ", "));
}

std::string google_oauth_failure_message(const std::optional<std::string>& code) {
  static constexpr std::pair<std::string_view, std::string_view> messages[] = {
      {"expired", "Google authorization expired. Try connecting again."},
      {"consent_denied", "Google authorization was cancelled."},
      {"account_mismatch", "Google returned a different account than requested."},
      {"account_conflict", "The selected Google account conflicts with the existing connection."},
      {"connection_changed", "Google authorization stopped because the connection changed. Try again if needed."},
      {"configuration_error", "Google connections are not configured for this environment."},
  };
  // Without a code the table is not searched. The match is on the whole string and its case, so
  // "Expired" gets the general text.
  if (code)
    for (const auto& [known, message] : messages)
      if (*code == known) return std::string(message);
  return "Google authorization failed. Try connecting again.";
}

std::vector<std::string> google_oauth_granted_scopes(const std::optional<std::vector<std::string>>& reported,
                                                     const std::vector<std::string>& requested) {
  // OAuth lets a server leave the scopes out when it granted what was asked, so a missing list
  // stands for the requested one. An empty list is treated the same way, and the requested scopes
  // keep their order and any repeats.
  if (!reported || reported->empty()) return requested;
  std::vector<std::string> scopes = *reported;
  std::sort(scopes.begin(), scopes.end());
  scopes.erase(std::unique(scopes.begin(), scopes.end()), scopes.end());
  return scopes;
}

Status open_system_browser(const GoogleFlowHandle& handle, std::string_view url) {
  // The qualifier is needed: a plain call would find this function first, which takes a flow
  // handle and not an opener.
  return desktop::open_system_browser(handle.opener, url);
}

void finalize_google_auth_error(const GoogleFlowHandle& handle, std::uint64_t flow_id,
                                const std::vector<GoogleConnectionProduct>& products, std::string message) {
  finalize(handle, flow_id, products, "failed to prepare Google auth error finalization", [&] {
    return event_of(products, GoogleAuthEventStatus::error, std::move(message), std::nullopt);
  });
}

void finalize_remote_google_auth_success(const GoogleFlowHandle& handle, std::uint64_t flow_id,
                                         const std::vector<GoogleConnectionProduct>& products, std::string email) {
  finalize(handle, flow_id, products, "failed to prepare remote Google auth finalization", [&] {
    // Worded in its own statement because the return below moves `email` away; the message has to
    // read it before that.
    std::string message = success_message(products, email);
    return event_of(products, GoogleAuthEventStatus::success, std::move(message), std::move(email));
  });
}

void finalize_google_auth_success(const GoogleFlowHandle& handle, std::uint64_t flow_id,
                                  const std::vector<GoogleConnectionProduct>& products,
                                  GoogleOAuthAccountRecord record) {
  finalize(handle, flow_id, products, "failed to prepare Google auth success finalization", [&] {
    // Copied before the record is moved into the store, since the message and the event still need
    // the address afterwards.
    std::string email = record.email;
    auto stored = store_google_connector_account(handle.state, std::move(record));
    // A record that could not be stored turns the success into an error event carrying the store's
    // own message and no email. The log line comes first because the return moves the error out of
    // `stored`. The event still passes the slot's last check like any other.
    if (!stored) {
      warn("failed to finalize Google auth success", stored.error(), flow_id, products);
      return event_of(products, GoogleAuthEventStatus::error, std::move(stored).error().message, std::nullopt);
    }
    std::string message = success_message(products, email);
    return event_of(products, GoogleAuthEventStatus::success, std::move(message), std::move(email));
  });
}

}  // namespace tarvik::desktop::connectors::google
