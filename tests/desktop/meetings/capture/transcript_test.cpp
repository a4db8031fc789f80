/*
 * Writes small JSON-lines transcripts and manifests into a temporary capture directory, then
 * checks what the transcript readers, writers and recovery make of them. The readers take one file
 * in different ways: as trimmed segments, counts, chunk keys or raw records. The writers append to
 * one open descriptor and update a running status as they go. Recovery gives a status once the
 * manifest is stopped and its chunks have transcript lines, so the helpers for both files build
 * the same source, path and sequence for a chunk. Much of the expected JSON is spelled out, so a
 * change of key order or number format fails here.
 */
#include "desktop/meetings/capture/transcript.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

#include "capture_test_support.h"

namespace tarvik::desktop::meetings::capture {
namespace {

namespace fs = std::filesystem;
using testing::CaptureDir;
using testing::CapturedWarnings;

// The text goes into the JSON unescaped, so a caller passes it already escaped: "\\t" in the table
// is a backslash and a t here, and a tab once parsed. No newline is added, which lets a case place
// or omit the line end itself. The path takes its folder from the source and pads the number to
// six digits, so ("microphone", 1) gives mic/000001.wav.
std::string segment(std::string_view source, int sequence, std::string_view text, std::string_view model = "m1") {
  return fmt::format(R"({{"type":"transcript_segment","capture_id":"c","meeting_id":"m","source":"{}","sequence":{},)"
                     R"("audio_path":"/a","relative_path":"{}/{:06}.wav","started_at":"s{}","ended_at":"e{}",)"
                     R"("model":"{}","text":"{}","rms_dbfs":-20.5,"peak_dbfs":null}})",
                     source, sequence, source == "microphone" ? "mic" : "system", sequence, sequence, sequence, model,
                     text);
}

struct ReadCase {
  std::string name;
  std::string text;
  std::vector<std::string> segment_texts;
  // In the rows below, audio_chunks is the sum of the other three: "mixed" has 2 segments, 1
  // failed and 1 skipped chunk, which makes 4. Repeats are not folded, so one segment written
  // twice counts as 2.
  std::uint64_t audio_chunks, segments, failed, skipped;
  // Distinct chunks that have a line. This differs from audio_chunks in both directions: a
  // repeated segment gives 2 chunks but 1 key, a blank one gives 0 chunks but 1 key, and a segment
  // without source, path and sequence gives 1 chunk but no key.
  std::size_t keys;
  // Lines dropped in a single read of the file. Blank lines and a transcription_attempt line are
  // passed over without a warning.
  std::size_t warnings;
};

TEST(TranscriptFiles, TableOfTranscripts) {
  const std::string mic1 = segment("microphone", 1, "hello");
  const std::string sys1 = segment("system_audio", 1, "hi there");
  const std::string failed =
      R"({"type":"transcript_failed_audio_chunk","source":"microphone","sequence":2,"relative_path":"mic/000002.wav","error":"x"})";
  const std::string skipped =
      R"({"type":"transcript_skipped_audio_chunk","source":"system_audio","sequence":2,"relative_path":"system/000002.wav","reason":"silence"})";
  // Both torn rows end without a newline, as an interrupted append leaves them. The second ends in
  // 0xC3, which opens a two-byte UTF-8 character; it may cost that one line but not the whole
  // read. The four bad lines are text that is not JSON, an object without a type, a sequence given
  // as a string, and a repeated "text" key.
  const ReadCase cases[] = {
      {"mixed", mic1 + "\n" + failed + "\n" + sys1 + "\n" + skipped + "\n", {"hello", "hi there"}, 4, 2, 1, 1, 4, 0},
      {"CRLF and blanks", "\r\n  \n" + mic1 + "\r\n\n", {"hello"}, 1, 1, 0, 0, 1, 0},
      {"torn in ASCII", mic1 + "\n" + sys1.substr(0, 50), {"hello"}, 1, 1, 0, 0, 1, 1},
      {"torn in a character", mic1 + "\n" + segment("microphone", 2, "caf\xc3\xa9").substr(0, 238) + "\xc3",
       {"hello"}, 1, 1, 0, 0, 1, 1},
      {"bad lines", std::string("not json\n{}\n") + R"({"type":"transcript_segment","sequence":"1"})" + "\n" +
           R"({"type":"transcript_segment","text":"a","text":"b"})" + "\n" + mic1 + "\n",
       {"hello"}, 1, 1, 0, 0, 1, 4},
      {"white-space text", segment("microphone", 1, "  \\t ") + "\n", {}, 0, 0, 0, 0, 1, 0},
      {"duplicates", mic1 + "\n" + mic1 + "\n", {"hello", "hello"}, 2, 2, 0, 0, 1, 0},
      {"no source or sequence", R"({"type":"transcript_segment","text":" x "})" "\n", {"x"}, 1, 1, 0, 0, 0, 0},
      {"other types", R"({"type":"transcription_attempt","source":"microphone","sequence":1,"relative_path":"m"})" "\n",
       {}, 0, 0, 0, 0, 0, 0},
  };
  for (const ReadCase& c : cases) {
    CaptureDir capture;
    const fs::path path = capture.output.transcript_path;
    capture.write(path, c.text);
    // Created before the first read and alive through the third, so the count at the end of the
    // loop covers the three of them.
    const CapturedWarnings warnings;
    const auto segments = read_transcript_segments(path);
    ASSERT_TRUE(segments) << c.name << segments.error().message;
    std::vector<std::string> texts;
    for (const auto& s : *segments) texts.push_back(s.text);
    EXPECT_EQ(texts, c.segment_texts) << c.name;
    const auto stats = read_meeting_capture_transcript_stats(path, "fallback");
    ASSERT_TRUE(stats) << c.name;
    EXPECT_EQ(stats->audio_chunks, c.audio_chunks) << c.name;
    EXPECT_EQ(stats->segments, c.segments) << c.name;
    EXPECT_EQ(stats->failed_chunks, c.failed) << c.name;
    EXPECT_EQ(stats->skipped_chunks, c.skipped) << c.name;
    const auto keys = read_transcript_chunk_keys(path);
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->size(), c.keys) << c.name;
    // Three readers parse the file separately and warn about the same lines each time, so the 4
    // bad lines of one row give 12 warnings.
    EXPECT_EQ(warnings.log().count_of("dropping invalid transcript record"), 3 * c.warnings) << c.name;
  }
}

TEST(TranscriptFiles, SegmentFieldsStatsAndMissingFiles) {
  CaptureDir capture;
  const fs::path path = capture.output.transcript_path;
  // The first line has a blank model, the second a real one, and the third a source outside the
  // two known ones and no sequence.
  capture.write(path, segment("microphone", 1, " hello ", " ") + "\n" + segment("system_audio", 3, "b", "m2") + "\n" +
                          R"({"type":"transcript_segment","text":"z","source":"speaker"})" "\n");
  const auto segments = read_transcript_segments(path).value();
  ASSERT_EQ(segments.size(), 3u);
  EXPECT_EQ(segments[0].text, "hello");
  EXPECT_EQ(segments[0].relative_path, "mic/000001.wav");
  EXPECT_EQ(segments[0].rms_dbfs, -20.5);
  EXPECT_EQ(segments[0].peak_dbfs, std::nullopt);
  // A missing sequence reads as 0 instead of making the line invalid.
  EXPECT_EQ(segments[2].sequence, 0u);
  const auto stats = read_meeting_capture_transcript_stats(path, "fallback").value();
  EXPECT_EQ(stats.model, "m2");  // the first model that is not blank
  EXPECT_EQ(stats.started_at, "s1");
  EXPECT_EQ(stats.source_summary.microphone.segments, 1u);
  EXPECT_EQ(stats.source_summary.system_audio.audio_chunks, 1u);
  EXPECT_EQ(stats.audio_chunks, 3u);  // "speaker" counts in the totals only
  // The update time is the file's modification time, not one of the timestamps inside the lines.
  EXPECT_EQ(stats.updated_at, file_modified_rfc3339(path));
  EXPECT_TRUE(stats.updated_at.ends_with("+00:00"));

  const fs::path missing = capture.directory / "none.jsonl";
  // A missing file is an error for the segment and stats readers but an empty result for the key
  // and record readers, so those two can run before there is a transcript.
  EXPECT_EQ(read_transcript_segments(missing).error().message,
            "failed to read meeting transcript " + missing.string() + ": No such file or directory");
  EXPECT_FALSE(read_meeting_capture_transcript_stats(missing, "f"));
  EXPECT_TRUE(read_transcript_chunk_keys(missing)->empty());
  EXPECT_TRUE(read_transcript_records(missing)->empty());
  // The second argument is not a model default: with "f" passed and no model in the line, the
  // built-in local name is still reported.
  capture.write(path, "{\"type\":\"transcript_segment\",\"text\":\"a\"}\n");
  EXPECT_EQ(read_meeting_capture_transcript_stats(path, "f")->model, "local/whisper-base.en-q5_1");
}

TEST(TranscriptFiles, AppendedLinesAndTheRunningStatus) {
  CaptureDir capture;
  const fs::path path = capture.output.transcript_path;
  capture.write(path, "{\"type\":\"transcript_seg");  // a crash mid-append
  // Opening has to end the torn line first. Otherwise the next record would be glued to it, and
  // the two would form one invalid line.
  auto fd = open_transcript_append_file(path);
  ASSERT_TRUE(fd);
  const meetings::MeetingCaptureTranscriptionTarget target{"c", "m", capture.output, std::nullopt};
  const CaptureAudioChunk chunk{"microphone", capture.directory / "mic/000001.wav", "mic/000001.wav", "s", "e", 1, 1,
                                2, 16000, 1};
  MeetingCaptureTranscriptSegmentRecord record;
  record.capture_id = "c";
  record.meeting_id = "m";
  record.source = "microphone";
  record.sequence = 1;
  record.text = "hi";
  // JSON has no infinity, so this level is written as null, while the finite peak below stays a
  // number.
  record.rms_dbfs = -std::numeric_limits<double>::infinity();
  record.peak_dbfs = -3.25;
  ASSERT_TRUE(write_transcript_record(fd->get(), path, record));
  // One status passes through the calls below, which is how its error text goes from "1 audio
  // chunk" to "3 audio chunks".
  meetings::MeetingCaptureTranscriptionStatus status;
  ASSERT_TRUE(write_failed_transcript_chunk(fd->get(), path, target, chunk, std::nullopt, "boom", status));
  EXPECT_EQ(status.error, "Transcript saved with 1 audio chunk that could not be transcribed.");
  ASSERT_TRUE(write_failed_transcript_chunk(fd->get(), path, target, chunk, AudioChunkLevel{-10, -1, 10}, "b", status));
  ASSERT_TRUE(write_failed_transcript_chunk(fd->get(), path, target, chunk, std::nullopt, "c", status));
  EXPECT_EQ(status.error, "Transcript saved with 3 audio chunks that could not be transcribed.");
  EXPECT_EQ(status.source_summary.microphone.failed_chunks, 3u);
  ASSERT_TRUE(write_skipped_transcript_chunk(fd->get(), path, target, chunk, "silence", {-240, -240, 10}, status));
  EXPECT_EQ(status.skipped_chunks, 1u);
  // The failed and skipped writers leave audio_chunks alone, although stats read back from a file
  // do count such lines, as the "mixed" row shows.
  EXPECT_EQ(status.audio_chunks, 0u);

  const std::string text = platform::read_file(path).value();
  std::vector<std::string> lines;
  // The split needs the text to end in a newline, because each step cuts one character past the
  // newline it finds.
  for (std::string_view rest = text; !rest.empty();) {
    lines.emplace_back(rest.substr(0, rest.find('\n')));
    rest.remove_prefix(rest.find('\n') + 1);
  }
  // One torn line, one segment, three failures and one skip.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "{\"type\":\"transcript_seg");
  EXPECT_EQ(lines[1], R"({"type":"transcript_segment","capture_id":"c","meeting_id":"m","source":"microphone",)"
                      R"("sequence":1,"audio_path":"","relative_path":"","started_at":"","ended_at":"","model":"",)"
                      R"("text":"hi","rms_dbfs":null,"peak_dbfs":-3.25})");
  // No level was passed for this failure, so its two level keys are left out, whereas the attempt
  // record further down writes null for them.
  EXPECT_EQ(lines[2], R"({"type":"transcript_failed_audio_chunk","capture_id":"c","meeting_id":"m",)"
                      R"("source":"microphone","sequence":1,"relative_path":"mic/000001.wav","started_at":"s",)"
                      R"("ended_at":"e","error":"boom"})");
  // Whole numbers keep a decimal part, so -10 becomes -10.0. The failure line ends without the
  // duration from the level, which the skipped line does include.
  EXPECT_TRUE(lines[3].ends_with(R"("error":"b","rms_dbfs":-10.0,"peak_dbfs":-1.0})")) << lines[3];
  EXPECT_EQ(lines[5], R"({"type":"transcript_skipped_audio_chunk","capture_id":"c","meeting_id":"m",)"
                      R"("source":"microphone","sequence":1,"relative_path":"mic/000001.wav","started_at":"s",)"
                      R"("ended_at":"e","reason":"silence","rms_dbfs":-240.0,"peak_dbfs":-240.0,)"
                      R"("duration_seconds":10.0})");

  TranscriptionAttemptRecord attempt;
  attempt.provider = "local-whisper";
  attempt.outcome = "failed";
  attempt.sanitized_error = "x";
  EXPECT_EQ(json::to_string(attempt),
            R"({"type":"transcription_attempt","capture_id":"","meeting_id":"","source":"","sequence":0,)"
            R"("relative_path":"","audio_started_at":"","audio_ended_at":"","provider":"local-whisper","model":"",)"
            R"("started_at":"","completed_at":"","duration_ms":0,"outcome":"failed","rms_dbfs":null,)"
            R"("peak_dbfs":null,"sanitized_error":"x"})");
}

TEST(TranscriptFiles, RewriteSortsKeysAndKeepsUnknownOnes) {
  CaptureDir capture;
  const fs::path path = capture.output.transcript_path;
  capture.write(path, segment("microphone", 1, "a") + "\n" + R"({"type":"custom","zeta":1,"alpha":[2]})" "\n");
  auto records = read_transcript_records(path).value();
  ASSERT_EQ(records.size(), 2u);
  // Source, relative path and sequence make up the key. The custom line has none of them, so it
  // gets no key, but it is still returned with its value so that a rewrite can carry it over.
  EXPECT_EQ(records[0].key, (TranscriptChunkKey{"microphone", "mic/000001.wav", 1}));
  EXPECT_EQ(records[1].type, "custom");
  EXPECT_FALSE(records[1].key);
  std::vector<json::Value> values{records[0].value, records[1].value};
  ASSERT_TRUE(rewrite_transcript_records(path, values));
  const std::string text = platform::read_file(path).value();
  // A rewrite puts the keys in alphabetical order, so audio_path comes first here, while an
  // appended line starts with its type.
  EXPECT_TRUE(text.starts_with(R"({"audio_path":"/a","capture_id":"c","ended_at":"e1",)")) << text;
  EXPECT_TRUE(text.ends_with("{\"alpha\":[2],\"type\":\"custom\",\"zeta\":1}\n"));
  EXPECT_FALSE(fs::exists(path.string() + ".repair.tmp"));

  // An empty list leaves an empty file, not a missing one. Recovery treats the two differently.
  ASSERT_TRUE(rewrite_transcript_records(path, {}));
  EXPECT_EQ(platform::read_file(path).value(), "");
  EXPECT_EQ(rewrite_transcript_records(capture.directory / "..", {}).error().message,
            "meeting transcript path has no valid file name: " + (capture.directory / "..").string());
}

// Chunks are numbered from 1 without gaps and have the source, path and sequence that
// segment("microphone", i) writes, so a transcript line can match its chunk. Without `stopped` the
// manifest is that of a capture still running.
void write_manifest(const CaptureDir& capture, bool stopped, int chunks) {
  std::string text = R"({"type":"capture_started"})" "\n";
  for (int i = 1; i <= chunks; ++i)
    text += fmt::format(R"({{"type":"audio_chunk","source":"microphone","sequence":{},"relative_path":"mic/{:06}.wav",)"
                        R"("frame_count":1,"byte_count":2}})" "\n",
                        i, i);
  if (stopped) text += R"({"type":"capture_stopped"})" "\n";
  capture.write(capture.output.manifest_path, text);
}

TEST(TranscriptRecovery, CompletedOnlyWhenEveryChunkHasALine) {
  CaptureDir capture;
  // Looks at the directory anew on each call, so a step below just replaces a file and asks again.
  const auto recover = [&] { return recover_transcription_status("c", "m", capture.output, "fb"); };
  // No transcript: nothing to report, even without a manifest.
  EXPECT_EQ(recover().value(), std::nullopt);

  capture.write(capture.output.transcript_path, segment("microphone", 1, "a", "local/whisper") + "\n");
  // Once a transcript exists, the manifest is needed to judge whether it is complete, so its
  // absence is now an error.
  EXPECT_TRUE(recover().error().message.starts_with("failed to read capture manifest "));

  write_manifest(capture, false, 1);
  EXPECT_EQ(recover().value(), std::nullopt);  // still recording
  write_manifest(capture, true, 2);
  EXPECT_EQ(recover().value(), std::nullopt);  // chunk 2 has no line

  capture.write(capture.output.transcript_path,
                segment("microphone", 1, "a", "local/whisper") + "\n" +
                    R"({"type":"transcript_failed_audio_chunk","source":"microphone","sequence":2,"relative_path":"mic/000002.wav"})"
                    "\n");
  // A failed line covers its chunk as a segment does: 1 segment and 1 failure account for both
  // chunks, and the one segment is enough for the completed phase.
  const auto status = recover().value();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->phase, meetings::MeetingCaptureTranscriptionPhase::completed);
  // The provider follows from the model name: local/whisper gives local-whisper here, and
  // openai/whisper-1 gives openrouter in the promotion test.
  EXPECT_EQ(status->provider, "local-whisper");
  EXPECT_EQ(status->model, "local/whisper");
  EXPECT_EQ(status->audio_chunks, 2u);
  EXPECT_EQ(status->failed_chunks, 1u);
  EXPECT_EQ(status->error, "Transcript saved with 1 audio chunk that could not be transcribed.");
  EXPECT_EQ(status->transcript_path, capture.output.transcript_path);

