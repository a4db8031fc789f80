/*
 * Runs the secrets commands through a real router against a vault in a temporary directory and
 * compares the JSON they return. Each call builds a new application state and router, so what one
 * command leaves for the next goes through the vault's files. The tests hold the commands to a few
 * rules: secret values stay out of replies, damage is reported where it occurs, and employee
 * builds refuse before they look at arguments or files.
 */
#include "desktop/auth/secrets_commands/commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "desktop/core/secrets/user_secrets.h"
#include "desktop/core/secrets/vault_fixture.h"
#include "support/scoped_env.h"

namespace tarvik::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Serves both as the result of a call and as the expected value in the tables. Errors are JSON
// too, so an expected message includes its quotes.
struct Reply {
  bool ok = false;
  std::string json;
};

// The secrets commands through the router, with the user data directory in
// a temporary directory.
class SecretsCommandsTest : public secrets::testing::VaultTest {
 protected:
  // The base sets up first because the temporary directory it provides is what the variable is
  // pointed at.
  void SetUp() override {
    VaultTest::SetUp();
    env_.set("TARVIK_HOME", dir_->path().string());
  }

  // Dispatches one command and blocks until its reply arrives. The distribution is a parameter
  // because it decides whether the vault commands are available at all.
  Reply call(DesktopDistribution distribution, std::string_view name, std::string_view args_json) {
    AppState state("/out", distribution);
    RecordingEventSink events;
    Router router({secrets_family()}, {state, events});
    auto args = json::parse(args_json);
    EXPECT_TRUE(args) << args_json;
    // The callback holds its own share of the promise, so the promise is there whenever the reply
    // comes, on whichever thread.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    EXPECT_TRUE(router.dispatch(name, std::move(*args),
                                [promise](bool ok, std::string json) { promise->set_value({ok, std::move(json)}); }));
    EXPECT_EQ(future.wait_for(20s), std::future_status::ready);
    return future.get();
  }
  // Most tests use the local build, which has the vault. Commands without arguments get an empty
  // object.
  Reply local(std::string_view name, std::string_view args_json = "{}") {
    return call(DesktopDistribution::local_dev, name, args_json);
  }

  test_support::ScopedEnv env_;
};

TEST_F(SecretsCommandsTest, TheStoreLivesInTheUserDataLayout) {
  // The store is found through the variable set above. If it pointed elsewhere, the files the
  // other tests damage by hand would not be the ones the commands read.
  EXPECT_EQ(secrets::user_secrets_store().secrets_dir(), secrets_dir());
}

