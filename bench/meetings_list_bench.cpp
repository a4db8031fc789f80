// One Meetings listing against loopback peers: the control plane (Google
// status and Calendar token) and a TLS peer as Google Calendar serving 5
// pages of 100 events, 50 of them with a completed local capture on disk
// (final notes written). Printed after the table: the listing's
// response_assembly_ms (budget 25 ms) and its own work, the listing's time
// less the same requests sent bare, as a share of that waiting (budget 25%).
//
// Not part of the test suite: `make bench` runs it.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/common/paths.h"
#include "desktop/connectors/http_seams.h"
#include "desktop/core/app_state.h"
#include "desktop/meeting_capture/manifest.h"
#include "desktop/meeting_capture/pipeline.h"
#include "desktop/meeting_capture/private_files.h"
#include "desktop/meetings/google_calendar.h"
#include "desktop/meetings/list.h"
#include "json/json.h"
#include "median.h"
#include "platform/files.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "support/http_peer.h"

namespace tarvik::bench {
namespace {

namespace dm = desktop::meetings;

constexpr int page_count = 5;
constexpr int page_size = 100;
constexpr int capture_count = 50;

std::string event_id(int page, int index) { return "ev-" + std::to_string(page) + "-" + std::to_string(index); }

std::string page_body(int page) {
  std::string body = R"({"items":[)";
  for (int i = 0; i < page_size; ++i) {
    if (i > 0) body += ',';
    body += R"({"id":")" + event_id(page, i) +
            R"(","summary":"Weekly sync","start":{"dateTime":"2025-01-01T11:00:00Z"},)"
            R"("end":{"dateTime":"2025-01-01T11:45:00Z"},"attendees":[{"email":"ada@example.com","self":true},)"
            R"({"email":"grace@example.com","displayName":"Grace"}],"hangoutLink":"https://meet.example/x"})";
  }
  body += "]";
  if (page + 1 < page_count) body += R"(,"nextPageToken":"p)" + std::to_string(page + 1) + "\"";
  return body + "}";
}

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

struct Setting {
  test_support::HttpPeer control_plane;
  test_support::HttpPeer calendar{test_support::PeerTls{{std::string(dm::google_calendar_host)}}};
  desktop::connectors::ScopedConnectorHttpSeam seam{
      {calendar.ca_bundle_path(), {calendar.route(std::string(dm::google_calendar_host), 443)}}};
  platform::TempDir workspace = platform::TempDir::create("meetings-bench-").value();
  desktop::AppState state{workspace.path(), DesktopDistribution::employee};
  std::shared_ptr<desktop::meeting_capture::Pipeline> pipeline_owner =
      std::make_shared<desktop::meeting_capture::Pipeline>();
  desktop::meeting_capture::Pipeline& pipeline = *pipeline_owner;
  dm::LocalNow now{parse_rfc3339("2025-01-01T12:00:00Z").value(), TimeZone::utc()};
  std::shared_ptr<CompletionSink> sink = std::make_shared<CompletionSink>();
  std::vector<std::string> pages;

  Setting() {
    for (int page = 0; page < page_count; ++page) pages.push_back(page_body(page));
    control_plane.on("GET", "/v1/connectors/google/status",
                     test_support::reply_json(200, R"({"identity":"google-primary","email":"ada@example.com",)"
                                                   R"("clientConfigured":true,"products":[{"product":"calendar",)"
                                                   R"("state":"connected"}]})"));
    control_plane.on("GET", "/v1/connectors/google/access-token",
                     test_support::reply_json(200, R"({"accessToken":"cal-token"})"));
    control_plane.on("POST", "/v2/notifications/meetings/sync",
                     test_support::reply_json(200, R"({"accepted_count":0,"suppressed_count":0,"skipped_count":0})"));
    calendar.on("GET", std::string(dm::google_calendar_events_path), [this](const test_support::PeerRequest& request) {
      const std::size_t at = request.target.find("pageToken=p");
      const int page = at == std::string::npos ? 0 : request.target[at + 11] - '0';
      return test_support::reply_json(200, pages[static_cast<std::size_t>(page)]);
    });
    (void)state.set_control_plane_base_url(control_plane.url(""));
    (void)state.store_auth_session({.access_token = "bench-token"});
    write_captures();
    platform::log::set_sink(sink);
    platform::log::set_filter(platform::log::Filter::parse("info"));
  }

