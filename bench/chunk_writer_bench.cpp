// The recorder's chunk writer against a bare pipe-to-file copy: one hour of
// 16 kHz mono 16-bit audio written into a pipe in the recorder's 4096-byte
// blocks, read on the other end either by `recording_writer` (metering, 360
// ten-second WAV chunks in a capture directory, their manifest lines) or by a
// plain read-and-write loop into one file. A summary after the runs gives
// the real-time factor (target: 100x or better) and the ratio of the two
// (target: within 3x).
//
// Not part of the test suite: `make bench` runs it.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <benchmark/benchmark.h>

#include "desktop/meetings/capture/chunk_writer.h"
#include "desktop/meetings/capture/manifest.h"
#include "platform/files.h"

namespace tarvik::bench {
namespace {

namespace fs = std::filesystem;
namespace capture = desktop::meetings::capture;

constexpr double audio_seconds = 3600;
constexpr std::size_t recorder_block = 4096;

// An hour of a 440 Hz tone at half scale.
const std::string& one_hour_of_audio() {
  static const std::string audio = [] {
    const auto samples = static_cast<std::size_t>(audio_seconds * 16000);
    std::string bytes(samples * 2, '\0');
    for (std::size_t i = 0; i < samples; ++i) {
      const auto value = static_cast<std::int16_t>(std::lround(16384 * std::sin(2 * std::numbers::pi * 440 * i / 16000)));
      bytes[2 * i] = static_cast<char>(value & 0xff);
      bytes[2 * i + 1] = static_cast<char>((value >> 8) & 0xff);
    }
    return bytes;
  }();
  return audio;
}

// A pipe whose write end a thread fills with the audio, block by block, and
// then closes, as a recorder does when it ends.
class FedPipe {
 public:
  FedPipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    read_end_ = platform::UniqueFd(fds[0]);
    feeder_ = std::thread([write_end = platform::UniqueFd(fds[1])] {
      std::string_view rest = one_hour_of_audio();
      while (!rest.empty()) {
        const std::string_view block = rest.substr(0, recorder_block);
        if (platform::write_all(write_end.get(), block) != 0) return;
        rest.remove_prefix(block.size());
      }
    });
  }
  ~FedPipe() { feeder_.join(); }
  platform::UniqueFd take_read_end() { return std::move(read_end_); }

 private:
  platform::UniqueFd read_end_;
  std::thread feeder_;
};

void chunk_writer(benchmark::State& state) {
  one_hour_of_audio();
  std::optional<platform::TempDir> temp;  // the last hour's files are removed untimed
  for (auto _ : state) {
    state.PauseTiming();
    temp.reset();
    temp.emplace(platform::TempDir::create("chunk-writer-bench-").value());
    const capture::ChunkDestination destination{.capture_directory = temp->path() / "meeting-capture-b",
                                                .manifest_path = temp->path() / "meeting-capture-b/manifest.jsonl",
                                                .capture_id = "meeting-capture-b",
                                                .meeting_id = "m",
                                                .source = std::string(capture::microphone_source)};
    std::atomic<bool> running{true}, paused{false};
    std::atomic<std::uint64_t> frames{0}, level{0}, peak{0};
    state.ResumeTiming();

    FedPipe pipe;
    Status written = capture::recording_writer(pipe.take_read_end(), destination, {running, paused, frames, level, peak});

    state.PauseTiming();
    if (!written) state.SkipWithError(written.error().message.c_str());
    if (frames.load() != one_hour_of_audio().size() / 2 || !fs::exists(destination.capture_directory / "mic/000360.wav"))
      state.SkipWithError("the writer did not write the whole hour");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * one_hour_of_audio().size()));
}

void bare_pipe_to_file_copy(benchmark::State& state) {
  one_hour_of_audio();
  std::optional<platform::TempDir> temp;
  for (auto _ : state) {
    state.PauseTiming();
    temp.reset();
    temp.emplace(platform::TempDir::create("chunk-writer-bench-").value());
    const fs::path copy = temp->path() / "copy.raw";
    state.ResumeTiming();

    FedPipe pipe;
    platform::UniqueFd in = pipe.take_read_end();
    platform::UniqueFd out(::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    char buffer[capture::writer_read_size];
    std::size_t copied = 0;
    for (ssize_t n; (n = ::read(in.get(), buffer, sizeof buffer)) > 0; copied += static_cast<std::size_t>(n))
      if (platform::write_all(out.get(), std::string_view(buffer, static_cast<std::size_t>(n))) != 0) break;
    out.reset();

    state.PauseTiming();
    if (copied != one_hour_of_audio().size()) state.SkipWithError("the copy did not copy the whole hour");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * one_hour_of_audio().size()));
}

BENCHMARK(chunk_writer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(bare_pipe_to_file_copy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// Prints the real-time factor and the ratio of the two after the runs.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      if (run.benchmark_name().starts_with("chunk_writer")) writer_ = seconds;
      if (run.benchmark_name().starts_with("bare_pipe_to_file_copy")) bare_ = seconds;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (writer_ <= 0 || bare_ <= 0) return;
    std::printf("chunk writer: %.3f s per hour of audio, %.0fx real time (target >= 100x)\n", writer_,
                audio_seconds / writer_);
    std::printf("bare pipe-to-file copy: %.3f s per hour, %.0fx real time\n", bare_, audio_seconds / bare_);
    std::printf("chunk writer / bare copy: %.2f (target <= 3.0)\n", writer_ / bare_);
  }

 private:
  double writer_ = 0;
  double bare_ = 0;
};

}  // namespace
}  // namespace tarvik::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tarvik::bench::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
