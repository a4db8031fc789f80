/*
 * Turns the transcript of a capture into meeting notes and keeps the notes status current in the
 * status file and the registry. A run first tries to reuse saved notes, then takes the final notes
 * lease, publishes "generating", does the work and publishes the outcome. The work labels
 * speakers, picks the transcript rows for the prompt, asks the candidate models in order and
 * writes the notes file. The lease is checked again before the notes file, the completed status
 * and the failure status are written, so that a worker that lost it does not overwrite the new
 * holder's results.
 */
#include "desktop/meetings/workers/notes_pipeline.h"

#include <filesystem>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/text.h"
#include "base/time.h"
#include "desktop/core/llm/json_extract.h"
#include "desktop/meetings/capture/private_files.h"
#include "desktop/meetings/capture/settings.h"
#include "desktop/meetings/capture/stages.h"
#include "desktop/meetings/capture/transcript.h"
#include "desktop/meetings/diarization/speaker_labels.h"
#include "desktop/meetings/diarization/speaker_transcript.h"
#include "desktop/meetings/store/artifact_store.h"
#include "desktop/meetings/notes/notes_attempt.h"
#include "desktop/meetings/notes/notes_instruction.h"
#include "desktop/meetings/notes/notes_normalization.h"
#include "desktop/meetings/notes/notes_prompt.h"
#include "desktop/meetings/notes/notes_validation.h"
#include "desktop/meetings/notes/notes_response_format.h"
#include "desktop/meetings/store/processing_lease_store.h"
#include "desktop/meetings/notes/rolling_summary_model.h"
#include "desktop/meetings/notes/transcript_quality.h"
#include "platform/log.h"

