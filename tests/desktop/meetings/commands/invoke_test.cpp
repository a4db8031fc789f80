// The meeting capture commands end to end through tarvik-invoke: a capture
// left with two failed chunks (speech and silence) is repaired by the local
// speech-to-text program, and its transcript then reads back.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "base/time.h"
#include "desktop/meetings/capture/chunk_writer.h"
#include "desktop/meetings/capture/manifest.h"
#include "desktop/meetings/capture/private_files.h"
#include "desktop/meetings/capture/transcript.h"
#include "json/json.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/meeting_invoke.h"

namespace tarvik::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The same id goes into the manifest records, the chunk destination and the transcription target,
// so all the fixture's files describe one capture.
constexpr std::string_view capture_id = "meeting-capture-11111111-2222-4333-8444-555555555555";
// The JSON arguments in the tests spell this id out as text, so a change here has to be repeated
// there.
constexpr std::string_view meeting_id = "local-meeting-standup";

// The samples of a WAV file that flite speaks (16 kHz mono, 16-bit).
std::string spoken_samples(const fs::path& scratch, std::string_view sentence) {
  // Each call writes the same file name in the scratch directory, so the samples are returned as
  // bytes and not as a path.
  const fs::path wav = scratch / "speech.wav";
  platform::Command flite("flite");
  flite.args({"-voice", "kal16", "-t", std::string(sentence), "-o", wav.string()});
  const auto ran = flite.run();
  // EXPECT is used because gtest's ASSERT macros only work in functions returning void.
  EXPECT_TRUE(ran && ran->status.success()) << (ran ? ran->err.bytes : ran.error().message);
  const std::string file = platform::read_file(wav).value();
  const std::size_t data = file.find("data");
  EXPECT_NE(data, std::string::npos);
  // In a WAV file the "data" tag is followed by a four-byte size and then the samples, hence the
  // 8. With a plain 44-byte header the tag is at offset 36 and the samples start at 44.
  return file.substr(data + 8);
}

class MeetingCaptureInvoke : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::write_file(model_, "", 0600));
    // A fatal failure inside the helper only leaves the helper, but gtest then skips the test
    // body, so no test runs on a half-built capture.
    write_capture_with_two_failed_chunks();
  }

  // Builds the capture in the order a recording would leave it: a started record, two chunks, a
  // stopped record, and then a transcript holding one failure per chunk. The manifest has to be
  // complete before the snapshot is taken, as the failures are written from the snapshot's chunks.
  void write_capture_with_two_failed_chunks() {
    // The commands are given only a meeting id, so the capture has to lie where the invoked
    // program looks for captures under the test's root.
    output_ = meetings::capture::prepare_capture_output(home_ / "output" / "meetings" / "captures", capture_id).value();
    const Timestamp start = parse_rfc3339("2026-12-01T09:00:00Z").value();
    meetings::capture::CaptureStartedRecord started;
    started.capture_id = capture_id;
    started.meeting_id = meeting_id;
    started.started_at = meetings::capture::manifest_time(start);
    ASSERT_TRUE(meetings::capture::append_manifest_record(output_.manifest_path, started));

    const meetings::capture::ChunkDestination microphone{output_.directory, output_.manifest_path,
                                                       std::string(capture_id), std::string(meeting_id),
                                                       "microphone"};
    // Speech in chunk 1, then a chunk of silence.
    const std::string speech = spoken_samples(root_.path(), "The customer asked for a discount on the contract.");
    ASSERT_TRUE(meetings::capture::flush_audio_chunk(microphone, 1, start, start + 10s, speech));
    // Ten seconds of silence to match the ten-second window: 16000 samples a second, 2 bytes each,
    // for 10 seconds is 320000 zero bytes.
    ASSERT_TRUE(meetings::capture::flush_audio_chunk(microphone, 2, start + 10s, start + 20s,
                                                   std::string(320000, '\0')));
    meetings::capture::CaptureStoppedRecord stopped;
    stopped.capture_id = capture_id;
    stopped.meeting_id = meeting_id;
    stopped.stopped_at = meetings::capture::manifest_time(start + 20s);
    ASSERT_TRUE(meetings::capture::append_manifest_record(output_.manifest_path, stopped));

    // Reading the manifest back yields the chunk records that the failed transcript entries need,
    // and proves that both flushes were recorded.
    const auto snapshot = meetings::capture::capture_manifest_snapshot(output_).value();
    ASSERT_EQ(snapshot.chunks.size(), 2u);
    meetings::MeetingCaptureTranscriptionTarget target{std::string(capture_id), std::string(meeting_id), output_, {}};
    meetings::MeetingCaptureTranscriptionStatus status;
    auto transcript = meetings::capture::open_transcript_append_file(output_.transcript_path).value();
    // Speech and silence get the same failure, so the transcript gives the repair no hint which
    // chunk holds words. It has to find that out from the audio.
    for (const auto& chunk : snapshot.chunks)
      ASSERT_TRUE(meetings::capture::write_failed_transcript_chunk(transcript.get(), output_.transcript_path, target,
                                                                 chunk, std::nullopt, "model timed out", status));
  }

  // The arguments are JSON text. The result carries the exit status and both output streams, so
  // tests can check refusals as well as replies.
  platform::Output invoke(std::string_view command, std::string_view arguments) const {
    return test_support::invoke_meeting_command(TARVIK_INVOKE_PATH, TARVIK_STT_PATH, root_.path(), model_, command,
                                                arguments);
  }

  // Members are initialized in declaration order, and the two paths below are built from this
  // directory, so it has to stay first.
  platform::TempDir root_ = platform::TempDir::create("capture-invoke-").value();
  fs::path home_ = root_.path() / "home";
  fs::path model_ = root_.path() / "model.bin";
  meetings::MeetingCaptureOutput output_;
};

