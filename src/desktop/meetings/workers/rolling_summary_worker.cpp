/*
 * Keeps a rolling briefing of a capture up to date while it has no notes file yet. Transcript
 * segments and the stored briefing with its status lead to one decision: do nothing, mark the
 * briefing stale, or update it. An update takes the stage lease, publishes "updating", starts a
 * heartbeat, sends the fresh segments to the model and ends in a published success or failure. The
 * spawning entry point decides once on the caller's thread and the task decides again from files
 * it reads anew. An in-process claim keeps two tasks off one capture, and the lease covers the
 * stage itself.
 */
#include "desktop/meetings/workers/rolling_summary_worker.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "base/text.h"
#include "base/time.h"
#include "desktop/core/llm/json_extract.h"
#include "desktop/meetings/capture/private_files.h"
#include "desktop/meetings/capture/settings.h"
#include "desktop/meetings/capture/stages.h"
#include "desktop/meetings/capture/transcript.h"
#include "desktop/meetings/store/artifact_store.h"
#include "desktop/meetings/store/processing_lease_store.h"
#include "desktop/meetings/notes/rolling_summary_model.h"
#include "desktop/meetings/store/rolling_summary_stale.h"
#include "desktop/meetings/notes/transcript_quality.h"
#include "desktop/meetings/workers/completion_seam.h"
#include "desktop/meetings/records/rolling_summary_policy.h"
#include "platform/log.h"

