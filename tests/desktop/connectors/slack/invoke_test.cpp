// The Slack status end to end: tarvik-invoke started with the peer as its
// control plane, in both distributions.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "support/command_support.h"
#include "support/http_peer.h"

namespace tarvik::desktop::connectors::slack {
namespace {


// Leaves out both primary keys and adds one the reader does not know, so echoing this text would
// not pass: the program has to parse it and write it anew.
const std::string status_json =
    R"({"relayConfigured":false,"configurationError":"relay not set","tileState":"disconnected",)"
    R"("connectedWorkspaceCount":0,"workspaces":[],"unknown":1})";

class SlackInvoke : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = platform::TempDir::create();
    ASSERT_TRUE(made);
    home_.emplace(std::move(*made));
    peer_.on("GET", "/v1/connectors/slack/status", test_support::reply_json(200, status_json));
  }

  // Starts the built program as a separate process, with this test's home and the peer's URL given
  // to its environment.
  platform::Output invoke(std::vector<std::string> args) {
    return test_support::run_invoke(TARVIK_INVOKE_PATH, args, home_->path(),
                                    test_support::home_env(home_->path(), peer_.url("")));
  }

  test_support::HttpPeer peer_;
  std::optional<platform::TempDir> home_;
};

TEST_F(SlackInvoke, StatusPrintsTheStatusWithItsNulls) {
  auto out = invoke({"--distribution", "local-dev", "--wait-ready", "slack_connections_status"});
  EXPECT_EQ(out.status.code, 0) << out.err.bytes;
  // Absent keys come out as null, the unknown key is gone, and one line break ends the output.
  EXPECT_EQ(out.out.bytes,
            R"({"relayConfigured":false,"configurationError":"relay not set","tileState":"disconnected",)"
            R"("primaryAccountId":null,"primaryTeamName":null,"connectedWorkspaceCount":0,"workspaces":[]})"
            "\n");
  // Waiting for readiness adds no request of its own to the peer.
  const auto requests = peer_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v1/connectors/slack/status");
}

// The program refuses by itself: SetUp has scripted a good status, and the peer still sees no
// request.
TEST_F(SlackInvoke, EmployeeBuildsRefuseTheStatus) {
  auto out = invoke({"--distribution", "employee", "slack_connections_status"});
  EXPECT_EQ(out.status.code, 1);
  EXPECT_EQ(out.out.bytes, "");
  EXPECT_NE(out.err.bytes.find(R"("This connector management command is not enabled in employee desktop builds")"),
            std::string::npos)
      << out.err.bytes;
  EXPECT_TRUE(peer_.requests().empty());
}

}  // namespace
}  // namespace tarvik::desktop::connectors::slack
