/*
 * Checks the ledger file through which threads and processes agree on who works on a stage of a
 * capture. A lease is acquired, renewed by a heartbeat and released, and the attempt number tells
 * one holding of a stage from the next. The fixture gives each test its own capture directory, and
 * the tests look at the returned leases, the files on disk and the log lines. For contention
 * between processes, the test binary starts itself again with a mode in the environment and talks
 * to that child over its input and output.
 */
#include "support/file_modes.h"
#include "support/eventually.h"
#include "desktop/meetings/store/processing_lease_store.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <thread>

#include <fmt/format.h>

#include "base/env.h"
#include "base/time.h"
#include "base/uuid.h"
#include "desktop/meetings/capture/layout.h"
#include "log_lines.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/line_reader.h"

namespace tarvik::desktop::meetings::store {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Stage = MeetingCaptureProcessingStage;
using Action = MeetingCaptureProcessingRecoveryAction;
using testing::LogLines;

constexpr std::string_view child_mode_variable = "TARVIK_TEST_LEASE_CHILD";
constexpr std::string_view child_directory_variable = "TARVIK_TEST_LEASE_DIRECTORY";

using test_support::mode_of;

std::string read_text(const fs::path& path) { return platform::read_file(path).value(); }

class ProcessingLeaseStore : public ::testing::Test {
 protected:
  // No directory is made here. Tests that need it beforehand create it, and in the others the
  // store has to do so.
  void SetUp() override {
    directory = root.path() / "meeting-capture-1";
    output = meetings::capture::capture_output_for_directory(directory);
    ledger = directory / "meeting_processing_leases.json";
  }

  // The stale limit of 600 s is what the tests rely on when they age an entry or expect 600'000 in
  // `stale_after_ms`.
  Result<std::optional<MeetingCaptureProcessingLease>> acquire(Stage stage = Stage::final_notes,
                                                               std::chrono::nanoseconds stale = 600s) {
    return acquire_stage_lease(output, stage, stale, Action::retry);
  }

  // Rewrites the first entry's heartbeat as if it had renewed `age` ago.
  void age_first_entry(std::chrono::nanoseconds age) {
    // Reads and writes without taking the ledger lock, so no other thread or process may be
    // changing the ledger at that moment.
    auto leases = read_processing_leases(output).value();
    leases.leases.at(0).heartbeat_at = format_rfc3339_utc(now_utc() - age, UtcSuffix::zero_offset);
    ASSERT_TRUE(write_processing_leases_unlocked(output, leases));
  }

  std::vector<std::string> entries_in_directory() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before they are compared
    // with a list.
    std::ranges::sort(names);
    return names;
  }

  platform::TempDir root = platform::TempDir::create("lease-store-").value();
  fs::path directory;
  fs::path ledger;
  MeetingCaptureOutput output;
};