TEST_F(SecretsCommandsTest, SecretValuesAreNeverHandedToThePage) {
  ASSERT_TRUE(local("secrets_set_entry", R"({"key":"OPENROUTER_API_KEY","value":" sk-or-1 "})").ok);
  // A key of the user's own making. It is reported as secret below, so an unknown key is hidden by
  // default.
  ASSERT_TRUE(local("secrets_set_entry", R"({"key":"MY_OWN_KEY","value":"anything"})").ok);
  ASSERT_TRUE(local("secrets_set_entry", R"({"key":"TARVIK_MEETING_NOTES_MODEL","value":" model-a "})").ok);

  struct Case {
    const char* args;
    const char* reply;
  };
  // The source tells where a value comes from: "vault" when stored, "default" when built in, null
  // when there is none. Only the two entries that are not secret show their value, "model-a"
  // without its spaces, and the padded key in the first case is trimmed as well.
  const Case cases[] = {
      {R"({"key":" OPENROUTER_API_KEY "})",
       R"({"key":"OPENROUTER_API_KEY","secret":true,"has_value":true,"value":null,"source":"vault"})"},
      {R"({"key":"MY_OWN_KEY"})", R"({"key":"MY_OWN_KEY","secret":true,"has_value":true,"value":null,"source":"vault"})"},
      {R"({"key":"TARVIK_MEETING_NOTES_MODEL"})",
       R"({"key":"TARVIK_MEETING_NOTES_MODEL","secret":false,"has_value":true,"value":"model-a","source":"vault"})"},
      {R"({"key":"DOCUSIGN_OAUTH_BASE_URL"})",
       R"({"key":"DOCUSIGN_OAUTH_BASE_URL","secret":false,"has_value":true,"value":"https://account-d.docusign.com","source":"default"})"},
      {R"({"key":"ASANA_OAUTH_CLIENT_SECRET"})",
       R"({"key":"ASANA_OAUTH_CLIENT_SECRET","secret":true,"has_value":false,"value":null,"source":null})"},
  };
  for (const Case& c : cases) {
    const Reply reply = local("secrets_get_entry", c.args);
    EXPECT_TRUE(reply.ok) << c.args;
    EXPECT_EQ(reply.json, c.reply);
  }
  const Reply status = local("secrets_status");
  // The status must not leak values either, not even in a field this test does not know about, so
  // the whole text is searched.
  EXPECT_EQ(status.json.find("sk-or-1"), std::string::npos);
  EXPECT_EQ(status.json.find("anything"), std::string::npos);
}

TEST_F(SecretsCommandsTest, StatusListsTheRegistryAndStoredKeys) {
  ASSERT_TRUE(local("secrets_set_entry", R"({"key":"ASANA_ACCOUNTS","value":"{}"})").ok);
  ASSERT_TRUE(local("secrets_set_entry", R"({"key":"ZZ_EXTRA","value":"x"})").ok);
  const Reply reply = local("secrets_status");
  ASSERT_TRUE(reply.ok) << reply.json;
  auto status = json::from_text<SecretsStatus>(reply.json);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(status->vault_path, (secrets_dir() / "runtime.env").string());
  EXPECT_TRUE(status->available);
  EXPECT_EQ(status->error, std::nullopt);
  // ASANA_ACCOUNTS already has a registry row and only gains a value. ZZ_EXTRA is not registered
  // and adds the one extra row.
  EXPECT_EQ(status->entries.size(), secrets::key_registry().size() + 1);
  EXPECT_TRUE(std::is_sorted(status->entries.begin(), status->entries.end(),
                             [](const auto& a, const auto& b) { return a.key < b.key; }));
  // Returns a copy of the row. A missing key is recorded as a failure and gives an empty row, so
  // the comparisons after it still run.
  const auto row = [&](std::string_view key) {
    for (const SecretsStatusEntry& e : status->entries)
      if (e.key == key) return e;
    ADD_FAILURE() << key;
    return SecretsStatusEntry{};
  };
  // After the key the flags are secret, file-backed, reserved, has a value and has a default, with
  // the entry's error last.
  EXPECT_EQ(row("ASANA_ACCOUNTS"), (SecretsStatusEntry{"ASANA_ACCOUNTS", true, true, false, true, false, std::nullopt}));
  EXPECT_EQ(row("ZZ_EXTRA"), (SecretsStatusEntry{"ZZ_EXTRA", true, false, false, true, false, std::nullopt}));
  // A default counts differently here: the status keeps it apart from a stored value, while
  // reading the same entry reports has_value as true.
  EXPECT_EQ(row("DOCUSIGN_OAUTH_BASE_URL"),
            (SecretsStatusEntry{"DOCUSIGN_OAUTH_BASE_URL", false, false, false, false, true, std::nullopt}));
  EXPECT_EQ(row("TARVIK_HOME"), (SecretsStatusEntry{"TARVIK_HOME", false, false, true, false, false, std::nullopt}));
}

TEST_F(SecretsCommandsTest, StatusOfAnUnreadableVaultSaysWhy) {
  ASSERT_TRUE(local("secrets_set_entry", R"({"key":"OPENROUTER_API_KEY","value":"sk"})").ok);
  // Replaces the vault with text that cannot be decrypted, after a key was stored in it.
  ASSERT_TRUE(platform::write_file(secrets_dir() / "runtime.env", "garbage"));
  auto status = json::from_text<SecretsStatus>(local("secrets_status").json);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_FALSE(status->available);
  ASSERT_TRUE(status->error);
  // Only the start of the message is fixed, since a rfind from position 0 that returns 0 is a
  // prefix test.
  EXPECT_EQ(status->error->rfind("failed to decrypt the secrets file ", 0), 0u) << *status->error;
  // The names of extra stored keys cannot be read now, so just the registry rows remain. None
  // claims a value, not even the key stored above.
  EXPECT_EQ(status->entries.size(), secrets::key_registry().size());
  for (const SecretsStatusEntry& e : status->entries) EXPECT_FALSE(e.has_value) << e.key;
}

// One damaged file-backed entry is told in its own row; the vault and the
// other entries read as ever.
TEST_F(SecretsCommandsTest, StatusOfOneDamagedEntryMarksThatEntryAlone) {
  ASSERT_TRUE(local("secrets_set_entry", R"({"key":"OPENROUTER_API_KEY","value":"sk"})").ok);
  // A sound file-backed entry next to the damaged one, to show that the fault stays with the one
  // file and not with its kind.
  ASSERT_TRUE(local("secrets_set_entry", R"({"key":"DOCUSIGN_ACCOUNTS","value":"{}"})").ok);
  // An empty file counts as damaged, not as an entry without a value, so the user hears of it.
  ASSERT_TRUE(platform::write_file(secrets_dir() / "asana_accounts.json", ""));
  auto status = json::from_text<SecretsStatus>(local("secrets_status").json);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->available) << status->error.value_or("");
  for (const SecretsStatusEntry& e : status->entries) {
    if (e.key == "ASANA_ACCOUNTS") {
      EXPECT_FALSE(e.has_value);
      ASSERT_TRUE(e.error);
      const std::string file = (secrets_dir() / "asana_accounts.json").string();
      EXPECT_EQ(e.error->rfind("failed to decrypt the secrets file " + file, 0), 0u) << *e.error;
      // The message is checked at both ends. It names the file and tells the user how to recover,
      // and the cause in between is left open.
      EXPECT_TRUE(e.error->ends_with("; move " + file + " aside and the next change makes a new one")) << *e.error;
    } else {
      EXPECT_EQ(e.error, std::nullopt) << e.key;
      // The stored key and the sound file-backed entry have values, and each other undamaged row
      // must have none.
      EXPECT_EQ(e.has_value, e.key == "OPENROUTER_API_KEY" || e.key == "DOCUSIGN_ACCOUNTS") << e.key;
    }
  }
  // The rows of sound entries read as they did before.
  EXPECT_NE(local("secrets_status").json.find(R"({"key":"OPENROUTER_API_KEY","secret":true,"file_backed":false,)"
                                              R"("reserved":false,"has_value":true,"has_default":false})"),
            std::string::npos);
}

