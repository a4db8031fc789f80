/*
 * Writes, reads and repairs a capture's transcript, a file with one JSON record per line for each
 * chunk that was transcribed, failed or skipped. Workers append lines through an open descriptor,
 * and the failed and skipped writers also update the running status. Readers share
 * for_each_transcript_record, which drops invalid lines, and collect segments, totals, chunk keys
 * or raw values from it. recover_transcription_status joins these: it promotes a leftover temp
 * transcript if need be, checks that the manifest's chunks are all covered, and rebuilds the
 * status from the totals. Whole-file changes are written beside the target and renamed over it.
 */
#include "desktop/meetings/capture/transcript.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "base/text.h"
#include "base/time.h"
#include "desktop/meetings/capture/layout.h"
#include "desktop/meetings/capture/line_reader.h"
#include "desktop/meetings/capture/private_files.h"
#include "platform/files.h"
#include "platform/log.h"
#include "transcription/whisper_models.h"

namespace tarvik::desktop::meetings::capture {

namespace fs = std::filesystem;
using meetings::MeetingCaptureTranscriptionStatus;

namespace {

constexpr std::string_view log_target = "tarvik_brenvic::meeting_capture::storage::transcript";
// These tags are stored in the files and compared on reading, so changing one makes the lines
// already written under it unrecognised.
constexpr std::string_view segment_type = "transcript_segment";
constexpr std::string_view failed_type = transcript_failed_chunk_type;
constexpr std::string_view skipped_type = "transcript_skipped_audio_chunk";



// stat follows symbolic links, so a link to a regular file passes. Any stat error counts as no
// file, not only a missing one.
bool is_plain_file(const fs::path& path) {
  struct stat st = {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Reads the record lines of a transcript; `on_record` gets each valid one with
// its number and trimmed text.
template <class OnRecord>
Status for_each_transcript_record(const fs::path& path, OnRecord&& on_record) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return make_error(fmt::format("failed to read meeting transcript {}: {}", path.string(), platform::errno_text(errno)));
  // Set by for_each_line when reading breaks off, and used only for the error text.
  std::size_t failed_line = 0;
  const int error = detail::for_each_line(
      fd.get(),
      [&](std::size_t number, std::string_view raw) {
        const std::string_view line = trim_whitespace(raw);
        // Blank lines are passed over without a warning; `number` comes from the reader, so logged
        // line numbers still match the file.
        if (line.empty()) return;
        // A damaged line is logged and left out, so one bad record does not cost the rest of the
        // transcript.
        if (auto record = parse_transcript_record_line(path, number, line)) on_record(number, line, *record);
      },
      failed_line);
  if (error != 0)
    return make_error(
        fmt::format("failed to read meeting transcript {} at line {}: {}", path.string(), failed_line, platform::errno_text(error)));
  return ok();
}

// The encoding is checked before parsing, so bad bytes get an error text of their own instead of a
// JSON one.
Result<MeetingCaptureTranscriptRecord> read_record(std::string_view line) {
  if (!is_valid_utf8(line)) return make_error("stream did not contain valid UTF-8");
  return json::from_text<MeetingCaptureTranscriptRecord>(line);
}

// Missing and blank text both come out empty, so callers need a single test.
std::string trimmed_text(const std::optional<std::string>& text) {
  return text ? std::string(trim_whitespace(*text)) : std::string();
}

// The chunk fields every chunk line begins with.
struct ChunkLineHead {
  std::string type;
  std::string capture_id;
  std::string meeting_id;
  std::string source;
  std::uint64_t sequence = 0;
  std::string relative_path;
  std::string started_at;
  std::string ended_at;
  // Flattened into the failed and skipped lines, so these names appear at the top level of each
  // line, where MeetingCaptureTranscriptRecord looks for them.
  static json::RecordSchema json_schema() {
    using R = ChunkLineHead;
    return json::record<R>("ChunkLineHead")
        .field("type", &R::type)
        .field("capture_id", &R::capture_id)
        .field("meeting_id", &R::meeting_id)
        .field("source", &R::source)
        .field("sequence", &R::sequence)
        .field("relative_path", &R::relative_path)
        .field("started_at", &R::started_at)
        .field("ended_at", &R::ended_at);
  }
};

// The initialisers follow the declaration order of ChunkLineHead. Most fields are strings, so two
// swapped values would still compile and put wrong data in the file.
ChunkLineHead head_of(std::string_view type, const meetings::MeetingCaptureTranscriptionTarget& target,
                      const CaptureAudioChunk& chunk) {
  return {std::string(type), target.capture_id,   target.meeting_id, chunk.source,
          chunk.sequence,    chunk.relative_path, chunk.started_at,  chunk.ended_at};
}

// The levels are optional because a chunk can fail before its loudness is known, for instance when
// its audio cannot be read.
struct FailedChunkLine {
  ChunkLineHead head;
  std::string error;
  std::optional<double> rms_dbfs;
  std::optional<double> peak_dbfs;
  static json::RecordSchema json_schema() {
    using R = FailedChunkLine;
    return json::record<R>("FailedChunkLine")
        .flatten(&R::head)
        .field("error", &R::error)
        .field("rms_dbfs", &R::rms_dbfs)
        .field("peak_dbfs", &R::peak_dbfs);
  }
};

// The levels are plain numbers here, as a skip always comes with a measured level. `reason` and
// `duration_seconds` are not part of MeetingCaptureTranscriptRecord, so only the raw JSON values
// from read_transcript_records carry them on.
struct SkippedChunkLine {
  ChunkLineHead head;
  std::string reason;
  double rms_dbfs = 0;
  double peak_dbfs = 0;
  double duration_seconds = 0;
  static json::RecordSchema json_schema() {
    using R = SkippedChunkLine;
    return json::record<R>("SkippedChunkLine")
        .flatten(&R::head)
        .field("reason", &R::reason)
        .field("rms_dbfs", &R::rms_dbfs)
        .field("peak_dbfs", &R::peak_dbfs)
        .field("duration_seconds", &R::duration_seconds);
  }
};

}  // namespace

// Field names are the file format. Those that MeetingCaptureTranscriptRecord also lists must keep
// the same spelling in both schemas, or the value written here is not found on reading.
json::RecordSchema MeetingCaptureTranscriptSegmentRecord::json_schema() {
  using R = MeetingCaptureTranscriptSegmentRecord;
  return json::record<R>("MeetingCaptureTranscriptSegmentRecord")
      .field("type", &R::type)
      .field("capture_id", &R::capture_id)
      .field("meeting_id", &R::meeting_id)
      .field("source", &R::source)
      .field("sequence", &R::sequence)
      .field("audio_path", &R::audio_path)
      .field("relative_path", &R::relative_path)
      .field("started_at", &R::started_at)
      .field("ended_at", &R::ended_at)
      .field("model", &R::model)
      .field("text", &R::text)
      .field("rms_dbfs", &R::rms_dbfs, json::null_when_none)
      .field("peak_dbfs", &R::peak_dbfs, json::null_when_none)
      .field("usage", &R::usage);
}

// An attempt has two time spans: `audio_started_at` and `audio_ended_at` say when the sound was
// recorded, `started_at` and `completed_at` when the attempt ran. In a transcript segment
// `started_at` is the time of the audio, so the two record kinds must not be mixed up.
json::RecordSchema TranscriptionAttemptRecord::json_schema() {
  using R = TranscriptionAttemptRecord;
  return json::record<R>("MeetingCaptureTranscriptionAttemptRecord")
      .field("type", &R::type)
      .field("capture_id", &R::capture_id)
      .field("meeting_id", &R::meeting_id)
      .field("source", &R::source)
      .field("sequence", &R::sequence)
      .field("relative_path", &R::relative_path)
      .field("audio_started_at", &R::audio_started_at)
      .field("audio_ended_at", &R::audio_ended_at)
      .field("provider", &R::provider)
      .field("model", &R::model)
      .field("language", &R::language)
      .field("started_at", &R::started_at)
      .field("completed_at", &R::completed_at)
      .field("duration_ms", &R::duration_ms)
      .field("outcome", &R::outcome)
      .field("text_chars", &R::text_chars)
      .field("rms_dbfs", &R::rms_dbfs, json::null_when_none)
      .field("peak_dbfs", &R::peak_dbfs, json::null_when_none)
      .field("usage", &R::usage)
      .field("sanitized_error", &R::sanitized_error);
}

// One reading schema serves all three line types, which is why it lists `text` and `model` of a
// segment beside `error` of a failed chunk. It is a subset: `capture_id`, `audio_path` and
// `usage`, among others, are written but not read back here.
json::RecordSchema MeetingCaptureTranscriptRecord::json_schema() {
  using R = MeetingCaptureTranscriptRecord;
  return json::record<R>("MeetingCaptureTranscriptRecord")
      .field("type", &R::type)
      .field("source", &R::source)
      .field("sequence", &R::sequence)
      .field("relative_path", &R::relative_path)
      .field("started_at", &R::started_at)
      .field("ended_at", &R::ended_at)
      .field("model", &R::model)
      .field("text", &R::text)
      .field("rms_dbfs", &R::rms_dbfs)
      .field("peak_dbfs", &R::peak_dbfs)
      .field("error", &R::error);
}

// Only the three chunk line types identify a chunk, and only with source, sequence and path all
// present. The text is not looked at, so a segment with blank text still marks its chunk as done.
std::optional<TranscriptChunkKey> TranscriptChunkKey::from_record(const MeetingCaptureTranscriptRecord& record) {
  if (record.type != segment_type && record.type != failed_type && record.type != skipped_type) return std::nullopt;
  if (!record.source || !record.sequence || !record.relative_path) return std::nullopt;
  return TranscriptChunkKey{*record.source, *record.relative_path, *record.sequence};
}

// Must use the same three fields as from_record, because recover_transcription_status looks up
// keys made here in a set of keys made there.
TranscriptChunkKey TranscriptChunkKey::of_chunk(const CaptureAudioChunk& chunk) {
  return {chunk.source, chunk.relative_path, chunk.sequence};
}

// Adds the path to the error; the file is opened for append, so records already in it stay.
Result<platform::UniqueFd> open_transcript_append_file(const fs::path& transcript_path) {
  auto file = open_private_append_file(transcript_path);
  if (!file)
    return make_error(fmt::format("failed to open transcript file {} for append: {}", transcript_path.string(),
                                  file.error().message));
  return file;
}

Result<platform::UniqueFd> open_transcription_attempts_append_file(const fs::path& attempts_path) {
  auto file = open_private_append_file(attempts_path);
  if (!file)
    return make_error(fmt::format("failed to open transcription attempts file {} for append: {}",
                                  attempts_path.string(), file.error().message));
  return file;
}

// `label` and `path` only shape the error text; the line goes to `fd`, which the caller has opened
// and still owns.
Status write_jsonl_line(int fd, const fs::path& path, std::string_view label, std::string_view line) {
  if (const int error = append_line_to(fd, line))
    return make_error(fmt::format("failed to write {} record {}: {}", label, path.string(), platform::errno_text(error)));
  return ok();
}

Status write_transcript_record(int fd, const fs::path& path, const MeetingCaptureTranscriptSegmentRecord& record) {
  return write_jsonl_record(fd, path, "transcript", record);
}

Status write_transcription_attempt_record(int fd, const fs::path& path, const TranscriptionAttemptRecord& record) {
  return write_jsonl_record(fd, path, "transcription attempt", record);
}

// None for 0 clears the status error; 1 gets the singular sentence, and 3 reads "3 audio chunks".
std::optional<std::string> failed_chunks_message(std::uint64_t failed_chunks) {
  if (failed_chunks == 0) return std::nullopt;
  if (failed_chunks == 1) return "Transcript saved with 1 audio chunk that could not be transcribed.";
  return fmt::format("Transcript saved with {} audio chunks that could not be transcribed.", failed_chunks);
}

// With 0 segments and 2 failures this is true. With 0 and 0 it is false, so a capture whose chunks
// were all skipped as silent counts as completed; 1 segment and 5 failures is false too.
bool transcription_failed_throughout(std::uint64_t segments, std::uint64_t failed_chunks) {
  return segments == 0 && failed_chunks > 0;
}

std::string failed_throughout_message(std::uint64_t failed_chunks, const std::optional<std::string>& last_error) {
  if (!last_error) return fmt::format("No audio chunk could be transcribed ({} failed).", failed_chunks);
  return fmt::format("No audio chunk could be transcribed ({} failed): {}", failed_chunks, *last_error);
}

// Records a failed chunk in the file first and in `status` after that. The audio chunk total is
// not raised here, so it stays with the caller.
Status write_failed_transcript_chunk(int fd, const fs::path& path,
                                     const meetings::MeetingCaptureTranscriptionTarget& target,
                                     const CaptureAudioChunk& chunk, const std::optional<AudioChunkLevel>& level,
                                     std::string_view error, MeetingCaptureTranscriptionStatus& status) {
  FailedChunkLine line{head_of(failed_type, target, chunk), std::string(error), std::nullopt, std::nullopt};
  if (level) {
    line.rms_dbfs = level->rms_dbfs;
    line.peak_dbfs = level->peak_dbfs;
  }
  // On a write error TRY leaves before the counters move, so `status` never counts a line that was
  // not written.
  TRY(write_jsonl_record(fd, path, "transcript", line));
  ++status.failed_chunks;
  status.source_summary.record_failed_chunk(chunk.source);
  // Rebuilt from the new total each time: the second failure replaces the "1 audio chunk" sentence
  // with one for 2.
  status.error = failed_chunks_message(status.failed_chunks);
  status.updated_at = format_rfc3339_utc(now_utc(), UtcSuffix::zero_offset);
  return ok();
}

// Works like write_failed_transcript_chunk but leaves `status.error` alone, since a skipped chunk
// is not a failure.
Status write_skipped_transcript_chunk(int fd, const fs::path& path,
                                      const meetings::MeetingCaptureTranscriptionTarget& target,
                                      const CaptureAudioChunk& chunk, std::string_view reason,
                                      const AudioChunkLevel& level, MeetingCaptureTranscriptionStatus& status) {
  const SkippedChunkLine line{head_of(skipped_type, target, chunk), std::string(reason), level.rms_dbfs,
                              level.peak_dbfs, level.duration_seconds};
  TRY(write_jsonl_record(fd, path, "transcript", line));
  ++status.skipped_chunks;
  status.source_summary.record_skipped_chunk(chunk.source);
  status.updated_at = format_rfc3339_utc(now_utc(), UtcSuffix::zero_offset);
  return ok();
}

// Takes one trimmed line. The path and the line number serve only the warning, and a caller sees a
// bad line as none rather than as an error.
std::optional<MeetingCaptureTranscriptRecord> parse_transcript_record_line(const fs::path& path,
                                                                           std::size_t line_number,
                                                                           std::string_view line) {
  Result<MeetingCaptureTranscriptRecord> record = read_record(line);
  if (record) return std::move(record).value();
  platform::log::warn(log_target, "dropping invalid transcript record",
                      {{"transcript_path", path.native()}, {"line", line_number}, {"error", record.error().message}});
  return std::nullopt;
}

// Returns the segments in file order, not sorted by time or sequence. A transcript that cannot be
// opened is an error here, unlike in read_transcript_chunk_keys.
Result<std::vector<meetings::MeetingCaptureTranscriptSegment>> read_transcript_segments(
    const fs::path& transcript_path) {
  std::vector<meetings::MeetingCaptureTranscriptSegment> segments;
  TRY(for_each_transcript_record(transcript_path, [&](std::size_t, std::string_view,
                                                      MeetingCaptureTranscriptRecord& record) {
    if (record.type != segment_type) return;
    std::string text = trimmed_text(record.text);
    if (text.empty()) return;
    meetings::MeetingCaptureTranscriptSegment segment;
    segment.source = record.source.value_or("unknown");
    segment.sequence = record.sequence.value_or(0);
    segment.relative_path = record.relative_path.value_or("");
    segment.started_at = record.started_at.value_or("");
    segment.ended_at = record.ended_at.value_or("");
    segment.model = record.model.value_or("");
    segment.text = std::move(text);
    segment.rms_dbfs = record.rms_dbfs;
    segment.peak_dbfs = record.peak_dbfs;
    segments.push_back(std::move(segment));
  }));
  return segments;
}

// Counts the lines again instead of trusting a saved status. Two spoken segments, one blank one,
// one failure and one skip give 4 audio chunks, 2 segments, 1 failed and 1 skipped.
Result<MeetingCaptureTranscriptStats> read_meeting_capture_transcript_stats(const fs::path& transcript_path,
                                                                            std::string_view fallback_time) {
  MeetingCaptureTranscriptStats stats;
  std::optional<std::string> model;
  // Keeps the first non-blank start in file order, which need not be the earliest time.
  const auto note_start = [&](const MeetingCaptureTranscriptRecord& record) {
    if (!stats.started_at && record.started_at && !trim_whitespace(*record.started_at).empty())
      stats.started_at = record.started_at;
  };
  TRY(for_each_transcript_record(transcript_path, [&](std::size_t, std::string_view,
                                                      const MeetingCaptureTranscriptRecord& record) {
    const std::string source = record.source.value_or("unknown");
    if (record.type == segment_type) {
      // A blank segment is counted nowhere, not even as an audio chunk, which keeps the segment
      // total equal to what read_transcript_segments returns.
      if (!record.text || trim_whitespace(*record.text).empty()) return;
      ++stats.audio_chunks;
      ++stats.segments;
      stats.source_summary.record_audio_chunk(source);
      stats.source_summary.record_segment(source);
      if (!model && record.model && !trim_whitespace(*record.model).empty()) model = record.model;
      note_start(record);
    } else if (record.type == failed_type) {
      ++stats.audio_chunks;
      ++stats.failed_chunks;
      stats.source_summary.record_audio_chunk(source);
      stats.source_summary.record_failed_chunk(source);
      // Later errors overwrite earlier ones, so the last in the file ends up in
      // failed_throughout_message.
      if (record.error) stats.last_chunk_error = record.error;
      note_start(record);
    } else if (record.type == skipped_type) {
      ++stats.audio_chunks;
      ++stats.skipped_chunks;
      stats.source_summary.record_audio_chunk(source);
      stats.source_summary.record_skipped_chunk(source);
      note_start(record);
    }
  }));
  // Only segments supply a model here, so a transcript of failed and skipped chunks alone gets the
  // local default.
  stats.model = model.value_or(std::string(tarvik::transcription::default_local_whisper_model));
  // The file's modification time stands for the last update; `fallback_time` is used only when
  // stat fails.
  stats.updated_at = file_modified_rfc3339(transcript_path).value_or(std::string(fallback_time));
  return stats;
}

// No file means that no chunk is done yet, so the result is an empty set and not an error.
// Repeated lines for a chunk collapse into one key.
Result<std::set<TranscriptChunkKey>> read_transcript_chunk_keys(const fs::path& transcript_path) {
  std::set<TranscriptChunkKey> keys;
  if (!is_plain_file(transcript_path)) return keys;
  TRY(for_each_transcript_record(transcript_path, [&](std::size_t, std::string_view,
                                                      const MeetingCaptureTranscriptRecord& record) {
    if (auto key = TranscriptChunkKey::from_record(record)) keys.insert(std::move(*key));
  }));
  return keys;
}

Result<std::vector<MeetingCaptureTranscriptJsonlRecord>> read_transcript_records(const fs::path& transcript_path) {
  std::vector<MeetingCaptureTranscriptJsonlRecord> records;
  if (!is_plain_file(transcript_path)) return records;
  TRY(for_each_transcript_record(transcript_path, [&](std::size_t number, std::string_view line,
                                                      MeetingCaptureTranscriptRecord& record) {
    // The line is parsed a second time into a generic value, because the typed record lacks some
    // fields and a rewrite from it would lose them.
    Result<json::Value> value = json::parse(line);
    if (!value) {
      platform::log::warn(log_target, "dropping invalid transcript json value",
                          {{"transcript_path", transcript_path.native()}, {"line", number},
                           {"error", value.error().message}});
      return;
    }
    // Valid records of other types are kept too, with no key, so a caller that rewrites the file
    // can carry them over.
    records.push_back({std::move(value).value(), record.type, TranscriptChunkKey::from_record(record)});
  }));
  return records;
}

// Replaces the whole transcript with `values`, one per line in the given order. The target changes
// only at the rename, so an earlier failure leaves the old transcript as it was.
Status rewrite_transcript_records(const fs::path& target, const std::vector<json::Value>& values) {
  if (target.has_parent_path()) TRY(ensure_private_directory(target.parent_path()));
  const std::string name = target.filename().native();
  // The temporary name is built from this one, so a path that ends in a slash or in ".." has
  // nothing to build on.
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name))
    return make_error(fmt::format("meeting transcript path has no valid file name: {}", target.string()));
  // Being in the target's own directory keeps the rename within one file system, where it replaces
  // the file in one step. For "a.jsonl" the name is "a.jsonl.repair.tmp".
  const fs::path temporary = fs::path(target).replace_filename(name + ".repair.tmp");
  Result<platform::UniqueFd> file = create_private_file(temporary);
  if (!file)
    return make_error(fmt::format("failed to create repaired transcript file {}: {}", temporary.string(),
                                  file.error().message));
  std::string text;
  for (const json::Value& value : values) {
    text += json::to_string(value);  // members come out in ascending key order
    text += '\n';
  }
  int error = platform::write_all(file->get(), text);
  // close can report a write error that write_all did not see, so it is checked before publishing.
  // release() gives up ownership first, or UniqueFd would close the descriptor again. EINTR is no
  // failure, as Linux has already freed the descriptor by then.
  if (error == 0 && ::close(file->release()) != 0 && errno != EINTR) error = errno;
  if (error != 0)
    return make_error(
        fmt::format("failed to write repaired transcript file {}: {}", temporary.string(), platform::errno_text(error)));
  if (::rename(temporary.c_str(), target.c_str()) != 0)
    return make_error(fmt::format("failed to publish repaired transcript file {} from {}: {}", target.string(),
                                  temporary.string(), platform::errno_text(errno)));
  return ok();
}

