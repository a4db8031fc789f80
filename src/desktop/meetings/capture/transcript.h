#pragma once
// The transcript "transcript_segments.jsonl" and the attempt ledger
// "transcription_attempts.jsonl" of a capture: JSON Lines, one compact record
// per line, appended; only a repair rewrites the transcript, through a
// temporary file and a rename. Readers skip a line that is no record (torn by
// a crash, not UTF-8, a key twice, a wrong type) with a warning; only a file
// that cannot be opened or read fails them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "desktop/meetings/capture/audio.h"
#include "desktop/meetings/capture/manifest.h"
#include "desktop/meetings/records/capture_status.h"
#include "desktop/meetings/records/transcript.h"
#include "json/json.h"
#include "platform/files.h"

namespace tarvik::desktop::meetings::capture {

// The "type" of a failed chunk's transcript line.
inline constexpr std::string_view transcript_failed_chunk_type = "transcript_failed_audio_chunk";

// "transcript_segment": one transcribed chunk.
struct MeetingCaptureTranscriptSegmentRecord {
  std::string type = "transcript_segment";
  std::string capture_id;
  std::string meeting_id;
  std::string source;
  std::uint64_t sequence = 0;
  std::string audio_path;
  std::string relative_path;
  std::string started_at;
  std::string ended_at;
  std::string model;
  std::string text;
  std::optional<double> rms_dbfs;   // null when unknown or not finite
  std::optional<double> peak_dbfs;
  std::optional<json::Value> usage;  // left out when none
  static json::RecordSchema json_schema();
};

// "transcription_attempt": one line of the attempt ledger.
struct TranscriptionAttemptRecord {
  std::string type = "transcription_attempt";
  std::string capture_id;
  std::string meeting_id;
  std::string source;
  std::uint64_t sequence = 0;
  std::string relative_path;
  std::string audio_started_at;
  std::string audio_ended_at;
  std::string provider;  // "local-whisper" or "openrouter"
  std::string model;
  std::optional<std::string> language;
  std::string started_at;
  std::string completed_at;
  std::uint64_t duration_ms = 0;
  std::string outcome;  // "success", "empty_transcript" or "failed"
  std::optional<std::uint64_t> text_chars;
  std::optional<double> rms_dbfs;
  std::optional<double> peak_dbfs;
  std::optional<json::Value> usage;
  std::optional<std::string> sanitized_error;
  static json::RecordSchema json_schema();
};

// The reader's view of any transcript line.
struct MeetingCaptureTranscriptRecord {
  std::string type;
  std::optional<std::string> source;
  std::optional<std::uint64_t> sequence;
  std::optional<std::string> relative_path;
  std::optional<std::string> started_at;
  std::optional<std::string> ended_at;
  std::optional<std::string> model;
  std::optional<std::string> text;
  std::optional<double> rms_dbfs;
  std::optional<double> peak_dbfs;
  std::optional<std::string> error;  // of a failed chunk
  static json::RecordSchema json_schema();
};

// Which chunk a line is about: (source, relative path, sequence).
struct TranscriptChunkKey {
  std::string source;
  std::string relative_path;
  std::uint64_t sequence = 0;

  // A key for segment, failed-chunk and skipped-chunk lines that name all
  // three; none otherwise.
  static std::optional<TranscriptChunkKey> from_record(const MeetingCaptureTranscriptRecord& record);
  static TranscriptChunkKey of_chunk(const CaptureAudioChunk& chunk);

