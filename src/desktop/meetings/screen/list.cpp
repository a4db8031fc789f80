#include "desktop/meetings/screen/list.h"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/unordered/unordered_flat_map.hpp>

#include "desktop/meetings/runtime/capture_statuses.h"
#include "desktop/meetings/screen/google_calendar.h"
#include "desktop/meetings/screen/google_provider.h"
#include "desktop/meetings/screen/load_state.h"
#include "desktop/meetings/screen/local_rows.h"
#include "desktop/meetings/screen/syncs.h"
#include "desktop/meetings/store/capture_rebuild.h"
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

// A few pages completed side by side at the end only, as the machine is
// shared.
constexpr std::size_t max_parallel_pages = 4;

// One page's events (or one part's, of a page read in parts) as rows, built
// while the next page is fetched: each event's meeting id (empty for an
// event without an id) and the row it gives without a local recording (none
// when it gives no row). Then, once the scan is in, the page is completed:
// its rows take their captures and the syncs' inputs are copied from them;
// last its rows' meetings are moved into the listing, in page order.
struct PageCapture {
  std::size_t index;                      // of the event in the page
  const MeetingCaptureStatus* recovered;  // the scan's status it took, when not the registry's
  std::optional<CalendarRow> before;      // its row without the capture (none: the event gives no row)
};
struct PageRows {
  std::vector<std::string> meeting_ids;
  std::vector<std::optional<CalendarRow>> rows;
  std::size_t number = 0;  // in page order
  bool completed = false;
  // The first event of each meeting of the page with a completed capture, in
  // page order (a later page's may still lose it to an earlier page's).
  std::vector<PageCapture> captures;
  MeetingListingSyncInputs syncs;
  bool syncs_stale = false;  // a row changed since they were copied
  std::size_t first_row = 0;  // in the listing, once moved there
};

// Built in the page's place (the job's), as rows are large to move.
void read_page_rows(PageRows& page, std::vector<GoogleCalendarEvent> events, const LocalNow& now) {
  const CalendarRowsNow rows_now(now);
  page.meeting_ids.resize(events.size());
  page.rows.resize(events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (!events[i].id) continue;
    page.meeting_ids[i] = meeting_id_for_provider_event_id(*events[i].id);
    build_calendar_row(page.rows[i], provider_event_from_google_event(std::move(events[i])), rows_now,
                       MeetingRecordingState::idle, recording_lead_minutes);
  }
}

// A row's recording state and artifacts from its meeting's capture.
void give_capture(meetings::capture::Pipeline& pipeline, Meeting& meeting, const CalendarRowTiming& timing,
                  std::string_view meeting_id, MeetingCaptureStatus capture, const LocalNow& now) {
  set_calendar_row_recording_state(meeting, timing, recording_state_for_capture(capture), now,
                                   recording_lead_minutes);
  project_existing_capture_artifacts(pipeline, meeting, meeting_id, std::move(capture));
}

// The page's captures and syncs' inputs. The rows change only once all is
// built, so that a page that fails (the registry) or throws is left as it
// was, to be completed again at the listing's end.
Status complete_page(meetings::capture::Pipeline& pipeline, PageRows& page,
                     const meetings::store::ScannedStatusIndex& index, const LocalNow& now) {
  auto found = TRY(meetings::runtime::completed_statuses_of_ids(pipeline, page.meeting_ids, index));
  std::vector<PageCapture> captures;
  captures.reserve(found.size());
  for (meetings::runtime::CompletedStatusOfId& one : found) {
    PageCapture& capture = captures.emplace_back(PageCapture{one.index, one.recovered, std::nullopt});
    if (const std::optional<CalendarRow>& row = page.rows[one.index]) {
      capture.before = *row;
      give_capture(pipeline, capture.before->meeting, row->timing, page.meeting_ids[one.index],
                   std::move(one.status), now);
    }
  }
  // The rows with a capture are in `before` until the swap below.
  MeetingListingSyncInputs syncs;
  syncs.facts.reserve(page.rows.size());
  auto next = captures.begin();
  for (std::size_t i = 0; i < page.rows.size(); ++i) {
    const bool taken = next != captures.end() && next->index == i;
    if (taken && next->before)
      syncs.add(next->before->meeting);
    else if (page.rows[i])
      syncs.add(page.rows[i]->meeting);
    if (taken) ++next;
  }
  for (PageCapture& capture : captures)
    if (capture.before) std::swap(*page.rows[capture.index], *capture.before);
  page.captures = std::move(captures);
  page.syncs = std::move(syncs);
  page.completed = true;
  return ok();
}

