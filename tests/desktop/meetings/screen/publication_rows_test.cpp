// Which rows of a listing publish their notes: the silent filters, then the
// skips that are logged with their reason.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/meetings/runtime/runtime_test_support.h"
#include "desktop/meetings/screen/fixtures.h"
#include "desktop/meetings/screen/notification_sync.h"
#include "desktop/meetings/screen/syncs.h"
#include "json/json.h"
#include "platform/files.h"
#include "support/eventually.h"
#include "support/http_peer.h"
#include "support/log_capture.h"

#include <algorithm>
#include <filesystem>

namespace tarvik::desktop::meetings::screen {
namespace {

using testing::HasSubstr;

// Builds rows backed by real files, since whether a row publishes depends both on its fields and
// on the notes and transcript its capture points to. The fixture's workspace and pipeline come
// from the base class.
class PublicationRows : public meetings::runtime::testing::RuntimeTest {
 protected:
  // A completed, ready row whose capture has completed notes of `notes_meeting`.
  Meeting completed_row(std::string_view notes_meeting, std::string id = "local-meeting-a",
                        bool with_transcript = false) {
    // The capture id is derived from the row's id, so rows with different ids keep their files
    // apart, and a second call with the same id writes over the notes of the first.
    const MeetingCaptureOutput output = write_capture("cap-" + id, id);
    MeetingCaptureNotes notes;
    // An empty notes_meeting means that the notes belong to the row itself. Any other value that
    // differs from the id makes the identity mismatch that the publication reports as a skip.
    notes.meeting_id = notes_meeting.empty() ? id : std::string(notes_meeting);
    notes.generated_at = "2025-01-01T11:00:00Z";
    notes.summary = "We agreed the launch budget.";
    notes.decisions = {"Ship on Friday"};
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and so cannot be
    // used in a function that returns a Meeting.
    EXPECT_TRUE(platform::write_file(output.notes_path, json::to_string(notes), 0600));
    // Without this file the notes still parse and match their meeting, but the row is skipped with
    // a warning because nothing is there to judge them by.
    if (with_transcript) {
      EXPECT_TRUE(platform::write_file(
          output.transcript_path,
          R"({"type":"transcript_segment","source":"microphone","sequence":1,"relative_path":"mic/000001.wav",)"
          R"("started_at":"2025-01-01T10:00:00+00:00","ended_at":"2025-01-01T10:00:10+00:00","model":"m",)"
          R"("text":"We agreed the budget for the launch campaign and Maria drafts the contract before Friday"})"
          "\n",
          0600));
    }
    Meeting row;
    row.id = id;
    row.title = "Launch sync";
    row.date_key = "2025-01-01";
    row.start_at = "2025-01-01T10:00:00+00:00";
    // These two states, and the completed notes phase below, are what the silent filters look for.
    // A test that wants a row filtered changes one of them afterwards.
    row.status = MeetingStatus::completed;
    row.source_state = MeetingSourceState::ready;
    row.capture = status_of("cap-" + id, id, MeetingCapturePhase::idle, output);
    // Sets a fresh notes status in place of whatever status_of gave, so that only the phase is
    // filled in; updated_at stays at its default until a test sets it.
    row.capture->notes = MeetingCaptureNotesStatus{};
    row.capture->notes->phase = MeetingCaptureNotesPhase::completed;
    return row;
  }
};

TEST_F(PublicationRows, SilentFiltersComeFirst) {
  // Each case below starts as a copy of this row, so its name tells the one thing that keeps it
  // from publishing.
  const Meeting base = completed_row("local-meeting-a");
  std::vector<std::pair<const char*, Meeting>> cases;
  Meeting processing = base;
  processing.status = MeetingStatus::processing;
  cases.emplace_back("not completed", processing);
  Meeting blocked = base;
  blocked.source_state = MeetingSourceState::blocked;
  cases.emplace_back("not ready", blocked);
  Meeting generating = base;
  generating.capture->notes->phase = MeetingCaptureNotesPhase::generating;
  cases.emplace_back("notes generating", generating);
  Meeting no_output = base;
  no_output.capture->output.reset();
  cases.emplace_back("no output", no_output);
  Meeting no_file = base;
  ASSERT_TRUE(std::filesystem::remove(no_file.capture->output->notes_path));
  cases.emplace_back("no notes file", no_file);
  test_support::LogCapture logs("warn");
  for (const auto& [name, row] : cases) EXPECT_FALSE(meeting_notes_publication_for_row(row)) << name;
  // Being filtered is the normal state of most listings' rows, so it returns nothing and leaves no
  // warning.
  EXPECT_TRUE(logs.with("meeting recollection publication skipped").empty());
}

TEST_F(PublicationRows, LoggedSkipsNameTheirReason) {
  test_support::LogCapture logs("warn");
  // The notes name another meeting, while the row keeps the default id local-meeting-a, which is
  // the id the warning has to carry.
  EXPECT_FALSE(meeting_notes_publication_for_row(completed_row("local-meeting-other")));
  const auto skipped = logs.with("meeting recollection publication skipped");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_THAT(skipped[0], HasSubstr("meeting_id=local-meeting-a"));
  EXPECT_THAT(skipped[0], HasSubstr("meeting notes identity does not match the projected meeting"));

  // The notes are this meeting's, but there is no transcript to judge them by.
  EXPECT_FALSE(meeting_notes_publication_for_row(completed_row("local-meeting-a")));
  // The capture keeps its earlier lines, so the count is now two and the new warning is the one at
  // index 1.
  const auto unjudged = logs.with("meeting recollection publication skipped");
  ASSERT_EQ(unjudged.size(), 2u);
  EXPECT_THAT(unjudged[1], HasSubstr("unavailable for publication"));
}

// The rows' publications made side by side are, in row order, what each
// row gives alone, and the skips are the warnings it would log, in order.
TEST_F(PublicationRows, TheRowsPublicationsAreEachRowsInRowOrder) {
  std::vector<Meeting> rows;
  // The kinds repeat every four rows, so 40 rows give ten of each: 10 publish, 20 are skipped with
  // a warning and 10 are filtered silently. Enough rows of mixed kinds to show a result that ended
  // up out of row order.
  for (int i = 0; i < 40; ++i) {
    const std::string id = "local-meeting-" + std::to_string(i);
    switch (i % 4) {
      case 0: rows.push_back(completed_row("", id, true)); break;                  // published
      case 1: rows.push_back(completed_row("local-meeting-other", id)); break;     // skipped: identity
      case 2: rows.push_back(completed_row("", id)); break;                        // skipped: no transcript
      // This row has everything needed to publish except its status, so it must appear neither
      // among the publications nor among the skips.
      default: rows.push_back(completed_row("", id, true)); rows.back().status = MeetingStatus::processing;
    }
  }
  test_support::LogCapture logs("warn");
  // The one-row function is the reference: its results and the warnings it logs are gathered
  // first, then compared with what the batch returns.
  std::vector<std::string> alone;
  for (const Meeting& row : rows)
    if (auto publication = meeting_notes_publication_for_row(row)) alone.push_back(json::to_string(*publication));
  const auto warnings = logs.with("meeting recollection publication skipped");

  // Unlike the one-row function, this one hands its skips back as data and logs nothing, which
  // leaves the logging and its timing to the caller.
  const MeetingNotesPublications together = meeting_notes_publications_for_rows(rows);
  std::vector<std::string> made;
  for (const MeetingNotesPublicationV1& publication : together.publications) made.push_back(json::to_string(publication));
  EXPECT_EQ(made, alone);
  EXPECT_EQ(made.size(), 10u);
  // Both sizes are asserted before the loop because it indexes the two lists with the same i.
  ASSERT_EQ(together.skipped.size(), warnings.size());
  ASSERT_EQ(warnings.size(), 20u);
  for (std::size_t i = 0; i < warnings.size(); ++i) {
    // The trailing space ends the id. Without it, local-meeting-1 would also be found in the
    // warning for local-meeting-13, and a wrong order could pass.
    EXPECT_THAT(warnings[i], HasSubstr("meeting_id=" + together.skipped[i].meeting_id + " "));
    EXPECT_THAT(warnings[i], HasSubstr(together.skipped[i].error.substr(0, 20)));
  }
  // Still the 20 warnings of the one-row calls above; any more would have come from the batch.
  EXPECT_EQ(logs.with("meeting recollection publication skipped").size(), 20u) << "made side by side, nothing logged";
}

// Candidates made apart (a listing's pages) and appended, some batches
// empty, some pushed to after an append, join in that order.
TEST(MeetingPublicationCandidatesJoined, InTheOrderTheyWerePushedAndAppended) {
  const auto candidate = [](std::string id) {
    MeetingPublicationCandidate made;
    made.meeting_id = std::move(id);
    return made;
  };
  MeetingPublicationCandidates first;
  first.push_back(candidate("m1"));
  first.push_back(candidate("m2"));
  MeetingPublicationCandidates second;
  second.push_back(candidate("m3"));
  MeetingPublicationCandidates joined;
  // Appending an empty batch to an empty one must not leave something behind that makes empty()
  // false.
  joined.append(MeetingPublicationCandidates{});
  EXPECT_TRUE(joined.empty());
  joined.append(std::move(first));
  // Pushed after a batch was appended, so it goes behind m2 and not into a separate list that is
  // joined later. With the next appends the order becomes m1, m2, m4, m3, m5.
  joined.push_back(candidate("m4"));
  joined.append(MeetingPublicationCandidates{});
  joined.append(std::move(second));
  joined.push_back(candidate("m5"));
  EXPECT_FALSE(joined.empty());
  std::vector<std::string> ids;
  // joined() is called on an rvalue and may take the candidates out, so nothing reads `joined`
  // after this loop.
  for (const MeetingPublicationCandidate& one : std::move(joined).joined()) ids.push_back(one.meeting_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"m1", "m2", "m4", "m3", "m5"}));

