/*
 * Checks AppState through its public calls: the base URL that is set once, paths that a drop or a
 * pick makes available for one use, the bootstrap status, chat subscriptions, the auth session,
 * the Google sign-in slot and the control-plane child process. Time comes from a ManualClock where
 * expiry matters, and WatchedTask shows from outside whether a background task was aborted. Where
 * a test needs a broken lock, AppStateTestAccess or a throwing clock breaks it, and the test then
 * expects an error text or a shutdown that still gets through. Several tests use real threads,
 * processes and short waits.
 */
#include "desktop/core/app_state.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "desktop/commands/command_table.h"
#include "desktop/core/router.h"
#include "platform/files.h"
#include "platform/runtime.h"

namespace tarvik::desktop {

// Breaks the locks that no public path can break, as a failed holder would.
struct AppStateTestAccess {
  // poison() is called through the held lock, so the next use of this field finds it broken. The
  // fields have separate locks, which lets a test break one and watch the rest of AppState carry
  // on.
  static void poison_bootstrap_status(AppState& s) { s.bootstrap_status_.lock()->poison(); }
  static void poison_chat_subscriptions(AppState& s) { s.chat_subscriptions_.lock()->poison(); }
  static void poison_google_auth(AppState& s) { s.google_auth_.lock()->poison(); }
  static void poison_auth_session(AppState& s) { s.auth_session_.lock()->poison(); }
};

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A monotonic clock the test moves by hand; it throws while `broken` is set,
// as a failure in the middle of an update would.
struct ManualClock {
  // Only differences from this starting value matter to the tests.
  platform::Clock::time_point now = platform::Clock::time_point(1000s);
  bool broken = false;
  // The returned function keeps a pointer to this object, so the clock must stay in place and
  // outlive the AppState that received it. In TrustedPaths it is a fixture member, while the state
  // is local to the test body and goes first.
  AppState::MonotonicClock function() {
    return [this] {
      if (broken) throw std::runtime_error("clock failed");
      return now;
    };
  }
};

// A task that runs until aborted and then reports that it saw the abort.
// It also ends when the test is over, so no pool thread is left waiting.
struct WatchedTask {
  // The tokens serve as one-shot events: the body cancels started and saw_abort to tell the test
  // something, and the test cancels release to let the body go. Copies share their state, which is
  // why the body can work on captured copies.
  platform::CancellationToken started;
  platform::CancellationToken saw_abort;
  platform::CancellationToken release;
  // A task that is never aborted would otherwise loop on after the test, as the stored one does
  // when the subscription lock is broken.
  ~WatchedTask() { release.cancel(); }
  // Returns once the body runs: a task aborted before it starts never runs.
  platform::TaskHandle<void> start() {
    // Captures the tokens by value and not this, so the body may still run for a moment after the
    // WatchedTask is gone.
    auto handle = platform::spawn([started = started, seen = saw_abort, release = release](
                                      const platform::CancellationToken& token) {
      started.cancel();
      // wait_for gives true once the token is cancelled and false after 5 ms, so release is looked
      // at about every 5 ms. Leaving through release skips saw_abort, so the end of a test is not
      // mistaken for an abort.
      while (!token.wait_for(5ms))
        if (release.is_cancelled()) return;
      seen.cancel();
    });
    EXPECT_TRUE(started.wait_for(5s));
    return handle;
  }
  // Returns as soon as the abort is seen; the 5 s are spent only when it never comes.
  bool aborted() const { return saw_abort.wait_for(5s); }
  // Takes the full 50 ms when the answer is true, because a missing abort can only be shown by
  // waiting for it.
  bool still_running() const { return !saw_abort.wait_for(50ms); }
};

// ---- control-plane base URL ------------------------------------------------------

TEST(ControlPlaneBaseUrl, FailsWithTheStartingTextUntilSet) {
  AppState state("/out", DesktopDistribution::local_dev);
  auto url = state.control_plane_base_url();
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().message, "Control plane is still starting up. Please wait...");
  EXPECT_EQ(url.error().message.size(), 50u);
}