TEST_F(MeetingCaptureInvoke, ARepairRedoesTheSpeechSkipsTheSilenceAndTheTranscriptReadsBack) {
  const platform::Output repaired = invoke("repair_meeting_capture_transcription",
                                           R"({"meetingId":"local-meeting-standup","options":null})");
  ASSERT_EQ(repaired.status.code, 0) << repaired.out.bytes << repaired.err.bytes;
  const json::Value result = json::parse(repaired.out.bytes).value();
  // Both failed chunks are selected, and the counts below add up to them: 1 repaired, 1 skipped
  // and 0 still failed make 2. The silent chunk counts as skipped, not as failed again.
  EXPECT_EQ(result.find("selected_chunks")->as_unsigned(), 2u) << repaired.out.bytes;
  EXPECT_EQ(result.find("repaired_chunks")->as_unsigned(), 1u) << repaired.out.bytes;
  EXPECT_EQ(result.find("skipped_chunks")->as_unsigned(), 1u) << repaired.out.bytes;
  EXPECT_EQ(result.find("still_failed_chunks")->as_unsigned(), 0u) << repaired.out.bytes;
  EXPECT_TRUE(result.find("transcript_rewritten")->as_bool());

  const platform::Output read = invoke("get_meeting_capture_transcript", R"({"meetingId":"local-meeting-standup"})");
  ASSERT_EQ(read.status.code, 0) << read.err.bytes;
  const json::Value transcript = json::parse(read.out.bytes).value();
  EXPECT_EQ(transcript.find("capture_id")->as_string(), capture_id);
  const auto& segments = transcript.find("segments")->as_array();
  // Silence adds no segment, and the earlier failure entries do not show up as segments either, so
  // only the speech chunk is left.
  ASSERT_EQ(segments.size(), 1u) << read.out.bytes;
  const std::string text = segments[0].find("text")->as_string();
  // Single words are looked for instead of the whole sentence, so differences in punctuation or in
  // the other words do not fail the test.
  for (const std::string_view word : {"customer", "discount", "contract"})
    EXPECT_NE(text.find(word), std::string::npos) << word << " in: " << text;
  EXPECT_EQ(segments[0].find("sequence")->as_unsigned(), 1u);
  // A null pointer from find means that the key is absent, which is stricter than an empty list.
  EXPECT_EQ(transcript.find("speaker_turns"), nullptr);
  EXPECT_EQ(transcript.find("speaker_label_warning")->as_string(), "Speaker labels are not available for this transcript.");
}

// The two commands treat an unknown meeting differently: reading succeeds and prints null, while
// repairing exits with 1 and an error. The expected error includes its quotation marks, as it is
// printed as a JSON string.
TEST_F(MeetingCaptureInvoke, AMeetingWithoutACaptureHasNoTranscriptAndNothingToRepair) {
  const platform::Output read = invoke("get_meeting_capture_transcript", R"({"meetingId":"other"})");
  ASSERT_EQ(read.status.code, 0) << read.err.bytes;
  EXPECT_EQ(read.out.bytes, "null\n");

  const platform::Output repaired = invoke("repair_meeting_capture_transcription", R"({"meetingId":"other"})");
  EXPECT_EQ(repaired.status.code, 1);
  EXPECT_NE(repaired.err.bytes.find(R"("No saved meeting capture is available to transcribe.")"), std::string::npos)
      << repaired.err.bytes;
}

TEST_F(MeetingCaptureInvoke, OptionsTheReaderRefusesStopTheRepairBeforeAnythingRuns) {
  const std::string before = platform::read_file(output_.transcript_path).value();
  // One case for each way the options can be malformed: an unknown mode name, an array of 2
  // elements where 3 are expected, and a bare number.
  const struct {
    std::string_view options;
    std::string_view refusal;
  } cases[] = {
      {R"({"mode":"bogus"})", "unknown variant `bogus`, expected `failed_chunks_only` or `sparse_transcript_preview`"},
      {R"([null,null])", "invalid length 2, expected struct MeetingCaptureTranscriptionRepairOptions with 3 elements"},
      {"7", "invalid type: integer `7`, expected struct MeetingCaptureTranscriptionRepairOptions"},
  };
  for (const auto& c : cases) {
    // The options are spliced in without quotes, so the text 7 reaches the reader as a JSON number
    // and not as a string.
    const platform::Output repaired = invoke(
        "repair_meeting_capture_transcription",
        std::string(R"({"meetingId":"local-meeting-standup","options":)") + std::string(c.options) + "}");
    EXPECT_EQ(repaired.status.code, 1) << c.options;
    EXPECT_NE(repaired.err.bytes.find("invalid args `options` for command `repair_meeting_capture_transcription`: " +
                                      std::string(c.refusal)),
              std::string::npos)
        << repaired.err.bytes;
  }
  // Comparing the whole file shows that no refused call touched the transcript, and the absent
  // attempts file shows that none got as far as recording an attempt.
  EXPECT_EQ(platform::read_file(output_.transcript_path).value(), before);
  EXPECT_FALSE(fs::exists(output_.directory + "/transcription_attempts.jsonl"));
}

}  // namespace
}  // namespace tarvik::desktop
