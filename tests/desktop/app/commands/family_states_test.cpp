// The states that command families keep across calls, and their shut-down
// steps: trusted paths, chat streams, the Google slot, the launched control
// plane.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "desktop/chat/commands/streams.h"
#include "desktop/app/commands/command_table.h"
#include "desktop/core/app/router.h"
#include "desktop/auth/google_auth/google_auth_slot.h"
#include "desktop/app/local_runtime/managed_control_plane.h"
#include "desktop/core/trusted_paths/trusted_paths.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/runtime.h"

namespace tarvik::desktop {

// Breaks the locks that no public path can break, as a failed holder would.
struct FamilyTestAccess {
  // The guard lives for this one statement. Later calls therefore find a lock that is free but
  // broken, and do not block on it.
  static void poison(chat::ChatStreams& s) { s.tasks_.lock()->poison(); }
  static void poison(GoogleAuthSlot& s) { s.slot_.lock()->poison(); }
};

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A monotonic clock the test moves by hand; it throws while `broken` is set,
// as a failure in the middle of an update would.
struct ManualClock {
  platform::Clock::time_point now = platform::Clock::time_point(1000s);
  bool broken = false;
  // The function reads through this, so changes to now and broken reach code that already holds
  // it. The clock must outlive that code; in the fixture it does, as each state is local to a test
  // body.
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
  platform::CancellationToken started;
  platform::CancellationToken saw_abort;
  platform::CancellationToken release;
  ~WatchedTask() { release.cancel(); }
  // Returns once the body runs: a task aborted before it starts never runs.
  platform::TaskHandle<void> start() {
    // The body gets copies of the tokens and not this, so it may still be running while the object
    // is destroyed.
    auto handle = platform::spawn([started = started, seen = saw_abort, release = release](
                                      const platform::CancellationToken& token) {
      started.cancel();
      // The wait returns true on an abort, which ends the loop and reaches the cancel of seen. A
      // release returns from inside the loop instead, so the end of a test is never recorded as an
      // abort.
      while (!token.wait_for(5ms))
        if (release.is_cancelled()) return;
      seen.cancel();
    });
    EXPECT_TRUE(started.wait_for(5s));
    return handle;
  }
  // Returns as soon as the abort is seen, and waits the full 5 s only when the test is about to
  // fail.
  bool aborted() const { return saw_abort.wait_for(5s); }
  // Takes its whole 50 ms when it holds. It shows that no abort arrived in that time, so call it
  // after the step that might have caused one.
  bool still_running() const { return !saw_abort.wait_for(50ms); }
};

// ---- trusted paths ------------------------------------------------------------------

class TrustedPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = platform::TempDir::create();
    ASSERT_TRUE(made);
    dir_.emplace(std::move(*made));
    // Resolved first, because the temporary directory may itself lie behind a symbolic link and
    // the tests compare the taken path with this one for equality.
    file_ = fs::canonical(dir_->path()) / "report.pdf";
    ASSERT_TRUE(platform::write_file(file_, "x"));
    link_ = dir_->path() / "link.pdf";
    fs::create_symlink(file_, link_);
  }

  // Optional because the directory is made in SetUp, where a failure can still be asserted.
  std::optional<platform::TempDir> dir_;
  fs::path file_;
  fs::path link_;
  ManualClock clock_;
};

TEST_F(TrustedPathTest, DroppedPathIsTakenOnceAsItsCanonicalPath) {
  TrustedPaths state(clock_.function());
  // Trusted through the link and taken through the file: both resolve to the same path, so the
  // entry matches. The first take uses the entry up, which is why the second is refused.
  state.trust_chat_drop_paths({link_});
  auto taken = state.take_trusted_chat_drop_path(file_);
  ASSERT_TRUE(taken) << taken.error().message;
  EXPECT_EQ(*taken, file_);
  auto again = state.take_trusted_chat_drop_path(file_);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "dropped files must come from the current OS drag-and-drop event");
}

TEST_F(TrustedPathTest, PickedPathIsTakenOnceAsItsCanonicalPath) {
  TrustedPaths state(clock_.function());
  state.trust_knowledge_pick_path(file_);
  // The link is on the taking side this time, and the result is still the canonical path and not
  // the argument.
  auto taken = state.take_trusted_knowledge_pick_path(link_);
  ASSERT_TRUE(taken) << taken.error().message;
  EXPECT_EQ(*taken, file_);
  auto again = state.take_trusted_knowledge_pick_path(file_);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "choose the file via the Choose file dialog first");
}