TEST(ControlPlaneBaseUrl, StoresWithoutTrailingSlashes) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://cp.example.test", "https://cp.example.test"},
      {"https://cp.example.test/", "https://cp.example.test"},
      {"https://cp.example.test///", "https://cp.example.test"},
      {"http://127.0.0.1:8080/api//", "http://127.0.0.1:8080/api"},
  };
  for (const auto& [given, expected] : cases) {
    // Each case needs a new state, since a second URL would be refused.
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
  // The refusal is reported to the caller, and the first value stays as it was stored, without its
  // slash.
  const Status second = state.set_control_plane_base_url("https://second.example.test");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "control-plane base URL is already set");
  EXPECT_EQ(*state.control_plane_base_url(), "https://first.example.test");
}

// Eight threads offer different URLs at once. If the check for an empty field and the store were
// separate steps, two of them could both find it empty and both report success, and the count
// would exceed 1.
TEST(ControlPlaneBaseUrl, ConcurrentSettersStoreExactlyOne) {
  AppState state("/out", DesktopDistribution::local_dev);
  std::atomic<int> stored{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      if (state.set_control_plane_base_url("https://h" + std::to_string(i) + ".test")) ++stored;
    });
  // The count is complete only after the joins.
  for (auto& t : threads) t.join();
  EXPECT_EQ(stored.load(), 1);
  EXPECT_TRUE(state.control_plane_base_url());
}

// ---- trusted paths ------------------------------------------------------------------

class TrustedPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = platform::TempDir::create();
    // A fatal failure in SetUp keeps the test body from running, so no test works with an empty
    // dir_.
    ASSERT_TRUE(made);
    dir_.emplace(std::move(*made));
    file_ = fs::canonical(dir_->path()) / "report.pdf";
    ASSERT_TRUE(platform::write_file(file_, "x"));
    // The link resolves to file_, so a test can record a path under one name and take it under the
    // other. A match then depends on the resolved path and not on the spelling.
    link_ = dir_->path() / "link.pdf";
    fs::create_symlink(file_, link_);
  }

  std::optional<platform::TempDir> dir_;
  fs::path file_;
  fs::path link_;
  ManualClock clock_;
};

TEST_F(TrustedPaths, DroppedPathIsTakenOnceAsItsCanonicalPath) {
  AppState state("/out", DesktopDistribution::local_dev, clock_.function());
  // Recorded through the link and taken by the real path. The first take removes the entry, so the
  // second is refused although the clock has not moved.
  state.trust_chat_drop_paths({link_});
  auto taken = state.take_trusted_chat_drop_path(file_);
  ASSERT_TRUE(taken) << taken.error().message;
  EXPECT_EQ(*taken, file_);
  auto again = state.take_trusted_chat_drop_path(file_);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "dropped files must come from the current OS drag-and-drop event");
}

TEST_F(TrustedPaths, PickedPathIsTakenOnceAsItsCanonicalPath) {
  AppState state("/out", DesktopDistribution::local_dev, clock_.function());
  state.trust_knowledge_pick_path(file_);
  // The reverse of the drop test: recorded by the real path, taken through the link, and still
  // answered with the canonical path.
  auto taken = state.take_trusted_knowledge_pick_path(link_);
  ASSERT_TRUE(taken) << taken.error().message;
  EXPECT_EQ(*taken, file_);
  auto again = state.take_trusted_knowledge_pick_path(file_);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "choose the file via the Choose file dialog first");
}

TEST_F(TrustedPaths, DropsAndPicksAreSeparate) {
  AppState state("/out", DesktopDistribution::local_dev, clock_.function());
  state.trust_chat_drop_paths({file_});
  // The pick side knows nothing of the drop, and this refused take must not use up the dropped
  // entry.
  EXPECT_FALSE(state.take_trusted_knowledge_pick_path(file_));
  EXPECT_TRUE(state.take_trusted_chat_drop_path(file_));
}

