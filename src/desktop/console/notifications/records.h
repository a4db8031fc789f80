#pragma once
// The notification service's records as the control plane sends them: the
// feed with its unread count and the per-kind preferences. The desktop
// interprets none of it: replies are read, then written anew for the front
// end, absent optionals left out but `metadata` always written (null when
// absent, else as it came), undeclared keys dropped. Enumerations are closed.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"
#include "json/enumeration.h"
#include "json/record.h"

namespace tarvik::desktop::console::notifications {

enum class NotificationKind {
  task_run_completed,
  task_run_failed,
  artifact_ready,
  artifact_exported,
  chat_response_ready,
  chat_response_failed,
  approval_required,
  input_required,
  meeting_reminder,
  meeting_summary_completed,
  chat_report_resolved,
  chat_feature_request_resolved,
};
enum class NotificationEventFamily { task, artifact, chat, approval, meeting, report };
enum class NotificationDeliveryChannel { in_app_feed, corner_banner, desktop };

}  // namespace tarvik::desktop::console::notifications

namespace tarvik::json {

template <>
struct EnumNames<desktop::console::notifications::NotificationKind> {
  static constexpr std::array<std::string_view, 12> names{
      "task_run_completed",  "task_run_failed",           "artifact_ready",       "artifact_exported",
      "chat_response_ready", "chat_response_failed",      "approval_required",    "input_required",
      "meeting_reminder",    "meeting_summary_completed", "chat_report_resolved", "chat_feature_request_resolved"};
};
template <>
struct EnumNames<desktop::console::notifications::NotificationEventFamily> {
  static constexpr std::array<std::string_view, 6> names{"task", "artifact", "chat", "approval", "meeting", "report"};
};
template <>
struct EnumNames<desktop::console::notifications::NotificationDeliveryChannel> {
  static constexpr std::array<std::string_view, 3> names{"in_app_feed", "corner_banner", "desktop"};
};

}  // namespace tarvik::json

namespace tarvik::desktop::console::notifications {

using OptionalText = std::optional<std::string>;

struct NotificationRecord {
  std::string id;
  std::string owner_principal_id;
  NotificationKind kind = NotificationKind::task_run_completed;
  NotificationEventFamily event_family = NotificationEventFamily::task;
  std::string title;
  std::string body;
  OptionalText target_route;
  OptionalText target_label;
  std::string source_kind;
  std::string source_id;
  std::string idempotency_key;
  // Any JSON value, byte for byte as it came (extra keys and spacing kept).
  std::optional<json::RawValue> metadata;
  std::vector<NotificationDeliveryChannel> delivery_channels;
  OptionalText read_at;  // none: unread
  OptionalText dismissed_at;
  std::string created_at;
  std::string updated_at;

  static json::RecordSchema json_schema();
  bool operator==(const NotificationRecord&) const = default;
};

struct NotificationListResponse {
  std::vector<NotificationRecord> notifications;
  std::int64_t unread_count = 0;

  static json::RecordSchema json_schema();
  bool operator==(const NotificationListResponse&) const = default;
};

// The body of the read and dismiss calls; the ids go as given, an empty
// list included.
struct NotificationMarkReadRequest {
  std::vector<std::string> notification_ids;

  static json::RecordSchema json_schema();
};

// The three booleans are named after the delivery channels.
struct NotificationPreferenceRecord {
  std::string owner_principal_id;
  NotificationKind kind = NotificationKind::task_run_completed;
  NotificationEventFamily event_family = NotificationEventFamily::task;
  std::string label;
  std::string description;
  bool in_app_feed_enabled = false;
  bool corner_banner_enabled = false;
  bool desktop_enabled = false;
  std::string created_at;
  std::string updated_at;

  static json::RecordSchema json_schema();
  bool operator==(const NotificationPreferenceRecord&) const = default;
};

struct NotificationPreferencesResponse {
  std::vector<NotificationPreferenceRecord> preferences;
  bool desktop_notifications_available = false;

  static json::RecordSchema json_schema();
  bool operator==(const NotificationPreferencesResponse&) const = default;
};

// A change of one kind's preference: only the booleans given are sent.
struct NotificationPreferenceUpdateRequest {
  NotificationKind kind = NotificationKind::task_run_completed;
  std::optional<bool> in_app_feed_enabled;
  std::optional<bool> corner_banner_enabled;
  std::optional<bool> desktop_enabled;

  static json::RecordSchema json_schema();
};

}  // namespace tarvik::desktop::console::notifications
