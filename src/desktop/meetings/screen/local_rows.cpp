/*
 * Builds meeting rows from local capture statuses and fills them with the notes or rolling summary
 * stored for the capture. A listing first loads the statuses, then append_ad_hoc_capture_meetings
 * filters them, makes the rows and projects the artifacts; a recording command asks
 * meeting_for_local_recording_action for a single row instead. Both routes start from local_row,
 * which describes a recording in progress, and the ad-hoc route overwrites those values once the
 * recording has ended. Statuses are moved into the row as the last step, after their times and
 * output have been read.
 */
#include "desktop/meetings/screen/local_rows.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "base/uuid.h"
#include "desktop/meetings/capture/capture_runtime.h"
#include "desktop/meetings/store/artifact_store.h"
#include "desktop/meetings/records/calendar_date.h"
#include "desktop/meetings/records/notes_projection.h"
#include "desktop/meetings/runtime/capture_statuses.h"
#include "platform/log.h"

namespace tarvik::desktop::meetings::screen {

namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::local_days;
using std::chrono::local_seconds;
using Phase = MeetingCapturePhase;
using State = MeetingRecordingState;

// Indexed by month number minus one, so the order is fixed.
constexpr std::array<std::string_view, 12> month_names{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Starts with Sunday because weekday::c_encoding counts from 0 for Sunday.
constexpr std::array<std::string_view, 7> weekday_names{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// "9:05 AM".
std::string clock_label(local_seconds local) {
  // Flooring to the day leaves the time since local midnight. Hours 0 and 12 both print as 12, so
  // 00:05 is "12:05 AM" and 13:05 is "1:05 PM".
  const std::chrono::hh_mm_ss time{local - floor<days>(local)};
  const auto hour = time.hours().count();
  const auto twelve = hour % 12 == 0 ? 12 : hour % 12;
  return fmt::format("{}:{:02} {}", twelve, time.minutes().count(), hour < 12 ? "AM" : "PM");
}

// Missing and unparseable text both give none, so callers need a single fallback for the two.
std::optional<Timestamp> readable_time(const std::optional<std::string>& text) {
  return text ? parse_rfc3339(*text) : std::nullopt;
}

local_days local_date(Timestamp instant, const TimeZone& zone) { return floor<days>(zone.local_time(instant)); }

// Whole minutes of a span of at least a minute, else "Captured locally".
std::string ended_duration(Timestamp start, std::optional<Timestamp> end) {
  if (!end) return "Captured locally";
  // Seconds and fractions are compared apart, so a started second must be taken back. From
  // 10:00:00.9 to 10:01:00.1 the difference is 60, less one is 59, and the text stays "Captured
  // locally"; a span of 5 min 59 s gives "5 min".
  std::chrono::seconds elapsed = end->seconds() - start.seconds();
  if (end->subsecond() < start.subsecond()) elapsed -= std::chrono::seconds{1};
  if (elapsed.count() < 60) return "Captured locally";
  return fmt::format("{} min", elapsed.count() / 60);
}

// The date texts, start_time and start_at of a row starting at `start`.
void set_start_texts(Meeting& m, Timestamp start, const LocalNow& now) {
  const local_seconds local = now.zone.local_time(start);
  const local_days date = floor<days>(local);
  const std::chrono::year_month_day ymd{date};
  const auto month = month_names[static_cast<unsigned>(ymd.month()) - 1];
  m.start_time = clock_label(local);
  m.date_key = format_calendar_date(ymd);
  // Compares calendar dates in the user's zone, not elapsed hours: a recording from 23:50 loses
  // "Today" ten minutes later and reads like "Mar 5, 2025".
  m.date_label = date == local_date(now.instant, now.zone)
                     ? std::string("Today")
                     : fmt::format("{} {}, {}", month, static_cast<unsigned>(ymd.day()), static_cast<int>(ymd.year()));
  m.date_number = fmt::format("{}", static_cast<unsigned>(ymd.day()));
  m.month = month;
  m.weekday = weekday_names[std::chrono::weekday{date}.c_encoding()];
  m.start_at = now.zone.format_rfc3339(start);
}

// What both local rows share: the fixed texts, and the active state's values.
Meeting local_row(const MeetingCaptureStatus& status, Timestamp start, const LocalNow& now) {
  Meeting m;
  m.id = status.meeting_id;
  set_start_texts(m, start, now);
  // Relies on set_start_texts having filled start_time just above.
  m.time_range = m.start_time;
  m.duration = "In progress";
  m.status = MeetingStatus::recording;
  m.source_state = MeetingSourceState::partial;
  m.project = "Meetings";
  m.location = "Local capture";
  m.attendee_summary = "Local recording";
  m.summary = summary_for_source_state(MeetingStatus::recording);
  m.is_happening_now = true;
  m.recording_available = true;
  m.updated_at = now.zone.format_rfc3339(now.instant);
  return m;
}

// Ended captures older than the listing window are left out; active ones and
// ones without a readable time never are.
bool is_too_old(const MeetingCaptureStatus& status, const LocalNow& now) {
  if (status.phase != Phase::idle && status.phase != Phase::failed && status.phase != Phase::unsupported) return false;
  // Takes the stop time, else the last update, else the start, so a long recording is aged by its
  // end where that is known.
  std::optional<Timestamp> last = readable_time(status.stopped_at);
  if (!last) last = parse_rfc3339(status.updated_at);
  if (!last) last = readable_time(status.started_at);
  if (!last) return false;
  // Whole local dates are compared. On March 20 a capture last dated March 6 is still listed at
  // any hour, and one from March 5 is not.
  return local_date(*last, now.zone) < local_date(now.instant, now.zone) - days{ad_hoc_listing_days};
}

// The artifact read from the capture's output, or from the registry's status
// of the meeting when no capture is given.
template <class T, class Reader>
Result<std::optional<T>> read_artifact(meetings::capture::Pipeline& pipeline, std::string_view meeting_id,
                                       const std::optional<MeetingCaptureStatus>& capture, const Reader& reader) {
  // A given capture is the sole source: without output it yields none, and the registry is not
  // asked.
  if (capture) {
    if (!capture->output) return std::optional<T>();
    return reader(*capture->output);
  }
  // A failing lookup is passed up as an error, which the projection shows as a notes failure,
  // unlike a meeting without a capture, which is simply none.
  const std::optional<MeetingCaptureStatus> found =
      TRY(meetings::capture::meeting_capture_status_for_meeting(pipeline, meeting_id));
  if (!found || !found->output) return std::optional<T>();
  return reader(*found->output);
}

// Which row an existing recording gives for the action, and in which state.
std::optional<State> state_for_existing_recording(Phase phase, std::optional<MeetingRecordingAction> action) {
  using Action = MeetingRecordingAction;
  // The state returned is the one the capture is in, not the one the action aims for: pause on a
  // recording phase gives recording. None means the action does not fit the phase, such as resume
  // while recording or pause while paused.
  switch (phase) {
    case Phase::requesting_permissions:
    case Phase::recording:
    case Phase::ending:
      if (action == Action::pause || action == Action::restart || action == Action::end) return State::recording;
      return std::nullopt;
    case Phase::paused:
      // A paused recording also gives a row when no action is named; an active one above does not.
      if (!action || action == Action::resume || action == Action::restart || action == Action::end)
        return State::paused;
      return std::nullopt;
    default: return std::nullopt;
  }
}

}  // namespace

bool is_ad_hoc_meeting_id(std::string_view meeting_id) {
  // 14 is the length of the prefix. The timestamp and uuid after it are not checked.
  return meeting_id.size() >= 14 && meeting_id.starts_with(ad_hoc_meeting_id_prefix);
}

std::string new_ad_hoc_meeting_id(const LocalNow& now) {
  const local_seconds local = now.zone.local_time(now.instant);
  const local_days date = floor<days>(local);
  const std::chrono::year_month_day ymd{date};
  const std::chrono::hh_mm_ss time{local - date};
  // Zero padding makes text order follow the local clock, which the id-ordered status map relies
  // on: 09:07:02 on 5 March 2025 gives "local-meeting-20250305090702-" and the uuid. The uuid
  // keeps two recordings started in the same second apart.
  return fmt::format("{}{:04}{:02}{:02}{:02}{:02}{:02}-{}", ad_hoc_meeting_id_prefix, static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count(), Uuid::new_v4().to_string());
}

MeetingRecordingState recording_state_for_capture(const MeetingCaptureStatus& status) {
  switch (status.phase) {
    case Phase::idle: return status.output ? State::ended : State::idle;
    case Phase::requesting_permissions:
    case Phase::recording:
    case Phase::ending: return State::recording;
    case Phase::paused: return State::paused;
    // Failed and unsupported captures land here, and the state idle gives them no row.
    default: return State::idle;
  }
}

std::optional<Meeting> meeting_from_ad_hoc_capture_status(MeetingCaptureStatus status,
                                                          MeetingRecordingState recording_state, const LocalNow& now) {
  if (recording_state == State::idle) return std::nullopt;
  const Timestamp start = readable_time(status.started_at).value_or(now.instant);
  Meeting m = local_row(status, start, now);
  m.title = fmt::format("Local recording, {}", m.start_time);
  m.recording_state = recording_state;
  if (recording_state == State::ended) {
    std::optional<Timestamp> end = readable_time(status.stopped_at);
    if (!end) end = parse_rfc3339(status.updated_at);
    // An end at or before the start is dropped. This also covers an unreadable start: it fell back
    // to now, so a past stop time lies before it, and the row shows only a start and "Captured
    // locally".
    if (end && *end <= start) end.reset();
    if (end) {
      m.time_range = fmt::format("{} - {}", m.start_time, clock_label(now.zone.local_time(*end)));
      m.end_at = now.zone.format_rfc3339(*end);
    }
    m.duration = ended_duration(start, end);
    m.status = MeetingStatus::processing;
    m.source_state = MeetingSourceState::processing;
    m.summary = summary_for_source_state(MeetingStatus::processing);
    // local_row set both flags for a running recording; an ended one must not carry them.
    m.is_happening_now.reset();
    m.recording_available.reset();
  }
  // Last, because the times above are read from status.
  m.capture = std::move(status);
  return m;
}

std::optional<Meeting> meeting_from_ad_hoc_recording_mutation(const MeetingRecordingMutation& mutation,
                                                              const LocalNow& now) {
  // Recordings of calendar meetings give none here, as their row comes from the calendar event.
  if (!mutation.capture || !is_ad_hoc_meeting_id(mutation.capture->meeting_id)) return std::nullopt;
  return meeting_from_ad_hoc_capture_status(*mutation.capture, mutation.recording_state, now);
}

void append_ad_hoc_capture_meetings(meetings::capture::Pipeline& pipeline, std::vector<Meeting>& meetings,
                                    CaptureStatusMap statuses, const LocalNow& now) {
  for (auto& [meeting_id, status] : statuses) {
    // Tested before the projection, so captures outside the window cost no artifact reads.
    if (is_too_old(status, now)) continue;
    const State state = recording_state_for_capture(status);
    // The row gets a copy, since the projection below still needs the status and then replaces the
    // row's capture with it.
    std::optional<Meeting> row = meeting_from_ad_hoc_capture_status(status, state, now);
    if (!row) continue;
    project_existing_capture_artifacts(pipeline, *row, meeting_id, std::move(status));
    meetings.push_back(std::move(*row));
  }
}

void project_existing_capture_artifacts(meetings::capture::Pipeline& pipeline, Meeting& meeting,
                                        std::string_view meeting_id, std::optional<MeetingCaptureStatus> capture) {
  // A capture without output has nothing stored to read. No capture at all is a different case:
  // the registry is asked for one.
  const bool skip_artifacts = capture && !capture->output;
  if (!skip_artifacts) {
    auto notes = read_artifact<MeetingCaptureNotes>(pipeline, meeting_id, capture, [&](const MeetingCaptureOutput& output) {
      return store::read_meeting_capture_notes(output, &pipeline.capture_notes);
    });
    // A read error ends the search: the row is marked failed and the rolling summary is not tried.
    // The summary is read only when the notes are absent without error.
    if (!notes) {
      apply_artifact_projection_failure(meeting, meeting_id, "notes", notes.error().message);
    } else if (*notes) {
      apply_meeting_capture_notes(meeting, std::move(**notes));
    } else {
      auto summary =
          read_artifact<MeetingCaptureRollingSummary>(pipeline, meeting_id, capture,
                                                      &store::read_meeting_capture_rolling_summary);
      if (!summary)
        apply_artifact_projection_failure(meeting, meeting_id, "rolling_summary", summary.error().message);
      else if (*summary)
        apply_meeting_capture_rolling_summary(meeting, std::move(**summary));
    }
  }
  // Stands apart from the reads above, so it also applies to a capture without output, and after a
  // rolling summary has been put on the row.
  if (capture && capture->notes && capture->notes->phase == MeetingCaptureNotesPhase::failed)
    apply_meeting_capture_notes_failure(meeting);
  // Comes last because the checks above still read capture. A call without one clears the row's
  // capture, even if the registry supplied the artifacts.
  meeting.capture = std::move(capture);
}

// One unreadable artifact costs its own row the notes and leaves the rest of the listing intact,
// so the error goes to the log and not to the caller.
void apply_artifact_projection_failure(Meeting& meeting, std::string_view meeting_id, std::string_view artifact,
                                       std::string_view error) {
  platform::log::warn(rows_log_target, "failed to project local meeting capture artifact",
                      {{"meeting_id", meeting_id}, {"artifact", artifact}, {"error", error}});
  apply_meeting_capture_notes_failure(meeting);
}

Result<std::optional<Meeting>> meeting_for_local_recording_action(meetings::capture::Pipeline& pipeline,
                                                                  const std::filesystem::path& output_dir,
                                                                  std::string_view meeting_id,
                                                                  std::optional<MeetingRecordingAction> action,
                                                                  const LocalNow& now) {
  std::optional<MeetingCaptureStatus> status =
      TRY(meetings::runtime::capture_status_in_workspace(pipeline, meeting_id, output_dir));
  if (!status) return std::optional<Meeting>();
  // A recording its recorder's failure ended: a pause or resume is answered
  // with that failure; an end answers the ended row, whose capture names it.
  const bool ended_by_recorder = status->phase == Phase::idle && status->output && status->microphone.last_error;
  // Returned as an error, not as none, because none would send the caller to a full listing and
  // the recorder's message would be lost.
  if (ended_by_recorder && (action == MeetingRecordingAction::pause || action == MeetingRecordingAction::resume))
    return make_error(*status->microphone.last_error);
  // The phase is idle in this case, for which state_for_existing_recording gives none, so the
  // ended state has to be set here. A restart still gets none.
  const std::optional<State> state = ended_by_recorder && action == MeetingRecordingAction::end
                                         ? std::optional(State::ended)
                                         : state_for_existing_recording(status->phase, action);
  if (!state) return std::optional<Meeting>();
  if (is_ad_hoc_meeting_id(meeting_id)) return meeting_from_ad_hoc_capture_status(std::move(*status), *state, now);
  const std::optional<Timestamp> started = readable_time(status->started_at);
  Meeting m = local_row(*status, started.value_or(now.instant), now);
  // The display texts may fall back to now, but start_at is cleared so that a made-up instant is
  // not handed on as the real start.
  if (!started) m.start_at.reset();
  m.title = "Local meeting recording";
  m.recording_state = *state;
  m.capture = std::move(*status);
  return std::optional<Meeting>(std::move(m));
}

Result<LocalCaptureStatuses> load_local_capture_statuses(meetings::capture::Pipeline& pipeline,
                                                         const std::filesystem::path& output_dir,
                                                         const std::set<std::string>& meeting_ids) {
  // One lookup fills both maps: captures of the given meeting ids, and those whose id has the
  // ad-hoc prefix. If it fails, neither is returned.
  auto found = meetings::runtime::capture_statuses_with_prefix_in_workspace(
      pipeline, meeting_ids, ad_hoc_meeting_id_prefix, output_dir);
  if (!found) return std::move(found).error();
  return LocalCaptureStatuses{std::move(found->of_meetings), std::move(found->of_prefix)};
}

}  // namespace tarvik::desktop::meetings
