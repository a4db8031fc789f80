#include "desktop/core/auth/session.h"

#include <gtest/gtest.h>

#include "read_failure.h"

namespace tarvik::desktop::auth {
namespace {

TEST(DesktopAuthSession, TryWithTokensTrimsAndDefaults) {
  auto session = DesktopAuthSession::try_with_tokens(" access ", "  ", " refresh\t", std::nullopt, "   ");
  ASSERT_TRUE(session) << session.error().message;
  EXPECT_EQ(*session, (DesktopAuthSession{"access", std::nullopt, "refresh", std::nullopt, "desktop-session"}));

  auto kept = DesktopAuthSession::try_with_tokens("a", " 2030-01-01T00:00:00Z ", std::nullopt, "x", " email-code ");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->access_expires_at, "2030-01-01T00:00:00Z");
  EXPECT_EQ(kept->refresh_expires_at, "x");
  EXPECT_EQ(kept->source, "email-code");
}

TEST(DesktopAuthSession, BlankAccessTokenIsRefused) {
  for (const char* token : {"", "   ", "\t\n", "\u3000"}) {
    auto session = DesktopAuthSession::try_with_tokens(token, std::nullopt, "r", std::nullopt, "email-code");
    ASSERT_FALSE(session) << token;
    EXPECT_EQ(session.error().message, "access token cannot be empty");
  }
}

TEST(PersistedDesktopAuthSession, WritesOnlyWhatIsPresent) {
  const DesktopAuthSession bare{"tok", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(json::to_string(*persisted_form(bare)), R"({"access_token":"tok","source":"desktop-session"})");

  const DesktopAuthSession full{"tok", "2030-01-01T00:00:00Z", "ref", "2030-02-01T00:00:00Z", "google-workspace"};
  EXPECT_EQ(json::to_string(*persisted_form(full)),
            R"({"access_token":"tok","access_expires_at":"2030-01-01T00:00:00Z","refresh_token":"ref",)"
            R"("refresh_expires_at":"2030-02-01T00:00:00Z","source":"google-workspace"})");

  EXPECT_FALSE(persisted_form(DesktopAuthSession{}));
}

TEST(PersistedDesktopAuthSession, StoredEntriesLoadTrimmed) {
  auto entry = json::from_text<PersistedDesktopAuthSession>(
      R"({"access_token":" tok ","refresh_token":"  ","access_expires_at":null,"source":" email-code ","x":1})");
  ASSERT_TRUE(entry) << entry.error().message;
  EXPECT_EQ(session_from_persisted(*entry),
            (DesktopAuthSession{"tok", std::nullopt, std::nullopt, std::nullopt, " email-code "}));

  auto blank = json::from_text<PersistedDesktopAuthSession>(R"({"access_token":"  ","source":"email-code"})");
  ASSERT_TRUE(blank);
  EXPECT_FALSE(session_from_persisted(*blank));
}

TEST(PersistedDesktopAuthSession, UndecodableEntries) {
  testing::expect_read_failures<PersistedDesktopAuthSession>({
      {R"({"access_token":"tok"})", "missing field `source`", "}"},
      {R"({"access_token":"a","access_token":"b","source":"s"})", "duplicate field `access_token`",
       R"(,"access_token")"},
      {R"({"access_token":"a","source":7})", "invalid type: integer `7`, expected a string", "7"},
      {R"({"access_token":"a","source":"s"} x)", "trailing characters", "x"},
      {R"("tok")", "invalid type: string \"tok\", expected struct PersistedDesktopAuthSession", R"("tok")"},
  });
}

}  // namespace
}  // namespace tarvik::desktop::auth
