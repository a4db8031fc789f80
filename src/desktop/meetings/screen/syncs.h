#pragma once
// The two background synchronisations after a Meetings listing: the
// notification sync (one POST of the listed meetings' facts, 5 s) and the
// notes-record sync (one PUT per completed local recording's notes, 8 s).
// Each has an in-flight flag on the meeting pipeline, claimed by
// compare-and-swap and released on every path out, a task dropped unfinished
// included. The listing only claims the flags, copies what the syncs use of
// its rows and prepares the requests (base URL, client, session bearer);
// the detached task builds the bodies and holds those prepared requests,
// never the application state, and its outcome is only logged.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "desktop/core/control_plane/call.h"
#include "desktop/core/app/app_state.h"
#include "desktop/meetings/capture/pipeline.h"
#include "desktop/meetings/records/meeting.h"
#include "desktop/meetings/records/publication.h"
#include "desktop/meetings/screen/notification_sync.h"
#include "json/json.h"

namespace tarvik::desktop::meetings::screen {

inline constexpr std::string_view syncs_log_target = "tarvik_brenvic::commands::meetings";
inline constexpr std::string_view notification_sync_label = "sync meeting notifications";
inline constexpr std::string_view publish_label = "publish meeting note";
inline constexpr std::string_view delete_note_label = "delete meeting note";
inline constexpr std::chrono::seconds notification_sync_timeout{5};
inline constexpr std::chrono::seconds recollection_timeout{8};

// The control plane's reply to a notes-record change; only logged.
struct MeetingRecollectionMutationResponse {
  std::string outcome;
  std::uint64_t source_revision = 0;
  static json::RecordSchema json_schema();
};

// What a row's notes publication is made of, copied from a candidate (a
// completed, ready row whose capture has completed notes and an output) so
// that it is made after the row is gone.
struct MeetingPublicationCandidate {
  std::string meeting_id;
  std::string title;
  std::string date_key;
  std::optional<std::string> started_at;  // the row's, else its capture's
  std::optional<std::string> ended_at;    // the row's, else its capture's
  // Of its capture's output, the two files a publication reads.
  std::string notes_path;
  std::string transcript_path;
};
// None for a row that is no candidate, left out silently.
std::optional<MeetingPublicationCandidate> meeting_publication_candidate(const Meeting& row);

// Publication candidates in row order, kept in the batches they were made
// in: a batch made on another thread is joined by the task that sends them,
// not read by the listing that gathers them.
class MeetingPublicationCandidates {
 public:
  void push_back(MeetingPublicationCandidate candidate);
  // The other's candidates after these, as if pushed here.
  void append(MeetingPublicationCandidates other);
  bool empty() const;
  // Every candidate, in order.
  std::vector<MeetingPublicationCandidate> joined() &&;

 private:
  std::vector<std::vector<MeetingPublicationCandidate>> batches_;
};

// What a listing's syncs use of its rows, copied while each row is at hand:
// the facts of the meetings with an id and the publication candidates, in
// row order.
struct MeetingListingSyncInputs {
  MeetingNotificationSyncSources facts;
  MeetingPublicationCandidates candidates;

  void add(const Meeting& row);
  // The other's inputs after these, as if their rows had been added here.
  void append(MeetingListingSyncInputs other);
};

// Both syncs of a listing, notification sync first. On the caller's path:
// each flag claimed (nothing for a kind in flight or without inputs), each
// request prepared but for its body (a failure logged with "... scheduling
// failed after meeting projection", its flag released). Then one task of
// the pipeline builds the notification body and starts its POST, makes the
// publications, logs their skips and sends the PUTs; a failed preparation
// of the PUTs is logged only once there is a publication to send.
void spawn_meeting_listing_syncs(AppState& state, meetings::capture::Pipeline& pipeline,
                                 MeetingListingSyncInputs inputs);

// The publication of a completed, ready row with completed notes; none for
// rows that are not (silently) or whose notes cannot be published (with the
// warning "meeting recollection publication skipped"). The notes are read
// through `notes_cache` when one is given.
std::optional<MeetingNotesPublicationV1> meeting_notes_publication_for_row(
    const Meeting& row, meetings::capture::RecordFileCache<MeetingCaptureNotes>* notes_cache = nullptr);

// The publications of the rows, in row order, made side by side (the notes
// and transcripts read), and the warnings of the skipped ones kept in row
// order for whoever logs them.
struct MeetingNotesPublications {
  struct Skipped {
    std::string meeting_id;
    std::string error;
  };
  std::vector<MeetingNotesPublicationV1> publications;
  std::vector<Skipped> skipped;
};
MeetingNotesPublications meeting_notes_publications_for_rows(
    const std::vector<Meeting>& rows, meetings::capture::RecordFileCache<MeetingCaptureNotes>* notes_cache = nullptr);
MeetingNotesPublications meeting_notes_publications_of(
    const std::vector<MeetingPublicationCandidate>& candidates,
    meetings::capture::RecordFileCache<MeetingCaptureNotes>* notes_cache);

// One prepared notes-record request and the meeting it is for.
struct PreparedRecollectionRequest {
  std::string meeting_id;
  ControlPlaneRequest request;
  PreparedControlPlaneCall call;
};
// The task: sends every request at once, waits for them all, logs each
// outcome.
void sync_meeting_recollection_requests(std::vector<PreparedRecollectionRequest> requests,
                                        platform::CancellationToken cancel);

// "{base}/v2/meetings/records" as a control-plane request of `label`.
ControlPlaneRequest meeting_records_request(platform::HttpMethod method, std::string_view label, JsonBody body);

}  // namespace tarvik::desktop::meetings