TEST_F(ProcessingLeaseStore, FirstAcquisitionMakesPrivateFilesAndOneEntry) {
  fs::create_directories(directory);
  // Starts from a wider mode on purpose: the acquisition must narrow an existing directory to
  // 0700, not just create new ones that way.
  fs::permissions(directory, fs::perms(0755));
  const auto lease = acquire();
  ASSERT_TRUE(lease) << lease.error().message;
  ASSERT_TRUE(*lease);
  EXPECT_EQ((*lease)->attempt, 1u);
  EXPECT_EQ((*lease)->owner, "tarvik-brenvic:" + std::to_string(::getpid()));
  EXPECT_EQ((*lease)->stale_after_ms, 600'000u);
  EXPECT_EQ((*lease)->recovery_action, Action::retry);
  EXPECT_TRUE((*lease)->started_at.ends_with("+00:00")) << (*lease)->started_at;
  EXPECT_EQ(mode_of(directory), 0700u);
  EXPECT_EQ(mode_of(ledger), 0600u);
  EXPECT_EQ(mode_of(directory / "meeting_processing_leases.json.lock"), 0600u);
  // No temporary file stays behind.
  EXPECT_EQ(entries_in_directory(),
            (std::vector<std::string>{"meeting_processing_leases.json", "meeting_processing_leases.json.lock"}));
  // The file holds exactly the returned lease in pretty-printed form, and the read below gives
  // back the same value. What the caller holds and what is on disk therefore agree field by field.
  EXPECT_EQ(read_text(ledger), json::to_string_pretty(MeetingCaptureProcessingLeaseLedger{{**lease}}));
  EXPECT_EQ(current_stage_lease(output, Stage::final_notes).value(), *lease);
}

// Neither the directory nor the ledger exists at first. A renewal or release that finds no
// matching entry is a success with an empty value, not an error, and it still writes the ledger.
TEST_F(ProcessingLeaseStore, RenewAndReleaseWithoutALedgerLeaveAnEmptyOne) {
  MeetingCaptureProcessingLease held;
  held.stage = Stage::diarization;
  held.owner = processing_lease_owner();
  held.attempt = 1;
  EXPECT_EQ(heartbeat_stage_lease(output, held).value(), std::nullopt);
  EXPECT_EQ(release_stage_lease(output, held).value(), std::nullopt);
  EXPECT_EQ(read_text(ledger), "{}");
  EXPECT_TRUE(fs::exists(directory / "meeting_processing_leases.json.lock"));
}

TEST_F(ProcessingLeaseStore, RenewEnsureAndRelease) {
  const MeetingCaptureProcessingLease lease = acquire(Stage::diarization).value().value();
  // Lets the clock move on, because the renewed heartbeat is required to be strictly later than
  // the first one.
  std::this_thread::sleep_for(2ms);
  const auto renewed = heartbeat_stage_lease(output, lease).value();
  ASSERT_TRUE(renewed);
  EXPECT_GT(parse_rfc3339(renewed->heartbeat_at), parse_rfc3339(lease.heartbeat_at));
  EXPECT_EQ(renewed->started_at, lease.started_at);
  // `lease` still carries the old heartbeat time, yet it is accepted here and by the release.
  // Ownership therefore does not depend on the heartbeat, and a worker can keep using the copy it
  // got at acquisition.
  EXPECT_TRUE(ensure_stage_lease_active(output, lease, "publishing meeting diarization artifact"));
  EXPECT_EQ(release_stage_lease(output, lease).value()->attempt, 1u);
  EXPECT_EQ(read_text(ledger), "{}");

  // After the release the same lease counts as lost. The message names the step that was about to
  // happen, so the caller's text becomes part of the error.
  const auto lost = ensure_stage_lease_active(output, lease, "publishing meeting diarization artifact");
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().message,
            "meeting capture processing lease was lost before publishing meeting diarization artifact: "
            "stage=Diarization owner=" +
                lease.owner + " attempt=1");
  EXPECT_TRUE(is_lost_lease(lost.error()));
}

