/*
 * Closes captures whose recorder died and checks what that adds to the manifest and the directory.
 * The fixture writes the manifest lines such a recorder leaves, a test may add partial or
 * temporary chunk files, and close_interrupted_capture then lists the samples found in them and
 * appends one stop line at the latest chunk end. Its result tells three things apart: an error,
 * false for a capture left as it was, and true for one it closed. Several tests compare the
 * manifest's whole text, so a stray write shows.
 */
#include "desktop/meetings/capture/interrupted_capture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "capture_test_support.h"
#include "base/time.h"
#include "desktop/meetings/capture/audio.h"
#include "desktop/meetings/capture/manifest.h"
#include "platform/files.h"
#include "support/file_modes.h"

namespace tarvik::desktop::meetings::capture {
namespace {

namespace fs = std::filesystem;
using testing::CaptureDir;
using testing::CapturedWarnings;

constexpr std::string_view started_at = "2025-03-04T09:00:00+00:00";

// A capture as the recorder leaves it when it is killed: the start and the
// chunks it finished, no stop.
class InterruptedCapture : public ::testing::Test {
 protected:
  // The ids differ from the capture directory's name, meeting-capture-1. The stop line is expected
  // to carry the ones written here, even when the start is the sole line.
  void write_started() const {
    CaptureStartedRecord started;
    started.capture_id = "meeting-capture-7";
    started.meeting_id = "m7";
    started.started_at = started_at;
    ASSERT_TRUE(append_manifest_record(capture.output.manifest_path, started));
  }

  // Adds the manifest line alone and no WAV file: closing a capture goes by what is listed. The
  // sequence is padded to six digits, so microphone chunk 1 is mic/000001.wav, and a source other
  // than the microphone goes under system.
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
    // Collects a line for each match, so a second stop line would show. ++at steps past the start
    // of the match, or find would return the same place forever.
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

