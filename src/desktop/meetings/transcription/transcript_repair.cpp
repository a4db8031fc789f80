/*
 * Runs a transcript repair from the meeting id to the answer. The entry points find the target,
 * take the claim and then the processing lease, and build the plan only while both are held. Each
 * planned chunk is transcribed again from its saved audio and yields a replacement line, or none
 * if it failed; the lines are kept in memory until every chunk is done. They are then merged with
 * the old records and written to the real transcript or to the preview file. Status and rolling
 * summary follow the transcript, because they describe what it now holds. The lease is checked
 * before each chunk and before transcript, preview or status is written.
 */
#include "desktop/meetings/transcription/transcript_repair.h"

#include <cmath>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/text.h"
#include "base/time.h"
#include "desktop/meetings/capture/audio.h"
#include "desktop/meetings/capture/pipeline.h"
#include "desktop/meetings/capture/settings.h"
#include "desktop/meetings/capture/stages.h"
#include "desktop/meetings/store/artifact_store.h"
#include "desktop/meetings/store/processing_lease_store.h"
#include "desktop/meetings/store/rolling_summary_stale.h"
#include "desktop/meetings/notes/transcript_quality.h"
#include "desktop/meetings/runtime/capture_statuses.h"
#include "desktop/meetings/transcription/candidates.h"
#include "desktop/meetings/transcription/transcription_status.h"
#include "desktop/meetings/transcription/transcription_pass.h"
#include "platform/log.h"

