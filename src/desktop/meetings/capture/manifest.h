#pragma once
// The capture manifest "manifest.jsonl": one compact JSON record per line,
// appended, never rewritten, each carrying its kind under "type". The
// recorder writes it; everything that works on the audio reads it back
// through capture_manifest_snapshot.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/time.h"
#include "desktop/meetings/records/capture_status.h"
#include "json/json.h"

namespace tarvik::desktop::meetings::capture {

inline constexpr std::string_view microphone_source = "microphone";
inline constexpr std::string_view system_audio_source = "system_audio";

// Manifest times: UTC with "+00:00" and 0, 3, 6 or 9 fraction digits.
std::string manifest_time(Timestamp instant);

struct CaptureStartedRecord {
  std::string type = "capture_started";
  std::string capture_id;
  std::string meeting_id;
  std::string started_at;
  std::string provider = std::string(meetings::pipewire_capture_provider);
  static json::RecordSchema json_schema();
};

struct AudioChunkRecord {
  std::string type = "audio_chunk";
  std::string capture_id;
  std::string meeting_id;
  std::string source;
  std::uint64_t sequence = 0;
  std::string path;
  std::string relative_path;
  std::string started_at;
  std::string ended_at;
  std::uint32_t sample_rate = 16000;
  std::uint32_t channel_count = 1;
  std::uint64_t frame_count = 0;
  std::uint64_t byte_count = 0;
  static json::RecordSchema json_schema();
};

struct SourceErrorRecord {
  std::string type = "source_error";
  std::string capture_id;
  std::string meeting_id;
  std::string source = std::string(system_audio_source);
  std::string recorded_at;
  std::string error;
  static json::RecordSchema json_schema();
};

struct CaptureStoppedRecord {
  std::string type = "capture_stopped";
  std::string capture_id;
  std::string meeting_id;
  std::string stopped_at;
  std::string provider = std::string(meetings::pipewire_capture_provider);
  // Why the recording ended, when not by its end action (left out otherwise).
  std::optional<std::string> reason;
  static json::RecordSchema json_schema();
};

// Appends one record as a line (the parent made private, the file opened
// 0600 for appending, one write; a line cut short before it is ended first).
// "failed to open PipeWire meeting capture manifest {}: {}",
// "failed to write PipeWire meeting capture manifest {}: {}".
Status append_manifest_line(const std::filesystem::path& manifest_path, std::string_view line);

template <class Record>
Status append_manifest_record(const std::filesystem::path& manifest_path, const Record& record) {
  return append_manifest_line(manifest_path, json::to_string(record));
}

// A "source_error" line for system audio, recorded now.
Status append_source_error_record(const std::filesystem::path& manifest_path, std::string_view capture_id,
                                  std::string_view meeting_id, std::string_view error);

// The reader's view of one line: eleven keys, every other key ignored. A line
// without "type", with a key twice, a value of the wrong type or an integer
// out of range is not a record.
struct CaptureManifestRecord {
  std::string type;
  std::optional<std::string> source;
  std::optional<std::uint64_t> sequence;
  std::optional<std::string> path;
  std::optional<std::string> relative_path;
  std::optional<std::string> started_at;
  std::optional<std::string> ended_at;
  std::optional<std::uint32_t> sample_rate;
  std::optional<std::uint32_t> channel_count;
  std::optional<std::uint64_t> frame_count;
  std::optional<std::uint64_t> byte_count;
  static json::RecordSchema json_schema();
};

// One line as a record; a line that is not valid UTF-8 is no record either.
Result<CaptureManifestRecord> parse_capture_manifest_record(std::string_view line);

// One validated chunk, as listed in the manifest.
struct CaptureAudioChunk {
  std::string source;                // "unknown" when the record has none
  std::filesystem::path chunk_path;  // capture directory / relative path, not resolved
  std::string relative_path;         // as recorded, or derived from "path"
  std::string started_at;
  std::string ended_at;
  std::uint64_t sequence = 0;
  std::uint64_t frame_count = 0;
  std::uint64_t byte_count = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t channel_count = 0;

  bool operator==(const CaptureAudioChunk&) const = default;
};

struct CaptureManifestSnapshot {
  std::vector<CaptureAudioChunk> chunks;  // manifest order, neither sorted nor de-duplicated
  bool stopped = false;                   // a "capture_stopped" line is present
};

// Reads the manifest of `output` (its manifest_path and directory). Lines that
// are no record (torn by a crash or a write in progress, not UTF-8) are
// skipped with the warning "dropping invalid capture manifest record"; chunks
// without audio are ignored. Fails when the manifest cannot be opened or
// read, or when a chunk's path would lead out of the capture directory.
// Reads only; takes no lock.
Result<CaptureManifestSnapshot> capture_manifest_snapshot(const meetings::MeetingCaptureOutput& output);

}  // namespace tarvik::desktop::meetings::capture
