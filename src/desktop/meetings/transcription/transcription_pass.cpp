/*
 * Turns a capture's audio chunks into transcript lines, in a live pass that follows a growing
 * capture or a final pass of one sweep. A spawn function claims the capture id, stores a pending
 * status and detaches a task, which takes the transcription lease, sweeps the manifest and then
 * starts the notes. The transcript file is the memory of a pass: the done chunks and the counts
 * are read back from it, so a later pass resumes where an earlier one stopped. A chunk that fails
 * becomes a line there, while a lost lease, a cancellation or a file error ends the pass.
 */
#include "desktop/meetings/transcription/transcription_pass.h"

#include <filesystem>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "base/time.h"
#include "desktop/meetings/capture/capture_runtime.h"
#include "desktop/meetings/capture/interrupted_capture.h"
#include "desktop/meetings/capture/layout.h"
#include "desktop/meetings/capture/pipeline.h"
#include "desktop/meetings/capture/settings.h"
#include "desktop/meetings/capture/stages.h"
#include "desktop/meetings/capture/transcript.h"
#include "desktop/meetings/store/notes_hooks.h"
#include "desktop/meetings/store/processing_lease_store.h"
#include "desktop/meetings/transcription/candidates.h"
#include "desktop/meetings/transcription/transcription_status.h"
#include "platform/log.h"
#include "platform/runtime.h"
#include "platform/timer.h"

namespace tarvik::desktop::meetings::transcription {

namespace fs = std::filesystem;
namespace log = platform::log;
using meetings::capture::CaptureAudioChunk;
using meetings::capture::TranscriptChunkKey;
using meetings::store::MeetingCaptureProcessingLease;
using meetings::MeetingCaptureTranscriptionPhase;
using meetings::MeetingCaptureTranscriptionStatus;
using meetings::MeetingCaptureTranscriptionTarget;

namespace {

std::string now_text() { return format_rfc3339_utc(now_utc(), UtcSuffix::zero_offset); }

// A failed release never changes the result, since the outcome is settled by the time this runs.
// The quiet form is for a lease already lost, where a failing release is to be expected.
void release_lease(const MeetingCaptureTranscriptionTarget& target, const MeetingCaptureProcessingLease& lease,
                   bool quietly) {
  const auto released = meetings::store::release_stage_lease(target.output, lease);
  if (!released && !quietly)
    log::warn(transcription_log_target, "meeting transcription processing lease release failed",
              {{"meeting_id", target.meeting_id}, {"error", released.error().message}});
}

// What one running pass holds; dropped when it ends.
struct PassState {
  // The five references are borrowed from the caller of transcribe_meeting_capture_target_inner
  // and must outlive the state, which lives only inside that call.
  meetings::capture::Pipeline& pipeline;
  const MeetingCaptureTranscriptionTarget& target;
  const MeetingCaptureProcessingLease& lease;
  const std::vector<std::string>& candidates;
  const platform::CancellationToken& cancel;
  std::string primary_model;
  // Taken once as the pass begins and handed to each recount, so progress updates do not move the
  // start time.
  std::string started_at;
  // A working copy: write_segment counts into it, but after each chunk sweep_chunks replaces it
  // with a recount of the transcript file, which has the last word.
  MeetingCaptureTranscriptionStatus status = {};
  std::optional<std::string> language = {};
  fs::path transcript_path = {};
  platform::UniqueFd transcript = {};
  // Chunks that need no more work. It starts with the keys of the lines in the transcript, failed
  // and skipped ones included, and grows as chunks are handled.
  std::set<TranscriptChunkKey> done = {};
  // Empty until a chunk is loud enough to be sent, so a pass over nothing but silence never makes
  // a client.
  std::unique_ptr<MeetingAudioTranscriptionClient> client = {};

