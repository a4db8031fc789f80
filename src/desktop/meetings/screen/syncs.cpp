/*
 * Tells the control plane about a Meetings listing in two background syncs: one POST with the
 * notification facts, and one PUT for each completed meeting whose notes can be published. The
 * inputs are gathered row by row, the calls are prepared while the application state is at hand,
 * and a pipeline task then reads the notes files, fills in the bodies and sends. A flag in the
 * pipeline for each sync lets one run at a time; a listing that arrives meanwhile skips that sync.
 * Failures are logged and not returned to the listing.
 */
#include "desktop/meetings/screen/syncs.h"

#include <iterator>
#include <memory>
#include <variant>

#include "desktop/meetings/store/artifact_store.h"
#include "desktop/meetings/screen/notification_sync.h"
#include "platform/log.h"
#include "platform/parallel.h"
#include "platform/runtime.h"

namespace tarvik::desktop::meetings::screen {

namespace {

// Releases its flag when it goes: when the task ends, or when the task is
// dropped without having run.
class FlagRelease {
 public:
  explicit FlagRelease(std::atomic<bool>& flag) : flag_(flag) {}
  // A copy would clear the flag a second time, perhaps after another sync had claimed it. Sharing
  // goes through a shared_ptr instead, so the flag clears once, with the last holder.
  FlagRelease(const FlagRelease&) = delete;
  FlagRelease& operator=(const FlagRelease&) = delete;
  ~FlagRelease() { flag_.store(false); }