  // Made after the manifest is written, so that just the warnings of closing are collected; it
  // lives on through the second close, which must add none.
  CapturedWarnings warnings;
  const auto closed = close_interrupted_capture(capture.output);
  ASSERT_TRUE(closed) << closed.error().message;
  EXPECT_TRUE(*closed);
  // 10:00:20.5+01:00 is 09:00:20.5 in UTC, half a second after microphone chunk 2. The text goes
  // into the stop line as listed, offset included.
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

// The chunks the recorder was cutting when it died are listed from their
// partial files, and the capture ends with the latest of them.
TEST_F(InterruptedCapture, PartialChunksBecomeListedChunksUpToTheirLastWrite) {
  write_started();
  write_chunk(microphone_source, 1, "2025-03-04T09:00:10+00:00");
  const auto partial = [&](std::string_view folder, std::string_view name, std::size_t bytes,
                           std::string_view written_at) {
    const fs::path path = fs::path(capture.output.directory) / folder / name;
    capture.write(path, std::string(bytes, '\x11'));
    const Timestamp at = parse_rfc3339(written_at).value();
    // utimensat takes the access time first, then the modification time. The second one counts
    // here: it stands for the recorder's last write, which becomes the chunk's end.
    const timespec times[2] = {{unix_seconds(at), 0}, {unix_seconds(at), 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    return path;
  };
  // Microphone chunk 2, an odd byte cut off; 3 s of system audio as its
  // first chunk; a leftover of the listed chunk 1; an empty partial; a name
  // that is no chunk's.
  const fs::path mic = partial("mic", "000002.wav.partial", 64001, "2025-03-04T09:00:12Z");
  const fs::path system = partial("system", "000001.wav.partial", 96000, "2025-03-04T09:00:14Z");
  const fs::path listed = partial("mic", "000001.wav.partial", 320000, "2025-03-04T09:00:10Z");
  const fs::path empty = partial("mic", "000003.wav.partial", 1, "2025-03-04T09:00:13Z");
  const fs::path other = partial("mic", "notes.wav.partial", 64000, "2025-03-04T09:00:13Z");

  ASSERT_TRUE(close_interrupted_capture(capture.output).value());
  EXPECT_EQ(stop_lines(), std::vector<std::string>{stop_line("2025-03-04T09:00:14+00:00")});
  // The leftover of chunk 1 goes without being listed again, and so does the partial with one
  // byte, which is no whole sample. A file whose name is not a chunk's is left in place.
  for (const fs::path& gone : {mic, system, listed, empty}) EXPECT_FALSE(fs::exists(gone)) << gone;
  EXPECT_TRUE(fs::exists(other));

  const CaptureManifestSnapshot snapshot = capture_manifest_snapshot(capture.output).value();
  ASSERT_EQ(snapshot.chunks.size(), 3u);
  const CaptureAudioChunk& mic_chunk = snapshot.chunks[1];
  EXPECT_EQ(mic_chunk.relative_path, "mic/000002.wav");
  EXPECT_EQ(mic_chunk.frame_count, 32000u);
  // 2 s of audio before its last write, after chunk 1 ended at 09:00:10.
  EXPECT_EQ(mic_chunk.started_at, "2025-03-04T09:00:10+00:00");
  EXPECT_EQ(mic_chunk.ended_at, "2025-03-04T09:00:12+00:00");
  const CaptureAudioChunk& system_chunk = snapshot.chunks[2];
  EXPECT_EQ(system_chunk.relative_path, "system/000001.wav");
  EXPECT_EQ(system_chunk.frame_count, 48000u);
  // 3 s before the last write: 96000 bytes at 32000 a second, counted back from 09:00:14.
  EXPECT_EQ(system_chunk.started_at, "2025-03-04T09:00:11+00:00");
  for (const CaptureAudioChunk& chunk : {mic_chunk, system_chunk}) {
    const std::string wav = platform::read_file(chunk.chunk_path).value();
    EXPECT_EQ(wav.size(), 44 + chunk.byte_count);
    EXPECT_EQ(wav.substr(44), std::string(chunk.byte_count, '\x11'));
    EXPECT_EQ(test_support::mode_of(chunk.chunk_path), 0600u);
  }
}

TEST_F(InterruptedCapture, AnUnpublishedTemporaryChunkIsListedWhenNoPartialHoldsItsSamples) {
  write_started();
  const auto file = [&](std::string_view name, std::string bytes) {
    const fs::path path = fs::path(capture.output.directory) / "mic" / name;
    capture.write(path, bytes);
    return path;
  };
  // Filler in place of a real header: the samples are found by skipping wav_header_size bytes,
  // whatever they say.
  const std::string header(wav_header_size, 'H');
  // Chunk 1 only as its temporary file; chunk 2 both ways, where the partial
  // is the one read; a temporary file with a header and no whole sample.
  const fs::path alone = file("000001.wav.tmp", header + std::string(32001, '\x22'));
  const fs::path beside = file("000002.wav.tmp", header + std::string(100, '\x33'));
  const fs::path partial = file("000002.wav.partial", std::string(64000, '\x44'));
  const fs::path headless = file("000003.wav.tmp", header + "x");

  ASSERT_TRUE(close_interrupted_capture(capture.output).value());
  for (const fs::path& gone : {alone, beside, partial, headless}) EXPECT_FALSE(fs::exists(gone)) << gone;
  const CaptureManifestSnapshot snapshot = capture_manifest_snapshot(capture.output).value();
  ASSERT_EQ(snapshot.chunks.size(), 2u);
  EXPECT_EQ(snapshot.chunks[0].relative_path, "mic/000001.wav");
  EXPECT_EQ(snapshot.chunks[0].frame_count, 16000u);
  EXPECT_EQ(platform::read_file(snapshot.chunks[0].chunk_path).value().substr(44), std::string(32000, '\x22'));
  EXPECT_EQ(snapshot.chunks[1].relative_path, "mic/000002.wav");
  // Chunk 2 holds the partial's 64000 bytes of 0x44; the 0x33 samples of its temporary file are
  // dropped with that file.
  EXPECT_EQ(platform::read_file(snapshot.chunks[1].chunk_path).value().substr(44), std::string(64000, '\x44'));
}

TEST_F(InterruptedCapture, APartialChunkStartsNoEarlierThanTheCapture) {
  write_started();
  const fs::path path = fs::path(capture.output.directory) / "mic" / "000001.wav.partial";
  capture.write(path, std::string(320000, '\x01'));  // 10 s, last written 4 s after the start
  const Timestamp at = parse_rfc3339("2025-03-04T09:00:04Z").value();
  const timespec times[2] = {{unix_seconds(at), 0}, {unix_seconds(at), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  ASSERT_TRUE(close_interrupted_capture(capture.output).value());
  const CaptureManifestSnapshot snapshot = capture_manifest_snapshot(capture.output).value();
  ASSERT_EQ(snapshot.chunks.size(), 1u);
  // Counting 10 s back from 09:00:04 would give 08:59:54, before the capture began, so the start
  // is held at 09:00:00. The end stays at the last write, and the two times span 4 s though the
  // chunk holds 10 s.
  EXPECT_EQ(snapshot.chunks[0].started_at, started_at);
  EXPECT_EQ(snapshot.chunks[0].ended_at, "2025-03-04T09:00:04+00:00");
}

TEST_F(InterruptedCapture, WithoutChunksEndsWhenItStarted) {
  write_started();
  ASSERT_TRUE(close_interrupted_capture(capture.output).value());
  EXPECT_EQ(stop_lines(), std::vector<std::string>{stop_line(started_at)});
}

TEST_F(InterruptedCapture, ATornLastLineIsEndedFirstAndCountsForNothing) {
  write_started();
  write_chunk(microphone_source, 1, "2025-03-04T09:00:10+00:00");
  // The manifest now ends in the middle of a value with no newline. A stop line put straight after
  // it would merge with the torn one, and neither could be read.
  const std::string cut = manifest() + R"({"type":"audio_chunk","ended_at":"2025-03-04T09:00:2)";
  ASSERT_TRUE(platform::write_file(capture.output.manifest_path, cut, 0600));

  ASSERT_TRUE(close_interrupted_capture(capture.output).value());
  // The torn text stays, closed off by a newline, and its end time is not used: the stop is at
  // chunk 1's end, 09:00:10.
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

  // A start without a stop looks the same for a live and a dead recorder; the lock tells them
  // apart. Releasing it is the sole change between this call and the last one.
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
  // A false here is no error: there is nothing to close, or no way to tell when. A stop counts
  // even if its time is "x" or absent. The start without its time gives no end to write, as that
  // case has no chunks either.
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
  // Looking for the manifest must not create it. The link made below also needs the path to be
  // free, as create_symlink throws when something is there.
  EXPECT_FALSE(close_interrupted_capture(capture.output).value());
  EXPECT_FALSE(fs::exists(capture.output.manifest_path));

  // A manifest that is a link to a started capture elsewhere.
  const fs::path elsewhere = capture.temp.path() / "elsewhere.jsonl";
  // Closed directly, this text would get a stop line: it has a start with a time and no stop. It
  // stays unchanged because the manifest path is a link, and the link's target is not written.
  const std::string text = R"({"type":"capture_started","meeting_id":"m","started_at":"2025-03-04T09:00:00Z"})" "\n";
  ASSERT_TRUE(platform::write_file(elsewhere, text, 0600));
  fs::create_symlink(elsewhere, capture.output.manifest_path);
  EXPECT_FALSE(close_interrupted_capture(capture.output).value());
  EXPECT_EQ(platform::read_file(elsewhere).value(), text);
}

}  // namespace
}  // namespace tarvik::desktop::meetings::capture
