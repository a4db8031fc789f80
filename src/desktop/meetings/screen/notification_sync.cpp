#include "desktop/meetings/screen/notification_sync.h"

#include <algorithm>
#include <iterator>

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

MeetingNotificationSyncSources::Part& MeetingNotificationSyncSources::last_part() {
  if (parts_.empty()) parts_.emplace_back();
  return parts_.back();
}

void MeetingNotificationSyncSources::reserve(std::size_t meetings) {
  Part& part = last_part();
  part.sources.reserve(part.sources.size() + meetings);
  part.texts.reserve(part.texts.size() + meetings * text_bytes_per_meeting);
}

MeetingNotificationSyncSources::Span MeetingNotificationSyncSources::Part::keep(std::string_view text) {
  const Span span{static_cast<std::uint32_t>(texts.size()), static_cast<std::uint32_t>(text.size())};
  texts.append(text);
  return span;
}

void MeetingNotificationSyncSources::add(const Meeting& meeting) {
  const std::string_view id = trim_whitespace(meeting.id);
  if (id.empty()) return;
  Part& part = last_part();
  Source& source = part.sources.emplace_back();
  source.meeting_id = part.keep(id);
  source.title = part.keep(meeting.title);
  if (meeting.start_at) source.start_at = part.keep(*meeting.start_at);
  source.start_time = part.keep(trim_whitespace(meeting.start_time));
  if (meeting.capture && meeting.capture->notes) {
    source.notes_phase = notes_phase_of(meeting.capture->notes->phase);
    source.notes_updated_at = part.keep(meeting.capture->notes->updated_at);
  }
}

void MeetingNotificationSyncSources::append(MeetingNotificationSyncSources other) {
  parts_.insert(parts_.end(), std::make_move_iterator(other.parts_.begin()),
                std::make_move_iterator(other.parts_.end()));
}

bool MeetingNotificationSyncSources::empty() const {
  return std::ranges::all_of(parts_, [](const Part& part) { return part.sources.empty(); });
}

MeetingNotificationSyncRequest MeetingNotificationSyncSources::request() const {
  MeetingNotificationSyncRequest request;
  std::size_t count = 0;
  for (const Part& part : parts_) count += part.sources.size();
  request.meetings.reserve(count);
  for (const Part& part : parts_)
    for (const Source& source : part.sources) {
      MeetingNotificationSyncFact& fact = request.meetings.emplace_back();
      fact.meeting_id = part.text(source.meeting_id);
      fact.title = part.text(source.title);
      if (source.start_at) fact.start_at = part.text(*source.start_at);
      if (source.start_time.size > 0) fact.start_time = part.text(source.start_time);
      if (source.notes_phase) {
        fact.notes_phase = source.notes_phase;
        fact.notes_updated_at = part.text(source.notes_updated_at);
      }
    }
  return request;
}

}  // namespace tarvik::desktop::meetings::screen