  // The step names what is about to happen. An error travels up through TRY to
  // transcribe_target_with_candidates, which tells a lost lease from the other failures.
  Status check_lease(std::string_view step) const {
    TRY(meetings::store::ensure_stage_lease_active(target.output, lease, step));
    return ok();
  }
  Status store_status() const {
    return meetings::capture::set_transcription_status(pipeline, target.meeting_id, status);
  }
  // The phase is a request, not a promise: complete_pass asks for completed and can get failed
  // back when the lines in the file say so.
  Result<MeetingCaptureTranscriptionStatus> status_from_file(MeetingCaptureTranscriptionPhase phase) const {
    return status_from_transcript_file(target, phase, primary_model, started_at, now_text());
  }
  // The level is absent when the chunk failed before it could be measured, that is, when it could
  // not be read or was not usable as PCM16 WAV.
  Status write_failed(const CaptureAudioChunk& chunk, const std::optional<meetings::capture::AudioChunkLevel>& level,
                      std::string_view error) {
    TRY(check_lease("publishing failed transcript chunk"));
    return meetings::capture::write_failed_transcript_chunk(transcript.get(), transcript_path, target, chunk, level,
                                                          error, status);
  }
  Status write_skipped(const CaptureAudioChunk& chunk, std::string_view step, std::string_view reason,
                       const meetings::capture::AudioChunkLevel& level) {
    TRY(check_lease(step));
    return meetings::capture::write_skipped_transcript_chunk(transcript.get(), transcript_path, target, chunk, reason,
                                                           level, status);
  }
};

// The record is built first so that the lease check stands directly before the write, leaving
// little time in between for the lease to be lost.
Status write_segment(PassState& pass, const CaptureAudioChunk& chunk, const meetings::capture::AudioChunkLevel& level,
                     const ChunkTranscription& transcription) {
  const auto record = transcript_segment_record(pass.target, chunk, level, transcription);
  TRY(pass.check_lease("publishing transcript segment"));
  TRY(meetings::capture::write_transcript_record(pass.transcript.get(), pass.transcript_path, record));
  // The count began with the lines already in the file, so a pass resumed at 4 segments logs
  // nothing here; only the step from 0 to 1 does.
  if (pass.status.segments == 0)
    log::info(transcription_log_target, "first meeting transcript segment available",
              {{"meeting_id", pass.target.meeting_id}});
  ++pass.status.segments;
  pass.status.source_summary.record_segment(chunk.source);
  pass.status.updated_at = now_text();
  return ok();
}

// A chunk handled to its end leaves one line: segment, skipped or failed. A chunk that cannot be
// read, measured or transcribed therefore still returns ok once its line is written, and the sweep
// goes on. An error from here means the whole pass must stop.
Status process_transcription_chunk(PassState& pass, const CaptureAudioChunk& chunk) {
  Result<std::string> bytes = read_audio_chunk(chunk);
  if (!bytes) return pass.write_failed(chunk, std::nullopt, bytes.error().message);
  // The level decides whether the chunk is sent at all. With a floor of -50 dBFS, for example, a
  // chunk at -51 is written as silence without a request, and one at -50 is transcribed.
  Result<meetings::capture::AudioChunkLevel> level = meetings::capture::wav_pcm16_audio_level(*bytes);
  if (!level) return pass.write_failed(chunk, std::nullopt, level.error().message);
  // A level equal to the floor, or one that is no number, is not silence.
  if (meetings::capture::min_rms_dbfs_for_source(chunk.source) > level->rms_dbfs)
    return pass.write_skipped(chunk, "publishing skipped transcript chunk", "silence", *level);

  if (!pass.client) pass.client = make_meeting_transcription_client(pass.pipeline);
  const fs::path ledger_path = fs::path(pass.target.output.directory) / meetings::capture::transcription_attempts_file_name;
  // Opened before a request is made; if that fails, the pass ends with no line for the chunk, so a
  // later pass takes it again. The recorder uses the raw descriptor, so the ledger must be
  // declared before it and outlive it.
  const platform::UniqueFd ledger = TRY(meetings::capture::open_transcription_attempts_append_file(ledger_path));
  FileAttemptRecorder recorder(ledger.get(), ledger_path, pass.target, chunk, *level);
  // There are three outcomes: an error, a success without a value when there is no transcript
  // text, and a transcription.
  Result<std::optional<ChunkTranscription>> outcome = transcribe_chunk_file_with_fallback(
      *pass.client, chunk.chunk_path, *bytes, pass.candidates, pass.language, &recorder, pass.cancel);
  if (!outcome) {
    // A cancelled chunk was not tried to its end: the pass stops, no line.
    if (outcome.error().kind == ErrorKind::cancelled) return std::move(outcome).error();
    return pass.write_failed(chunk, *level, outcome.error().message);
  }
  // An empty result is a skipped line, not a failed one, so it stays when a final pass drops the
  // failed lines.
  if (!*outcome) return pass.write_skipped(chunk, "publishing empty transcript chunk", "empty_transcript", *level);
  return write_segment(pass, chunk, *level, **outcome);
}

// Offered after each handled chunk. A failure is only logged, because the transcript line and the
// status are already stored and do not depend on the summary.
void offer_rolling_summary_update(const PassState& pass) {
  const Status offered = meetings::store::spawn_rolling_summary_update(pass.pipeline, pass.target, false);
  if (!offered)
    log::warn(transcription_log_target, "meeting rolling summary update could not start",
              {{"meeting_id", pass.target.meeting_id}, {"error", offered.error().message}});
}

// A final pass over a transcript that failed throughout tries its failed
// chunks again: their lines go (the skipped ones stay), so that the sweep
// finds those chunks not done.
Status drop_lines_of_failed_transcript(const PassState& pass) {
  // The error code form does not throw. With no transcript file yet there is nothing to drop, and
  // the pass goes on as a first one.
  std::error_code ec;
  if (!fs::is_regular_file(pass.transcript_path, ec)) return ok();
  const auto stats = TRY(meetings::capture::read_meeting_capture_transcript_stats(pass.transcript_path, now_text()));
  // A transcript that did not fail throughout keeps its failed lines, and since those count as
  // done, a final pass does not try their chunks again.
  if (!meetings::capture::transcription_failed_throughout(stats.segments, stats.failed_chunks)) return ok();
  const auto records = TRY(meetings::capture::read_transcript_records(pass.transcript_path));
  std::vector<json::Value> kept;
  for (const auto& record : records)
    if (record.type != meetings::capture::transcript_failed_chunk_type) kept.push_back(record.value);
  // Checked after the reading and right before the rewrite, which replaces the lines of the whole
  // file and must not run over another worker's output.
  TRY(pass.check_lease("retrying failed meeting transcript chunks"));
  log::info(transcription_log_target, "meeting transcription retries chunks that all failed",
            {{"meeting_id", pass.target.meeting_id}, {"failed_chunks", stats.failed_chunks}});
  return meetings::capture::rewrite_transcript_records(pass.transcript_path, kept);
}

// Handles every chunk of one snapshot not yet done; true when it handled one.
Result<bool> sweep_chunks(PassState& pass, const meetings::capture::CaptureManifestSnapshot& snapshot) {
  bool progress = false;
  for (const CaptureAudioChunk& chunk : snapshot.chunks) {
    TranscriptChunkKey key = TranscriptChunkKey::of_chunk(chunk);
    // The manifest lists earlier chunks again in each snapshot, so this is what keeps a new sweep
    // from repeating them. A key listed twice in one snapshot is also handled once.
    if (pass.done.contains(key)) continue;
    // Spares the work on a chunk when the lease is already gone. The line's own check comes later,
    // because the lease can be lost while the transcription runs.
    TRY(pass.check_lease("processing meeting transcription chunk"));
    TRY(process_transcription_chunk(pass, chunk));
    // Marked only after the line is written: a cancelled chunk has neither key nor line and is
    // left for a later pass.
    pass.done.insert(std::move(key));
    pass.status = TRY(pass.status_from_file(MeetingCaptureTranscriptionPhase::transcribing));
    TRY(pass.check_lease("publishing meeting transcription progress status"));
    TRY(pass.store_status());
    TRY(pass.check_lease("starting meeting rolling summary update"));
    offer_rolling_summary_update(pass);
    progress = true;
  }
  return progress;
}

// A live pass waiting on a capture that is neither stopped nor growing:
// when no process records it any more, it is closed at its last whole chunk
// so that the next sweep sees the stop line.
bool closed_interrupted_capture(const PassState& pass) {
  // True means the capture was closed just now and is worth another sweep at once. An error counts
  // as not closed, so the live pass sleeps and tries again in the next round.
  Result<bool> closed = meetings::capture::close_interrupted_capture(pass.target.output);
  if (!closed) {
    log::warn(transcription_log_target, "meeting capture live transcription could not close an interrupted capture",
              {{"meeting_id", pass.target.meeting_id}, {"error", closed.error().message}});
    return false;
  }
  return *closed;
}

// A final pass sweeps once and never waits. A live pass that handles 3 chunks takes a new snapshot
// at once, as more may have arrived meanwhile; when a sweep finds nothing new it tries to close an
// interrupted capture, and failing that sleeps before looking again.
Status run_sweeps(PassState& pass, bool final_pass) {
  while (true) {
    const auto snapshot = TRY(meetings::capture::capture_manifest_snapshot(pass.target.output));
    const bool progress = TRY(sweep_chunks(pass, snapshot));
    // The stop is read from the snapshot that was just swept, so the chunks listed with it have
    // been handled when the live pass ends.
    if (final_pass || snapshot.stopped) return ok();
    if (progress || closed_interrupted_capture(pass)) continue;
    // A false return means the wait was cancelled, which ends the pass with an error instead of
    // completing it.
    if (!platform::sleep_for(live_pass_poll_interval, pass.cancel)) return transcription_cancelled_error();
  }
}

Result<MeetingCaptureTranscriptionStatus> complete_pass(PassState& pass) {
  // Recounted from the file once more, because the pass may have handled no chunk at all and the
  // completed phase has to be judged on the lines that are there.
  pass.status = TRY(pass.status_from_file(MeetingCaptureTranscriptionPhase::completed));
  // Failed throughout: the caller publishes the failure, and no notes follow.
  if (pass.status.phase == MeetingCaptureTranscriptionPhase::failed) return make_error(pass.status.error.value_or(""));
  TRY(pass.check_lease("publishing meeting transcription completed status"));
  TRY(pass.store_status());
  TRY(pass.check_lease("starting final meeting rolling summary update"));
  const Status offered = meetings::store::spawn_rolling_summary_update(pass.pipeline, pass.target, true);
  if (!offered)
    log::warn(transcription_log_target, "meeting final rolling summary refresh could not start",
              {{"meeting_id", pass.target.meeting_id}, {"error", offered.error().message}});
  return pass.status;
}

// Called with the claim held and before the task is detached, so the capture already reads as
// pending when the spawn function returns.
Status store_pending_status(meetings::capture::Pipeline& pipeline, const MeetingCaptureTranscriptionTarget& target) {
  const std::string primary = primary_transcription_model(meetings::capture::meeting_transcription_candidate_models());
  return meetings::capture::set_transcription_status(
      pipeline, target.meeting_id,
      transcription_status(target, MeetingCaptureTranscriptionPhase::pending, primary, {}, std::nullopt, std::nullopt));
}

// Runs only after a pass that returned a status. The detached task has no caller to report to, so
// a failure ends in the log.
void start_notes(meetings::capture::Pipeline& pipeline, const MeetingCaptureTranscriptionTarget& target) {
  const Status started = meetings::store::spawn_notes_generation(pipeline, target);
  if (!started)
    log::warn(transcription_log_target,
              fmt::format("meeting capture notes generation could not start: {}", started.error().message));
}

using Claim = meetings::capture::MeetingCaptureWorkerInProgressGuard;

// An empty optional means another task of this pipeline holds the capture, which both spawn
// functions answer with success; an error means the set could not be locked.
Result<std::optional<Claim>> claim_capture(meetings::capture::Pipeline& pipeline, const std::string& capture_id) {
  return Claim::try_acquire(pipeline.transcriptions, capture_id,
                            meetings::capture::transcription_lock_failure);
}

// Takes no permit from final_transcription_permits, since a live pass can last as long as its
// capture and would hold the permit all that time.
void run_live_task(meetings::capture::Pipeline& pipeline, const MeetingCaptureTranscriptionTarget& target,
                   const std::vector<std::string>& candidates, const platform::CancellationToken& cancel) {
  const auto transcribed = transcribe_target_with_candidates(pipeline, target, candidates, false, cancel);
  if (!transcribed)
    log::warn(transcription_log_target,
              fmt::format("meeting capture live transcription failed: {}", log::error_text(transcribed.error())));
  else
    start_notes(pipeline, target);
}

void run_final_task(meetings::capture::Pipeline& pipeline, const MeetingCaptureTranscriptionTarget& target,
                    const std::vector<std::string>& candidates, const platform::CancellationToken& cancel) {
  // Final passes wait their turn here with the claim held and the status pending, so a second
  // request for the same capture finds it running. The permit is kept until the function returns.
  Result<platform::Semaphore::Permit> permit = pipeline.final_transcription_permits.acquire(cancel);
  if (!permit) {
    // Cancelled or failed while waiting: no lease was taken, and the stored status stays pending.
    log::warn(transcription_log_target, fmt::format("meeting capture transcription failed: {}", permit.error().message));
    return;
  }
  const auto transcribed = transcribe_target_with_candidates(pipeline, target, candidates, true, cancel);
  if (!transcribed)
    log::warn(transcription_log_target, fmt::format("meeting capture transcription failed: {}", log::error_text(transcribed.error())));
  else
    start_notes(pipeline, target);
}

// Detaches the task on the pipeline; it holds the claim until it ends, the
// permit released first.
template <class Run>
void start_task(meetings::capture::Pipeline& pipeline, Claim claim, MeetingCaptureTranscriptionTarget target,
                std::vector<std::string> candidates, Run run) {
  // The closure owns the target and candidates because the spawn function returns before the task
  // runs. The shared pointer lets the closure be copied while there is still one claim, given back
  // when the last copy goes.
  pipeline.spawn([claim = std::make_shared<Claim>(std::move(claim)), target = std::move(target),
                  candidates = std::move(candidates),
                  run](meetings::capture::Pipeline& owner, const platform::CancellationToken& stop) {
    run(owner, target, candidates, stop);
  });
}

}  // namespace

meetings::capture::MeetingCaptureTranscriptSegmentRecord transcript_segment_record(
    const MeetingCaptureTranscriptionTarget& target, const CaptureAudioChunk& chunk,
    const meetings::capture::AudioChunkLevel& level, const ChunkTranscription& transcription) {
  meetings::capture::MeetingCaptureTranscriptSegmentRecord record;
  record.capture_id = target.capture_id;
  record.meeting_id = target.meeting_id;
  record.source = chunk.source;
  record.sequence = chunk.sequence;
  // A path need not be valid UTF-8, so the stored text can differ from the real path on disk where
  // it is not.
  record.audio_path = utf8_lossy(chunk.chunk_path.string());
  record.relative_path = chunk.relative_path;
  record.started_at = chunk.started_at;
  record.ended_at = chunk.ended_at;
  record.model = transcription.model;
  record.text = std::string(trim_whitespace(transcription.response.text));
  record.rms_dbfs = level.rms_dbfs;
  record.peak_dbfs = level.peak_dbfs;
  record.usage = transcription.response.usage;
  return record;
}

// A factory set in the pipeline's seams wins over the live client. Each call makes a new client,
// which the caller owns.
std::unique_ptr<MeetingAudioTranscriptionClient> make_meeting_transcription_client(
    meetings::capture::Pipeline& pipeline) {
  if (const meetings::capture::TranscriptionClientFactory factory = pipeline.seams().transcription_client)
    return factory();
  return std::make_unique<LiveMeetingAudioTranscriptionClient>();
}

void install_live_transcription(meetings::capture::Pipeline& pipeline) {
  // The seam lives in the pipeline it refers to.
  pipeline.change_seams([&pipeline](meetings::capture::Seams& seams) {
    // The callback only claims the capture and detaches a task, so whoever calls the seam does not
    // wait for the transcription.
    seams.live_transcription = [&pipeline](std::string_view meeting_id) {
      return spawn_live_transcription(pipeline, meeting_id);
    };
  });
}

// Unlike the final spawn, this one does not look for a finished transcript first; chunks that
// already have a line are left out later by the sweep.
Status spawn_live_transcription(meetings::capture::Pipeline& pipeline, std::string_view meeting_id) {
  const auto status = TRY(meetings::capture::meeting_capture_status_for_meeting(pipeline, meeting_id));
  if (!status) return make_error(std::string(no_capture_to_transcribe_text));
  if (!status->output) return make_error(std::string(no_capture_files_to_transcribe_text));
  MeetingCaptureTranscriptionTarget target{status->capture_id, status->meeting_id, *status->output, std::nullopt};
  if (status->transcription) target.transcription_phase = status->transcription->phase;

  // Claimed before the pending status is stored, or a second request would set the status of a
  // running pass back to pending. If a later step fails, the local guard gives the claim back on
  // return.
  std::optional<Claim> claim = TRY(claim_capture(pipeline, target.capture_id));
  if (!claim) return ok();
  std::vector<std::string> candidates = meetings::capture::meeting_transcription_candidate_models();
  TRY(store_pending_status(pipeline, target));
  start_task(pipeline, std::move(*claim), std::move(target), std::move(candidates), &run_live_task);
  return ok();
}

// Three ways lead to ok: the capture is already being transcribed, a status recovered from its
// files is stored without a new pass, or a final pass is detached.
Status spawn_meeting_capture_transcription(meetings::capture::Pipeline& pipeline, std::string_view meeting_id) {
  MeetingCaptureTranscriptionTarget target = TRY(transcription_target_for_meeting(pipeline, meeting_id));
  if (target.transcription_phase == MeetingCaptureTranscriptionPhase::pending ||
      target.transcription_phase == MeetingCaptureTranscriptionPhase::transcribing) {
    // The phase alone does not prove that a pass is running, as it may be left from one that ended
    // early; the set of claims decides. The lock ends with this block, before claim_capture uses
    // the same set.
    const auto running = TRY(pipeline.transcriptions.lock());
    if (running->contains(target.capture_id)) return ok();
  }
  const auto recovered = TRY(
      meetings::capture::recover_transcription_status(target.capture_id, target.meeting_id, target.output, now_text()));
  // A transcript that failed throughout is tried again.
  if (recovered && recovered->phase != MeetingCaptureTranscriptionPhase::failed)
    return meetings::capture::set_transcription_status(pipeline, target.meeting_id, *recovered);

  // Another request may have claimed the capture since the check above, so the claim is what
  // settles it.
  std::optional<Claim> claim = TRY(claim_capture(pipeline, target.capture_id));
  if (!claim) return ok();
  std::vector<std::string> candidates = meetings::capture::meeting_transcription_candidate_models();
  TRY(store_pending_status(pipeline, target));
  start_task(pipeline, std::move(*claim), std::move(target), std::move(candidates), &run_final_task);
  return ok();
}

// Owns the lease from taking it to giving it back, and turns failures into a stored status.
// Callers need only log the error and hold back the notes.
Result<MeetingCaptureTranscriptionStatus> transcribe_target_with_candidates(
    meetings::capture::Pipeline& pipeline, const MeetingCaptureTranscriptionTarget& target,
    const std::vector<std::string>& candidates, bool final_pass, const platform::CancellationToken& cancel) {
  const std::vector<std::string> normalized = normalized_transcription_candidates(candidates);
  const std::string primary = primary_transcription_model(normalized);
  auto acquired = meetings::store::acquire_stage_lease_or_holder(
      target.output, meetings::store::MeetingCaptureProcessingStage::transcription, transcription_lease_stale_after,
      meetings::store::MeetingCaptureProcessingRecoveryAction::retry);
  if (!acquired) {
    // A lease that cannot be written (a full disk) fails the stage, so that
    // the next reconcile starts it again.
    auto failed = TRY(failed_transcription_status(pipeline, target, primary, acquired.error().message));
    TRY(meetings::capture::set_transcription_status(pipeline, target.meeting_id, std::move(failed)));
    return std::move(acquired).error();
  }
  // When the lease was not acquired, the one in here belongs to the holder: it serves to name who
  // is being waited for and must not be released.
  const auto& acquisition = *acquired;
  if (!acquisition.acquired()) {
    // The capture stays "pending", and says for whom.
    TRY(meetings::capture::set_transcription_status(
        pipeline, target.meeting_id,
        transcription_status(target, MeetingCaptureTranscriptionPhase::pending, primary, {}, std::nullopt,
                             meetings::store::waiting_for_stage_lease_text(already_leased_text, acquisition.lease))));
    return make_error(std::string(already_leased_text));
  }
  // From here on the lease is held, and each return below releases it first. The reference points
  // into acquired, which has to stay in place until the end.
  const MeetingCaptureProcessingLease& lease = acquisition.lease;

  Result<MeetingCaptureTranscriptionStatus> outcome =
      transcribe_meeting_capture_target_inner(pipeline, target, lease, normalized, final_pass, cancel);
  if (outcome) {
    release_lease(target, lease, false);
    return outcome;
  }
  // With the lease lost, another worker may be publishing for this capture, so no failed status is
  // stored over its progress.
  if (meetings::store::is_lost_lease(outcome.error())) {
    release_lease(target, lease, true);
    return outcome;
  }
  // The lease is released also when the failed status cannot be stored, so
  // that a retry need not wait for it to go stale.
  const Status published = [&]() -> Status {
    // Inside the lambda, TRY leaves only the lambda on an error, so the release below still runs.
    auto failed = TRY(failed_transcription_status(pipeline, target, primary, outcome.error().message));
    return meetings::capture::set_transcription_status(pipeline, target.meeting_id, std::move(failed));
  }();
  release_lease(target, lease, false);
  // An error in storing the failed status takes the place of the transcription's own error.
  if (!published) return published.error();
  return outcome;
}

// Expects the lease to be held already and leaves its release to the caller on success and failure
// alike.
Result<MeetingCaptureTranscriptionStatus> transcribe_meeting_capture_target_inner(
    meetings::capture::Pipeline& pipeline, const MeetingCaptureTranscriptionTarget& target,
    const MeetingCaptureProcessingLease& lease, const std::vector<std::string>& candidates, bool final_pass,
    const platform::CancellationToken& cancel) {
  PassState pass{.pipeline = pipeline,
                 .target = target,
                 .lease = lease,
                 .candidates = candidates,
                 .cancel = cancel,
                 .primary_model = primary_transcription_model(candidates),
                 .started_at = now_text()};
  // Counted from the lines already in the transcript, so a resumed pass does not show its progress
  // starting again from zero.
  pass.status = TRY(pass.status_from_file(MeetingCaptureTranscriptionPhase::transcribing));
  TRY(pass.check_lease("publishing meeting transcription running status"));
  TRY(pass.store_status());

  pass.language = meetings::capture::meeting_transcription_language();
  pass.transcript_path = target.output.transcript_path;
  // Has to come before the file is opened and its keys are read: otherwise the dropped chunks
  // would still count as done, and appends could go to a file the rewrite has replaced.
  if (final_pass) TRY(drop_lines_of_failed_transcript(pass));
  pass.transcript = TRY(meetings::capture::open_transcript_append_file(pass.transcript_path));
  pass.done = TRY(meetings::capture::read_transcript_chunk_keys(pass.transcript_path));
  TRY(run_sweeps(pass, final_pass));
  return complete_pass(pass);
}

}  // namespace tarvik::desktop::meetings::transcription