struct ExpiryCase {
  // Becomes part of the test's name, so it must be unique in the list and hold only letters,
  // digits and underscores.
  const char* name;
  bool dropped;
  platform::Clock::duration wait;
  bool still_trusted;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const ExpiryCase& c, std::ostream* os) { *os << c.name; }

class TrustedPathExpiry : public TrustedPaths, public ::testing::WithParamInterface<ExpiryCase> {};

TEST_P(TrustedPathExpiry, ExpiresAtItsLifetime) {
  const ExpiryCase& c = GetParam();
  AppState state("/out", DesktopDistribution::local_dev, clock_.function());
  if (c.dropped)
    state.trust_chat_drop_paths({file_});
  else
    state.trust_knowledge_pick_path(file_);
  // Moves only the manual clock, so a lifetime of 600 s costs no real time.
  clock_.now += c.wait;
  auto taken = c.dropped ? state.take_trusted_chat_drop_path(file_) : state.take_trusted_knowledge_pick_path(file_);
  EXPECT_EQ(taken.has_value(), c.still_trusted);
}

// A drop lasts 30 s and a pick 600 s, with the end excluded: one nanosecond before it the path is
// still accepted, exactly at it no longer.
INSTANTIATE_TEST_SUITE_P(Cases, TrustedPathExpiry,
                         ::testing::Values(ExpiryCase{"dropped_just_before", true, 30s - 1ns, true},
                                           ExpiryCase{"dropped_at_expiry", true, 30s, false},
                                           ExpiryCase{"dropped_after", true, 31s, false},
                                           ExpiryCase{"picked_just_before", false, 600s - 1ns, true},
                                           ExpiryCase{"picked_at_expiry", false, 600s, false},
                                           ExpiryCase{"picked_after", false, 601s, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The clock starts at 1000 s, so the first entry would end at 1030 s. Recording again at 1020 s
// moves the end to 1050 s, and the take at 1040 s succeeds. The second call uses the link, so
// renewal goes by the resolved path as well.
TEST_F(TrustedPaths, TrustingAgainRenewsTheExpiry) {
  AppState state("/out", DesktopDistribution::local_dev, clock_.function());
  state.trust_chat_drop_paths({file_});
  clock_.now += 20s;
  state.trust_chat_drop_paths({link_});
  clock_.now += 20s;
  EXPECT_TRUE(state.take_trusted_chat_drop_path(file_));
}

TEST_F(TrustedPaths, UnresolvablePathsAreSkippedAndRefusedWithTheSystemReason) {
  AppState state("/out", DesktopDistribution::local_dev, clock_.function());
  const fs::path missing = dir_->path() / "missing.pdf";
  // The missing path comes first, which shows that it does not keep the paths after it from being
  // recorded.
  state.trust_chat_drop_paths({missing, file_});
  auto dropped = state.take_trusted_chat_drop_path(missing);
  ASSERT_FALSE(dropped);
  // Resolving comes before the lookup, so the text is the system's reason and not the one for a
  // file that was never dropped.
  EXPECT_EQ(dropped.error().message, "failed to resolve dropped file path: No such file or directory");
  EXPECT_TRUE(state.take_trusted_chat_drop_path(file_));
  auto picked = state.take_trusted_knowledge_pick_path(missing);
  ASSERT_FALSE(picked);
  EXPECT_EQ(picked.error().message, "failed to resolve picked file path: No such file or directory");
}

TEST_F(TrustedPaths, AFailureWhileHoldingTheLockBreaksItForTheRun) {
  AppState state("/out", DesktopDistribution::local_dev, clock_.function());
  state.trust_chat_drop_paths({file_});
  state.trust_knowledge_pick_path(file_);
  clock_.broken = true;
  // The clock throws while the lock is held. The exception does not reach the caller, or the test
  // would end here, but the lock stays broken afterwards.
  state.trust_chat_drop_paths({file_});
  state.trust_knowledge_pick_path(file_);
  // With the clock working again, the errors below can only come from the locks.
  clock_.broken = false;
  // The entries recorded before are out of reach too.
  auto dropped = state.take_trusted_chat_drop_path(file_);
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().message, "failed to lock trusted dropped file state");
  auto picked = state.take_trusted_knowledge_pick_path(file_);
  ASSERT_FALSE(picked);
  EXPECT_EQ(picked.error().message, "failed to lock picked file state");
}

// ---- bootstrap status -------------------------------------------------------------------

TEST(BootstrapStatusField, StartsPendingAndKeepsWhatIsSet) {
  AppState state("/out", DesktopDistribution::local_dev);
  auto initial = state.bootstrap_status();
  ASSERT_TRUE(initial);
  // Comparing the JSON text pins the names and order of the fields as well as their values,
  // including the null error.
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
  // A write does not mend the lock; it is refused with the same text as a read.
  EXPECT_EQ(state.set_bootstrap_status({}).error().message, "failed to lock bootstrap status");
}

TEST(BootstrapStatusField, GetBootstrapStatusRejectsWithTheLockText) {
  AppState state("/out", DesktopDistribution::local_dev);
  RecordingEventSink events;
  const Router router(application_commands(), {state, events});
  AppStateTestAccess::poison_bootstrap_status(state);
  std::optional<std::pair<bool, std::string>> reply;
  // dispatch returns true although the command fails: success or failure of the command arrives in
  // the callback's first argument.
  ASSERT_TRUE(router.dispatch("get_bootstrap_status", json::Value(json::Object{}),
                              [&](bool ok, std::string json) { reply.emplace(ok, std::move(json)); }));
  // There is no wait before this check, so the callback must have run by the time dispatch
  // returns.
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->first);
  // The reply is JSON, so the error text arrives as a quoted string.
  EXPECT_EQ(reply->second, R"("failed to lock bootstrap status")");
}

// ---- chat session subscriptions ----------------------------------------------------------

TEST(ChatSubscriptions, ReplacingAbortsTheDisplacedTaskOnly) {
  AppState state("/out", DesktopDistribution::local_dev);
  // Declared after state and therefore destroyed before it, so the bodies are released while the
  // state still exists.
  WatchedTask first, second, other;
  state.replace_chat_session_subscription("s1", first.start());
  state.replace_chat_session_subscription("s2", other.start());
  // Reuses the id "s1", which displaces first. The tasks under the new "s1" and under "s2" go on
  // until the shutdown aborts them.
  state.replace_chat_session_subscription("s1", second.start());
  EXPECT_TRUE(first.aborted());
  EXPECT_TRUE(second.still_running());
  EXPECT_TRUE(other.still_running());
  state.shutdown_managed_control_plane();
  EXPECT_TRUE(second.aborted());
  EXPECT_TRUE(other.aborted());
}

TEST(ChatSubscriptions, ShutDownWaitsForTheAbortedTasksButNotForever) {
  AppState state("/out", DesktopDistribution::local_dev);
  // One task needs 100 ms to wind down after its abort, one never heeds it.
  platform::CancellationToken slow_started, slow_done, lingering_started, release;
  state.replace_chat_session_subscription(
      "slow", platform::spawn([slow_started, slow_done](const platform::CancellationToken& token) {
        slow_started.cancel();
        token.wait_for(10s);
        // Stands for work after the abort. slow_done is set only if the body gets through it, so
        // finding it set after the shutdown proves that the shutdown waited.
        std::this_thread::sleep_for(100ms);
        slow_done.cancel();
      }));
  // This body takes no token, so an abort has no way to reach it; only release or its own 10 s
  // limit ends it.
  state.replace_chat_session_subscription("lingering", platform::spawn([lingering_started, release] {
    lingering_started.cancel();
    release.wait_for(10s);
  }));
  // Both bodies must be running first. A task aborted before its start never runs, and slow_done
  // would then stay unset.
  ASSERT_TRUE(slow_started.wait_for(5s) && lingering_started.wait_for(5s));
  const auto start = platform::Clock::now();
  state.shutdown_managed_control_plane();
  const auto took = platform::Clock::now() - start;
  // Lets the lingering body go now, so it does not hold a pool thread for the rest of its 10 s.
  release.cancel();
  EXPECT_TRUE(slow_done.is_cancelled());
  // The lingering task makes the shutdown use its whole waiting time. The lower bound allows 10 ms
  // for timer inaccuracy, the upper one 500 ms for a busy machine.
  EXPECT_GE(took, AppState::chat_stream_stop_wait - 10ms);
  EXPECT_LT(took, AppState::chat_stream_stop_wait + 500ms);
}

TEST(ChatSubscriptions, AbortRemovesOnlyThatSession) {
  AppState state("/out", DesktopDistribution::local_dev);
  WatchedTask s1, s2;
  state.replace_chat_session_subscription("s1", s1.start());
  state.replace_chat_session_subscription("s2", s2.start());
  // An id without a subscription is accepted and disturbs nothing.
  state.abort_chat_session_subscription("unknown");
  state.abort_chat_session_subscription("s1");
  EXPECT_TRUE(s1.aborted());
  EXPECT_TRUE(s2.still_running());
  state.shutdown_managed_control_plane();
  EXPECT_TRUE(s2.aborted());
}

TEST(ChatSubscriptions, BrokenLockAbortsTheGivenTaskInsteadOfStoringIt) {
  AppState state("/out", DesktopDistribution::local_dev);
  WatchedTask stored, given;
  state.replace_chat_session_subscription("s1", stored.start());
  AppStateTestAccess::poison_chat_subscriptions(state);
  // With the lock broken this task cannot be recorded, and nothing could abort it later, so it is
  // aborted on the spot.
  state.replace_chat_session_subscription("s2", given.start());
  EXPECT_TRUE(given.aborted());
  state.abort_chat_session_subscription("s1");
  state.shutdown_managed_control_plane();
  // The task stored before the break is out of reach for both calls above, which return without an
  // error. Its body ends only when the WatchedTask is destroyed.
  EXPECT_TRUE(stored.still_running());
}

// ---- desktop session and its refresh -------------------------------------------------------

using Outcome = DesktopAuthRefreshOutcome;

TEST(AuthSession, StartsSignedOutAndKeepsWhatIsStored) {
  AppState state("/out", DesktopDistribution::local_dev);
  EXPECT_EQ(state.auth_session_snapshot()->access_token, std::nullopt);
  ASSERT_TRUE(state.store_auth_session({.access_token = "token-1"}));
  EXPECT_EQ(state.auth_session_snapshot()->access_token, "token-1");
  // An empty session replaces the stored one as a whole, so the old token does not linger.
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
  // No refresher is installed, so the built-in refresh answers. The steps share one state, going
  // from signed out to a stored token to a broken lock, so their order matters.
  AppState state("/out", DesktopDistribution::employee);
  EXPECT_TRUE(std::holds_alternative<Outcome::SignedOut>(
      refresh_desktop_auth_session_with_outcome(state, std::nullopt, false).value));

  // No expiry is known, so the token is not due and the relay is not asked.
  ASSERT_TRUE(state.store_auth_session({.access_token = "stored"}));
  const Outcome outcome = refresh_desktop_auth_session_with_outcome(state, "stored", false);
  const auto* ready = std::get_if<Outcome::TokenReady>(&outcome.value);
  ASSERT_NE(ready, nullptr);
  EXPECT_EQ(ready->access_token, "stored");
  // Tells the caller that this is the token already held and not a new one.
  EXPECT_FALSE(ready->refreshed);
  // Forced, a session without a refresh token cannot be renewed.
  const Outcome forced = refresh_desktop_auth_session_with_outcome(state, "stored", true);
  ASSERT_TRUE(std::holds_alternative<Outcome::TerminalFailure>(forced.value));
  EXPECT_EQ(std::get<Outcome::TerminalFailure>(forced.value).message, "desktop session refresh token is missing");

  AppStateTestAccess::poison_auth_session(state);
  const Outcome broken = refresh_desktop_auth_session_with_outcome(state, std::nullopt, false);
  // A broken lock is reported as non-terminal, unlike the missing refresh token, so a caller can
  // tell the two apart by the alternative held and need not read the text.
  const auto* failure = std::get_if<Outcome::NonTerminalFailure>(&broken.value);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->message, "failed to lock auth session state");
}

