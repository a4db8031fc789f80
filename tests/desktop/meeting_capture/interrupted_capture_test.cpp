#include "desktop/meeting_capture/interrupted_capture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "capture_test_support.h"
#include "desktop/meeting_capture/manifest.h"
#include "platform/files.h"

namespace tarvik::desktop::meeting_capture {
namespace {

namespace fs = std::filesystem;
using testing::CaptureDir;
using testing::CapturedWarnings;

constexpr std::string_view started_at = "2025-03-04T09:00:00+00:00";

// A capture as the recorder leaves it when it is killed: the start and the
// chunks it finished, no stop.
class InterruptedCapture : public ::testing::Test {
 protected:
  void write_started() const {
    CaptureStartedRecord started;
    started.capture_id = "meeting-capture-7";
    started.meeting_id = "m7";
    started.started_at = started_at;
    ASSERT_TRUE(append_manifest_record(capture.output.manifest_path, started));
  }

  void write_chunk(std::string_view source, std::uint64_t sequence, std::string_view ended_at) const {
    AudioChunkRecord chunk;
    chunk.capture_id = "meeting-capture-7";
    chunk.meeting_id = "m7";
    chunk.source = source;
    chunk.sequence = sequence;
    chunk.relative_path = fmt::format("{}/{:06}.wav", source == microphone_source ? "mic" : "system", sequence);
    chunk.path = capture.output.directory + "/" + chunk.relative_path;
    chunk.started_at = started_at;
    chunk.ended_at = ended_at;
    chunk.frame_count = 160000;
    chunk.byte_count = 320044;
    ASSERT_TRUE(append_manifest_record(capture.output.manifest_path, chunk));
  }

  std::string manifest() const { return platform::read_file(capture.output.manifest_path).value(); }

  std::vector<std::string> stop_lines() const {
    std::vector<std::string> found;
    const std::string text = manifest();
    for (std::size_t at = 0; (at = text.find("\"capture_stopped\"", at)) != std::string::npos; ++at) {
      const std::size_t begin = text.rfind('\n', at) + 1;  // npos + 1 is 0 on the first line
      found.push_back(text.substr(begin, text.find('\n', at) - begin));
    }
    return found;
  }

  static std::string stop_line(std::string_view stopped_at) {
    return fmt::format(R"({{"type":"capture_stopped","capture_id":"meeting-capture-7","meeting_id":"m7",)"
                       R"("stopped_at":"{}","provider":"pipewire_meeting_capture","reason":"recording_interrupted"}})",
                       stopped_at);
  }

  CaptureDir capture;
};

TEST_F(InterruptedCapture, IsClosedOnceAtItsLastWholeChunk) {
  write_started();
  write_chunk(microphone_source, 1, "2025-03-04T09:00:10+00:00");
  // Each source's writer lists its chunks on its own: the latest end need
  // not be the last line.
  write_chunk(system_audio_source, 1, "2025-03-04T10:00:20.5+01:00");
  write_chunk(microphone_source, 2, "2025-03-04T09:00:20+00:00");

  CapturedWarnings warnings;
  const auto closed = close_interrupted_capture(capture.output);
  ASSERT_TRUE(closed) << closed.error().message;
  EXPECT_TRUE(*closed);
  EXPECT_EQ(stop_lines(), std::vector<std::string>{stop_line("2025-03-04T10:00:20.5+01:00")});
  EXPECT_TRUE(manifest().ends_with("}\n"));
  ASSERT_EQ(warnings.log().count_of("closing interrupted meeting capture"), 1u);
  const std::string warning = warnings.log().lines().back();
  EXPECT_NE(warning.find("manifest_path=" + capture.output.manifest_path), std::string::npos) << warning;
  EXPECT_NE(warning.find("stopped_at=2025-03-04T10:00:20.5+01:00"), std::string::npos) << warning;

  const std::string once = manifest();
  EXPECT_FALSE(close_interrupted_capture(capture.output).value());
  EXPECT_EQ(manifest(), once);
  EXPECT_EQ(warnings.log().count_of("closing interrupted meeting capture"), 1u);
}

TEST_F(InterruptedCapture, WithoutChunksEndsWhenItStarted) {
  write_started();
  ASSERT_TRUE(close_interrupted_capture(capture.output).value());
  EXPECT_EQ(stop_lines(), std::vector<std::string>{stop_line(started_at)});
}

TEST_F(InterruptedCapture, ATornLastLineIsEndedFirstAndCountsForNothing) {
  write_started();
  write_chunk(microphone_source, 1, "2025-03-04T09:00:10+00:00");
  const std::string cut = manifest() + R"({"type":"audio_chunk","ended_at":"2025-03-04T09:00:2)";
  ASSERT_TRUE(platform::write_file(capture.output.manifest_path, cut, 0600));

