// list_meetings and delete_local_meeting_recording end to end: tarvik-invoke
// started with the peer as its control plane.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/process.h"
#include "support/command_support.h"
#include "support/http_peer.h"

namespace tarvik::desktop::meetings::screen {
namespace {

using testing::HasSubstr;

// The command run with `env` besides, on UTC time.
platform::Output invoke(const test_support::HttpPeer& peer, test_support::InvokeEnv env, std::string_view command,
                        std::string_view arguments) {
  // `env` is the function's own copy, so the append does not reach the caller. The zone is what
  // lets a test expect "+00:00" at the end of updated_at.
  env.emplace_back("TZ", "UTC");
  return test_support::invoke_command(TARVIK_INVOKE_PATH, peer.url(""), command, arguments, env);
}

TEST(MeetingsInvoke, ASignedOutListingPrintsTheSignInCard) {
  test_support::HttpPeer peer;
  const platform::Output run = invoke(peer, {}, "list_meetings", "{}");
  // A blocked calendar is an answer and not an error: the command exits with 0 and the card goes
  // to standard output.
  EXPECT_EQ(run.status.code, 0) << run.err.bytes;
  EXPECT_THAT(run.out.bytes,
              HasSubstr(R"({"meetings":[],"calendar_access":{"status":"blocked","label":"Sign in to Tarvik")"));
  // updated_at comes from the real clock here, so only its key and, in the next check, its offset
  // and the closing brace are matched.
  EXPECT_THAT(run.out.bytes, HasSubstr(R"("action_kind":"sign_in"},"sync_warning":null,"updated_at":")"));
  EXPECT_THAT(run.out.bytes, HasSubstr("+00:00\"}"));
  EXPECT_TRUE(peer.requests().empty());
}

TEST(MeetingsInvoke, ADisconnectedCalendarPrintsTheConnectCard) {
  test_support::HttpPeer peer;
  // The configurationError sent here has to come back as the card's detail, "no client".
  peer.on("GET", "/v1/connectors/google/status",
          test_support::reply_json(200, R"({"identity":"google-primary","clientConfigured":false,)"
                                        R"("configurationError":"no client","products":[]})"));
  const platform::Output run = invoke(peer, {{"TARVIK_ACCESS_TOKEN", "desk-token"}}, "list_meetings", "{}");
  EXPECT_EQ(run.status.code, 0) << run.err.bytes;
  EXPECT_THAT(run.out.bytes, HasSubstr(R"("calendar_access":{"status":"blocked","label":"Connect Google Calendar",)"
                                       R"("detail":"no client","action_label":"Connect Calendar",)"
                                       R"("action_kind":"connect_calendar"})"));
  std::size_t status_calls = 0;
  // Each comparison adds 0 or 1, so the sum is the number of status requests among whatever else
  // the peer was asked.
  for (const auto& request : peer.requests()) status_calls += request.path == "/v1/connectors/google/status";
  EXPECT_EQ(status_calls, 1u);
}

TEST(MeetingsInvoke, DeleteRefusesACalendarMeetingAndAMissingRecording) {
  test_support::HttpPeer peer;
  // The id's form is enough for this refusal: nothing is set up on the peer or on disk for it.
  const platform::Output calendar_row = invoke(peer, {{"TARVIK_ACCESS_TOKEN", "desk-token"}},
                                               "delete_local_meeting_recording",
                                               R"({"meetingId":"google-calendar-primary-ZXYx"})");
  EXPECT_EQ(calendar_row.status.code, 1);
  EXPECT_THAT(calendar_row.err.bytes, HasSubstr(R"("Only local recordings can be deleted from Meetings.")"));
  // A well-formed local id gets past the first refusal, and fails only because no recording has
  // it. Both refusals exit with 1 and print their text as a JSON string on standard error.
  const platform::Output missing =
      invoke(peer, {{"TARVIK_ACCESS_TOKEN", "desk-token"}}, "delete_local_meeting_recording",
             R"({"meetingId":"local-meeting-20250101100000-0f9e3d4c-1b2a-4c5d-8e7f-001122334455"})");
  EXPECT_EQ(missing.status.code, 1);
  EXPECT_THAT(missing.err.bytes, HasSubstr(R"("Local recording not found.")"));
  // Neither refusal may have touched the meeting's record. Requests to other paths are not ruled
  // out.
  for (const auto& request : peer.requests()) EXPECT_NE(request.path, "/v2/meetings/records");
}

}  // namespace
}  // namespace tarvik::desktop::meetings
