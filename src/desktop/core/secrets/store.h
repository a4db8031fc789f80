#pragma once
// The local secrets store: the vault (a dotenv text encrypted with age, in
// "<secrets dir>/runtime.env"), the file-backed keys (encrypted JSON documents
// of their own in the same directory) and the age identity that opens them
// ("<secrets dir>/age-identity.txt", made on the first write). Every lookup
// reads and decrypts afresh; every change rewrites its file atomically, so a
// failure leaves the previous file in place. Changes of one process take
// their turns in the order they came; the vault's read-modify-write and the
// identity's creation also hold "runtime.env.lock" or "age-identity.txt.lock"
// beside their file, which every process takes, and read again under it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.h"
#include "desktop/core/secrets/age_cipher.h"
#include "desktop/core/secrets/registry.h"

namespace tarvik::desktop::secrets {

inline constexpr std::string_view vault_file_name = "runtime.env";
inline constexpr std::string_view identity_file_name = "age-identity.txt";

// Variable names to values. (Unordered: GCC 12 warns falsely when a
// std::map is moved out of a Result.)
using Environment = std::unordered_map<std::string, std::string>;

struct SecretsStoreConfig {
  std::filesystem::path secrets_dir;
  AgePrograms programs = {};
};

enum class ValueSource { vault, registry_default };

struct EffectiveValue {
  std::string value;
  ValueSource source = ValueSource::vault;

  bool operator==(const EffectiveValue&) const = default;
};

// The key trimmed; fails with "secret key cannot be empty" or "secret keys
// must use [A-Z0-9_]".
Result<std::string> normalize_secret_key(std::string_view key);

// The stored value trimmed when it is not blank, else the entry's default
// (`entry` is null for a key outside the registry), else none.
std::optional<EffectiveValue> effective_value(const std::optional<std::string>& stored, const RegistryEntry* entry);

class SecretsStore {
 public:
  explicit SecretsStore(SecretsStoreConfig config);

  const std::filesystem::path& secrets_dir() const { return config_.secrets_dir; }
  std::filesystem::path vault_file() const;
  // The own file of a file-backed entry.
  std::filesystem::path document_file(const RegistryEntry& entry) const;

  // The effective value of `key` (see effective_value).
  Result<std::optional<std::string>> get_secret_value(std::string_view key) const;
  Result<std::optional<EffectiveValue>> lookup(std::string_view key) const;
  // Stores the trimmed value, replacing any earlier one. Reserved keys, keys
  // starting with a digit and blank values are refused; a file-backed key's
  // value must be JSON text.
  Status set_secret_value(std::string_view key, std::string_view value) const;
  // Removes the key; a key that is not stored is no error.
  Status remove_secret_value(std::string_view key) const;

  // The variables of the vault's dotenv text as stored, the last of a
  // repeated name winning; empty when there is no vault file.
  Result<Environment> read_vault() const;
  // A file-backed entry's document without its trailing line breaks; none
  // when its file does not exist.
  Result<std::optional<std::string>> read_document(const RegistryEntry& entry) const;

  // The environment for a child process: `base` without the managed keys
  // (every registry key not on the inject skip list), then each managed key
  // that is not file-backed set again to its non-empty effective value, then
  // `overrides` over everything. Reads the vault, writes nothing.
  Result<Environment> child_env(Environment base, const Environment& overrides) const;
  // The same over this process's environment.
  Result<Environment> child_env(const Environment& overrides) const;

  // The values child_env sets: every managed, not file-backed key with a
  // non-empty effective value.
  Result<Environment> managed_values() const;

  // Fails when the age program cannot be found.
  Status check_available() const;

 private:
  Status prepare_for_write() const;
  Status write_vault(const Environment& variables) const;
  bool any_encrypted_file() const;

  SecretsStoreConfig config_;
  AgeCipher cipher_;
};

// Every variable of this process's environment.
Environment process_environment();

// Start-up injection: sets each of the store's managed values in this
// process's environment, replacing what is there. Call it before any other
// thread runs (setenv is not thread-safe).
Status inject_into_process_environment(const SecretsStore& store);

}  // namespace tarvik::desktop::secrets