  ASSERT_TRUE(close_interrupted_capture(capture.output).value());
  EXPECT_EQ(manifest(), cut + "\n" + stop_line("2025-03-04T09:00:10+00:00") + "\n");
}

TEST_F(InterruptedCapture, ALiveRecordingIsLeftAlone) {
  write_started();
  write_chunk(microphone_source, 1, "2025-03-04T09:00:10+00:00");
  const std::string before = manifest();
  // The recorder's lock; a second open description contends with it even in
  // this process.
  auto recording = platform::FileLock::try_lock(capture.output.manifest_path, platform::LockKind::exclusive).value();
  ASSERT_TRUE(recording);

  EXPECT_FALSE(close_interrupted_capture(capture.output).value());
  EXPECT_EQ(manifest(), before);

  recording.reset();  // the recorder died
  EXPECT_TRUE(close_interrupted_capture(capture.output).value());
}

TEST_F(InterruptedCapture, NothingIsWrittenWithoutAnUnstoppedStart) {
  struct Case {
    std::string name;
    std::vector<std::string> lines;
  };
  const std::string start = R"({"type":"capture_started","capture_id":"c","meeting_id":"m","started_at":"2025-03-04T09:00:00Z"})";
  const std::string chunk = R"({"type":"audio_chunk","source":"microphone","ended_at":"2025-03-04T09:00:10Z"})";
  const Case cases[] = {
      {"no start line", {chunk}},
      {"stopped already", {start, chunk, R"({"type":"capture_stopped","stopped_at":"x"})"}},
      {"a stop before a torn line", {start, R"({"type":"capture_stopped"})", R"({"type":"audio_ch)"}},
      {"empty manifest", {}},
      {"start without its time", {R"({"type":"capture_started","meeting_id":"m"})"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    for (const std::string& line : c.lines) text += line + "\n";
    ASSERT_TRUE(platform::write_file(capture.output.manifest_path, text, 0600));
    const auto closed = close_interrupted_capture(capture.output);
    ASSERT_TRUE(closed) << closed.error().message;
    EXPECT_FALSE(*closed);
    EXPECT_EQ(manifest(), text);
  }
}

TEST_F(InterruptedCapture, AMissingOrLinkedManifestIsNeitherMadeNorWritten) {
  EXPECT_FALSE(close_interrupted_capture(capture.output).value());
  EXPECT_FALSE(fs::exists(capture.output.manifest_path));

  // A manifest that is a link to a started capture elsewhere.
  const fs::path elsewhere = capture.temp.path() / "elsewhere.jsonl";
  const std::string text = R"({"type":"capture_started","meeting_id":"m","started_at":"2025-03-04T09:00:00Z"})" "\n";
  ASSERT_TRUE(platform::write_file(elsewhere, text, 0600));
  fs::create_symlink(elsewhere, capture.output.manifest_path);
  EXPECT_FALSE(close_interrupted_capture(capture.output).value());
  EXPECT_EQ(platform::read_file(elsewhere).value(), text);
}

}  // namespace
}  // namespace tarvik::desktop::meeting_capture
