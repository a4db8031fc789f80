// Reading a finished capture back: the manifest snapshot plus the transcript
// stats of a three-hour, two-source capture (2 160 chunks), against a bare
// read of the same two files line by line. A summary after the runs gives the
// ratio (target: within 5x).

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "median.h"
#include <fmt/format.h>

#include "desktop/meetings/capture/layout.h"
#include "desktop/meetings/capture/manifest.h"
#include "desktop/meetings/capture/transcript.h"
#include "platform/files.h"

namespace tarvik::bench {
namespace {

namespace fs = std::filesystem;
namespace capture = desktop::meetings::capture;

// 1080 chunks of 10 s make 10,800 s, or 3 h, for each source. Two sources give the 2,160 chunks
// that snapshot_and_stats checks for and the summary line prints.
constexpr int chunks_per_source = 1080;  // 3 h of 10 s chunks

// Member order matters: output's initializer calls temp.path(), so temp has to be declared first.
// The constructor body then fills the directory. Its last name, meeting-capture-b, is also the
// capture_id in each manifest and transcript line.
struct Fixture {
  platform::TempDir temp = platform::TempDir::create("capture-bench-").value();
  desktop::meetings::MeetingCaptureOutput output = capture::capture_output_for_directory(temp.path() / "meeting-capture-b");

  Fixture() {
    const fs::path dir = output.directory;
    fs::create_directories(dir / "mic");
    fs::create_directories(dir / "system");
    std::string manifest =
        R"({"type":"capture_started","capture_id":"meeting-capture-b","meeting_id":"m","started_at":"2024-05-01T09:00:00+00:00","provider":"pipewire_meeting_capture"})"
        "\n";
    std::string transcript;
    for (int i = 1; i <= chunks_per_source; ++i) {
      // Both sources are written in each step, so their lines alternate: microphone 1, system
      // audio 1, microphone 2 and so on. Sequences start at 1, which makes the first file
      // mic/000001.wav.
      for (const auto& [source, folder] : {std::pair{"microphone", "mic"}, std::pair{"system_audio", "system"}}) {
        const std::string relative = fmt::format("{}/{:06}.wav", folder, i);
        // The chunk files exist but stay empty. The sizes appear only in the manifest lines: 10 s
        // at 16,000 frames a second is 160,000 frames, at two bytes each 320,000 bytes.
        platform::write_file(dir / relative, "", 0600).value();
        // For i = 7 the offset is 70 s: 70 / 60 gives minute 1 and 70 % 60 gives second 10, so the
        // stamp reads 09:01:10.125.
        const std::string start = fmt::format("2024-05-01T09:{:02}:{:02}.125+00:00", (i * 10 / 60) % 60, (i * 10) % 60);
        // The doubled braces are fmt's escape for the literal braces of the JSON object; the
        // single pairs take the arguments.
        manifest += fmt::format(
            R"({{"type":"audio_chunk","capture_id":"meeting-capture-b","meeting_id":"m","source":"{}","sequence":{},"path":"{}","relative_path":"{}","started_at":"{}","ended_at":"{}","sample_rate":16000,"channel_count":1,"frame_count":160000,"byte_count":320000}})"
            "\n",
            source, i, (dir / relative).string(), relative, start, start);
        transcript += fmt::format(
            R"({{"type":"transcript_segment","capture_id":"meeting-capture-b","meeting_id":"m","source":"{}","sequence":{},"audio_path":"{}","relative_path":"{}","started_at":"{}","ended_at":"{}","model":"local/whisper-base.en-q5_1","text":"We agreed to send the revised contract and the discount proposal to the customer by Friday.","rms_dbfs":-23.41,"peak_dbfs":-3.2}})"
            "\n",
            source, i, (dir / relative).string(), relative, start, start);
      }
    }
    manifest += R"({"type":"capture_stopped","capture_id":"meeting-capture-b","meeting_id":"m","stopped_at":"2024-05-01T12:00:00+00:00","provider":"pipewire_meeting_capture"})" "\n";
    platform::write_file(output.manifest_path, manifest, 0600).value();
    platform::write_file(output.transcript_path, transcript, 0600).value();
  }
};

Fixture& fixture() {
  // Built on the first call and kept until exit, so both readers work on the same files. That
  // first call also bears the cost of writing them.
  static Fixture f;
  return f;
}

std::size_t snapshot_and_stats() {
  const auto snapshot = capture::capture_manifest_snapshot(fixture().output);
  const auto stats = capture::read_meeting_capture_transcript_stats(fixture().output.transcript_path, "fallback");
  // A failed or short read would make the timing meaningless, so the run stops here instead of
  // reporting it.
  if (!snapshot || !stats || snapshot->chunks.size() != 2 * chunks_per_source) std::abort();
  return snapshot->chunks.size() + stats->segments;
}

// The same files read through an 8 KiB buffer and split at line feeds.
std::size_t bare_line_read() {
  std::size_t lines = 0;
  for (const std::string& path : {fixture().output.manifest_path, fixture().output.transcript_path}) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char buffer[8192];
    std::string pending;
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
      std::string_view chunk(buffer, static_cast<std::size_t>(n));
      for (const char* nl; (nl = static_cast<const char*>(std::memchr(chunk.data(), '\n', chunk.size())));) {
        // A line may straddle two reads; pending then already holds its beginning, and this adds
        // the rest up to the line feed.
        pending.append(chunk.data(), nl);
        benchmark::DoNotOptimize(pending.data());
        pending.clear();
        ++lines;
        // The + 1 drops the line feed too: with "ab\ncd" the feed is at offset 2, three bytes go
        // and "cd" remains.
        chunk.remove_prefix(nl - chunk.data() + 1);
      }
      pending.append(chunk);
    }
    ::close(fd);
  }
  // For the fixture this is 4,322: 2,160 chunk lines plus start and stop in the manifest, and
  // 2,160 transcript lines.
  return lines;
}

void BM_SnapshotAndTranscriptStats(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(snapshot_and_stats());
}
void BM_BareLineRead(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(bare_line_read());
}
BENCHMARK(BM_SnapshotAndTranscriptStats)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLineRead)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvik::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Timed apart from the registered benchmarks, so the ratio is printed even when a filter leaves
  // those out.
  const double ours = tarvik::bench::median_seconds(tarvik::bench::snapshot_and_stats, 31);
  const double bare = tarvik::bench::median_seconds(tarvik::bench::bare_line_read, 31);
  std::printf("capture read-back, 2160 chunks: snapshot + stats %.2f ms, bare line read %.2f ms, ratio %.2fx (target 5x)\n",
              ours * 1e3, bare * 1e3, ours / bare);
  // The target is only printed; a ratio above it does not change the exit status.
  return 0;
}