TEST_F(SecretsCommandsTest, SetAndRemovePassTheStoreTextsOn) {
  struct Case {
    const char* command;
    const char* args;
    Reply reply;
  };
  // The order matters, since all cases share one vault: the key is set, removed, removed again
  // without an error, and then read as absent. The refused writes come first, and the missing
  // argument is reported by name before the store is asked.
  const Case cases[] = {
      {"secrets_set_entry", R"({"key":"HOME","value":"/root"})",
       {false, R"("secret key HOME is reserved and cannot be set through managed runtime secrets")"}},
      {"secrets_set_entry", R"({"key":"OPENAI_ORG_ID","value":"  "})", {false, R"("secret value cannot be empty")"}},
      {"secrets_set_entry", R"({"key":"bad key","value":"v"})", {false, R"("secret keys must use [A-Z0-9_]")"}},
      {"secrets_get_entry", R"({"key":""})", {false, R"("secret key cannot be empty")"}},
      {"secrets_set_entry", R"({"key":"OPENAI_ORG_ID"})",
       {false, R"("invalid args `value` for command `secrets_set_entry`: command secrets_set_entry missing required key value")"}},
      {"secrets_set_entry", R"({"key":"OPENAI_ORG_ID","value":"org-1"})", {true, "null"}},
      {"secrets_remove_entry", R"({"key":"OPENAI_ORG_ID"})", {true, "null"}},
      {"secrets_remove_entry", R"({"key":"OPENAI_ORG_ID"})", {true, "null"}},
      {"secrets_get_entry", R"({"key":"OPENAI_ORG_ID"})",
       {true, R"({"key":"OPENAI_ORG_ID","secret":false,"has_value":false,"value":null,"source":null})"}},
  };
  for (const Case& c : cases) {
    const Reply reply = local(c.command, c.args);
    EXPECT_EQ(reply.ok, c.reply.ok) << c.command << c.args;
    EXPECT_EQ(reply.json, c.reply.json) << c.command << c.args;
  }
}

TEST_F(SecretsCommandsTest, EmployeeBuildsRefuseBeforeReadingAnything) {
  // Puts a file where the vault's directory belongs, so a command that went to the vault first
  // would fail with another message.
  ASSERT_TRUE(platform::write_file(dir_->path() / "secrets", "a file where the directory would be"));
  // Two of the argument sets are wrong on purpose: the read has no key and the removal has a
  // number for one. The refusal must still be the distribution's, which shows that it comes before
  // the arguments are checked.
  for (const auto& [name, args] : std::vector<std::pair<const char*, const char*>>{
           {"secrets_status", "{}"},
           {"secrets_get_entry", "{}"},
           {"secrets_set_entry", R"({"key":"OPENAI_ORG_ID","value":"x"})"},
           {"secrets_remove_entry", R"({"key":1})"}}) {
    const Reply reply = call(DesktopDistribution::employee, name, args);
    EXPECT_FALSE(reply.ok) << name;
    EXPECT_EQ(reply.json,
              R"("This command requires the local secrets vault, which is not included in employee desktop builds")")
        << name;
  }
}

}  // namespace
}  // namespace tarvik::desktop
