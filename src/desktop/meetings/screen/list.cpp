#include "desktop/meetings/screen/list.h"

#include <fmt/format.h>

#include <exception>
#include <functional>
#include <set>
#include <utility>

#include "desktop/meetings/runtime/capture_statuses.h"
#include "desktop/meetings/screen/google_calendar.h"
#include "desktop/meetings/screen/google_provider.h"
#include "desktop/meetings/screen/load_state.h"
#include "desktop/meetings/screen/local_rows.h"
#include "desktop/meetings/screen/syncs.h"
#include "platform/log.h"
#include "platform/parallel.h"
#include "platform/timer.h"

namespace tarvik::desktop::meetings::screen {

namespace {

using connectors::google::GoogleConnectionTileState;

// Whole milliseconds of a monotonic stage, saturating.
class StageTimer {
 public:
  std::int64_t lap() {
    const auto now = platform::Clock::now();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count();
    start_ = now;
    return std::max<std::int64_t>(elapsed, 0);
  }

 private:
  platform::Clock::time_point start_ = platform::Clock::now();
};

struct ListingCounts {
  std::int64_t google_connections_status_ms = 0;
  std::int64_t google_connector_access_token_ms = 0;
  std::int64_t google_calendar_events_ms = 0;
  std::int64_t local_capture_artifacts_ms = 0;
  std::int64_t response_assembly_ms = 0;
  std::int64_t total_ms = 0;
  std::uint64_t calendar_event_count = 0;
  std::uint64_t meeting_count = 0;
  std::uint64_t capture_status_count = 0;
  std::uint64_t ad_hoc_capture_status_count = 0;
};

void log_completed(const ListingCounts& c) {
  platform::log::info(list_log_target, "Meetings list load completed",
                      {{"calendar_event_count", c.calendar_event_count},
                       {"meeting_count", c.meeting_count},
                       {"capture_status_count", c.capture_status_count},
                       {"ad_hoc_capture_status_count", c.ad_hoc_capture_status_count},
                       {"google_connections_status_ms", c.google_connections_status_ms},
                       {"google_connector_access_token_ms", c.google_connector_access_token_ms},
                       {"google_calendar_events_ms", c.google_calendar_events_ms},
                       {"local_capture_artifacts_ms", c.local_capture_artifacts_ms},
                       {"response_assembly_ms", c.response_assembly_ms},
                       {"total_ms", c.total_ms}});
}

MeetingsLoadFailure local_capture_failure(std::string message) {
  return meetings_load_failure(std::move(message), MeetingsLoadStage::local_capture_artifacts,
                               MeetingsLoadFailureKind::unexpected);
}

// The token, or the failure the listing ends with: after a token failure the
// status is loaded once more, and a Calendar no longer connected wins.
MeetingsLoadResult<std::string> calendar_access_token(AppState& state) {
  auto token = google_access_token(state);
  if (token) return token;
  auto status = TRY(load_google_status(state));
  const GoogleConnectionTileState tile = calendar_tile_state(status);
  if (tile == GoogleConnectionTileState::connected) return std::move(token).error();
  return calendar_connection_failure(std::move(status), tile);
}

// The scan's answer inside the task's, so that a task that could not be
// joined is told apart from the scan's own failure.
struct CaptureScan {
  Result<std::vector<meetings::store::ScannedDirectory>> scanned;
};

// The capture directories, read on the blocking pool while the calendar is
// fetched (or after it, by the listing itself, when no thread began); the
// job refers to the pipeline, and is taken before the listing returns on
// every path. An exception is the task's failure, as a task's would be.
std::function<Result<CaptureScan>()> capture_scan(AppState& state, meetings::capture::Pipeline& pipeline) {
  return [&pipeline, output = state.output_dir()]() -> Result<CaptureScan> {
    try {
      return CaptureScan{meetings::runtime::scan_capture_directories_in_workspace(pipeline, output)};
    } catch (const std::exception& e) {
      return make_error(e.what());
    }
  };
}

MeetingsLoadResult<LocalCaptureStatuses> local_capture_statuses(meetings::capture::Pipeline& pipeline,
                                                                Result<CaptureScan> joined,
                                                                const std::set<std::string>& ids) {
  if (!joined)
    return local_capture_failure(fmt::format("local capture recovery task failed: {}", joined.error().message));
  if (!joined->scanned) return local_capture_failure(std::move(joined->scanned).error().message);
  auto statuses = local_capture_statuses_from_scan(pipeline, *joined->scanned, ids);
  if (!statuses) return local_capture_failure(std::move(statuses).error().message);
  return std::move(statuses).value();
}

// Enough rows to a run that a thread's start is worth it; a few runs only,
// as the machine is shared.
constexpr std::size_t rows_per_run = 128;
constexpr std::size_t max_parallel_runs = 4;

// Puts the row of one calendar event with its capture's artifacts in
// `row`; false when the event gives no row.
bool event_row(meetings::capture::Pipeline& pipeline, GoogleCalendarEvent event, const std::string& meeting_id,
               std::optional<MeetingCaptureStatus> capture, const LocalNow& now, Meeting& row) {
  const MeetingRecordingState local_state =
      capture ? recording_state_for_capture(*capture) : MeetingRecordingState::idle;
  std::optional<Meeting> made = meeting_from_provider_event(provider_event_from_google_event(std::move(event)), now,
                                                            local_state, recording_lead_minutes);
  if (!made) return false;
  row = std::move(*made);
  // Without a capture there is nothing to project: the registry was asked
  // for every listed meeting with the scan.
  if (capture) project_existing_capture_artifacts(pipeline, row, meeting_id, std::move(capture));
  return true;
}

MeetingCalendarAccess connected_card(const connectors::google::GoogleConnectionsStatus& status) {
  MeetingCalendarAccess access;
  access.status = MeetingCalendarAccessStatus::connected;
  access.label = "Calendar connected";
  if (status.email) access.detail = fmt::format("Google Calendar sync is active for {}.", *status.email);
  return access;
}

}  // namespace

MeetingsListSettings default_meetings_list_settings() { return {google_calendar_events_url()}; }

MeetingsLoadResult<MeetingListResponse> list_meetings_for_state_at(AppState& state, meetings::capture::Pipeline& pipeline,
                                                                   const LocalNow& now,
                                                                   const MeetingsListSettings& settings) {
  StageTimer total;
  StageTimer stage;
  ListingCounts counts;
  connectors::google::GoogleConnectionsStatus status = TRY(load_google_status(state));
  counts.google_connections_status_ms = stage.lap();
  const GoogleConnectionTileState tile = calendar_tile_state(status);
  if (tile != GoogleConnectionTileState::connected) return calendar_connection_failure(std::move(status), tile);

  const std::string token = TRY(calendar_access_token(state));
  counts.google_connector_access_token_ms = stage.lap();

  platform::SharedJob<Result<CaptureScan>> scan(capture_scan(state, pipeline));
  auto fetched = fetch_calendar_events_from_url(settings.calendar_events_url, token, now, state.exit_token());
  counts.google_calendar_events_ms = stage.lap();
  Result<CaptureScan> scanned = scan.take();
  if (!fetched) return std::move(fetched).error();
  std::vector<GoogleCalendarEvent> events = std::move(fetched).value();
  counts.calendar_event_count = events.size();

  std::vector<std::string> meeting_ids(events.size());  // empty for an event without an id
  std::set<std::string> ids;
  for (std::size_t i = 0; i < events.size(); ++i)
    if (events[i].id) ids.insert(meeting_ids[i] = meeting_id_for_provider_event_id(*events[i].id));
  LocalCaptureStatuses captures = TRY(local_capture_statuses(pipeline, std::move(scanned), ids));
  counts.local_capture_artifacts_ms = stage.lap();
  counts.capture_status_count = captures.calendar.size();
  counts.ad_hoc_capture_status_count = captures.ad_hoc.size();

  // The first event of a meeting takes its capture (a node of the map, not
  // a copy); then the rows are built side by side in their final places,
  // each from its own event, and the events that gave none are closed up.
  std::vector<CaptureStatusMap::node_type> event_captures(events.size());
  for (std::size_t i = 0; i < events.size(); ++i)
    event_captures[i] = captures.calendar.extract(meeting_ids[i]);  // empty for an event without an id
  MeetingListResponse response;
  std::vector<Meeting>& rows = response.meetings;
  // Rows are large: a vector that grew would move every row each time.
  rows.reserve(events.size() + captures.ad_hoc.size());
  rows.resize(events.size());
  std::vector<char> made(events.size(), 0);
  platform::for_each_run(events.size(), rows_per_run, max_parallel_runs, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      if (!events[i].id) continue;
      std::optional<MeetingCaptureStatus> capture;
      if (event_captures[i]) capture = std::move(event_captures[i].mapped());
      made[i] = event_row(pipeline, std::move(events[i]), meeting_ids[i], std::move(capture), now, rows[i]);
    }
  });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!made[i]) continue;
    if (kept != i) rows[kept] = std::move(rows[i]);
    ++kept;
  }
  rows.resize(kept);
  append_ad_hoc_capture_meetings(pipeline, response.meetings, std::move(captures.ad_hoc), now);
  response.calendar_access = connected_card(status);
  response.updated_at = now.zone.format_rfc3339(now.instant);

  counts.meeting_count = response.meetings.size();
  counts.response_assembly_ms = stage.lap();
  counts.total_ms = total.lap();
  log_completed(counts);
  return response;
}