// A capture a page's event took.
struct TakenCapture {
  PageRows* page;
  PageCapture* capture;
};
using TakenCaptures = boost::unordered_flat_map<std::string_view, TakenCapture>;

// The listing's rows in page order: a page's meetings are moved there once
// it and every page before it are completed, by whoever completed the last
// of them. Telling of a page again is harmless.
class RowsInPageOrder {
 public:
  // `expected`: as many rows as the last listing had.
  RowsInPageOrder(std::vector<Meeting>& rows, std::size_t expected) : rows_(rows) { rows_.reserve(expected); }

  // Once every page is moved (the jobs ended): each meeting's first event's capture.
  TakenCaptures& taken() { return taken_; }

  void completed(PageRows& page) {
    const std::lock_guard lock(mutex_);
    if (completed_.size() <= page.number) completed_.resize(page.number + 1, nullptr);
    completed_[page.number] = &page;
    while (moved_ < completed_.size() && completed_[moved_]) {
      move_rows(*completed_[moved_]);
      ++moved_;
    }
  }

 private:
  void move_rows(PageRows& page) {
    std::size_t count = 0;
    for (const std::optional<CalendarRow>& row : page.rows) count += row.has_value();
    // Rows are large: a vector that grew would move every row each time
    // (under the lock the page jobs wait for), hence the reserve up front.
    if (rows_.capacity() < rows_.size() + count) rows_.reserve(std::max(2 * rows_.capacity(), rows_.size() + count));
    give_back_later_captures(page);
    page.first_row = rows_.size();
    for (std::optional<CalendarRow>& row : page.rows)
      if (row) rows_.push_back(std::move(row->meeting));
  }

  // The first event of a meeting takes its capture, across pages too: a
  // later page's event of a meeting an earlier page took gets its row back
  // without it.
  void give_back_later_captures(PageRows& page) {
    for (PageCapture& capture : page.captures) {
      const auto [taker, first] = taken_.try_emplace(page.meeting_ids[capture.index], TakenCapture{&page, &capture});
      if (first || taker->second.capture == &capture || !capture.before) continue;
      *page.rows[capture.index] = std::move(*capture.before);
      capture.before.reset();
      page.syncs_stale = true;
    }
  }

  std::mutex mutex_;
  std::vector<Meeting>& rows_;            // guarded by mutex_
  std::vector<PageRows*> completed_;      // by number; guarded by mutex_
  std::size_t moved_ = 0;                 // pages moved; guarded by mutex_
  TakenCaptures taken_;                   // guarded by mutex_
};

// On a pool thread: a page that cannot be completed there is at the end.
void try_complete_page(meetings::capture::Pipeline& pipeline, PageRows& page,
                       const meetings::store::ScannedStatusIndex& index, RowsInPageOrder& rows,
                       const LocalNow& now) noexcept {
  try {
    if (complete_page(pipeline, page, index, now)) rows.completed(page);
  } catch (...) {
  }
}

// The most pool threads the scan's job asks to complete the pages that
// waited for it.
constexpr std::size_t max_page_helpers = 3;

// Where the page jobs meet the scan's: a page read before the scan is in
// waits for it, and the scan's job completes it; one read after completes
// itself. Both jobs refer to it, and to the pages: it outlives them.
class ScanRendezvous {
 public:
  ScanRendezvous(meetings::capture::Pipeline& pipeline, RowsInPageOrder& rows, const LocalNow& now)
      : pipeline_(pipeline), rows_(rows), now_(now) {}