TEST_F(TrustedPathTest, DropsAndPicksAreSeparate) {
  TrustedPaths state(clock_.function());
  state.trust_chat_drop_paths({file_});
  // The refused take must leave the drop entry alone; the next line takes it to prove that.
  EXPECT_FALSE(state.take_trusted_knowledge_pick_path(file_));
  EXPECT_TRUE(state.take_trusted_chat_drop_path(file_));
}

struct ExpiryCase {
  const char* name;
  bool dropped;
  // How far the clock moves between trusting and taking.
  platform::Clock::duration wait;
  bool still_trusted;
};

// GoogleTest finds this by argument-dependent lookup. Without it a failing case would be shown as
// the raw bytes of the struct.
void PrintTo(const ExpiryCase& c, std::ostream* os) { *os << c.name; }

class TrustedPathExpiry : public TrustedPathTest, public ::testing::WithParamInterface<ExpiryCase> {};

TEST_P(TrustedPathExpiry, ExpiresAtItsLifetime) {
  const ExpiryCase& c = GetParam();
  TrustedPaths state(clock_.function());
  if (c.dropped)
    state.trust_chat_drop_paths({file_});
  else
    state.trust_knowledge_pick_path(file_);
  // No real time passes. The lifetime excludes its end: a drop trusted at 1000 s can be taken
  // until 1 ns before 1030 s and is refused at 1030 s itself.
  clock_.now += c.wait;
  auto taken = c.dropped ? state.take_trusted_chat_drop_path(file_) : state.take_trusted_knowledge_pick_path(file_);
  EXPECT_EQ(taken.has_value(), c.still_trusted);
}

// Drops last 30 s and picks 600 s, each tried just before, at and after the limit. The names
// become part of the test names, so keep them unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, TrustedPathExpiry,
                         ::testing::Values(ExpiryCase{"dropped_just_before", true, 30s - 1ns, true},
                                           ExpiryCase{"dropped_at_expiry", true, 30s, false},
                                           ExpiryCase{"dropped_after", true, 31s, false},
                                           ExpiryCase{"picked_just_before", false, 600s - 1ns, true},
                                           ExpiryCase{"picked_at_expiry", false, 600s, false},
                                           ExpiryCase{"picked_after", false, 601s, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrustedPathTest, TrustingAgainRenewsTheExpiry) {
  TrustedPaths state(clock_.function());
  state.trust_chat_drop_paths({file_});
  clock_.now += 20s;
  state.trust_chat_drop_paths({link_});
  // Now 40 s after the first trust but 20 s after the second. The take succeeds only if the link
  // renewed the entry of the file it points to.
  clock_.now += 20s;
  EXPECT_TRUE(state.take_trusted_chat_drop_path(file_));
}

TEST_F(TrustedPathTest, UnresolvablePathsAreSkippedAndRefusedWithTheSystemReason) {
  TrustedPaths state(clock_.function());
  const fs::path missing = dir_->path() / "missing.pdf";
  // The missing path comes first, so recording has to carry on past it to reach the good one.
  state.trust_chat_drop_paths({missing, file_});
  auto dropped = state.take_trusted_chat_drop_path(missing);
  ASSERT_FALSE(dropped);
  // The tail is the system's text for ENOENT, which tells a path that does not resolve from one
  // that was not trusted.
  EXPECT_EQ(dropped.error().message, "failed to resolve dropped file path: No such file or directory");
  EXPECT_TRUE(state.take_trusted_chat_drop_path(file_));
  auto picked = state.take_trusted_knowledge_pick_path(missing);
  ASSERT_FALSE(picked);
  EXPECT_EQ(picked.error().message, "failed to resolve picked file path: No such file or directory");
}

TEST_F(TrustedPathTest, AFailureWhileHoldingTheLockBreaksItForTheRun) {
  TrustedPaths state(clock_.function());
  state.trust_chat_drop_paths({file_});
  state.trust_knowledge_pick_path(file_);
  clock_.broken = true;
  // The clock throws inside these two calls. They must keep the exception to themselves, or the
  // test would end here, and the damage shows only in the later takes.
  state.trust_chat_drop_paths({file_});
  state.trust_knowledge_pick_path(file_);
  clock_.broken = false;
  // The entries recorded before are out of reach too.
  auto dropped = state.take_trusted_chat_drop_path(file_);
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().message, "failed to lock trusted dropped file state");
  auto picked = state.take_trusted_knowledge_pick_path(file_);
  ASSERT_FALSE(picked);
  EXPECT_EQ(picked.error().message, "failed to lock picked file state");
}

