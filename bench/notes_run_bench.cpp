// The notes run's own work on a one-hour, two-source capture (720 transcript
// segments) with a client that answers at once: the lease with its
// heartbeat, the status reads and writes, the transcript read, the quality
// rules, the budgeted prompt, the normalisation and the notes artifact.
// Against a bare read of the same transcript split into lines. A summary
// after the runs gives both (targets: at most 100 ms, at most 10x).

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <benchmark/benchmark.h>

#include "median.h"
#include <fmt/format.h>

#include "desktop/meetings/capture/layout.h"
#include "desktop/meetings/capture/pipeline.h"
#include "desktop/meetings/capture/transcript.h"
#include "desktop/meetings/workers/notes_pipeline.h"
#include "platform/files.h"

namespace tarvik::bench {
namespace {

namespace fs = std::filesystem;
namespace capture = desktop::meetings::capture;
namespace meetings = desktop::meetings;

// Each chunk gives one segment per source, so the transcript holds 2 x 360 = 720 lines. Both read
// functions check against this constant, but the 720 in the printed summary is typed out and has
// to change with it.
constexpr int chunks_per_source = 360;  // 1 h of 10 s chunks

constexpr std::string_view notes_answer = R"({
  "summary": "The customer asked for a discount on the annual contract; the team agreed to send a revised offer by Friday.",
  "sections": [{"title": "Key Operational Points", "items": [
    {"text": "A revised annual contract with the discount goes to the customer by Friday.", "children": ["Dependency: finance signs off the discount."]},
    {"text": "Renewal risk stays open until the customer accepts the offer.", "children": []}]}],
  "risks": ["The customer may not renew without the discount."],
  "follow_ups": [{"task": "Send the revised contract", "source": "explicit", "confidence": "high"}]
})";

class InstantNotesClient final : public desktop::meetings::workers::NotesCompletionClient {
 public:
  // It never waits, so the cancellation token goes unused. The answer repeats the model asked for
  // and carries one assistant choice with the same text for every request.
  Result<desktop::llm::LlmChatResponse> complete_meeting_notes(desktop::llm::LlmChatRequest request,
                                                               const platform::CancellationToken&) override {
    desktop::llm::LlmChatResponse response;
    response.model = request.model;
    response.choices.emplace_back();
    response.choices.back().message.role = desktop::llm::LlmMessageRole::assistant;
    response.choices.back().message.content = std::string(notes_answer);
    return response;
  }
};

// Members are built in declaration order: output takes its path from temp, and target takes
// output, so neither may move above what it uses. Destruction runs the other way, so the directory
// outlives the pipeline and the client.
struct Fixture {
  platform::TempDir temp = platform::TempDir::create("notes-run-bench-").value();
  meetings::MeetingCaptureOutput output = capture::capture_output_for_directory(temp.path() / "meeting-capture-n");
  meetings::MeetingCaptureTranscriptionTarget target{"meeting-capture-n", "m", output, {}};
  InstantNotesClient client;
  capture::Pipeline pipeline;

  Fixture() {
    const fs::path dir = output.directory;
    fs::create_directories(dir / "mic");
    fs::create_directories(dir / "system");
    std::string transcript;
    for (int i = 1; i <= chunks_per_source; ++i) {
      for (const auto& [source, folder, text] :
           {std::tuple{"microphone", "mic", "We agreed to send the revised contract and the discount proposal to the customer by Friday."},
            std::tuple{"system_audio", "system", "The customer wants the annual price lowered before the renewal meeting next month."}}) {
        // Padded to six digits, chunk 7 of the microphone is mic/000007.wav. The constructor makes
        // the folders but no audio files; the records only name them.
        const std::string relative = fmt::format("{}/{:06}.wav", folder, i);
        // The chunk number times ten seconds, split into minutes and seconds: i = 75 is 750 s,
        // which gives 09:12:30.125.
        const std::string start = fmt::format("2024-05-01T09:{:02}:{:02}.125+00:00", (i * 10 / 60) % 60, (i * 10) % 60);
        // Doubled braces come out of fmt as single ones. The values go in without JSON escaping,
        // so the two texts must stay free of quotes and backslashes. The line feed ends every
        // record, the last included, and the bare read counts lines by it.
        transcript += fmt::format(
            R"({{"type":"transcript_segment","capture_id":"meeting-capture-n","meeting_id":"m","source":"{}","sequence":{},"audio_path":"{}","relative_path":"{}","started_at":"{}","ended_at":"{}","model":"local/whisper-base.en-q5_1","text":"{} Part {}.","rms_dbfs":-23.41,"peak_dbfs":-3.2}})"
            "\n",
            source, i, (dir / relative).string(), relative, start, start, text, i);
      }
    }
    platform::write_file(output.transcript_path, transcript, 0600).value();
  }
};

