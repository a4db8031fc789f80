// The Meetings listing against loopback peers: the control plane (Google
// status and Calendar token) and a TLS peer as Google Calendar serving pages
// of 100 events, some with a completed local capture on disk (final notes
// written) and, at the large scale, captures that match no event. Two
// scales: 500 events with 50 captures, and 5,000 events with 2,000 captures
// (500 of them an event's). Printed after the table: the listing's own work
// (its time less the same requests sent bare) as a share of that waiting
// (target at most 0.5 at 500/50), and the own work at 5,000/2,000 against
// that at 500/50 (target at most 4), both over rounds of paired runs.
//
// Not part of the test suite: `make bench` runs it.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "calendar_pages.h"
#include "desktop/core/common/paths.h"
#include "desktop/connectors/shared/http_seams.h"
#include "desktop/core/app/app_state.h"
#include "desktop/meetings/capture/manifest.h"
#include "desktop/meetings/capture/pipeline.h"
#include "desktop/meetings/capture/private_files.h"
#include "desktop/meetings/screen/google_calendar.h"
#include "desktop/meetings/screen/list.h"
#include "json/json.h"
#include "median.h"
#include "paired_rounds.h"
#include "platform/files.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "platform/runtime.h"
#include "support/http_peer.h"

namespace tarvik::bench {
namespace {

namespace dm = desktop::meetings;

constexpr int rounds = 9;
// A listing's own work in a round is the median of this many pairs' differences.
constexpr int pairs_a_round = 15;

struct Scale {
  std::string name;  // also the Calendar token that selects its pages
  int pages = 0;
  int event_captures = 0;  // captures of the first events
  int other_captures = 0;  // captures of meetings that are no event
};

// Keeps the fields of the last completion record.
class CompletionSink final : public platform::log::Sink {
 public:
  void write(std::string_view line) noexcept override {
    if (line.find("Meetings list load completed") == std::string_view::npos) return;
    std::lock_guard lock(mutex_);
    last_ = std::string(line);
  }
  std::string last() const {
    std::lock_guard lock(mutex_);
    return last_;
  }
  double field_ms(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const std::string marker = std::string(key) + "=";
    const std::size_t at = last_.find(marker);
    return at == std::string::npos ? -1 : std::stod(last_.substr(at + marker.size()));
  }

 private:
  mutable std::mutex mutex_;
  std::string last_;
};

void write_capture(const std::filesystem::path& root, const std::string& capture_id, const std::string& meeting_id) {
  const auto output = desktop::meetings::capture::prepare_capture_output(root, capture_id).value();
  desktop::meetings::capture::CaptureStartedRecord started;
  started.capture_id = capture_id;
  started.meeting_id = meeting_id;
  started.started_at = "2025-01-01T11:00:00+00:00";
  (void)desktop::meetings::capture::append_manifest_record(output.manifest_path, started);
  desktop::meetings::capture::CaptureStoppedRecord stopped;
  stopped.capture_id = capture_id;
  stopped.meeting_id = meeting_id;
  stopped.stopped_at = "2025-01-01T11:45:00+00:00";
  (void)desktop::meetings::capture::append_manifest_record(output.manifest_path, stopped);
  dm::MeetingCaptureNotes notes;
  notes.capture_id = capture_id;
  notes.meeting_id = meeting_id;
  notes.generated_at = "2025-01-01T11:50:00Z";
  notes.summary = "Agreed on the release plan and who writes the notes.";
  notes.decisions = {"Ship on Friday", "Freeze on Wednesday"};
  (void)platform::write_file(output.notes_path, json::to_string(notes), 0600);
}

// One user's workspace and control plane at one scale.
struct Workspace {
  Scale scale;
  test_support::HttpPeer control_plane;
  platform::TempDir directory = platform::TempDir::create("meetings-bench-").value();
  desktop::AppState state{directory.path(), DesktopDistribution::employee};
  std::shared_ptr<desktop::meetings::capture::Pipeline> pipeline = std::make_shared<desktop::meetings::capture::Pipeline>();

