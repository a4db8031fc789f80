// get_task_run on a run with 5,000 events (about 1 MiB) against the local
// test peer: the whole command, and its codec alone (decoding the reply and
// writing the record for the front end). Printed after the table: the
// codec's share of the loopback round trip that carries the reply, whose
// budget is 10%.
//
// Not part of the test suite: `make bench` runs it.

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "desktop/app/commands/command_table.h"
#include "desktop/core/app/app_state.h"
#include "desktop/core/app/events.h"
#include "desktop/core/app/router.h"
#include "desktop/console/scheduled_tasks/records.h"
#include "json/json.h"
#include "median.h"
#include "support/http_peer.h"

namespace tarvik::bench {
namespace {

using desktop::console::scheduled_tasks::NativeTaskRunDetailResponse;

constexpr int event_count = 5000;

// The raw string literals keep their backslashes, so each *_json field reaches the decoder as a
// string holding escaped JSON, not as a nested object.
std::string run_detail_body() {
  std::string task =
      R"({"id":"task-0a1b2c3d","owner_principal_id":"principal-1","tenant_id":"tenant-1","title":"Morning digest",)"
      R"("instruction":"Summarise the overnight mail","status":"enabled","risk_class":"draft_output",)"
      R"("origin_channel":"chat","execution_plan_json":"{\"steps\":[]}","tool_scope_json":"[]",)"
      R"("context_policy_json":"{}","output_policy_json":"{}","approval_policy_json":"{}",)"
      R"("delivery_policy_json":"{}","created_at":"2026-12-01T09:00:00Z","updated_at":"2026-12-01T09:00:00Z"})";
  std::string run =
      R"({"id":"run-1","task_id":"task-0a1b2c3d","trigger_kind":"manual","status":"done","input_snapshot_json":"{}",)"
      R"("artifact_refs_json":"[]","delivery_status":"delivered","created_at":"2026-12-01T09:00:00Z",)"
      R"("updated_at":"2026-12-01T09:05:00Z"})";
  std::string body = R"({"task":{"task":)" + task + R"(,"schedules":[]},"run":)" + run + R"(,"events":[)";
  for (int i = 0; i < event_count; ++i) {
    // A comma goes before every event but the first: 5,000 events get ids 0 to 4999 and 4,999
    // commas, which keeps the array valid JSON.
    if (i > 0) body += ',';
    body += R"({"id":)" + std::to_string(i) +
            R"(,"run_id":"run-1","event_kind":"tool_call_completed","payload_json":"{\"tool\":\"mail.search\",)"
            R"(\"query\":\"from:team newer_than:1d\",\"results\":12,\"elapsed_ms\":184,\"note\":\"first page )"
            R"(of results, the rest fetched on demand\"}","created_at":"2026-12-01T09:00:01.123456Z"})";
  }
  return body + R"(],"deliveries":[]})";
}

// Built on the first call and kept for the process, so the peer's reply, the codec passes and the
// byte counts all use the same text.
const std::string& body() {
  static const std::string text = run_detail_body();
  return text;
}

// A reply that does not decode gives an empty string instead of ending the run.
std::string codec_pass() {
  auto decoded = json::from_text<NativeTaskRunDetailResponse>(body());
  return decoded ? json::to_string(*decoded) : std::string();
}

// The router is built from state and events, so it must stay declared after them; members are
// destroyed in reverse order, the router first.
struct Setting {
  test_support::HttpPeer peer;
  desktop::RecordingEventSink events;
  desktop::AppState state{"/out", DesktopDistribution::local_dev};
  desktop::Router router{desktop::application_commands(), {state, events}};

  Setting() {
    peer.on("GET", "/v2/task-runs/run-1", test_support::reply_json(200, body()));
    (void)state.set_control_plane_base_url(peer.url(""));
    (void)state.store_auth_session({.access_token = "bench-token"});
  }
  // Runs before any member is destroyed, so the peer, the sink and the state still exist while the
  // router stops.
  ~Setting() { router.shut_down(); }

  std::string get_task_run() {
    // Shared because a promise cannot be copied: holding it by pointer keeps the callback copyable
    // and the promise alive for as long as the callback is.
    auto answer = std::make_shared<std::promise<std::string>>();
    auto future = answer->get_future();
    router.dispatch("get_task_run", *json::parse(R"({"runId":"run-1"})"),
                    [answer](bool, std::string json) { answer->set_value(std::move(json)); });
    // Blocks until the callback has run, which makes the dispatch synchronous and puts the whole
    // command inside the caller's timing. The callback has to run exactly once: without it this
    // waits forever, and a second set_value would throw. Its bool is ignored, so an error's text
    // is returned like a result.
    return future.get();
  }
};

Setting& setting() {
  static Setting shared;
  return shared;
}

void BM_TaskRunCodec(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(codec_pass());
  // Counts the reply's size once per iteration, not the record written from it; the command
  // benchmark counts the same way, so the two rates compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body().size()));
}
BENCHMARK(BM_TaskRunCodec)->Unit(benchmark::kMillisecond);

void BM_GetTaskRunCommand(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(setting().get_task_run());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body().size()));
}
BENCHMARK(BM_GetTaskRunCommand)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvik::bench

int main(int argc, char** argv) {
  using namespace tarvik::bench;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double codec = median_seconds(codec_pass, 21);
  const double command = median_seconds([] { return setting().get_task_run(); }, 21);
  // Derived, not timed: whatever the command spends outside one codec pass counts as round trip.
  // With a command of 12 ms and a codec of 1 ms it is 11 ms, and the share printed below is 1/11,
  // or 9.1%, not 1/12.
  const double round_trip = command - codec;
  std::printf("get_task_run, %d events, %.2f MiB: command %.2f ms, codec %.2f ms, round trip %.2f ms; "
              "codec share of the round trip %.1f%% (budget 10%%)\n",
              event_count, static_cast<double>(body().size()) / (1 << 20), command * 1e3, codec * 1e3,
              round_trip * 1e3, 100.0 * codec / round_trip);
}