TEST(AuthRefresh, InstalledRefresherAnswersWithItsArguments) {
  // Keeps the arguments it was given and answers with a fixed failure. The test can then see that
  // the arguments get through and that the outcome comes back unchanged.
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
  // The test keeps its own reference, so it can read the recorded arguments after the call.
  auto recording = std::make_shared<Recording>();
  state.install_auth_refresher(recording);
  const Outcome outcome = refresh_desktop_auth_session_with_outcome(state, "old", true);
  ASSERT_TRUE(std::holds_alternative<Outcome::TerminalFailure>(outcome.value));
  EXPECT_EQ(std::get<Outcome::TerminalFailure>(outcome.value).message, "desktop session refresh token expired");
  EXPECT_EQ(recording->seen_failed, "old");
  EXPECT_TRUE(recording->seen_force);
}

// ---- exit, flows, Google slot ---------------------------------------------------------------

TEST(ShutDown, RequestShutdownCancelsAndEmptiesTheGoogleSlot) {
  AppState state("/out", DesktopDistribution::local_dev);
  auto flow = state.start_google_auth("Google Workspace sign-in", true);
  ASSERT_TRUE(flow);
  state.request_shutdown();
  // The flow handed to the caller shares its token with the slot, so whoever waits on it learns of
  // the shutdown.
  EXPECT_TRUE(flow->cancel.is_cancelled());
  // The result has two layers: the outer one fails when the lock is broken, the inner one is empty
  // when no flow was held.
  EXPECT_EQ(*state.cancel_google_auth(), std::nullopt) << "the slot is empty";
  state.request_shutdown();  // an empty slot is fine
}