// Built by the first call and shared by every later one, so the run that makes the first call also
// pays for writing the transcript.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// Forced, so every run makes the notes again instead of returning them.
std::size_t notes_run() {
  auto notes = desktop::meetings::workers::generate_notes_with_client(
      fixture().pipeline, fixture().target, {"z-ai/glm-5.3-flash"}, true, fixture().client);
  // Stops at the first failure: a run that gave up early would otherwise be timed as a fast one.
  if (!notes) {
    std::fprintf(stderr, "notes run failed: %s\n", notes.error().message.c_str());
    std::abort();
  }
  return notes->summary.size();
}

// The transcript read through an 8 KiB buffer and split at line feeds.
std::size_t bare_transcript_read() {
  std::size_t lines = 0;
  // A failed open needs no test of its own: read then returns -1, the loop ends at once and the
  // line count of 0 aborts below.
  const int fd = ::open(fixture().output.transcript_path.c_str(), O_RDONLY | O_CLOEXEC);
  char buffer[8192];
  std::string pending;
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    // For a buffer holding ab, a line feed and cd, ab completes the pending line, three bytes are
    // dropped, and cd waits in pending for the next buffer. Without that carry, a record cut at
    // the buffer's edge would lose its first part.
    for (const char* nl; (nl = static_cast<const char*>(std::memchr(chunk.data(), '\n', chunk.size())));) {
      pending.append(chunk.data(), nl);
      benchmark::DoNotOptimize(pending.data());
      pending.clear();
      ++lines;
      chunk.remove_prefix(nl - chunk.data() + 1);
    }
    pending.append(chunk);
  }
  ::close(fd);
  if (lines != 2 * chunks_per_source) std::abort();
  return lines;
}

// The transcript read into its segment records, for scale.
std::size_t segment_read() {
  // An error or any count but 720 aborts, so a partial read is never timed as a full one.
  const auto segments = capture::read_transcript_segments(fixture().output.transcript_path);
  if (!segments || segments->size() != 2 * chunks_per_source) std::abort();
  return segments->size();
}

void BM_NotesRun(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(notes_run());
}
void BM_BareTranscriptRead(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(bare_transcript_read());
}
BENCHMARK(BM_NotesRun)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareTranscriptRead)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvik::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // 31 is odd, so the median is the middle run itself, the 16th of the sorted times, and one slow
  // run, such as one that builds the fixture, hardly moves it.
  const double ours = tarvik::bench::median_seconds(tarvik::bench::notes_run, 31);
  const double bare = tarvik::bench::median_seconds(tarvik::bench::bare_transcript_read, 31);
  const double records = tarvik::bench::median_seconds(tarvik::bench::segment_read, 31);
  // Times are in seconds, so 1e3 turns them into milliseconds while the ratios need no scaling.
  // The targets are only printed: nothing compares against them, and the exit status is 0 either
  // way.
  std::printf("notes run, 720 segments: %.2f ms (target 100 ms), bare transcript read %.3f ms, ratio %.1fx (target 10x); "
              "segment records read %.2f ms, ratio %.1fx\n",
              ours * 1e3, bare * 1e3, ours / bare, records * 1e3, ours / records);
  return 0;
}
