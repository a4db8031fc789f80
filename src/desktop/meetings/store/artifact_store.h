#pragma once
// The notes side of a capture directory: the final notes, the rolling
// summary and the statuses of notes, rolling summary and diarization. Builds
// the status records, reads and writes these files, and works a stage's
// status out of the artifacts that exist. Blocking file work on the calling
// thread, no lock, no state. A missing file is never an error; recovery
// never writes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/meetings/capture/record_file_cache.h"
#include "desktop/meetings/records/capture_status.h"
#include "desktop/meetings/records/notes.h"
#include "desktop/meetings/records/publication.h"
#include "desktop/meetings/records/rolling_summary.h"

namespace tarvik::desktop::meetings::store {

inline constexpr std::string_view artifact_store_log_target =
    "tarvik_brenvic::commands::meeting_capture::notes::artifact_store";

// ---- builders: the target's ids and paths, updated now ----

MeetingCaptureNotesStatus notes_status(const MeetingCaptureTranscriptionTarget& target,
                                       MeetingCaptureNotesPhase phase, std::string model,
                                       std::optional<std::string> started_at, std::optional<std::string> error);
MeetingCaptureRollingSummaryStatus rolling_summary_status(const MeetingCaptureTranscriptionTarget& target,
                                                          MeetingCaptureRollingSummaryPhase phase, std::string model,
                                                          std::uint64_t version, std::uint64_t processed_segment_count,
                                                          std::optional<std::string> started_at,
                                                          std::optional<std::string> error);
MeetingCaptureDiarizationStatus diarization_status(const MeetingCaptureTranscriptionTarget& target,
                                                   MeetingCaptureDiarizationPhase phase, std::string mode,
                                                   std::optional<std::string> started_at,
                                                   std::optional<std::string> error);

// ---- readers (absent when no regular file is there) and writers ----

Result<std::optional<MeetingCaptureNotes>> read_meeting_capture_notes(const MeetingCaptureOutput& output);
// The same, kept in `cache` (when given) while the file is unchanged.
Result<std::optional<MeetingCaptureNotes>> read_meeting_capture_notes(
    const MeetingCaptureOutput& output, meetings::capture::RecordFileCache<MeetingCaptureNotes>* cache);
Result<std::optional<MeetingCaptureNotesStatus>> read_meeting_capture_notes_status(const MeetingCaptureOutput& output);
Result<std::optional<MeetingCaptureRollingSummary>> read_meeting_capture_rolling_summary(
    const MeetingCaptureOutput& output);
Result<std::optional<MeetingCaptureRollingSummaryStatus>> read_rolling_summary_status(
    const MeetingCaptureOutput& output);

Status write_meeting_capture_notes_status(const MeetingCaptureOutput& output, const MeetingCaptureNotesStatus& status);
Status write_rolling_summary_status(const MeetingCaptureOutput& output,
                                    const MeetingCaptureRollingSummaryStatus& status);
Status write_diarization_status(const MeetingCaptureOutput& output, const MeetingCaptureDiarizationStatus& status);

// ---- the transcript and existing notes ----

// "useful" when there is no transcript file, else the transcript's signal.
Result<MeetingTranscriptSignal> transcript_signal_for_output(std::string_view transcript_path);
// The same, but a missing transcript is
// "meeting transcript is unavailable for publication: {}".
Result<MeetingTranscriptSignal> publication_signal_for_output(const MeetingCaptureOutput& output);
// The stored notes when they pass validation for the current transcript;
// notes that fail give the validation text as the error.
Result<std::optional<MeetingCaptureNotes>> existing_notes_for_target(const MeetingCaptureTranscriptionTarget& target);

// ---- recovery: from the main artifact when it exists, else the status file ----

// An unreadable file gives a "failed" status with a warning; only the
// transcript read fails the recovery.
Result<std::optional<MeetingCaptureNotesStatus>> recover_notes_status_from_output(std::string_view capture_id,
                                                                                  std::string_view meeting_id,
                                                                                  const MeetingCaptureOutput& output);
std::optional<MeetingCaptureRollingSummaryStatus> recover_rolling_summary_status(std::string_view capture_id,
                                                                                 std::string_view meeting_id,
                                                                                 const MeetingCaptureOutput& output);
std::optional<MeetingCaptureDiarizationStatus> recover_diarization_status_from_output(
    std::string_view capture_id, std::string_view meeting_id, const MeetingCaptureOutput& output);

}  // namespace tarvik::desktop::meetings
