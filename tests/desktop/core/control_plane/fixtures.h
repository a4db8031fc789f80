#pragma once
// What the control-plane tests share: a refresher that answers as told, the
// broken session lock, a log sink that keeps its lines, and router calls.

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/core/app/app_state.h"
#include "desktop/core/app/auth_session.h"
#include "desktop/core/app/router.h"
#include "platform/log.h"
#include "support/command_support.h"

namespace tarvik::desktop {

// Breaks the session lock, as a holder that failed would.
struct AppStateTestAccess {
  static void poison_auth_session(AppState& s) { s.auth_session_.lock()->poison(); }
};

namespace test {

// Answers every refresh with one outcome and counts the calls.
class ScriptedRefresher final : public DesktopAuthRefresher {
 public:
  explicit ScriptedRefresher(DesktopAuthRefreshOutcome outcome) : outcome_(std::move(outcome)) {}

  DesktopAuthRefreshOutcome refresh(AppState&, const std::optional<std::string>& failed, bool force) override {
    std::lock_guard lock(mutex_);
    ++calls_;
    last_failed_ = failed;
    last_force_ = force;
    return outcome_;
  }

  int calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The arguments of the last call: (failed token, force).
  std::pair<std::optional<std::string>, bool> last_arguments() const {
    std::lock_guard lock(mutex_);
    return {last_failed_, last_force_};
  }

 private:
  mutable std::mutex mutex_;
  DesktopAuthRefreshOutcome outcome_;
  int calls_ = 0;
  std::optional<std::string> last_failed_;
  bool last_force_ = false;
};

// Keeps the log lines written while it lives, at warning level and above.
struct LogCapture : test_support::LogCapture {
  LogCapture() : test_support::LogCapture("warn") {}
};

using test_support::call;

}  // namespace test
}  // namespace tarvik::desktop
