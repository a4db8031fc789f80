/*
 * Deletes one ad-hoc recording in a fixed order: check the id, look the capture up, derive a
 * revision from its notes, delete the remote record, then delete the capture on a blocking task.
 * Each step returns early on failure, so the local delete is reached only after all the others
 * succeeded. The calling thread waits for both the remote reply and the task.
 */
#include "desktop/meetings/screen/delete.h"

#include <fmt/format.h>

#include <utility>

#include "desktop/meetings/store/artifact_store.h"
#include "desktop/meetings/runtime/capture_deletion.h"
#include "desktop/meetings/screen/local_rows.h"
#include "desktop/meetings/screen/syncs.h"
#include "platform/log.h"
#include "platform/runtime.h"

namespace tarvik::desktop::meetings::screen {

namespace {

constexpr std::string_view not_found = "Local recording not found.";

// The notes' generation instant in Unix milliseconds, else now's.
std::int64_t source_revision(const std::optional<MeetingCaptureNotes>& notes) {
  const auto millis = [](Timestamp instant) {
    // Whole seconds and the fraction are held apart, so each is converted and then added: 12 s and
    // 345.9 ms give 12000 + 345 = 12345, the rest of the fraction being cut off.
    return std::chrono::duration_cast<std::chrono::milliseconds>(instant.seconds().time_since_epoch()).count() +
           std::chrono::duration_cast<std::chrono::milliseconds>(instant.subsecond()).count();
  };
  // Missing notes, a time that does not parse and one earlier than a default Timestamp all fall
  // through to the current time.
  if (notes)
    if (auto generated = parse_rfc3339(notes->generated_at); generated && *generated >= Timestamp())
      return millis(*generated);
  return millis(now_utc());
}

// The reply's outcome and revision are only logged; success here means that the call returned a
// decoded reply.
Status delete_remote_record(AppState& state, const MeetingNotesDeleteV1& record) {
  auto reply = call_record<MeetingRecollectionMutationResponse>(
      state, meeting_records_request(platform::HttpMethod::delete_, delete_note_label, json_body(record)));
  if (!reply) return std::move(reply).error();
  platform::log::debug(syncs_log_target, "meeting recollection mutation completed",
                       {{"outcome", reply->outcome},
                        {"source_revision", reply->source_revision},
                        {"action", delete_note_label}});
  return ok();
}

// The deletion's answer inside the task's own.
struct DeleteOutcome {
  Result<bool> deleted;
};

}  // namespace

Status delete_local_meeting_recording(AppState& state, meetings::capture::Pipeline& pipeline,
                                      std::string_view meeting_id) {
  if (!is_ad_hoc_meeting_id(meeting_id)) return make_error("Only local recordings can be deleted from Meetings.");
  const std::filesystem::path& output_dir = state.output_dir();
  std::optional<MeetingCaptureStatus> capture =
      TRY(meetings::runtime::ensure_capture_deletable(pipeline, meeting_id, output_dir));
  if (!capture) return make_error(std::string(not_found));
  std::optional<MeetingCaptureNotes> notes;
  // A capture without output leaves the notes empty, while notes that fail to read end the
  // deletion before any remote call.
  if (capture->output) notes = TRY(store::read_meeting_capture_notes(*capture->output));

  MeetingNotesDeleteV1 record{.version = 1,
                              .meeting_id = std::string(meeting_id),
                              .source_revision = static_cast<std::uint64_t>(source_revision(notes))};
  TRY(record.validate());
  if (auto removed = delete_remote_record(state, record); !removed)
    return make_error(fmt::format("Could not remove this recording from Chat recall, so the local recording was "
                                  "kept: {}",
                                  removed.error().message));

  // Joined before it returns: the pipeline outlives the task.
  auto task = platform::spawn_blocking([&pipeline, id = std::string(meeting_id), output_dir] {
    // The task works on its own copies of the id and directory; only the pipeline is shared by
    // reference.
    return DeleteOutcome{meetings::runtime::delete_capture_in_workspace(pipeline, id, output_dir)};
  });
  auto joined = task.join();
  // Two layers of failure: this one is the task's own, the next line's is the deletion's.
  if (!joined) return make_error(fmt::format("local recording delete task failed: {}", joined.error().message));
  const bool deleted = TRY(std::move(joined->deleted));
  // The capture was found earlier, but the deletion itself may still report none; the remote
  // record is already deleted by then.
  if (!deleted) return make_error(std::string(not_found));
  return ok();
}

}  // namespace tarvik::desktop::meetings
