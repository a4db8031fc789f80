/*
 * Checks the query that turns a meeting id into its stored transcript, without recording anything.
 * The fixture puts a finished capture straight into the pipeline's registry and writes the
 * transcript and speaker files into a temporary capture directory. The query gets from the
 * registry's status to the output paths, and from there to the files, so a test that expects a
 * transcript has to register the capture as well as write its files. The cases run from nothing
 * stored, through transcripts with and without speaker labels, to a speaker file that cannot be
 * parsed.
 */
#include "desktop/meetings/commands/transcript_query.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/meetings/capture/layout.h"
#include "desktop/meetings/capture/pipeline.h"
#include "desktop/meetings/capture/private_files.h"
#include "desktop/meetings/capture/registry.h"
#include "desktop/meetings/capture/transcript.h"
#include "desktop/meetings/store/speaker_transcript.h"
#include "json/json.h"
#include "platform/files.h"

namespace tarvik::desktop::meeting_transcript {
namespace {

namespace fs = std::filesystem;
using meetings::store::MeetingCaptureSpeakerTranscript;
using meetings::MeetingCaptureStatus;

constexpr std::string_view capture_id = "meeting-capture-1";

// Derives path and times from the sequence, so two calls with the same number agree. Sequence 1
// gives mic/000001.wav, from 09:00:01 to 09:00:02. The seconds are built from one digit, so the
// sequence has to stay between 0 and 8.
meetings::capture::MeetingCaptureTranscriptSegmentRecord segment(std::uint64_t sequence, std::string text) {
  meetings::capture::MeetingCaptureTranscriptSegmentRecord record;
  record.capture_id = capture_id;
  record.meeting_id = "m1";
  record.source = "microphone";
  record.sequence = sequence;
  record.relative_path = "mic/" + std::string(5, '0') + std::to_string(sequence) + ".wav";
  record.started_at = "2026-12-01T09:00:0" + std::to_string(sequence) + "+00:00";
  record.ended_at = "2026-12-01T09:00:0" + std::to_string(sequence + 1) + "+00:00";
  record.model = "local/whisper-base.en-q5_1";
  record.text = std::move(text);
  return record;
}

class TranscriptQuery : public ::testing::Test {
 protected:
  // Replaces the registry's whole content under its lock, so afterwards it holds either the one
  // given capture, filed under its meeting id, or none.
  void set_registry(std::optional<MeetingCaptureStatus> status) {
    auto registry = pipeline.registry.lock().value();
    registry->active.reset();
    registry->completed.clear();
    if (status) registry->completed.emplace(status->meeting_id, std::move(*status));
  }

  // A finished capture of meeting "m1" known to the registry.
  void know_capture() {
    // Starts from an idle status and adds the capture id and output. The output matters most, as
    // its paths lead the query to the files the tests write.
    MeetingCaptureStatus status =
        MeetingCaptureStatus::idle_for("m1", "pipewire_meeting_capture", "2026-12-01T10:00:00+00:00");
    status.capture_id = capture_id;
    status.output = output;
    set_registry(status);
  }

  void write_transcript(const std::vector<meetings::capture::MeetingCaptureTranscriptSegmentRecord>& segments) const {
    // The file is opened for appending, so a second call would add segments and not replace the
    // earlier ones.
    auto fd = meetings::capture::open_transcript_append_file(output.transcript_path).value();
    for (const auto& record : segments)
      ASSERT_TRUE(meetings::capture::write_transcript_record(fd.get(), output.transcript_path, record));
  }

  void write_speakers(const MeetingCaptureSpeakerTranscript& speakers) const {
    ASSERT_TRUE(platform::write_file(output.speaker_transcript_path, json::to_string_pretty(speakers), 0600));
  }

  // Labels only the first of the segments the tests write, so the same data shows both a labelled
  // segment and one without a label.
  static MeetingCaptureSpeakerTranscript speakers_labelling_sequence_one(std::optional<std::string> warning) {
    MeetingCaptureSpeakerTranscript speakers;
    speakers.capture_id = capture_id;
    speakers.meeting_id = "m1";
    speakers.provider = "diarist";
    speakers.mode = "auto";
    speakers.generated_at = "2026-12-01T10:00:00+00:00";
    speakers.warning = std::move(warning);
    meetings::store::MeetingCaptureSpeakerTranscriptSegment labeled;
    labeled.source = "microphone";
    labeled.sequence = 1;
    // Path and times are taken from segment() so that this entry describes the same chunk as the
    // transcript record with sequence 1.
    labeled.relative_path = segment(1, "").relative_path;
    labeled.started_at = segment(1, "").started_at;
    labeled.ended_at = segment(1, "").ended_at;
    labeled.speaker_label = "Person A";
    labeled.text = "the budget is fixed";
    speakers.segments = {labeled};
    meetings::MeetingCaptureSpeakerTranscriptTurn turn;
    turn.speaker_label = "Person A";
    turn.started_at = "2026-12-01T09:00:01+00:00";
    turn.ended_at = "2026-12-01T09:00:02+00:00";
    // The turn runs from 09:00:01 to 09:00:02, which makes one second.
    turn.end_seconds = 1.0;
    turn.text = "the budget is fixed";
    turn.segment_count = 1;
    speakers.turns = {turn};
    return speakers;
  }

