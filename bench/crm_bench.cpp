// A CRM page of 500 records (the four kinds mixed, as crm_list_records
// answers them) against the loopback round trip that carries it: the bare
// fetch of the reply from the local test peer, the page's decode and its
// write for the front end, and the whole command through the router (a new
// client and connection a call, as every control-plane call makes).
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
#include "desktop/console/crm/records.h"
#include "json/json.h"
#include "median.h"
#include "platform/http_client.h"
#include "support/http_peer.h"

namespace tarvik::bench {
namespace {

using namespace desktop::console::crm;

// Builds one JSON page of mixed CRM records and times four things on it: a plain fetch over
// loopback, the decode into a typed page, the write back to text, and the whole crm_list_records
// command. The text is made once and shared, so the peer's reply, the decoder's input and the byte
// counts all refer to the same bytes. One lazily built setting holds the peer, the router and the
// plain client. The benchmark library's table is printed first; main then takes its own medians
// and prints the ratios.
constexpr int record_count = 500;

// The tag last, as a server that appends it would send it: the union's
// slower path.
std::string record(int i) {
  const std::string n = std::to_string(i);
  // The remainder picks the kind, so 500 records give 125 of each, interlocked as company, person,
  // opportunity, activity.
  switch (i % 4) {
    case 0:
      return R"({"id":"company-)" + n + R"(","name":"Company )" + n + R"( Holdings","domain_name":"company-)" + n +
             R"(.example","status":"customer","record_kind":"company"})";
    case 1:
      return R"({"id":"person-)" + n + R"(","display_name":"Person )" + n + R"(","email_addresses":["p)" + n +
             R"(@company.example","p)" + n + R"(.private@mail.example"],"company_id":"company-)" + n +
             R"(","job_title":"Head of Procurement","record_kind":"person"})";
    case 2:
      // The amount varies with the index: record 2 carries 125002 minor units, record 6 carries
      // 125006.
      return R"({"id":"opportunity-)" + n + R"(","company_id":"company-)" + n + R"(","name":"Renewal )" + n +
             R"(","stage":"proposal","value":{"minor_units":)" + std::to_string(125000 + i) +
             R"(,"currency_code":"EUR"},"record_kind":"opportunity"})";
    default:
      return R"({"id":"activity-)" + n + R"(","company_id":"company-)" + n + R"(","person_ids":["person-)" + n +
             R"("],"kind":"email","occurred_at":"2026-12-18T16:00:00.250+01:00","safe_summary":"Asked for an )"
             R"(updated quote covering the second site and a longer support term","record_kind":"activity"})";
  }
}

std::string page_body() {
  std::string body = R"({"records":[)";
  // The comma goes before every record but the first, so the array has no trailing comma.
  for (int i = 0; i < record_count; ++i) body += (i > 0 ? "," : "") + record(i);
  return body + R"(],"next_cursor":"cursor-500","supported":true})";
}

// The static is filled on the first call and lives to the end of the program, so callers may keep
// the reference.
const std::string& body() {
  static const std::string text = page_body();
  return text;
}

// Member order matters: the router is built from references to state and events, so both must be
// declared before it. Destruction runs in reverse and takes the router down first.
struct Setting {
  test_support::HttpPeer peer;
  desktop::RecordingEventSink events;
  desktop::AppState state{"/out", DesktopDistribution::local_dev};
  desktop::Router router{desktop::application_commands(), {state, events}};
  platform::HttpClient client = platform::HttpClient::with_timeout(std::chrono::seconds(30));

  Setting() {
    // The route is registered before the state learns the peer's address, so no command can reach
    // the peer without a reply in place.
    peer.on("GET", "/v1/crm/records", test_support::reply_json(200, body()));
    (void)state.set_control_plane_base_url(peer.url(""));
    (void)state.store_auth_session({.access_token = "bench-token"});
  }
  // Runs before any member is destroyed, while the state, the events and the peer still exist.
  ~Setting() { router.shut_down(); }

  // Gives the reply's size, or 0 when the fetch fails.
  std::size_t bare_round_trip() {
    auto response = client.send(platform::HttpRequest::get(peer.url("/v1/crm/records?kind=company")));
    return response ? response->bytes().size() : 0;
  }

  std::string list_records() {
    // Shared because the callback may outlive this frame and because a promise cannot be copied.
    auto answer = std::make_shared<std::promise<std::string>>();
    auto future = answer->get_future();
    router.dispatch("crm_list_records", *json::parse(R"({"recordKind":"company","limit":500})"),
                    [answer](bool, std::string json) { answer->set_value(std::move(json)); });
    // Blocks until the callback has run. Its bool is dropped, so the text comes back whatever the
    // bool says.
    return future.get();
  }
};

Setting& setting() {
  static Setting shared;
  return shared;
}

// The decoded page is destroyed before the return, so its release is timed too.
bool decode() { return json::from_text<CrmRecordPageView>(body()).has_value(); }

std::size_t write(const CrmRecordPageView& page) { return json::to_string(page).size(); }

void BM_CrmPageDecode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(decode());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body().size()));
}
BENCHMARK(BM_CrmPageDecode)->Unit(benchmark::kMillisecond);

void BM_CrmPageWrite(benchmark::State& state) {
  // Decoded once outside the loop, so the loop times the write alone.
  const CrmRecordPageView page = json::from_text<CrmRecordPageView>(body()).value();
  for (auto _ : state) benchmark::DoNotOptimize(write(page));
}
BENCHMARK(BM_CrmPageWrite)->Unit(benchmark::kMillisecond);

void BM_CrmListRecordsCommand(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(setting().list_records());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body().size()));
}
BENCHMARK(BM_CrmListRecordsCommand)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvik::bench

int main(int argc, char** argv) {
  using namespace tarvik;
  using namespace tarvik::bench;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const CrmRecordPageView page = json::from_text<CrmRecordPageView>(body()).value();
  setting().bare_round_trip();  // the connection opened once, as a pool keeps it
  const double trip = median_seconds([] { return setting().bare_round_trip(); }, 31);
  const double decoded = median_seconds(decode, 31);
  const double written = median_seconds([&] { return write(page); }, 31);
  const double command = median_seconds([] { return setting().list_records(); }, 31);
  std::printf("CRM page of %d records (%zu bytes): loopback round trip %.3f ms, decode %.3f ms, write %.3f ms, "
              "crm_list_records %.3f ms\n",
              record_count, body().size(), trip * 1e3, decoded * 1e3, written * 1e3, command * 1e3);
  // With decode 2 ms, write 1 ms, trip 1.5 ms and command 6 ms, this prints 2.000 and 50.0%.
  std::printf("CRM page decode and write / loopback round trip: %.3f; share of the command: %.1f%%\n",
              (decoded + written) / trip, 100.0 * (decoded + written) / command);
}
