#pragma once
// The fixture of a control-plane family's command tests: the application's
// router over a signed-in state whose control plane is the peer (its base
// URL written with extra trailing slashes, which every call must drop).
// ControlPlaneFamilyTest runs in the local-dev build; ControlPlaneFamilyParamTest
// in the distribution that is the test's parameter.

#include <gtest/gtest.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/distribution.h"
#include "desktop/app/commands/command_table.h"
#include "desktop/core/app/app_state.h"
#include "desktop/core/app/events.h"
#include "desktop/core/app/router.h"
#include "json/json.h"
#include "support/command_support.h"
#include "support/http_peer.h"

namespace tarvik::test_support {

// A command whose control-plane reply fails it, and the text it fails with.
struct FailureCase {
  std::string_view command;
  std::string_view arguments;
  std::string_view method;
  std::string_view path;
  Reply reply;
  std::string_view text;
};

// A call and the target (path and query) its one request goes to.
struct TargetCase {
  std::string_view command;
  std::string_view arguments;
  std::string_view target;
};

// A command refused before any request, and the text it is refused with.
struct RefusalCase {
  std::string_view command;
  std::string arguments;
  std::string_view text;
};

template <class GtestBase>
class ControlPlaneFamilyFixture : public GtestBase {
 protected:
  // The router serves `families`, by default the application's.
  explicit ControlPlaneFamilyFixture(std::string access_token = "desk-token",
                                     std::vector<desktop::CommandFamily> families = desktop::application_commands())
      : access_token_(std::move(access_token)),
        state_("/out", distribution()),
        router_(std::move(families), {state_, events_}) {}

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

  // Each case's call sends its one request to its target.
  void expect_targets(std::span<const TargetCase> cases) {
    for (const TargetCase& c : cases) EXPECT_EQ(sent(c.command, c.arguments).target, c.target) << c.arguments;
  }

  // Each case's reply served on its route fails its command with its text,
  // after the one request: a failed call is not retried.
  void expect_failures(std::span<const FailureCase> cases) {
    for (const FailureCase& c : cases) {
      peer_.on(std::string(c.method), std::string(c.path), c.reply);
      const std::size_t before = peer_.requests().size();
      const desktop::CommandReply reply = call(c.command, c.arguments);
      EXPECT_FALSE(reply.ok) << c.command;
      EXPECT_EQ(reply.json, json::to_string(std::string(c.text))) << c.command;
      EXPECT_EQ(peer_.requests().size(), before + 1) << "nothing retried: " << c.command;
    }
  }

  // Each case's call is refused with its text, and none reaches the peer.
  void expect_refusals(std::span<const RefusalCase> cases) {
    const std::size_t before = peer_.requests().size();
    for (const RefusalCase& c : cases) {
      const desktop::CommandReply reply = call(c.command, c.arguments);
      EXPECT_FALSE(reply.ok) << c.command << " " << c.arguments;
      EXPECT_EQ(reply.json, json::to_string(std::string(c.text))) << c.command << " " << c.arguments;
    }
    EXPECT_EQ(peer_.requests().size(), before) << "a refused call reached the peer";
  }

  // The test's parameter where it has one, else local-dev. Only the gtest
  // base is read, which is built before the members.
  DesktopDistribution distribution() const {
    if constexpr (std::is_base_of_v<::testing::WithParamInterface<DesktopDistribution>, GtestBase>)
      return this->GetParam();
    else
      return DesktopDistribution::local_dev;
  }

  std::string access_token_;
  HttpPeer peer_;
  desktop::RecordingEventSink events_;
  desktop::AppState state_;
  desktop::Router router_;
};

using ControlPlaneFamilyTest = ControlPlaneFamilyFixture<::testing::Test>;
using ControlPlaneFamilyParamTest = ControlPlaneFamilyFixture<::testing::TestWithParam<DesktopDistribution>>;

}  // namespace tarvik::test_support
