// Admin commands end to end: tarvik-invoke started with the peer as its
// control plane.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

#include "admin_samples.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/http_peer.h"

namespace tarvik::desktop::admin::test {
namespace {

using namespace std::chrono_literals;

// What one run left behind. The code stays -1 when nothing ran or the process ended without an
// exit code, so neither can pass for success.
struct Invoked {
  int code = -1;
  std::string out;
  std::string err;
};

Invoked invoke(const test_support::HttpPeer& peer, std::string_view command, std::string_view arguments) {
  auto home = platform::TempDir::create();
  EXPECT_TRUE(home);
  if (!home) return {};
  platform::Command run(TARVIK_INVOKE_PATH);
  // The child's environment is cleared before its two variables are set, so nothing in the
  // developer's own shell decides where it keeps data or which server it calls.
  run.args({"--distribution", "local-dev", "--wait-ready", std::string(command), std::string(arguments)})
      .env_clear()
      .current_dir(home->path())
      .env("TARVIK_HOME", (home->path() / "home").string())
      .env("TARVIK_CONTROL_PLANE_URL", peer.url(""));
  platform::RunOptions options;
  options.limits.timeout = 20s;
  auto out = run.run(options);
  EXPECT_TRUE(out) << out.error().message;
  if (!out) return {};
  return {out->status.code.value_or(-1), out->out.bytes, out->err.bytes};
}

TEST(AdminInvoke, RevokingADeviceSessionPrintsTheSession) {
  test_support::HttpPeer peer;
  peer.on("POST", "/v1/admin/device-sessions/d/1/revoke", test_support::reply_json(200, device_session_json));
  const Invoked run = invoke(peer, "revoke_admin_device_session", R"({"deviceSessionId":"d/1","reason":"lost"})");
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, device_session_json + "\n");
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The raw target is checked because the slash belongs to the id d/1: sent unescaped, it would
  // split the id into two path segments.
  EXPECT_EQ(requests[0].target, "/v1/admin/device-sessions/d%2F1/revoke");
  // The session id travels in the path alone, and a request id that the caller did not give is
  // sent as an explicit null.
  EXPECT_EQ(requests[0].body, R"({"reason":"lost","request_id":null})");
}

TEST(AdminInvoke, AMissingPrincipalPrintsNull) {
  test_support::HttpPeer peer;
  peer.on("GET", "/v1/admin/principals/nobody", test_support::reply_json(404, R"({"error":"not found"})"));
  const Invoked run = invoke(peer, "get_admin_principal", R"({"principalId":"nobody"})");
  // A 404 for a principal is an answer and not an error, so the run still ends with code 0.
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "null\n");
}

TEST(AdminInvoke, AChatReportGoesToTheChatApi) {
  test_support::HttpPeer peer;
  peer.on("POST", "/v2/chat/reports", test_support::reply_json(201, chat_report_json));
  const Invoked run =
      invoke(peer, "create_chat_report", R"({"input":{"kind":"bug","sessionId":"s-1","description":"It said 3"}})");
  // Status 201 counts as success here, as 200 does for the revocation.
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, chat_report_json + "\n");
}

}  // namespace
}  // namespace tarvik::desktop::admin::test
