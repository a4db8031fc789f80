/*
 * Ties the members of the notification records to their JSON keys, one schema for each record. The
 * notification commands name these records as reply and body types, so the same schema decides
 * both what is accepted from the control plane and what is written for the front end. Key and
 * member pointer are independent of each other: a mistyped key still compiles and shows only when
 * a record is read or written.
 */
#include "desktop/console/notifications/records.h"

#include "json/json.h"

namespace tarvik::desktop::console::notifications {

json::RecordSchema NotificationRecord::json_schema() {
  using R = NotificationRecord;
  // `metadata` is the one optional here marked to be written when absent. An unread, undismissed
  // record with no metadata therefore holds "metadata":null but has no `read_at` or `dismissed_at`
  // key at all.
  return json::record<R>("NotificationRecord")
      .field("id", &R::id)
      .field("owner_principal_id", &R::owner_principal_id)
      .field("kind", &R::kind)
      .field("event_family", &R::event_family)
      .field("title", &R::title)
      .field("body", &R::body)
      .field("target_route", &R::target_route)
      .field("target_label", &R::target_label)
      .field("source_kind", &R::source_kind)
      .field("source_id", &R::source_id)
      .field("idempotency_key", &R::idempotency_key)
      .field("metadata", &R::metadata, json::null_when_none)
      .field("delivery_channels", &R::delivery_channels)
      .field("read_at", &R::read_at)
      .field("dismissed_at", &R::dismissed_at)
      .field("created_at", &R::created_at)
      .field("updated_at", &R::updated_at);
}

json::RecordSchema NotificationListResponse::json_schema() {
  // The count is a value of its own, taken from the reply and not reckoned from the list, so the
  // two need not agree.
  return json::record<NotificationListResponse>("NotificationListResponse")
      .field("notifications", &NotificationListResponse::notifications)
      .field("unread_count", &NotificationListResponse::unread_count);
}

json::RecordSchema NotificationMarkReadRequest::json_schema() {
  return json::record<NotificationMarkReadRequest>("NotificationMarkReadRequest")
      .field("notification_ids", &NotificationMarkReadRequest::notification_ids);
}

json::RecordSchema NotificationPreferenceRecord::json_schema() {
  using R = NotificationPreferenceRecord;
  // This record is both an element of the preferences list and the whole reply to an update, so a
  // changed field affects both commands.
  return json::record<R>("NotificationPreferenceRecord")
      .field("owner_principal_id", &R::owner_principal_id)
      .field("kind", &R::kind)
      .field("event_family", &R::event_family)
      .field("label", &R::label)
      .field("description", &R::description)
      .field("in_app_feed_enabled", &R::in_app_feed_enabled)
      .field("corner_banner_enabled", &R::corner_banner_enabled)
      .field("desktop_enabled", &R::desktop_enabled)
      .field("created_at", &R::created_at)
      .field("updated_at", &R::updated_at);
}

json::RecordSchema NotificationPreferencesResponse::json_schema() {
  return json::record<NotificationPreferencesResponse>("NotificationPreferencesResponse")
      .field("preferences", &NotificationPreferencesResponse::preferences)
      .field("desktop_notifications_available", &NotificationPreferencesResponse::desktop_notifications_available);
}

json::RecordSchema NotificationPreferenceUpdateRequest::json_schema() {
  using R = NotificationPreferenceUpdateRequest;
  // False and not given must stay distinct: turning off only the desktop channel for failed runs
  // writes {"kind":"task_run_failed","desktop_enabled":false}, with the other two booleans left
  // out. Plain bools would send a value for channels the user did not touch.
  return json::record<R>("NotificationPreferenceUpdateRequest")
      .field("kind", &R::kind)
      .field("in_app_feed_enabled", &R::in_app_feed_enabled)
      .field("corner_banner_enabled", &R::corner_banner_enabled)
      .field("desktop_enabled", &R::desktop_enabled);
}

}  // namespace tarvik::desktop::console::notifications