  meetings::capture::Pipeline pipeline;
  platform::TempDir root = platform::TempDir::create("transcript-query-").value();
  // Has to follow root, whose path its initializer uses.
  meetings::MeetingCaptureOutput output =
      meetings::capture::prepare_capture_output(root.path(), capture_id).value();
};

// The result has two layers: the outer one says whether the query worked, the inner one whether
// there is a transcript. An unknown meeting and a known capture without a transcript file both
// succeed with an empty inner value.
TEST_F(TranscriptQuery, NoCaptureOrNoTranscriptFileIsNoTranscript) {
  auto none = meeting_capture_transcript_for_meeting(pipeline, "m1");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  know_capture();
  auto no_file = meeting_capture_transcript_for_meeting(pipeline, "m1");
  ASSERT_TRUE(no_file);
  EXPECT_FALSE(*no_file);
}

TEST_F(TranscriptQuery, WithoutSpeakersTheSegmentsComeWithTheUnavailableWarning) {
  know_capture();
  write_transcript({segment(1, "the budget is fixed"), segment(2, "friday works")});
  const auto transcript = meeting_capture_transcript_for_meeting(pipeline, "m1").value();
  ASSERT_TRUE(transcript);
  EXPECT_EQ(transcript->capture_id, capture_id);
  EXPECT_EQ(transcript->transcript_path, output.transcript_path);
  ASSERT_EQ(transcript->segments.size(), 2u);
  EXPECT_EQ(transcript->speaker_label_warning, "Speaker labels are not available for this transcript.");
  const std::string json = json::to_string(*transcript);
  // Without turns the key is left out of the JSON altogether, not written as an empty list.
  EXPECT_EQ(json.find("speaker_turns"), std::string::npos) << json;
}

// Segments of only dots or blanks are dropped. With none left, the warning about missing speaker
// labels goes too, although there is no speaker file here either.
TEST_F(TranscriptQuery, ATranscriptWithNothingVisibleHasNeitherTurnsNorWarning) {
  know_capture();
  write_transcript({segment(1, "..."), segment(2, "  ")});
  const auto transcript = meeting_capture_transcript_for_meeting(pipeline, "m1").value();
  ASSERT_TRUE(transcript);
  EXPECT_TRUE(transcript->segments.empty());
  const std::string json = json::to_string(*transcript);
  EXPECT_EQ(json.find("speaker_turns"), std::string::npos) << json;
  EXPECT_EQ(json.find("speaker_label_warning"), std::string::npos) << json;
}

TEST_F(TranscriptQuery, StoredSpeakersLabelTheSegmentsAndBringTheirTurnsAndWarning) {
  know_capture();
  write_transcript({segment(1, "the budget is fixed"), segment(2, "friday works")});
  // The stored warning is passed on as it is. When the speaker file has none, the result has none,
  // and the text about unavailable labels does not take its place.
  for (const auto& warning :
       std::vector<std::optional<std::string>>{std::string("Two voices overlapped."), std::nullopt}) {
    // Only the speaker file is written again on each pass; the transcript's two segments stay as
    // they are.
    write_speakers(speakers_labelling_sequence_one(warning));
    const auto transcript = meeting_capture_transcript_for_meeting(pipeline, "m1").value();
    ASSERT_TRUE(transcript);
    ASSERT_EQ(transcript->segments.size(), 2u);
    EXPECT_EQ(transcript->segments[0].speaker_label, "Person A");
    EXPECT_FALSE(transcript->segments[1].speaker_label);
    ASSERT_EQ(transcript->speaker_turns.size(), 1u);
    EXPECT_EQ(transcript->speaker_turns[0].speaker_label, "Person A");
    EXPECT_EQ(transcript->speaker_label_warning, warning);
  }
}

// A missing speaker file only leads to a warning, but one that exists and cannot be parsed fails
// the whole query, even though the transcript itself is readable.
TEST_F(TranscriptQuery, AnUnreadableSpeakerTranscriptFailsTheQuery) {
  know_capture();
  write_transcript({segment(1, "the budget is fixed")});
  ASSERT_TRUE(platform::write_file(output.speaker_transcript_path, "{", 0600));
  const auto failed = meeting_capture_transcript_for_meeting(pipeline, "m1");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("failed to parse meeting speaker transcript ")) << failed.error().message;
}

}  // namespace
}  // namespace tarvik::desktop::meeting_transcript