  // The simplest path: one candidate pushed and no append at all.
  MeetingPublicationCandidates alone;
  alone.push_back(candidate("only"));
  EXPECT_EQ(std::move(alone).joined().size(), 1u);
}

// The inputs take what they need from each row, for the notification facts as well as for the
// publications, so a sync started with them sends both kinds of request.
MeetingListingSyncInputs inputs_of(const std::vector<Meeting>& rows) {
  MeetingListingSyncInputs inputs;
  for (const Meeting& row : rows) inputs.add(row);
  return inputs;
}

// The rows' publication candidates alone: the notification sync has nothing
// to send.
MeetingListingSyncInputs publications_only(const std::vector<Meeting>& rows) {
  MeetingListingSyncInputs inputs;
  // Fills the candidates directly and not through add(), which would also collect the row's
  // notification fact and cause a POST.
  for (const Meeting& row : rows)
    if (auto candidate = meeting_publication_candidate(row)) inputs.candidates.push_back(std::move(*candidate));
  return inputs;
}

TEST_F(PublicationRows, TheSyncPutsEveryPublicationAndLogsEachOutcome) {
  test_support::HttpPeer control_plane;
  AppState state{workspace, DesktopDistribution::employee};
  ASSERT_TRUE(state.set_control_plane_base_url(control_plane.url("/")));
  ASSERT_TRUE(state.store_auth_session({.access_token = "desk-token"}));
  state.install_auth_refresher(std::make_shared<test::ScriptedRefreshes>(std::vector<test::Outcome>{test::token_ready()}));
  // The answer is picked by the meeting id in the body: a gets a server error, b a success whose
  // JSON has no source_revision, and c a full reply. Two different failures and one success thus
  // come out of a single sync.
  control_plane.on("PUT", "/v2/meetings/records", [](const test_support::PeerRequest& request) {
    if (request.body.find("local-meeting-a") != std::string::npos) return test_support::reply_text(500, "boom");
    if (request.body.find("local-meeting-b") != std::string::npos)
      return test_support::reply_json(200, R"({"outcome":"stored"})");
    return test_support::reply_json(200, R"({"outcome":"stored","source_revision":1735729200000})");
  });
  std::vector<Meeting> rows{completed_row("", "local-meeting-a", true), completed_row("", "local-meeting-b", true),
                            completed_row("", "local-meeting-c", true)};
  rows[2].start_at.reset();  // the capture's start stands in
  test_support::LogCapture logs("warn");
  spawn_meeting_listing_syncs(state, pipeline, publications_only(rows));
  // The sync runs in the background, so the requests, the log and the flag can be checked only
  // once its tasks are done.
  ASSERT_TRUE(test_support::eventually([&] { return pipeline.running_tasks() == 0; }));
  EXPECT_FALSE(pipeline.recollection_sync_in_flight.load());
  const auto puts = control_plane.requests();
  // All three arrive although the control plane turns one down: a failed PUT does not stop the
  // others.
  ASSERT_EQ(puts.size(), 3u);
  for (const auto& put : puts) {
    EXPECT_EQ(put.header("Authorization"), "Bearer desk-token");
    EXPECT_THAT(put.body, HasSubstr(R"("version":1,"meeting_id":"local-meeting-)"));
    // The notes' generated_at, 2025-01-01T11:00:00Z, in milliseconds: 1735729200 seconds since the
    // epoch times 1000.
    EXPECT_THAT(put.body, HasSubstr(R"("source_revision":1735729200000)"));
  }
  const auto failed = logs.with("meeting recollection sync failed");
  ASSERT_EQ(failed.size(), 2u);
  // The two failures may be logged in either order, so their lines are joined and searched as one
  // text.
  std::string both = failed[0] + failed[1];
  EXPECT_THAT(both, HasSubstr("control-plane publish meeting note failed (500 Internal Server Error): boom"));
  EXPECT_THAT(both, HasSubstr("invalid control-plane JSON for publish meeting note: "));

  // A sync in flight makes the next one skip.
  pipeline.recollection_sync_in_flight.store(true);
  spawn_meeting_listing_syncs(state, pipeline, publications_only(rows));
  ASSERT_TRUE(test_support::eventually([&] { return pipeline.running_tasks() == 0; }));
  EXPECT_EQ(control_plane.requests().size(), 3u);
  // No sync owns the flag here, so the test that set it also clears it.
  pipeline.recollection_sync_in_flight.store(false);
}


// A listing's syncs, made off its path from what they copied of its rows,
// send what the rows give: the facts in row order in one POST, and a PUT of
// each of the rows' publications.
TEST_F(PublicationRows, AListingsSyncsSendWhatItsRowsGive) {
  test::SignedInState signed_in;
  signed_in.control_plane.on("POST", "/v2/notifications/meetings/sync",
                             test_support::reply_json(200, R"({"accepted_count":1,"suppressed_count":0,"skipped_count":0})"));
  // This reply has no source_revision, which the sync treats as a failed publish. That does not
  // matter here: the test looks at what was sent and at the skip warnings, not at the outcome of
  // each PUT.
  signed_in.control_plane.on("PUT", "/v2/meetings/records", test_support::reply_json(200, R"({"outcome":"stored"})"));
  // The first and third rows publish; the middle one has another meeting's notes and is skipped.
  std::vector<Meeting> rows{completed_row("", "local-meeting-a", true), completed_row("local-meeting-other", "local-meeting-b"),
                            completed_row("", "local-meeting-c", true)};
  // Both changes use index 2 and so must come before the insert below, which moves this row to
  // index 3.
  rows[2].start_at.reset();  // the capture's start stands in
  rows[2].capture->notes->updated_at = "2025-01-01T11:00:00Z";
  Meeting upcoming;
  upcoming.id = "google-calendar-primary-ZXYtMQ";
  upcoming.title = "Planning";
  // A row without a capture: it adds a fact to the POST but no PUT. Placed in the middle, it shows
  // that the facts keep the row order.
  rows.insert(rows.begin() + 1, upcoming);
  std::vector<std::string> expected_bodies;
  // Worked out before the sync runs, with the batch function that logs nothing, so the only skip
  // warning found later is the sync's own.
  for (const MeetingNotesPublicationV1& publication : meeting_notes_publications_for_rows(rows).publications)
    expected_bodies.push_back(json::to_string(publication));
  ASSERT_EQ(expected_bodies.size(), 2u);

  test_support::LogCapture logs("warn");
  spawn_meeting_listing_syncs(signed_in.state, pipeline, inputs_of(rows));
  // One POST with all the facts and two PUTs.
  ASSERT_TRUE(test_support::eventually([&] { return signed_in.control_plane.requests().size() == 3; }));
  ASSERT_TRUE(test_support::eventually([&] { return pipeline.running_tasks() == 0; }));
  auto sent = signed_in.control_plane.requests();
  // The notification and the publications do not wait for each other, so the POST can be anywhere
  // in the list and is looked up by its method.
  const auto post = std::find_if(sent.begin(), sent.end(), [](const auto& r) { return r.method == "POST"; });
  ASSERT_NE(post, sent.end());
  EXPECT_EQ(post->body, json::to_string(meeting_notification_sync_request(rows)));
  EXPECT_EQ(post->header("Authorization"), "Bearer desk-token");
  EXPECT_EQ(post->header("Content-Type"), "application/json");
  // Erasing invalidates the iterator, so this comes after the last use of post. What remains must
  // all be PUTs.
  sent.erase(post);
  std::vector<std::string> put_bodies;
  for (const auto& put : sent) {
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.target, "/v2/meetings/records");
    EXPECT_EQ(put.header("Authorization"), "Bearer desk-token");
    EXPECT_EQ(put.header("Content-Type"), "application/json");
    put_bodies.push_back(put.body);
  }
  // The PUTs may arrive in any order; sorting both sides compares the bodies without relying on
  // it.
  std::sort(expected_bodies.begin(), expected_bodies.end());
  std::sort(put_bodies.begin(), put_bodies.end());
  EXPECT_EQ(put_bodies, expected_bodies);
  const auto skipped = logs.with("meeting recollection publication skipped");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_THAT(skipped[0], HasSubstr("meeting_id=local-meeting-b"));
}