  // By a page's job, once its rows are built.
  void page_read(PageRows& page) {
    const meetings::store::ScannedStatusIndex* index = nullptr;
    {
      const std::lock_guard lock(mutex_);
      if (!scan_in_) {
        waiting_.push_back(&page);
        return;
      }
      if (index_) index = &*index_;
    }
    if (index) try_complete_page(pipeline_, page, *index, rows_, now_);
  }

  // By the scan's job, once it is in (none: it failed).
  void scan_in(const std::vector<meetings::store::ScannedDirectory>* scanned) noexcept {
    std::vector<PageRows*> waiting;
    {
      const std::lock_guard lock(mutex_);
      try {
        if (scanned) index_ = meetings::store::scanned_status_index(*scanned);
      } catch (...) {
        index_.reset();  // built at the end
      }
      scan_in_ = true;
      waiting.swap(waiting_);
    }
    // Side by side: the first pages, read while the scan ran, are where a
    // long listing's captures are most often, and later pages wait on them
    // for their place in the listing.
    if (index_ && !waiting.empty())
      platform::for_each_claimed(waiting.size(), std::min(waiting.size() - 1, max_page_helpers), [&](std::size_t i) {
        try_complete_page(pipeline_, *waiting[i], *index_, rows_, now_);
      });
  }

  // After both jobs: the index, built here when the scan's job could not.
  const meetings::store::ScannedStatusIndex& index(const std::vector<meetings::store::ScannedDirectory>& scanned) {
    if (!index_) index_ = meetings::store::scanned_status_index(scanned);
    return *index_;
  }

 private:
  meetings::capture::Pipeline& pipeline_;
  RowsInPageOrder& rows_;
  const LocalNow& now_;
  std::mutex mutex_;
  bool scan_in_ = false;            // guarded by mutex_
  std::vector<PageRows*> waiting_;  // guarded by mutex_
  // Written under mutex_ before scan_in_, then only read.
  std::optional<meetings::store::ScannedStatusIndex> index_;
};

// The scan's answer inside the task's, so that a task that could not be
// joined is told apart from the scan's own failure.
struct CaptureScan {
  Result<std::vector<meetings::store::ScannedDirectory>> scanned;
  // Of the ad hoc meetings, read here beside the pages: looking through
  // every directory found took 50-140 us at the end of a listing of 2,000.
  std::map<std::string, MeetingCaptureStatus> of_ad_hoc_prefix;
};

// The capture directories, read on the blocking pool while the calendar is
// fetched (or after it, by the listing itself, when no thread began), then
// the pages read by then completed; the job refers to the pipeline and the
// rendezvous, and is taken before the listing returns on every path. An
// exception is the task's failure, as a task's would be.
std::function<Result<CaptureScan>()> capture_scan(AppState& state, meetings::capture::Pipeline& pipeline,
                                                  ScanRendezvous& rendezvous) {
  return [&pipeline, &rendezvous, output = state.output_dir()]() -> Result<CaptureScan> {
    try {
      CaptureScan scan{meetings::runtime::scan_capture_directories_in_workspace(pipeline, output), {}};
      if (scan.scanned)
        scan.of_ad_hoc_prefix = meetings::runtime::scanned_statuses_of_prefix(*scan.scanned, ad_hoc_meeting_id_prefix);
      rendezvous.scan_in(scan.scanned ? &*scan.scanned : nullptr);
      return scan;
    } catch (const std::exception& e) {
      rendezvous.scan_in(nullptr);
      return make_error(e.what());
    }
  };
}

const std::vector<meetings::store::ScannedDirectory>* scan_of(const Result<CaptureScan>& joined) {
  return joined && joined->scanned ? &*joined->scanned : nullptr;
}

MeetingsLoadFailure scan_failure(const Result<CaptureScan>& joined) {
  if (!joined)
    return local_capture_failure(fmt::format("local capture recovery task failed: {}", joined.error().message));
  return local_capture_failure(joined->scanned.error().message);
}

