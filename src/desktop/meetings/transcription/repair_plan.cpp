/*
 * Turns a capture target and the caller's options into a repair plan, and carries out the steps of
 * a repair that need no transcription. prepare_transcript_repair settles the models and the
 * language first, then reads transcript and manifest and joins the two by chunk key.
 * reset_repair_preview must run before the chunks of a plan are worked on, because it deletes and
 * empties files that this work then fills. finish_empty_transcript_repair builds the answer when
 * the plan holds no chunk. The plan is passed on as a constant value, and nothing else is shared
 * between the steps.
 */
#include "desktop/meetings/transcription/repair_plan.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include <fmt/format.h>

#include "base/text.h"
#include "base/time.h"
#include "desktop/meetings/capture/layout.h"
#include "desktop/meetings/capture/private_files.h"
#include "desktop/meetings/capture/settings.h"
#include "desktop/meetings/capture/stages.h"
#include "desktop/meetings/store/capture_layout.h"
#include "desktop/meetings/notes/transcript_quality.h"
#include "desktop/meetings/transcription/attempt_ledger.h"
#include "desktop/meetings/transcription/candidates.h"
#include "desktop/meetings/transcription/transcription_status.h"

namespace tarvik::desktop::meetings::transcription {

namespace fs = std::filesystem;
using meetings::capture::TranscriptChunkKey;
using meetings::MeetingTranscriptSignal;
using Mode = MeetingCaptureTranscriptionRepairMode;

// The field order matters: options sent as an array are matched by position. A new field also
// changes positional_fields in read_repair_options_argument.
json::RecordSchema TranscriptRepairOptions::json_schema() {
  using R = TranscriptRepairOptions;
  return json::record<R>("MeetingCaptureTranscriptionRepairOptions")
      .field("mode", &R::mode)
      .field("models", &R::models)
      .field("language", &R::language);
}

json::RecordSchema TranscriptRepairPreview::json_schema() {
  using R = TranscriptRepairPreview;
  return json::record<R>("MeetingCaptureTranscriptionRepairPreview")
      .field("baseline_signal", &R::baseline_signal)
      .field("candidate_signal", &R::candidate_signal, json::null_when_none)
      .field("candidate_improved", &R::candidate_improved)
      .field("candidate_path", &R::candidate_path, json::null_when_none);
}

json::RecordSchema MeetingCaptureTranscriptionRepairResult::json_schema() {
  using R = MeetingCaptureTranscriptionRepairResult;
  return json::record<R>("MeetingCaptureTranscriptionRepairResult")
      .field("capture_id", &R::capture_id)
      .field("meeting_id", &R::meeting_id)
      .field("mode", &R::mode)
      .field("selected_chunks", &R::selected_chunks)
      .field("attempted_chunks", &R::attempted_chunks)
      .field("repaired_chunks", &R::repaired_chunks)
      .field("skipped_chunks", &R::skipped_chunks)
      .field("still_failed_chunks", &R::still_failed_chunks)
      .field("unmatched_failed_chunks", &R::unmatched_failed_chunks)
      .field("transcript_rewritten", &R::transcript_rewritten)
      .field("transcript_content_changed", &R::transcript_content_changed)
      .field("rolling_summary_marked_stale", &R::rolling_summary_marked_stale)
      .field("transcript_path", &R::transcript_path)
      .field("attempts_path", &R::attempts_path)
      .field("transcription", &R::transcription)
      .field("preview", &R::preview, json::null_when_none);
}

Result<std::optional<TranscriptRepairOptions>> read_repair_options_argument(const json::Value& arguments,
                                                                            std::string_view command) {
  // Every field is optional, which the record reader also lets an array
  // leave out; the command takes all three or none.
  constexpr std::size_t positional_fields = 3;
  // A null pointer means the key is absent. Only a short array is stopped here:
  // ["failed_chunks_only"] has length 1 and is refused with that 1 in the message, while null, an
  // object or a longer array goes on to the reader.
  const json::Value* given = arguments.find("options");
  if (given != nullptr && given->is_array() && given->as_array().size() < positional_fields)
    return make_error(fmt::format(
        "invalid args `options` for command `{}`: {}", command,
        json::invalid_length_message(given->as_array().size(),
                                     "struct MeetingCaptureTranscriptionRepairOptions with 3 elements")));
  return json::read_command_argument<std::optional<TranscriptRepairOptions>>(arguments, command, "options");
}

namespace {

// stat follows symbolic links, so a link to a regular file passes. A missing path, a directory and
// a failing stat all give false, and the caller answers them with one text.
bool names_a_regular_file(const fs::path& path) {
  struct stat st = {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Preview never falls back to the configured models: its result is judged as the work of one
// chosen model, so a missing list is an error there.
Result<std::vector<std::string>> plan_candidates(Mode mode, const std::optional<std::vector<std::string>>& models) {
  if (mode == Mode::sparse_transcript_preview) {
    if (!models) return make_error(std::string(preview_needs_one_model_text));
    // The ids are counted after cleaning, so what is left must be exactly one, whatever the length
    // of the given list.
    std::vector<std::string> cleaned = normalized_explicit_candidates(*models);
    if (cleaned.size() != 1) return make_error(std::string(preview_needs_one_model_text));
    return cleaned;
  }
  // An empty list still counts as given; the configured models are asked for only when there is no
  // list at all.
  if (models) return normalized_transcription_candidates(*models);
  return meetings::capture::meeting_transcription_candidate_models();
}

// " en " gives "en", while "   " and an absent value both give the configured language, which may
// itself be none.
std::optional<std::string> plan_language(const std::optional<std::string>& requested) {
  if (requested) {
    const std::string_view trimmed = trim_whitespace(*requested);
    // The trimmed view points into the caller's string, so the plan gets its own copy.
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return meetings::capture::meeting_transcription_language();
}

}  // namespace

Result<MeetingCaptureTranscriptionRepairPlan> prepare_transcript_repair(
    const meetings::MeetingCaptureTranscriptionTarget& target, const std::optional<TranscriptRepairOptions>& options) {
  const TranscriptRepairOptions given = options.value_or(TranscriptRepairOptions{});
  MeetingCaptureTranscriptionRepairPlan plan;
  plan.mode = given.mode.value_or(Mode::failed_chunks_only);
  const bool preview = plan.mode == Mode::sparse_transcript_preview;
  // Settled before any file is touched, so a bad model list fails without reading the transcript.
  plan.candidates = TRY(plan_candidates(plan.mode, given.models));
  plan.language = plan_language(given.language);
  plan.transcript_path = target.output.transcript_path;
  if (!names_a_regular_file(plan.transcript_path)) return make_error(std::string(no_transcript_to_repair_text));

  // The signal is taken from the transcript as it stands before the repair; a preview is later
  // compared with it.
  const auto segments = TRY(meetings::capture::read_transcript_segments(plan.transcript_path));
  plan.baseline_signal = meetings::notes::meeting_transcript_signal(segments);
  plan.records = TRY(meetings::capture::read_transcript_records(plan.transcript_path));
  const std::set<TranscriptChunkKey> failed = current_failed_transcript_chunk_keys(plan.records);
  const auto snapshot = TRY(meetings::capture::capture_manifest_snapshot(target.output));

  std::set<TranscriptChunkKey> matched;
  for (const meetings::capture::CaptureAudioChunk& chunk : snapshot.chunks) {
    TranscriptChunkKey key = TranscriptChunkKey::of_chunk(chunk);
    // In preview mode the test does not depend on the chunk, so either the whole manifest is
    // selected or nothing. In the other mode each chunk is looked up by its key.
    const bool selected = preview ? plan.baseline_signal == MeetingTranscriptSignal::sparse : failed.contains(key);
    if (!selected) continue;
    // This copies the key and must stay ahead of the move below. As a set it counts a key once
    // even when the manifest lists it twice, in which case two chunks are still selected.
    if (!preview) matched.insert(key);
    plan.chunks.push_back({std::move(key), chunk});
  }

  // A preview writes its attempts to a file of its own, so trial runs do not mix with the attempts
  // of the real transcript.
  if (preview) {
    plan.attempts_path = meetings::store::transcript_repair_preview_attempts_path(target.output);
    plan.preview_path = fs::path(meetings::store::transcript_repair_preview_path(target.output));
  } else {
    plan.attempts_path = fs::path(target.output.directory) / meetings::capture::transcription_attempts_file_name;
    // Only failed keys enter matched, so the subtraction cannot wrap below zero. With failed keys
    // A, B and C and a manifest listing A, A and B, three chunks are selected, matched holds 2 and
    // 1 stays unmatched.
    plan.unmatched_failed_chunks = failed.size() - matched.size();
  }
  return plan;
}

Status reset_repair_preview(const MeetingCaptureTranscriptionRepairPlan& plan) {
  // Only preview plans carry a preview path. Without this return the last step would empty the
  // real attempts file in failed-chunks mode.
  if (!plan.preview_path) return ok();
  if (::unlink(plan.preview_path->c_str()) != 0 && errno != ENOENT)
    return make_error(fmt::format("Failed to clear stale meeting transcript repair preview {}: {}",
                                  utf8_lossy(plan.preview_path->string()), std::strerror(errno)));
  TRY(meetings::capture::create_private_file(plan.attempts_path));
  return ok();
}

Result<MeetingCaptureTranscriptionRepairResult> finish_empty_transcript_repair(
    meetings::capture::Pipeline& pipeline, const meetings::MeetingCaptureTranscriptionTarget& target,
    const MeetingCaptureTranscriptionRepairPlan& plan) {
  const std::string now = format_rfc3339_utc(now_utc(), UtcSuffix::zero_offset);
  // The counts come from the transcript on disk, which a plan without chunks leaves as it is.
  auto status = TRY(status_from_transcript_file(target, meetings::MeetingCaptureTranscriptionPhase::completed,
                                                primary_transcription_model(plan.candidates), std::nullopt, now));
  const bool preview = plan.mode == Mode::sparse_transcript_preview;
  // The status is stored before it is moved into the result below.
  if (!preview) TRY(meetings::capture::set_transcription_status(pipeline, target.meeting_id, status));

  MeetingCaptureTranscriptionRepairResult result;
  result.capture_id = target.capture_id;
  result.meeting_id = target.meeting_id;
  result.mode = plan.mode;
  result.unmatched_failed_chunks = plan.unmatched_failed_chunks;
  result.transcript_path = target.output.transcript_path;
  result.attempts_path = utf8_lossy(plan.attempts_path.string());
  result.transcription = std::move(status);
  if (preview) {
    // The candidate fields stay unset because no preview transcript was written, so they are
    // answered as null.
    result.preview.emplace();
    result.preview->baseline_signal = plan.baseline_signal;
  }
  return result;
}

}  // namespace tarvik::desktop::meetings::transcription
