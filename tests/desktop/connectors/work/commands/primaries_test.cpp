// The primary and disconnect commands of both connectors through the router,
// over the real vault (age) in a temporary TARVIK_HOME.

#include "desktop/connectors/work/commands/primaries.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "desktop/core/app/app_state.h"
#include "desktop/core/app/events.h"
#include "desktop/core/app/router.h"
#include "desktop/core/secrets/vault_fixture.h"
#include "desktop/auth/secrets_commands/commands.h"
#include "desktop/connectors/work/commands/commands.h"
#include "desktop/connectors/work/core/account_store.h"
#include "desktop/connectors/work/core/lifecycle.h"
#include "json/json.h"
#include "support/command_support.h"
#include "support/scoped_env.h"

namespace tarvik::desktop::connectors::work {
namespace {

using test_support::ScopedEnv;

// What the tests tell the two connectors apart by.
template <class Traits>
struct Commands;

template <>
struct Commands<AsanaAccounts> {
  static constexpr std::string_view set_primary = "asana_connections_set_primary_workspace";
  static constexpr std::string_view argument = "workspaceGid";
  static constexpr std::string_view disconnect = "asana_connections_disconnect";
  static constexpr std::string_view file = "asana_accounts.json";
  static AsanaWorkspaceRecord entry(std::string id) { return {std::move(id), "Workspace", std::nullopt}; }
};

template <>
struct Commands<DocusignAccounts> {
  static constexpr std::string_view set_primary = "docusign_connections_set_primary_account";
  static constexpr std::string_view argument = "accountId";
  static constexpr std::string_view disconnect = "docusign_connections_disconnect";
  static constexpr std::string_view file = "docusign_accounts.json";
  // The default flag exists for this connector alone; it is set for entries that a disconnect row
  // marks with a star and is false otherwise.
  static DocusignEsignAccountRecord entry(std::string id, bool is_default = false) {
    return {std::move(id), "Account", "https://eu.example.net", is_default};
  }
};

std::string json_text(std::string_view text) { return json::to_string(std::string(text)); }

class PrimariesFixture : public secrets::testing::VaultTest {
 public:  // for the checks written once over both connectors
  using VaultTest::read;
  using VaultTest::store;

  explicit PrimariesFixture(DesktopDistribution distribution)
      : state_("/out", distribution), router_({work_connector_family()}, {state_, events_}) {}

  void SetUp() override {
    VaultTest::SetUp();
    // Code that finds the vault by itself, such as load_accounts() in stored_users, then reads the
    // same temporary vault the fixture writes.
    env_.set("TARVIK_HOME", dir_->path().string());
    // Unset so that a value from the surrounding environment cannot pass for a stored account map
    // or primary.
    for (std::string_view key : {AsanaAccounts::accounts_key, AsanaAccounts::primary_account_key,
                                 AsanaAccounts::primary_entry_key, DocusignAccounts::accounts_key,
                                 DocusignAccounts::primary_account_key, DocusignAccounts::primary_entry_key})
      env_.set(std::string(key), std::nullopt);
  }
  // Done here, before any member is destroyed, since the commands work on state_ and on the
  // fixture's vault.
  void TearDown() override { router_.shut_down(); }

  bool employee() const { return state_.distribution() == DesktopDistribution::employee; }

  CommandReply call(std::string_view name, std::string_view arguments) {
    return test_support::call(router_, name, test_support::args(arguments));
  }
  template <class Traits>
  CommandReply set_primary(std::string_view id) {
    // The id is JSON-encoded, so test values with tabs or newlines, such as " shared\n", reach the
    // command intact.
    return call(Commands<Traits>::set_primary,
                "{\"" + std::string(Commands<Traits>::argument) + "\":" + json_text(id) + "}");
  }
  template <class Traits>
  CommandReply disconnect(std::string_view identity) {
    return call(Commands<Traits>::disconnect, "{\"identity\":" + json_text(identity) + "}");
  }