namespace tarvik::desktop::meetings::transcription {

namespace fs = std::filesystem;
namespace log = platform::log;
using meetings::capture::AudioChunkLevel;
using meetings::capture::CaptureAudioChunk;
using meetings::capture::TranscriptChunkKey;
using meetings::store::MeetingCaptureProcessingLease;
using meetings::MeetingCaptureTranscriptionTarget;
using meetings::MeetingTranscriptSignal;
using Mode = MeetingCaptureTranscriptionRepairMode;
using RepairResult = MeetingCaptureTranscriptionRepairResult;

namespace {

std::string now_text() { return format_rfc3339_utc(now_utc(), UtcSuffix::zero_offset); }

// A chunk that could not be recovered, as opposed to an error Result: the repair goes on with the
// next chunk and the old transcript line stays. An error Result ends the whole repair.
struct StillFailed {};
using ChunkRepair = std::variant<TranscriptRepairReplacement, StillFailed>;

// JSON has no infinity or NaN, yet a level in dBFS is minus infinity for an amplitude of zero, so
// such values are written as null.
json::Value finite_or_null(double level) { return std::isfinite(level) ? json::Value(level) : json::Value(nullptr); }

json::Value transcript_skipped_record_value(const MeetingCaptureTranscriptionTarget& target,
                                            const CaptureAudioChunk& chunk, std::string_view reason,
                                            const AudioChunkLevel& level) {
  return json::Value::object({{"type", "transcript_skipped_audio_chunk"},
                              {"capture_id", target.capture_id},
                              {"meeting_id", target.meeting_id},
                              {"source", chunk.source},
                              {"sequence", chunk.sequence},
                              {"relative_path", chunk.relative_path},
                              {"started_at", chunk.started_at},
                              {"ended_at", chunk.ended_at},
                              {"reason", reason},
                              {"rms_dbfs", finite_or_null(level.rms_dbfs)},
                              {"peak_dbfs", finite_or_null(level.peak_dbfs)},
                              {"duration_seconds", finite_or_null(level.duration_seconds)}});
}

// The record is written as text and parsed back, which yields a json::Value like the lines taken
// over from the old transcript, so both kinds fit into one list.
Result<json::Value> transcript_segment_record_value(const MeetingCaptureTranscriptionTarget& target,
                                                    const CaptureAudioChunk& chunk, const AudioChunkLevel& level,
                                                    const ChunkTranscription& transcription) {
  Result<json::Value> value = json::parse(json::to_string(transcript_segment_record(target, chunk, level, transcription)));
  if (!value)
    return make_error(fmt::format("failed to encode repaired transcript segment {}: {}", chunk.relative_path,
                                  value.error().message));
  return value;
}

// StillFailed carries no text, so this log line is the only place where the reason for a failed
// chunk is kept, apart from the attempts recorded for it.
void warn_chunk(const MeetingCaptureTranscriptionTarget& target, const CaptureAudioChunk& chunk,
                std::string_view message, std::string_view error) {
  log::warn(transcription_log_target, message,
            {{"meeting_id", target.meeting_id}, {"source", chunk.source}, {"sequence", chunk.sequence}, {"error", error}});
}

// A skip line takes the place of the old line just as a segment does; the kind only decides how
// the chunk is counted and whether the content counts as changed.
TranscriptRepairReplacement skipped(const MeetingCaptureTranscriptionTarget& target, const CaptureAudioChunk& chunk,
                                    std::string_view reason, const AudioChunkLevel& level) {
  return {transcript_skipped_record_value(target, chunk, reason, level), TranscriptRepairReplacement::Kind::skipped};
}

// Tries one chunk in order of cost: read the file, measure its level, and only then ask the
// models. Unreadable audio and failed models end as StillFailed, so one bad chunk does not stop
// the others. Cancellation, an attempts file that cannot be opened and a line that cannot be
// encoded are returned as errors.
Result<ChunkRepair> repair_chunk_from_saved_audio(MeetingAudioTranscriptionClient& client,
                                                  const MeetingCaptureTranscriptionTarget& target,
                                                  const CaptureAudioChunk& chunk,
                                                  const MeetingCaptureTranscriptionRepairPlan& plan,
                                                  const platform::CancellationToken& cancel) {
  Result<std::string> bytes = read_audio_chunk(chunk);
  if (!bytes) {
    warn_chunk(target, chunk, "meeting transcript repair could not read saved audio chunk", bytes.error().message);
    return ChunkRepair(StillFailed{});
  }
  Result<AudioChunkLevel> level = meetings::capture::wav_pcm16_audio_level(*bytes);
  if (!level) {
    warn_chunk(target, chunk, "meeting transcript repair could not inspect saved audio chunk", level.error().message);
    return ChunkRepair(StillFailed{});
  }
  // The floor depends on the chunk's source. If it were -50 dBFS, a chunk at -60 would be skipped
  // and one at exactly -50 transcribed. This comes before the attempts file is opened, so a silent
  // chunk leaves no attempt behind.
  if (meetings::capture::min_rms_dbfs_for_source(chunk.source) > level->rms_dbfs)
    return ChunkRepair(skipped(target, chunk, "silence", *level));

  // The recorder gets the bare descriptor, so the owner is declared first: locals are destroyed in
  // reverse order and the file is closed only after the recorder is gone.
  const platform::UniqueFd attempts = TRY(meetings::capture::open_transcription_attempts_append_file(plan.attempts_path));
  FileAttemptRecorder recorder(attempts.get(), plan.attempts_path, target, chunk, *level);
  Result<std::optional<ChunkTranscription>> outcome = transcribe_chunk_file_with_fallback(
      client, chunk.chunk_path, *bytes, plan.candidates, plan.language, &recorder, cancel);
  if (!outcome) {
    // Cancellation must not be counted as a failed chunk; passed on as an error, it ends the
    // repair before anything is published.
    if (outcome.error().kind == ErrorKind::cancelled) return std::move(outcome).error();
    warn_chunk(target, chunk, "meeting transcript repair did not recover saved audio chunk", outcome.error().message);
    return ChunkRepair(StillFailed{});
  }
  // The fallback hands text over untrimmed, so an answer of blanks alone is treated here like no
  // answer at all.
  if (!*outcome || trim_whitespace((*outcome)->response.text).empty())
    return ChunkRepair(skipped(target, chunk, "empty_transcript", *level));
  json::Value line = TRY(transcript_segment_record_value(target, chunk, *level, **outcome));
  return ChunkRepair(TranscriptRepairReplacement{std::move(line), TranscriptRepairReplacement::Kind::segment});
}

// The step text names the work about to be done. The error is passed on unchanged, so that
// release_transcription_repair_lease can recognize a lost lease.
Status check_lease(const MeetingCaptureTranscriptionTarget& target, const MeetingCaptureProcessingLease& lease,
                   std::string_view step) {
  TRY(meetings::store::ensure_stage_lease_active(target.output, lease, step));
  return ok();
}

// Called ahead of each chunk, so a lost lease stops the loop before the next transcription is
// started.
Status renew_lease_before_chunk(const MeetingCaptureTranscriptionTarget& target,
                                const MeetingCaptureProcessingLease& lease) {
  return check_lease(target, lease, "repairing meeting transcript chunk");
}

// Writes the preview transcript and judges it against the baseline.
Result<TranscriptRepairPreview> publish_preview(const MeetingCaptureTranscriptionTarget& target,
                                                const MeetingCaptureProcessingLease& lease,
                                                const MeetingCaptureTranscriptionRepairPlan& plan,
                                                const std::vector<json::Value>& records) {
  // Needs a plan in preview mode, since preview_path is dereferenced without a test.
  TRY(check_lease(target, lease, "publishing meeting transcript repair preview"));
  TRY(meetings::capture::rewrite_transcript_records(*plan.preview_path, records));
  // The written file is read back and judged by the same two calls that produced the baseline,
  // which keeps the two signals comparable.
  const auto segments = TRY(meetings::capture::read_transcript_segments(*plan.preview_path));
  const MeetingTranscriptSignal candidate = meetings::notes::meeting_transcript_signal(segments);
  return TranscriptRepairPreview{.baseline_signal = plan.baseline_signal,
                                 .candidate_signal = candidate,
                                 .candidate_improved = plan.baseline_signal == MeetingTranscriptSignal::sparse &&
                                                       candidate == MeetingTranscriptSignal::useful,
                                 .candidate_path = utf8_lossy(plan.preview_path->string())};
}

using Claim = meetings::capture::MeetingCaptureWorkerInProgressGuard;

Result<RepairResult> run_plan_under_lease(meetings::capture::Pipeline& pipeline,
                                          const MeetingCaptureTranscriptionTarget& target,
                                          const MeetingCaptureProcessingLease& lease,
                                          const std::optional<TranscriptRepairOptions>& options,
                                          const platform::CancellationToken& cancel) {
  const auto plan = TRY(prepare_transcript_repair(target, options));
  // The reset comes before the test for an empty plan, so a preview left by an earlier run is gone
  // even when this run selects nothing.
  TRY(reset_repair_preview(plan));
  if (plan.chunks.empty()) return finish_empty_transcript_repair(pipeline, target, plan);
  // Made only once there is work, and shared by all chunks of the repair.
  const std::unique_ptr<MeetingAudioTranscriptionClient> client = make_meeting_transcription_client(pipeline);
  return repair_target_plan(pipeline, *client, target, lease, plan, cancel);
}

// The outcome unchanged, after the lease was released (a release failure is
// only logged, and not even that after the lease was lost).
Result<RepairResult> release_transcription_repair_lease(const MeetingCaptureTranscriptionTarget& target,
                                                        const MeetingCaptureProcessingLease& lease,
                                                        Result<RepairResult> outcome) {
  // Release is tried even after a lost lease. Its failure is then expected, so only the warning is
  // left out.
  const bool lost = !outcome && meetings::store::is_lost_lease(outcome.error());
  const auto released = meetings::store::release_stage_lease(target.output, lease);
  if (!released && !lost)
    log::warn(transcription_log_target, "meeting transcript repair processing lease release failed",
              {{"meeting_id", target.meeting_id}, {"error", released.error().message}});
  return outcome;
}

}  // namespace

// Merges the replacements into the old lines. A chunk tried more than once can have several lines;
// they shrink to a single new one at the position of the last. Records A, B, A with a replacement
// for A become B, new A. Records without a key or without a replacement are kept as they are, in
// order.
std::vector<json::Value> repaired_transcript_records(
    const std::vector<meetings::capture::MeetingCaptureTranscriptJsonlRecord>& records,
    const std::map<TranscriptChunkKey, TranscriptRepairReplacement>& replacements) {
  std::map<TranscriptChunkKey, std::size_t> last_position;
  // A later index overwrites an earlier one, which leaves the last position of each replaced key.
  for (std::size_t i = 0; i < records.size(); ++i)
    if (records[i].key && replacements.contains(*records[i].key)) last_position[*records[i].key] = i;

  std::vector<json::Value> lines;
  lines.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& record = records[i];
    const auto replacement = record.key ? replacements.find(*record.key) : replacements.end();
    // The at() below cannot miss: a record gets there only with a key that has a replacement, and
    // the first loop stored a position for each of those.
    if (replacement == replacements.end())
      lines.push_back(record.value);
    else if (last_position.at(*record.key) == i)
      lines.push_back(replacement->second.line);
  }
  return lines;
}

