// delete_local_meeting_recording: the published record first, then the
// files, against the control-plane peer and a capture on disk.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "desktop/meetings/screen/listing_fixture.h"
#include "platform/files.h"

namespace tarvik::desktop::meetings::screen {
namespace {

using test::MeetingsListing;
using testing::HasSubstr;
using Phase = MeetingCapturePhase;

// An id of a local recording, as opposed to the ids that meeting_id_for_provider_event_id makes
// for calendar events, which the command refuses.
constexpr std::string_view ad_hoc_id = "local-meeting-20250101100000-0f9e3d4c-1b2a-4c5d-8e7f-001122334455";

// Runs the command by its name with JSON arguments and looks at the JSON reply, so the tests cover
// the decoding and encoding around the deletion too.
class DeleteRecording : public MeetingsListing {
 protected:
  // json::to_string adds the quotes around the id, which is why the literal before it has none.
  CommandReply remove(std::string_view id) {
    return call("delete_local_meeting_recording", R"({"meetingId":)" + json::to_string(std::string(id)) + "}");
  }
};

TEST_F(DeleteRecording, RefusesCalendarAndActiveRecordingsWithoutACall) {
  // No capture is written for this id, and the reply is still the calendar refusal rather than
  // "not found".
  const CommandReply calendar_row = remove(meeting_id_for_provider_event_id("ev-1"));
  EXPECT_FALSE(calendar_row.ok);
  EXPECT_EQ(calendar_row.json, R"("Only local recordings can be deleted from Meetings.")");
  // The recording exists only as the active status, with no output. The empty request list below
  // covers both refusals: each is decided before the control plane is asked.
  set_active(status_of("cap", ad_hoc_id, Phase::recording, std::nullopt));
  EXPECT_EQ(remove(ad_hoc_id).json, R"("End the local recording before deleting it.")");
  EXPECT_TRUE(control_plane.requests().empty());
}

TEST_F(DeleteRecording, ARefusedRemoteDeleteKeepsEveryFile) {
  const MeetingCaptureOutput output = write_capture("cap-1", ad_hoc_id);
  // The peer's status and text both end up in the reply, after the sentence that says the
  // recording was kept.
  control_plane.on("DELETE", std::string(test::records_path), test::reply_text(500, "store down"));
  const CommandReply reply = remove(ad_hoc_id);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.json, json::to_string(std::string(
                            "Could not remove this recording from Chat recall, so the local recording was kept: "
                            "control-plane delete meeting note failed (500 Internal Server Error): store down")));
  EXPECT_TRUE(std::filesystem::exists(output.manifest_path));
}

TEST_F(DeleteRecording, DeletesTheRecordWithTheNotesRevisionThenTheFiles) {
  const MeetingCaptureOutput output = write_capture("cap-1", ad_hoc_id);
  MeetingCaptureNotes notes;
  notes.meeting_id = std::string(ad_hoc_id);
  // The revision in the request is this time in milliseconds since the Unix epoch: 09:30:00.250
  // UTC on that day is 1735723800250. The offset and the fraction both matter, as dropping either
  // would give another number.
  notes.generated_at = "2025-01-01T11:30:00.250+02:00";  // 09:30:00.250 UTC
  ASSERT_TRUE(platform::write_file(output.notes_path, json::to_string(notes), 0600));
  control_plane.on("DELETE", std::string(test::records_path),
                   test::reply_json(200, R"({"outcome":"deleted","source_revision":1735723800250})"));
  const CommandReply reply = remove(ad_hoc_id);
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json, "null");
  const auto deletes = control_plane_requests("DELETE", test::records_path);
  ASSERT_EQ(deletes.size(), 1u);
  // The body is compared as text, so the order of its members counts as well as their values.
  EXPECT_EQ(deletes[0].body, std::string(R"({"version":1,"meeting_id":")") + std::string(ad_hoc_id) +
                                 R"(","source_revision":1735723800250})");
  EXPECT_EQ(deletes[0].header("Authorization"), "Bearer desk-token");
  EXPECT_FALSE(std::filesystem::exists(output.directory));

  // A second deletion finds no recording on disk and stops there; the request count stays at one,
  // so the control plane isn't asked again.
  EXPECT_EQ(remove(ad_hoc_id).json, R"("Local recording not found.")");
  EXPECT_EQ(control_plane_requests("DELETE", test::records_path).size(), 1u);
}

TEST_F(DeleteRecording, BeforeTheControlPlaneIsKnownNothingIsDeleted) {
  const MeetingCaptureOutput output = write_capture("cap-1", ad_hoc_id);
  // A second state over the same workspace that is never given a control-plane address. The
  // capture can be found, but the remote deletion can't be attempted, and that must keep the files
  // just as a refused one does.
  AppState starting{workspace, DesktopDistribution::employee};
  Router early{meetings_over_pipeline(), {starting, events, nullptr}};
  const CommandReply reply = test_support::call(
      early, "delete_local_meeting_recording", json::parse(R"({"meetingId":")" + std::string(ad_hoc_id) + "\"}").value());
  // Shut down while starting, which the router was built with, is still alive.
  early.shut_down();
  EXPECT_EQ(reply.json, json::to_string(std::string("Could not remove this recording from Chat recall, so the local "
                                                    "recording was kept: Control plane is still starting up. Please "
                                                    "wait...")));
  EXPECT_TRUE(std::filesystem::exists(output.manifest_path));
}

}  // namespace
}  // namespace tarvik::desktop::meetings