  explicit Workspace(Scale chosen) : scale(std::move(chosen)) {
    control_plane.on("GET", "/v1/connectors/google/status",
                     test_support::reply_json(200, R"({"identity":"google-primary","email":"ada@example.com",)"
                                                   R"("clientConfigured":true,"products":[{"product":"calendar",)"
                                                   R"("state":"connected"}]})"));
    control_plane.on("GET", "/v1/connectors/google/access-token",
                     test_support::reply_json(200, R"({"accessToken":")" + scale.name + R"("})"));
    control_plane.on("POST", "/v2/notifications/meetings/sync",
                     test_support::reply_json(200, R"({"accepted_count":0,"suppressed_count":0,"skipped_count":0})"));
    (void)state.set_control_plane_base_url(control_plane.url(""));
    (void)state.store_auth_session({.access_token = "bench-token"});
    const auto root = desktop::paths::meeting_captures_dir(directory.path());
    for (int i = 0; i < scale.event_captures; ++i)
      write_capture(root, "cap-" + std::to_string(i),
                    dm::meeting_id_for_provider_event_id(
                        calendar_event_id(i / calendar_page_size, i % calendar_page_size)));
    for (int i = 0; i < scale.other_captures; ++i)
      write_capture(root, "other-" + std::to_string(i), dm::meeting_id_for_provider_event_id("gone-" + std::to_string(i)));
  }
};

struct Setting {
  test_support::HttpPeer calendar{test_support::PeerTls{{std::string(dm::screen::google_calendar_host)}}};
  desktop::connectors::ScopedConnectorHttpSeam seam{
      {calendar.ca_bundle_path(), {calendar.route(std::string(dm::screen::google_calendar_host), 443)}}};
  dm::LocalNow now{parse_rfc3339("2025-01-01T12:00:00Z").value(), TimeZone::utc()};
  std::shared_ptr<CompletionSink> sink = std::make_shared<CompletionSink>();
  Workspace small{{"small", 5, 50, 0}};
  Workspace large{{"large", 50, 500, 1500}};
  std::map<std::string, std::vector<std::string>> pages;  // by token

  Setting() {
    for (const Workspace* workspace : {&small, &large})
      for (int page = 0; page < workspace->scale.pages; ++page)
        pages[workspace->scale.name].push_back(calendar_page_body(page, workspace->scale.pages));
    calendar.on("GET", std::string(dm::screen::google_calendar_events_path), [this](const test_support::PeerRequest& request) {
      const std::string token = request.header("authorization").value_or("").substr(7);  // "Bearer "
      const std::size_t at = request.target.find("pageToken=p");
      const int page = at == std::string::npos ? 0 : std::atoi(request.target.c_str() + at + 11);
      return test_support::reply_json(200, pages.at(token).at(static_cast<std::size_t>(page)));
    });
    platform::log::set_sink(sink);
    platform::log::set_filter(platform::log::Filter::parse("info"));
  }

  std::size_t listing(Workspace& workspace) {
    auto listed = dm::screen::list_meetings_for_state(workspace.state, *workspace.pipeline, now,
                                              dm::screen::default_meetings_list_settings());
    if (!listed) return 0;
    const std::size_t rows = listed->meetings.size();
    // As the command does once the answer is written.
    dm::screen::release_meeting_listing(std::move(*listed));
    return rows;
  }