// A failed preparation sends nothing and releases its flag; the PUTs' is
// told only when there is a publication to send, after its skips.
TEST_F(PublicationRows, AListingsFailedPreparationIsLoggedWhenItWouldHaveSent) {
  // The scripted sign-in ends in a final failure, so neither sync can get a token.
  test::SignedInState signed_in({test::Outcome::TerminalFailure{"desktop session revoked"}});
  const std::vector<Meeting> skipped_only{completed_row("local-meeting-other", "local-meeting-a")};
  const std::vector<Meeting> publishing{completed_row("local-meeting-other", "local-meeting-c"),
                                        completed_row("", "local-meeting-b", true)};
  // Both flags must be clear. One left set would make later listing syncs skip.
  const auto settled = [&] {
    return !pipeline.notification_sync_in_flight.load() && !pipeline.recollection_sync_in_flight.load();
  };
  // The first list has a skip but nothing to send, the second has a skip and one publication. Only
  // the second may report that the publications could not be sent.
  for (const auto& [rows, told] : {std::pair{skipped_only, false}, std::pair{publishing, true}}) {
    // A new capture for each round, so the counts below start from zero.
    test_support::LogCapture logs("warn");
    spawn_meeting_listing_syncs(signed_in.state, pipeline, inputs_of(rows));
    // Checked straight after the call, without waiting, so this failure has to be logged before
    // spawn_meeting_listing_syncs returns.
    EXPECT_EQ(logs.with("meeting notification sync scheduling failed after meeting projection").size(), 1u);
    ASSERT_TRUE(test_support::eventually(settled));
    ASSERT_TRUE(test_support::eventually([&] { return pipeline.running_tasks() == 0; }));
    // Taken only after the tasks have ended, since the check on the last line needs the complete
    // log.
    const auto warnings = logs.lines();
    const auto failed = logs.with("meeting recollection sync scheduling failed after meeting projection");
    ASSERT_EQ(failed.size(), told ? 1u : 0u);
    if (told) {
      EXPECT_THAT(failed[0], HasSubstr("desktop session revoked"));
      // The failure has to be the last line, which puts it after the skip of local-meeting-c.
      EXPECT_THAT(warnings.back(), HasSubstr("meeting recollection sync scheduling failed"));
    }
    // The skip is told in both rounds: it concerns the row, not whether the sending could start.
    EXPECT_EQ(logs.with("meeting recollection publication skipped").size(), 1u);
  }
  EXPECT_TRUE(signed_in.control_plane.requests().empty());
}

