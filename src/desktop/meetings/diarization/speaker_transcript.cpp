/*
 * Turns a capture's transcript into a speaker-labelled one, at most one owner at a time by means
 * of a processing lease. `ensure_speaker_transcript` settles the cases that need no engine run,
 * then takes the lease and hands it to `diarize_under_lease`, which wraps the work in statuses and
 * a heartbeat. The work goes down through `generate_speaker_transcript` (permit and engine) to
 * `publish_speaker_transcript` (labels, alignment, files). Errors travel back up the same path,
 * and `diarize_under_lease` decides there whether a failed status may still be published. The
 * lease is checked again before both artifacts and before the completed and failed statuses,
 * because it can change owner during a long run.
 */
#include "desktop/meetings/diarization/speaker_transcript.h"

#include <algorithm>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/time.h"
#include "desktop/meetings/capture/pipeline.h"
#include "desktop/meetings/capture/private_files.h"
#include "desktop/meetings/capture/stages.h"
#include "desktop/meetings/diarization/input.h"
#include "desktop/meetings/diarization/speaker_labels.h"
#include "desktop/meetings/store/artifact_store.h"
#include "desktop/meetings/store/processing_lease_store.h"
#include "platform/log.h"
#include "platform/runtime.h"

namespace tarvik::desktop::meetings::diarization {

namespace log = platform::log;
namespace meetings = desktop::meetings;
using meetings::MeetingCaptureDiarizationPhase;
using meetings::store::MeetingCaptureProcessingLease;
using meetings::store::MeetingCaptureSpeakerTranscript;
using meetings::MeetingCaptureTranscriptionTarget;
using meetings::MeetingCaptureTranscriptSegment;

namespace {

// Gives the text form used for both `started_at` in the statuses and `generated_at` in the
// transcript, so the two compare alike.
std::string now_text() { return format_rfc3339_utc(now_utc(), UtcSuffix::zero_offset); }

// The status file, then the registry; both are tried, the first error wins.
Status publish_status(meetings::capture::Pipeline& pipeline, const MeetingCaptureTranscriptionTarget& target,
                      const meetings::MeetingCaptureDiarizationStatus& status) {
  // Both calls run before either result is looked at, so a failed file write does not keep the
  // registry from being updated. When both fail, the file's error is returned and the registry's
  // is dropped.
  Status written = meetings::store::write_diarization_status(target.output, status);
  Status stored = meetings::capture::set_diarization_status(pipeline, target.meeting_id, status);
  return written ? std::move(stored) : std::move(written);
}

// The diarization lease while this stage holds it: released when dropped,
// unless it was given up already or found taken over.
class HeldLease {
 public:
  // Takes over a lease that is already acquired. `target` is kept by reference and must outlive
  // this object, since the destructor still needs its output paths and meeting id.
  HeldLease(const MeetingCaptureTranscriptionTarget& target, MeetingCaptureProcessingLease lease)
      : target_(target), lease_(std::move(lease)) {}
  // A copy would carry its own `held_` and release the same lease a second time.
  HeldLease(const HeldLease&) = delete;
  HeldLease& operator=(const HeldLease&) = delete;
  ~HeldLease() { release(); }

  const MeetingCaptureProcessingLease& lease() const { return lease_; }

  // After an error telling that another owner has the lease now.
  void forget_if_lost(const Error& error) {
    // Any other error leaves `held_` set, so the destructor still gives the lease back.
    if (meetings::store::is_lost_lease(error)) held_ = false;
  }

  void release() {
    // The flag is cleared before the attempt, which makes a second call do nothing: after an
    // explicit release the destructor finds false and returns. A failed release is therefore not
    // tried again.
    if (!std::exchange(held_, false)) return;
    Result<std::optional<MeetingCaptureProcessingLease>> released =
        meetings::store::release_stage_lease(target_.output, lease_);
    // The destructor has no way to return an error, so a failed release is only logged and the
    // stage's own result stands.
    if (!released)
      log::warn(speaker_transcript_log_target, "meeting diarization processing lease release failed",
                {{"meeting_id", target_.meeting_id}, {"error", released.error().message}});
  }

