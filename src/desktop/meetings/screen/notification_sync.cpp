/*
 * Turns meetings into the facts the notification service is sent, in two steps: adding a meeting
 * copies its texts into a batch, and request() later builds the facts from the batches. A source
 * holds spans into its own batch's text buffer, so a span means nothing apart from that batch. The
 * two free functions take the same path for one meeting and for a whole listing, which keeps the
 * rules on blank ids and times in one place. The order of adding is kept, across batches too.
 */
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

// A failed phase leaves the switch for the last return, which also catches a value outside the
// enumerators. Without a default, a compiler can warn of a new phase that is not mapped.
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

MeetingNotificationSyncSources::Batch& MeetingNotificationSyncSources::last_batch() {
  // After an append() the last batch is one taken from the other, so a later add() still comes
  // last in order.
  if (batches_.empty()) batches_.emplace_back();
  return batches_.back();
}

void MeetingNotificationSyncSources::reserve(std::size_t meetings) {
  // The room is asked for on top of what the batch holds: 50 more meetings ask for 50 * 128 = 6400
  // more bytes of text.
  Batch& batch = last_batch();
  batch.sources.reserve(batch.sources.size() + meetings);
  batch.texts.reserve(batch.texts.size() + meetings * text_bytes_per_meeting);
}

MeetingNotificationSyncSources::Span MeetingNotificationSyncSources::Batch::keep(std::string_view text) {
  // The span is made before the append, while the buffer's size is still the place where the new
  // text will begin. In a fresh batch, the id "m1" and then the title "Standup" give {0, 2} and
  // {2, 7} over "m1Standup".
  const Span span{static_cast<std::uint32_t>(texts.size()), static_cast<std::uint32_t>(text.size())};
  texts.append(text);
  return span;
}

void MeetingNotificationSyncSources::add(const Meeting& meeting) {
  const std::string_view id = trim_whitespace(meeting.id);
  if (id.empty()) return;
  Batch& batch = last_batch();
  Source& source = batch.sources.emplace_back();
  source.meeting_id = batch.keep(id);
  source.title = batch.keep(meeting.title);
  if (meeting.start_at) source.start_at = batch.keep(*meeting.start_at);
  source.start_time = batch.keep(trim_whitespace(meeting.start_time));
  if (meeting.capture && meeting.capture->notes) {
    source.notes_phase = notes_phase_of(meeting.capture->notes->phase);
    source.notes_updated_at = batch.keep(meeting.capture->notes->updated_at);
  }
}

void MeetingNotificationSyncSources::append(MeetingNotificationSyncSources other) {
  // The spans need no change, as they are offsets into a buffer that moves along with them.
  batches_.insert(batches_.end(), std::make_move_iterator(other.batches_.begin()),
                  std::make_move_iterator(other.batches_.end()));
}

bool MeetingNotificationSyncSources::empty() const {
  // reserve() can leave a batch without sources, so the batches themselves have to be looked into.
  return std::ranges::all_of(batches_, [](const Batch& batch) { return batch.sources.empty(); });
}

MeetingNotificationSyncRequest MeetingNotificationSyncSources::request() const {
  MeetingNotificationSyncRequest request;
  std::size_t count = 0;
  for (const Batch& batch : batches_) count += batch.sources.size();
  request.meetings.reserve(count);
  for (const Batch& batch : batches_)
    for (const Source& source : batch.sources) {
      MeetingNotificationSyncFact& fact = request.meetings.emplace_back();
      fact.meeting_id = batch.text(source.meeting_id);
      fact.title = batch.text(source.title);
      if (source.start_at) fact.start_at = batch.text(*source.start_at);
      // A blank start_time was kept as a span of size 0 and is left out here, while a start_at
      // that was given as empty text stays given, its span being optional.
      if (source.start_time.size > 0) fact.start_time = batch.text(source.start_time);
      if (source.notes_phase) {
        fact.notes_phase = source.notes_phase;
        fact.notes_updated_at = batch.text(source.notes_updated_at);
      }
    }
  return request;
}

}  // namespace tarvik::desktop::meetings::screen
