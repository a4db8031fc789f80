#include "desktop/meetings/screen/list.h"

#include <fmt/format.h>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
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
                                                                const Result<CaptureScan>& joined,
                                                                const meetings::runtime::MeetingIdViews& ids) {
  if (!joined)
    return local_capture_failure(fmt::format("local capture recovery task failed: {}", joined.error().message));
  if (!joined->scanned) return local_capture_failure(joined->scanned.error().message);
  auto statuses = local_capture_statuses_from_scan(pipeline, *joined->scanned, ids);
  if (!statuses) return local_capture_failure(std::move(statuses).error().message);
  return std::move(statuses).value();
}

// One page's events as rows, built while the next page is fetched: each
// event's meeting id (empty for an event without an id) and the row it gives
// without a local recording (none when it gives no row).
struct PageRows {
  std::vector<std::string> meeting_ids;
  std::vector<std::optional<CalendarRow>> rows;
};

PageRows page_rows(std::vector<GoogleCalendarEvent> events, const LocalNow& now) {
  PageRows page;
  page.meeting_ids.resize(events.size());
  page.rows.resize(events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (!events[i].id) continue;
    page.meeting_ids[i] = meeting_id_for_provider_event_id(*events[i].id);
    page.rows[i] = calendar_row_from_provider_event(provider_event_from_google_event(std::move(events[i])), now,
                                                    MeetingRecordingState::idle, recording_lead_minutes);
  }
  return page;
}

// Enough rows to a run that a thread's start is worth it; a few runs only,
// as the machine is shared.
constexpr std::size_t rows_per_run = 32;
constexpr std::size_t max_parallel_runs = 4;

// A row whose meeting has a capture: its recording state and artifacts.
struct CapturedRow {
  CalendarRow* row;
  const std::string* meeting_id;
  CaptureStatusMap::node_type capture;
};

void add_captures(meetings::capture::Pipeline& pipeline, std::vector<CapturedRow>& captured, const LocalNow& now) {
  platform::for_each_run(captured.size(), rows_per_run, max_parallel_runs, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      CalendarRow& row = *captured[i].row;
      MeetingCaptureStatus& capture = captured[i].capture.mapped();
      set_calendar_row_recording_state(row.meeting, row.timing, recording_state_for_capture(capture), now,
                                       recording_lead_minutes);
      project_existing_capture_artifacts(pipeline, row.meeting, *captured[i].meeting_id, std::move(capture));
    }
  });
}

// What a listing leaves behind once its rows are moved out: the pages, the
// scan and the statuses no row took.
struct Leftovers {
  std::deque<PageRows> pages;
  Result<CaptureScan> scanned;
  CaptureStatusMap untaken;
};

// Enough rows that destroying the leftovers takes longer than handing them
// to a thread.
constexpr std::size_t rows_worth_a_thread = 1000;

void drop_leftovers(Leftovers leftovers, std::size_t row_count) {
  if (row_count >= rows_worth_a_thread) platform::release_in_background(std::move(leftovers));
}

// Enough rows that destroying a listing takes longer than handing it to a
// thread (a row's frees are a few hundred nanoseconds).
constexpr std::size_t listed_rows_worth_a_thread = 100;

MeetingCalendarAccess connected_card(const connectors::google::GoogleConnectionsStatus& status) {
  MeetingCalendarAccess access;
  access.status = MeetingCalendarAccessStatus::connected;
  access.label = "Calendar connected";
  if (status.email) access.detail = fmt::format("Google Calendar sync is active for {}.", *status.email);
  return access;
}

}  // namespace

MeetingsListSettings default_meetings_list_settings() { return {google_calendar_events_url()}; }

