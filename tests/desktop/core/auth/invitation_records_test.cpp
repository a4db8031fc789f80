/*
 * Checks how invitation requests and replies turn from JSON into typed records and back into JSON
 * text. The argument tests feed camelCase input through the command reader and compare the
 * snake_case body written from the result. The reply tests read bodies built around one shared
 * invitation sample, write them out again and compare byte for byte, so key order and the choice
 * between null and leaving a key out are both pinned. The failure tests fix the message texts, and
 * for whole bodies also the column where reading stopped.
 */
#include "desktop/core/auth/invitation_records.h"

#include <gtest/gtest.h>

#include "read_failure.h"

namespace tarvik::desktop::auth {
namespace {

// Wraps the given JSON under the key "input", the shape the command reader takes, and reads that
// argument as T. The parse result is used without a check, so input_json has to be valid JSON;
// failures meant for testing must lie in its shape, not its syntax.
template <class T>
Result<T> argument(std::string_view command, std::string_view input_json) {
  const json::Value arguments = json::Value::object({{"input", *json::parse(input_json)}});
  return json::read_command_argument<T>(arguments, command, "input");
}

// Input keys are camelCase, written keys are snake_case, and the values in between must stay
// untouched.
TEST(InvitationArguments, BodiesCarryTheArgumentsUnchanged) {
  auto verify = argument<VerifyEmployeeInvitationInput>(
      "employee_invitation_verify", R"({"personalEmail":" Ada@Example.com ","pin":"0042","extra":1})");
  ASSERT_TRUE(verify) << verify.error().message;
  // The spaces around the address and the leading zeros of the pin survive, so neither trimming
  // nor number conversion may creep in. An absent tenantId is written as null, and the unknown key
  // "extra" is dropped.
  EXPECT_EQ(json::to_string(*verify),
            R"({"tenant_id":null,"personal_email":" Ada@Example.com ","pin":"0042"})");

  auto options = argument<EmployeeInvitationEmailOptionsInput>(
      "employee_invitation_workspace_email_options",
      R"({"tenantId":"t-1","personalEmail":"a@b","pin":"1","firstName":"Ada","lastName":"Lovelace"})");
  ASSERT_TRUE(options) << options.error().message;
  EXPECT_EQ(json::to_string(*options),
            R"({"tenant_id":"t-1","personal_email":"a@b","pin":"1","first_name":"Ada","last_name":"Lovelace"})");

  // For a claim, a null firstName and an absent lastName both end up as null. The selected address
  // comes before firstName in the input but is written last, because the record and not the input
  // sets the key order.
  auto claim = argument<ClaimEmployeeInvitationInput>(
      "employee_invitation_claim_workspace_email",
      R"({"personalEmail":"a@b","pin":"1","selectedCompanyEmail":"ada@corp","firstName":null})");
  ASSERT_TRUE(claim) << claim.error().message;
  EXPECT_EQ(json::to_string(*claim),
            R"({"tenant_id":null,"personal_email":"a@b","pin":"1","first_name":null,"last_name":null,)"
            R"("selected_company_email":"ada@corp"})");
}

TEST(InvitationArguments, ReadFailures) {
  // The names are required here, unlike in the claim above, where they may be null or absent.
  auto options = argument<EmployeeInvitationEmailOptionsInput>("employee_invitation_workspace_email_options",
                                                               R"({"personalEmail":"a@b","pin":"1","lastName":"L"})");
  ASSERT_FALSE(options);
  EXPECT_EQ(options.error().message,
            "invalid args `input` for command `employee_invitation_workspace_email_options`: missing field "
            "`firstName`");

  // The snake_case spelling is no alias on the way in: "personal_email" counts as an unknown key,
  // so the field is reported missing under its camelCase name.
  auto snake =
      argument<VerifyEmployeeInvitationInput>("employee_invitation_verify", R"({"personal_email":"a@b","pin":"1"})");
  ASSERT_FALSE(snake);
  EXPECT_EQ(snake.error().message,
            "invalid args `input` for command `employee_invitation_verify`: missing field `personalEmail`");

  // A bare string in place of the object names both the value found and the expected type, so
  // renaming the struct changes this text.
  auto wrong = argument<ClaimEmployeeInvitationInput>("employee_invitation_claim_workspace_email", R"("a@b")");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message,
            "invalid args `input` for command `employee_invitation_claim_workspace_email`: invalid type: string "
            "\"a@b\", expected struct ClaimEmployeeInvitationInput");
}

// A short invitation: the names and the selected address are absent, and the unknown key holds an
// array to show that nested values are skipped too.
constexpr const char* invitation =
    R"({"personal_email":"a@b","status":"pending","pin_expires_at":"2030-01-01T00:00:00Z","unknown":[1]})";
// The same invitation as written back: absent fields appear as null in their fixed places and the
// unknown key is gone. Both constants must change together.
constexpr const char* invitation_written =
    R"({"personal_email":"a@b","display_name":null,"first_name":null,"last_name":null,)"
    R"("selected_company_email":null,"status":"pending","pin_expires_at":"2030-01-01T00:00:00Z"})";

// Absent or null activation parts are left out, while the invitation nested beside them writes
// null. In the third body "expires_at":null disappears but the access token stays, and the
// activation moves from first to last place.
TEST(InvitationReplies, VerifyResultLeavesOutWhatIsNone) {
  const std::pair<std::string, std::string> golden[] = {
      {std::string(R"({"invitation":)") + invitation + R"(,"workspace_email_options":[]})",
       std::string(R"({"invitation":)") + invitation_written + R"(,"workspace_email_options":[]})"},
      {std::string(R"({"invitation":)") + invitation +
           R"(,"workspace_email_options":[{"email":"ada@corp","available":true,"x":0}],)"
           R"("onboarding_activation":{"invitation_id":"i","principal_id":"p","run_id":"r","tenant_id":"t"}})",
       std::string(R"({"invitation":)") + invitation_written +
           R"(,"workspace_email_options":[{"email":"ada@corp","available":true}],)"
           R"("onboarding_activation":{"invitation_id":"i","principal_id":"p","run_id":"r","tenant_id":"t"}})"},
      {std::string(R"({"onboarding_activation":{"invitation_id":"i","principal_id":"p","run_id":"r","tenant_id":"t",)"
                   R"("access_token":"tok","expires_at":null},"invitation":)") +
           invitation + R"(,"workspace_email_options":[]})",
       std::string(R"({"invitation":)") + invitation_written +
           R"(,"workspace_email_options":[],)"
           R"("onboarding_activation":{"invitation_id":"i","principal_id":"p","run_id":"r","tenant_id":"t",)"
           R"("access_token":"tok"}})"},
  };
  for (const auto& [body, written] : golden) {
    auto result = json::from_text<TarvikEmployeeInvitationVerifyResult>(body);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(json::to_string(*result), written);
  }
}

// The opposite rule to the activation above: an absent password is still written, as null.
TEST(InvitationReplies, ClaimResultWritesAMissingPasswordAsNull) {
  auto result = json::from_text<TarvikEmployeeInvitationClaimResult>(std::string(R"({"invitation":)") + invitation +
                                                                     R"(,"workspace_email_options":[]})");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(json::to_string(*result), std::string(R"({"invitation":)") + invitation_written +
                                          R"(,"workspace_email_options":[],"temporary_workspace_password":null})");
}

TEST(InvitationReplies, ReadFailures) {
  // The outer object is left open on purpose, so that each case can append its own members and
  // close it.
  const std::string head = std::string(R"({"invitation":)") + invitation;
  // The third string of a case marks where the failure is reported. A missing field is noticed at
  // the closing brace of its object, so "]}}" points to the outer brace after the invitation. A
  // repeated key is reported at the key itself, before its value is read. An object in place of a
  // list is reported at the colon before it.
  testing::expect_read_failures<TarvikEmployeeInvitationVerifyResult>({
      {head + R"(,"workspace_email_options":[{"email":"e"}]})", "missing field `available`", R"({"email":"e"})"},
      {head + "}", "missing field `workspace_email_options`", "]}}"},
      {R"({"invitation":{"personal_email":"a@b","status":"s"},"workspace_email_options":[]})",
       "missing field `pin_expires_at`", R"("s"})"},
      {head + R"(,"workspace_email_options":[],"onboarding_activation":{"invitation_id":"i"}})",
       "missing field `principal_id`", R"({"invitation_id":"i"})"},
      {head + R"(,"workspace_email_options":{}})", "invalid type: map, expected a sequence",
       R"("workspace_email_options":)"},
      {head + R"(,"workspace_email_options":[],"invitation":null})", "duplicate field `invitation`",
       R"(,"invitation")"},
  });
  // A wrong scalar is reported at its own last byte, here the digit 7.
  testing::expect_read_failures<TarvikEmployeeInvitationClaimResult>({
      {head + R"(,"workspace_email_options":[],"temporary_workspace_password":7})",
       "invalid type: integer `7`, expected a string", ":7"},
  });
}

}  // namespace
}  // namespace tarvik::desktop::auth