Result<MeetingListResponse> list_meetings_for_state(AppState& state, meetings::capture::Pipeline& pipeline,
                                                    const LocalNow& now, const MeetingsListSettings& settings) {
  auto listed = list_meetings_for_state_at(state, pipeline, now, settings);
  if (!listed) {
    std::optional<MeetingListResponse> card = meetings_response_for_failure(listed.error(), now);
    log_meetings_load_failure(listed.error(), card.has_value());
    if (card) return std::move(*card);
    return make_error(std::move(listed.error().message));
  }
  if (auto started = spawn_meeting_notification_sync(state, pipeline, listed->meetings); !started)
    platform::log::warn(list_log_target, "meeting notification sync scheduling failed after meeting projection",
                        {{"error", started.error().message}});
  if (auto started = spawn_meeting_recollection_sync(state, pipeline, listed->meetings); !started)
    platform::log::warn(list_log_target, "meeting recollection sync scheduling failed after meeting projection",
                        {{"error", started.error().message}});
  return std::move(*listed);
}

Result<MeetingListResponse> list_meetings_for_state(AppState& state, meetings::capture::Pipeline& pipeline) {
  return list_meetings_for_state(state, pipeline, LocalNow::current(), default_meetings_list_settings());
}

}  // namespace tarvik::desktop::meetings