  // The identity is not set here; it comes from normalized(), which makes user id "a" into
  // "asana:a" or "docusign:a". store_accounts relies on it for the map key.
  template <class Traits>
  AccountRecord<Traits> account(std::string_view user_id, std::vector<typename Traits::SubRecord> entries = {}) const {
    AccountRecord<Traits> record;
    record.user_id = std::string(user_id);
    record.user_name = "User " + std::string(user_id);
    record.access_token = "at-" + std::string(user_id);
    record.refresh_token = "rt";
    record.connected_at = record.updated_at = "2026-01-01T00:00:00+00:00";
    record.relay_session_id = "s";
    record.entries = std::move(entries);
    return record.normalized();
  }
  // Writes the whole map in one go, so accounts left by an earlier case are replaced, not added
  // to.
  template <class Traits>
  void store_accounts(std::vector<AccountRecord<Traits>> records) const {
    AccountMap<Traits> accounts;
    for (auto& record : records) accounts.emplace(record.identity, std::move(record));
    ASSERT_TRUE(store().set_secret_value(Traits::accounts_key, serialize_accounts<Traits>(accounts)));
  }
  void set(std::string_view key, std::string_view value) const { ASSERT_TRUE(store().set_secret_value(key, value)); }
  // Empty means that the key is not stored. A failed read also returns empty but marks the test as
  // failed, so the two are not confused.
  std::optional<std::string> stored(std::string_view key) const {
    auto value = store().get_secret_value(key);
    EXPECT_TRUE(value) << value.error().message;
    return value ? *value : std::nullopt;
  }
  // Declaration order matters: router_ is built from state_ and events_, so both must stand before
  // it. Destruction runs the other way, so the router goes first and env_ last of the four.
  ScopedEnv env_;
  RecordingEventSink events_;
  AppState state_;
  Router router_;
};

// Runs each test in both distributions; tests whose answer depends on the distribution ask
// employee() which one to expect.
class WorkConnectorPrimaries : public PrimariesFixture, public ::testing::WithParamInterface<DesktopDistribution> {
 protected:
  WorkConnectorPrimaries() : PrimariesFixture(GetParam()) {}
};

// For tests that need commands to succeed, which the employee distribution does not allow.
class LocalDevPrimaries : public PrimariesFixture {
 protected:
  LocalDevPrimaries() : PrimariesFixture(DesktopDistribution::local_dev) {}
};

// The stored identities without the prefix, each followed by ";".
template <class Traits>
std::string stored_users() {
  // On a load error its message is returned in place of the users, so the caller's comparison
  // fails and shows the reason. With asana:b and asana:c stored the result is "b;c;".
  auto accounts = load_accounts<Traits>();
  if (!accounts) return accounts.error().message;
  std::string users;
  for (const auto& [identity, record] : *accounts) users += identity.substr(Traits::identity_prefix.size()) + ";";
  return users;
}

// Sends requests that must be refused, checks that the map and the primaries are untouched, then
// sends a good disconnect. That order matters: in local_dev the good request removes the only
// account.
template <class Traits>
void check_refusals_and_validation(PrimariesFixture& t, std::string_view name, std::string_view empty_id,
                                   std::string_view unknown_id) {
  const std::string prefix(Traits::identity_prefix);
  t.store_accounts<Traits>({t.account<Traits>("a", {Commands<Traits>::entry("w1")})});
  t.set(Traits::primary_account_key, prefix + "a");
  const std::string map_before = t.read(Commands<Traits>::file);
  struct Case {
    CommandReply reply;
    std::string rejection;
  };
  const std::string display(name);
  // All six commands run here, in order, while the array is being built; the loop just compares.
  // Surrounding space is trimmed, so " w9 " is reported as w9, but case counts: W1 does not match
  // the stored w1.
  const Case cases[] = {
      {t.set_primary<Traits>(" \t"), std::string(empty_id)},
      {t.set_primary<Traits>(" w9 "), fmt::format(fmt::runtime(unknown_id), "w9")},
      {t.set_primary<Traits>("W1"), fmt::format(fmt::runtime(unknown_id), "W1")},
      {t.disconnect<Traits>(" "), display + " identity must not be empty"},
      {t.disconnect<Traits>(" " + prefix + "b "), "No " + display + " account is stored for identity " + prefix + "b"},
      // No alias is resolved here.
      {t.disconnect<Traits>(std::string(Lifecycle<Traits>::primary_alias)),
       "No " + display + " account is stored for identity " + std::string(Lifecycle<Traits>::primary_alias)},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.reply.ok) << c.reply.json;
    // The employee distribution answers every row with the same text, so it refuses before judging
    // the argument.
    EXPECT_EQ(c.reply.json, json_text(t.employee() ? vault_not_in_employee_builds_text : c.rejection));
  }
  // Nothing changed.
  EXPECT_EQ(t.read(Commands<Traits>::file), map_before);
  EXPECT_EQ(t.stored(Traits::primary_account_key), prefix + "a");
  EXPECT_EQ(t.stored(Traits::primary_entry_key), std::nullopt);
  // A good request is refused in the employee distribution as well.
  const CommandReply good = t.disconnect<Traits>(prefix + "a");
  EXPECT_EQ(good.ok, !t.employee()) << good.json;
  if (t.employee()) {
    EXPECT_EQ(good.json, json_text(vault_not_in_employee_builds_text));
  }
}

TEST_P(WorkConnectorPrimaries, ArgumentsNamingNothingChangeNothing) {
  check_refusals_and_validation<AsanaAccounts>(*this, "Asana", "Workspace gid must not be empty",
                                               "No connected Asana workspace exists for gid {}");
  check_refusals_and_validation<DocusignAccounts>(*this, "DocuSign", "DocuSign account id must not be empty",
                                                  "No connected DocuSign account exists for account id {}");
}

TEST_P(WorkConnectorPrimaries, MissingArgumentsAreTheRoutersText) {
  // Passes the Asana argument name to the DocuSign command. Both distributions expect the same
  // text, which shows that arguments are read before the distribution is checked.
  const CommandReply reply = call("docusign_connections_set_primary_account", R"({"workspaceGid":"x"})");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.json, json_text("invalid args `accountId` for command `docusign_connections_set_primary_account`: "
                                  "command docusign_connections_set_primary_account missing required key accountId"));
}

