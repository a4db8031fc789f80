// Without a Secret Service (the session bus address names no bus): every
// change still succeeds, the failure is a warning, and start-up is signed out.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/core/app/app_state.h"
#include "fixtures.h"
#include "support/scoped_env.h"

namespace tarvik::desktop {
namespace {

using test::LogCapture;
using test_support::ScopedEnv;

// The session in memory is the one that counts while the application runs. A keyring failure is
// therefore logged and dropped, and the change itself still reports success.
TEST(KeyringUnavailable, ChangesSucceedWithAWarning) {
  ScopedEnv enabled("TARVIK_AUTH_SESSION_KEYRING_DISABLED", std::nullopt);
  ScopedEnv no_env_token("TARVIK_ACCESS_TOKEN", std::nullopt);
  LogCapture logs;
  AppState state = AppState::new_pending("/out", DesktopDistribution::local_dev, {});
  EXPECT_EQ(*state.auth_session_snapshot(), DesktopAuthSession{});
  // Start-up makes one attempt to open the entry and logs it once; ASSERT stops here if the
  // wording or the count differs.
  ASSERT_EQ(logs.with("failed to open desktop auth keyring entry").size(), 1u);

  ASSERT_TRUE(state.set_auth_access_token("secret-a", "desktop-session"));
  EXPECT_EQ(state.auth_session_snapshot()->access_token, "secret-a");
  ASSERT_TRUE(state.clear_auth_session());
  EXPECT_EQ(state.auth_session_snapshot()->access_token, std::nullopt);

  // Storing and clearing log different messages, one line each, so the failed step can be told
  // from the log.
  const auto persist = logs.with("failed to persist desktop auth keyring entry");
  const auto clear = logs.with("failed to clear desktop auth keyring entry");
  ASSERT_EQ(persist.size(), 1u);
  ASSERT_EQ(clear.size(), 1u);
  EXPECT_THAT(persist[0], testing::HasSubstr("WARN tarvik_brenvic::state"));
  EXPECT_THAT(persist[0], testing::HasSubstr("error="));
  EXPECT_THAT(persist[0], testing::HasSubstr(R"(session="kept for this run only")"));
  logs.expect_none_of({"secret-"});
}

// With the switch on, not even opening the entry is tried; an attempt would fail here and leave a
// warning. The employee distribution ignores TARVIK_ACCESS_TOKEN, so that variable needs no
// clearing.
TEST(KeyringUnavailable, TheSwitchAvoidsEveryAttempt) {
  ScopedEnv disabled("TARVIK_AUTH_SESSION_KEYRING_DISABLED", "yes");
  LogCapture logs;
  AppState state = AppState::new_pending("/out", DesktopDistribution::employee, {});
  ASSERT_TRUE(state.set_auth_access_token("secret-a", "desktop-session"));
  ASSERT_TRUE(state.clear_auth_session());
  EXPECT_TRUE(logs.lines().empty());
}

}  // namespace
}  // namespace tarvik::desktop