// Returns true only when the stale mark was really made. The transcript is already published by
// then, so problems here are logged and do not fail the repair.
bool mark_downstream_of_repair_stale(meetings::capture::Pipeline& pipeline,
                                     const MeetingCaptureTranscriptionTarget& target, bool content_changed) {
  if (!content_changed) return false;
  const auto warn = [&](std::string_view message, const Error& error) {
    log::warn(transcription_log_target, message, {{"meeting_id", target.meeting_id}, {"error", error.message}});
  };
  std::optional<meetings::MeetingCaptureRollingSummary> summary;
  // Summary and status are read independently; if one cannot be read, the other alone is enough to
  // go on.
  if (auto read = meetings::store::read_meeting_capture_rolling_summary(target.output))
    summary = std::move(read).value();
  else
    warn("meeting transcript repair could not read rolling summary before stale mark", read.error());
  std::optional<meetings::MeetingCaptureRollingSummaryStatus> status;
  if (auto read = meetings::store::read_rolling_summary_status(target.output))
    status = std::move(read).value();
  else
    warn("meeting transcript repair could not read rolling summary status before stale mark", read.error());
  // With neither a summary nor a status there is nothing to mark.
  if (!summary && !status) return false;
  const Status marked = meetings::store::mark_rolling_summary_stale(pipeline, target, summary, status);
  if (!marked) {
    warn("meeting transcript repair could not mark rolling summary stale", marked.error());
    return false;
  }
  return true;
}