namespace tarvik::desktop::meetings::workers {

namespace log = platform::log;

namespace fs = std::filesystem;
using meetings::MeetingCaptureNotes;
using meetings::MeetingCaptureNotesPhase;
using meetings::MeetingCaptureNotesStatus;
using meetings::store::MeetingCaptureProcessingLease;
using meetings::MeetingCaptureRollingSummary;
using meetings::MeetingCaptureTranscriptionTarget;
using meetings::MeetingCaptureTranscriptSegment;
using meetings::notes::MeetingNotesAttemptError;
using meetings::MeetingTranscriptSignal;

namespace {

std::string now_text() { return format_rfc3339_utc(now_utc(), UtcSuffix::zero_offset); }

bool is_regular_file(const std::string& path) {
  // The error is dropped on purpose: a path that cannot be examined counts as having no file.
  std::error_code ignored;
  return fs::is_regular_file(path, ignored);
}

// The status file first, then the registry; the first failure.
Status publish_notes_status(meetings::capture::Pipeline& pipeline, const MeetingCaptureTranscriptionTarget& target,
                            MeetingCaptureNotesStatus status) {
  // When the file write fails, the registry is left alone, so it does not announce a status that
  // was not saved.
  TRY(meetings::store::write_meeting_capture_notes_status(target.output, status));
  return meetings::capture::set_notes_status(pipeline, target.meeting_id, std::move(status));
}

// One attempt, B12.1-B12.5: the notes or the attempt's error.
using AttemptOutcome = std::variant<MeetingCaptureNotes, MeetingNotesAttemptError>;

// Failures are sorted by kind because the kind decides, through allows_fallback, whether the
// caller may go on to another model. A failed call, an empty answer and notes too thin for the
// signal each have their own kind; answers that cannot be read as notes are "other".
AttemptOutcome attempt_notes(const MeetingCaptureTranscriptionTarget& target,
                                                                    const std::string& model, const std::string& prompt,
                                                                    MeetingTranscriptSignal signal,
                                                                    NotesCompletionClient& client,
                                                                    const platform::CancellationToken& cancel) {
  Result<llm::LlmChatResponse> response = client.complete_meeting_notes(notes_chat_request(model, prompt), cancel);
  if (!response) return AttemptOutcome(MeetingNotesAttemptError::provider(model, response.error().message));
  // No choices, a message without content and content of blanks alone all end up as empty text and
  // are reported as no content. The text is a view into the response, so the response must outlive
  // the parsing below.
  const std::optional<std::string>* content =
      response->choices.empty() ? nullptr : &response->choices.front().message.content;
  const std::string_view text = content && *content ? trim_whitespace(**content) : std::string_view();
  if (text.empty()) return AttemptOutcome(MeetingNotesAttemptError::no_content(model));
  // Models often wrap their JSON in prose or code fences, so an object inside the text is looked
  // for first. If none is found, the whole text is parsed; valid JSON of another shape then goes
  // on to the conversion below, which decides whether it can be notes.
  std::optional<json::Value> value = llm::extract_first_json_object(text);
  if (!value) {
    Result<json::Value> whole = json::parse(text);
    if (!whole) return AttemptOutcome(MeetingNotesAttemptError::other(model, std::string(notes_invalid_json_text)));
    value = std::move(*whole);
  }
  Result<MeetingCaptureNotes> notes = meetings::notes::meeting_notes_from_model_value(target, model, std::move(*value));
  if (!notes) return AttemptOutcome(MeetingNotesAttemptError::other(model, notes.error().message));
  Result<MeetingCaptureNotes> normalized = meetings::notes::normalize_notes_for_signal(target, std::move(*notes), signal);
  if (!normalized) {
    // An invalid_argument from the normalization stands for notes that are incomplete for this
    // signal, and its message is dropped. Other errors keep their message.
    if (normalized.error().is(ErrorKind::invalid_argument))
      return AttemptOutcome(MeetingNotesAttemptError::incomplete(model));
    return AttemptOutcome(MeetingNotesAttemptError::other(model, normalized.error().message));
  }
  return std::move(*normalized);
}

}  // namespace

llm::LlmChatRequest notes_chat_request(std::string model, std::string prompt) {
  // The braces fill MeetingChatTask by position: instruction, response format, token cap.
  // Reordering the struct's fields would break this call.
  return meeting_chat_request({meetings::notes::meeting_notes_instruction(), meetings::notes::meeting_notes_response_format(),
                               notes_max_tokens},
                              std::move(model), std::move(prompt));
}

// Tries the models in order and returns the first usable notes. With models a, b and c that all
// fail retryably, the error of a is kept, that of b is only logged, and the final error is made
// from those of a and c. Only then is recovery from the rolling summary tried. Cancellation is not
// tested between attempts here; the token is just passed to the client.
Result<MeetingCaptureNotes> generate_notes_from_segments(
    const MeetingCaptureTranscriptionTarget& target, const std::vector<std::string>& models, const std::string& prompt,
    MeetingTranscriptSignal signal, const std::optional<MeetingCaptureRollingSummary>& rolling_summary,
    NotesCompletionClient& client, const platform::CancellationToken& cancel) {
  // An empty list becomes the one configured model, so the loop runs at least once.
  const std::vector<std::string> tried = models.empty() ? std::vector{meetings::capture::meeting_notes_model()} : models;
  std::optional<MeetingNotesAttemptError> first_retryable;
  for (std::size_t index = 0; index < tried.size(); ++index) {
    AttemptOutcome attempt = attempt_notes(target, tried[index], prompt, signal, client, cancel);
    if (auto* notes = std::get_if<MeetingCaptureNotes>(&attempt)) return std::move(*notes);
    MeetingNotesAttemptError error = std::get<MeetingNotesAttemptError>(std::move(attempt));
    // An error that does not allow a fallback ends the run at once: later models are not asked and
    // the rolling summary is not used.
    if (!error.allows_fallback()) return make_error(meetings::notes::meeting_notes_final_error(std::move(first_retryable), std::move(error)));
    if (index + 1 < tried.size()) {
      // The log line must come before the move below, since it reads the model and message from
      // the error.
      log::warn(notes_log_target, "meeting notes generation returned retryable output; trying fallback model",
                {{"model", error.model}, {"fallback_model", tried[index + 1]}, {"error", error.message}});
      // Only the first retryable error is kept, so the final message can still tell what went
      // wrong with the preferred model.
      if (!first_retryable) first_retryable = std::move(error);
      continue;
    }
    // Built before the recovery is tried, because the warning of a successful recovery quotes it
    // too.
    std::string final_error = meetings::notes::meeting_notes_final_error(std::move(first_retryable), std::move(error));
    if (std::optional<MeetingCaptureNotes> recovered =
            meetings::notes::notes_from_rolling_summary_recovery(target, rolling_summary, signal)) {
      log::warn(notes_log_target, "meeting notes generation recovered from rolling summary",
                {{"meeting_id", target.meeting_id}, {"error", final_error}});
      return std::move(*recovered);
    }
    return make_error(std::move(final_error));
  }
  return make_error("meeting notes generation had no model to try");  // unreachable: the list is never empty
}

namespace {

// B1-B14 under the held lease.
Result<MeetingCaptureNotes> notes_body(meetings::capture::Pipeline& pipeline,
                                       const MeetingCaptureTranscriptionTarget& target,
                                       const std::vector<std::string>& models,
                                       const MeetingCaptureProcessingLease& lease, const std::string& status_model,
                                       NotesCompletionClient& client, const platform::CancellationToken& cancel) {
  const auto& output = target.output;
  // A missing transcript is an error here, while an existing one without segments goes on and
  // yields empty notes.
  if (!is_regular_file(output.transcript_path)) return make_error(std::string(no_notes_transcript_text));
  std::vector<MeetingCaptureTranscriptSegment> segments =
      TRY(meetings::capture::read_transcript_segments(output.transcript_path));

  std::optional<meetings::store::MeetingCaptureSpeakerTranscript> speaker_transcript;
  // Speaker labels are an extra. When making them fails, the run logs it and continues with the
  // unlabelled rows; with no rows there is nothing to label.
  if (!segments.empty()) {
    auto labelled = meetings::diarization::ensure_speaker_transcript(pipeline, target, segments, cancel);
    if (labelled)
      speaker_transcript = std::move(*labelled);
    else
      log::warn(notes_log_target, "meeting speaker diarization failed; falling back to raw transcript",
                {{"meeting_id", target.meeting_id}, {"error", labelled.error().message}});
  }
  // Labelling speakers can take long enough for the lease to change hands, so it is checked before
  // a model is asked.
  TRY(meetings::store::ensure_stage_lease_active(output, lease, "starting meeting notes generation"));
  // Labels are put on before the signal is measured and the rows are selected, so both work on the
  // rows the prompt will use.
  segments = meetings::diarization::transcript_segments_with_speaker_labels(std::move(segments), speaker_transcript);
  const MeetingTranscriptSignal signal = meetings::notes::meeting_transcript_signal(segments);

  MeetingCaptureNotes notes;
  // A transcript without signal costs no model call. It still produces a notes file, under the
  // status model's name, so the run can finish as completed.
  if (signal == MeetingTranscriptSignal::empty) {
    notes = meetings::notes::empty_meeting_capture_notes(target, status_model);
  } else {
    // The selection refers to its rows by pointer, so the segments must not be changed or moved
    // from here until the prompt is built.
    const meetings::notes::MeetingTranscriptPromptSelection selection = meetings::notes::meeting_transcript_prompt_selection(segments);
    // Counted for the debug line below only; the result does not affect the prompt.
    std::size_t labelled_rows = 0;
    for (const MeetingCaptureTranscriptSegment* row : selection.selected)
      if (row->speaker_label) ++labelled_rows;
    using Reason = meetings::notes::MeetingTranscriptPromptExclusionReason;
    log::debug(notes_log_target, "meeting notes prompt transcript rows prepared",
               {{"meeting_id", target.meeting_id},
                {"transcript_rows", segments.size()},
                {"prompt_transcript_rows", selection.selected.size()},
                {"excluded_prompt_rows", selection.excluded.size()},
                {"punctuation_only_prompt_rows", selection.excluded_count_for(Reason::punctuation_only)},
                {"low_signal_prompt_rows", selection.excluded_count_for(Reason::low_signal)},
                {"speaker_labeled_rows", labelled_rows}});

    // An unreadable summary is logged and left out. The prompt then lacks that context, and the
    // recovery after failed models receives no summary either.
    std::optional<MeetingCaptureRollingSummary> rolling_summary;
    if (auto read = meetings::store::read_meeting_capture_rolling_summary(output))
      rolling_summary = std::move(*read);
    else
      log::warn(notes_log_target, "failed to read meeting rolling summary for final notes context",
                {{"meeting_id", target.meeting_id}, {"error", read.error().message}});

    // The selected rows may still be too many for the model, so the prompt is fitted to the
    // configured input budget, where rows can be omitted or truncated. The log line below gives
    // those numbers.
    const meetings::notes::MeetingNotesBudgetedPrompt prompt = meetings::notes::notes_prompt_within_budget(
        target, selection.selected, signal, rolling_summary, meetings::capture::meeting_notes_input_budget_tokens());
    log::debug(notes_log_target, "meeting notes prompt input budget applied",
               {{"meeting_id", target.meeting_id},
                {"max_input_tokens", prompt.max_input_tokens},
                {"estimated_prompt_tokens", prompt.estimated_prompt_tokens},
                {"selected_prompt_rows", prompt.selected_prompt_rows},
                {"omitted_prompt_rows", prompt.omitted_prompt_rows},
                {"truncated_prompt_rows", prompt.truncated_prompt_rows},
                {"rolling_summary_included", prompt.rolling_summary_included}});
    notes = TRY(generate_notes_from_segments(target, models, prompt.prompt, signal, rolling_summary, client, cancel));
  }
  // Checked again after the model calls, which may have been slow: a worker that has lost the
  // lease must not replace notes written by the next one.
  TRY(meetings::store::ensure_stage_lease_active(output, lease, "publishing meeting notes artifact"));
  // The notes file is written before the caller publishes "completed", so that status is not
  // announced ahead of the notes it stands for.
  TRY(meetings::capture::write_pretty_json_atomic(output.notes_path, "meeting_notes.json.tmp", notes));
  return notes;
}

// A failed release is only logged, because the outcome of the run is already settled by then and
// should reach the caller unchanged.
void release_notes_lease(const MeetingCaptureTranscriptionTarget& target, const MeetingCaptureProcessingLease& lease) {
  const auto released = meetings::store::release_stage_lease(target.output, lease);
  if (!released)
    log::warn(notes_log_target, "meeting notes processing lease release failed",
              {{"meeting_id", target.meeting_id}, {"error", released.error().message}});
}

}  // namespace

// Refuses a transcript in which transcription failed throughout, before any lease is taken. A
// missing transcript passes, since notes_body reports that with its own text. The current time is
// just the fallback the stats reader asks for; the time it returns is not used here.
Status ensure_transcript_can_make_notes(const MeetingCaptureTranscriptionTarget& target) {
  const std::string& transcript = target.output.transcript_path;
  if (!is_regular_file(transcript)) return ok();
  const auto stats = TRY(meetings::capture::read_meeting_capture_transcript_stats(transcript, now_text()));
  if (!meetings::capture::transcription_failed_throughout(stats.segments, stats.failed_chunks)) return ok();
  return make_error(fmt::format("Meeting notes need a transcript: {}",
                                meetings::capture::failed_throughout_message(stats.failed_chunks, stats.last_chunk_error)));
}

// The force flag changes three things. A forced run does not reuse saved notes, leaves the status
// alone when another worker holds the lease, and puts the previous status back if it fails. An
// unforced run reuses notes, publishes "pending" while it is blocked and "failed" after a failure.
Result<MeetingCaptureNotes> generate_notes_with_client(meetings::capture::Pipeline& pipeline,
                                                       const MeetingCaptureTranscriptionTarget& target,
                                                       const std::vector<std::string>& models, bool force,
                                                       NotesCompletionClient& client,
                                                       const platform::CancellationToken& cancel) {
  const auto& output = target.output;
  if (!force && is_regular_file(output.notes_path)) {
    if (std::optional<MeetingCaptureNotes> existing = TRY(meetings::store::existing_notes_for_target(target))) {
      // The status is published even though nothing was generated, since the stored one may still
      // say something else. When the file holds no notes for this target, the run continues and
      // generates them.
      TRY(publish_notes_status(pipeline, target, meetings::store::notes_status(target, MeetingCaptureNotesPhase::completed,
                                                              existing->model, std::nullopt, std::nullopt)));
      return std::move(*existing);
    }
  }
  // Done before the lease is taken, so a refusal has nothing to release and leaves the status as
  // it was.
  TRY(ensure_transcript_can_make_notes(target));
  // Until a model has answered, the status names the first candidate. On completion it names the
  // model recorded in the notes, which may be a fallback.
  const std::string status_model = models.empty() ? meetings::capture::meeting_notes_model() : models.front();
  const std::string started_at = now_text();

  meetings::store::ProcessingLeaseAcquisition acquisition = TRY(meetings::store::acquire_stage_lease_or_holder(
      output, meetings::store::MeetingCaptureProcessingStage::final_notes, notes_lease_stale_after,
      meetings::store::MeetingCaptureProcessingRecoveryAction::retry));
  // When the lease was not acquired, acquisition.lease describes the other worker's lease, which
  // is used only for the waiting text. Past this block it is this run's own.
  if (!acquisition.acquired()) {
    // A background run leaves the notes "pending", saying for whom; a forced
    // one leaves the status as it was.
    if (!force)
      TRY(publish_notes_status(
          pipeline, target,
          meetings::store::notes_status(
              target, MeetingCaptureNotesPhase::pending, status_model, std::nullopt,
              meetings::store::waiting_for_stage_lease_text(notes_already_leased_text, acquisition.lease))));
    return make_error(std::string(notes_already_leased_text));
  }
  const MeetingCaptureProcessingLease lease = std::move(acquisition.lease);

  std::optional<MeetingCaptureNotesStatus> previous;
  // The old status must be read before "generating" overwrites it, or a failed forced run would
  // have nothing to restore. If it cannot be read, the lease is given back and the run ends with
  // the saved status untouched.
  if (force) {
    auto read = meetings::store::read_meeting_capture_notes_status(output);
    if (!read) {
      (void)meetings::store::release_stage_lease(output, lease);
      return std::move(read).error();
    }
    previous = std::move(*read);
  }
  TRY(publish_notes_status(
      pipeline, target,
      meetings::store::notes_status(target, MeetingCaptureNotesPhase::generating, status_model, started_at, std::nullopt)));
  // Keeps the lease from going stale while the models work. It sits in an optional so that it can
  // be stopped at a chosen point instead of at the end of the scope.
  std::optional<meetings::store::StageLeaseHeartbeat> heartbeat(meetings::store::start_stage_lease_heartbeat(output, lease));

  Result<MeetingCaptureNotes> body = notes_body(pipeline, target, models, lease, status_model, client, cancel);
  if (body) {
    // The check inside notes_body came before the notes file was written; this one covers the time
    // since then.
    TRY(meetings::store::ensure_stage_lease_active(output, lease, "publishing meeting notes completed status"));
    TRY(publish_notes_status(
        pipeline, target,
        meetings::store::notes_status(target, MeetingCaptureNotesPhase::completed, body->model, started_at, std::nullopt)));
    // The heartbeat is stopped before the release, so it does not go on renewing a lease this run
    // has given up.
    heartbeat.reset();
    release_notes_lease(target, lease);
    return body;
  }

  const Error& failure = body.error();
  // After a lost lease the status and the lease belong to another worker, so neither is touched.
  if (meetings::store::is_lost_lease(failure)) return body;
  // A failure with a different cause can still coincide with a lost lease. In that case the
  // failure status is skipped, and the caller gets the original error, not the lease error.
  if (auto held = meetings::store::ensure_stage_lease_active(output, lease,
                                                                      "publishing meeting notes failure status");
      !held) {
    heartbeat.reset();
    log::warn(notes_log_target, "meeting notes failure status skipped after processing lease loss",
              {{"meeting_id", target.meeting_id}, {"error", held.error().message}});
    return body;
  }
  // A forced run that fails shows the earlier status again, for example "completed" for the notes
  // that were there before. Without an earlier status it is marked "failed" like any other run.
  // The publishing results are ignored so that the caller receives the error that ended the
  // generation.
  if (force && previous)
    (void)publish_notes_status(pipeline, target, *previous);
  else
    (void)publish_notes_status(
        pipeline, target,
        meetings::store::notes_status(target, MeetingCaptureNotesPhase::failed, status_model, started_at, failure.message));
  heartbeat.reset();
  release_notes_lease(target, lease);
  return body;
}

Result<MeetingCaptureNotes> generate_notes_with_models(meetings::capture::Pipeline& pipeline,
                                                       const MeetingCaptureTranscriptionTarget& target,
                                                       const std::vector<std::string>& models,
                                                       const platform::CancellationToken& cancel) {
  // The client is passed on by reference, so it is owned here for the length of the run.
  const std::unique_ptr<NotesCompletionClient> client = make_notes_completion_client(pipeline);
  return generate_notes_with_client(pipeline, target, models, false, *client, cancel);
}

Result<MeetingCaptureNotes> generate_meeting_capture_notes_target(meetings::capture::Pipeline& pipeline,
                                                                  const MeetingCaptureTranscriptionTarget& target,
                                                                  const platform::CancellationToken& cancel) {
  // The candidate models are fetched on each call and then used, in their order, for the whole
  // run.
  return generate_notes_with_models(pipeline, target, meetings::capture::meeting_notes_candidate_models(), cancel);
}

}  // namespace tarvik::desktop::meetings::workers
