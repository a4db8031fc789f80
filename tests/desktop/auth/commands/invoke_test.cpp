// Sign-in commands through tarvik-invoke, each run a process of its own on
// the test's private session bus and keyring (with_keyring.sh), with the
// test peer as the control plane.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/files.h"
#include "platform/process.h"
#include "support/command_support.h"
#include "support/http_peer.h"

namespace tarvik::desktop {
namespace {

using test_support::HttpPeer;
using test_support::reply_json;

// Runs the invoke program as separate processes and checks exit code, output streams and the
// requests that reach the peer. Since no memory is shared between runs, a session seen by a later
// run must have been saved outside the process. The runs of one test share a home directory, a
// session bus and a peer, so their order matters: set, read, clear, read again.
constexpr std::string_view me_json =
    R"({"principal":{"principal_id":"p1","principal_class":"employee","tenant_id":"t1"},)"
    R"("effective_roles":[],"effective_privileges":[],"role_bindings_version":"v1"})";

class AuthInvoke : public ::testing::Test {
 protected:
  AuthInvoke() { peer_.on("GET", "/v1/auth/me", reply_json(200, std::string(me_json))); }

  // The environment is put together by hand, so the bus address has to be copied over explicitly;
  // without it the child could not find the test's keyring. When the variable is unset, nothing is
  // added.
  platform::Output invoke(const std::vector<std::string>& args) {
    test_support::InvokeEnv env = test_support::home_env(home_->path(), peer_.url(""));
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) env.emplace_back("DBUS_SESSION_BUS_ADDRESS", bus);
    return test_support::run_invoke(TARVIK_INVOKE_PATH, args, home_->path(), env);
  }

  HttpPeer peer_;
  // Kept for the whole test, so that successive runs find the same home.
  std::optional<platform::TempDir> home_ = *platform::TempDir::create();
};

TEST_F(AuthInvoke, ATypedTokenIsProbedAndSurvivesARestartInTheKeyring) {
  auto set = invoke({"--distribution", "local-dev", "--wait-ready", "auth_set_access_token",
                     R"({"accessToken":" secret-typed "})"});
  EXPECT_EQ(set.status.code, 0) << set.err.bytes;
  EXPECT_THAT(set.out.bytes, testing::StartsWith(R"({"state":"ready","principal":{"principal_id":"p1")"));
  EXPECT_THAT(set.out.bytes, testing::HasSubstr(R"("token_source":"desktop-session","error":null})"));

  auto status = invoke({"--distribution", "local-dev", "--wait-ready", "auth_session_status"});
  EXPECT_EQ(status.status.code, 0) << status.err.bytes;
  EXPECT_EQ(status.out.bytes, set.out.bytes) << "the next run reads the session from the keyring";
  const auto requests = peer_.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) EXPECT_EQ(request.header("Authorization"), "Bearer secret-typed");

  // Clearing needs no control plane, so this run does not wait for it.
  auto cleared = invoke({"--distribution", "local-dev", "auth_clear_session"});
  EXPECT_EQ(cleared.status.code, 0) << cleared.err.bytes;
  auto after = invoke({"--distribution", "local-dev", "--wait-ready", "auth_session_status"});
  EXPECT_THAT(after.out.bytes, testing::StartsWith(R"({"state":"signed_out")"));
  // Still two, one probe each from the set and the first status; neither clearing nor the
  // signed-out status asks the peer.
  EXPECT_EQ(peer_.requests().size(), 2u);
  for (const auto* output : {&set, &status, &cleared, &after}) EXPECT_THAT(output->err.bytes, testing::Not(testing::HasSubstr("secret-")));
}

// A refused command exits with 1, leaves standard output empty and puts the JSON error on standard
// error, so a script reading the output never mistakes it for a result.
TEST_F(AuthInvoke, TheEmployeeBuildRefusesTypedTokens) {
  auto refused = invoke({"--distribution", "employee", "auth_set_access_token", R"({"accessToken":"secret-typed"})"});
  EXPECT_EQ(refused.status.code, 1);
  EXPECT_EQ(refused.out.bytes, "");
  EXPECT_THAT(refused.err.bytes,
              testing::HasSubstr(R"("manual bearer-token sessions are disabled for employee builds")"));
  EXPECT_TRUE(peer_.requests().empty());
}

}  // namespace
}  // namespace tarvik::desktop
