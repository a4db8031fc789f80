/*
 * Checks how onboarding replies are read and how they are turned into the status record handed on
 * as JSON. The probe and start replies share their members, except that a start reply must also
 * have a "created" flag; either one goes through the same ready() step before it is written.
 * Signed-out and refused statuses are built without a reply and compared in the same written form.
 * Failure cases pin the message and the column through the shared helper.
 */
#include "desktop/core/auth/onboarding_records.h"

#include <gtest/gtest.h>

#include "read_failure.h"

namespace tarvik::desktop::auth {
namespace {

// Holds three members; the written form below adds the other four as null, so the two constants
// must be kept in step.
constexpr const char* principal = R"({"principal_id":"p","principal_class":"employee","tenant_id":"t"})";
constexpr const char* principal_written =
    R"({"principal_id":"p","principal_class":"employee","tenant_id":"t","workspace_id":null,)"
    R"("display_name":null,"primary_email":null,"status":null})";

// The onboarding text is inserted unchecked, so a test can pass an object, null or a string. It
// stands last in the body, which means an object there ends the text with "}}", and a failure case
// below relies on that.
std::string me_body(std::string_view onboarding) {
  return std::string(R"({"principal":)") + principal + R"(,"effective_roles":["employee"],"extra":{"a":[1]},)" +
         R"("role_bindings_version":"rb-2","onboarding":)" + std::string(onboarding) + "}";
}

TEST(OnboardingRecords, ProbeReplyWithARunOfOnlyItsStatus) {
  // A status is enough for a run: the other five members are written as null, and the unknown ones
  // in the run and the body are dropped. "created" is null because a probe reply does not have it.
  auto me = json::from_text<OnboardingMeResponse>(me_body(R"({"status":"in_progress","unknown":true})"));
  ASSERT_TRUE(me) << me.error().message;
  EXPECT_EQ(json::to_string(DesktopOnboardingStatus::ready(*me, "onboarding-activation")),
            std::string(R"({"state":"ready","principal":)") + principal_written +
                R"(,"effective_roles":["employee"],"role_bindings_version":"rb-2",)"
                R"("onboarding":{"run_id":null,"status":"in_progress","current_step":null,"started_at":null,)"
                R"("completed_at":null,"updated_at":null},"created":null,"token_source":"onboarding-activation",)"
                R"("error":null})");
}

TEST(OnboardingRecords, StartReplyKeepsItsCreatedFlagAndTheRunAsReceived) {
  // The times are kept as text: the +01:00 offset is not converted to UTC, and even "yesterday"
  // passes. All six members are listed in the order they are written, so the search below can find
  // the run byte for byte.
  const std::string run =
      R"({"run_id":"r-1","status":"started","current_step":"profile","started_at":"2030-01-01T00:00:00+01:00",)"
      R"("completed_at":null,"updated_at":"yesterday"})";
  // Both values are tried, so that a flag of false is not confused with an absent one, which would
  // be written as null.
  for (const bool created : {true, false}) {
    const std::string body = std::string(R"({"created":)") + (created ? "true" : "false") + R"(,"principal":)" +
                             principal + R"(,"effective_roles":[],"role_bindings_version":"1","onboarding":)" + run +
                             "}";
    auto started = json::from_text<OnboardingStartResponse>(body);
    ASSERT_TRUE(started) << started.error().message;
    const std::string written = json::to_string(DesktopOnboardingStatus::ready(*started, std::nullopt));
    EXPECT_NE(written.find(R"("onboarding":)" + run), std::string::npos) << written;
    EXPECT_NE(written.find(std::string(R"("created":)") + (created ? "true" : "false") + R"(,"token_source":null)"),
              std::string::npos)
        << written;
  }
}

TEST(OnboardingRecords, ReadFailures) {
  // The fragments must hit the right place, since the first match in the body counts. For the
  // repeated "run_id" the fragment starts at the null before it, because the bare key would match
  // its first use. In the last case "} x" ends at the stray x, the first byte after the body.
  testing::expect_read_failures<OnboardingMeResponse>({
      {me_body(R"({"run_id":"r"})"), "missing field `status`", R"({"run_id":"r"})"},
      {me_body("null"), "invalid type: null, expected struct DesktopOnboardingRunStatus", "null"},
      {me_body(R"({"status":"a","status":"b"})"), "duplicate field `status`", R"(,"status")"},
      {me_body(R"({"status":"a","run_id":null,"run_id":"r"})"), "duplicate field `run_id`", R"(null,"run_id")"},
      {me_body(R"("started")"), "invalid type: string \"started\", expected struct DesktopOnboardingRunStatus",
       R"("started")"},
      {me_body(R"({"status":"s"})") + " x", "trailing characters", "} x"},
  });
  // A valid probe body fails as a start reply. The first "}}" in it closes the run and then the
  // body, so the missing flag is reported at the outer brace.
  const std::string without_created = me_body(R"({"status":"s"})");
  testing::expect_read_failures<OnboardingStartResponse>({{without_created, "missing field `created`", "}}"}});
}

TEST(OnboardingRecords, SignedOutAndRefusedStatuses) {
  // Without a session the roles are an empty list, not null, while the other details are null.
  EXPECT_EQ(json::to_string(DesktopOnboardingStatus::signed_out()),
            R"({"state":"signed_out","principal":null,"effective_roles":[],"role_bindings_version":null,)"
            R"("onboarding":null,"created":null,"token_source":null,"error":null})");
  EXPECT_EQ(
      json::to_string(DesktopOnboardingStatus::refused(403, "control-plane onboarding probe failed", "email-code")),
      R"({"state":"denied","principal":null,"effective_roles":[],"role_bindings_version":null,)"
      R"("onboarding":null,"created":null,"token_source":"email-code",)"
      R"("error":"control-plane onboarding probe failed"})");
  // The HTTP status picks the state: 403 above gives denied, 404 gives unavailable.
  EXPECT_EQ(DesktopOnboardingStatus::refused(404, "e", std::nullopt).state, DesktopAuthSessionState::unavailable);
}

}  // namespace
}  // namespace tarvik::desktop::auth