// ---- chat session streams ----------------------------------------------------------

TEST(ChatStreams, ReplacingAbortsTheDisplacedTaskOnly) {
  chat::ChatStreams state;
  // Declared after the state and so destroyed before it: each destructor releases its task body
  // while the state still exists.
  WatchedTask first, second, other;
  state.replace("s1", first.start());
  state.replace("s2", other.start());
  // The same session id again, so this displaces the first task; the one under s2 has to be left
  // alone.
  state.replace("s1", second.start());
  EXPECT_TRUE(first.aborted());
  EXPECT_TRUE(second.still_running());
  EXPECT_TRUE(other.still_running());
  state.shut_down();
  EXPECT_TRUE(second.aborted());
  EXPECT_TRUE(other.aborted());
}

TEST(ChatStreams, ShutDownWaitsForTheAbortedTasksButNotForever) {
  chat::ChatStreams state;
  // One task needs 100 ms to wind down after its abort, one never heeds it.
  platform::CancellationToken slow_started, slow_done, lingering_started, release;
  // Ends 100 ms after its abort and sets slow_done as its last act, so that token shows whether
  // the shut-down waited for it.
  state.replace(
      "slow", platform::spawn([slow_started, slow_done](const platform::CancellationToken& token) {
        slow_started.cancel();
        token.wait_for(10s);
        std::this_thread::sleep_for(100ms);
        slow_done.cancel();
      }));
  // The body takes no token, so an abort cannot reach it. Only the release below or its own 10 s
  // ends it.
  state.replace("lingering", platform::spawn([lingering_started, release] {
    lingering_started.cancel();
    release.wait_for(10s);
  }));
  // Both bodies must be running before the shut-down: an aborted task that had not started would
  // never set slow_done.
  ASSERT_TRUE(slow_started.wait_for(5s) && lingering_started.wait_for(5s));
  const auto start = platform::Clock::now();
  state.shut_down();
  const auto took = platform::Clock::now() - start;
  // Comes after the time is taken, and frees the pool thread that the lingering task holds.
  release.cancel();
  EXPECT_TRUE(slow_done.is_cancelled());
  // The lingering task uses up the whole stop_wait, so the total lies close to it; the margins
  // allow for timers and scheduling.
  EXPECT_GE(took, chat::ChatStreams::stop_wait - 10ms);
  EXPECT_LT(took, chat::ChatStreams::stop_wait + 500ms);
}

TEST(ChatStreams, AbortRemovesOnlyThatSession) {
  chat::ChatStreams state;
  WatchedTask s1, s2;
  state.replace("s1", s1.start());
  state.replace("s2", s2.start());
  // An id with no task is ignored and must not disturb the two that are stored.
  state.abort("unknown");
  state.abort("s1");
  EXPECT_TRUE(s1.aborted());
  EXPECT_TRUE(s2.still_running());
  state.shut_down();
  EXPECT_TRUE(s2.aborted());
}

TEST(ChatStreams, BrokenLockAbortsTheGivenTaskInsteadOfStoringIt) {
  chat::ChatStreams state;
  WatchedTask stored, given;
  state.replace("s1", stored.start());
  // From here on the stored tasks are out of reach. The next replace cannot keep its task, so it
  // aborts it; otherwise the task would run with nobody able to stop it.
  FamilyTestAccess::poison(state);
  state.replace("s2", given.start());
  EXPECT_TRUE(given.aborted());
  state.abort("s1");
  state.shut_down();
  // Neither the abort nor the shut-down got to this task. It runs until the destructor of its
  // WatchedTask releases it.
  EXPECT_TRUE(stored.still_running());
}

// ---- the Google slot and the router's exit ------------------------------------------------

TEST(GoogleSlotShutDown, CancelsAndEmptiesTheSlot) {
  GoogleAuthSlot state;
  auto flow = state.start("Google Workspace sign-in", true);
  ASSERT_TRUE(flow);
  state.shut_down();
  // The caller's flow and the slot share one cancellation, so whoever still works on the flow
  // learns of the exit.
  EXPECT_TRUE(flow->cancel.is_cancelled());
  // The star opens the result, and the empty optional inside means that the call worked but found
  // no flow to cancel.
  EXPECT_EQ(*state.cancel(), std::nullopt) << "the slot is empty";
  state.shut_down();  // an empty slot is fine
}

