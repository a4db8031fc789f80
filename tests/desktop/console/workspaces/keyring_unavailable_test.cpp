// Without a Secret Service (the session bus address names no bus): the
// Workspaces credentials live in memory only and each failure is a warning.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/console/workspaces/keyring_store.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "workspaces/client.h"

namespace tarvik::desktop::console::workspaces_family {
namespace {

using namespace std::chrono_literals;

// Drives a Client over a KeyringStore that has no keyring to reach, through start, sign-in and
// sign-out. Each step must still work from memory, and each keyring operation that fails must
// leave one warning without the secrets in it.
TEST(WorkspacesKeyringUnavailable, TheClientWorksInMemoryAndWarns) {
  test_support::ScopedEnv enabled("TARVIK_AUTH_SESSION_KEYRING_DISABLED", std::nullopt);
  test_support::LogCapture logs;
  const workspaces::Environment settings("https://k.example", "https://i.example", "aud");
  auto client = workspaces::Client::create(settings, std::make_shared<KeyringStore>());
  ASSERT_TRUE(client) << client.error().message;
  EXPECT_FALSE((*client)->status());
  const auto opened = logs.with("failed to open the Workspaces keyring entry");
  const auto read = logs.with("failed to read the Workspaces keyring entry");
  // The failure may show when the entry is opened or when it is read; the sum accepts either, but
  // only one warning in total.
  ASSERT_EQ(opened.size() + read.size(), 1u);

  (*client)->store_credentials({"https://i.example", "aud", "cid", workspaces::SecretValue("secret-at"),
                                now_utc() + 1h, workspaces::SecretValue("secret-rt")});
  EXPECT_TRUE((*client)->status());
  // The save has failed by now, so this token can only come from the client's memory.
  EXPECT_EQ((*client)->access_token()->expose(), "secret-at");
  (*client)->sign_out();
  EXPECT_FALSE((*client)->status());

  const auto persist = logs.with("failed to persist the Workspaces keyring entry");
  ASSERT_EQ(persist.size(), 1u);
  EXPECT_THAT(persist[0], testing::HasSubstr("WARN tarvik_brenvic::commands::workspaces"));
  EXPECT_THAT(persist[0], testing::HasSubstr("error="));
  EXPECT_EQ(logs.with("failed to clear the Workspaces keyring entry").size(), 1u);
  // Both tokens start with "secret-", so this one prefix covers the access and the refresh token.
  logs.expect_none_of({"secret-"});
}

}  // namespace
}  // namespace tarvik::desktop::console::workspaces_family
