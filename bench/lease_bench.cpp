// One processing lease renewal (in-process mutex, flock, read, the renewal
// rule, synced write, rename, directory sync) against a bare synced atomic
// write of the same bytes (write, fsync, rename, directory sync). Target:
// the renewal within 2x of the bare write.
//
// Not part of the test suite: `make bench` runs it.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "desktop/meetings/capture/layout.h"
#include "desktop/meetings/store/capture_layout.h"
#include "desktop/meetings/store/processing_lease_store.h"
#include "json/json.h"
#include "platform/files.h"
#include "ratio_reporter.h"

namespace tarvik::bench {
namespace {

using namespace std::chrono_literals;
using namespace desktop::meetings;

struct Capture {
  platform::TempDir root = platform::TempDir::create("lease-bench-").value();
  MeetingCaptureOutput output = desktop::meetings::capture::capture_output_for_directory(root.path() / "capture");
  store::MeetingCaptureProcessingLease lease;

  Capture() {
    // A ledger as a notes run sees it: the transcription entry and its own.
    store::acquire_stage_lease(output, store::MeetingCaptureProcessingStage::transcription, 1800s,
                        store::MeetingCaptureProcessingRecoveryAction::retry)
        .value();
    lease = store::acquire_stage_lease(output, store::MeetingCaptureProcessingStage::final_notes, 600s,
                                store::MeetingCaptureProcessingRecoveryAction::retry)
                .value()
                .value();
  }
};

void lease_renewal(benchmark::State& state) {
  Capture capture;
  for (auto _ : state) {
    auto renewed = store::heartbeat_stage_lease(capture.output, capture.lease);
    if (!renewed || !*renewed) state.SkipWithError("renewal failed");
    benchmark::DoNotOptimize(renewed);
  }
}

void bare_synced_atomic_write(benchmark::State& state) {
  Capture capture;
  const std::string path = store::meeting_processing_leases_path(capture.output) + ".bare";
  const std::string bytes = json::to_string_pretty(store::read_processing_leases(capture.output).value());
  for (auto _ : state) {
    if (!platform::write_private_file(path, bytes)) state.SkipWithError("write failed");
  }
}

BENCHMARK(lease_renewal)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(bare_synced_atomic_write)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace
}  // namespace tarvik::bench

int main(int argc, char** argv) {
  tarvik::bench::RatioReporter reporter("lease_renewal", "bare_synced_atomic_write", "lease renewal / bare synced atomic write", 2.0);
  return tarvik::bench::run_with(reporter, argc, argv);
}