TEST(GoogleSlotShutDown, FlowIdsCountFromOne) {
  GoogleAuthSlot state;
  EXPECT_EQ(state.start("first", true)->flow_id, 1u);
  // Started while the first flow is still in the slot: that is no error, and the new flow gets a
  // number of its own.
  EXPECT_EQ(state.start("second", true)->flow_id, 2u);
}

TEST(RouterShutDown, BrokenGoogleSlotDoesNotStopTheOtherFamilies) {
  AppState state("/out", DesktopDistribution::local_dev);
  RecordingEventSink events;
  Router router(application_commands(), {state, events});
  WatchedTask stream;
  // The families are fetched from the router itself, so the stream and the lock broken below
  // belong to what its shut-down goes through.
  router.families().get<chat::ChatStreams>().replace("s1", stream.start());
  GoogleAuthSlot& slot = router.families().get<GoogleAuthSlot>();
  FamilyTestAccess::poison(slot);
  EXPECT_TRUE(router.shut_down().empty());
  EXPECT_TRUE(stream.aborted());
  EXPECT_EQ(slot.cancel().error().message, "failed to lock Google auth state");
}

// ---- the local control-plane child ------------------------------------------------------------

platform::Child spawn_sleeper() {
  auto child = platform::Command("sleep").arg("30").own_process_group().spawn();
  // An expectation, because GoogleTest's assertions return without a value and cannot be used in a
  // function that returns one.
  EXPECT_TRUE(child) << child.error().message;
  return std::move(*child);
}

TEST(ControlPlaneChild, ShutDownStopsIt) {
  ManagedControlPlane state;
  platform::Child child = spawn_sleeper();
  // Read before the child is moved into the state.
  const pid_t pid = child.pid();
  ASSERT_TRUE(state.adopt(std::move(child)));
  // An empty optional means no exit to report. Here the child still runs; after the shut-down
  // there is no child at all.
  EXPECT_EQ(*state.child_exit(), std::nullopt);
  state.shut_down();
  // Signal 0 delivers nothing and only asks whether the pid exists. An ended child that nobody has
  // waited for still counts as existing, so the failure proves the reaping too.
  EXPECT_NE(::kill(pid, 0), 0) << "stopped and reaped";
  EXPECT_EQ(*state.child_exit(), std::nullopt) << "no child is held any more";
}

TEST(ControlPlaneChild, WhatItStartedIsStoppedAfterItHasEnded) {
  ManagedControlPlane state;
  // The control plane leaves a process of its group behind and ends.
  auto child = platform::Command("sh").args({"-c", "sleep 30 & exit 0"}).own_process_group().spawn();
  ASSERT_TRUE(child) << child.error().message;
  // The child leads its own group, so its pid is also the group's id, and that id stays valid
  // while any member lives.
  const pid_t group = child->pid();
  ASSERT_TRUE(state.adopt(std::move(*child)));
  // Waits up to 5 s, 500 times 10 ms, for the shell's exit to be reported, so that the shut-down
  // starts with the leader already gone.
  for (int i = 0; i < 500 && !*state.child_exit(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(::killpg(group, 0), 0) << "the sleep is still there";
  state.shut_down();
  EXPECT_NE(::killpg(group, 0), 0) << "nothing of the group is left";
}

TEST(ControlPlaneChild, OneAdoptedDuringTheExitIsStoppedAtOnce) {
  ManagedControlPlane state;
  // Nothing is held yet, but the call still marks the state as exiting, and that is what the later
  // adopt runs into.
  state.shut_down();
  platform::Child child = spawn_sleeper();
  const pid_t pid = child.pid();
  const auto start = std::chrono::steady_clock::now();
  auto adopted = state.adopt(std::move(child));
  ASSERT_FALSE(adopted);
  EXPECT_EQ(adopted.error().message, "the application is exiting");
  // The sleep would last 30 s, so a return within 1 s shows that it was stopped and not waited
  // out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // Refusing the child is not enough: adopt has taken it over and must also end it, or a launch
  // that crosses the exit would leave a process behind.
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST(ControlPlaneChild, ReportsHowItEnded) {
  ManagedControlPlane state;
  auto child = platform::Command("sh").args({"-c", "exit 4"}).own_process_group().spawn();
  ASSERT_TRUE(child);
  ASSERT_TRUE(state.adopt(std::move(*child)));
  std::optional<platform::ExitStatus> ended;
  // Stops at the first report, and gives up after 500 rounds of at least 10 ms.
  for (int i = 0; i < 500 && !ended; ++i) {
    ended = *state.child_exit();
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->code, 4);
}

}  // namespace
}  // namespace tarvik::desktop