TEST(ShutDown, BrokenGoogleSlotDoesNotStopTheShutDown) {
  AppState state("/out", DesktopDistribution::local_dev);
  WatchedTask stream;
  state.replace_chat_session_subscription("s1", stream.start());
  AppStateTestAccess::poison_google_auth(state);
  // Meets the broken slot and returns normally, so the next step still gets to abort the chat
  // task. Only the direct cancel at the end reports the lock error.
  state.request_shutdown();
  state.shutdown_managed_control_plane();
  EXPECT_TRUE(stream.aborted());
  EXPECT_EQ(state.cancel_google_auth().error().message, "failed to lock Google auth state");
}

// ---- the local control-plane child ------------------------------------------------------------

platform::Child spawn_sleeper() {
  // The child gets a process group of its own, so signals to that group do not hit the test
  // process. The 30 s outlast the checks, yet a sleeper that was missed still ends by itself.
  auto child = platform::Command("sleep").arg("30").own_process_group().spawn();
  EXPECT_TRUE(child) << child.error().message;
  return std::move(*child);
}

TEST(ControlPlaneChild, ShutDownStopsItEvenWithABrokenSubscriptionLock) {
  AppState state("/out", DesktopDistribution::local_dev);
  platform::Child child = spawn_sleeper();
  // The pid is read now because the child is moved into the state on adoption.
  const pid_t pid = child.pid();
  ASSERT_TRUE(state.adopt_control_plane_child(std::move(child)));
  // Empty here means that the child is still running.
  EXPECT_EQ(*state.control_plane_child_exit(), std::nullopt);
  // The shutdown also has to deal with the subscriptions; being unable to lock them must not keep
  // it from stopping the child.
  AppStateTestAccess::poison_chat_subscriptions(state);
  state.mark_exiting();
  state.shutdown_managed_control_plane();
  // Signal 0 sends nothing and only asks whether the process exists. A child that has ended but
  // was not waited for would still be found, so the failure shows that it was reaped too.
  EXPECT_NE(::kill(pid, 0), 0) << "stopped and reaped";
  EXPECT_EQ(*state.control_plane_child_exit(), std::nullopt) << "no child is held any more";
}

