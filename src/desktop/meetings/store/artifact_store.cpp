/*
 * Turns the files of one meeting capture into status records and writes such records back as JSON.
 * The builders fill a record from a transcription target for a stage being worked on, while the
 * recover functions derive one from disk, looking first at the stage's main artifact and opening
 * its status file only when that artifact is absent. Failed reads during recovery pass through one
 * warning helper and come back as a record in phase failed. Notes are additionally judged against
 * the transcript, whose signal feeds their validation, so the notes functions can return an error
 * where the other two recoveries cannot. Nothing is remembered between calls: the files are the
 * shared state.
 */
#include "desktop/meetings/store/artifact_store.h"

#include <fmt/format.h>

#include "base/time.h"
#include "desktop/meetings/capture/private_files.h"
#include "desktop/meetings/capture/settings.h"
#include "desktop/meetings/capture/transcript.h"
#include "desktop/meetings/store/capture_layout.h"
#include "desktop/meetings/store/json_files.h"
#include "desktop/meetings/notes/notes_validation.h"
#include "desktop/meetings/store/speaker_transcript.h"
#include "desktop/meetings/notes/transcript_quality.h"
#include "platform/log.h"

namespace tarvik::desktop::meetings::store {

namespace fs = std::filesystem;

namespace {

// Stands in for the diarization mode when no speaker transcript could be read to supply one.
constexpr std::string_view unknown_mode = "unknown";

// Used by the builders and by the fallback of file_time, so both write the current time in the
// same format.
std::string now_text() { return format_rfc3339_utc(now_utc(), UtcSuffix::zero_offset); }

// The file's modification time (links followed), else now.
std::string file_time(const fs::path& path) { return meetings::capture::file_modified_rfc3339(path).value_or(now_text()); }

// `artifact` tells the three stages apart in the log ("notes", "rolling_summary", "diarization").
// `path` is the file that failed to read, which may be the artifact or its status file.
void warn_optional_artifact_recovery_failure(std::string_view capture_id, std::string_view meeting_id,
                                             std::string_view artifact, const std::string& path,
                                             const std::string& error) {
  platform::log::warn(artifact_store_log_target, "failed to recover optional meeting capture artifact",
                      {{"capture_id", capture_id},
                       {"meeting_id", meeting_id},
                       {"artifact", artifact},
                       {"path", path},
                       {"error", error}});
}

// Logs the failure and returns it as a record, so the same error text is in the log and in the
// status. `path` only dates the record: with a broken status file, updated_at is that file's
// modification time, while notes_path still names the notes.
MeetingCaptureNotesStatus failed_notes_recovery_status(std::string_view capture_id, std::string_view meeting_id,
                                                       const MeetingCaptureOutput& output, const std::string& path,
                                                       const std::string& error) {
  warn_optional_artifact_recovery_failure(capture_id, meeting_id, "notes", path, error);
  // The model is the one configured now, as the unreadable file could not say which one was used.
  // Designated initialisers must follow the declaration order of the struct, so a new field has to
  // be placed accordingly.
  return {.capture_id = std::string(capture_id),
          .meeting_id = std::string(meeting_id),
          .phase = MeetingCaptureNotesPhase::failed,
          .model = meetings::capture::meeting_notes_model(),
          .notes_path = output.notes_path,
          .started_at = std::nullopt,
          .updated_at = file_time(path),
          .error = error};
}

// Counterpart of failed_notes_recovery_status for the rolling summary. Version and segment count
// are 0 because nothing could be read; they do not mean that an empty summary was found.
MeetingCaptureRollingSummaryStatus failed_rolling_summary_recovery_status(std::string_view capture_id,
                                                                          std::string_view meeting_id,
                                                                          const MeetingCaptureOutput& output,
                                                                          const std::string& path,
                                                                          const std::string& error) {
  warn_optional_artifact_recovery_failure(capture_id, meeting_id, "rolling_summary", path, error);
  return {.capture_id = std::string(capture_id),
          .meeting_id = std::string(meeting_id),
          .phase = MeetingCaptureRollingSummaryPhase::failed,
          .model = meetings::capture::meeting_rolling_summary_model(),
          .summary_path = output.rolling_summary_path,
          .version = 0,
          .processed_segment_count = 0,
          .started_at = std::nullopt,
          .updated_at = file_time(path),
          .error = error};
}

// Counterpart for diarization. The provider is a constant and thus known even here, but the mode
// is stored in the files and so becomes "unknown".
MeetingCaptureDiarizationStatus failed_diarization_recovery_status(std::string_view capture_id,
                                                                   std::string_view meeting_id,
                                                                   const MeetingCaptureOutput& output,
                                                                   const std::string& path, const std::string& error) {
  warn_optional_artifact_recovery_failure(capture_id, meeting_id, "diarization", path, error);
  return {.capture_id = std::string(capture_id),
          .meeting_id = std::string(meeting_id),
          .phase = MeetingCaptureDiarizationPhase::failed,
          .provider = std::string(diarization_provider),
          .mode = std::string(unknown_mode),
          .diarization_path = output.diarization_path,
          .speaker_transcript_path = output.speaker_transcript_path,
          .started_at = std::nullopt,
          .updated_at = file_time(path),
          .error = error};
}

// Kept local because only the recovery below reads this file. An absent file is a success with an
// empty optional; the two messages separate a failed read from a failed parse.
Result<std::optional<MeetingCaptureDiarizationStatus>> read_diarization_status(const std::string& path) {
  return read_optional_json_file<MeetingCaptureDiarizationStatus>(
      path, "failed to read meeting diarization status {}: {}", "failed to parse meeting diarization status {}: {}");
}

// Common path of the three status writers, which keeps their files in one format. Record must be a
// type that the JSON writer can serialise.
template <class Record>
Status write_status(const std::string& path, std::string_view stem, const Record& status) {
  return meetings::capture::write_pretty_json_atomic(path, stem, status);
}

}  // namespace

// Only fills in the record; saving it takes a separate call to write_meeting_capture_notes_status.
// Phase and error are taken as given, so the caller must keep them consistent, for example an
// error text with phase failed.
MeetingCaptureNotesStatus notes_status(const MeetingCaptureTranscriptionTarget& target, MeetingCaptureNotesPhase phase,
                                       std::string model, std::optional<std::string> started_at,
                                       std::optional<std::string> error) {
  return {.capture_id = target.capture_id,
          .meeting_id = target.meeting_id,
          .phase = phase,
          .model = std::move(model),
          .notes_path = target.output.notes_path,
          .started_at = std::move(started_at),
          .updated_at = now_text(),
          .error = std::move(error)};
}

// Version and segment count come from the caller, since the target does not carry the progress of
// the summary. As with notes_status, nothing is written here.
MeetingCaptureRollingSummaryStatus rolling_summary_status(const MeetingCaptureTranscriptionTarget& target,
                                                          MeetingCaptureRollingSummaryPhase phase, std::string model,
                                                          std::uint64_t version, std::uint64_t processed_segment_count,
                                                          std::optional<std::string> started_at,
                                                          std::optional<std::string> error) {
  return {.capture_id = target.capture_id,
          .meeting_id = target.meeting_id,
          .phase = phase,
          .model = std::move(model),
          .summary_path = target.output.rolling_summary_path,
          .version = version,
          .processed_segment_count = processed_segment_count,
          .started_at = std::move(started_at),
          .updated_at = now_text(),
          .error = std::move(error)};
}

// Names both diarization files of the target, whether or not they exist yet. The mode is the
// caller's to supply, while the provider is fixed.
MeetingCaptureDiarizationStatus diarization_status(const MeetingCaptureTranscriptionTarget& target,
                                                   MeetingCaptureDiarizationPhase phase, std::string mode,
                                                   std::optional<std::string> started_at,
                                                   std::optional<std::string> error) {
  return {.capture_id = target.capture_id,
          .meeting_id = target.meeting_id,
          .phase = phase,
          .provider = std::string(diarization_provider),
          .mode = std::move(mode),
          .diarization_path = target.output.diarization_path,
          .speaker_transcript_path = target.output.speaker_transcript_path,
          .started_at = std::move(started_at),
          .updated_at = now_text(),
          .error = std::move(error)};
}

Result<std::optional<MeetingCaptureNotes>> read_meeting_capture_notes(const MeetingCaptureOutput& output) {
  // The first message is for reading and the second for parsing. Swapping them would still compile
  // and would mislabel the errors.
  return read_optional_json_file<MeetingCaptureNotes>(output.notes_path, "failed to read meeting notes {}: {}",
                                                      "failed to parse meeting notes {}: {}");
}

Result<std::optional<MeetingCaptureNotes>> read_meeting_capture_notes(
    const MeetingCaptureOutput& output, meetings::capture::RecordFileCache<MeetingCaptureNotes>* cache) {
  // A null cache is allowed and means a direct read on each call.
  if (!cache) return read_meeting_capture_notes(output);
  // The notes path is the cache key. The loader captures `output` by reference, so it must not be
  // used after this call returns.
  return cache->read(output.notes_path, [&] { return read_meeting_capture_notes(output); });
}

// Reads the status file, whose path is derived from `output`, and not the notes themselves. What
// it says may differ from the state of the notes, which is why recovery asks for it last.
Result<std::optional<MeetingCaptureNotesStatus>> read_meeting_capture_notes_status(const MeetingCaptureOutput& output) {
  return read_optional_json_file<MeetingCaptureNotesStatus>(meeting_notes_status_path(output),
                                                            "failed to read meeting notes status {}: {}",
                                                            "failed to parse meeting notes status {}: {}");
}

Result<std::optional<MeetingCaptureRollingSummary>> read_meeting_capture_rolling_summary(
    const MeetingCaptureOutput& output) {
  return read_optional_json_file<MeetingCaptureRollingSummary>(output.rolling_summary_path,
                                                               "failed to read meeting rolling summary {}: {}",
                                                               "failed to parse meeting rolling summary {}: {}");
}

Result<std::optional<MeetingCaptureRollingSummaryStatus>> read_rolling_summary_status(
    const MeetingCaptureOutput& output) {
  return read_optional_json_file<MeetingCaptureRollingSummaryStatus>(
      meeting_rolling_summary_status_path(output), "failed to read meeting rolling summary status {}: {}",
      "failed to parse meeting rolling summary status {}: {}");
}

// The destination depends on `output` alone. The ids and paths inside `status` are written as
// given and not compared with it, so both must belong to the same capture.
Status write_meeting_capture_notes_status(const MeetingCaptureOutput& output, const MeetingCaptureNotesStatus& status) {
  return write_status(meeting_notes_status_path(output), "meeting_notes_status.json.tmp", status);
}

// Each status writer passes its own stem; keep them distinct when adding another.
Status write_rolling_summary_status(const MeetingCaptureOutput& output,
                                    const MeetingCaptureRollingSummaryStatus& status) {
  return write_status(meeting_rolling_summary_status_path(output), "meeting_rolling_summary_status.json.tmp", status);
}

Status write_diarization_status(const MeetingCaptureOutput& output, const MeetingCaptureDiarizationStatus& status) {
  return write_status(diarization_status_path(output), "speaker_diarization_status.json.tmp", status);
}

// A missing transcript and an unreadable one differ: the first yields a signal, the second an
// error. Notes whose transcript is gone are therefore validated as if it had been useful.
Result<MeetingTranscriptSignal> transcript_signal_for_output(std::string_view transcript_path) {
  if (!names_regular_file(transcript_path)) return MeetingTranscriptSignal::useful;
  // A read failure leaves the function here, before any signal is computed.
  const auto segments = TRY(meetings::capture::read_transcript_segments(transcript_path));
  return notes::meeting_transcript_signal(segments);
}

Result<MeetingTranscriptSignal> publication_signal_for_output(const MeetingCaptureOutput& output) {
  // Has to come before the shared helper, which would answer "useful" for a missing transcript and
  // let a publication go ahead without one.
  if (!names_regular_file(output.transcript_path))
    return make_error(fmt::format("meeting transcript is unavailable for publication: {}", output.transcript_path));
  return transcript_signal_for_output(output.transcript_path);
}

// Three outcomes to tell apart: an empty optional when there are no notes, the notes when they are
// valid, and an error when a file cannot be read or validation fails. A caller that treats the
// error as "no notes" would lose that difference.
Result<std::optional<MeetingCaptureNotes>> existing_notes_for_target(const MeetingCaptureTranscriptionTarget& target) {
  std::optional<MeetingCaptureNotes> notes = TRY(read_meeting_capture_notes(target.output));
  // Returns before the transcript is touched, so a broken transcript does not matter while there
  // are no notes.
  if (!notes) return notes;
  const MeetingTranscriptSignal signal = TRY(transcript_signal_for_output(target.output.transcript_path));
  TRY(notes::validate_meeting_capture_notes(*notes, signal));
  return notes;
}

// Existing notes decide the result and the status file is then not opened, even if it says
// otherwise. For example, a stored failed status is overruled by valid notes, which give
// completed. The start time is lost on that route, as only the status file could hold it.
Result<std::optional<MeetingCaptureNotesStatus>> recover_notes_status_from_output(std::string_view capture_id,
                                                                                  std::string_view meeting_id,
                                                                                  const MeetingCaptureOutput& output) {
  if (names_regular_file(output.notes_path)) {
    Result<std::optional<MeetingCaptureNotes>> notes = read_meeting_capture_notes(output);
    // The read error becomes a value here, so the caller receives a successful Result that holds a
    // failed status.
    if (!notes)
      return std::optional(
          failed_notes_recovery_status(capture_id, meeting_id, output, output.notes_path, notes.error().message));
    // Starts out as completed with the configured model; the notes, once read, correct the model
    // and possibly the phase.
    MeetingCaptureNotesStatus status{.capture_id = std::string(capture_id),
                                     .meeting_id = std::string(meeting_id),
                                     .phase = MeetingCaptureNotesPhase::completed,
                                     .model = meetings::capture::meeting_notes_model(),
                                     .notes_path = output.notes_path,
                                     .started_at = std::nullopt,
                                     .updated_at = file_time(output.notes_path),
                                     .error = std::nullopt};
    // The reader reports absence separately, so the optional is checked again before use although
    // the path was a regular file a moment ago.
    if (*notes) {
      // Unlike the failures around it, an unreadable transcript ends the recovery with an error:
      // without a signal the notes can be called neither valid nor invalid.
      const MeetingTranscriptSignal signal = TRY(transcript_signal_for_output(output.transcript_path));
      // Set before validation, so that rejected notes still name the model that produced them.
      status.model = (*notes)->model;
      if (Status valid = notes::validate_meeting_capture_notes(**notes, signal); !valid) {
        // Readable notes that fail validation give phase failed with the validation text, but
        // without the warning logged for unreadable files. The date remains that of the notes
        // file.
        status.phase = MeetingCaptureNotesPhase::failed;
        status.error = valid.error().message;
      }
    }
    return std::optional(std::move(status));
  }
  // Reached only without a notes file. The stored status is passed on unchanged, and capture_id
  // and meeting_id serve only the failed record; with no status file either, the result is an
  // empty optional.
  const std::string status_path = meeting_notes_status_path(output);
  Result<std::optional<MeetingCaptureNotesStatus>> stored = read_meeting_capture_notes_status(output);
  if (!stored)
    return std::optional(failed_notes_recovery_status(capture_id, meeting_id, output, status_path, stored.error().message));
  return stored;
}

// Returns a plain optional because each failure can be expressed as a failed status. The summary
// is not checked against the transcript, so one that parses counts as ready.
std::optional<MeetingCaptureRollingSummaryStatus> recover_rolling_summary_status(std::string_view capture_id,
                                                                                 std::string_view meeting_id,
                                                                                 const MeetingCaptureOutput& output) {
  if (names_regular_file(output.rolling_summary_path)) {
    Result<std::optional<MeetingCaptureRollingSummary>> summary = read_meeting_capture_rolling_summary(output);
    if (!summary)
      return failed_rolling_summary_recovery_status(capture_id, meeting_id, output, output.rolling_summary_path,
                                                    summary.error().message);
    MeetingCaptureRollingSummaryStatus status{.capture_id = std::string(capture_id),
                                              .meeting_id = std::string(meeting_id),
                                              .phase = MeetingCaptureRollingSummaryPhase::ready,
                                              .model = meetings::capture::meeting_rolling_summary_model(),
                                              .summary_path = output.rolling_summary_path,
                                              .version = 0,
                                              .processed_segment_count = 0,
                                              .started_at = std::nullopt,
                                              .updated_at = file_time(output.rolling_summary_path),
                                              .error = std::nullopt};
    // Replaces the placeholders with the summary's own values: one with version 3 and 40 processed
    // segments gives a status with 3 and 40 instead of 0 and 0.
    if (*summary) {
      status.model = (*summary)->model;
      status.version = (*summary)->version;
      status.processed_segment_count = (*summary)->processed_segment_count;
    }
    return status;
  }
  Result<std::optional<MeetingCaptureRollingSummaryStatus>> stored = read_rolling_summary_status(output);
  if (!stored)
    return failed_rolling_summary_recovery_status(capture_id, meeting_id, output,
                                                  meeting_rolling_summary_status_path(output), stored.error().message);
  // The error case has returned above, so value() is sure to hold the optional, which is empty
  // when there is no status file.
  return std::move(stored).value();
}

// The speaker transcript is the artifact that proves completion. The file at diarization_path is
// not looked at: its presence alone does not make the stage completed, and its absence does not
// prevent it.
std::optional<MeetingCaptureDiarizationStatus> recover_diarization_status_from_output(
    std::string_view capture_id, std::string_view meeting_id, const MeetingCaptureOutput& output) {
  if (names_regular_file(output.speaker_transcript_path)) {
    Result<std::optional<MeetingCaptureSpeakerTranscript>> transcript = read_meeting_capture_speaker_transcript(output);
    if (!transcript)
      return failed_diarization_recovery_status(capture_id, meeting_id, output, output.speaker_transcript_path,
                                                transcript.error().message);
    // The mode is the only field taken from the transcript's content; the rest comes from the
    // arguments, the output paths and the file's modification time.
    return MeetingCaptureDiarizationStatus{
        .capture_id = std::string(capture_id),
        .meeting_id = std::string(meeting_id),
        .phase = MeetingCaptureDiarizationPhase::completed,
        .provider = std::string(diarization_provider),
        .mode = *transcript ? (*transcript)->mode : std::string(unknown_mode),
        .diarization_path = output.diarization_path,
        .speaker_transcript_path = output.speaker_transcript_path,
        .started_at = std::nullopt,
        .updated_at = file_time(output.speaker_transcript_path),
        .error = std::nullopt};
  }
  // Held in a variable because it is needed twice: for the read and, if that fails, for the
  // warning and the date of the failed status.
  const std::string status_path = diarization_status_path(output);
  Result<std::optional<MeetingCaptureDiarizationStatus>> stored = read_diarization_status(status_path);
  if (!stored)
    return failed_diarization_recovery_status(capture_id, meeting_id, output, status_path, stored.error().message);
  return std::move(stored).value();
}

}  // namespace tarvik::desktop::meetings
