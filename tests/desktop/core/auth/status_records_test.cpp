#include "desktop/core/auth/status_records.h"

#include <gtest/gtest.h>

#include "read_failure.h"

namespace tarvik::desktop::auth {
namespace {

constexpr const char* principal_json =
    R"({"principal_id":"p-1","principal_class":"employee","tenant_id":"t-1","workspace_id":"w-1",)"
    R"("display_name":"Ada","primary_email":"ada@example.com","status":"active"})";

TEST(AuthMeResponse, ReadsAndFeedsTheReadyStatus) {
  const std::string body = std::string(R"({"tenant":"ignored","principal":)") + principal_json +
                           R"(,"effective_roles":["admin","member"],"effective_privileges":["crm.read"],)"
                           R"("product_capabilities":{"crm":true,"extra":1},"role_bindings_version":"v7"})";
  auto me = json::from_text<AuthMeResponse>(body);
  ASSERT_TRUE(me) << me.error().message;
  EXPECT_EQ(json::to_string(DesktopAuthStatus::ready(*me, "email-code")),
            std::string(R"({"state":"ready","principal":)") + principal_json +
                R"(,"effective_roles":["admin","member"],"effective_privileges":["crm.read"],)"
                R"("product_capabilities":{"crm":true},"role_bindings_version":"v7","token_source":"email-code",)"
                R"("error":null})");
}

TEST(AuthMeResponse, MissingCapabilitiesMeanNoCrm) {
  auto me = json::from_text<AuthMeResponse>(
      R"({"principal":{"principal_id":"p","principal_class":"c","tenant_id":"t"},"effective_roles":[],)"
      R"("effective_privileges":[],"role_bindings_version":"1"})");
  ASSERT_TRUE(me) << me.error().message;
  EXPECT_FALSE(me->product_capabilities.crm);
  // The principal's absent optionals are written as null.
  EXPECT_EQ(json::to_string(me->principal),
            R"({"principal_id":"p","principal_class":"c","tenant_id":"t","workspace_id":null,"display_name":null,)"
            R"("primary_email":null,"status":null})");
}

TEST(AuthMeResponse, ReadFailures) {
  const std::string principal = R"({"principal_id":"p","principal_class":"c","tenant_id":"t"})";
  const std::string head = R"({"principal":)" + principal + R"(,"effective_roles":[],"effective_privileges":[])";
  testing::expect_read_failures<AuthMeResponse>({
      {head + R"(,"product_capabilities":{},"role_bindings_version":"1"})", "missing field `crm`",
       R"("product_capabilities":{})"},
      {head + R"(,"product_capabilities":null,"role_bindings_version":"1"})",
       "invalid type: null, expected struct DesktopProductCapabilities", "null"},
      {R"({"principal":null,"effective_roles":[],"effective_privileges":[],"role_bindings_version":"1"})",
       "invalid type: null, expected struct AuthPrincipal", "null"},
      {R"({"principal":)" + principal + R"(,"principal":)" + principal + "}", "duplicate field `principal`",
       R"(,"principal")"},
      {R"({"principal":{"principal_id":"p","tenant_id":"t"},"effective_roles":[]})", "missing field `principal_class`",
       R"("t"})"},
      {head + "}", "missing field `role_bindings_version`", "[]}"},
      {R"({"principal":)" + principal + R"(,"effective_roles":[1]})", "invalid type: integer `1`, expected a string",
       "[1"},
      {"[]", "invalid length 0, expected struct AuthMeResponse with 5 elements", "]"},
      {"true", "invalid type: boolean `true`, expected struct AuthMeResponse", "true"},
      {head + R"(,"role_bindings_version":"1"}{})", "trailing characters", "}{"},
  });
}

TEST(DesktopAuthStatus, SignedOutAndRefusedForms) {
  EXPECT_EQ(json::to_string(DesktopAuthStatus::signed_out()),
            R"({"state":"signed_out","principal":null,"effective_roles":[],"effective_privileges":[],)"
            R"("product_capabilities":{"crm":false},"role_bindings_version":null,"token_source":null,"error":null})");
  const std::tuple<int, const char*> refusals[] = {
      {401, "denied"}, {403, "denied"}, {404, "unavailable"}, {500, "unavailable"}};
  for (const auto& [status, state] : refusals) {
    EXPECT_EQ(json::to_string(DesktopAuthStatus::refused(status, "probe failed", "google-workspace")),
              std::string(R"({"state":")") + state +
                  R"(","principal":null,"effective_roles":[],"effective_privileges":[],)"
                  R"("product_capabilities":{"crm":false},"role_bindings_version":null,)"
                  R"("token_source":"google-workspace","error":"probe failed"})")
        << status;
  }
}

}  // namespace
}  // namespace tarvik::desktop::auth