TEST(ControlPlaneChild, WhatItStartedIsStoppedAfterItHasEnded) {
  AppState state("/out", DesktopDistribution::local_dev);
  // The control plane leaves a process of its group behind and ends.
  auto child = platform::Command("sh").args({"-c", "sleep 30 & exit 0"}).own_process_group().spawn();
  ASSERT_TRUE(child) << child.error().message;
  // The leader of a new group lends it its pid as the group id, so this number still names the
  // group once the shell is gone.
  const pid_t group = child->pid();
  ASSERT_TRUE(state.adopt_control_plane_child(std::move(*child)));
  // Polls for at most 500 times 10 ms, about 5 s, until the shell itself is reported as ended.
  for (int i = 0; i < 500 && !*state.control_plane_child_exit(); ++i) std::this_thread::sleep_for(10ms);
  // Without this check the last one could pass although the shutdown had stopped nothing.
  ASSERT_EQ(::killpg(group, 0), 0) << "the sleep is still there";
  state.mark_exiting();
  state.shutdown_managed_control_plane();
  EXPECT_NE(::killpg(group, 0), 0) << "nothing of the group is left";
}

TEST(ControlPlaneChild, OneAdoptedDuringTheExitIsStoppedAtOnce) {
  AppState state("/out", DesktopDistribution::local_dev);
  state.mark_exiting();
  // The shutdown is over before the child arrives, so no later step would stop it. Adoption has to
  // do that itself and refuse the child.
  state.shutdown_managed_control_plane();
  platform::Child child = spawn_sleeper();
  const pid_t pid = child.pid();
  const auto start = std::chrono::steady_clock::now();
  auto adopted = state.adopt_control_plane_child(std::move(child));
  ASSERT_FALSE(adopted);
  EXPECT_EQ(adopted.error().message, "the application is exiting");
  // The sleeper would run for 30 s, so an end within 1 s cannot be its own.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST(ControlPlaneChild, ReportsHowItEnded) {
  AppState state("/out", DesktopDistribution::local_dev);
  auto child = platform::Command("sh").args({"-c", "exit 4"}).own_process_group().spawn();
  ASSERT_TRUE(child);
  ASSERT_TRUE(state.adopt_control_plane_child(std::move(*child)));
  std::optional<platform::ExitStatus> ended;
  for (int i = 0; i < 500 && !ended; ++i) {
    // Stays empty while the shell runs and holds the exit status once it has ended; the loop gives
    // up after about 5 s.
    ended = *state.control_plane_child_exit();
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->code, 4);
}

TEST(ShutDown, ExitFlagAndFlowIds) {
  AppState state("/out", DesktopDistribution::local_dev);
  EXPECT_FALSE(state.is_exiting());
  EXPECT_FALSE(state.exit_token().is_cancelled());
  state.mark_exiting();
  EXPECT_TRUE(state.is_exiting());
  EXPECT_TRUE(state.exit_token().is_cancelled()) << "waits that must end at exit are woken";
  // Flow ids count up from 1 within a state. A flow can be started after mark_exiting, and a
  // second one while the first still holds the slot.
  EXPECT_EQ(state.start_google_auth("first", true)->flow_id, 1u);
  EXPECT_EQ(state.start_google_auth("second", true)->flow_id, 2u);
}

}  // namespace
}  // namespace tarvik::desktop
