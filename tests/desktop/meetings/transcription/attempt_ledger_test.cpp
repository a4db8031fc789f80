/*
 * Checks which audio chunks still count as failed once the transcript lines are read in order, and
 * how a transcription attempt reaches its recorder. record_audio_transcription_attempt stands in
 * front of the recorder: it accepts a null one and puts a fixed prefix before a recorder's error.
 * The ledger tests give FileAttemptRecorder a real descriptor on a file in a capture directory,
 * then compare the appended text or the system's error word for word.
 */
#include "desktop/meetings/transcription/attempt_ledger.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "transcription_test_support.h"

namespace tarvik::desktop::meetings::transcription {
namespace {

using meetings::capture::MeetingCaptureTranscriptJsonlRecord;
using meetings::capture::TranscriptChunkKey;
using testing::CaptureDir;

// The JSON value stays null in every case, so the outcomes below rest on type and key alone.
MeetingCaptureTranscriptJsonlRecord line(std::string type, std::optional<TranscriptChunkKey> key) {
  return {json::Value(), std::move(type), std::move(key)};
}

TEST(FailedTranscriptChunks, TheLastLineOfAChunkDecides) {
  const TranscriptChunkKey a{"microphone", "mic/000001.wav", 1};
  const TranscriptChunkKey b{"microphone", "mic/000002.wav", 2};
  // Same path and sequence as a, so only the source keeps the two keys apart.
  const TranscriptChunkKey a_of_system{"system_audio", "mic/000001.wav", 1};
  const std::string failed = "transcript_failed_audio_chunk";
  const std::string segment = "transcript_segment";
  const std::string skipped = "transcript_skipped_audio_chunk";
  // A failed line puts its key into the set, and a later segment or skipped line with the same key
  // takes it out. In the first case failed A adds A, segment A removes it and failed B adds B,
  // which leaves B. If the failure comes last the chunk stays failed, and lines without a key
  // neither add nor remove anything.
  const struct {
    std::string name;
    std::vector<MeetingCaptureTranscriptJsonlRecord> records;
    std::set<TranscriptChunkKey> failed;
  } cases[] = {
      {"failed A, segment A, failed B", {line(failed, a), line(segment, a), line(failed, b)}, {b}},
      {"segment A, failed A", {line(segment, a), line(failed, a)}, {a}},
      {"failed A, skipped A", {line(failed, a), line(skipped, a)}, {}},
      {"keys differ by source", {line(failed, a), line(segment, a_of_system)}, {a}},
      {"lines without a key", {line(failed, std::nullopt), line(failed, a), line(segment, std::nullopt)}, {a}},
      {"none", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(current_failed_transcript_chunk_keys(c.records), c.failed) << c.name;
}

class FailingRecorder final : public TranscriptionAttemptRecorder {
 public:
  // Fails whatever the attempt holds, so the expected text is just the prefix followed by this
  // message.
  Status record_attempt(const MeetingAudioTranscriptionAttempt&) override { return make_error("disk full"); }
};

TEST(AttemptRecording, NoRecorderRecordsNothingAndAFailureIsNamed) {
  // A null recorder counts as success, so a caller can transcribe without keeping a ledger.
  EXPECT_TRUE(record_audio_transcription_attempt(nullptr, {}));
  FailingRecorder failing;
  const Status recorded = record_audio_transcription_attempt(&failing, {});
  ASSERT_FALSE(recorded);
  EXPECT_EQ(recorded.error().message, "Failed to write meeting transcription attempt ledger: disk full");
}

// Describes a chunk without creating its audio file; recording an attempt works without one.
meetings::capture::CaptureAudioChunk chunk_of(const CaptureDir& capture) {
  meetings::capture::CaptureAudioChunk chunk;
  chunk.source = "system_audio";
  chunk.relative_path = "system/000003.wav";
  chunk.chunk_path = capture.directory / chunk.relative_path;
  chunk.sequence = 3;
  chunk.started_at = "2026-03-01T10:00:20+00:00";
  chunk.ended_at = "2026-03-01T10:00:30+00:00";
  return chunk;
}

TEST(AttemptRecording, TheFileRecorderWritesOneLinePerAttempt) {
  const CaptureDir capture;
  const auto target = capture.target();
  const auto chunk = chunk_of(capture);
  const std::filesystem::path ledger = capture.directory / "transcription_attempts.jsonl";
  auto fd = meetings::capture::open_transcription_attempts_append_file(ledger);
  ASSERT_TRUE(fd) << fd.error().message;
  // The recorder gets the bare descriptor while fd keeps ownership, so fd has to outlive it; being
  // declared earlier, it is destroyed later. Of the three levels the first two appear in the lines
  // as rms_dbfs and peak_dbfs, the third in neither line.
  FileAttemptRecorder recorder(fd->get(), ledger, target, chunk, {-31.25, -6.5, 10.0});

  // The two empty values are the character count and the usage, which a failed attempt does not
  // have.
  MeetingAudioTranscriptionAttempt failed{
      "openai/whisper-1", "de",         "2026-03-01T10:00:31+00:00", "2026-03-01T10:00:32+00:00", 1042, "failed",
      std::nullopt,       std::nullopt, "LLM API error: HTTP 502"};
  MeetingAudioTranscriptionAttempt answered{"local/whisper-base.en-q5_1",
                                            std::nullopt,
                                            "2026-03-01T10:00:32+00:00",
                                            "2026-03-01T10:00:33+00:00",
                                            7,
                                            "success",
                                            6,
                                            json::Value::object({{"local", true}}),
                                            std::nullopt};
  ASSERT_TRUE(record_audio_transcription_attempt(&recorder, failed));
  // Goes through the same recorder, so the text below also shows that a second record is appended
  // and does not replace the first.
  ASSERT_TRUE(record_audio_transcription_attempt(&recorder, answered));

  const auto text = platform::read_file(ledger);
  ASSERT_TRUE(text);
  // The provider is no field of the attempt but follows from the model id: "openai/whisper-1"
  // gives openrouter, "local/whisper-base.en-q5_1" gives local-whisper. Absent values are left
  // out, not written as null: the first line has no text_chars or usage, the second no language or
  // sanitized_error. Each record ends with its own newline, the last one too.
  EXPECT_EQ(*text, R"({"type":"transcription_attempt","capture_id":"meeting-capture-1","meeting_id":"meeting-1",)"
                   R"("source":"system_audio","sequence":3,"relative_path":"system/000003.wav",)"
                   R"("audio_started_at":"2026-03-01T10:00:20+00:00","audio_ended_at":"2026-03-01T10:00:30+00:00",)"
                   R"("provider":"openrouter","model":"openai/whisper-1","language":"de",)"
                   R"("started_at":"2026-03-01T10:00:31+00:00","completed_at":"2026-03-01T10:00:32+00:00",)"
                   R"("duration_ms":1042,"outcome":"failed","rms_dbfs":-31.25,"peak_dbfs":-6.5,)"
                   R"("sanitized_error":"LLM API error: HTTP 502"})"
                   "\n"
                   R"({"type":"transcription_attempt","capture_id":"meeting-capture-1","meeting_id":"meeting-1",)"
                   R"("source":"system_audio","sequence":3,"relative_path":"system/000003.wav",)"
                   R"("audio_started_at":"2026-03-01T10:00:20+00:00","audio_ended_at":"2026-03-01T10:00:30+00:00",)"
                   R"("provider":"local-whisper","model":"local/whisper-base.en-q5_1",)"
                   R"("started_at":"2026-03-01T10:00:32+00:00","completed_at":"2026-03-01T10:00:33+00:00",)"
                   R"("duration_ms":7,"outcome":"success","text_chars":6,"rms_dbfs":-31.25,"peak_dbfs":-6.5,)"
                   R"("usage":{"local":true}})"
                   "\n");
}

TEST(AttemptRecording, AWriteFailureNamesTheLedger) {
  const CaptureDir capture;
  const auto target = capture.target();
  const auto chunk = chunk_of(capture);
  const std::filesystem::path ledger = capture.directory / "transcription_attempts.jsonl";
  // The file must exist beforehand, because opening it for reading does not create it.
  capture.write(ledger, "");
  // Open for reading only: every append fails.
  const platform::UniqueFd read_only(::open(ledger.c_str(), O_RDONLY | O_CLOEXEC));
  FileAttemptRecorder recorder(read_only.get(), ledger, target, chunk, {});
  const Status recorded = record_audio_transcription_attempt(&recorder, {});
  ASSERT_FALSE(recorded);
  // Three layers add to this text: the common prefix, the recorder's own message with the ledger
  // path, and the system's wording for a write to a descriptor not open for writing.
  EXPECT_EQ(recorded.error().message,
            "Failed to write meeting transcription attempt ledger: failed to write "
            "transcription attempt record " +
                ledger.string() + ": Bad file descriptor");
}

}  // namespace
}  // namespace tarvik::desktop::meetings::transcription
