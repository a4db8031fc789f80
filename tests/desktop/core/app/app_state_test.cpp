#include "desktop/core/app/app_state.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "desktop/app/commands/command_table.h"
#include "desktop/core/app/router.h"
#include "platform/files.h"
#include "platform/runtime.h"

namespace tarvik::desktop {

// Breaks the locks that no public path can break, as a failed holder would.
struct AppStateTestAccess {
  static void poison_bootstrap_status(AppState& s) { s.bootstrap_status_.lock()->poison(); }
  static void poison_auth_session(AppState& s) { s.auth_session_.lock()->poison(); }
};

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- control-plane base URL ------------------------------------------------------

TEST(ControlPlaneBaseUrl, FailsWithTheStartingTextUntilSet) {
  AppState state("/out", DesktopDistribution::local_dev);
  auto url = state.control_plane_base_url();
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().message, "Control plane is still starting up. Please wait...");
  EXPECT_EQ(url.error().message.size(), 50u);
}

TEST(ControlPlaneBaseUrl, AfterAFailedStartFailsWithItsReason) {
  AppState state("/out", DesktopDistribution::local_dev);
  BootstrapStatus status;
  status.phase = "waiting";
  ASSERT_TRUE(state.set_bootstrap_status(status));
  EXPECT_EQ(state.control_plane_base_url().error().message, control_plane_starting_text) << "progress is no failure";
  status.failed = true;
  status.error = "The local control plane exited.";
  status.phase = "failed";
  ASSERT_TRUE(state.set_bootstrap_status(status));
  EXPECT_EQ(state.control_plane_base_url().error().message, "The local control plane exited.");
}

TEST(ControlPlaneBaseUrl, StoresWithoutTrailingSlashes) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://cp.example.test", "https://cp.example.test"},
      {"https://cp.example.test/", "https://cp.example.test"},
      {"https://cp.example.test///", "https://cp.example.test"},
      {"http://127.0.0.1:8080/api//", "http://127.0.0.1:8080/api"},
  };
  for (const auto& [given, expected] : cases) {
    AppState state("/out", DesktopDistribution::local_dev);
    ASSERT_TRUE(state.set_control_plane_base_url(given)) << given;
    auto url = state.control_plane_base_url();
    ASSERT_TRUE(url) << given;
    EXPECT_EQ(*url, expected) << given;
  }
}

TEST(ControlPlaneBaseUrl, IsSetOnceAndKeepsTheFirstValue) {
  AppState state("/out", DesktopDistribution::local_dev);
  ASSERT_TRUE(state.set_control_plane_base_url("https://first.example.test/"));
  const Status second = state.set_control_plane_base_url("https://second.example.test");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "control-plane base URL is already set");
  EXPECT_EQ(*state.control_plane_base_url(), "https://first.example.test");
}

TEST(ControlPlaneBaseUrl, ConcurrentSettersStoreExactlyOne) {
  AppState state("/out", DesktopDistribution::local_dev);
  std::atomic<int> stored{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      if (state.set_control_plane_base_url("https://h" + std::to_string(i) + ".test")) ++stored;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(stored.load(), 1);
  EXPECT_TRUE(state.control_plane_base_url());
}

// ---- bootstrap status -------------------------------------------------------------------

TEST(BootstrapStatusField, StartsPendingAndKeepsWhatIsSet) {
  AppState state("/out", DesktopDistribution::local_dev);
  auto initial = state.bootstrap_status();
  ASSERT_TRUE(initial);
  EXPECT_EQ(json::to_string(*initial),
            R"({"ready":false,"failed":false,"error":null,"phase":"starting","message":"Starting the control plane."})");
  BootstrapStatus failed;
  failed.failed = true;
  failed.error = "It broke.";
  ASSERT_TRUE(state.set_bootstrap_status(failed));
  EXPECT_EQ(*state.bootstrap_status(), failed);
}

TEST(BootstrapStatusField, BrokenLockGivesItsText) {
  AppState state("/out", DesktopDistribution::local_dev);
  AppStateTestAccess::poison_bootstrap_status(state);
  auto status = state.bootstrap_status();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "failed to lock bootstrap status");
  EXPECT_EQ(state.set_bootstrap_status({}).error().message, "failed to lock bootstrap status");
}

