#pragma once
// The chat tests' setting: the peer as the control plane (its base URL given
// with a trailing "/"), the application state and router, recorded events,
// and the warnings logged meanwhile.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "desktop/commands/command_table.h"
#include "desktop/control_plane/fixtures.h"
#include "desktop/core/app_state.h"
#include "desktop/core/events.h"
#include "desktop/core/router.h"
#include "json/json.h"
#include "support/http_peer.h"

namespace tarvik::desktop::chat::test {

using namespace std::chrono_literals;

// A JSON object from its text, for command arguments.
inline json::Value args(std::string_view text) {
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? std::move(*parsed) : json::Value(json::Object{});
}

using test_support::eventually;

class ChatFixture : public ::testing::Test {
 protected:
  explicit ChatFixture(DesktopDistribution distribution = DesktopDistribution::local_dev)
      : state_("/out", distribution), router_(application_commands(), {state_, events_}) {}

  void SetUp() override {
    ASSERT_TRUE(state_.set_control_plane_base_url(peer_.url("/") + "/"));
    ASSERT_TRUE(state_.store_auth_session({.access_token = "desk-token"}));
  }
  // The stream tasks end before the state and the peer go.
  void TearDown() override { router_.shut_down(); }

  CommandReply call(std::string_view name, std::string_view arguments = "{}") {
    return desktop::test::call(router_, name, args(arguments));
  }

  std::vector<std::string> payloads(std::string_view event = "chat-patch") const {
    std::vector<std::string> found;
    for (const auto& recorded : events_.events())
      if (recorded.event == event) found.push_back(recorded.payload_json);
    return found;
  }

  bool logged(std::string_view message) const {
    const auto lines = logs_.lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(message) != std::string::npos;
    });
  }

  test_support::HttpPeer peer_;
  desktop::test::LogCapture logs_;
  RecordingEventSink events_;
  AppState state_;
  Router router_;
};

}  // namespace tarvik::desktop::chat::test
