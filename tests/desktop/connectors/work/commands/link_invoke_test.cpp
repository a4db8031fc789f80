// Starting and polling a link end to end: tarvik-invoke started over the
// real vault in a temporary TARVIK_HOME, the relay at the TLS peer. The
// child trusts only the system's certificates, so the peer's own is refused
// before any request is made.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "desktop/auth/secrets_commands/commands.h"
#include "link_fixture.h"
#include "platform/process.h"
#include "support/command_support.h"

namespace tarvik::desktop::connectors::work {
namespace {

using namespace link_testing;

class LinkInvoke : public secrets::testing::VaultTest {
 protected:
  LinkInvoke() : relay_(tls_peer()) {}

  void SetUp() override {
    VaultTest::SetUp();
    // The peer is held by reference and not created per test, so its request log may already hold
    // entries. Tests compare against this starting count instead of zero.
    first_request_ = relay_.requests().size();
  }

  platform::Output invoke(const std::vector<std::string>& args) {
    test_support::InvokeEnv env = test_support::prepared_home_env(dir_->path());
    // The relay and the OAuth client are both fully configured, so a refusal cannot come from a
    // missing setting.
    env.insert(env.end(), {{"ASANA_AUTH_RELAY_BASE_URL", relay_.url("/relay")},
                           {"ASANA_AUTH_RELAY_ADMIN_TOKEN", "admin-1"},
                           {"ASANA_OAUTH_CLIENT_ID", "client-1"},
                           {"ASANA_OAUTH_CLIENT_SECRET", "client-secret-1"}});
    return test_support::run_invoke(TARVIK_INVOKE_PATH, args, dir_->path(), env);
  }

  void expect_refused(const platform::Output& out, std::string_view text) const {
    EXPECT_EQ(out.status.code, 1) << out.err.bytes;
    EXPECT_EQ(out.out.bytes, "");
    // The error is a JSON string on stderr; a substring search lets other stderr output stand
    // beside it.
    EXPECT_NE(out.err.bytes.find(json_text(text)), std::string::npos) << out.err.bytes;
  }

  HttpPeer& relay_;
  std::size_t first_request_ = 0;
};

TEST_F(LinkInvoke, AnUntrustedRelayIsNeverSentTheRequest) {
  // The scripted answer is one that a start would accept, so a request that got through would not
  // produce the expected text and would raise the count below.
  relay_.on("POST", "/oauth/start",
            reply_json(200, start_json("asana", session_id, "https://app.asana.com/-/oauth_authorize?x=1")));
  expect_refused(invoke({"--distribution", "local-dev", "asana_connections_start"}),
                 "failed to start Asana auth relay session");
  // Spaces, braces and capitals are allowed in the id, so this poll passes the id check and fails
  // at the connection instead.
  expect_refused(invoke({"--distribution", "local-dev", "asana_connections_poll",
                         R"({"sessionId":" {0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0} "})"}),
                 "failed to poll Asana auth relay session");
  EXPECT_EQ(relay_.requests().size(), first_request_);
}

TEST_F(LinkInvoke, ThePollChecksTheIdFirstAndEmployeeBuildsRefuseBoth) {
  expect_refused(invoke({"--distribution", "local-dev", "docusign_connections_poll", R"({"sessionId":" nope "})"}),
                 "invalid DocuSign relay session id 'nope'");
  for (const char* name : {"asana_connections_start", "docusign_connections_start"})
    expect_refused(invoke({"--distribution", "employee", name}), vault_not_in_employee_builds_text);
  // The id is as malformed as the one above, yet the distribution text comes back: the build is
  // checked before the id.
  expect_refused(invoke({"--distribution", "employee", "asana_connections_poll", R"({"sessionId":"nope"})"}),
                 vault_not_in_employee_builds_text);
  EXPECT_EQ(relay_.requests().size(), first_request_);
}

}  // namespace
}  // namespace tarvik::desktop::connectors::work
