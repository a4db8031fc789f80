#include "desktop/console/notifications/records.h"

#include "base/text.h"
#include "json/json.h"

namespace tarvik::desktop::console::notifications {

json::RecordSchema NotificationRecord::json_schema() {
  using R = NotificationRecord;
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
  return json::record<R>("NotificationPreferenceUpdateRequest")
      .field("kind", &R::kind)
      .field("in_app_feed_enabled", &R::in_app_feed_enabled)
      .field("corner_banner_enabled", &R::corner_banner_enabled)
      .field("desktop_enabled", &R::desktop_enabled);
}

json::RecordSchema MeetingNotificationSyncFact::json_schema() {
  using R = MeetingNotificationSyncFact;
  return json::record<R>("MeetingNotificationSyncFact")
      .field("meeting_id", &R::meeting_id)
      .field("title", &R::title)
      .field("start_at", &R::start_at)
      .field("start_time", &R::start_time)
      .field("notes_phase", &R::notes_phase)
      .field("notes_updated_at", &R::notes_updated_at);
}

json::RecordSchema MeetingNotificationSyncRequest::json_schema() {
  return json::record<MeetingNotificationSyncRequest>("MeetingNotificationSyncRequest")
      .field("meetings", &MeetingNotificationSyncRequest::meetings);
}

json::RecordSchema MeetingNotificationSyncResponse::json_schema() {
  using R = MeetingNotificationSyncResponse;
  return json::record<R>("MeetingNotificationSyncResponse")
      .field("accepted_count", &R::accepted_count)
      .field("suppressed_count", &R::suppressed_count)
      .field("skipped_count", &R::skipped_count);
}

namespace {

MeetingNotificationNotesPhase notes_phase_of(meetings::MeetingCaptureNotesPhase phase) {
  switch (phase) {
    case meetings::MeetingCaptureNotesPhase::pending:
      return MeetingNotificationNotesPhase::pending;
    case meetings::MeetingCaptureNotesPhase::generating:
      return MeetingNotificationNotesPhase::generating;
    case meetings::MeetingCaptureNotesPhase::completed:
      return MeetingNotificationNotesPhase::completed;
    case meetings::MeetingCaptureNotesPhase::failed:
      break;
  }
  return MeetingNotificationNotesPhase::failed;
}

}  // namespace

std::optional<MeetingNotificationSyncFact> meeting_notification_sync_fact(const meetings::Meeting& meeting) {
  const std::string_view id = trim_whitespace(meeting.id);
  if (id.empty()) return std::nullopt;
  MeetingNotificationSyncFact fact;
  fact.meeting_id = std::string(id);
  fact.title = meeting.title;
  fact.start_at = meeting.start_at;
  if (const std::string_view start_time = trim_whitespace(meeting.start_time); !start_time.empty())
    fact.start_time = std::string(start_time);
  if (meeting.capture && meeting.capture->notes) {
    fact.notes_phase = notes_phase_of(meeting.capture->notes->phase);
    fact.notes_updated_at = meeting.capture->notes->updated_at;
  }
  return fact;
}

MeetingNotificationSyncRequest meeting_notification_sync_request(const std::vector<meetings::Meeting>& listing) {
  MeetingNotificationSyncRequest request;
  for (const meetings::Meeting& meeting : listing)
    if (auto fact = meeting_notification_sync_fact(meeting)) request.meetings.push_back(std::move(*fact));
  return request;
}

}  // namespace tarvik::desktop::console::notifications
