/*
 * Builds the five notification commands as a table of control-plane calls and turns that table
 * into the command family for the router. Each row joins the facts of a call (name, method, path,
 * timeout, label) to the record its reply is read into and to the arguments the command takes. The
 * two commands that change the feed come from one helper, since only their name, path and label
 * differ.
 */
#include "desktop/console/notifications/commands.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "desktop/console/notifications/records.h"

namespace tarvik::desktop::console::notifications {

namespace {

using namespace std::chrono_literals;
using platform::HttpMethod;

// One value for all five rows: a change here moves every notification call at once.
constexpr std::chrono::seconds notification_timeout = 20s;

// Marking read and dismissing send the same body and answer the feed.
ControlPlaneCommand feed_change(std::string_view name, std::string_view path, std::string_view label) {
  // The argument is a bare list under a camelCase name, but the body type is a record, so the ids
  // "a" and "b" go out as {"notification_ids":["a","b"]}. Both callers pass string literals, which
  // live as long as the program, so the views never dangle.
  return control_plane_command<NotificationListResponse, NotificationMarkReadRequest>(
      {.name = name, .method = HttpMethod::post, .path = path, .timeout = notification_timeout, .label = label},
      body_arg<std::vector<std::string>>("notificationIds"));
}

}  // namespace

ControlPlaneTable notification_table() {
  // The two list rows name no method and rely on the row's default. The two preference rows share
  // a path and are told apart by the method alone, so the patch must stay spelled out.
  return {
      control_plane_command<NotificationListResponse>({.name = "list_notifications",
                                                       .path = "/v2/notifications",
                                                       .timeout = notification_timeout,
                                                       .label = "list notifications"},
                                                      query_arg<std::optional<std::uint64_t>>("limit", "limit")),
      feed_change("mark_notifications_read", "/v2/notifications/read", "mark notifications read"),
      feed_change("dismiss_notifications", "/v2/notifications/dismiss", "dismiss notifications"),
      control_plane_command<NotificationPreferencesResponse>({.name = "list_notification_preferences",
                                                              .path = "/v2/notifications/preferences",
                                                              .timeout = notification_timeout,
                                                              .label = "list notification preferences"}),
      control_plane_command<NotificationPreferenceRecord, NotificationPreferenceUpdateRequest>(
          {.name = "update_notification_preference",
           .method = HttpMethod::patch,
           .path = "/v2/notifications/preferences",
           .timeout = notification_timeout,
           .label = "update notification preference"},
          body_arg<NotificationPreferenceUpdateRequest>("update")),
  };
}

CommandFamily notification_family() {
  std::vector<CommandEntry> entries;
  add_entries(entries, notification_table());
  return {std::move(entries)};
}

}  // namespace tarvik::desktop::console::notifications