// Turns the temp transcript of an unfinished run into the real one, keeping only its valid lines.
// Success does not mean that a transcript now exists: a missing temp file or one without a valid
// line also returns ok. It replaces whatever is at `transcript_path`, so the caller checks first
// that nothing is there.
Status promote_temp_transcript_if_present(const fs::path& transcript_path) {
  const fs::path temporary = transcript_temp_path(transcript_path);
  if (!is_plain_file(temporary)) return ok();
  Result<std::string> text = platform::read_file(temporary);
  if (!text)
    return make_error(fmt::format("failed to read temp transcript file {}: {}", temporary.string(), text.error().message));
  if (!is_valid_utf8(*text))
    return make_error(fmt::format("failed to read temp transcript file {}: stream did not contain valid UTF-8",
                                  temporary.string()));
  std::string kept;
  std::string_view rest = *text;
  for (std::size_t number = 1; !rest.empty(); ++number) {
    // For "a\nb" the first pass finds 1, takes "a" and drops 2 characters. The second finds no
    // '\n', so `end` becomes the size 1, "b" is taken, and the cut is held to 1 so that it does
    // not run past the end.
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = trim_whitespace(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (line.empty()) continue;
    Result<MeetingCaptureTranscriptRecord> record = read_record(line);
    if (!record) {
      platform::log::warn(log_target, "dropping invalid temp transcript record during recovery",
                          {{"transcript_path", temporary.native()}, {"line", number}, {"error", record.error().message}});
      continue;
    }
    // The line's own text is kept, not a new rendering of the record, so fields that the record
    // does not know survive.
    kept.append(line);
    kept += '\n';
  }
  // Nothing usable: no empty transcript is made, as one would look like a run that had begun, and
  // the temp file stays.
  if (kept.empty()) return ok();

  const fs::path recovered = fs::path(transcript_path).replace_filename(std::string(transcript_file_name) + ".recovered");
  Result<platform::UniqueFd> file = create_private_file(recovered);
  if (!file)
    return make_error(fmt::format("failed to create recovered transcript file {}: {}", recovered.string(),
                                  file.error().message));
  int error = platform::write_all(file->get(), kept);
  if (error == 0 && ::close(file->release()) != 0 && errno != EINTR) error = errno;
  if (error != 0)
    return make_error(
        fmt::format("failed to write recovered transcript file {}: {}", recovered.string(), platform::errno_text(error)));
  // The temp file is removed only after this rename, so a stop at any point before leaves it there
  // for the next try.
  if (::rename(recovered.c_str(), transcript_path.c_str()) != 0)
    return make_error(fmt::format("failed to publish recovered transcript file {} from {}: {}",
                                  transcript_path.string(), recovered.string(), platform::errno_text(errno)));
  ::unlink(temporary.c_str());  // consumed; a leftover only costs another read
  return ok();
}

// Rebuilds the final status of a capture from its files, for when no status is in memory. None
// means that the transcription is not finished and there is nothing to report; an error means that
// the files could not be read or promoted.
Result<std::optional<MeetingCaptureTranscriptionStatus>> recover_transcription_status(
    std::string_view capture_id, std::string_view meeting_id, const meetings::MeetingCaptureOutput& output,
    std::string_view fallback_time) {
  using Recovered = std::optional<MeetingCaptureTranscriptionStatus>;
  const fs::path transcript_path = output.transcript_path;
  if (!is_plain_file(transcript_path)) {
    TRY(promote_temp_transcript_if_present(transcript_path));
    // Looked up again because the promotion can succeed without making a file.
    if (!is_plain_file(transcript_path)) return Recovered();
  }
  const CaptureManifestSnapshot snapshot = TRY(capture_manifest_snapshot(output));
  // A capture that has not stopped can still gain chunks, so its transcript cannot be called
  // complete.
  if (!snapshot.stopped) return Recovered();
  const std::set<TranscriptChunkKey> keys = TRY(read_transcript_chunk_keys(transcript_path));
  // Each manifest chunk needs a line of some kind, failed and skipped included. With chunks 0, 1
  // and 2 and lines for 0 and 2 only, the result is none; lines for chunks outside the manifest do
  // no harm.
  for (const CaptureAudioChunk& chunk : snapshot.chunks)
    if (!keys.contains(TranscriptChunkKey::of_chunk(chunk))) return Recovered();
  MeetingCaptureTranscriptStats stats = TRY(read_meeting_capture_transcript_stats(transcript_path, fallback_time));

  const bool failed = transcription_failed_throughout(stats.segments, stats.failed_chunks);
  MeetingCaptureTranscriptionStatus status;
  status.capture_id = capture_id;
  status.meeting_id = meeting_id;
  status.phase = failed ? meetings::MeetingCaptureTranscriptionPhase::failed
                        : meetings::MeetingCaptureTranscriptionPhase::completed;
  // The provider is not stored in the transcript, so it is derived from the model. This must come
  // before the next line moves the model out of `stats`.
  status.provider = tarvik::transcription::is_local_whisper_model(stats.model) ? "local-whisper" : "openrouter";
  status.model = std::move(stats.model);
  status.transcript_path = output.transcript_path;
  status.audio_chunks = stats.audio_chunks;
  status.skipped_chunks = stats.skipped_chunks;
  status.failed_chunks = stats.failed_chunks;
  status.segments = stats.segments;
  status.source_summary = stats.source_summary;
  status.started_at = std::move(stats.started_at);
  status.updated_at = std::move(stats.updated_at);
  // With 0 segments and 2 failures the phase is failed and the text carries the last chunk error.
  // With 5 segments and 2 failures it is completed, with the "saved with 2 audio chunks" note;
  // without failures there is no error.
  status.error = failed ? failed_throughout_message(stats.failed_chunks, stats.last_chunk_error)
                        : failed_chunks_message(stats.failed_chunks);
  return Recovered(std::move(status));
}

// Keeps the nanoseconds that stat reports, and gives none when the file cannot be examined,
// leaving the choice of another time to the caller.
std::optional<std::string> file_modified_rfc3339(const fs::path& path) {
  struct stat st = {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  const Timestamp modified(std::chrono::sys_seconds(std::chrono::seconds(st.st_mtim.tv_sec)),
                           std::chrono::nanoseconds(st.st_mtim.tv_nsec));
  return format_rfc3339_utc(modified, UtcSuffix::zero_offset);
}

}  // namespace tarvik::desktop::meetings::capture
