/*
 * Joins each transcription attempt with the chunk and target it belongs to and writes it as one
 * ledger record, and separately works out which chunks still stand as failed. Attempts come in
 * through the free function, which forwards them to whichever recorder it is given. The failed set
 * is computed from transcript records, not from the ledger.
 */
#include "desktop/meetings/transcription/attempt_ledger.h"

#include <map>
#include <utility>

#include "desktop/meetings/transcription/transcription_status.h"

namespace tarvik::desktop::meetings::transcription {

using meetings::capture::TranscriptChunkKey;

// The path and level are kept by value, but target and chunk as references, so a temporary passed
// for either would dangle. The descriptor is borrowed: nothing in this class closes it.
FileAttemptRecorder::FileAttemptRecorder(int ledger_fd, std::filesystem::path ledger_path,
                                         const meetings::MeetingCaptureTranscriptionTarget& target,
                                         const meetings::capture::CaptureAudioChunk& chunk,
                                         meetings::capture::AudioChunkLevel level)
    : ledger_fd_(ledger_fd), ledger_path_(std::move(ledger_path)), target_(target), chunk_(chunk), level_(level) {}

Status FileAttemptRecorder::record_attempt(const MeetingAudioTranscriptionAttempt& attempt) {
  meetings::capture::TranscriptionAttemptRecord record;
  record.capture_id = target_.capture_id;
  record.meeting_id = target_.meeting_id;
  record.source = chunk_.source;
  record.sequence = chunk_.sequence;
  record.relative_path = chunk_.relative_path;
  record.audio_started_at = chunk_.started_at;
  record.audio_ended_at = chunk_.ended_at;
  // Worked out for each attempt, since the fallback can try models of different providers on the
  // same chunk.
  record.provider = transcription_provider_for_model(attempt.model);
  record.model = attempt.model;
  record.language = attempt.language;
  record.started_at = attempt.started_at;
  record.completed_at = attempt.completed_at;
  record.duration_ms = attempt.duration_ms;
  record.outcome = attempt.outcome;
  record.text_chars = attempt.text_chars;
  // The level belongs to the chunk, so all attempts on it carry the same two values.
  record.rms_dbfs = level_.rms_dbfs;
  record.peak_dbfs = level_.peak_dbfs;
  record.usage = attempt.usage;
  record.sanitized_error = attempt.sanitized_error;
  return meetings::capture::write_transcription_attempt_record(ledger_fd_, ledger_path_, record);
}

Status record_audio_transcription_attempt(TranscriptionAttemptRecorder* recorder,
                                          const MeetingAudioTranscriptionAttempt& attempt) {
  // Lets callers record unconditionally, with no null check of their own.
  if (recorder == nullptr) return ok();
  if (Status recorded = recorder->record_attempt(attempt); !recorded)
    return make_error("Failed to write meeting transcription attempt ledger: " + recorded.error().message);
  return ok();
}

std::set<TranscriptChunkKey> current_failed_transcript_chunk_keys(
    const std::vector<meetings::capture::MeetingCaptureTranscriptJsonlRecord>& records) {
  std::map<TranscriptChunkKey, std::string_view> last_type;
  // Overwriting is what makes the last line win: a failed line followed by another type for the
  // same key clears the chunk, and the reverse order marks it failed.
  for (const auto& record : records)
    if (record.key) last_type.insert_or_assign(*record.key, record.type);
  std::set<TranscriptChunkKey> failed;
  for (const auto& [key, type] : last_type)
    if (type == "transcript_failed_audio_chunk") failed.insert(key);
  return failed;
}

}  // namespace tarvik::desktop::meetings::transcription