TEST_F(PublicationRows, AFailedAuthenticationSendsNothingAndReleasesTheFlag) {
  test_support::HttpPeer control_plane;
  AppState state{workspace, DesktopDistribution::employee};
  ASSERT_TRUE(state.set_control_plane_base_url(control_plane.url("/")));
  state.install_auth_refresher(std::make_shared<test::ScriptedRefreshes>(
      std::vector<test::Outcome>{test::Outcome::TerminalFailure{"desktop session revoked"}}));
  test_support::LogCapture logs("warn");
  // Only publications are given, so the one scheduling failure expected is that of the PUTs, not
  // the notification's.
  spawn_meeting_listing_syncs(state, pipeline, publications_only({completed_row("", "local-meeting-a", true)}));
  ASSERT_TRUE(test_support::eventually([&] { return pipeline.running_tasks() == 0; }));
  const auto failed = logs.with("meeting recollection sync scheduling failed after meeting projection");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_THAT(failed[0], HasSubstr("desktop session revoked"));
  // The flag is released on the failing path too. Otherwise one failed sign-in would stop the
  // later publication syncs.
  EXPECT_FALSE(pipeline.recollection_sync_in_flight.load());
  EXPECT_TRUE(control_plane.requests().empty());
}

}  // namespace
}  // namespace tarvik::desktop::meetings
