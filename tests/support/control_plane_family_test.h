#pragma once
// The fixture of a control-plane family's command tests: the application's
// router over a signed-in state whose control plane is the peer (its base
// URL written with extra trailing slashes, which every call must drop).

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/distribution.h"
#include "desktop/commands/command_table.h"
#include "desktop/core/app_state.h"
#include "desktop/core/events.h"
#include "desktop/core/router.h"
#include "support/command_support.h"
#include "support/http_peer.h"

namespace tarvik::test_support {

class ControlPlaneFamilyTest : public ::testing::Test {
 protected:
  explicit ControlPlaneFamilyTest(std::string access_token = "desk-token")
      : access_token_(std::move(access_token)),
        state_("/out", DesktopDistribution::local_dev),
        router_(desktop::application_commands(), {state_, events_}) {}

  void SetUp() override {
    ASSERT_TRUE(state_.set_control_plane_base_url(peer_.url("/") + "//"));
    ASSERT_TRUE(state_.store_auth_session({.access_token = access_token_}));
  }
  void TearDown() override { router_.shut_down(); }

  desktop::CommandReply call(std::string_view name, std::string_view arguments = "{}") {
    return test_support::call(router_, name, args(arguments));
  }

  // What the one call of a command reached the peer with.
  PeerRequest sent(std::string_view name, std::string_view arguments) {
    const std::size_t before = peer_.requests().size();
    call(name, arguments);
    const auto requests = peer_.requests();
    EXPECT_EQ(requests.size(), before + 1) << name << " " << arguments;
    return requests.size() == before + 1 ? requests.back() : PeerRequest{};
  }

  std::string access_token_;
  HttpPeer peer_;
  desktop::RecordingEventSink events_;
  desktop::AppState state_;
  desktop::Router router_;
};

}  // namespace tarvik::test_support
