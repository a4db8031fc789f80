/*
 * Runs the secrets store against real files in a temporary directory, encrypted with the age
 * program. Values are set, read and removed through the store, while the files themselves are
 * checked for modes, visible text and unwanted changes. Ordinary keys share one encrypted vault,
 * file-backed keys have a document each, and a single identity file opens them all. Damaged or
 * missing files must give an error that names the file and leaves it as it was. The last tests
 * cover how stored values, registry defaults and overrides combine into an environment.
 */
#include "support/file_modes.h"
#include "desktop/core/secrets/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <thread>
#include <vector>

#include "base/env.h"
#include "desktop/core/secrets/registry.h"
#include "platform/files.h"
#include "support/scoped_env.h"
#include "vault_fixture.h"

namespace tarvik::desktop::secrets {
namespace {

namespace fs = std::filesystem;
using testing::VaultTest;
using Value = std::optional<std::string>;

// Keeps three outcomes apart: a value, nullopt for a key without one, and "<failed>" for an error.
// A failed read can thus not pass for an absent key.
Value get(const SecretsStore& store, std::string_view key) {
  auto value = store.get_secret_value(key);
  EXPECT_TRUE(value) << key << ": " << value.error().message;
  return value ? *value : Value("<failed>");
}

// Success gives "<ok>", so a comparison with an expected error text fails cleanly when the
// operation went through.
std::string error_of(const Status& status) { return status ? std::string("<ok>") : status.error().message; }
template <class T>
std::string error_of(const Result<T>& result) {
  return result ? std::string("<ok>") : result.error().message;
}

using test_support::mode_of;

// Without a vault, a key gives its registry default if it has one and nullopt otherwise. Reading
// must not create the directory as a side effect.
TEST_F(VaultTest, AMissingVaultIsAnEmptyStoreAndCreatesNothing) {
  EXPECT_EQ(get(store(), "OPENROUTER_API_KEY"), std::nullopt);
  EXPECT_EQ(get(store(), "DOCUSIGN_OAUTH_BASE_URL"), "https://account-d.docusign.com");
  EXPECT_EQ(get(store(), "ASANA_ACCOUNTS"), std::nullopt);
  EXPECT_FALSE(fs::exists(secrets_dir()));
}

TEST_F(VaultTest, SetStoresTheTrimmedValueEncryptedWithAPrivateIdentity) {
  // The key is trimmed as well as the value, so it can be read back under its plain name.
  ASSERT_TRUE(store().set_secret_value(" OPENROUTER_API_KEY\t", "  sk-or-visible-marker \n"));
  EXPECT_EQ(get(store(), "OPENROUTER_API_KEY"), "sk-or-visible-marker");

  const std::string vault = read(vault_file_name);
  EXPECT_TRUE(vault.starts_with("-----BEGIN AGE ENCRYPTED FILE-----")) << vault;
  EXPECT_EQ(vault.find("visible-marker"), std::string::npos);
  // Key names are hidden too, not just values.
  EXPECT_EQ(vault.find("OPENROUTER"), std::string::npos);
  // Owner access alone: 0700 lets the owner enter the directory, and 0600 lets the owner read and
  // write the files.
  EXPECT_EQ(mode_of(secrets_dir()), 0700u);
  EXPECT_EQ(mode_of(secrets_dir() / vault_file_name), 0600u);
  EXPECT_EQ(mode_of(secrets_dir() / identity_file_name), 0600u);
  EXPECT_NE(read(identity_file_name).find("AGE-SECRET-KEY-1"), std::string::npos);
}

// All ordinary keys live in one file, so each set has to carry the other entries over when it
// writes.
TEST_F(VaultTest, LaterSetsReplaceAndKeepTheOtherKeys) {
  ASSERT_TRUE(store().set_secret_value("ASANA_OAUTH_CLIENT_ID", "first"));
  ASSERT_TRUE(store().set_secret_value("SLACK_AUTH_RELAY_BASE_URL", "https://relay.example.test"));
  ASSERT_TRUE(store().set_secret_value("ASANA_OAUTH_CLIENT_ID", "second"));
  EXPECT_EQ(get(store(), "ASANA_OAUTH_CLIENT_ID"), "second");
  EXPECT_EQ(get(store(), "SLACK_AUTH_RELAY_BASE_URL"), "https://relay.example.test");
}

TEST_F(VaultTest, ValuesWithQuotesEscapesAndLineBreaksReadBackUnchanged) {
  // In the raw string the backslash and n are two ordinary characters, while the second value has
  // real line breaks; the two must not be confused on the way through the dotenv text. No value
  // starts or ends with white space, as set would trim it.
  const std::vector<std::string> values = {
      R"(a "quoted" \ back\slash \n not a break)", "two\nlines\r\nand more", "$HOME `x` 'single' # not a comment",
      "KEY=value=more", "ünïcødé ✓"};
  for (std::size_t i = 0; i < values.size(); ++i)
    ASSERT_TRUE(store().set_secret_value("KEY_" + std::to_string(i), values[i]));
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(get(store(), "KEY_" + std::to_string(i)), values[i]);
}

TEST_F(VaultTest, KeyNamesAreTrimmedAndCheckedByEveryOperation) {
  struct Case {
    const char* key;
    const char* error;
  };
  // Trimming covers Unicode white space, here a no-break space, so the second key counts as empty.
  // A blank inside a name is not trimmed and fails the character check.
  const Case cases[] = {
      {"", "secret key cannot be empty"},
      {" \t\u00a0", "secret key cannot be empty"},
      {"openrouter_api_key", "secret keys must use [A-Z0-9_]"},
      {"A-B", "secret keys must use [A-Z0-9_]"},
      {"A B", "secret keys must use [A-Z0-9_]"},
      {"KEY=1", "secret keys must use [A-Z0-9_]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(store().get_secret_value(c.key)), c.error) << c.key;
    EXPECT_EQ(error_of(store().set_secret_value(c.key, "v")), c.error) << c.key;
    EXPECT_EQ(error_of(store().remove_secret_value(c.key)), c.error) << c.key;
  }
  // The refusals come before anything is created on disk.
  EXPECT_FALSE(fs::exists(secrets_dir()));
}

// The vault's dotenv text cannot hold a name that starts with a digit: such a
// key is refused rather than written into a vault that no longer reads.
TEST_F(VaultTest, KeysStartingWithADigitAreRefusedAndTheVaultStaysReadable) {
  ASSERT_TRUE(store().set_secret_value("OPENROUTER_API_KEY", "sk-kept"));
  // The error shows the trimmed key, without the leading blank.
  EXPECT_EQ(error_of(store().set_secret_value(" 9LIVES", "v")), "secret key 9LIVES cannot start with a digit");
  EXPECT_EQ(get(store(), "OPENROUTER_API_KEY"), "sk-kept");
  // Reading and removing such a key is no error: it is treated like any key that was not stored.
  EXPECT_EQ(get(store(), "9LIVES"), std::nullopt);
  EXPECT_TRUE(store().remove_secret_value("9LIVES"));
}

TEST_F(VaultTest, ReservedKeysAndBlankValuesAreRefusedBeforeAnythingIsWritten) {
  for (const RegistryEntry& entry : key_registry()) {
    if (!entry.reserved) continue;
    EXPECT_EQ(error_of(store().set_secret_value(entry.key, "x")),
              "secret key " + std::string(entry.key) + " is reserved and cannot be set through managed runtime secrets");
  }
  // The check runs on the trimmed name, so blanks around PATH do not get past it.
  EXPECT_EQ(error_of(store().set_secret_value(" PATH ", "/bin")),
            "secret key PATH is reserved and cannot be set through managed runtime secrets");
  // The last entry is an ideographic space, which counts as blank like the ASCII ones.
  for (const char* blank : {"", "   ", "\n\t", "\u3000"})
    EXPECT_EQ(error_of(store().set_secret_value("OPENROUTER_API_KEY", blank)), "secret value cannot be empty");
  EXPECT_FALSE(fs::exists(secrets_dir()));
}

TEST_F(VaultTest, BlankStoredValuesFallBackToTheDefaultOrNothing) {
  // Written past the store, because set refuses blank values. The \n in the second value is an
  // escape inside double quotes; it reads as a line break, which leaves that value blank too.
  write_encrypted(vault_file_name, "DOCUSIGN_OAUTH_BASE_URL=\"  \"\nOPENAI_ORG_ID=\" \\n \"\nWHISPER_THREADS=8\n");
  EXPECT_EQ(get(store(), "DOCUSIGN_OAUTH_BASE_URL"), "https://account-d.docusign.com");
  EXPECT_EQ(get(store(), "OPENAI_ORG_ID"), std::nullopt);
  EXPECT_EQ(get(store(), "WHISPER_THREADS"), "8");
  // lookup also tells where a value came from: the blank entry is passed over, so the source is
  // the registry and not the vault.
  auto found = store().lookup("DOCUSIGN_OAUTH_BASE_URL");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->source, ValueSource::registry_default);
}

TEST_F(VaultTest, RemoveGivesTheDefaultOrNothingAndAMissingKeyIsNoError) {
  ASSERT_TRUE(store().set_secret_value("DOCUSIGN_OAUTH_BASE_URL", "https://account.docusign.example"));
  ASSERT_TRUE(store().set_secret_value("DOCUSIGN_PRIMARY_ACCOUNT_ID", "acct-1"));
  ASSERT_TRUE(store().remove_secret_value("DOCUSIGN_OAUTH_BASE_URL"));
  ASSERT_TRUE(store().remove_secret_value("DOCUSIGN_PRIMARY_ACCOUNT_ID"));
  // Removal uncovers the default again, so a key can still have a value after it was removed.
  EXPECT_EQ(get(store(), "DOCUSIGN_OAUTH_BASE_URL"), "https://account-d.docusign.com");
  EXPECT_EQ(get(store(), "DOCUSIGN_PRIMARY_ACCOUNT_ID"), std::nullopt);
  EXPECT_TRUE(store().remove_secret_value("NEVER_STORED"));
  // read_vault gives the stored entries without defaults, so an empty result shows that both
  // removals reached the file.
  auto vault = store().read_vault();
  ASSERT_TRUE(vault);
  EXPECT_TRUE(vault->empty());
}

TEST_F(VaultTest, FileBackedKeysAreEncryptedDocumentsOfTheirOwn) {
  const std::string accounts = R"({"1203":{"identity":"1203","access_token":"tok"}})";
  // The line breaks around the document are trimmed like those of any other value.
  ASSERT_TRUE(store().set_secret_value("ASANA_ACCOUNTS", "\n" + accounts + "\n"));
  ASSERT_TRUE(store().set_secret_value("DOCUSIGN_ACCOUNTS", "{}"));
  EXPECT_EQ(get(store(), "ASANA_ACCOUNTS"), accounts);
  EXPECT_EQ(get(store(), "DOCUSIGN_ACCOUNTS"), "{}");

  const std::string file = read("asana_accounts.json");
  EXPECT_TRUE(file.starts_with("-----BEGIN AGE ENCRYPTED FILE-----"));
  EXPECT_EQ(file.find("access_token"), std::string::npos);
  EXPECT_EQ(mode_of(secrets_dir() / "asana_accounts.json"), 0600u);
  EXPECT_FALSE(fs::exists(secrets_dir() / vault_file_name)) << "documents stay out of the vault";

  // The text after the prefix comes from the JSON reader, so just the start is compared. The
  // refusal must leave the stored document as it was.
  EXPECT_EQ(error_of(store().set_secret_value("ASANA_ACCOUNTS", "not json")).rfind("secret value for ASANA_ACCOUNTS must be JSON text: ", 0), 0u);
  EXPECT_EQ(get(store(), "ASANA_ACCOUNTS"), accounts);

  // Removing a document deletes its file and leaves the other documents alone.
  ASSERT_TRUE(store().remove_secret_value("ASANA_ACCOUNTS"));
  EXPECT_FALSE(fs::exists(secrets_dir() / "asana_accounts.json"));
  EXPECT_EQ(get(store(), "ASANA_ACCOUNTS"), std::nullopt);
  EXPECT_EQ(get(store(), "DOCUSIGN_ACCOUNTS"), "{}");
}

TEST_F(VaultTest, DocumentsLoseTheirTrailingLineBreaks) {
  // Written past the store, whose set would trim the end. The line breaks inside the document must
  // stay; the ones after the last brace go.
  write_encrypted("docusign_accounts.json", "{\n  \"a\": 1\n}\r\n\n");
  EXPECT_EQ(get(store(), "DOCUSIGN_ACCOUNTS"), "{\n  \"a\": 1\n}");
}

TEST_F(VaultTest, ACorruptedVaultFailsClearlyAndIsKept) {
  ASSERT_TRUE(store().set_secret_value("OPENROUTER_API_KEY", "sk-1"));
  // Readable dotenv text in place of the encrypted file: it must be refused, not accepted as an
  // unencrypted vault.
  ASSERT_TRUE(platform::write_file(secrets_dir() / vault_file_name, "OPENROUTER_API_KEY=sk-plain-leak\n"));
  const std::string expected = "failed to decrypt the secrets file " + (secrets_dir() / vault_file_name).string() +
                               " with the age identity " + (secrets_dir() / identity_file_name).string() +
                               " (age: exit status: 1); move " + (secrets_dir() / vault_file_name).string() +
                               " aside and the next change makes a new one";
  EXPECT_EQ(error_of(store().get_secret_value("OPENROUTER_API_KEY")), expected);
  // set and remove must read the old vault before they write a new one. If they started afresh on
  // a failure, the other keys in it would be lost.
  EXPECT_EQ(error_of(store().set_secret_value("OPENAI_ORG_ID", "org")), expected);
  EXPECT_EQ(error_of(store().remove_secret_value("OPENROUTER_API_KEY")), expected);
  EXPECT_EQ(error_of(store().child_env({})), expected);
  EXPECT_EQ(read(vault_file_name), "OPENROUTER_API_KEY=sk-plain-leak\n");
  // Failed changes must not leave temporary files behind.
  for (const fs::directory_entry& entry : fs::directory_iterator(secrets_dir()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

// Each damaged file is kept and named with what to do, and doing that
// gives a working vault again.
TEST_F(VaultTest, ADamagedFileIsKeptAndItsWayOutWorks) {
  const fs::path vault = secrets_dir() / vault_file_name;
  const fs::path identity = secrets_dir() / identity_file_name;
  const std::string new_identity = "; move the secrets directory " + secrets_dir().string() +
                                   " aside and the next change makes a new vault with a new identity";
  struct Case {
    const char* name;
    fs::path file;
    std::string contents;
    std::string says;     // the end of the text
    fs::path move_aside;  // what the text says to move
  };
  // The remedy depends on which file is damaged. A bad vault can be moved aside alone, since the
  // identity still works for a new one. With a bad identity the whole directory has to go, because
  // a new identity could not open the files encrypted for the old one.
  const std::vector<Case> cases = {
      {"empty vault", vault, "", "; move " + vault.string() + " aside and the next change makes a new one", vault},
      {"truncated vault", vault, "-----BEGIN AGE ENCRYPTED FILE-----\nYWdlLWVu",
       "; move " + vault.string() + " aside and the next change makes a new one", vault},
      {"empty identity", identity, "", new_identity, secrets_dir()},
      {"garbage identity", identity, "\x01\x02 not a key", new_identity, secrets_dir()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Each case starts from an empty place. The error_code form does not throw.
    fs::remove_all(secrets_dir(), ec);
    ASSERT_TRUE(store().set_secret_value("OPENROUTER_API_KEY", "sk-1"));
    ASSERT_TRUE(platform::write_file(c.file, c.contents));

    // A set is tried first, as the operation that could overwrite the damaged file; the contents
    // are compared after it.
    const std::string said = error_of(store().set_secret_value("OPENAI_ORG_ID", "org"));
    EXPECT_TRUE(said.ends_with(c.says)) << said;
    EXPECT_NE(said.find(c.file.string()), std::string::npos) << said;
    EXPECT_TRUE(error_of(store().get_secret_value("OPENROUTER_API_KEY")).ends_with(c.says));
    // read takes a name relative to the secrets directory, so the full path is cut down first.
    EXPECT_EQ(read(c.file.lexically_relative(secrets_dir()).string()), c.contents) << "never overwritten";

    fs::path aside = c.move_aside;
    // Appends to the last name and adds no separator: the secrets directory moves to a sibling
    // whose name ends in .damaged, not to a place inside itself.
    aside += ".damaged";
    fs::rename(c.move_aside, aside);
    EXPECT_TRUE(store().set_secret_value("OPENAI_ORG_ID", "org"));
    EXPECT_EQ(get(store(), "OPENAI_ORG_ID"), "org");
    // Both identity cases move the directory to the same name, and a rename onto a directory that
    // is not empty would fail.
    fs::remove_all(aside, ec);
  }
}

TEST_F(VaultTest, AVaultThatDecryptsToSomethingElseThanDotenvIsMalformed) {
  // Decryption succeeds here, so the error must speak of a malformed vault and not of a wrong
  // identity. The comparison stops before the line number.
  write_encrypted(vault_file_name, "A=\"never closed\n");
  EXPECT_EQ(error_of(store().get_secret_value("A")).rfind(
                "the secrets vault " + (secrets_dir() / vault_file_name).string() + " is malformed: line ", 0),
            0u);
}

TEST_F(VaultTest, AMissingAgeProgramIsNamedOnlyWhenSomethingMustBeDecrypted) {
  const SecretsStore without_age = store({.age = "/nonexistent/age"});
  // Nothing is stored yet, so there is nothing to decrypt and the missing program goes unnoticed.
  // check_available reports it all the same.
  EXPECT_EQ(get(without_age, "OPENROUTER_API_KEY"), std::nullopt);
  EXPECT_EQ(error_of(without_age.check_available()).rfind("the age encryption program is not available: ", 0), 0u);

  // Stored through a working program, so that the next read has something to decrypt.
  ASSERT_TRUE(store().set_secret_value("OPENROUTER_API_KEY", "sk-1"));
  const std::string vault = read(vault_file_name);
  EXPECT_EQ(error_of(without_age.get_secret_value("OPENROUTER_API_KEY"))
                .rfind("the age encryption program is not available: failed to find program `/nonexistent/age`", 0),
            0u);
  EXPECT_EQ(error_of(without_age.set_secret_value("OPENROUTER_API_KEY", "sk-2"))
                .rfind("the age encryption program is not available: ", 0),
            0u);
  // Compared byte for byte: the failed set must not have touched the vault.
  EXPECT_EQ(read(vault_file_name), vault);
  EXPECT_EQ(get(store(), "OPENROUTER_API_KEY"), "sk-1");
}

TEST_F(VaultTest, AMalformedOrMissingIdentityIsNamedAndNeverReplaced) {
  ASSERT_TRUE(store().set_secret_value("OPENROUTER_API_KEY", "sk-1"));
  const fs::path identity = secrets_dir() / identity_file_name;

  // A comment line alone is a file without a key, which counts as malformed and not as missing.
  ASSERT_TRUE(platform::write_file(identity, "# not a key\n"));
  const std::string way_out = "; move the secrets directory " + secrets_dir().string() +
                              " aside and the next change makes a new vault with a new identity";
  EXPECT_EQ(error_of(store().get_secret_value("OPENROUTER_API_KEY")),
            "the age identity file " + identity.string() + " is malformed" + way_out);

  fs::remove(identity);
  EXPECT_EQ(error_of(store().get_secret_value("OPENROUTER_API_KEY")),
            "the age identity file " + identity.string() + " is missing" + way_out);
  // This document would have a file of its own, yet the set is refused: creating a new identity
  // for it would leave the existing vault unreadable for good.
  EXPECT_EQ(error_of(store().set_secret_value("ASANA_ACCOUNTS", "{}")),
            "the age identity file " + identity.string() + " is missing, so the secrets stored in " +
                secrets_dir().string() + " cannot be read" + way_out);
  EXPECT_FALSE(fs::exists(identity));
}

// Every set rewrites the shared vault. If two writers read the same old state, the later one would
// drop the other's key, so reading and writing must happen as one step.
TEST_F(VaultTest, ConcurrentSetsAllSurvive) {
  constexpr int writers = 8;
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes to its own slot and the vector does not move
  // under them.
  std::vector<Status> outcomes(writers);
  // i is captured by value, because the loop changes it while the threads run.
  for (int i = 0; i < writers; ++i)
    threads.emplace_back([&, i] { outcomes[i] = store().set_secret_value("KEY_" + std::to_string(i), "value " + std::to_string(i)); });
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < writers; ++i) {
    EXPECT_TRUE(outcomes[i]) << error_of(outcomes[i]);
    EXPECT_EQ(get(store(), "KEY_" + std::to_string(i)), "value " + std::to_string(i));
  }
}

// Order of precedence, lowest first: the base environment, the vault and registry for managed
// keys, then the overrides. OPENROUTER_API_KEY goes through all three, from sk-inherited to
// sk-vault to sk-override.
TEST_F(VaultTest, ChildEnvironmentFollowsTheVaultForManagedKeys) {
  ASSERT_TRUE(store().set_secret_value("OPENROUTER_API_KEY", "sk-vault"));
  ASSERT_TRUE(store().set_secret_value("ASANA_ACCOUNTS", R"({"a":{}})"));
  // Stored but absent from the expected result: the child gets vault values for registry keys, not
  // for whatever the vault holds.
  ASSERT_TRUE(store().set_secret_value("NOT_IN_REGISTRY", "kept in the vault only"));
  const Environment base = {
      {"OPENROUTER_API_KEY", "sk-inherited"},          // managed: the vault's value
      {"OPENAI_ORG_ID", "org-inherited"},              // managed, no vault value: absent
      {"ASANA_ACCOUNTS", "{}"},                         // file-backed: absent
      {"PATH", "/usr/bin"},                             // skip list: inherited
      {"TARVIK_HOME", "/home/u/.tarvik"},               // skip list: inherited
      {"TARVIK_CONTROL_PLANE_URL", "http://old"},       // skip list, then overridden
      {"LANG", "C.UTF-8"},                              // not managed
  };
  auto env = store().child_env(base, {{"TARVIK_CONTROL_PLANE_URL", "http://127.0.0.1:7000"},
                                      {"TARVIK_CONTENT_DIR", "/data/content"},
                                      {"OPENROUTER_API_KEY", "sk-override"}});
  ASSERT_TRUE(env) << env.error().message;
  // The DocuSign address is in neither the base nor the vault and comes from the registry default.
  // TARVIK_CONTENT_DIR comes from the overrides alone.
  const Environment expected = {
      {"DOCUSIGN_OAUTH_BASE_URL", "https://account-d.docusign.com"},
      {"LANG", "C.UTF-8"},
      {"OPENROUTER_API_KEY", "sk-override"},
      {"PATH", "/usr/bin"},
      {"TARVIK_CONTENT_DIR", "/data/content"},
      {"TARVIK_CONTROL_PLANE_URL", "http://127.0.0.1:7000"},
      {"TARVIK_HOME", "/home/u/.tarvik"},
  };
  EXPECT_EQ(*env, expected);
}

TEST_F(VaultTest, ChildEnvironmentStartsFromThisProcess) {
  test_support::ScopedEnv env;
  env.set("OPENAI_PROJECT_ID", "proj-inherited").set("TARVIK_SECRETS_TEST_MARKER", "here");
  ASSERT_TRUE(store().set_secret_value("OPENAI_ORG_ID", "org-vault"));
  // Given overrides alone, child_env takes this process's environment as its base.
  auto child = store().child_env({});
  ASSERT_TRUE(child) << child.error().message;
  // A managed key without a vault value is dropped even though this process has one; the unmanaged
  // marker passes through.
  EXPECT_EQ(child->count("OPENAI_PROJECT_ID"), 0u);
  EXPECT_EQ(child->at("OPENAI_ORG_ID"), "org-vault");
  EXPECT_EQ(child->at("TARVIK_SECRETS_TEST_MARKER"), "here");
}

TEST_F(VaultTest, InjectionSetsManagedValuesOverTheEnvironment) {
  test_support::ScopedEnv env;
  // Also lists the names that are to be absent, since injection writes to the real process
  // environment and its changes have to be undone after the test.
  env.set("OPENROUTER_API_KEY", "sk-from-dotenv")
      .set("OPENAI_ORG_ID", "org-from-shell")
      .set("DOCUSIGN_OAUTH_BASE_URL", std::nullopt)
      .set("ASANA_ACCOUNTS", std::nullopt);
  ASSERT_TRUE(store().set_secret_value("OPENROUTER_API_KEY", "sk-vault"));
  ASSERT_TRUE(store().set_secret_value("ASANA_ACCOUNTS", "{}"));
  ASSERT_TRUE(inject_into_process_environment(store()));
  EXPECT_EQ(env_raw("OPENROUTER_API_KEY"), "sk-vault");
  // Unlike the child environment, injection leaves a managed key alone when the vault has no value
  // for it.
  EXPECT_EQ(env_raw("OPENAI_ORG_ID"), "org-from-shell");
  EXPECT_EQ(env_raw("DOCUSIGN_OAUTH_BASE_URL"), "https://account-d.docusign.com");
  // File-backed documents are not put into the environment, even when one is stored.
  EXPECT_EQ(env_raw("ASANA_ACCOUNTS"), std::nullopt);
}

TEST(KeyRegistry, FlagsFollowWhatTheKeysHold) {
  std::set<std::string_view> keys;
  for (const RegistryEntry& entry : key_registry()) {
    EXPECT_TRUE(normalize_secret_key(entry.key)) << entry.key;
    // insert reports false for a name already present, so a repeated key fails here.
    EXPECT_TRUE(keys.insert(entry.key).second) << entry.key;
    // The secret flag must agree with the name's ending or with the key being file-backed, in both
    // directions: a new key named like a credential needs the flag, and another key must not have
    // it.
    const bool credential = entry.key.ends_with("_TOKEN") || entry.key.ends_with("_SECRET") ||
                            entry.key.ends_with("_API_KEY") || entry.file_backed();
    EXPECT_EQ(entry.secret, credential) << entry.key;
    if (entry.reserved) {
      EXPECT_TRUE(entry.inject_skip) << entry.key << ": the desktop owns it in every environment";
    }
    // Compares addresses: the lookup has to return the registry's own entry, not an equal one
    // elsewhere.
    EXPECT_EQ(find_registry_entry(entry.key), &entry);
  }
  EXPECT_EQ(find_registry_entry("ASANA_ACCOUNTS")->file_name, "asana_accounts.json");
  EXPECT_EQ(find_registry_entry("DOCUSIGN_ACCOUNTS")->file_name, "docusign_accounts.json");
  EXPECT_EQ(find_registry_entry("NOT_IN_REGISTRY"), nullptr);
  // These keys must stay reserved, so that set refuses them. The first operand guards against a
  // null entry if one is taken out of the registry.
  for (const char* key : {"TARVIK_HOME", "TARVIK_CONTROL_PLANE_URL", "TARVIK_CONTROL_PLANE_ADDR", "PATH", "HOME"})
    EXPECT_TRUE(find_registry_entry(key) && find_registry_entry(key)->reserved) << key;
}

}  // namespace
}  // namespace tarvik::desktop::secrets
