// list_meetings and delete_local_meeting_recording end to end: tarvik-invoke
// started with the peer as its control plane.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "support/http_peer.h"

namespace tarvik::desktop::meetings {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

// What is left of a finished process. A code of -1 stands for no exit code, so it cannot be
// mistaken for the 0 or 1 the tests expect.
struct Invoked {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs the program once in a new temporary home with a cleared environment, so no sign-in or
// recording from the machine running the tests can leak in. The peer's URL is the control plane it
// is given.
Invoked invoke(const test_support::HttpPeer& peer, const std::vector<std::string>& env, std::string command,
               std::string arguments) {
  auto home = platform::TempDir::create();
  EXPECT_TRUE(home);
  platform::Command program(TARVIK_INVOKE_PATH);
  program.args({"--distribution", "local-dev", "--wait-ready", std::move(command), std::move(arguments)})
      .env_clear()
      .current_dir(home->path())
      .env("TARVIK_HOME", (home->path() / "home").string())
      .env("TARVIK_CONTROL_PLANE_URL", peer.url(""))
      .env("TZ", "UTC");
  // The list is flat, name then value. The bound i + 1 skips a last name without a value and makes
  // an empty list add nothing.
  for (std::size_t i = 0; i + 1 < env.size(); i += 2) program.env(env[i], env[i + 1]);
  platform::RunOptions options;
  // Limits the run, so a program that hangs ends the wait after 20 seconds.
  options.limits.timeout = 20s;
  auto out = program.run(options);
  EXPECT_TRUE(out) << out.error().message;
  if (!out) return {};
  // A process ended by a signal has no exit code and is reported as -1.
  return {out->status.code.value_or(-1), out->out.bytes, out->err.bytes};
}

// No access token is passed. Being signed out is a normal answer with exit code 0, not an error.
TEST(MeetingsInvoke, ASignedOutListingPrintsTheSignInCard) {
  test_support::HttpPeer peer;
  const Invoked run = invoke(peer, {}, "list_meetings", "{}");
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr(R"({"meetings":[],"calendar_access":{"status":"blocked","label":"Sign in to Tarvik")"));
  EXPECT_THAT(run.out, HasSubstr(R"("action_kind":"sign_in"},"sync_warning":null,"updated_at":")"));
  EXPECT_THAT(run.out, HasSubstr("+00:00\"}"));
  // Without a token the control plane is not contacted at all.
  EXPECT_TRUE(peer.requests().empty());
}

// The peer reports a connector without a configured client, and its configurationError text
// becomes the detail of the card.
TEST(MeetingsInvoke, ADisconnectedCalendarPrintsTheConnectCard) {
  test_support::HttpPeer peer;
  peer.on("GET", "/v1/connectors/google/status",
          test_support::reply_json(200, R"({"identity":"google-primary","clientConfigured":false,)"
                                        R"("configurationError":"no client","products":[]})"));
  const Invoked run = invoke(peer, {"TARVIK_ACCESS_TOKEN", "desk-token"}, "list_meetings", "{}");
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr(R"("calendar_access":{"status":"blocked","label":"Connect Google Calendar",)"
                                 R"("detail":"no client","action_label":"Connect Calendar",)"
                                 R"("action_kind":"connect_calendar"})"));
  std::size_t status_calls = 0;
  // Adds up the comparisons, true counting as 1, so one listing must ask for the status exactly
  // once.
  for (const auto& request : peer.requests()) status_calls += request.path == "/v1/connectors/google/status";
  EXPECT_EQ(status_calls, 1u);
}

// Two refusals with different reasons: the first id belongs to a calendar row, the second has the
// form of a local recording that the new home does not contain. Both exit with 1 and explain
// themselves on the error stream.
TEST(MeetingsInvoke, DeleteRefusesACalendarMeetingAndAMissingRecording) {
  test_support::HttpPeer peer;
  const Invoked calendar_row = invoke(peer, {"TARVIK_ACCESS_TOKEN", "desk-token"}, "delete_local_meeting_recording",
                                      R"({"meetingId":"google-calendar-primary-ZXYx"})");
  EXPECT_EQ(calendar_row.code, 1);
  EXPECT_THAT(calendar_row.err, HasSubstr(R"("Only local recordings can be deleted from Meetings.")"));
  const Invoked missing =
      invoke(peer, {"TARVIK_ACCESS_TOKEN", "desk-token"}, "delete_local_meeting_recording",
             R"({"meetingId":"local-meeting-20250101100000-0f9e3d4c-1b2a-4c5d-8e7f-001122334455"})");
  EXPECT_EQ(missing.code, 1);
  EXPECT_THAT(missing.err, HasSubstr(R"("Local recording not found.")"));
  // Other requests are allowed; only the records path must stay untouched by a refused deletion.
  for (const auto& request : peer.requests()) EXPECT_NE(request.path, "/v2/meetings/records");
}

}  // namespace
}  // namespace tarvik::desktop::meetings