// The stages know a lost lease by its kind alone, so its text may change.
TEST(LostLease, IsKnownByItsKindNotItsText) {
  // The last two cases carry the usual text with another kind and must not count as lost, while
  // the second has a different text and must.
  const struct {
    Error error;
    bool lost;
  } cases[] = {
      {make_error(std::string(lost_processing_lease_text), ErrorKind::aborted), true},
      {make_error("the lease went to another worker", ErrorKind::aborted), true},
      {make_error(std::string(lost_processing_lease_text) + " before publishing"), false},
      {make_error(std::string(lost_processing_lease_text), ErrorKind::cancelled), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_lost_lease(c.error), c.lost) << c.error.message;
}

// A heartbeat that cannot be parsed, or that lies an hour ahead, must not hold a stage. Otherwise
// a bad clock or a bad entry could block it for good.
TEST_F(ProcessingLeaseStore, InvalidOrFutureHeartbeatCountsAsStale) {
  for (const std::string& heartbeat : {std::string("yesterday"), format_rfc3339_utc(now_utc() + 3600s,
                                                                                    UtcSuffix::zero_offset)}) {
    // A fresh capture for each pass, so that the counts of one line below belong to one takeover.
    LogLines logs;
    MeetingCaptureProcessingLease other;
    other.stage = Stage::final_notes;
    other.owner = "tarvik-brenvic:1";
    other.started_at = other.heartbeat_at = heartbeat;
    other.attempt = 3;
    other.stale_after_ms = 600'000;
    ASSERT_TRUE(write_processing_leases_unlocked(output, {{other}}));
    const auto taken = acquire().value();
    ASSERT_TRUE(taken) << heartbeat;
    // A takeover continues the count of the entry it replaces, here from 3 to 4. The former
    // owner's lease then no longer matches the ledger.
    EXPECT_EQ(taken->attempt, 4u);
    EXPECT_EQ(logs.with("as stale").size(), 1u) << heartbeat;
    EXPECT_EQ(logs.with("stage=FinalNotes").size(), 1u);
  }
}

TEST_F(ProcessingLeaseStore, DamagedLedgerIsSetAsideAndTheChangeGoesOn) {
  fs::create_directories(directory);
  ASSERT_TRUE(platform::write_file(ledger, "{\"leases\": [", 0600));
  // The lock-free read reports the damage and changes nothing.
  const auto read = current_stage_lease(output, Stage::final_notes);
  // A plain read has no lock and so must leave the file as it is. Setting it aside is left to
  // operations that change the ledger.
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().message.starts_with("failed to read processing leases " + ledger.string() + ": "))
      << read.error().message;
  EXPECT_EQ(read_text(ledger), "{\"leases\": [");

  LogLines logs;
  const auto lease = acquire();
  ASSERT_TRUE(lease) << lease.error().message;
  ASSERT_TRUE(*lease);
  // The count starts again at 1 because the entries of the damaged file are not carried over.
  EXPECT_EQ((*lease)->attempt, 1u);
  const auto warnings = logs.with("set aside unreadable meeting capture processing leases");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("error=\"failed to read processing leases"), std::string::npos) << warnings[0];

  std::vector<std::string> damaged;
  for (const std::string& name : entries_in_directory())
    if (name.starts_with("meeting_processing_leases.json.damaged.")) damaged.push_back(name);
  ASSERT_EQ(damaged.size(), 1u);
  // The damaged bytes are kept under a name ending in a version 4 UUID, so that a later damaged
  // ledger does not overwrite them.
  EXPECT_TRUE(is_uuid_v4(damaged[0].substr(std::string_view("meeting_processing_leases.json.damaged.").size())));
  EXPECT_EQ(read_text(directory / damaged[0]), "{\"leases\": [");
  EXPECT_EQ(current_stage_lease(output, Stage::final_notes).value(), *lease);
}

TEST_F(ProcessingLeaseStore, UnopenableLedgerStillFails) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  ASSERT_TRUE(acquire());
  // A ledger that cannot be opened is a different case from one that cannot be parsed: the
  // acquisition fails instead of starting with an empty ledger. Root ignores the file mode, hence
  // the skip above.
  fs::permissions(ledger, fs::perms::none);
  // Another stage fails as well, since one file holds the entries for the whole capture.
  const auto again = acquire(Stage::transcription);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().message.starts_with("failed to open processing leases " + ledger.string()));
}

TEST_F(ProcessingLeaseStore, DirectoryInPlaceOfTheLedgerFailsThePublishAndLeavesNoTemporary) {
  // Creates a directory at the ledger's own path. Reading it gives an empty ledger, so the
  // acquisition gets as far as publishing the new file and fails there.
  fs::create_directories(ledger);
  EXPECT_EQ(read_processing_leases(output).value(), MeetingCaptureProcessingLeaseLedger{});
  const auto lease = acquire();
  ASSERT_FALSE(lease);
  EXPECT_TRUE(lease.error().message.starts_with("failed to publish JSON file " + ledger.string() + ": "))
      << lease.error().message;
  // Just the directory and the lock file remain; the temporary file is removed on this failure
  // path too.
  EXPECT_EQ(entries_in_directory(),
            (std::vector<std::string>{"meeting_processing_leases.json", "meeting_processing_leases.json.lock"}));
}