template <class Traits>
void check_set_primary(PrimariesFixture& t) {
  const std::string prefix(Traits::identity_prefix);
  using C = Commands<Traits>;
  // Both c and b list "shared", and the accounts are given in falling order, so picking the first
  // one given would yield c instead of b.
  t.store_accounts<Traits>({t.account<Traits>("c", {C::entry("shared"), C::entry("c1")}),
                            t.account<Traits>("b", {C::entry("shared")}), t.account<Traits>("a", {C::entry("a1")})});
  const std::string map_before = t.read(C::file);
  ASSERT_TRUE(t.set_primary<Traits>(" shared\n").ok);
  // The smaller identity of the two listing it, the gid trimmed.
  EXPECT_EQ(t.stored(Traits::primary_entry_key), "shared");
  EXPECT_EQ(t.stored(Traits::primary_account_key), prefix + "b");
  ASSERT_TRUE(t.set_primary<Traits>("c1").ok);
  EXPECT_EQ(t.stored(Traits::primary_entry_key), "c1");
  EXPECT_EQ(t.stored(Traits::primary_account_key), prefix + "c");
  // Primaries live under their own keys; setting one must leave the account map as it was.
  EXPECT_EQ(t.read(C::file), map_before);
}

TEST_F(LocalDevPrimaries, SetPrimaryNamesTheEntryThenItsAccount) {
  check_set_primary<AsanaAccounts>(*this);
  check_set_primary<DocusignAccounts>(*this);
}

// One disconnect: the accounts and keys before, what is stored after.
struct DisconnectCase {
  std::string what;
  std::vector<std::string> users;  // "user:entry,entry"; a "*" after an entry marks the DocuSign default
  // Given without the identity prefix, as are the removed user and users_after. In the optional
  // fields, empty means that the key is absent.
  std::optional<std::string> primary_account;
  std::optional<std::string> primary_entry;
  std::string removed;
  std::string users_after;  // stored_users's
  std::optional<std::string> primary_account_after;
  std::optional<std::string> primary_entry_after;
};