  // No chunk transcribed: the transcription failed, with the last chunk's error.
  capture.write(capture.output.transcript_path,
                R"({"type":"transcript_failed_audio_chunk","source":"microphone","sequence":1,"relative_path":"mic/000001.wav","error":"one"})"
                "\n"
                R"({"type":"transcript_failed_audio_chunk","source":"microphone","sequence":2,"relative_path":"mic/000002.wav","error":"two"})"
                "\n");
  const auto failed = recover().value();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->phase, meetings::MeetingCaptureTranscriptionPhase::failed);
  EXPECT_EQ(failed->failed_chunks, 2u);
  EXPECT_EQ(failed->error, "No audio chunk could be transcribed (2 failed): two");

  // No chunks need no lines, so an empty transcript of a stopped capture does give a status, while
  // the absent transcript at the start gave none.
  write_manifest(capture, true, 0);
  capture.write(capture.output.transcript_path, "");
  const auto empty = recover().value();
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->audio_chunks, 0u);
  EXPECT_EQ(empty->provider, "local-whisper");  // the default model is local
  EXPECT_EQ(empty->error, std::nullopt);
}

TEST(TranscriptRecovery, ALeftoverTemporaryTranscriptIsPromotedOnce) {
  CaptureDir capture;
  write_manifest(capture, true, 2);
  const fs::path temp = transcript_temp_path(capture.output.transcript_path);
  // Promotion has to strip the outer spaces and drop the broken line, yet keep the text of the two
  // valid records unchanged.
  capture.write(temp, "  " + segment("microphone", 1, "a", "openai/whisper-1") + "  \n{broken\n" +
                          segment("microphone", 2, "b") + "\n");
  const CapturedWarnings warnings;
  const auto status = recover_transcription_status("c", "m", capture.output, "fb");
  ASSERT_TRUE(status) << status.error().message;
  ASSERT_TRUE(*status);
  EXPECT_EQ((*status)->provider, "openrouter");
  EXPECT_EQ(platform::read_file(capture.output.transcript_path).value(),
            segment("microphone", 1, "a", "openai/whisper-1") + "\n" + segment("microphone", 2, "b") + "\n");
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_FALSE(fs::exists(capture.directory / "transcript_segments.jsonl.recovered"));
  EXPECT_EQ(warnings.log().count_of("dropping invalid temp transcript record during recovery"), 1u);
  struct stat st = {};
  ::stat(capture.output.transcript_path.c_str(), &st);
  // The mask removes the file type bits and leaves the permissions: the promoted transcript is
  // readable and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(TranscriptRecovery, ATemporaryTranscriptWithoutValidLinesStays) {
  CaptureDir capture;
  // With a stopped manifest of 0 chunks, even an empty transcript would give a status. The missing
  // status below therefore shows that none was made from the two bad lines.
  write_manifest(capture, true, 0);
  const fs::path temp = transcript_temp_path(capture.output.transcript_path);
  capture.write(temp, "{broken\n{}\n");
  EXPECT_EQ(recover_transcription_status("c", "m", capture.output, "fb").value(), std::nullopt);
  EXPECT_TRUE(fs::exists(temp));
  EXPECT_FALSE(fs::exists(capture.output.transcript_path));
  // The byte 0xFF cannot occur in UTF-8. It makes recovery fail with an error, whereas the broken
  // JSON lines above were merely passed over.
  capture.write(temp, "\xff\n");
  EXPECT_TRUE(recover_transcription_status("c", "m", capture.output, "fb")
                  .error()
                  .message.starts_with("failed to read temp transcript file " + temp.string()));
}

}  // namespace
}  // namespace tarvik::desktop::meetings::capture