  // The same requests a listing waits for, sent bare over connections kept
  // from one round to the next, as the listing keeps its own.
  std::size_t bare_requests(const Workspace& workspace) const {
    const std::string base = workspace.control_plane.url("");
    static const platform::HttpClient plain(platform::HttpClientOptions{.timeout = std::chrono::seconds(20)});
    std::size_t bytes = plain.send(platform::HttpRequest::get(base + "/v1/connectors/google/status"))->bytes().size();
    bytes += plain.send(platform::HttpRequest::get(base + "/v1/connectors/google/access-token"))->bytes().size();
    static const platform::HttpClient google(
        desktop::connectors::connector_client_options({.timeout = std::chrono::seconds(20)}));
    for (int page = 0; page < workspace.scale.pages; ++page) {
      auto request = platform::HttpRequest::get(dm::screen::google_calendar_events_url());
      request.bearer_auth(workspace.scale.name);
      // The listing's query too: its longer request takes longer to send and read.
      request.query(dm::screen::calendar_window_query(now));
      if (page > 0) request.query({{"pageToken", "p" + std::to_string(page)}});
      bytes += google.send(request)->bytes().size();
    }
    return bytes;
  }
};

Setting& setting() {
  static Setting shared;
  return shared;
}

void BM_MeetingsListingSmall(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(setting().listing(setting().small));
}
BENCHMARK(BM_MeetingsListingSmall)->Unit(benchmark::kMillisecond);

void BM_BareRequestsSmall(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(setting().bare_requests(setting().small));
}
BENCHMARK(BM_BareRequestsSmall)->Unit(benchmark::kMillisecond);

void BM_MeetingsListingLarge(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(setting().listing(setting().large));
}
BENCHMARK(BM_MeetingsListingLarge)->Unit(benchmark::kMillisecond);

void BM_BareRequestsLarge(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(setting().bare_requests(setting().large));
}
BENCHMARK(BM_BareRequestsLarge)->Unit(benchmark::kMillisecond);

// Until what a listing left running has ended: its detached syncs, and the
// pools' jobs (the destruction of its answer among them). Nobody waits for
// them, so no run is timed while they take the processors from it; within
// the syncs' own time-out, should something never end.
void settle(const Workspace& workspace) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  const auto wait_until = [&](const auto& done) {
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  };
  const desktop::meetings::capture::Pipeline& pipeline = *workspace.pipeline;
  wait_until([&] { return !pipeline.notification_sync_in_flight && !pipeline.recollection_sync_in_flight; });
  // A job queued last has begun once every job queued before it has; then
  // each thread is back in the pool.
  for (platform::TaskPool* pool : {&platform::worker_pool(), &platform::blocking_pool()}) {
    auto begun = std::make_shared<std::atomic<bool>>(false);
    if (!pool->submit([begun] { *begun = true; })) continue;
    wait_until([&] { return begun->load(); });
    wait_until([&] { return pool->idle_count() == pool->thread_count(); });
  }
}

// One listing's own work and its network wait: over pairs of runs back to
// back (the listing first in every other pair), each run begun once the
// last one's detached work has ended, the median of its time less the bare
// requests', and the median of the bare requests' times.
//
// A stall of one page's request on a busy machine (milliseconds, against a
// page's 0.2) lands in one run of a pair and leaves the pairs' median; taken
// apart, the two sides' medians each keep some of it, and their difference
// at 5,000 events was mostly such stalls. And each side's time depends on
// what ran before it: bare requests after bare requests find the caches
// their small working set left, a listing after a listing those its
// predecessor's rows evicted. In pairs of alternating order each side runs
// after the other as often as after itself.
struct PairedRuns {
  double own_work = 0;  // seconds
  double wait = 0;      // seconds
};
PairedRuns paired_runs(Workspace& workspace) {
  const auto listing = [&] {
    const double seconds = median_seconds([&] { return setting().listing(workspace); }, 1);
    settle(workspace);
    return seconds;
  };
  const auto bare = [&] { return median_seconds([&] { return setting().bare_requests(workspace); }, 1); };
  std::vector<double> differences;
  std::vector<double> waits;
  for (int pair = 0; pair < pairs_a_round; ++pair) {
    if (pair % 2 == 0) {
      const double listed = listing();
      differences.push_back(listed - waits.emplace_back(bare()));
    } else {
      const double bare_time = waits.emplace_back(bare());
      differences.push_back(listing() - bare_time);
    }
  }
  return {median_of(differences), median_of(waits)};
}

}  // namespace
}  // namespace tarvik::bench

int main(int argc, char** argv) {
  using namespace tarvik::bench;
  benchmark::Initialize(&argc, argv);
  // The workspaces are written, and the first listing of each reads its
  // captures, before anything is timed: a benchmark's first iteration would
  // otherwise count the setting's writes (a second on a busy disk).
  Setting& s = setting();
  s.listing(s.small);
  s.listing(s.large);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::vector<double> own_share;
  for (int round = 0; round < rounds; ++round) {
    const PairedRuns small = paired_runs(s.small);
    own_share.push_back(small.own_work / small.wait);
  }
  const std::size_t small_rows = s.listing(s.small);
  std::printf("Meetings listing, 500 events, 50 captures: %zu rows, response_assembly_ms %.0f (budget 25), "
              "its completion record: %s\n",
              small_rows, s.sink->field_ms("response_assembly_ms"), s.sink->last().c_str());
  report_ratio({"list_meetings own work / its network wait, 500 events, 50 captures", 0.5, Better::lower}, own_share);
  const std::size_t large_rows = s.listing(s.large);
  std::printf("Meetings listing, 5,000 events, 2,000 captures: %zu rows, its completion record: %s\n", large_rows,
              s.sink->last().c_str());
  const auto growth = alternate_rounds(
      rounds, [&] { return paired_runs(s.large).own_work; }, [&] { return paired_runs(s.small).own_work; });
  report_ratio({"list_meetings own work, 5,000 events and 2,000 captures / 500 and 50", 4.0, Better::lower}, growth);
  // The listings' detached syncs use static schemas: they must end before
  // the statics are destroyed at exit.
  for (Workspace* workspace : {&s.small, &s.large})
    if (!workspace->pipeline->shut_down(std::chrono::seconds(30)))
      std::fprintf(stderr, "meetings bench: background tasks still running at exit\n");
}