// Turns the short notation into records. "b:b1,b2*" gives user b with the entries b1 and b2, b2
// being the default; "a" without a colon gives a user with no entries.
template <class Traits>
std::vector<AccountRecord<Traits>> accounts_of(const PrimariesFixture& t, const std::vector<std::string>& users) {
  std::vector<AccountRecord<Traits>> records;
  for (const std::string& user : users) {
    const std::size_t colon = user.find(':');
    std::vector<typename Traits::SubRecord> entries;
    std::string_view rest = colon == std::string::npos ? std::string_view() : std::string_view(user).substr(colon + 1);
    while (!rest.empty()) {
      // For the last entry find gives npos, which the minimum turns into the end of the text. In
      // "b1,b2*" the first comma is at 2, which leaves "b2*", where the end is at 3.
      const std::size_t comma = std::min(rest.find(','), rest.size());
      std::string id(rest.substr(0, comma));
      const bool is_default = id.ends_with('*');
      if (is_default) id.pop_back();
      // The branch is chosen at compile time because Asana's entry() takes no default flag. For
      // Asana the star is stripped and otherwise ignored.
      if constexpr (std::is_same_v<Traits, DocusignAccounts>)
        entries.push_back(Commands<Traits>::entry(id, is_default));
      else
        entries.push_back(Commands<Traits>::entry(id));
      // After the last entry comma + 1 lies past the end, and remove_prefix must not be given more
      // than the size: 3 is removed from "b2*", not 4.
      rest.remove_prefix(std::min(comma + 1, rest.size()));
    }
    records.push_back(t.account<Traits>(user.substr(0, colon), std::move(entries)));
  }
  return records;
}

template <class Traits>
void check_disconnects(PrimariesFixture& t, const std::vector<DisconnectCase>& cases) {
  const std::string prefix(Traits::identity_prefix);
  const auto identity = [&](const std::optional<std::string>& user) {
    return user ? std::optional<std::string>(prefix + *user) : std::nullopt;
  };
  for (const DisconnectCase& c : cases) {
    SCOPED_TRACE(std::string(Traits::provider_name) + ": " + c.what);
    t.store_accounts<Traits>(accounts_of<Traits>(t, c.users));
    // The vault is kept from row to row, so both keys are set or removed each time; otherwise a
    // row would start with the primaries the last one left. Removing a key that is not stored must
    // succeed.
    for (const auto& [key, value] : {std::pair{Traits::primary_account_key, identity(c.primary_account)},
                                     std::pair{Traits::primary_entry_key, c.primary_entry}}) {
      if (value)
        t.set(key, *value);
      else
        ASSERT_TRUE(t.store().remove_secret_value(key));
    }
    const CommandReply reply = t.disconnect<Traits>(" " + prefix + c.removed + " ");
    ASSERT_TRUE(reply.ok) << reply.json;
    EXPECT_EQ(reply.json, "null");
    EXPECT_EQ(stored_users<Traits>(), c.users_after);
    EXPECT_EQ(t.stored(Traits::primary_account_key), identity(c.primary_account_after));
    EXPECT_EQ(t.stored(Traits::primary_entry_key), c.primary_entry_after);
  }
}

// In the row with c primary and entry a1, removing a keeps c as primary but drops a1, which no
// remaining account lists, so c1 takes its place. In the row with no primary stored, removing b
// makes a, the smallest identity left, the primary; a has no entries, so the primary entry comes
// from c.
TEST_F(LocalDevPrimaries, DisconnectMovesThePrimariesToWhatRemains) {
  // Rows both connectors share: with one entry per account the first entry
  // and the default e-signature account are the same.
  const std::vector<DisconnectCase> shared = {
      {"the primary of two, holding the primary entry", {"a:a1", "b:b1"}, "a", "a1", "a", "b;", "b", "b1"},
      {"the only account", {"a:a1"}, "a", "a1", "a", "", std::nullopt, std::nullopt},
      {"the only account, no keys stored", {"a:a1"}, std::nullopt, std::nullopt, "a", "", std::nullopt, std::nullopt},
      {"a non-primary account", {"a:a1", "b:b1"}, "b", "b1", "a", "b;", "b", "b1"},
      {"a non-primary account: the entry another lists stays", {"a:a1", "b:b1"}, "b", "a1", "b", "a;", "a", "a1"},
      {"the primary entry of a non-primary account stays", {"a:a1", "b:b1", "c:c1"}, "a", "c1", "b", "a;c;", "a",
       "c1"},
      {"the primary entry listed by the removed account only", {"a:a1", "b:b1", "c:c1"}, "c", "a1", "a",
       "b;c;", "c", "c1"},
      {"no primary stored", {"b:b1", "a", "c:c1"}, std::nullopt, std::nullopt, "b", "a;c;", "a", "c1"},
      {"a primary naming no account", {"a:a1", "b:b1"}, "gone", "gone", "a", "b;", "b", "b1"},
  };
  check_disconnects<AsanaAccounts>(*this, shared);
  check_disconnects<DocusignAccounts>(*this, shared);
  // Where they differ: Asana's next workspace is the primary's first,
  // DocuSign's e-signature account the primary's default.
  check_disconnects<AsanaAccounts>(
      *this, {{"the primary's first workspace", {"a:a1", "b:b1,b2*"}, "a", "a1", "a", "b;", "b", "b1"}});
  check_disconnects<DocusignAccounts>(
      *this, {{"the primary's default account", {"a:a1", "b:b1,b2*"}, "a", "a1", "a", "b;", "b", "b2"}});
}

