// The scheduler's pure decision and its staleness rules, which lean opposite
// ways: a lease that cannot be judged is stale, an updated_at that cannot be
// judged is not.

#include <gtest/gtest.h>

#include <chrono>

#include "base/time.h"
#include "desktop/meetings/capture/layout.h"
#include "desktop/meetings/store/processing_lease_store.h"
#include "desktop/meetings/processing/processing_scheduler.h"
#include "platform/files.h"
#include "platform/process.h"

namespace tarvik::desktop::meetings::processing {
namespace {

using namespace std::chrono_literals;
using meetings::MeetingCaptureNotesPhase;
using meetings::store::MeetingCaptureProcessingStage;
using meetings::MeetingCaptureTranscriptionPhase;
using Step = MeetingCaptureProcessingStep;

// A fixed clock, passed to the staleness functions as an argument, so no result depends on when
// the test runs. The half second makes the timestamps carry a fraction.
const Timestamp now = parse_rfc3339("2026-12-01T10:00:00.5Z").value();

// A positive age lies in the past and a negative one in the future: 10s gives 09:59:50.5 and -1min
// gives 10:01:00.5. Ages are in nanoseconds so that the rows can sit right at a limit.
std::string before_now(std::chrono::nanoseconds age) { return format_rfc3339_utc(now - age, UtcSuffix::z); }

// An empty optional leaves that part of the status out altogether, which the rules treat
// differently from a pending phase. The output's path need not exist, as the decision is made from
// the status and the flags alone.
meetings::MeetingCaptureStatus status_with(bool output, std::optional<MeetingCaptureTranscriptionPhase> transcription,
                                           std::optional<MeetingCaptureNotesPhase> notes) {
  meetings::MeetingCaptureStatus status;
  status.meeting_id = "m";
  if (output) status.output = meetings::capture::capture_output_for_directory("/captures/c");
  if (transcription) {
    status.transcription.emplace();
    status.transcription->phase = *transcription;
  }
  if (notes) {
    status.notes.emplace();
    status.notes->phase = *notes;
  }
  return status;
}

TEST(NextProcessingStep, FollowsTheRulesInOrder) {
  using T = MeetingCaptureTranscriptionPhase;
  using N = MeetingCaptureNotesPhase;
  // Many rows also set flags that must not count. Completed transcription with generating notes,
  // for example, has retry and transcription_stale set and still starts nothing, because only
  // stale notes would restart it.
  const struct {
    bool output;
    std::optional<T> transcription;
    std::optional<N> notes;
    // In these rows retry makes a difference for failed notes alone: they restart with it and stay
    // failed without it. A failed transcription is not restarted even with retry and both stale
    // flags set.
    bool retry, transcription_stale, notes_stale;
    // An empty step means that there is nothing to start.
    std::optional<Step> step;
  } cases[] = {
      {true, {}, {}, false, false, false, Step::transcription},
      {true, {}, N::completed, false, false, false, Step::transcription},  // notes without transcription
      {true, T::pending, {}, false, true, false, Step::transcription},
      {true, T::transcribing, {}, false, true, false, Step::transcription},
      {true, T::transcribing, {}, false, false, true, std::nullopt},
      {false, {}, {}, true, true, true, std::nullopt},
      {false, T::pending, {}, false, true, false, std::nullopt},  // restarting needs the files
      {true, T::failed, {}, true, true, true, std::nullopt},
      {true, T::failed, N::failed, true, true, true, std::nullopt},
      {true, T::completed, {}, false, false, false, Step::notes},
      {false, T::completed, {}, false, false, false, Step::notes},  // the start refuses it later
      {true, T::completed, N::pending, false, false, false, std::nullopt},
      {true, T::completed, N::pending, false, false, true, Step::notes},
      {true, T::completed, N::generating, false, false, true, Step::notes},
      {true, T::completed, N::generating, true, true, false, std::nullopt},
      {true, T::completed, N::completed, true, true, true, std::nullopt},
      {true, T::completed, N::failed, true, false, false, Step::notes},
      {true, T::completed, N::failed, false, true, true, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto status = status_with(c.output, c.transcription, c.notes);
    // The message prints -1 for a part the status does not have, which keeps it apart from the
    // number of a real phase.
    EXPECT_EQ(next_meeting_capture_processing_step(status, c.retry, c.transcription_stale, c.notes_stale), c.step)
        << "output " << c.output << " transcription " << (c.transcription ? int(*c.transcription) : -1)
        << " notes " << (c.notes ? int(*c.notes) : -1) << " retry " << c.retry << " stale " << c.transcription_stale
        << c.notes_stale;
  }
}

// The limit itself counts as stale: with 1,800,000 ms a heartbeat 1800s old is stale, and one a
// nanosecond younger is not. A heartbeat in the future or one that does not parse cannot vouch for
// its owner and is stale too.
TEST(ProcessingStaleness, ALeaseIsStaleAtItsOwnTimeToTheNanosecondAndWhenItCannotBeJudged) {
  const struct {
    std::string heartbeat_at;
    // The limit belongs to the lease and is compared in milliseconds: an age of 1500 ms is fresh
    // under 1,501 and an age of 1501 ms is not. The largest value guards the arithmetic, since
    // turned into 64-bit nanoseconds it would overflow and could make the lease look stale.
    std::uint64_t stale_after_ms;
    bool stale;
  } cases[] = {
      {before_now(10s), 1'800'000, false},
      {before_now(1800s - 1ns), 1'800'000, false},
      {before_now(1800s), 1'800'000, true},
      {before_now(1801s), 1'800'000, true},
      {before_now(1500ms), 1'501, false},
      {before_now(1501ms), 1'501, true},
      {before_now(-1min), 1'800'000, true},  // a heartbeat from the future
      {"yesterday", 1'800'000, true},
      {before_now(24h * 365 * 50), std::numeric_limits<std::uint64_t>::max(), false},
  };
  for (const auto& c : cases) {
    // Just the two time fields are set. The owner keeps its default, so these rows test the clock
    // rule apart from the check for an exited owner.
    meetings::store::MeetingCaptureProcessingLease lease;
    lease.heartbeat_at = c.heartbeat_at;
    lease.stale_after_ms = c.stale_after_ms;
    EXPECT_EQ(lease_is_stale(lease, now), c.stale) << c.heartbeat_at << " after " << c.stale_after_ms;
  }
}

// Here the age is cut to whole seconds before it is compared: 1799.999s counts as 1799 and is not
// yet stale at 1800. A time that is empty, unparsable or in the future gives no ground for a
// restart.
TEST(ProcessingStaleness, AnUpdateTimeIsStaleAtTheFallbackAgeButNeverWhenItCannotBeJudged) {
  const struct {
    std::string updated_at;
    std::chrono::seconds fallback;
    bool stale;
  } cases[] = {
      {before_now(1799s), 1800s, false},
      {before_now(1800s), 1800s, true},
      {before_now(1800s - 1ms), 1800s, false},  // 1799 whole seconds
      {before_now(599s), 600s, false},
      {before_now(600s), 600s, true},
      {before_now(1h), 600s, true},
      {before_now(-1min), 600s, false},  // from the future
      {"not a time", 600s, false},
      {"", 600s, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(updated_at_is_stale(c.updated_at, c.fallback, now), c.stale) << c.updated_at << " " << c.fallback.count();
}

// Writes the lease ledger by hand into a temporary capture directory, so the tests cover the
// reading of the file and the choice between lease and update time together.
class StageStalenessOnDisk : public ::testing::Test {
 protected:
  // The assertion is fatal to this helper alone: it returns from here, and the calling test goes
  // on with the failure recorded.
  void write_ledger(std::string_view text) {
    ASSERT_TRUE(platform::write_file(output_.directory + "/meeting_processing_leases.json", text, 0600));
  }
  // The owner is this process, which runs whatever the fixed clock says.
  std::string lease_entry(std::string_view stage, std::string_view heartbeat_at, std::uint64_t stale_after_ms,
                          std::string owner = meetings::store::processing_lease_owner()) {
    // Builds a complete ledger with a single lease, not a fragment to be joined with others. The
    // start and the heartbeat share one time, and the texts go in unescaped, so they must not
    // contain quotes.
    return std::string(R"({"leases":[{"stage":")") + std::string(stage) + R"(","owner":")" + owner + R"(",)" +
           R"("started_at":")" + std::string(heartbeat_at) + R"(","heartbeat_at":")" + std::string(heartbeat_at) +
           R"(","attempt":1,"stale_after_ms":)" + std::to_string(stale_after_ms) + R"(,"recovery_action":"retry"}]})";
  }

  platform::TempDir root_ = platform::TempDir::create("stage-staleness-").value();
  // Built from root_'s path and therefore declared after it.
  meetings::MeetingCaptureOutput output_ = meetings::capture::capture_output_for_directory(root_.path());
};

TEST_F(StageStalenessOnDisk, TheStagesLeaseDecidesOverTheUpdateTime) {
  write_ledger(lease_entry("transcription", before_now(10s), 1'800'000));
  // A fresh lease keeps an old status running; the other stage falls back.
  EXPECT_FALSE(meeting_capture_stage_is_stale(output_, MeetingCaptureProcessingStage::transcription,
                                              before_now(2h), 1800s, now));
  // The ledger has no lease for final_notes, so the update time decides: two hours is well past
  // 600s.
  EXPECT_TRUE(meeting_capture_stage_is_stale(output_, MeetingCaptureProcessingStage::final_notes, before_now(2h),
                                             600s, now));
  // A stale lease restarts a status just written.
  write_ledger(lease_entry("final_notes", before_now(600s), 600'000));
  // The heartbeat is exactly at its limit, 600s against 600,000 ms, and so stale. The update time,
  // one second old, would have said the opposite.
  EXPECT_TRUE(meeting_capture_stage_is_stale(output_, MeetingCaptureProcessingStage::final_notes, before_now(1s),
                                             600s, now));
}

TEST_F(StageStalenessOnDisk, AFreshLeaseOfAnExitedOwnerIsStale) {
  // A process that ends at once; waiting for it reaps it, so its pid no longer belongs to a
  // process when the ledger names it as the owner.
  platform::Child exited = platform::Command("true").spawn().value();
  ASSERT_TRUE(exited.wait());
  write_ledger(lease_entry("transcription", before_now(10s), 1'800'000, "tarvik-brenvic:" + std::to_string(exited.pid())));
  // The heartbeat is 10s old and the update 1s old, both far inside their limits. The answer can
  // therefore only come from the owner having exited.
  EXPECT_TRUE(meeting_capture_stage_is_stale(output_, MeetingCaptureProcessingStage::transcription, before_now(1s),
                                             1800s, now));
}

TEST_F(StageStalenessOnDisk, AnUnreadableLedgerOrNoOutputFallsBackToTheUpdateTime) {
  write_ledger("{ not json");
  // The same two checks run for a capture whose ledger does not parse and for a status without any
  // output. Both must follow the update time: fresh at 1799s, stale at 1800s.
  for (const auto& output : {std::optional(output_), std::optional<meetings::MeetingCaptureOutput>()}) {
    EXPECT_FALSE(meeting_capture_stage_is_stale(output, MeetingCaptureProcessingStage::transcription,
                                                before_now(1799s), 1800s, now));
    EXPECT_TRUE(meeting_capture_stage_is_stale(output, MeetingCaptureProcessingStage::transcription,
                                               before_now(1800s), 1800s, now));
  }
  // The lock-free read leaves the damaged ledger where it is.
  EXPECT_EQ(platform::read_file(output_.directory + "/meeting_processing_leases.json").value(), "{ not json");
}

TEST(ReconcileResult, IsWrittenInFieldOrderWithANullStatus) {
  // Compared as text because parsing would hide the order of the fields. It also shows that an
  // empty list is written as [] and a missing status as null, neither being left out, and that
  // steps are written by name.
  auto result = MeetingCaptureProcessingReconcileResult::make("m-1", std::nullopt);
  EXPECT_EQ(json::to_string(result), R"({"meeting_id":"m-1","started_steps":[],"status":null})");
  result.started_steps = {Step::notes};
  EXPECT_EQ(json::to_string(result), R"({"meeting_id":"m-1","started_steps":["notes"],"status":null})");
}

}  // namespace
}  // namespace tarvik::desktop::meetings::processing