TEST(BootstrapStatusField, GetBootstrapStatusRejectsWithTheLockText) {
  AppState state("/out", DesktopDistribution::local_dev);
  RecordingEventSink events;
  const Router router(application_commands(), {state, events});
  AppStateTestAccess::poison_bootstrap_status(state);
  std::optional<std::pair<bool, std::string>> reply;
  ASSERT_TRUE(router.dispatch("get_bootstrap_status", json::Value(json::Object{}),
                              [&](bool ok, std::string json) { reply.emplace(ok, std::move(json)); }));
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->first);
  EXPECT_EQ(reply->second, R"("failed to lock bootstrap status")");
}

// ---- desktop session and its refresh -------------------------------------------------------

using Outcome = DesktopAuthRefreshOutcome;

TEST(AuthSession, StartsSignedOutAndKeepsWhatIsStored) {
  AppState state("/out", DesktopDistribution::local_dev);
  EXPECT_EQ(state.auth_session_snapshot()->access_token, std::nullopt);
  ASSERT_TRUE(state.store_auth_session({.access_token = "token-1"}));
  EXPECT_EQ(state.auth_session_snapshot()->access_token, "token-1");
  ASSERT_TRUE(state.store_auth_session({}));
  EXPECT_EQ(state.auth_session_snapshot()->access_token, std::nullopt);
}

TEST(AuthSession, BrokenLockRefusesEveryUse) {
  AppState state("/out", DesktopDistribution::local_dev);
  AppStateTestAccess::poison_auth_session(state);
  EXPECT_EQ(state.auth_session_snapshot().error().message, "failed to lock auth session state");
  EXPECT_EQ(state.store_auth_session({.access_token = "t"}).error().message, "failed to lock auth session state");
}

TEST(AuthRefresh, BuiltInRefreshHandsOutAStoredTokenThatIsNotDue) {
  AppState state("/out", DesktopDistribution::employee);
  EXPECT_TRUE(std::holds_alternative<Outcome::SignedOut>(
      refresh_desktop_auth_session_with_outcome(state, std::nullopt, false).value));

  // No expiry is known, so the token is not due and the relay is not asked.
  ASSERT_TRUE(state.store_auth_session({.access_token = "stored"}));
  const Outcome outcome = refresh_desktop_auth_session_with_outcome(state, "stored", false);
  const auto* ready = std::get_if<Outcome::TokenReady>(&outcome.value);
  ASSERT_NE(ready, nullptr);
  EXPECT_EQ(ready->access_token, "stored");
  EXPECT_FALSE(ready->refreshed);
  // Forced, a session without a refresh token cannot be renewed.
  const Outcome forced = refresh_desktop_auth_session_with_outcome(state, "stored", true);
  ASSERT_TRUE(std::holds_alternative<Outcome::TerminalFailure>(forced.value));
  EXPECT_EQ(std::get<Outcome::TerminalFailure>(forced.value).message, "desktop session refresh token is missing");

  AppStateTestAccess::poison_auth_session(state);
  const Outcome broken = refresh_desktop_auth_session_with_outcome(state, std::nullopt, false);
  const auto* failure = std::get_if<Outcome::NonTerminalFailure>(&broken.value);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->message, "failed to lock auth session state");
}

TEST(AuthRefresh, InstalledRefresherAnswersWithItsArguments) {
  struct Recording final : DesktopAuthRefresher {
    Outcome refresh(AppState&, const std::optional<std::string>& failed, bool force) override {
      seen_failed = failed;
      seen_force = force;
      return Outcome::TerminalFailure{"desktop session refresh token expired"};
    }
    std::optional<std::string> seen_failed;
    bool seen_force = false;
  };
  AppState state("/out", DesktopDistribution::local_dev);
  auto recording = std::make_shared<Recording>();
  state.install_auth_refresher(recording);
  const Outcome outcome = refresh_desktop_auth_session_with_outcome(state, "old", true);
  ASSERT_TRUE(std::holds_alternative<Outcome::TerminalFailure>(outcome.value));
  EXPECT_EQ(std::get<Outcome::TerminalFailure>(outcome.value).message, "desktop session refresh token expired");
  EXPECT_EQ(recording->seen_failed, "old");
  EXPECT_TRUE(recording->seen_force);
}

TEST(ShutDown, ExitFlag) {
  AppState state("/out", DesktopDistribution::local_dev);
  EXPECT_FALSE(state.is_exiting());
  EXPECT_FALSE(state.exit_token().is_cancelled());
  state.mark_exiting();
  EXPECT_TRUE(state.is_exiting());
  EXPECT_TRUE(state.exit_token().is_cancelled()) << "waits that must end at exit are woken";
}

}  // namespace
}  // namespace tarvik::desktop
