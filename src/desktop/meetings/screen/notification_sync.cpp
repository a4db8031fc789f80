#include "desktop/meetings/screen/notification_sync.h"

#include "base/text.h"
#include "json/json.h"

namespace tarvik::desktop::meetings::screen {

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

MeetingNotificationNotesPhase notes_phase_of(MeetingCaptureNotesPhase phase) {
  switch (phase) {
    case MeetingCaptureNotesPhase::pending:
      return MeetingNotificationNotesPhase::pending;
    case MeetingCaptureNotesPhase::generating:
      return MeetingNotificationNotesPhase::generating;
    case MeetingCaptureNotesPhase::completed:
      return MeetingNotificationNotesPhase::completed;
    case MeetingCaptureNotesPhase::failed:
      break;
  }
  return MeetingNotificationNotesPhase::failed;
}

}  // namespace

std::optional<MeetingNotificationSyncFact> meeting_notification_sync_fact(const Meeting& meeting) {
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

MeetingNotificationSyncRequest meeting_notification_sync_request(const std::vector<Meeting>& listing) {
  MeetingNotificationSyncRequest request;
  for (const Meeting& meeting : listing)
    if (auto fact = meeting_notification_sync_fact(meeting)) request.meetings.push_back(std::move(*fact));
  return request;
}

}  // namespace tarvik::desktop::meetings::screen
