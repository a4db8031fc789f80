// Admin commands end to end: tarvik-invoke started with the peer as its
// control plane.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "admin_samples.h"
#include "support/command_support.h"
#include "support/http_peer.h"

namespace tarvik::desktop::console::admin::test {
namespace {

// Runs the real executable as a separate process, its path coming from a macro that the build must
// define. The peer's root URL stands in for the control plane, and exit status, output and error
// output come back together.
platform::Output invoke(const test_support::HttpPeer& peer, std::string_view command, std::string_view arguments) {
  return test_support::invoke_command(TARVIK_INVOKE_PATH, peer.url(""), command, arguments);
}

// The id "d/1" shows both views of a path: the peer's route is written with the slash decoded,
// while the recorded target keeps "d%2F1", which is what went over the wire.
TEST(AdminInvoke, RevokingADeviceSessionPrintsTheSession) {
  test_support::HttpPeer peer;
  peer.on("POST", "/v1/admin/device-sessions/d/1/revoke", test_support::reply_json(200, device_session_json));
  const platform::Output run =
      invoke(peer, "revoke_admin_device_session", R"({"deviceSessionId":"d/1","reason":"lost"})");
  EXPECT_EQ(run.status.code, 0) << run.err.bytes;
  EXPECT_EQ(run.out.bytes, device_session_json + "\n");
  const auto requests = peer.requests();
  // Fatal on a mismatch, because the lines below index the first request.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v1/admin/device-sessions/d%2F1/revoke");
  EXPECT_EQ(requests[0].body, R"({"reason":"lost","request_id":null})");
}

// The null answer for an unknown principal is a success for the process as well: exit code 0 and
// "null" on standard output.
TEST(AdminInvoke, AMissingPrincipalPrintsNull) {
  test_support::HttpPeer peer;
  peer.on("GET", "/v1/admin/principals/nobody", test_support::reply_json(404, R"({"error":"not found"})"));
  const platform::Output run = invoke(peer, "get_admin_principal", R"({"principalId":"nobody"})");
  EXPECT_EQ(run.status.code, 0) << run.err.bytes;
  EXPECT_EQ(run.out.bytes, "null\n");
}

// The route lies under /v2/chat, unlike the admin paths, and a 201 reply is accepted like a 200.
TEST(AdminInvoke, AChatReportGoesToTheChatApi) {
  test_support::HttpPeer peer;
  peer.on("POST", "/v2/chat/reports", test_support::reply_json(201, chat_report_json));
  const platform::Output run =
      invoke(peer, "create_chat_report", R"({"input":{"kind":"bug","sessionId":"s-1","description":"It said 3"}})");
  EXPECT_EQ(run.status.code, 0) << run.err.bytes;
  EXPECT_EQ(run.out.bytes, chat_report_json + "\n");
}

}  // namespace
}  // namespace tarvik::desktop::console::admin::test