namespace tarvik::desktop::meetings::workers {

namespace log = platform::log;

namespace fs = std::filesystem;
using meetings::store::MeetingCaptureProcessingLease;
using meetings::MeetingCaptureRollingSummary;
using meetings::MeetingCaptureRollingSummaryPhase;
using meetings::MeetingCaptureRollingSummaryStatus;
using meetings::MeetingCaptureTranscriptionTarget;
using meetings::MeetingCaptureTranscriptSegment;

namespace {

using Segments = std::vector<MeetingCaptureTranscriptSegment>;
using OptionalSummary = std::optional<MeetingCaptureRollingSummary>;
using OptionalStatus = std::optional<MeetingCaptureRollingSummaryStatus>;

std::string now_text() { return format_rfc3339_utc(now_utc(), UtcSuffix::zero_offset); }

// A path that cannot be examined counts as no file, without an exception.
bool is_regular_file(const std::string& path) {
  std::error_code ignored;
  return fs::is_regular_file(path, ignored);
}

// The segments after the first `processed` (all of them when fewer).
Segments segments_after(const Segments& segments, std::uint64_t processed) {
  // The clamp is done in 64 bits before the cast, which keeps the iterator within the vector. With
  // 10 segments, a count of 7 leaves the last 3, and a count of 12 skips 10 and leaves none.
  const std::size_t skip = static_cast<std::size_t>(std::min<std::uint64_t>(segments.size(), processed));
  return Segments(segments.begin() + static_cast<std::ptrdiff_t>(skip), segments.end());
}

// What is on disk about the briefing. Either part can be missing without the other, so the
// version, the processed count and the update time are worked out from both together.
struct StoredBriefing {
  OptionalSummary summary;
  OptionalStatus status;
};

// A read error in either file fails the whole read; a missing file is passed on as an empty
// optional.
Result<StoredBriefing> read_stored_briefing(const meetings::MeetingCaptureOutput& output) {
  StoredBriefing stored;
  stored.summary = TRY(meetings::store::read_meeting_capture_rolling_summary(output));
  stored.status = TRY(meetings::store::read_rolling_summary_status(output));
  return stored;
}

// Both entry points decide through this function, so the same files and the same force flag are
// judged by the same rule in each.
RollingSummaryDecision decide(const Segments& segments, const StoredBriefing& stored, bool force) {
  return rolling_summary_update_decision(
      segments, meetings::rolling_summary_processed_segment_count(stored.summary, stored.status),
      stored.summary.has_value(), force, rolling_summary_elapsed_since_update(stored.summary, stored.status));
}

}  // namespace

// An empty result means the age is unknown: no update time, one that does not parse, or one that
// lies in the future because the clock was set back. The decision treats an unknown age like a
// recent update, so it marks the briefing stale instead of calling the model.
std::optional<std::chrono::nanoseconds> rolling_summary_elapsed_since_update(const OptionalSummary& summary,
                                                                             const OptionalStatus& status) {
  const std::optional<std::string_view> updated_at = meetings::rolling_summary_updated_at(summary, status);
  if (!updated_at) return std::nullopt;
  const std::optional<Timestamp> instant = parse_rfc3339(*updated_at);
  if (!instant) return std::nullopt;
  const Timestamp now = now_utc();
  if (now < *instant) return std::nullopt;
  // Seconds and subseconds are subtracted apart, and the second difference may be negative. From
  // 8.9 s to 10.2 s this gives 2 s plus -0.7 s, which is 1.3 s.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(now.seconds() - instant->seconds()) +
         (now.subsecond() - instant->subsecond());
}

// Chooses the step from counts and age alone, without reading files. Suppose the minimum were 4,
// with 20 segments of which 18 are covered by an earlier briefing: the 2 fresh ones are too few,
// so the age decides between marking stale and updating. With 16 covered, the 4 fresh ones bring
// an update at once.
RollingSummaryDecision rolling_summary_update_decision(const Segments& segments, std::uint64_t processed_segment_count,
                                                       bool has_previous_summary, bool force,
                                                       std::optional<std::chrono::nanoseconds> elapsed_since_update) {
  const Segments fresh = segments_after(segments, processed_segment_count);
  // Fresh segments from which the prompt selection keeps nothing would give the model nothing to
  // work on, so even force does not get past this.
  if (meetings::notes::meeting_transcript_prompt_selection(fresh).selected.empty()) return RollingSummaryDecision::nothing;
  const std::uint64_t total = segments.size();
  // Keeps the unsigned subtraction below from wrapping round when the stored count is equal to or
  // beyond the transcript's length, as it can be if the transcript became shorter.
  if (total <= processed_segment_count) return RollingSummaryDecision::nothing;
  // Here the minimum is measured against the whole transcript, not the fresh part. A forced run
  // can therefore update for one fresh segment, provided the transcript as a whole is long enough.
  if (force || !has_previous_summary)
    return total >= rolling_summary_min_new_segments ? RollingSummaryDecision::update : RollingSummaryDecision::nothing;
  if (total - processed_segment_count >= rolling_summary_min_new_segments) return RollingSummaryDecision::update;
  // Too few fresh segments and a young or undatable briefing: it is marked as behind, and the
  // model call waits until more segments or more time have gathered.
  if (!elapsed_since_update || *elapsed_since_update < rolling_summary_refresh_interval)
    return RollingSummaryDecision::mark_stale;
  return RollingSummaryDecision::update;
}

llm::LlmChatRequest rolling_summary_chat_request(std::string model, std::string prompt) {
  return meeting_chat_request({std::string(meetings::notes::meeting_rolling_summary_system_prompt),
                               meetings::notes::meeting_rolling_summary_response_format(), rolling_summary_max_tokens},
                              std::move(model), std::move(prompt));
}

namespace {

// One update from the moment it holds the lease: its start, version and
// the model configured when it began.
struct Update {
  // The first four members are references into the frame of generate_rolling_summary, so an Update
  // must not outlive that call or be handed to another task.
  meetings::capture::Pipeline& pipeline;
  const MeetingCaptureTranscriptionTarget& target;
  const MeetingCaptureProcessingLease& lease;
  const StoredBriefing& stored;
  std::string model;
  std::string started_at;
  // One above the stored version, or the same number when that is already the largest value.
  std::uint64_t next_version = 0;
  std::uint64_t processed = 0;  // P: covered by the stored briefing