// Each thread has its own stage, but they all rewrite the same file. A read and write that were
// not one locked step would let one thread overwrite another's entry.
TEST_F(ProcessingLeaseStore, ThreadsOfOneProcessNeverLoseAChange) {
  std::vector<std::thread> threads;
  const Stage stages[] = {Stage::transcription, Stage::diarization, Stage::rolling_summary, Stage::final_notes};
  for (const Stage stage : stages)
    threads.emplace_back([&, stage] {
      // The process already owns the stage, so taking it again succeeds and raises the attempt by
      // one. Ten rounds must end at attempt 10, and a lost write would show as a smaller number.
      for (int i = 0; i < 10; ++i) ASSERT_TRUE(acquire(stage));
    });
  for (auto& thread : threads) thread.join();
  const auto leases = read_processing_leases(output).value().leases;
  ASSERT_EQ(leases.size(), 4u);
  for (const auto& lease : leases) EXPECT_EQ(lease.attempt, 10u);
}

TEST(ProcessingLeaseHeartbeatInterval, IsAThirdWithinItsBounds) {
  // A third of 600 s would be 200 s, so the upper bound of 60 s applies, while 90 s gives 30 s
  // unbounded.
  EXPECT_EQ(stage_lease_heartbeat_interval(600'000), 60s);
  EXPECT_EQ(stage_lease_heartbeat_interval(1'800'000), 60s);
  EXPECT_EQ(stage_lease_heartbeat_interval(90'000), 30s);
  // A third of 749 ms is just under 250 ms and is raised to that lower bound. A third of 751 ms is
  // just above it and still gives 250 ms, because the fraction is dropped.
  EXPECT_EQ(stage_lease_heartbeat_interval(749), 250ms);
  EXPECT_EQ(stage_lease_heartbeat_interval(751), 250ms);
  EXPECT_EQ(stage_lease_heartbeat_interval(900), 300ms);
}

using test_support::eventually;

TEST_F(ProcessingLeaseStore, HeartbeatRenewsAtOnceAndStopsWhenDropped) {
  const MeetingCaptureProcessingLease lease = acquire(Stage::rolling_summary).value().value();
  const auto heartbeat_now = [&] {
    return current_stage_lease(output, Stage::rolling_summary).value().value().heartbeat_at;
  };
  {
    // A 600 s lease renews every 60 s: only the first renewal, due at once,
    // can happen within this test.
    auto heartbeat = start_stage_lease_heartbeat(output, lease);
    EXPECT_TRUE(eventually([&] { return heartbeat_now() != lease.heartbeat_at; }));
  }
  {
    auto heartbeat = start_stage_lease_heartbeat_every(output, lease, 20ms);
    // Two changes in a row are awaited, since the first alone could be the renewal that is due at
    // once.
    std::string seen = heartbeat_now();
    EXPECT_TRUE(eventually([&] { return heartbeat_now() != seen; }));
    seen = heartbeat_now();
    EXPECT_TRUE(eventually([&] { return heartbeat_now() != seen; }));
  }
  // A renewal under way when the handle went may still land; none after it.
  std::this_thread::sleep_for(60ms);
  // The value is taken after the pause and compared 150 ms later. That is more than seven periods
  // of 20 ms, enough for a heartbeat still running to show itself.
  const std::string after_drop = heartbeat_now();
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(heartbeat_now(), after_drop);
  // The entry stays until released.
  EXPECT_TRUE(release_stage_lease(output, lease).value());
}

TEST_F(ProcessingLeaseStore, HeartbeatEndsAfterLosingTheLease) {
  LogLines logs("warn");
  const MeetingCaptureProcessingLease lease = acquire(Stage::diarization).value().value();
  // This heartbeat goes on renewing attempt 1, so once the ledger holds attempt 2 its renewal
  // finds no entry of its own.
  auto heartbeat = start_stage_lease_heartbeat_every(output, lease, 20ms);
  // The same process taking the stage again raises the attempt.
  const MeetingCaptureProcessingLease takeover = acquire(Stage::diarization).value().value();
  EXPECT_EQ(takeover.attempt, 2u);
  EXPECT_TRUE(eventually([&] { return !logs.with("stopped after losing ownership").empty(); }));
  EXPECT_NE(logs.with("stopped after losing ownership")[0].find("attempt=1"), std::string::npos);
  // Five more periods pass, in which a heartbeat that had not ended would log the loss again.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(logs.with("stopped after losing ownership").size(), 1u);
  // The whole lease is compared, heartbeat time included, so the old heartbeat has not touched the
  // new holder's entry.
  EXPECT_EQ(current_stage_lease(output, Stage::diarization).value(), takeover);
}

TEST_F(ProcessingLeaseStore, HeartbeatOverADamagedLedgerSetsItAsideAndStops) {
  // A renewal sets the damage aside like any change, so the entry is gone and
  // the heartbeat stops after one warning about the ledger.
  LogLines logs("warn");
  const MeetingCaptureProcessingLease lease = acquire(Stage::final_notes).value().value();
  // The damage is done before the heartbeat starts, so its first renewal is the one that meets it.
  ASSERT_TRUE(platform::write_file(ledger, "not json", 0600));
  auto heartbeat = start_stage_lease_heartbeat_every(output, lease, 20ms);
  EXPECT_TRUE(eventually([&] { return !logs.with("stopped after losing ownership").empty(); }));
  // One warning is enough to show that the heartbeat did not come back to the ledger after setting
  // it aside.
  EXPECT_EQ(logs.with("set aside unreadable meeting capture processing leases").size(), 1u);
}

// ---- two processes ----

// The body of the second process: the test binary started again with the
// mode in the environment. Without it this test does nothing.
TEST(ProcessingLeaseSecondProcess, Body) {
  const std::optional<std::string> mode = env_raw(child_mode_variable);
  if (!mode) GTEST_SKIP() << "runs only as the second process of the store tests";
  const fs::path directory = env_raw(child_directory_variable).value();
  const MeetingCaptureOutput output = meetings::capture::capture_output_for_directory(directory);
  if (*mode == "acquire" || *mode == "acquire_and_stay") {
    const auto lease = acquire_stage_lease(output, Stage::final_notes, 600s, Action::retry);
    ASSERT_TRUE(lease) << lease.error().message;
    // The parent waits for this line, which carries the lease as JSON or the word none. std::endl
    // flushes it before the child waits on its input.
    std::cout << "child: " << (*lease ? json::to_string(**lease) : "none") << std::endl;
    std::string line;
    if (*mode == "acquire_and_stay") std::getline(std::cin, line);  // until the parent closes our input or kills us
  } else if (*mode == "hold_lock") {
    // `lock` lives to the end of this branch, so the file stays locked while getline waits. The
    // child takes the lock directly and makes no entry in the ledger.
    auto lock = platform::FileLock::lock(directory / "meeting_processing_leases.json.lock", platform::LockKind::exclusive);
    ASSERT_TRUE(lock);
    std::cout << "child: locked" << std::endl;
    std::string line;
    std::getline(std::cin, line);  // until the parent closes our input
  }
}

// Adds the second process to the fixture. The child gets the directory through the environment, so
// both processes work on the same ledger.
class TwoProcesses : public ProcessingLeaseStore {
 protected:
  // The second process, doing what `mode` says.
  test_support::LineSession start(std::string_view mode) {
    // The name must match the suite and test above, or the child would not run the body.
    return test_support::LineSession(test_support::this_test_alone("ProcessingLeaseSecondProcess.Body")
                                         .env(std::string(child_mode_variable), std::string(mode))
                                         .env(std::string(child_directory_variable), directory.string()));
  }

  // The child's line after "child: ".
  static std::string child_line(test_support::LineSession& child) {
    const auto line = child.line_starting("child: ", 10s);
    // The prefix is seven characters long, space included. A child that says nothing within 10 s
    // gives a text that fails the comparison or the parse in the caller.
    return line ? line->substr(7) : "(no answer)";
  }
};

// The child stays alive throughout, so the takeover below can come from the age of the heartbeat
// alone, not from a missing owner.
TEST_F(TwoProcesses, ALeaseOfTheOtherProcessHoldsUntilStale) {
  test_support::LineSession other = start("acquire_and_stay");
  const auto childs = json::from_text<MeetingCaptureProcessingLease>(child_line(other));
  ASSERT_TRUE(childs) << childs.error().message;
  EXPECT_EQ(childs->owner, "tarvik-brenvic:" + std::to_string(other.child().pid()));
  EXPECT_FALSE(lease_owner_is_gone(*childs));

  LogLines logs;
  const std::string before = read_text(ledger);
  // Being refused is a success with an empty value; an error is kept for a ledger that cannot be
  // used.
  EXPECT_EQ(acquire().value(), std::nullopt);
  EXPECT_EQ(logs.with("meeting capture processing lease is already held").size(), 1u);
  // Rewritten with the same content.
  EXPECT_EQ(read_text(ledger), before);

  // Puts the heartbeat a full 600 s back, which reaches the limit passed by `acquire`. The
  // takeover then raises the attempt from 1 to 2.
  age_first_entry(600s);
  const auto mine = acquire().value();
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->attempt, childs->attempt + 1);
  EXPECT_EQ(mine->owner, processing_lease_owner());

  // Now the other process finds the stage held by us.
  test_support::LineSession second = start("acquire");
  // This process is running and its heartbeat is new, so the roles are now reversed and the child
  // is refused.
  EXPECT_EQ(child_line(second), "none");
  EXPECT_TRUE(second.child().wait().value().success());
  other.end_input();
  EXPECT_TRUE(other.child().wait().value().success());
}

TEST_F(TwoProcesses, TheLeaseOfAKilledProcessIsTakenAtOnce) {
  // Both states a killed process can be in are tried: still a zombie, and already waited for. In
  // neither may its lease hold the stage until the 600 s are over.
  for (const bool reaped : {false, true}) {
    // Removes the ledger of the previous pass, in which this process holds the stage and would
    // keep the new child from getting it.
    fs::remove_all(directory);
    test_support::LineSession other = start("acquire_and_stay");
    const auto childs = json::from_text<MeetingCaptureProcessingLease>(child_line(other));
    ASSERT_TRUE(childs) << childs.error().message;
    ASSERT_EQ(acquire().value(), std::nullopt) << "held while the other process runs";

    ASSERT_TRUE(other.child().signal(SIGKILL));
    // Unreaped, the killed process stays in /proc as a zombie until its wait.
    if (reaped) {
      ASSERT_TRUE(other.child().wait());
    } else {
      // The kill takes effect some time after the signal is sent, so the test waits until the
      // state field in stat, which follows the name in parentheses, reads Z.
      ASSERT_TRUE(test_support::eventually(
          [&] {
            const auto stat = platform::read_file(fmt::format("/proc/{}/stat", other.child().pid()));
            return stat && stat->find(") Z ") != std::string::npos;
          },
          10s, 5ms));
    }
    EXPECT_TRUE(lease_owner_is_gone(*childs)) << "reaped " << reaped;
    LogLines logs;
    // The heartbeat is just seconds old here, so the takeover rests on the owner being gone.
    const auto mine = acquire().value();
    ASSERT_TRUE(mine) << "reaped " << reaped;
    EXPECT_EQ(mine->attempt, childs->attempt + 1);
    EXPECT_EQ(mine->owner, processing_lease_owner());
    EXPECT_EQ(logs.with("an exited owner as stale").size(), 1u);
    // Reaps the zombie that this pass left on purpose.
    if (!reaped) (void)other.child().wait();
  }
}

// A pid is the owner only if its process was there at the last heartbeat;
// owners of other forms are never judged.
TEST(ProcessingLeaseOwner, IsGoneWhenItsPidRunsAProcessStartedAfterTheHeartbeat) {
  // A process started just now stands for a pid that was given out again after the recorded owner
  // had gone.
  platform::Child later = platform::Command("sleep").arg("30").spawn().value();
  const std::string later_owner = "tarvik-brenvic:" + std::to_string(later.pid());
  const std::string parent_owner = "tarvik-brenvic:" + std::to_string(::getppid());
  const auto at = [](std::chrono::seconds age) { return format_rfc3339_utc(now_utc() - age, UtcSuffix::zero_offset); };
  // The malformed owners use an hour-old heartbeat and, in two cases, the pid of the new process.
  // If the suffix x or the other prefix were ignored, those two would count as gone like the first
  // case. Pids of 0 and -4 name no single process and are not judged, and neither is a heartbeat
  // that does not parse.
  const struct {
    std::string owner;
    std::string heartbeat_at;
    bool gone;
  } cases[] = {
      {later_owner, at(3600s), true},                // started an hour after the heartbeat
      {later_owner, at(0s), false},                  // running before it
      {parent_owner, at(0s), false},                 // a long-running process
      {processing_lease_owner(), at(3600s), false},  // this process
      {"tarvik-brenvic:" + std::to_string(later.pid()) + "x", at(3600s), false},
      {"other-host:" + std::to_string(later.pid()), at(3600s), false},
      {"tarvik-brenvic:0", at(3600s), false},
      {"tarvik-brenvic:-4", at(3600s), false},
      {later_owner, "not a time", false},
  };
  for (const auto& c : cases) {
    MeetingCaptureProcessingLease lease;
    lease.owner = c.owner;
    lease.started_at = lease.heartbeat_at = c.heartbeat_at;
    EXPECT_EQ(lease_owner_is_gone(lease), c.gone) << c.owner << " " << c.heartbeat_at;
  }
  ASSERT_TRUE(later.signal(SIGKILL));
  // The wait reaps the child, so its pid no longer belongs to a process.
  ASSERT_TRUE(later.wait());
  MeetingCaptureProcessingLease exited;
  exited.owner = later_owner;
  // The heartbeat is current, so a later start cannot be the reason: the missing process alone
  // makes the owner gone.
  exited.started_at = exited.heartbeat_at = at(0s);
  EXPECT_TRUE(lease_owner_is_gone(exited));
}

TEST_F(TwoProcesses, AChangeWaitsForTheOtherProcessesFileLock) {
  // The child locks a file inside this directory without going through the store, so the directory
  // has to exist first.
  fs::create_directories(directory);
  test_support::LineSession other = start("hold_lock");
  // The acquisition may start only after this answer, or it could get the lock before the child
  // does.
  ASSERT_EQ(child_line(other), "locked");

  auto pending = std::async(std::launch::async, [&] { return acquire(); });
  // The acquisition must still be waiting after 300 ms. It neither fails on a lock that is taken
  // nor goes ahead without it.
  EXPECT_EQ(pending.wait_for(300ms), std::future_status::timeout);
  other.end_input();  // the child reads the end of its input and lets go
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
  const auto lease = pending.get();
  ASSERT_TRUE(lease) << lease.error().message;
  // The child made no ledger entry, so the acquisition gets the stage as soon as the file lock is
  // free.
  EXPECT_TRUE(*lease);
  EXPECT_TRUE(other.child().wait().value().success());
}

}  // namespace
}  // namespace tarvik::desktop::meetings
