#include "desktop/connectors/work/core/account_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "desktop/core/secrets/vault_fixture.h"
#include "platform/process.h"
#include "support/eventually.h"
#include "support/scoped_env.h"

namespace tarvik::desktop::connectors::work {
namespace {

using test_support::ScopedEnv;

// The real vault (age) under a temporary TARVIK_HOME.
class AccountStore : public secrets::testing::VaultTest {
 protected:
  void SetUp() override {
    VaultTest::SetUp();
    env_.set("TARVIK_HOME", dir_->path().string());
    env_.set("ASANA_ACCOUNTS", std::nullopt).set("DOCUSIGN_ACCOUNTS", std::nullopt);
  }

  template <class Traits>
  AccountRecord<Traits> account(std::string_view user_id) const {
    AccountRecord<Traits> record;
    record.user_id = std::string(user_id);
    record.user_name = "User " + std::string(user_id);
    record.access_token = "access-" + std::string(user_id);
    record.refresh_token = "refresh";
    record.connected_at = record.updated_at = "2026-01-01T00:00:00+00:00";
    record.relay_session_id = "session";
    return record.normalized();
  }

  ScopedEnv env_;
};

template <class Traits>
void round_trip(const AccountRecord<Traits>& record, std::string_view file) {
  const platform::CancellationToken never;
  {
    auto store = LockedAccountStore<Traits>::acquire(never);
    ASSERT_TRUE(store) << store.error().message;
    auto accounts = store->load();
    ASSERT_TRUE(accounts) << accounts.error().message;
    EXPECT_TRUE(accounts->empty());
    (*accounts)[record.identity] = record;
    ASSERT_TRUE(store->store(*accounts));
  }
  auto loaded = load_accounts<Traits>();
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(serialize_accounts<Traits>(*loaded), serialize_accounts<Traits>({{record.identity, record}}));
  // Encrypted into the key's own file: no token in the clear.
  ASSERT_TRUE(std::filesystem::exists(std::filesystem::path(file)));
  const auto ciphertext = platform::read_file(file);
  ASSERT_TRUE(ciphertext);
  EXPECT_EQ(ciphertext->find(record.access_token), std::string::npos);

  auto store = LockedAccountStore<Traits>::acquire(never);
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->store({}));
  auto emptied = load_accounts<Traits>();
  ASSERT_TRUE(emptied);
  EXPECT_TRUE(emptied->empty());
}

TEST_F(AccountStore, BothMapsRoundTripThroughTheVault) {
  round_trip<AsanaAccounts>(account<AsanaAccounts>("42"), (secrets_dir() / "asana_accounts.json").string());
  round_trip<DocusignAccounts>(account<DocusignAccounts>("sub"), (secrets_dir() / "docusign_accounts.json").string());
}

TEST_F(AccountStore, ABadStoredMapFailsAndStaysAsItIs) {
  write_encrypted("asana_accounts.json", "[]");
  const std::string before = read("asana_accounts.json");
  auto loaded = load_accounts<AsanaAccounts>();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message, "ASANA_ACCOUNTS must be a JSON map of identity to account record");
  EXPECT_EQ(read("asana_accounts.json"), before);
}

TEST_F(AccountStore, TheEnvironmentStandsInForAnEmptyStore) {
  const std::string text = serialize_accounts<DocusignAccounts>({{"docusign:e", account<DocusignAccounts>("e")}});
  env_.set("DOCUSIGN_ACCOUNTS", text);
  auto loaded = load_accounts<DocusignAccounts>();
  ASSERT_TRUE(loaded) << loaded.error().message;
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_EQ(loaded->begin()->first, "docusign:e");
}

TEST_F(AccountStore, PrimarySettingsAreSetAndRemoved) {
  const platform::CancellationToken never;
  auto store = LockedAccountStore<AsanaAccounts>::acquire(never);
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->store_setting("ASANA_PRIMARY_ACCOUNT_ID", "asana:42"));
  EXPECT_EQ(this->store().get_secret_value("ASANA_PRIMARY_ACCOUNT_ID")->value_or(""), "asana:42");
  ASSERT_TRUE(store->store_setting("ASANA_PRIMARY_ACCOUNT_ID", std::nullopt));
  EXPECT_FALSE(this->store().get_secret_value("ASANA_PRIMARY_ACCOUNT_ID")->has_value());
}

TEST(AccountStoreLock, OneCycleAtATimePerConnector) {
  const platform::CancellationToken never;
  std::atomic<bool> second_held = false;
  std::thread waiter;
  {
    auto first = LockedAccountStore<AsanaAccounts>::acquire(never);
    ASSERT_TRUE(first);
    // The other connector's lock is its own.
    EXPECT_TRUE(LockedAccountStore<DocusignAccounts>::acquire(never));
    waiter = std::thread([&] { second_held = LockedAccountStore<AsanaAccounts>::acquire(never).has_value(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(second_held);
  }
  waiter.join();
  EXPECT_TRUE(second_held);
}

// Another process in a cycle holds the lock file beside the map's file: a
// cycle here waits for it (a wait its token can end), then goes on.
TEST_F(AccountStore, ACycleWaitsForTheLockOfAnotherProcess) {
  ASSERT_TRUE(platform::create_private_directory(secrets_dir()));
  const std::filesystem::path lock_file = secrets_dir() / "asana_accounts.json.lock";
  auto holder = platform::Command("flock")
                    .args({lock_file.string(), "cat"})
                    .stdin_mode(platform::Stdio::piped)
                    .stdout_mode(platform::Stdio::null)
                    .spawn();
  ASSERT_TRUE(holder) << holder.error().message;
  ASSERT_TRUE(test_support::eventually([&] {
    auto probe = platform::FileLock::try_lock(lock_file, platform::LockKind::exclusive);
    return probe && !probe->has_value();
  }));

  platform::CancellationToken give_up;
  std::thread cancel_soon([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    give_up.cancel();
  });
  auto while_held = LockedAccountStore<AsanaAccounts>::acquire(give_up);
  cancel_soon.join();
  ASSERT_FALSE(while_held) << "the cycle ran while another process held the lock";
  EXPECT_EQ(while_held.error().message, "cancelled while waiting for the lock on " + lock_file.string());

  holder->take_stdin().reset();  // cat ends, and flock with it
  ASSERT_TRUE(holder->wait());
  auto after = LockedAccountStore<AsanaAccounts>::acquire(platform::CancellationToken());
  ASSERT_TRUE(after) << after.error().message;
}

}  // namespace
}  // namespace tarvik::desktop::connectors::work
