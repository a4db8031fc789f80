// The Workspaces credentials' keyring entry in a real Secret Service (a
// private bus and gnome-keyring, with_keyring.sh).

#include "desktop/console/workspaces/keyring_store.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/scoped_env.h"

namespace tarvik::desktop::console::workspaces_family {
namespace {

using test_support::LogCapture;
using test_support::ScopedEnv;
using workspaces::SecretValue;
using workspaces::StoredCredentials;

// Runs KeyringStore's save, load and clear against a keyring entry and checks the raw entry by a
// second path, entry() and write_entry(), which go around the store. Both paths use address_, so
// what one writes the other sees. The fixture removes nothing itself, so each case ends with the
// entry gone, and the first case relies on finding none.
class WorkspacesKeyring : public ::testing::Test {
 protected:
  // An absent entry and a failed read both come back as nullopt, but the failed read also fails
  // the test, so in a passing test nullopt means absent.
  std::optional<std::string> entry() {
    auto opened = KeyringEntry::open(address_);
    EXPECT_TRUE(opened) << opened.error().message;
    auto text = opened->read();
    EXPECT_TRUE(text) << text.error().message;
    return text ? *text : std::nullopt;
  }
  void write_entry(std::string_view text) { ASSERT_TRUE(KeyringEntry::open(address_)->write(text)); }

  const SessionKeyring address_{"app.tarvik.desktop.workspaces.test", std::string(workspaces_keyring_account)};
  const SessionKeyring session_{"app.tarvik.desktop.auth.test", "tarvik.desktop.session"};
  KeyringStore store_{address_};
  // Unsets the switch for each case, so a value inherited from the shell cannot turn the store
  // off.
  ScopedEnv no_switch_{"TARVIK_AUTH_SESSION_KEYRING_DISABLED", std::nullopt};
  LogCapture logs_;
  const StoredCredentials credentials_{"https://i", "https://a", "cid", SecretValue("at-secret"),
                                       *parse_rfc3339("2030-01-02T03:04:05Z"), SecretValue("rt-secret")};
};

TEST_F(WorkspacesKeyring, SavedCredentialsAreLoadedClearedAndKeptApartFromTheSession) {
  EXPECT_EQ(store_.load(), std::nullopt);
  EXPECT_TRUE(logs_.lines().empty()) << "no entry: nothing logged";
  ASSERT_TRUE(KeyringEntry::open(session_)->write("session"));

  store_.save(credentials_);
  EXPECT_EQ(entry(), workspaces::encode_credentials(credentials_));
  EXPECT_EQ(store_.load(), credentials_);
  store_.clear();
  EXPECT_EQ(entry(), std::nullopt);
  // Clearing an absent entry must be a quiet no-op: the log is still expected to be empty below.
  store_.clear();
  EXPECT_EQ(KeyringEntry::open(session_)->read().value(), "session") << "the session's entry is another";
  EXPECT_TRUE(logs_.lines().empty());
  logs_.expect_none_of({"at-secret", "rt-secret"});
  ASSERT_TRUE(KeyringEntry::open(session_)->remove());
}

TEST_F(WorkspacesKeyring, AnUnreadableEntryIsDiscarded) {
  // The first text is not JSON at all; the second parses but lacks issuer, audience and
  // refresh_token. Each load logs once, hence the two lines counted at the end.
  for (const char* text : {"not json", R"({"client_id":"c","access_token":"a","access_expires_at":"2030-01-02T03:04:05Z"})"}) {
    write_entry(text);
    EXPECT_EQ(store_.load(), std::nullopt);
    EXPECT_EQ(entry(), std::nullopt) << text;
  }
  EXPECT_EQ(logs_.with("discarding an unreadable Workspaces keyring entry").size(), 2u);
}

TEST_F(WorkspacesKeyring, AnExtraKeyLoadsAndTheNextSaveWritesSixKeys) {
  write_entry(R"({"issuer":"https://i","audience":"https://a","client_id":"cid","access_token":"at-secret",)"
              R"("access_expires_at":"2030-01-02T03:04:05Z","refresh_token":"rt-secret","old":true})");
  auto loaded = store_.load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, credentials_);
  store_.save(*loaded);
  EXPECT_EQ(entry(), workspaces::encode_credentials(credentials_));
  store_.clear();
}

TEST_F(WorkspacesKeyring, TheSwitchKeepsEveryOperationOutOfTheKeyring) {
  write_entry(workspaces::encode_credentials(credentials_));
  // Blanks and capitals around the value still count as on. The store was built before this, so it
  // must look at the variable on each operation.
  ScopedEnv disabled("TARVIK_AUTH_SESSION_KEYRING_DISABLED", " YES ");
  EXPECT_EQ(store_.load(), std::nullopt);
  StoredCredentials other = credentials_;
  other.client_id = "other";
  store_.save(other);
  store_.clear();
  // Read past the switch, the entry is the original: save did not replace it with "other" and
  // clear did not remove it.
  EXPECT_EQ(entry(), workspaces::encode_credentials(credentials_));
  ScopedEnv enabled("TARVIK_AUTH_SESSION_KEYRING_DISABLED", std::nullopt);
  store_.clear();
}

}  // namespace
}  // namespace tarvik::desktop::console::workspaces_family