TEST_P(WorkConnectorPrimaries, ABadStoredMapFailsEveryCommandAndStays) {
  write_encrypted("docusign_accounts.json", R"({"docusign:a": 1})");
  const std::string before = read("docusign_accounts.json");
  set(DocusignAccounts::primary_account_key, "docusign:a");
  // Both commands run before the loop body starts, so the second also meets the bad map after the
  // first was refused.
  for (const CommandReply& reply : {set_primary<DocusignAccounts>("e1"), disconnect<DocusignAccounts>("docusign:a")}) {
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json, json_text(employee() ? vault_not_in_employee_builds_text
                                               : "DOCUSIGN_ACCOUNTS must be a JSON map of identity to account record"));
  }
  EXPECT_EQ(read("docusign_accounts.json"), before);
  EXPECT_EQ(stored(DocusignAccounts::primary_account_key), "docusign:a");
}

TEST_F(LocalDevPrimaries, EachCommandWaitsForTheConnectorsLock) {
  store_accounts<AsanaAccounts>({account<AsanaAccounts>("a", {Commands<AsanaAccounts>::entry("w1")}),
                                 account<AsanaAccounts>("b")});
  // An optional, so that the lock can be given up at a chosen point with reset() while the test
  // goes on.
  std::optional<LockedAccountStore<AsanaAccounts>> held;
  {
    auto lock = LockedAccountStore<AsanaAccounts>::acquire({});
    ASSERT_TRUE(lock);
    held.emplace(std::move(*lock));
  }
  std::promise<CommandReply> answer;
  // Dispatched directly instead of through call(), which returns only with the reply: this command
  // cannot answer until the test releases the lock.
  ASSERT_TRUE(router_.dispatch("asana_connections_disconnect", test_support::args(R"({"identity":"asana:a"})"),
                               [&answer](bool ok, std::string json) { answer.set_value({ok, std::move(json)}); }));
  auto future = answer.get_future();
  // The other connector's lock is its own.
  EXPECT_TRUE(call("docusign_connections_disconnect", R"({"identity":"docusign:x"})").json.find("No DocuSign account") !=
              std::string::npos);
  // The lock is held throughout, so a timeout is the expected result and slowness alone cannot
  // fail the check.
  EXPECT_EQ(future.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  // While it waits, the holder rewrites the map: the command sees that map.
  ASSERT_TRUE(held->store({{"asana:b", account<AsanaAccounts>("b")}, {"asana:a", account<AsanaAccounts>("a")},
                           {"asana:c", account<AsanaAccounts>("c")}}));
  // Lets the command go on, and it has to load the map as it is now. From the first map, removing
  // a would leave "b;"; the "b;c;" below shows that c, added during the wait, was seen.
  held.reset();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(future.get().json, "null");
  EXPECT_EQ(stored_users<AsanaAccounts>(), "b;c;");
}

INSTANTIATE_TEST_SUITE_P(BothDistributions, WorkConnectorPrimaries,
                         ::testing::Values(DesktopDistribution::local_dev, DesktopDistribution::employee),
                         test_support::distribution_test_name);

}  // namespace
}  // namespace tarvik::desktop::connectors::work
