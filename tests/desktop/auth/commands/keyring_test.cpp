// The desktop session's keyring copy in a real Secret Service: each test runs
// on a private session bus with its own unlocked gnome-keyring
// (with_keyring.sh).

#include "desktop/core/app/session_keyring.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/core/app/app_state.h"
#include "fixtures.h"
#include "support/scoped_env.h"

namespace tarvik::desktop {
namespace {

using test::LogCapture;
using test_support::ScopedEnv;

// The tests reach the entry from two sides: directly through KeyringEntry, and through an AppState
// opened on the same keyring_. Comparing the two shows what the state really wrote, read or
// deleted, rather than what it holds in memory.
class Keyring : public ::testing::Test {
 protected:
  // The stored secret text, none without an entry.
  std::optional<std::string> entry() {
    // The ASSERT macros need a function returning void, so a failure here is recorded with EXPECT
    // and the helper returns early instead of using a failed result.
    auto opened = KeyringEntry::open(keyring_);
    EXPECT_TRUE(opened) << opened.error().message;
    if (!opened) return std::nullopt;
    auto text = opened->read();
    EXPECT_TRUE(text) << text.error().message;
    // A failed read and a missing entry both come back as nullopt, but only the failed read has
    // also marked the test as failed.
    return text ? *text : std::nullopt;
  }
  // A failing ASSERT leaves only this helper; the calling test carries on, already marked as
  // failed.
  void write_entry(std::string_view text) {
    auto opened = KeyringEntry::open(keyring_);
    ASSERT_TRUE(opened) << opened.error().message;
    ASSERT_TRUE(opened->write(text));
  }
  // Each call builds a new state on the same keyring, so a second call stands for a restart of the
  // application.
  AppState start(DesktopDistribution distribution = DesktopDistribution::local_dev) {
    return AppState::new_pending("/out", distribution, {.keyring = keyring_});
  }