 private:
  // Held by reference, so the flag must outlive the release; the flags used here are members of
  // the pipeline.
  std::atomic<bool>& flag_;
};

// True for the one caller that turns the flag from false to true, and false for others until a
// FlagRelease clears it. The strong form does not fail without cause, so a single try is enough.
// Whoever gets true must hand the flag to a FlagRelease at once.
bool claim(std::atomic<bool>& flag) {
  bool expected = false;
  return flag.compare_exchange_strong(expected, true, std::memory_order_seq_cst);
}

// Sends a prepared call and reads its reply, with the shared failure texts.
template <class T>
Result<T> send_prepared(const ControlPlaneRequest& request, const PreparedControlPlaneCall& call,
                        const platform::CancellationToken& cancel) {
  // The call is what gets sent; the request serves the failure text and the reading of the reply.
  // The call must therefore already carry its body.
  auto reply = open_control_plane_call(call, cancel);
  if (!reply) return contact_failure(request, reply.error());
  return read_record_reply<T>(request, *reply);
}

void log_mutation(const MeetingRecollectionMutationResponse& reply, std::string_view action) {
  platform::log::debug(syncs_log_target, "meeting recollection mutation completed",
                       {{"outcome", reply.outcome}, {"source_revision", reply.source_revision}, {"action", action}});
}

void skip_publication(std::string_view meeting_id, std::string_view error) {
  platform::log::warn(syncs_log_target, "meeting recollection publication skipped",
                      {{"meeting_id", meeting_id}, {"error", error}});
}

void send_notification_sync(const ControlPlaneRequest& request, const PreparedControlPlaneCall& call,
                            const platform::CancellationToken& cancel) {
  auto reply = send_prepared<MeetingNotificationSyncResponse>(request, call, cancel);
  if (!reply)
    platform::log::warn(syncs_log_target, "meeting notification sync failed after meeting projection",
                        {{"error", platform::log::error_text(reply.error())}});
}

// Ends in a log line either way, so one meeting's failed PUT does not keep the others from being
// sent.
void send_publication(const PreparedRecollectionRequest& prepared, const platform::CancellationToken& cancel) {
  auto reply = send_prepared<MeetingRecollectionMutationResponse>(prepared.request, prepared.call, cancel);
  if (reply) {
    log_mutation(*reply, publish_label);
    return;
  }
  platform::log::warn(syncs_log_target, "meeting recollection sync failed",
                      {{"meeting_id", prepared.meeting_id}, {"error", platform::log::error_text(reply.error())}});
}

}  // namespace

json::RecordSchema MeetingRecollectionMutationResponse::json_schema() {
  using R = MeetingRecollectionMutationResponse;
  return json::record<R>("MeetingRecollectionMutationResponse")
      .field("outcome", &R::outcome)
      .field("source_revision", &R::source_revision);
}

// The method alone tells apart the operations on this path; the body is the caller's, and may be
// left empty when the request is used only to prepare a call.
ControlPlaneRequest meeting_records_request(platform::HttpMethod method, std::string_view label, JsonBody body) {
  return {.method = method,
          .path = control_plane_path("/v2/meetings/records"),
          .body = std::move(body),
          .timeout = recollection_timeout,
          .label = label};
}

namespace {

// Whether the row is a completed one whose notes are to be published: the
// others are left out silently, without a file read.
bool is_publication_candidate(const Meeting& row) {
  if (row.status != MeetingStatus::completed || row.source_state != MeetingSourceState::ready) return false;
  if (!row.capture || !row.capture->notes || row.capture->notes->phase != MeetingCaptureNotesPhase::completed)
    return false;
  // meeting_publication_candidate reads the paths of the output without a test of its own and
  // relies on this one.
  return row.capture->output.has_value();
}

// A candidate's publication, none (no notes), or why it is skipped.
using PublicationOrSkip = std::variant<std::monostate, MeetingNotesPublicationV1, std::string>;

// Gives one of three results: nothing when there are no notes, a text when something stands in the
// way, or the publication. It logs nothing itself, so it can run on several threads while the
// callers decide how to report a skip.
PublicationOrSkip candidate_publication(const MeetingPublicationCandidate& candidate,
                                        meetings::capture::RecordFileCache<MeetingCaptureNotes>* notes_cache) {
  MeetingCaptureOutput output;
  // Only the two paths are filled in, as a candidate carries no more of the capture's output than
  // these.
  output.notes_path = candidate.notes_path;
  output.transcript_path = candidate.transcript_path;
  auto notes = store::read_meeting_capture_notes(output, notes_cache);
  if (!notes) return std::move(notes).error().message;
  if (!*notes) return {};
  // Keeps the notes of one meeting from being published under the id of another when a path leads
  // to the wrong file.
  if ((*notes)->meeting_id != candidate.meeting_id)
    return std::string("meeting notes identity does not match the projected meeting");
  auto signal = store::publication_signal_for_output(output);
  if (!signal) return std::move(signal).error().message;
  // A start is required because it is dereferenced just below; an end may be missing and is passed
  // on as it is.
  if (!candidate.started_at) return std::string("completed meeting is missing started_at");
  auto publication = MeetingNotesPublicationV1::from_completed_notes(
      candidate.meeting_id, candidate.title, candidate.date_key, *candidate.started_at, candidate.ended_at, **notes,
      *signal);
  if (!publication) return std::move(publication).error().message;
  return std::move(*publication);
}

// Enough candidates to a run that a thread's start is worth it (each reads
// files); a few runs only, as the machine is shared.
constexpr std::size_t candidates_per_run = 16;
constexpr std::size_t max_parallel_runs = 4;

}  // namespace

// Copies just what the publication needs, so the row need not be kept until the task runs. The
// row's own start and end come first and the capture's times stand in for them: with no start_at
// on the row, a capture started at 09:02 gives 09:02.
std::optional<MeetingPublicationCandidate> meeting_publication_candidate(const Meeting& row) {
  if (!is_publication_candidate(row)) return std::nullopt;
  const MeetingCaptureStatus& capture = *row.capture;
  return MeetingPublicationCandidate{.meeting_id = row.id,
                                     .title = row.title,
                                     .date_key = row.date_key,
                                     .started_at = row.start_at ? row.start_at : capture.started_at,
                                     .ended_at = row.end_at ? row.end_at : capture.stopped_at,
                                     .notes_path = capture.output->notes_path,
                                     .transcript_path = capture.output->transcript_path};
}

std::optional<MeetingNotesPublicationV1> meeting_notes_publication_for_row(
    const Meeting& row, meetings::capture::RecordFileCache<MeetingCaptureNotes>* notes_cache) {
  const std::optional<MeetingPublicationCandidate> candidate = meeting_publication_candidate(row);
  if (!candidate) return std::nullopt;
  PublicationOrSkip made = candidate_publication(*candidate, notes_cache);
  // A skip is logged and then looks to the caller like a row that is no candidate; a candidate
  // without notes gives none as well, but without a log line.
  if (auto* skipped = std::get_if<std::string>(&made)) {
    skip_publication(row.id, *skipped);
    return std::nullopt;
  }
  if (auto* publication = std::get_if<MeetingNotesPublicationV1>(&made)) return std::move(*publication);
  return std::nullopt;
}

MeetingNotesPublications meeting_notes_publications_for_rows(
    const std::vector<Meeting>& rows, meetings::capture::RecordFileCache<MeetingCaptureNotes>* notes_cache) {
  std::vector<MeetingPublicationCandidate> candidates;
  for (const Meeting& row : rows)
    if (auto candidate = meeting_publication_candidate(row)) candidates.push_back(std::move(*candidate));
  return meeting_notes_publications_of(candidates, notes_cache);
}

MeetingNotesPublications meeting_notes_publications_of(
    const std::vector<MeetingPublicationCandidate>& candidates,
    meetings::capture::RecordFileCache<MeetingCaptureNotes>* notes_cache) {
  // Sized up front so that each run writes only the slots of its own index range and the results
  // need no lock. The notes cache is shared by the runs and has to bear use from several threads.
  std::vector<PublicationOrSkip> made(candidates.size());
  platform::for_each_run(candidates.size(), candidates_per_run, max_parallel_runs,
                         [&](std::size_t begin, std::size_t end) {
                           for (std::size_t i = begin; i < end; ++i)
                             made[i] = candidate_publication(candidates[i], notes_cache);
                         });
  MeetingNotesPublications found;
  // Walks the slots in candidate order, so the result does not depend on which run ended first.
  // Slots without notes are dropped: a publication, an empty slot and a skip give one publication
  // and one skipped entry.
  for (std::size_t i = 0; i < made.size(); ++i) {
    if (auto* skipped = std::get_if<std::string>(&made[i]))
      found.skipped.push_back({candidates[i].meeting_id, std::move(*skipped)});
    else if (auto* publication = std::get_if<MeetingNotesPublicationV1>(&made[i]))
      found.publications.push_back(std::move(*publication));
  }
  return found;
}

// Sends the requests side by side, a task for each, and returns once all of them have been joined.
// The caller can thus count on the sending being over.
void sync_meeting_recollection_requests(std::vector<PreparedRecollectionRequest> requests,
                                        platform::CancellationToken cancel) {
  // Each task holds a share of the list and reads only its own index, so the requests live as long
  // as the last task that uses them.
  auto shared = std::make_shared<std::vector<PreparedRecollectionRequest>>(std::move(requests));
  std::vector<platform::TaskHandle<void>> children;
  children.reserve(shared->size());
  for (std::size_t i = 0; i < shared->size(); ++i)
    children.push_back(platform::spawn([shared, i, cancel] { send_publication((*shared)[i], cancel); }));
  for (platform::TaskHandle<void>& child : children) {
    auto joined = child.join();
    // An error here means the task itself was lost; a PUT that failed was already logged by
    // send_publication.
    if (!joined)
      platform::log::warn(syncs_log_target, "meeting recollection sync task failed", {{"error", joined.error().message}});
  }
}

namespace {

// The request of a call prepared with an empty JSON body and no query, with
// `text` as its body: its other fields as the preparation left them, in
// their order.
platform::HttpRequest with_json_body(const platform::HttpRequest& prepared, std::string text) {
  platform::HttpRequest request = platform::HttpRequest::of(prepared.method(), prepared.url());
  request.json_text(std::move(text));
  // Content-Type is left out because the new request has had its JSON body set already; the other
  // prepared headers are carried over.
  for (const auto& [name, value] : prepared.headers().entries())
    if (name != "Content-Type") request.header(name, value);
  return request;
}

// What the listing hands to the syncs' task. `request` and `call` were
// prepared with an empty body; the task gives the call its body.
struct ListingNotification {
  // The sync's flag stays claimed for as long as a holder of this lives, so moving the struct
  // hands on the claim too.
  std::shared_ptr<FlagRelease> release;
  MeetingNotificationSyncSources facts;
  ControlPlaneRequest request;
  PreparedControlPlaneCall call;
};
struct ListingRecollection {
  std::shared_ptr<FlagRelease> release;
  MeetingPublicationCandidates candidates;
  // Kept as a result, error included, so that a failed preparation is reported only if there turns
  // out to be something to publish.
  Result<PreparedControlPlaneCall> put;  // every PUT's call but for its body
};
struct ListingSyncs {
  std::optional<ListingNotification> notification;
  std::optional<ListingRecollection> recollection;
};

std::optional<ListingNotification> prepare_listing_notification(AppState& state, meetings::capture::Pipeline& pipeline,
                                                                MeetingNotificationSyncSources facts) {
  // Looked at before the claim, so that a listing without facts does not touch the flag.
  if (facts.empty()) return std::nullopt;
  std::atomic<bool>& flag = pipeline.notification_sync_in_flight;
  if (!claim(flag)) {
    platform::log::debug(syncs_log_target, "meeting notification sync already in flight; skipping duplicate sync");
    return std::nullopt;
  }
  // Made straight after the claim, so that each return below clears the flag, the failed
  // preparation's included.
  auto release = std::make_shared<FlagRelease>(flag);
  ControlPlaneRequest request{.method = platform::HttpMethod::post,
                              .path = control_plane_path("/v2/notifications/meetings/sync"),
                              .body = JsonBody{},  // given by the task
                              .timeout = notification_sync_timeout,
                              .label = notification_sync_label};
  auto call = prepare_control_plane_call(state, request);
  if (!call) {
    platform::log::warn(syncs_log_target, "meeting notification sync scheduling failed after meeting projection",
                        {{"error", call.error().message}});
    return std::nullopt;  // `release` goes with it
  }
  return ListingNotification{std::move(release), std::move(facts), std::move(request), std::move(*call)};
}

std::optional<ListingRecollection> prepare_listing_recollection(
    AppState& state, meetings::capture::Pipeline& pipeline, MeetingPublicationCandidates candidates) {
  std::atomic<bool>& flag = pipeline.recollection_sync_in_flight;
  if (!claim(flag)) {
    platform::log::debug(syncs_log_target, "meeting recollection sync already in flight; skipping duplicate sync");
    return std::nullopt;
  }
  // Has to come before the empty test: with no candidates the function returns here, and the flag
  // it has just claimed must clear.
  auto release = std::make_shared<FlagRelease>(flag);
  if (candidates.empty()) return std::nullopt;
  const ControlPlaneRequest put = meeting_records_request(platform::HttpMethod::put, publish_label, JsonBody{});
  // One preparation serves all the PUTs. Its outcome is not looked at yet;
  // sync_listing_recollection does that once it knows what there is to publish.
  return ListingRecollection{std::move(release), std::move(candidates), prepare_control_plane_call(state, put)};
}

// The POST given its body, sent by a task of its own so that the PUTs do
// not wait for its reply.
void start_listing_notification(meetings::capture::Pipeline& pipeline, ListingNotification notification) {
  // The shared struct carries the flag's release into the POST's task, so the notification flag
  // clears when that task is done or dropped.
  auto sync = std::make_shared<ListingNotification>(std::move(notification));
  // The facts are built and written as JSON only here, in the background task. The body goes into
  // the call; `request` keeps its empty one, as it is not what is sent.
  sync->call.request =
      with_json_body(sync->call.request, json_body(sync->facts.request()).text);
  pipeline.spawn([sync](meetings::capture::Pipeline&, const platform::CancellationToken& stop) {
    send_notification_sync(sync->request, sync->call, stop);
  });
}

void sync_listing_recollection(meetings::capture::Pipeline& pipeline, ListingRecollection& recollection,
                               const platform::CancellationToken& stop) {
  // The notes files are read here. The candidates are used up by joined(), while the rest of
  // `recollection`, its release included, stays with the caller.
  const MeetingNotesPublications found =
      meeting_notes_publications_of(std::move(recollection.candidates).joined(), &pipeline.capture_notes);
  for (const MeetingNotesPublications::Skipped& skipped : found.skipped)
    skip_publication(skipped.meeting_id, skipped.error);
  if (found.publications.empty()) return;
  // Comes after the test for publications, so a listing with nothing to publish does not warn
  // about a call it did not need.
  if (!recollection.put) {
    platform::log::warn(syncs_log_target, "meeting recollection sync scheduling failed after meeting projection",
                        {{"error", recollection.put.error().message}});
    return;
  }
  const PreparedControlPlaneCall& put = *recollection.put;
  std::vector<PreparedRecollectionRequest> requests;
  requests.reserve(found.publications.size());
  // The requests share the client, headers and auth time of the one prepared call and differ in id
  // and body: five publications make five PUTs out of a single preparation.
  for (const MeetingNotesPublicationV1& publication : found.publications)
    requests.push_back({publication.meeting_id,
                        meeting_records_request(platform::HttpMethod::put, publish_label, JsonBody{}),
                        {put.client, with_json_body(put.request, json_body(publication).text), put.auth_elapsed}});
  sync_meeting_recollection_requests(std::move(requests), stop);
}

}  // namespace

// The two syncs choose on their own: a meeting still ahead can give a fact and no candidate, and a
// completed one can give both.
void MeetingListingSyncInputs::add(const Meeting& row) {
  facts.add(row);
  if (auto candidate = meeting_publication_candidate(row)) candidates.push_back(std::move(*candidate));
}

void MeetingListingSyncInputs::append(MeetingListingSyncInputs other) {
  facts.append(std::move(other.facts));
  candidates.append(std::move(other.candidates));
}

void MeetingPublicationCandidates::push_back(MeetingPublicationCandidate candidate) {
  // A batch is created just before something is put into it, which keeps batches from being empty.
  if (batches_.empty()) batches_.emplace_back();
  batches_.back().push_back(std::move(candidate));
}

// Moves whole vectors, not single candidates. Empty ones are left behind because empty() looks
// only at whether there is a batch.
void MeetingPublicationCandidates::append(MeetingPublicationCandidates other) {
  for (std::vector<MeetingPublicationCandidate>& batch : other.batches_)
    if (!batch.empty()) batches_.push_back(std::move(batch));
}

// No batch is kept empty.
bool MeetingPublicationCandidates::empty() const { return batches_.empty(); }

// Callable only on an rvalue, as it empties the batches. A single batch is handed over as it is;
// batches of 3 and 2 are moved into one list with room for 5, in their order; no batches give an
// empty list.
std::vector<MeetingPublicationCandidate> MeetingPublicationCandidates::joined() && {
  if (batches_.size() == 1) return std::move(batches_.front());
  std::size_t count = 0;
  for (const auto& batch : batches_) count += batch.size();
  std::vector<MeetingPublicationCandidate> all;
  all.reserve(count);
  for (auto& batch : batches_)
    all.insert(all.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
  return all;
}

// The preparations run before the spawn, on the caller's thread, because they need the application
// state, which the task is not given. The rest works from what is held in `syncs`.
void spawn_meeting_listing_syncs(AppState& state, meetings::capture::Pipeline& pipeline,
                                 MeetingListingSyncInputs inputs) {
  auto syncs = std::make_shared<ListingSyncs>(
      ListingSyncs{prepare_listing_notification(state, pipeline, std::move(inputs.facts)),
                   prepare_listing_recollection(state, pipeline, std::move(inputs.candidates))});
  if (!syncs->notification && !syncs->recollection) return;
  pipeline.spawn([syncs](meetings::capture::Pipeline& pipeline, const platform::CancellationToken& stop) {
    // Started first, as the recollection sync below stays in this task until its PUTs are done.
    // The move also takes the release out of `syncs`, so the notification flag does not wait for
    // those PUTs.
    if (syncs->notification) start_listing_notification(pipeline, std::move(*syncs->notification));
    // Passed by reference, so `syncs` goes on holding the release and the recollection flag stays
    // claimed until this task lets go of it.
    if (syncs->recollection) sync_listing_recollection(pipeline, *syncs->recollection, stop);
  });
}

}  // namespace tarvik::desktop::meetings