// The pages no job completed (the scan's job did not run, or a page
// failed), completed side by side; the first failure in page order. Then
// every page's rows are in the listing.
MeetingsLoadResult<void> complete_pages(meetings::capture::Pipeline& pipeline, std::deque<PageRows>& pages,
                                        const meetings::store::ScannedStatusIndex& index, RowsInPageOrder& rows,
                                        const LocalNow& now) {
  std::vector<PageRows*> left;
  for (PageRows& page : pages)
    if (!page.completed) left.push_back(&page);
  std::vector<Status> outcomes(left.size(), ok());
  platform::for_each_run(left.size(), 1, max_parallel_pages, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) outcomes[i] = complete_page(pipeline, *left[i], index, now);
  });
  for (Status& outcome : outcomes)
    if (!outcome) return local_capture_failure(std::move(outcome).error().message);
  // Again for every page: one whose rows could not be moved on its thread
  // is moved now.
  for (PageRows& page : pages) rows.completed(page);
  return {};
}

// The listed meeting of a page's event with a row.
Meeting& listed_row(std::vector<Meeting>& rows, const PageRows& page, std::size_t index) {
  std::size_t at = page.first_row;
  for (std::size_t i = 0; i < index; ++i) at += page.rows[i].has_value();
  return rows[at];
}

// The row of a taken capture without it.
void drop_capture(std::vector<Meeting>& rows, TakenCapture taken) {
  if (!taken.capture->before) return;
  listed_row(rows, *taken.page, taken.capture->index) = std::move(taken.capture->before->meeting);
  taken.capture->before.reset();
  taken.page->syncs_stale = true;
}

void give_capture_again(meetings::capture::Pipeline& pipeline, std::vector<Meeting>& rows, TakenCapture taken,
                        MeetingCaptureStatus capture, const LocalNow& now) {
  if (!taken.capture->before) return;
  drop_capture(rows, taken);
  const PageRows& page = *taken.page;
  const std::size_t index = taken.capture->index;
  give_capture(pipeline, listed_row(rows, page, index), page.rows[index]->timing, page.meeting_ids[index],
               std::move(capture), now);
}

// The active capture, refreshed at the end as it can change at any moment,
// wins over the completed status the first event of its meeting took, and
// goes to that event when none did. Whether its meeting is listed.
bool give_active_capture(meetings::capture::Pipeline& pipeline, std::deque<PageRows>& pages,
                         std::vector<Meeting>& rows, const TakenCaptures& taken, MeetingCaptureStatus active,
                         const LocalNow& now) {
  if (auto found = taken.find(std::string_view(active.meeting_id)); found != taken.end()) {
    give_capture_again(pipeline, rows, found->second, std::move(active), now);
    return true;
  }
  for (PageRows& page : pages)
    for (std::size_t i = 0; i < page.meeting_ids.size(); ++i) {
      if (page.meeting_ids[i] != active.meeting_id) continue;
      if (const std::optional<CalendarRow>& row = page.rows[i]) {
        give_capture(pipeline, listed_row(rows, page, i), row->timing, page.meeting_ids[i], std::move(active), now);
        page.syncs_stale = true;
      }
      return true;
    }
  return false;
}

// What a listing leaves behind once its rows are moved out: the pages (with
// the rows as they were before their captures) and the scan.
struct Leftovers {
  std::deque<PageRows> pages;
  Result<CaptureScan> scanned;
};

// Enough rows that destroying a listing, or what it leaves behind, takes
// longer than handing it to a thread (a row's frees are a few hundred
// nanoseconds).
constexpr std::size_t rows_worth_a_thread = 100;

