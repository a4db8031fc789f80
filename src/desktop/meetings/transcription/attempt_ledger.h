#pragma once
// The attempt ledger of a capture ("transcription_attempts.jsonl"): one line
// per speech-to-text attempt on one chunk, whatever its outcome, and the set
// of chunks that currently stand as failed in a transcript.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/result.h"
#include "desktop/meetings/capture/audio.h"
#include "desktop/meetings/capture/manifest.h"
#include "desktop/meetings/capture/transcript.h"
#include "desktop/meetings/records/capture_status.h"
#include "json/json.h"

namespace tarvik::desktop::meetings::transcription {

inline constexpr std::string_view attempt_success = "success";
inline constexpr std::string_view attempt_empty_transcript = "empty_transcript";
inline constexpr std::string_view attempt_failed = "failed";

// One speech-to-text attempt on one chunk.
struct MeetingAudioTranscriptionAttempt {
  std::string model;
  std::optional<std::string> language;
  std::string started_at;                      // RFC 3339, UTC
  std::string completed_at;                    // RFC 3339, UTC
  std::uint64_t duration_ms = 0;               // on the monotonic clock
  std::string outcome;                         // "success", "empty_transcript" or "failed"
  std::optional<std::uint64_t> text_chars;     // an answer's trimmed length in characters
  std::optional<json::Value> usage;            // an answer's usage report, when it had one
  std::optional<std::string> sanitized_error;  // "failed" only: the failure text unchanged

  bool operator==(const MeetingAudioTranscriptionAttempt&) const = default;
};

// Where attempts go. Callers hold a pointer to it, which may be null.
class TranscriptionAttemptRecorder {
 public:
  virtual ~TranscriptionAttemptRecorder() = default;
  virtual Status record_attempt(const MeetingAudioTranscriptionAttempt& attempt) = 0;
};

// Writes the attempts on one chunk to the ledger as "transcription_attempt"
// lines. It refers to the open ledger, the target and the chunk, which its
// creator keeps alive while it is used; it lives for one chunk.
class FileAttemptRecorder final : public TranscriptionAttemptRecorder {
 public:
  FileAttemptRecorder(int ledger_fd, std::filesystem::path ledger_path,
                      const meetings::MeetingCaptureTranscriptionTarget& target,
                      const meetings::capture::CaptureAudioChunk& chunk, meetings::capture::AudioChunkLevel level);

  // One line (the label "transcription attempt" in its failure text).
  Status record_attempt(const MeetingAudioTranscriptionAttempt& attempt) override;

 private:
  int ledger_fd_;
  std::filesystem::path ledger_path_;
  const meetings::MeetingCaptureTranscriptionTarget& target_;
  const meetings::capture::CaptureAudioChunk& chunk_;
  meetings::capture::AudioChunkLevel level_;
};

// Nothing without a recorder; a recorder's failure becomes "Failed to write
// meeting transcription attempt ledger: {error}".
Status record_audio_transcription_attempt(TranscriptionAttemptRecorder* recorder,
                                          const MeetingAudioTranscriptionAttempt& attempt);

// The chunks whose last line in the transcript (file order) is a failed-chunk
// line; lines without a whole chunk key are ignored.
std::set<meetings::capture::TranscriptChunkKey> current_failed_transcript_chunk_keys(
    const std::vector<meetings::capture::MeetingCaptureTranscriptJsonlRecord>& records);

}  // namespace tarvik::desktop::meetings::transcription
