/*
 * Pins the rules by which a processing stage is leased, renewed and given up in an in-memory
 * ledger, and the JSON text that ledger turns into. The rule tests build a ledger by hand with
 * lease(), let acquire() or a token call change it in place, and compare the returned lease with
 * the ledger's entries. No clock is read: stamps are fixed strings, and a holder's age is passed
 * in separately as elapsed, so the two need not agree. The ledger file tests go through the json
 * functions and compare whole texts or parts of error messages.
 */
#include "desktop/meetings/store/processing_lease.h"

#include <gtest/gtest.h>

#include <limits>

namespace tarvik::desktop::meetings::store {
namespace {

using namespace std::chrono_literals;
using Stage = MeetingCaptureProcessingStage;
using Action = MeetingCaptureProcessingRecoveryAction;
using Outcome = ProcessingLeaseAcquisition::Outcome;

// t0 marks a lease that was already in the ledger and t1 one just taken, so started_at tells which
// of the two a test is looking at. They lie 300.5 s apart, but staleness follows elapsed, not this
// difference.
constexpr std::string_view t0 = "2025-01-01T10:00:00+00:00";
constexpr std::string_view t1 = "2025-01-01T10:05:00.5+00:00";

// Both stamps start equal, as on a lease that was never renewed. The default stale time of 600'000
// ms equals the 600 s that acquire() requests by default.
MeetingCaptureProcessingLease lease(Stage stage, std::string owner, std::uint32_t attempt,
                                    std::uint64_t stale_after_ms = 600'000) {
  return {.stage = stage,
          .owner = std::move(owner),
          .started_at = std::string(t0),
          .heartbeat_at = std::string(t0),
          .attempt = attempt,
          .stale_after_ms = stale_after_ms,
          .recovery_action = Action::retry,
          .failure_kind = std::nullopt};
}

// elapsed is the age of the present holder's lease. It is nullopt when the stage is free or when
// the age is not known.
ProcessingLeaseAcquisition acquire(MeetingCaptureProcessingLeaseLedger& ledger, Stage stage, std::string owner,
                                   std::optional<std::chrono::nanoseconds> elapsed,
                                   std::chrono::nanoseconds stale_after = 600s) {
  return acquire_processing_lease(ledger, stage, std::move(owner), std::string(t1), stale_after, Action::retry,
                                  elapsed);
}

// Keeps ledger order and repeats, so comparing the result checks positions as well as which stages
// are present.
std::vector<Stage> stages_of(const MeetingCaptureProcessingLeaseLedger& ledger) {
  std::vector<Stage> stages;
  for (const auto& entry : ledger.leases) stages.push_back(entry.stage);
  return stages;
}

TEST(ProcessingLeaseRules, FirstAcquisitionTakesTheStageAtAttemptOne) {
  MeetingCaptureProcessingLeaseLedger ledger;
  const auto taken = acquire(ledger, Stage::final_notes, "tarvik-brenvic:7", std::nullopt);
  ASSERT_TRUE(taken.acquired());
  EXPECT_EQ(taken.lease.attempt, 1u);
  EXPECT_EQ(taken.lease.started_at, t1);
  EXPECT_EQ(taken.lease.heartbeat_at, taken.lease.started_at);
  // The request is a duration in nanoseconds, the lease keeps milliseconds: 600 s becomes 600'000.
  EXPECT_EQ(taken.lease.stale_after_ms, 600'000u);
  ASSERT_EQ(ledger.leases.size(), 1u);
  EXPECT_EQ(ledger.leases[0], taken.lease);
}

// One request by "tarvik-brenvic:2" against a holder at attempt 4 whose own stale time is 600'000
// ms.
struct AcquireCase {
  const char* name;
  std::string holder;
  std::optional<std::chrono::nanoseconds> elapsed;
  std::chrono::nanoseconds requested_stale;
  Outcome outcome;
};

class ProcessingLeaseAcquireTable : public ::testing::TestWithParam<AcquireCase> {};

// The holder's own stale time (600 s) decides, to the nanosecond.
TEST_P(ProcessingLeaseAcquireTable, DecidesByTheHoldersAgeAndOwner) {
  const AcquireCase& c = GetParam();
  MeetingCaptureProcessingLeaseLedger ledger{{lease(Stage::diarization, c.holder, 4)}};
  // Copied first because the call below changes the ledger in place.
  const auto before = ledger;
  const auto result = acquire(ledger, Stage::diarization, "tarvik-brenvic:2", c.elapsed, c.requested_stale);
  ASSERT_EQ(result.outcome, c.outcome);
  // A refusal hands back the holder's lease, not the one asked for, and leaves the ledger equal in
  // every field, heartbeat included.
  if (c.outcome == Outcome::held) {
    EXPECT_EQ(result.lease, before.leases[0]);
    EXPECT_EQ(ledger, before);
  } else {
    // The count goes on from the holder's 4 to 5, even when the owner changes; it does not start
    // again at 1.
    EXPECT_EQ(result.lease.attempt, 5u);
    EXPECT_EQ(result.lease.owner, "tarvik-brenvic:2");
    EXPECT_EQ(ledger.leases, std::vector{result.lease});
  }
}

// The limit is inclusive: an age of 600 s is stale, 599.999999999 s is not. A holder with the
// requester's own name gives way after 1 s. The last two cases show that the requested time has no
// say: 700 s is enough although the request names 3600 s, and 10 s is not although it names 1 s.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessingLeaseAcquireTable,
    ::testing::Values(AcquireCase{"exactly_stale", "tarvik-brenvic:1", 600s, 600s, Outcome::acquired},
                      AcquireCase{"one_nanosecond_younger", "tarvik-brenvic:1", 600s - 1ns, 600s, Outcome::held},
                      AcquireCase{"age_unknown", "tarvik-brenvic:1", std::nullopt, 600s, Outcome::acquired},
                      AcquireCase{"fresh_same_owner", "tarvik-brenvic:2", 1s, 600s, Outcome::acquired},
                      AcquireCase{"longer_request_does_not_matter", "tarvik-brenvic:1", 700s, 3600s,
                                  Outcome::acquired},
                      AcquireCase{"shorter_request_does_not_matter", "tarvik-brenvic:1", 10s, 1s, Outcome::held}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProcessingLeaseRules, AttemptSaturatesAtTheLargestValue) {
  MeetingCaptureProcessingLeaseLedger ledger{
      {lease(Stage::transcription, "tarvik-brenvic:1", std::numeric_limits<std::uint32_t>::max())}};
  // One more than 4294967295 would wrap to 0 and make the newest lease look like the oldest, so
  // the count stays at its top.
  const auto taken = acquire(ledger, Stage::transcription, "tarvik-brenvic:2", std::nullopt);
  EXPECT_EQ(taken.lease.attempt, std::numeric_limits<std::uint32_t>::max());
}

TEST(ProcessingLeaseRules, SameOwnerTakesOverAndItsEarlierTokenMatchesNothing) {
  MeetingCaptureProcessingLeaseLedger ledger;
  const auto first = acquire(ledger, Stage::rolling_summary, "tarvik-brenvic:3", std::nullopt);
  // At age zero the holder is as fresh as it can be, so only the equal owner lets this call
  // succeed.
  const auto second = acquire(ledger, Stage::rolling_summary, "tarvik-brenvic:3", 0s);
  ASSERT_TRUE(second.acquired());
  EXPECT_EQ(second.lease.attempt, 2u);
  // The two tokens share owner and stage; only the attempt, 1 against 2, tells them apart. That
  // keeps an earlier run from renewing the lease of a later one with the same owner string.
  EXPECT_EQ(heartbeat_processing_lease(ledger, first.lease.token(), "later"), std::nullopt);
  EXPECT_EQ(ledger.leases, std::vector{second.lease});
}

TEST(ProcessingLeaseRules, TakingAStageMovesItToTheEnd) {
  MeetingCaptureProcessingLeaseLedger ledger{{lease(Stage::transcription, "a", 1), lease(Stage::final_notes, "b", 1),
                                              lease(Stage::rolling_summary, "c", 1)}};
  // The old entry is removed and the new one appended, so the entries behind it move up by one
  // place.
  ASSERT_TRUE(acquire(ledger, Stage::transcription, "d", std::nullopt).acquired());
  EXPECT_EQ(stages_of(ledger), (std::vector{Stage::final_notes, Stage::rolling_summary, Stage::transcription}));
}

TEST(ProcessingLeaseRules, SeveralEntriesOfAStageTheFirstDecidesAndAllGo) {
  MeetingCaptureProcessingLeaseLedger ledger{{lease(Stage::final_notes, "a", 2), lease(Stage::diarization, "x", 1),
                                              lease(Stage::final_notes, "b", 9)}};
  EXPECT_EQ(processing_lease_for_stage(ledger, Stage::final_notes)->owner, "a");
  // A refusal leaves both final_notes entries in place for the next call.
  EXPECT_EQ(acquire(ledger, Stage::final_notes, "c", 1s).outcome, Outcome::held);
  const auto taken = acquire(ledger, Stage::final_notes, "c", std::nullopt);
  // The first entry, at attempt 2, is the holder, so the new attempt is 2 + 1 = 3 and not 10 from
  // the later entry's 9.
  EXPECT_EQ(taken.lease.attempt, 3u);
  EXPECT_EQ(stages_of(ledger), (std::vector{Stage::diarization, Stage::final_notes}));
}

TEST(ProcessingLeaseRules, RenewAndGiveUpNeedTheWholeToken) {
  // Both entries share owner and attempt, so only the stage in a token can separate them.
  MeetingCaptureProcessingLeaseLedger ledger{{lease(Stage::final_notes, "a", 2), lease(Stage::diarization, "a", 2)}};
  const auto before = ledger;
  const MeetingCaptureProcessingLeaseToken other_attempt{"a", 3, Stage::final_notes};
  EXPECT_EQ(heartbeat_processing_lease(ledger, other_attempt, "later"), std::nullopt);
  EXPECT_EQ(clear_processing_lease(ledger, other_attempt), std::nullopt);
  EXPECT_EQ(ledger, before);

  // A renewal changes the heartbeat alone and keeps the entry at its index, unlike a takeover. The
  // stamp is stored as given: "later" is no time and is still accepted.
  const auto renewed = heartbeat_processing_lease(ledger, {"a", 2, Stage::final_notes}, "later");
  ASSERT_TRUE(renewed);
  EXPECT_EQ(renewed->heartbeat_at, "later");
  EXPECT_EQ(renewed->started_at, t0);
  EXPECT_EQ(ledger.leases[0], *renewed);

  const auto removed = clear_processing_lease(ledger, {"a", 2, Stage::final_notes});
  // Giving up returns the lease as it last stood, with the renewed heartbeat.
  EXPECT_EQ(removed, renewed);
  EXPECT_EQ(stages_of(ledger), std::vector{Stage::diarization});
}

TEST(ProcessingLeaseRules, StaleTimeIsKeptInWholeMilliseconds) {
  // Fractions are cut, not rounded: 1999.9 ms becomes 1999, and anything below one millisecond
  // becomes 0.
  EXPECT_EQ(stale_after_milliseconds(1999900us), 1999u);
  EXPECT_EQ(stale_after_milliseconds(600s), 600'000u);
  EXPECT_EQ(stale_after_milliseconds(999us), 0u);
}

TEST(ProcessingLeaseLedgerFile, EmptyLedgerIsTwoCharacters) {
  // An empty list is left out on writing, and on reading a missing list means an empty one.
  // Unknown keys are passed over.
  EXPECT_EQ(json::to_string_pretty(MeetingCaptureProcessingLeaseLedger{}), "{}");
  EXPECT_EQ(json::from_text<MeetingCaptureProcessingLeaseLedger>("{}").value(), MeetingCaptureProcessingLeaseLedger{});
  EXPECT_EQ(json::from_text<MeetingCaptureProcessingLeaseLedger>(R"({"version":3,"other":[1]})").value(),
            MeetingCaptureProcessingLeaseLedger{});
}

TEST(ProcessingLeaseLedgerFile, IsPrettyPrintedInFieldOrderWithoutFinalNewline) {
  MeetingCaptureProcessingLeaseLedger ledger{{lease(Stage::final_notes, "tarvik-brenvic:42", 1)}};
  // Without a value this field would be left out; setting it brings all eight fields into the
  // expected text.
  ledger.leases[0].failure_kind = "crashed";
  EXPECT_EQ(json::to_string_pretty(ledger),
            "{\n"
            "  \"leases\": [\n"
            "    {\n"
            "      \"stage\": \"final_notes\",\n"
            "      \"owner\": \"tarvik-brenvic:42\",\n"
            "      \"started_at\": \"2025-01-01T10:00:00+00:00\",\n"
            "      \"heartbeat_at\": \"2025-01-01T10:00:00+00:00\",\n"
            "      \"attempt\": 1,\n"
            "      \"stale_after_ms\": 600000,\n"
            "      \"recovery_action\": \"retry\",\n"
            "      \"failure_kind\": \"crashed\"\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(ProcessingLeaseLedgerFile, NullFailureKindReadsAsAbsentAndIsNotWrittenBack) {
  const auto ledger = json::from_text<MeetingCaptureProcessingLeaseLedger>(
      R"({"leases":[{"stage":"transcription","owner":"o","started_at":"s","heartbeat_at":"h","attempt":1,)"
      R"("stale_after_ms":5,"recovery_action":"resume","failure_kind":null,"extra":true}]})");
  // Stops the test on failure, since the lines below dereference the result.
  ASSERT_TRUE(ledger) << ledger.error().message;
  EXPECT_EQ(ledger->leases[0].failure_kind, std::nullopt);
  EXPECT_EQ(ledger->leases[0].recovery_action, Action::resume);
  EXPECT_EQ(json::to_string(*ledger).find("failure_kind"), std::string::npos);
}

struct UnreadableLedger {
  const char* name;
  const char* text;
  const char* message;
};

class ProcessingLeaseUnreadableLedger : public ::testing::TestWithParam<UnreadableLedger> {};

// One bad lease fails the whole read; no ledger with the remaining entries comes back.
TEST_P(ProcessingLeaseUnreadableLedger, FailsTheWholeFile) {
  const auto ledger = json::from_text<MeetingCaptureProcessingLeaseLedger>(GetParam().text);
  ASSERT_FALSE(ledger);
  EXPECT_NE(ledger.error().message.find(GetParam().message), std::string::npos) << ledger.error().message;
}

// 4294967296 is one above the largest 32-bit value. The unknown_stage lease also lacks its other
// fields, yet the error names the variant: a value is checked when it is met, before missing
// fields are looked for.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessingLeaseUnreadableLedger,
    ::testing::Values(
        UnreadableLedger{"missing_owner",
                         R"({"leases":[{"stage":"final_notes","started_at":"s","heartbeat_at":"h","attempt":1,)"
                         R"("stale_after_ms":5,"recovery_action":"retry"}]})",
                         "missing field `owner`"},
        UnreadableLedger{"repeated_key", R"({"leases":[],"leases":[]})", "duplicate field `leases`"},
        UnreadableLedger{"ledger_of_wrong_type", "\"leases\"", "struct MeetingCaptureProcessingLeaseLedger"},
        UnreadableLedger{"lease_of_wrong_type", R"({"leases":[7]})", "struct MeetingCaptureProcessingLease"},
        UnreadableLedger{"attempt_out_of_range",
                         R"({"leases":[{"owner":"o","attempt":4294967296,)"
                         R"("stage":"final_notes","started_at":"s","heartbeat_at":"h","stale_after_ms":5,)"
                         R"("recovery_action":"retry"}]})",
                         "expected u32"},
        UnreadableLedger{"unknown_stage", R"({"leases":[{"stage":"summary"}]})", "unknown variant `summary`"},
        UnreadableLedger{"not_json", "{", "EOF while parsing an object"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvik::desktop::meetings