// Keeps each outcome in one counter: of three chunks with one new segment, one silence and one
// failure, attempted is 3 and repaired, skipped and still failed are 1 each. An early return
// inside the loop leaves the transcript untouched, though attempts already recorded stay in their
// file.
Result<RepairResult> repair_target_plan(meetings::capture::Pipeline& pipeline, MeetingAudioTranscriptionClient& client,
                                        const MeetingCaptureTranscriptionTarget& target,
                                        const MeetingCaptureProcessingLease& lease,
                                        const MeetingCaptureTranscriptionRepairPlan& plan,
                                        const platform::CancellationToken& cancel) {
  RepairResult result;
  std::map<TranscriptChunkKey, TranscriptRepairReplacement> replacements;
  for (const RepairableTranscriptChunk& selected : plan.chunks) {
    TRY(renew_lease_before_chunk(target, lease));
    ++result.attempted_chunks;
    ChunkRepair repair = TRY(repair_chunk_from_saved_audio(client, target, selected.chunk, plan, cancel));
    if (std::holds_alternative<StillFailed>(repair)) {
      ++result.still_failed_chunks;
      // Without a replacement the old line survives the merge, so the chunk still stands as failed
      // for a later repair.
      continue;
    }
    auto& replacement = std::get<TranscriptRepairReplacement>(repair);
    if (replacement.kind == TranscriptRepairReplacement::Kind::segment) {
      ++result.repaired_chunks;
      // Only new text sets this. A skip line also rewrites the file but leaves the rolling summary
      // alone.
      result.transcript_content_changed = true;
    } else {
      ++result.skipped_chunks;
    }
    // When the manifest lists a key twice, the later result wins, while the counters above have
    // counted both chunks.
    replacements.insert_or_assign(selected.key, std::move(replacement));
  }
  const std::vector<json::Value> records = repaired_transcript_records(plan.records, replacements);

  const bool preview = plan.mode == Mode::sparse_transcript_preview;
  if (preview) {
    result.preview = TRY(publish_preview(target, lease, plan, records));
    // The loop may have set the flag for new segments, but in a preview they go to another file
    // and the real transcript stays the same.
    result.transcript_content_changed = false;
  } else {
    // If every chunk failed again, the file is not rewritten at all.
    if (!replacements.empty()) {
      // Checked again right before the write, because transcribing the last chunk may have taken
      // long enough for the lease to be lost.
      TRY(check_lease(target, lease, "publishing repaired meeting transcript"));
      TRY(meetings::capture::rewrite_transcript_records(plan.transcript_path, records));
      result.transcript_rewritten = true;
    }
    result.rolling_summary_marked_stale =
        mark_downstream_of_repair_stale(pipeline, target, result.transcript_content_changed);
  }

  // Must come after the rewrite, since the counts are taken from the transcript file. The phase is
  // completed even if some chunks still failed; the counts tell of those. In a preview this status
  // is only answered, not stored.
  result.transcription =
      TRY(status_from_transcript_file(target, meetings::MeetingCaptureTranscriptionPhase::completed,
                                      primary_transcription_model(plan.candidates), std::nullopt, now_text()));
  if (!preview) {
    TRY(check_lease(target, lease, "publishing repaired meeting transcription status"));
    TRY(meetings::capture::set_transcription_status(pipeline, target.meeting_id, result.transcription));
  }
  result.capture_id = target.capture_id;
  result.meeting_id = target.meeting_id;
  result.mode = plan.mode;
  result.selected_chunks = plan.chunks.size();
  result.unmatched_failed_chunks = plan.unmatched_failed_chunks;
  result.transcript_path = target.output.transcript_path;
  result.attempts_path = utf8_lossy(plan.attempts_path.string());
  return result;
}

