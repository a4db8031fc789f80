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

#include "desktop/core/app_state.h"
#include "desktop/core/auth_session.h"
#include "desktop/core/router.h"
#include "platform/log.h"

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
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<Sink>()) {
    previous_ = platform::log::set_sink(sink_);
    platform::log::set_filter(platform::log::Filter::parse("warn"));
  }
  ~LogCapture() {
    platform::log::set_sink(previous_);
    platform::log::set_filter(platform::log::Filter());
  }
  std::vector<std::string> lines() const { return sink_->lines(); }

 private:
  class Sink final : public platform::log::Sink {
   public:
    void write(std::string_view line) noexcept override {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    }
    std::vector<std::string> lines() const {
      std::lock_guard lock(mutex_);
      return lines_;
    }

   private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
  };

  std::shared_ptr<Sink> sink_;
  std::shared_ptr<platform::log::Sink> previous_;
};

// Dispatches a call and waits for its answer.
inline CommandReply call(const Router& router, std::string_view name, json::Value args = json::Value(json::Object{})) {
  auto answer = std::make_shared<std::promise<CommandReply>>();
  auto future = answer->get_future();
  const bool found = router.dispatch(name, std::move(args), [answer](bool ok, std::string json) {
    answer->set_value({ok, std::move(json)});
  });
  EXPECT_TRUE(found) << name;
  if (!found) return {};
  EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  return future.get();
}

}  // namespace test
}  // namespace tarvik::desktop