 private:
  const MeetingCaptureTranscriptionTarget& target_;
  MeetingCaptureProcessingLease lease_;
  bool held_ = true;
};

// The input and the engine as one task of the blocking pool. The body's own
// error travels inside the value, so a failed join means the task itself
// ended abnormally.
Result<MeetingDiarizationRun> run_diarization_task(const MeetingCaptureTranscriptionTarget& target,
                                                   std::vector<std::string> execution_modes) {
  struct Outcome {
    Result<MeetingDiarizationRun> run;
  };
  // The task owns copies of the target and the modes, so it refers to nothing on the caller's
  // stack.
  auto task = platform::spawn_blocking([target, modes = std::move(execution_modes)] {
    return Outcome{diarize_meeting_capture(target, modes)};
  });
  // Two layers of failure: the join's error gets the "task failed" prefix, while an error from the
  // diarization itself is passed on with its text unchanged.
  Result<Outcome> outcome = task.join();
  if (!outcome) return make_error(fmt::format("meeting speaker diarization task failed: {}", outcome.error().message));
  return std::move(outcome->run);
}

// With no labelled segment the alignment warning takes precedence and the input's warnings are
// left out of the transcript. Otherwise they are joined by spaces: "a." and "b." give "a. b.", and
// an empty list gives none.
std::optional<std::string> speaker_transcript_warning(std::uint64_t labelled, const MeetingDiarizationInput& input) {
  if (labelled == 0) return std::string(unaligned_speaker_labels_warning);
  if (input.warnings.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(input.warnings, " "));
}

// Expects `held` to own the lease on entry. An error leaving through TRY needs no cleanup here:
// the local heartbeat is destroyed first, then the caller's `held` releases the lease.
Result<std::optional<MeetingCaptureSpeakerTranscript>> diarize_under_lease(
    meetings::capture::Pipeline& pipeline, const MeetingCaptureTranscriptionTarget& target,
    const std::vector<MeetingCaptureTranscriptSegment>& segments, MeetingDiarizationMode mode,
    const std::string& started_at, HeldLease& held, const platform::CancellationToken& token) {
  // The running and failed statuses show the configured mode, for example "auto"; the completed
  // one shows the mode that came back with the engine's result.
  const std::string mode_text(mode_status_text(mode));
  TRY(publish_status(pipeline, target,
                     meetings::store::diarization_status(target, MeetingCaptureDiarizationPhase::running, mode_text,
                                                  started_at, std::nullopt)));
  // Started only after the running status went out, so a failure there leaves no heartbeat behind.
  // On the paths below it is reset before the lease is released, so that it does not outlive the
  // ownership it stands for.
  std::optional<meetings::store::StageLeaseHeartbeat> heartbeat =
      meetings::store::start_stage_lease_heartbeat(target.output, held.lease());

  Result<MeetingCaptureSpeakerTranscript> generated =
      generate_speaker_transcript(pipeline, target, held.lease(), segments, mode, token);
  if (generated) {
    // Another owner may have taken over since the transcript was written; publishing "completed"
    // then would overwrite the status of the new owner's run.
    Result<MeetingCaptureProcessingLease> active = meetings::store::ensure_stage_lease_active(
        target.output, held.lease(), "publishing meeting diarization completed status");
    if (!active) {
      held.forget_if_lost(active.error());
      return std::move(active).error();
    }
    MeetingCaptureSpeakerTranscript transcript = std::move(generated).value();
    TRY(publish_status(pipeline, target, meetings::store::diarization_status(target, MeetingCaptureDiarizationPhase::completed,
                                                            transcript.mode, started_at, transcript.warning)));
    heartbeat.reset();
    held.release();
    return std::optional(std::move(transcript));
  }

  Error error = std::move(generated).error();
  // The new owner reports its own progress, so no failed status is published here.
  if (meetings::store::is_lost_lease(error)) {
    held.forget_if_lost(error);
    return error;
  }
  // The error in hand says nothing about the lease, which may have been lost in the meantime, so
  // ownership is checked before "failed" is published.
  Result<MeetingCaptureProcessingLease> active =
      meetings::store::ensure_stage_lease_active(target.output, held.lease(), "publishing meeting diarization failure status");
  if (!active) {
    heartbeat.reset();
    log::warn(speaker_transcript_log_target, "meeting diarization failure status skipped after processing lease loss",
              {{"meeting_id", target.meeting_id}, {"error", active.error().message}});
    held.forget_if_lost(active.error());
    // The caller gets the diarization error, not the one from the lease check, which appears only
    // in the log.
    return error;
  }
  // The stage's answer is the diarization failure, whatever publishing it does.
  (void)publish_status(
      pipeline, target,
      meetings::store::diarization_status(target, MeetingCaptureDiarizationPhase::failed, mode_text, started_at,
                                   error.message));
  heartbeat.reset();
  held.release();
  return error;
}

}  // namespace

// The order of the checks matters: the cheap answers come first, and the lease is taken only when
// an engine run is really due.
Result<std::optional<MeetingCaptureSpeakerTranscript>> ensure_speaker_transcript(
    meetings::capture::Pipeline& pipeline, const MeetingCaptureTranscriptionTarget& target,
    const std::vector<MeetingCaptureTranscriptSegment>& segments, const platform::CancellationToken& token) {
  if (segments.empty()) return std::optional<MeetingCaptureSpeakerTranscript>();
  // Read before the mode setting, so a transcript made earlier is still handed back after
  // labelling has been disabled.
  if (std::optional<MeetingCaptureSpeakerTranscript> stored =
          TRY(meetings::store::read_meeting_capture_speaker_transcript(target.output)))
    return stored;

  const MeetingDiarizationMode mode = meeting_diarization_mode_setting();
  if (mode == MeetingDiarizationMode::disabled) {
    TRY(publish_status(pipeline, target, meetings::store::diarization_status(target, MeetingCaptureDiarizationPhase::disabled,
                                                            std::string(mode_status_text(mode)), std::nullopt,
                                                            std::string(speaker_labeling_disabled_text))));
    return std::optional<MeetingCaptureSpeakerTranscript>();
  }

  // Taken once, so that the running, completed and failed statuses of one run carry the same start
  // time.
  const std::string started_at = now_text();
  std::optional<MeetingCaptureProcessingLease> acquired = TRY(meetings::store::acquire_stage_lease(
      target.output, meetings::store::MeetingCaptureProcessingStage::diarization, diarization_lease_stale_after,
      meetings::store::MeetingCaptureProcessingRecoveryAction::retry));
  // A held lease is no error: the caller gets none, and no status is published that could disturb
  // the holder's.
  if (!acquired) {
    log::debug(speaker_transcript_log_target, "meeting diarization skipped because the processing lease is held",
               {{"meeting_id", target.meeting_id}});
    return std::optional<MeetingCaptureSpeakerTranscript>();
  }
  // Owned by this frame, so the lease outlives everything `diarize_under_lease` creates.
  HeldLease held(target, std::move(*acquired));
  return diarize_under_lease(pipeline, target, segments, mode, started_at, held, token);
}

Result<MeetingCaptureSpeakerTranscript> generate_speaker_transcript(
    meetings::capture::Pipeline& pipeline, const MeetingCaptureTranscriptionTarget& target,
    const MeetingCaptureProcessingLease& held, const std::vector<MeetingCaptureTranscriptSegment>& segments,
    MeetingDiarizationMode mode, const platform::CancellationToken& token) {
  // The permit lives until this function returns, so it covers the publishing as well as the
  // engine run. `token` serves only this wait; the engine task does not receive it.
  Result<platform::Semaphore::Permit> permit = pipeline.diarization_permits.acquire(token);
  if (!permit) return make_error("meeting diarization worker queue is unavailable");
  MeetingDiarizationRun run = TRY(run_diarization_task(target, diarization_execution_modes(mode)));
  return publish_speaker_transcript(target, held, segments, std::move(run));
}

Result<MeetingCaptureSpeakerTranscript> publish_speaker_transcript(
    const MeetingCaptureTranscriptionTarget& target, const MeetingCaptureProcessingLease& held,
    const std::vector<MeetingCaptureTranscriptSegment>& segments, MeetingDiarizationRun run) {
  // Only `run.result` is moved from. `run.input` must stay whole, as its origin and warnings are
  // read further down.
  const MeetingCaptureDiarizationArtifact artifact = diarization_artifact_from_segments(
      target, run.input, std::move(run.result.mode), std::move(run.result.segments));
  // The engine run may have been long, so ownership is confirmed before the first file is touched.
  TRY(meetings::store::ensure_stage_lease_active(target.output, held, "publishing meeting diarization artifact"));
  TRY(meetings::capture::write_pretty_json_atomic(target.output.diarization_path, "speaker_diarization.json.tmp",
                                                artifact));

  // The parameter is taken by value, so `segments` is copied and its size can still be read below.
  // Segments without text are dropped on the way, so `aligned` may be shorter.
  std::vector<meetings::store::MeetingCaptureSpeakerTranscriptSegment> aligned =
      align_segments_to_speakers(segments, artifact.segments, run.input.origin_started_at);
  std::vector<meetings::MeetingCaptureSpeakerTranscriptTurn> turns = speaker_turns_from_labeled_segments(aligned);
  const auto labelled = static_cast<std::uint64_t>(
      std::count_if(aligned.begin(), aligned.end(), [](const auto& segment) { return segment.speaker_label.has_value(); }));
  // Initializers run in the order written, so the counts are read from `aligned` and `turns`
  // before both are moved from; keep the two moves last. Of 10 segments with 2 blank and 6
  // labelled, the counts are raw 10, labelled 6 and unknown 2: blank ones count only as raw.
  MeetingCaptureSpeakerTranscript transcript{.capture_id = target.capture_id,
                                             .meeting_id = target.meeting_id,
                                             .provider = std::string(meetings::store::diarization_provider),
                                             .mode = artifact.mode,
                                             .generated_at = now_text(),
                                             .warning = speaker_transcript_warning(labelled, run.input),
                                             .raw_segment_count = segments.size(),
                                             .speaker_labeled_segment_count = labelled,
                                             .unknown_speaker_segment_count = aligned.size() - labelled,
                                             .turn_count = turns.size(),
                                             .segments = std::move(aligned),
                                             .turns = std::move(turns)};
  log::info(speaker_transcript_log_target, "meeting speaker transcript aligned",
            {{"meeting_id", target.meeting_id},
             {"raw_segment_count", transcript.raw_segment_count},
             {"speaker_labeled_segment_count", transcript.speaker_labeled_segment_count},
             {"unknown_speaker_segment_count", transcript.unknown_speaker_segment_count},
             {"turn_count", transcript.turn_count}});
  // Checked anew because the lease may have been lost since the first write. The diarization
  // artifact then stays on disk without a speaker transcript.
  TRY(meetings::store::ensure_stage_lease_active(target.output, held, "publishing meeting speaker transcript artifact"));
  TRY(meetings::capture::write_pretty_json_atomic(target.output.speaker_transcript_path, "speaker_transcript.json.tmp",
                                                transcript));
  return transcript;
}

}  // namespace tarvik::desktop::meetings::diarization
