#pragma once
// What the Google connection flows share: the product list and its label,
// the failure texts of a Google authorization, the scopes to record, the
// browser, and the three finalizations that end a flow with the event
// "google-auth-state". A finalization runs in this order: prepare (mark the
// slot's flow as finalizing; a cancelled or replaced flow ends here without
// an event), the variant's work, the last-moment check that the flow is
// still current and uncancelled, the event, the release of the slot. A
// cancel during the work therefore suppresses the event but does not undo
// the work.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/core/app/app_state.h"
#include "desktop/core/app/events.h"
#include "desktop/auth/google_auth/google_auth_slot.h"
#include "desktop/connectors/google/connector/records.h"
#include "platform/desktop_services.h"

namespace tarvik::desktop::connectors::google {

inline constexpr std::string_view google_connections_log_target = "tarvik_brenvic::commands::google_connections";
inline constexpr std::string_view google_auth_state_event = "google-auth-state";

// What a flow reaches the application through; all of it outlives the flow.
struct GoogleFlowHandle {
  AppState& state;
  EventSink& events;
  platform::Opener* opener = nullptr;
  GoogleAuthSlot& slot;
};

enum class GoogleAuthEventStatus { success, error };

}  // namespace tarvik::desktop::connectors::google

template <>
struct tarvik::json::EnumNames<tarvik::desktop::connectors::google::GoogleAuthEventStatus> {
  static constexpr std::array<std::string_view, 2> names{"success", "error"};
};

namespace tarvik::desktop::connectors::google {

// The payload of "google-auth-state": every key always written, in this order.
struct GoogleAuthStateEvent {
  GoogleConnectionProduct product = GoogleConnectionProduct::gmail;  // the first of `products`
  std::vector<GoogleConnectionProduct> products;
  GoogleAuthEventStatus status = GoogleAuthEventStatus::error;
  std::string message;
  std::optional<std::string> email;  // null on error

  static json::RecordSchema json_schema();
};

// Sorted in product order without repeats; "At least one Google Workspace
// app is required." when empty.
Result<std::vector<GoogleConnectionProduct>> normalize_google_connection_products(
    std::vector<GoogleConnectionProduct> products);

// "Google Workspace" for all six, a product's display name alone, else the
// display names joined by ", " in list order.
std::string google_products_label(std::span<const GoogleConnectionProduct> products);

// The text for a brokered authorization's failure code ("expired",
// "consent_denied", ...; compared exactly), "Google authorization failed.
// Try connecting again." for any other or none.
std::string google_oauth_failure_message(const std::optional<std::string>& code);

// The reported scopes sorted without repeats when there is at least one,
// else the requested scopes as they are.
std::vector<std::string> google_oauth_granted_scopes(const std::optional<std::vector<std::string>>& reported,
                                                     const std::vector<std::string>& requested);

// Opens the URL with the desktop's default handler, without waiting; "failed
// to open the system browser" when there is no opener or it fails (its own
// text is dropped: it may quote the URL, which carries the flow's state).
Status open_system_browser(const GoogleFlowHandle& handle, std::string_view url);

void finalize_google_auth_error(const GoogleFlowHandle& handle, std::uint64_t flow_id,
                                const std::vector<GoogleConnectionProduct>& products, std::string message);
void finalize_remote_google_auth_success(const GoogleFlowHandle& handle, std::uint64_t flow_id,
                                         const std::vector<GoogleConnectionProduct>& products, std::string email);
// Stores the record in the control plane first; a failure to store is
// reported as the error event.
void finalize_google_auth_success(const GoogleFlowHandle& handle, std::uint64_t flow_id,
                                  const std::vector<GoogleConnectionProduct>& products,
                                  GoogleOAuthAccountRecord record);

}  // namespace tarvik::desktop::connectors::google