  // Fills in the target and the start time, so that statuses made through it carry the same start
  // time throughout one run.
  MeetingCaptureRollingSummaryStatus status(MeetingCaptureRollingSummaryPhase phase, std::string status_model,
                                            std::uint64_t version, std::uint64_t count,
                                            std::optional<std::string> error = std::nullopt) const {
    return meetings::store::rolling_summary_status(target, phase, std::move(status_model), version, count, started_at,
                                            std::move(error));
  }
};

std::string rolling_summary_status_path(const MeetingCaptureTranscriptionTarget& target) {
  return meetings::stage_status_path(target.output.rolling_summary_path, meetings::rolling_summary_status_file_name);
}

// Takes the first choice only. Missing, null or blank content gives the no-content text. Otherwise
// the first JSON object is lifted out of any surrounding prose, so a sentence followed by {"a":1}
// still yields the object. Failing that, the whole text is parsed, which lets a non-object value
// such as [] through to the conversion that follows.
Result<json::Value> model_json(const llm::LlmChatResponse& response) {
  const std::optional<std::string>* content =
      response.choices.empty() ? nullptr : &response.choices.front().message.content;
  const std::string_view text = content && *content ? trim_whitespace(**content) : std::string_view();
  if (text.empty()) return make_error(std::string(rolling_summary_no_content_text));
  if (std::optional<json::Value> found = llm::extract_first_json_object(text)) return std::move(*found);
  Result<json::Value> whole = json::parse(text);
  if (!whole) return make_error(std::string(rolling_summary_invalid_json_text));
  return whole;
}

// Steps 11-17: the new briefing or the failure text.
Result<MeetingCaptureRollingSummary> generate_rolling_summary_from_segments(const Update& update,
                                                                            const Segments& segments,
                                                                            RollingSummaryCompletionClient& client,
                                                                            const platform::CancellationToken& cancel) {
  // The segment list must reach beyond the processed count; both this check and the selection
  // check give an error here, where the decision would quietly answer nothing.
  if (update.processed >= segments.size()) return make_error(std::string(no_new_rolling_summary_segments_text));
  const Segments fresh = segments_after(segments, update.processed);
  const meetings::notes::MeetingTranscriptPromptSelection fresh_selection = meetings::notes::meeting_transcript_prompt_selection(fresh);
  if (fresh_selection.selected.empty()) return make_error(std::string(no_useful_rolling_summary_segments_text));
  // Counted over the whole transcript, while the prompt receives the useful fresh segments alone;
  // the model's earlier coverage comes in through the stored summary.
  const std::size_t useful_total = meetings::notes::meeting_transcript_prompt_selection(segments).selected.size();

  llm::LlmChatRequest request = rolling_summary_chat_request(
      update.model, meetings::notes::meeting_rolling_summary_prompt(update.target, update.stored.summary,
                                                             fresh_selection.selected, useful_total));
  Result<llm::LlmChatResponse> response = client.complete_rolling_summary(std::move(request), cancel);
  if (!response)
    return make_error(fmt::format("Meeting rolling summary generation failed: {}", response.error().message));
  json::Value value = TRY(model_json(*response));
  // The full transcript length is passed, not the number of segments selected. With 12 of 20
  // covered, 8 are fresh, and the new briefing is built with 20 even if only 5 of the 8 were
  // useful; the others need not be looked at again.
  return meetings::notes::rolling_summary_from_model_value(update.target, update.model, update.next_version, segments.size(),
                                                    std::move(value));
}

// A failed release is logged and goes no further, so it cannot turn a result that has already been
// published into an error.
void release_lease(const Update& update) {
  const auto released = meetings::store::release_stage_lease(update.target.output, update.lease);
  if (!released)
    log::warn(rolling_summary_log_target, "meeting rolling summary processing lease release failed",
              {{"meeting_id", update.target.meeting_id}, {"error", released.error().message}});
}

// Steps 18-20: the failure is published only while the lease is still ours.
Error publish_failure(const Update& update, Error failure, meetings::store::StageLeaseHeartbeat heartbeat) {
  // A lost lease means another run may own the status now, so nothing is written and no release is
  // tried. The heartbeat ends with the parameter.
  if (meetings::store::is_lost_lease(failure)) return failure;
  const auto renewed = meetings::store::ensure_stage_lease_active(
      update.target.output, update.lease, "publishing meeting rolling summary failure status");
  // The lease can also have gone while the model was answering, so it is confirmed right before
  // the write. When that fails, the caller still gets the first failure, not the lease error.
  if (!renewed) {
    log::warn(rolling_summary_log_target, "meeting rolling summary failure status skipped after processing lease loss",
              {{"meeting_id", update.target.meeting_id}, {"error", renewed.error().message}});
    return failure;
  }
  // The failed status steps back to the version before this attempt and keeps the old processed
  // count. If version 3 covered 12 segments, the attempt was 4, and the status says 3 and 12, so
  // the segments after 12 still count as fresh.
  MeetingCaptureRollingSummaryStatus failed =
      update.status(MeetingCaptureRollingSummaryPhase::failed, meetings::capture::meeting_rolling_summary_model(),
                    update.next_version == 0 ? 0 : update.next_version - 1, update.processed, failure.message);
  (void)meetings::capture::write_pretty_json_atomic(rolling_summary_status_path(update.target),
                                                  "meeting_rolling_summary_status.json.tmp", failed);
  (void)meetings::capture::set_rolling_summary_status(update.pipeline, update.target.meeting_id, std::move(failed));
  { auto stopped = std::move(heartbeat); }
  // The heartbeat was moved into a block that has already closed, so it has ended before the
  // release; otherwise a renewal could meet a lease that is being given up.
  release_lease(update);
  return failure;
}

// Steps 21-22.
Result<MeetingCaptureRollingSummary> publish_success(const Update& update, MeetingCaptureRollingSummary summary,
                                                     meetings::store::StageLeaseHeartbeat heartbeat) {
  const auto& output = update.target.output;
  // Checked before the artifact is written, so a run that lost its lease during the model call
  // does not replace a briefing written by another.
  TRY(meetings::store::ensure_stage_lease_active(output, update.lease, "publishing meeting rolling summary artifact"));
  TRY(meetings::capture::write_pretty_json_atomic(output.rolling_summary_path, "meeting_rolling_summary.json.tmp",
                                                summary));
  // Checked again, because the lease may go between the two writes. The artifact comes first, so
  // "ready" is not announced for a briefing that failed to reach the disk.
  TRY(meetings::store::ensure_stage_lease_active(output, update.lease, "publishing meeting rolling summary ready status"));
  // Model, version and count are taken from the finished summary, so the status agrees with the
  // artifact just written.
  MeetingCaptureRollingSummaryStatus ready = update.status(MeetingCaptureRollingSummaryPhase::ready, summary.model,
                                                           summary.version, summary.processed_segment_count);
  TRY(meetings::store::write_rolling_summary_status(output, ready));
  TRY(meetings::capture::set_rolling_summary_status(update.pipeline, update.target.meeting_id, std::move(ready)));
  { auto stopped = std::move(heartbeat); }
  // As on the failure path, the heartbeat has ended before the lease is given back.
  release_lease(update);
  log::info(rolling_summary_log_target, "meeting rolling summary ready",
            {{"meeting_id", update.target.meeting_id},
             {"version", summary.version},
             {"processed_segment_count", summary.processed_segment_count}});
  return summary;
}

}  // namespace

// Runs one update on the calling thread. An empty optional means that no new briefing was made,
// for instance because none was due or the lease was held; an error means that reading, publishing
// or the generation itself failed.
Result<std::optional<MeetingCaptureRollingSummary>> generate_rolling_summary(
    meetings::capture::Pipeline& pipeline, const MeetingCaptureTranscriptionTarget& target,
    RollingSummaryCompletionClient& client, bool force, const platform::CancellationToken& cancel) {
  const OptionalSummary none;
  // Once a notes file exists, the briefing is no longer updated, not even with force.
  if (is_regular_file(target.output.notes_path)) return none;
  if (!is_regular_file(target.output.transcript_path)) return none;
  const Segments segments = TRY(meetings::capture::read_transcript_segments(target.output.transcript_path));
  // Applies to a forced run as well: a transcript below the minimum is left alone before the
  // stored briefing is even read.
  if (segments.size() < rolling_summary_min_new_segments) return none;
  if (meetings::notes::meeting_transcript_prompt_selection(segments).selected.empty()) return none;
  const StoredBriefing stored = TRY(read_stored_briefing(target.output));
  switch (decide(segments, stored, force)) {
    case RollingSummaryDecision::nothing:
      return none;
    case RollingSummaryDecision::mark_stale:
      // Marking stale needs no lease here and no model call, and the caller sees the same empty
      // result as when nothing was due.
      TRY(meetings::store::mark_rolling_summary_stale(pipeline, target, stored.summary, stored.status));
      return none;
    case RollingSummaryDecision::update:
      break;
  }

  // The model setting is read once and kept, so the request and the resulting briefing name the
  // same model even if the setting changes during the call.
  std::string model = meetings::capture::meeting_rolling_summary_model();
  std::string started_at = now_text();
  const std::uint64_t version = meetings::rolling_summary_version(stored.summary, stored.status);
  // Stops at the largest 64-bit value; adding one there would wrap to 0 and make the newest
  // briefing look like the oldest.
  const std::uint64_t next_version = version == std::numeric_limits<std::uint64_t>::max() ? version : version + 1;
  std::optional<MeetingCaptureProcessingLease> lease = TRY(meetings::store::acquire_stage_lease(
      target.output, meetings::store::MeetingCaptureProcessingStage::rolling_summary, rolling_summary_lease_stale_after,
      meetings::store::MeetingCaptureProcessingRecoveryAction::retry));
  // Another run holds the stage, so this one leaves before it writes any status and does not
  // disturb what the holder publishes.
  if (!lease) {
    log::debug(rolling_summary_log_target, "meeting rolling summary generation skipped because the processing lease is held",
               {{"meeting_id", target.meeting_id}});
    return none;
  }
  // The lease and the stored briefing are bound by reference to locals of this function, which
  // stay in place until the publishing step has returned.
  const Update update{.pipeline = pipeline,
                      .target = target,
                      .lease = *lease,
                      .stored = stored,
                      .model = std::move(model),
                      .started_at = std::move(started_at),
                      .next_version = next_version,
                      .processed = meetings::rolling_summary_processed_segment_count(stored.summary, stored.status)};
  // Announces the version being made together with the old processed count, since the fresh
  // segments are not covered until the model has answered.
  MeetingCaptureRollingSummaryStatus updating =
      update.status(MeetingCaptureRollingSummaryPhase::updating, update.model, next_version, update.processed);
  TRY(meetings::store::write_rolling_summary_status(target.output, updating));
  TRY(meetings::capture::set_rolling_summary_status(pipeline, target.meeting_id, std::move(updating)));
  // Started before the model call, which may be long, so that the lease is kept alive in the
  // meantime. From here the heartbeat is moved into one of the two publishing functions, which
  // ends it.
  meetings::store::StageLeaseHeartbeat heartbeat = meetings::store::start_stage_lease_heartbeat(target.output, *lease);

  Result<MeetingCaptureRollingSummary> generated = generate_rolling_summary_from_segments(update, segments, client, cancel);
  if (!generated) return publish_failure(update, std::move(generated).error(), std::move(heartbeat));
  return std::optional<MeetingCaptureRollingSummary>(
      TRY(publish_success(update, std::move(*generated), std::move(heartbeat))));
}

// Takes the target by value because it moves into the task, which can outlive the caller. The
// early checks run on the calling thread, so their read errors are returned to it, while errors
// from the task are only logged.
Status spawn_rolling_summary_update(meetings::capture::Pipeline& pipeline, MeetingCaptureTranscriptionTarget target,
                                    bool force) {
  if (is_regular_file(target.output.notes_path)) return ok();
  if (!is_regular_file(target.output.transcript_path)) return ok();
  const Segments segments = TRY(meetings::capture::read_transcript_segments(target.output.transcript_path));
  // Only an empty transcript ends here; the minimum length is left to the decision and to the
  // task's own check.
  if (segments.empty()) return ok();
  const StoredBriefing stored = TRY(read_stored_briefing(target.output));
  switch (decide(segments, stored, force)) {
    case RollingSummaryDecision::nothing:
      return ok();
    case RollingSummaryDecision::mark_stale:
      // Done at once on the caller's thread, without a claim or a task, and its result is the
      // caller's result.
      return meetings::store::mark_rolling_summary_stale(pipeline, target, stored.summary, stored.status);
    case RollingSummaryDecision::update:
      break;
  }
  // Claimed only after an update was found due, under the capture's id and in a set separate from
  // the one used for notes, so a notes claim does not block a briefing.
  std::optional<meetings::capture::MeetingCaptureWorkerInProgressGuard> claim =
      TRY(meetings::capture::MeetingCaptureWorkerInProgressGuard::try_acquire(
          pipeline.rolling_summaries, target.capture_id, meetings::capture::rolling_summary_lock_failure));
  // A running task already has this capture; this request is dropped, not queued behind it.
  if (!claim) return ok();
  // Held through a shared pointer so that copies of the task share one claim, which is released
  // when the last copy is destroyed.
  auto shared_claim = std::make_shared<meetings::capture::MeetingCaptureWorkerInProgressGuard>(std::move(*claim));
  pipeline.spawn([claim = std::move(shared_claim), target = std::move(target),
                  force](meetings::capture::Pipeline& owner, const platform::CancellationToken& stop) {
    // A task that first gets to run during shutdown leaves before it builds a client or touches
    // the files.
    if (stop.is_cancelled()) return;
    const std::unique_ptr<RollingSummaryCompletionClient> client = make_rolling_summary_completion_client(owner);
    // Reads the files and decides again, because segments or a notes file may have appeared since
    // the task was queued. The target is the task's own copy, so the references taken to it hold
    // for the whole run.
    const auto updated = generate_rolling_summary(owner, target, *client, force, stop);
    if (!updated)
      log::warn(rolling_summary_log_target,
                fmt::format("meeting capture rolling summary generation failed: {}", log::error_text(updated.error())));
  });
  return ok();
}

}  // namespace tarvik::desktop::meetings::workers