// The claim is kept in the pipeline and keyed by capture id; the lease is taken on the capture's
// output. Both must be obtained before the plan is made, so that transcript and manifest are read
// while they are held. An early return drops the claim by its destructor.
Result<RepairResult> repair_transcription_for_meeting(meetings::capture::Pipeline& pipeline, std::string_view meeting_id,
                                                      const std::optional<TranscriptRepairOptions>& options,
                                                      const platform::CancellationToken& cancel) {
  const MeetingCaptureTranscriptionTarget target = TRY(transcription_target_for_meeting(pipeline, meeting_id));
  const std::optional<Claim> claim =
      TRY(Claim::try_acquire(pipeline.transcriptions, target.capture_id, meetings::capture::transcription_lock_failure));
  if (!claim) return make_error(std::string(transcription_already_running_text));
  // An error and an empty result differ: the first is passed on as it is, the second means the
  // lease is held elsewhere.
  const auto lease = TRY(meetings::store::acquire_stage_lease(
      target.output, meetings::store::MeetingCaptureProcessingStage::transcription, transcription_lease_stale_after,
      meetings::store::MeetingCaptureProcessingRecoveryAction::retry));
  if (!lease) return make_error(std::string(already_leased_text));
  // The repair runs while the arguments are evaluated, so it has ended before the release begins.
  // Its Result is handed over whole: a TRY around it would leave without releasing the lease when
  // the repair fails. The claim is a local of this function and therefore outlasts the release.
  return release_transcription_repair_lease(target, *lease,
                                            run_plan_under_lease(pipeline, target, *lease, options, cancel));
}

Result<RepairResult> repair_transcription_in_workspace(meetings::capture::Pipeline& pipeline, std::string_view meeting_id,
                                                       const fs::path& workspace,
                                                       const std::optional<TranscriptRepairOptions>& options,
                                                       const platform::CancellationToken& cancel) {
  // The status itself is not used. A failure ends the call here, before any claim or lease is
  // taken.
  TRY(meetings::runtime::capture_status_in_workspace(pipeline, meeting_id, workspace));
  return repair_transcription_for_meeting(pipeline, meeting_id, options, cancel);
}

}  // namespace tarvik::desktop::meetings::transcription