void drop_leftovers(Leftovers leftovers, std::size_t row_count) {
  if (row_count >= rows_worth_a_thread) platform::release_in_background(std::move(leftovers));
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

  // The rows, the pages and the rendezvous outlive the jobs that refer to them.
  MeetingListing listing;
  MeetingListResponse& response = listing.response;
  std::vector<Meeting>& rows = response.meetings;
  std::deque<PageRows> pages;  // its elements stay in place as it grows
  RowsInPageOrder rows_in_order(rows, pipeline.listed_rows.load(std::memory_order_relaxed));
  ScanRendezvous rendezvous(pipeline, rows_in_order, now);
  platform::SharedJob<Result<CaptureScan>> scan(capture_scan(state, pipeline, rendezvous));
  auto fetched = fetch_calendar_event_pages(
      settings.calendar_events_url, token, now, state.exit_token(),
      [&pages, &rendezvous, &now]() -> CalendarPageJob {
        PageRows& page = pages.emplace_back();
        return [&page, number = pages.size() - 1, &rendezvous, &now](auto events) {
          read_page_rows(page, std::move(events), now);
          page.number = number;
          rendezvous.page_read(page);
        };
      },
      &pipeline.calendar_client);
  counts.google_calendar_events_ms = stage.lap();
  Result<CaptureScan> scanned = scan.take();
  if (!fetched) return std::move(fetched).error();
  const std::vector<meetings::store::ScannedDirectory>* scan_found = scan_of(scanned);
  if (!scan_found) return scan_failure(scanned);

  for (const PageRows& page : pages) counts.calendar_event_count += page.meeting_ids.size();
  TRY(complete_pages(pipeline, pages, rendezvous.index(*scan_found), rows_in_order, now));
  const std::size_t row_count = rows.size();
  TakenCaptures& taken = rows_in_order.taken();
  std::vector<meetings::runtime::RecoveredStatus> recovered;
  std::vector<TakenCapture> recovered_by;
  for (const auto& [meeting_id, capture] : taken)
    if (capture.capture->recovered) {
      recovered.push_back({meeting_id, capture.capture->recovered});
      recovered_by.push_back(capture);
    }
  auto ended = meetings::runtime::end_listed_statuses(pipeline, recovered, ad_hoc_meeting_id_prefix,
                                                     std::move(scanned->of_ad_hoc_prefix));
  if (!ended) return local_capture_failure(std::move(ended).error().message);
  // The registry's entries win over the scan's, the active capture over both.
  for (std::size_t i = 0; i < recovered_by.size(); ++i)
    if (auto& known = ended->known_meanwhile[i])
      give_capture_again(pipeline, rows, recovered_by[i], std::move(*known), now);
  counts.capture_status_count = taken.size();
  if (ended->active) {
    const bool active_taken = taken.contains(std::string_view(ended->active->meeting_id));
    if (give_active_capture(pipeline, pages, rows, taken, std::move(*ended->active), now) && !active_taken)
      ++counts.capture_status_count;
  }
  counts.local_capture_artifacts_ms = stage.lap();
  counts.ad_hoc_capture_status_count = ended->of_prefix.size();

  // The syncs' inputs of a page whose rows changed since it was completed
  // are copied again.
  for (PageRows& page : pages) {
    if (!page.syncs_stale) {
      listing.syncs.append(std::move(page.syncs));
      continue;
    }
    std::size_t page_row_count = 0;
    for (const std::optional<CalendarRow>& row : page.rows) page_row_count += row.has_value();
    for (std::size_t i = page.first_row; i < page.first_row + page_row_count; ++i) listing.syncs.add(rows[i]);
  }
  rows.reserve(rows.size() + ended->of_prefix.size());
  append_ad_hoc_capture_meetings(pipeline, rows, std::move(ended->of_prefix), now);
  pipeline.listed_rows.store(rows.size(), std::memory_order_relaxed);
  for (std::size_t i = row_count; i < rows.size(); ++i) listing.syncs.add(rows[i]);
  response.calendar_access = connected_card(status);
  response.updated_at = now.zone.format_rfc3339(now.instant);

  counts.meeting_count = response.meetings.size();
  counts.response_assembly_ms = stage.lap();
  counts.total_ms = total.lap();
  log_completed(counts);
  drop_leftovers({std::move(pages), std::move(scanned)}, row_count);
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
  if (response.meetings.size() >= rows_worth_a_thread) platform::release_in_background(std::move(response));
}

Result<json::RawValue> list_meetings_answer(AppState& state, meetings::capture::Pipeline& pipeline) {
  Result<MeetingListResponse> listed = list_meetings_for_state(state, pipeline);
  if (!listed) return std::move(listed).error();
  json::RawValue answer{json::to_string(*listed)};
  release_meeting_listing(std::move(*listed));
  return answer;
}

}  // namespace tarvik::desktop::meetings