  void write_captures() {
    const auto root = desktop::paths::meeting_captures_dir(workspace.path());
    for (int i = 0; i < capture_count; ++i) {
      const std::string meeting_id = dm::meeting_id_for_provider_event_id(event_id(i / page_size, i % page_size));
      const std::string capture_id = "cap-" + std::to_string(i);
      const auto output = desktop::meeting_capture::prepare_capture_output(root, capture_id).value();
      desktop::meeting_capture::CaptureStartedRecord started;
      started.capture_id = capture_id;
      started.meeting_id = meeting_id;
      started.started_at = "2025-01-01T11:00:00+00:00";
      (void)desktop::meeting_capture::append_manifest_record(output.manifest_path, started);
      desktop::meeting_capture::CaptureStoppedRecord stopped;
      stopped.capture_id = capture_id;
      stopped.meeting_id = meeting_id;
      stopped.stopped_at = "2025-01-01T11:45:00+00:00";
      (void)desktop::meeting_capture::append_manifest_record(output.manifest_path, stopped);
      dm::MeetingCaptureNotes notes;
      notes.capture_id = capture_id;
      notes.meeting_id = meeting_id;
      notes.generated_at = "2025-01-01T11:50:00Z";
      notes.summary = "Agreed on the release plan and who writes the notes.";
      notes.decisions = {"Ship on Friday", "Freeze on Wednesday"};
      (void)platform::write_file(output.notes_path, json::to_string(notes), 0600);
    }
  }

  std::size_t listing() {
    auto listed = dm::list_meetings_for_state(state, pipeline, now, dm::default_meetings_list_settings());
    return listed ? listed->meetings.size() : 0;
  }

  // The same requests a listing waits for, sent bare.
  std::size_t bare_requests() const {
    const std::string base = control_plane.url("");
    const platform::HttpClient plain(platform::HttpClientOptions{.timeout = std::chrono::seconds(20)});
    std::size_t bytes = plain.send(platform::HttpRequest::get(base + "/v1/connectors/google/status"))->bytes().size();
    bytes += plain.send(platform::HttpRequest::get(base + "/v1/connectors/google/access-token"))->bytes().size();
    const platform::HttpClient google(
        desktop::connectors::connector_client_options({.timeout = std::chrono::seconds(20)}));
    for (int page = 0; page < page_count; ++page) {
      auto request = platform::HttpRequest::get(dm::google_calendar_events_url());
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

void BM_MeetingsListing(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(setting().listing());
}
BENCHMARK(BM_MeetingsListing)->Unit(benchmark::kMillisecond);

void BM_BareRequests(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(setting().bare_requests());
}
BENCHMARK(BM_BareRequests)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvik::bench

int main(int argc, char** argv) {
  using namespace tarvik::bench;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double listing = median_seconds([] { return setting().listing(); }, 21);
  const double assembly = setting().sink->field_ms("response_assembly_ms");
  const double waiting = median_seconds([] { return setting().bare_requests(); }, 21);
  std::printf("Meetings listing, %d pages of %d events, %d completed captures: %zu rows, listing %.2f ms, "
              "response_assembly_ms %.0f (budget 25), bare requests %.2f ms; own work %.1f%% of the waiting "
              "(budget 25%%)\n",
              page_count, page_size, capture_count, setting().listing(), listing * 1e3, assembly, waiting * 1e3,
              100.0 * (listing - waiting) / waiting);
  std::printf("last completion record: %s", setting().sink->last().c_str());
}
