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
  MeetingNotificationSyncSources sources;
  sources.add(meeting);
  std::vector<MeetingNotificationSyncFact> facts = sources.request().meetings;
  if (facts.empty()) return std::nullopt;
  return std::move(facts.front());
}

MeetingNotificationSyncRequest meeting_notification_sync_request(const std::vector<Meeting>& listing) {
  MeetingNotificationSyncSources sources;
  sources.reserve(listing.size());
  for (const Meeting& meeting : listing) sources.add(meeting);
  return sources.request();
}

// About a row's length of text for each meeting: the buffer seldom grows.
constexpr std::size_t text_bytes_per_meeting = 128;

void MeetingNotificationSyncSources::reserve(std::size_t meetings) {
  sources_.reserve(meetings);
  texts_.reserve(meetings * text_bytes_per_meeting);
}

MeetingNotificationSyncSources::Span MeetingNotificationSyncSources::keep(std::string_view text) {
  const Span span{static_cast<std::uint32_t>(texts_.size()), static_cast<std::uint32_t>(text.size())};
  texts_.append(text);
  return span;
}

void MeetingNotificationSyncSources::add(const Meeting& meeting) {
  const std::string_view id = trim_whitespace(meeting.id);
  if (id.empty()) return;
  Source& source = sources_.emplace_back();
  source.meeting_id = keep(id);
  source.title = keep(meeting.title);
  if (meeting.start_at) source.start_at = keep(*meeting.start_at);
  source.start_time = keep(trim_whitespace(meeting.start_time));
  if (meeting.capture && meeting.capture->notes) {
    source.notes_phase = notes_phase_of(meeting.capture->notes->phase);
    source.notes_updated_at = keep(meeting.capture->notes->updated_at);
  }
}

MeetingNotificationSyncRequest MeetingNotificationSyncSources::request() const {
  MeetingNotificationSyncRequest request;
  request.meetings.reserve(sources_.size());
  for (const Source& source : sources_) {
    MeetingNotificationSyncFact& fact = request.meetings.emplace_back();
    fact.meeting_id = text(source.meeting_id);
    fact.title = text(source.title);
    if (source.start_at) fact.start_at = text(*source.start_at);
    if (source.start_time.size > 0) fact.start_time = text(source.start_time);
    if (source.notes_phase) {
      fact.notes_phase = source.notes_phase;
      fact.notes_updated_at = text(source.notes_updated_at);
    }
  }
  return request;
}

}  // namespace tarvik::desktop::meetings::screen