  auto operator<=>(const TranscriptChunkKey&) const = default;
};

// One raw line kept for a rewrite: every key, unknown ones included.
struct MeetingCaptureTranscriptJsonlRecord {
  json::Value value;
  std::string type;
  std::optional<TranscriptChunkKey> key;
};

struct MeetingCaptureTranscriptStats {
  std::string model;
  std::string updated_at;
  std::optional<std::string> started_at;
  std::uint64_t audio_chunks = 0;
  std::uint64_t skipped_chunks = 0;
  std::uint64_t failed_chunks = 0;
  std::uint64_t segments = 0;
  meetings::TranscriptionSourceSummary source_summary;
  std::optional<std::string> last_chunk_error;  // of the last failed chunk line
};

// ---- appending ----

// Through open_private_append_file; "failed to open transcript file {} for
// append: {}" / "failed to open transcription attempts file {} for append: {}".
Result<platform::UniqueFd> open_transcript_append_file(const std::filesystem::path& transcript_path);
Result<platform::UniqueFd> open_transcription_attempts_append_file(const std::filesystem::path& attempts_path);

// One line with one write-all call, on a new line when the file ends in a cut
// one. "failed to write {label} record {path}: {}".
Status write_jsonl_line(int fd, const std::filesystem::path& path, std::string_view label, std::string_view line);

template <class Record>
Status write_jsonl_record(int fd, const std::filesystem::path& path, std::string_view label, const Record& record) {
  return write_jsonl_line(fd, path, label, json::to_string(record));
}

Status write_transcript_record(int fd, const std::filesystem::path& path,
                               const MeetingCaptureTranscriptSegmentRecord& record);
Status write_transcription_attempt_record(int fd, const std::filesystem::path& path,
                                          const TranscriptionAttemptRecord& record);

// A "transcript_failed_audio_chunk" line (levels left out when unknown); then
// the running status counts it and says how many chunks failed.
Status write_failed_transcript_chunk(int fd, const std::filesystem::path& path,
                                     const meetings::MeetingCaptureTranscriptionTarget& target,
                                     const CaptureAudioChunk& chunk, const std::optional<AudioChunkLevel>& level,
                                     std::string_view error, meetings::MeetingCaptureTranscriptionStatus& status);
// A "transcript_skipped_audio_chunk" line ("silence", "empty_transcript");
// then the running status counts it.
Status write_skipped_transcript_chunk(int fd, const std::filesystem::path& path,
                                      const meetings::MeetingCaptureTranscriptionTarget& target,
                                      const CaptureAudioChunk& chunk, std::string_view reason,
                                      const AudioChunkLevel& level,
                                      meetings::MeetingCaptureTranscriptionStatus& status);

// "Transcript saved with 1 audio chunk that could not be transcribed." and
// the plural form; none for 0.
std::optional<std::string> failed_chunks_message(std::uint64_t failed_chunks);

// A transcript with failed chunks and not one segment cannot tell that
// nothing was said: its transcription has failed (the skipped chunks
// notwithstanding), and no notes are made from it.
bool transcription_failed_throughout(std::uint64_t segments, std::uint64_t failed_chunks);
// "No audio chunk could be transcribed ({n} failed): {last error}", or with
// "." for the error when none is known.
std::string failed_throughout_message(std::uint64_t failed_chunks, const std::optional<std::string>& last_error);

// ---- reading ----

// The record of one trimmed line, or none after the warning
// "dropping invalid transcript record".
std::optional<MeetingCaptureTranscriptRecord> parse_transcript_record_line(const std::filesystem::path& path,
                                                                           std::size_t line_number,
                                                                           std::string_view line);

// The "transcript_segment" lines with text, in file order. A missing file:
// "failed to read meeting transcript {}: {}".
Result<std::vector<meetings::MeetingCaptureTranscriptSegment>> read_transcript_segments(
    const std::filesystem::path& transcript_path);
// The counts; updated_at is the file's modification time, else the fallback.
Result<MeetingCaptureTranscriptStats> read_meeting_capture_transcript_stats(const std::filesystem::path& transcript_path,
                                                                            std::string_view fallback_time);
// Empty when the path is no regular file.
Result<std::set<TranscriptChunkKey>> read_transcript_chunk_keys(const std::filesystem::path& transcript_path);
Result<std::vector<MeetingCaptureTranscriptJsonlRecord>> read_transcript_records(
    const std::filesystem::path& transcript_path);

// Replaces the file with one compact line per value (object keys in ascending
// order) through "<name>.repair.tmp" and a rename.
Status rewrite_transcript_records(const std::filesystem::path& target, const std::vector<json::Value>& values);

// When the transcript is missing, copies the valid lines of a leftover
// "transcript_segments.jsonl.tmp" into it (through ".recovered" and a rename)
// and removes the leftover.
Status promote_temp_transcript_if_present(const std::filesystem::path& transcript_path);

// The "completed" status the files prove, none when they prove no finished
// transcription (no transcript, capture not stopped, a chunk without a line),
// or an error when a file cannot be read. The status is "completed", or
// "failed" with failed_throughout_message when the transcription failed
// throughout.
Result<std::optional<meetings::MeetingCaptureTranscriptionStatus>> recover_transcription_status(
    std::string_view capture_id, std::string_view meeting_id, const meetings::MeetingCaptureOutput& output,
    std::string_view fallback_time);

// The modification time in UTC as RFC 3339 with "+00:00"; none when it
// cannot be read.
std::optional<std::string> file_modified_rfc3339(const std::filesystem::path& path);

}  // namespace tarvik::desktop::meetings::capture
