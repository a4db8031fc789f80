#pragma once
// What the Meetings tests share: a refresher that answers a script of
// outcomes, and a signed-in state whose control plane is a local peer.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/core/app/app_state.h"
#include "desktop/core/app/auth_session.h"
#include "support/http_peer.h"

namespace tarvik::desktop::meetings::screen::test {

using Outcome = DesktopAuthRefreshOutcome;

inline Outcome token_ready(std::string token = "desk-token", bool refreshed = false) {
  return Outcome::TokenReady{.access_token = std::move(token), .refreshed = refreshed};
}

// Answers the refreshes with the outcomes in order, the last one again once
// they run out, and keeps each call's arguments.
class ScriptedRefreshes final : public DesktopAuthRefresher {
 public:
  struct Call {
    std::optional<std::string> failed_access_token;
    bool force = false;
  };

  explicit ScriptedRefreshes(std::vector<Outcome> outcomes) : outcomes_(std::move(outcomes)) {}

  Outcome refresh(AppState&, const std::optional<std::string>& failed, bool force) override {
    std::lock_guard lock(mutex_);
    calls_.push_back({failed, force});
    const std::size_t index = std::min(calls_.size() - 1, outcomes_.size() - 1);
    return outcomes_[index];
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Outcome> outcomes_;
  std::vector<Call> calls_;
};

// A signed-in state with the peer as its control plane.
struct SignedInState {
  explicit SignedInState(std::vector<Outcome> outcomes = {token_ready()})
      : refreshes(std::make_shared<ScriptedRefreshes>(std::move(outcomes))) {
    EXPECT_TRUE(state.set_control_plane_base_url(control_plane.url("/")));
    EXPECT_TRUE(state.store_auth_session({.access_token = "desk-token"}));
    state.install_auth_refresher(refreshes);
  }

  test_support::HttpPeer control_plane;
  AppState state{"/out", DesktopDistribution::employee};
  std::shared_ptr<ScriptedRefreshes> refreshes;
};

}  // namespace tarvik::desktop::meetings::screen::test