MeetingsLoadResult<MeetingListing> list_meetings_for_state_at(AppState& state, meetings::capture::Pipeline& pipeline,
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
  std::deque<PageRows> pages;  // its elements stay in place as it grows
  auto fetched = fetch_calendar_event_pages(settings.calendar_events_url, token, now, state.exit_token(),
                                            [&pages, &now]() -> CalendarPageJob {
                                              return [&page = pages.emplace_back(), &now](auto events) {
                                                page = page_rows(std::move(events), now);
                                              };
                                            },
                                            &pipeline.calendar_client);
  counts.google_calendar_events_ms = stage.lap();
  Result<CaptureScan> scanned = scan.take();
  if (!fetched) return std::move(fetched).error();

  for (const PageRows& page : pages) counts.calendar_event_count += page.meeting_ids.size();
  // Views of the pages' ids, which outlive the statuses' load.
  meetings::runtime::MeetingIdViews ids;
  ids.reserve(counts.calendar_event_count);
  for (const PageRows& page : pages)
    for (const std::string& meeting_id : page.meeting_ids)
      if (!meeting_id.empty()) ids.insert(meeting_id);
  LocalCaptureStatuses captures = TRY(local_capture_statuses(pipeline, scanned, ids));
  counts.local_capture_artifacts_ms = stage.lap();
  counts.capture_status_count = captures.calendar.size();
  counts.ad_hoc_capture_status_count = captures.ad_hoc.size();

  // The first event of a meeting takes its capture (a node of the map, not
  // a copy); the rows with one get its state and artifacts side by side.
  std::vector<CapturedRow> captured;
  std::size_t row_count = 0;
  for (PageRows& page : pages)
    for (std::size_t i = 0; i < page.rows.size(); ++i) {
      if (page.meeting_ids[i].empty()) continue;
      CaptureStatusMap::node_type capture = captures.calendar.extract(page.meeting_ids[i]);
      if (!page.rows[i]) continue;
      ++row_count;
      if (capture) captured.push_back({&*page.rows[i], &page.meeting_ids[i], std::move(capture)});
    }
  add_captures(pipeline, captured, now);
  MeetingListing listing;
  MeetingListResponse& response = listing.response;
  std::vector<Meeting>& rows = response.meetings;
  // Rows are large: a vector that grew would move every row each time.
  rows.reserve(row_count + captures.ad_hoc.size());
  listing.syncs.facts.reserve(rows.capacity());
  // The syncs' inputs are copied as each row is moved, while it is at hand.
  for (PageRows& page : pages)
    for (std::optional<CalendarRow>& row : page.rows)
      if (row) {
        listing.syncs.add(row->meeting);
        rows.push_back(std::move(row->meeting));
      }
  append_ad_hoc_capture_meetings(pipeline, rows, std::move(captures.ad_hoc), now);
  for (std::size_t i = row_count; i < rows.size(); ++i) listing.syncs.add(rows[i]);
  response.calendar_access = connected_card(status);
  response.updated_at = now.zone.format_rfc3339(now.instant);

  counts.meeting_count = response.meetings.size();
  counts.response_assembly_ms = stage.lap();
  counts.total_ms = total.lap();
  log_completed(counts);
  drop_leftovers({std::move(pages), std::move(scanned), std::move(captures.calendar)}, row_count);
  return listing;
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
  spawn_meeting_listing_syncs(state, pipeline, std::move(listed->syncs));
  return std::move(listed->response);
}

Result<MeetingListResponse> list_meetings_for_state(AppState& state, meetings::capture::Pipeline& pipeline) {
  return list_meetings_for_state(state, pipeline, LocalNow::current(), default_meetings_list_settings());
}

void release_meeting_listing(MeetingListResponse response) {
  if (response.meetings.size() >= listed_rows_worth_a_thread) platform::release_in_background(std::move(response));
}

Result<json::RawValue> list_meetings_answer(AppState& state, meetings::capture::Pipeline& pipeline) {
  Result<MeetingListResponse> listed = list_meetings_for_state(state, pipeline);
  if (!listed) return std::move(listed).error();
  json::RawValue answer{json::to_string(*listed)};
  release_meeting_listing(std::move(*listed));
  return answer;
}

}  // namespace tarvik::desktop::meetings