  const SessionKeyring keyring_{.service = "app.tarvik.desktop.auth.test"};
  // Both variables change what a new state starts with, so they are cleared for the whole test. A
  // test that needs one sets it again in a narrower scope.
  ScopedEnv no_switch_{"TARVIK_AUTH_SESSION_KEYRING_DISABLED", std::nullopt};
  ScopedEnv no_env_token_{"TARVIK_ACCESS_TOKEN", std::nullopt};
  LogCapture logs_;
};

TEST_F(Keyring, TheEntryFollowsEveryChange) {
  AppState state = start();
  ASSERT_TRUE(state.set_auth_access_token(" secret-a ", "desktop-session"));
  // The comparison is on the exact text: the token is trimmed from " secret-a " to "secret-a", the
  // keys are in alphabetical order, and fields without a value are left out rather than written as
  // null.
  EXPECT_EQ(entry(), R"({"access_token":"secret-a","source":"desktop-session"})");

  ASSERT_TRUE(state.set_auth_session_tokens("secret-b", "2030-01-01T00:00:00Z", "secret-refresh", std::nullopt, ""));
  EXPECT_EQ(entry(),
            R"({"access_token":"secret-b","access_expires_at":"2030-01-01T00:00:00Z","refresh_token":"secret-refresh","source":"desktop-session"})");

  // The result wraps a bool, so a lost comparison is a successful call that yields false. The
  // stored token is secret-b by now, so expecting secret-a loses.
  EXPECT_EQ(*state.set_auth_session_tokens_if_access_token("secret-a", "secret-c", std::nullopt, std::nullopt,
                                                           std::nullopt, "email-code"),
            false);
  EXPECT_THAT(entry().value_or("<none>"), testing::HasSubstr("secret-b")) << "a lost compare-and-set writes nothing";
  // The expected token is trimmed before it is compared, so " secret-b " matches. The winning call
  // replaces the whole record: the expiry and refresh token stored with secret-b are gone from the
  // next entry.
  EXPECT_EQ(*state.set_auth_session_tokens_if_access_token(" secret-b ", "secret-c", std::nullopt, std::nullopt,
                                                           std::nullopt, "email-code"),
            true);
  EXPECT_EQ(entry(), R"({"access_token":"secret-c","source":"email-code"})");

  // Clearing follows the same rule: a caller that still holds the replaced token secret-b cannot
  // sign out the session of secret-c.
  EXPECT_EQ(*state.clear_auth_session_if_access_token("secret-b"), false);
  EXPECT_TRUE(entry());
  EXPECT_EQ(*state.clear_auth_session_if_access_token("secret-c"), true);
  EXPECT_EQ(entry(), std::nullopt);

  ASSERT_TRUE(state.store_auth_session({.access_token = "secret-d"}));
  EXPECT_EQ(entry(), R"({"access_token":"secret-d","source":"desktop-session"})") << "a missing source is written";
  ASSERT_TRUE(state.store_auth_session({}));
  EXPECT_EQ(entry(), std::nullopt) << "storing the signed-out record deletes the entry";
  EXPECT_TRUE(logs_.lines().empty());
}

TEST_F(Keyring, ASessionSurvivesARestart) {
  const DesktopAuthSession session{"secret-a", "2030-01-01T00:00:00Z", "secret-refresh", "2030-02-01T00:00:00Z",
                                   "google-workspace"};
  // The temporary state is gone at the end of this statement, so the next start can have the
  // session only from the keyring.
  ASSERT_TRUE(start().store_auth_session(session));
  EXPECT_EQ(*start().auth_session_snapshot(), session);
  // The entry is not tied to a distribution: what local_dev stored is read back by employee.
  EXPECT_EQ(*start(DesktopDistribution::employee).auth_session_snapshot(), session);
}

TEST_F(Keyring, ClearingDeletesTheEntryEvenWhenSignedOut) {
  AppState state = start();  // no entry yet: signed out
  // A state built with this constructor gets no keyring, unlike one from new_pending.
  AppState memory_only("/out", DesktopDistribution::local_dev);
  // The entry is written after both states exist, so neither has it in memory. Clearing must
  // therefore delete it without first asking whether the state is signed in.
  write_entry(R"({"access_token":"secret-a","source":"email-code"})");
  ASSERT_TRUE(memory_only.clear_auth_session());
  EXPECT_TRUE(entry()) << "a memory-only state leaves the keyring alone";
  ASSERT_TRUE(state.clear_auth_session());
  EXPECT_EQ(entry(), std::nullopt);
  ASSERT_TRUE(state.clear_auth_session());
  EXPECT_TRUE(logs_.lines().empty()) << "a missing entry is no failure";
}

TEST_F(Keyring, TheSwitchKeepsTheSessionOutOfTheKeyring) {
  write_entry(R"({"access_token":"secret-kept","source":"email-code"})");
  {
    // The value is trimmed and compared without regard to case, so " TRUE " counts as set.
    ScopedEnv disabled("TARVIK_AUTH_SESSION_KEYRING_DISABLED", " TRUE ");
    EXPECT_TRUE(auth_session_keyring_disabled());
    AppState state = start();
    EXPECT_EQ(state.auth_session_snapshot()->access_token, std::nullopt) << "not read";
    ASSERT_TRUE(state.set_auth_access_token("secret-new", "desktop-session"));
    ASSERT_TRUE(state.clear_auth_session());
    EXPECT_THAT(entry().value_or("<none>"), testing::HasSubstr("secret-kept")) << "neither written nor deleted";
  }
  // A value that is merely present does not disable the keyring: "on", "0" and the empty string
  // all leave it in use.
  for (const char* enabled : {"on", "0", ""}) {
    ScopedEnv not_disabled("TARVIK_AUTH_SESSION_KEYRING_DISABLED", enabled);
    EXPECT_FALSE(auth_session_keyring_disabled()) << enabled;
  }
  ScopedEnv on("TARVIK_AUTH_SESSION_KEYRING_DISABLED", "on");
  // The entry from the start of the test is read again once the switch is off, which also shows
  // that the disabled run left it intact.
  EXPECT_EQ(start().auth_session_snapshot()->access_token, "secret-kept");
}

TEST_F(Keyring, DamagedEntriesAreDeletedAtStartUp) {
  struct Case {
    std::string entry;
    bool warned;
  };
  const Case cases[] = {
      {R"({"access_token":"secret-a"})", true},                      // no source
      {R"("secret-a")", true},                                       // not an object
      {R"({"access_token":"secret-a","source":"x"} tail)", true},    // trailing text
      {R"({"access_token":"  ","source":"email-code"})", false},     // blank token
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    write_entry(c.entry);
    // The capture keeps growing over the loop, so each case is judged by the lines added since
    // this point.
    const std::size_t before = logs_.lines().size();
    EXPECT_EQ(*start().auth_session_snapshot(), DesktopAuthSession{});
    EXPECT_EQ(entry(), std::nullopt);
    const auto warnings = logs_.with("failed to decode desktop auth keyring entry");
    // An entry with a blank token decodes properly and merely holds no session, so it is deleted
    // without a warning. The other three fail to decode and add exactly one line each.
    EXPECT_EQ(logs_.lines().size() - before, c.warned ? 1u : 0u);
    if (c.warned) {
      ASSERT_FALSE(warnings.empty());
      EXPECT_THAT(warnings.back(), testing::HasSubstr("WARN tarvik_brenvic::state"));
    }
  }
  // The damaged texts contain tokens, so the warning must not quote the entry it could not decode.
  logs_.expect_none_of({"secret-"});
}

TEST_F(Keyring, LoadedTextsAreTrimmedButTheSourceIsKept) {
  // One entry covers several loading rules: a blank refresh token and a null expiry both load as
  // absent, and the unknown key "extra" is ignored instead of making the entry damaged.
  write_entry(R"({"access_token":" secret-a ","refresh_token":"  ","access_expires_at":null,"source":" email-code ","extra":1})");
  EXPECT_EQ(*start().auth_session_snapshot(),
            (DesktopAuthSession{"secret-a", std::nullopt, std::nullopt, std::nullopt, " email-code "}));
  EXPECT_EQ(entry(), R"({"access_token":" secret-a ","refresh_token":"  ","access_expires_at":null,"source":" email-code ","extra":1})")
      << "not written back at start-up";
}

TEST_F(Keyring, LocalDevStartsWithTheEnvironmentTokenAndLeavesTheEntry) {
  write_entry(R"({"access_token":"secret-stored","source":"email-code"})");
  ScopedEnv token("TARVIK_ACCESS_TOKEN", "  secret-env \t");
  // The variable wins over the stored entry, is trimmed of spaces and tabs, and is named in the
  // source, so the session can be told from a signed-in one.
  EXPECT_EQ(*start().auth_session_snapshot(),
            (DesktopAuthSession{.access_token = "secret-env", .source = "env:TARVIK_ACCESS_TOKEN"}));
  EXPECT_THAT(entry().value_or("<none>"), testing::HasSubstr("secret-stored"));
  EXPECT_EQ(start(DesktopDistribution::employee).auth_session_snapshot()->access_token, "secret-stored")
      << "the employee distribution ignores the variable";
  // This hides the earlier value until the end of the test. A blank variable counts as unset, so
  // the start falls back to the stored entry.
  ScopedEnv blank("TARVIK_ACCESS_TOKEN", "   ");
  EXPECT_EQ(start().auth_session_snapshot()->access_token, "secret-stored");
}

}  // namespace
}  // namespace tarvik::desktop
