/*
 * Keeps secret values in encrypted files and builds environments from them. Most keys share one
 * vault, a dotenv text encrypted as a whole, while file-backed keys have a document each; lookup()
 * picks the place from the registry entry and effective_value() applies trimming and defaults. A
 * change first takes the process-wide turn, and a vault change then holds the vault's lock file
 * across its read, edit and write. managed_values() joins the vault with the registry, and
 * child_env() and inject_into_process_environment() build on its result.
 */
#include "desktop/core/secrets/store.h"

#include <stdlib.h>

#include <chrono>
#include <map>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/text.h"
#include "json/json.h"
#include "platform/dotenv.h"
#include "platform/files.h"
#include "platform/sync.h"

extern char** environ;

namespace tarvik::desktop::secrets {

namespace fs = std::filesystem;

namespace {

// The process's changes wait in line for their turn, so that they apply in
// the order they came and only one of its threads at a time waits for a lock
// file, which the changes of other processes take too.
platform::Semaphore& change_turn() {
  static platform::Semaphore turn(1);
  return turn;
}

// The permit is the turn: the caller must keep it until its change is finished, since dropping it
// lets the next change start.
Result<platform::Semaphore::Permit> take_change_turn() { return change_turn().acquire(platform::CancellationToken()); }

// Longer than the age program's two runs that a holder may wait for.
constexpr auto lock_file_wait = std::chrono::minutes(2);

Result<platform::FileLock> lock_store_file(const fs::path& file) {
  return platform::lock_beside(file, {.timeout = lock_file_wait});
}

bool is_key_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Sorted by name, every value double-quoted so that any text reads back
// unchanged.
std::string vault_text(const Environment& variables) {
  // The map holds views into variables, so it must not outlive them. Sorting makes equal contents
  // give equal text whatever order the Environment has.
  const std::map<std::string_view, std::string_view> sorted(variables.begin(), variables.end());
  std::string text;
  for (const auto& [name, value] : sorted) {
    text += name;
    text += "=\"";
    // The value a"b followed by a line break is written as a\"b\n inside the quotes. The backslash
    // is escaped too, or a stored backslash followed by the letter n would read back as a line
    // break.
    for (char c : value) {
      switch (c) {
        case '\\': text += "\\\\"; break;
        case '"': text += "\\\""; break;
        case '\n': text += "\\n"; break;
        case '\r': text += "\\r"; break;
        default: text += c;
      }
    }
    text += "\"\n";
  }
  return text;
}

// Takes off line breaks at the end and nothing else: "{}\r\n" becomes "{}", while spaces stay.
std::string_view without_trailing_line_breaks(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// An absent file gives an empty optional and a failed read gives an error. Callers depend on the
// difference, as they treat an absent file as having nothing stored.
Result<std::optional<std::string>> read_if_present(const fs::path& file) {
  if (!path_exists(file)) return std::optional<std::string>();
  return std::optional<std::string>(TRY(platform::read_file(file)));
}

}  // namespace

// " MY_KEY " becomes "MY_KEY", while "my_key" is refused and not raised to upper case. The result
// is never empty, which set_secret_value() needs when it looks at the first character.
Result<std::string> normalize_secret_key(std::string_view key) {
  const std::string_view trimmed = trim_whitespace(key);
  if (trimmed.empty()) return make_error("secret key cannot be empty");
  for (char c : trimmed)
    if (!is_key_char(c)) return make_error("secret keys must use [A-Z0-9_]");
  return std::string(trimmed);
}

// A stored " x " gives "x" from the vault. A stored "  " counts as nothing stored and falls
// through to the registry default, or to no value when the entry is null or has no default.
std::optional<EffectiveValue> effective_value(const std::optional<std::string>& stored, const RegistryEntry* entry) {
  if (stored) {
    const std::string_view trimmed = trim_whitespace(*stored);
    if (!trimmed.empty()) return EffectiveValue{std::string(trimmed), ValueSource::vault};
  }
  if (entry != nullptr && entry->default_value)
    return EffectiveValue{std::string(*entry->default_value), ValueSource::registry_default};
  return std::nullopt;
}

// cipher_ is built from config_, so config_ must stay declared before cipher_ in the class:
// members are initialised in the order of declaration.
SecretsStore::SecretsStore(SecretsStoreConfig config)
    : config_(std::move(config)), cipher_(config_.programs, config_.secrets_dir / identity_file_name) {}

fs::path SecretsStore::vault_file() const { return config_.secrets_dir / vault_file_name; }

// For file-backed entries; the callers here test file_backed() first.
fs::path SecretsStore::document_file(const RegistryEntry& entry) const {
  return config_.secrets_dir / std::string(entry.file_name.value_or(""));
}

Status SecretsStore::check_available() const { return cipher_.check_available(); }

// Only an absent vault reads as empty. One that does not decrypt or parse is an error, which stops
// set_secret_value() and remove_secret_value() before they could replace it with a nearly empty
// one.
Result<Environment> SecretsStore::read_vault() const {
  const fs::path file = vault_file();
  const auto ciphertext = TRY(read_if_present(file));
  if (!ciphertext) return Environment{};
  const std::string text = TRY(cipher_.decrypt(*ciphertext, file));
  auto parsed = platform::parse_dotenv(text);
  if (!parsed)
    return make_error(fmt::format("the secrets vault {} is malformed: {}; {}", file.string(), parsed.error().message,
                                  new_file_way_out(file)));
  Environment variables;
  for (auto& [name, value] : *parsed) variables[std::move(name)] = std::move(value);
  return variables;
}

Result<std::optional<std::string>> SecretsStore::read_document(const RegistryEntry& entry) const {
  const fs::path file = document_file(entry);
  const auto ciphertext = TRY(read_if_present(file));
  if (!ciphertext) return std::optional<std::string>();
  const std::string text = TRY(cipher_.decrypt(*ciphertext, file));
  return std::optional<std::string>(std::string(without_trailing_line_breaks(text)));
}

// An empty optional means that there is neither a stored value nor a default; a bad key or an
// unreadable file is an error. Only the one file that can hold the key is opened, so a damaged
// vault does not block a file-backed document.
Result<std::optional<EffectiveValue>> SecretsStore::lookup(std::string_view key) const {
  const std::string name = TRY(normalize_secret_key(key));
  const RegistryEntry* entry = find_registry_entry(name);
  std::optional<std::string> stored;
  if (entry != nullptr && entry->file_backed()) {
    stored = TRY(read_document(*entry));
  } else {
    const Environment vault = TRY(read_vault());
    if (auto it = vault.find(name); it != vault.end()) stored = it->second;
  }
  return effective_value(stored, entry);
}

Result<std::optional<std::string>> SecretsStore::get_secret_value(std::string_view key) const {
  auto found = TRY(lookup(key));
  if (!found) return std::optional<std::string>();
  return std::optional<std::string>(std::move(found->value));
}

bool SecretsStore::any_encrypted_file() const {
  if (path_exists(vault_file())) return true;
  for (const RegistryEntry& entry : key_registry())
    if (entry.file_backed() && path_exists(document_file(entry))) return true;
  return false;
}

// The directory, and the identity unless files it would have to open exist
// already: a new identity could not decrypt them.
Status SecretsStore::prepare_for_write() const {
  // Comes first because the identity and its lock file are placed in this directory.
  TRY(platform::create_private_directory(config_.secrets_dir, platform::ExistingDirectory::tighten_mode));
  // The usual case, answered without taking the lock.
  if (cipher_.has_identity()) return ok();
  const platform::FileLock identity_lock = TRY(lock_store_file(cipher_.identity_file()));
  // Another process may have made it meanwhile; a second one would not open
  // what the first has encrypted.
  if (cipher_.has_identity()) return ok();
  if (any_encrypted_file())
    return make_error(fmt::format("the age identity file {} is missing, so the secrets stored in {} cannot be read; {}",
                                  cipher_.identity_file().string(), config_.secrets_dir.string(),
                                  cipher_.new_identity_way_out()));
  // identity_lock is held until this returns, so a second process waiting for it finds the new
  // identity in its own check.
  return cipher_.create_identity();
}

Status SecretsStore::write_vault(const Environment& variables) const {
  // Encryption is complete before the file is touched, so a failed run of age leaves the old vault
  // as it was.
  const std::string ciphertext = TRY(cipher_.encrypt(vault_text(variables)));
  return platform::write_private_file(vault_file(), ciphertext);
}

// The key and value are checked before the turn is taken, so bad input fails without waiting and
// without creating a directory or an identity.
Status SecretsStore::set_secret_value(std::string_view key, std::string_view value) const {
  const std::string name = TRY(normalize_secret_key(key));
  const RegistryEntry* entry = find_registry_entry(name);
  if (entry != nullptr && entry->reserved)
    return make_error(fmt::format("secret key {} is reserved and cannot be set through managed runtime secrets", name));
  // The vault's dotenv text cannot name it: writing it would leave a vault
  // that no longer reads.
  if (name.front() >= '0' && name.front() <= '9')
    return make_error(fmt::format("secret key {} cannot start with a digit", cut_for_text(name)));
  const std::string trimmed(trim_whitespace(value));
  if (trimmed.empty()) return make_error("secret value cannot be empty");
  // An environment cannot carry it, so it could never be injected intact.
  if (trimmed.find('\0') != std::string::npos) return make_error("secret value cannot contain a NUL character");
  const bool file_backed = entry != nullptr && entry->file_backed();
  if (file_backed) {
    // Parsed only as a check; the trimmed text itself is stored, with its own spacing and key
    // order.
    if (auto parsed = json::parse(trimmed); !parsed)
      return make_error(fmt::format("secret value for {} must be JSON text: {}", name, parsed.error().message));
  }
  // The turn is taken before any lock file, here and in remove_secret_value(). Keep that order:
  // the reverse could leave two threads each waiting for what the other holds.
  const auto turn = TRY(take_change_turn());
  TRY(prepare_for_write());
  if (file_backed) {
    // Written whole: a change of the document's content holds its own lock
    // (see platform::lock_beside).
    const std::string ciphertext = TRY(cipher_.encrypt(trimmed));
    return platform::write_private_file(document_file(*entry), ciphertext);
  }
  // Held from the read to the write. Otherwise two processes adding A and B could both read the
  // old vault, and the later write would lose the other's key.
  const platform::FileLock vault_lock = TRY(lock_store_file(vault_file()));
  Environment vault = TRY(read_vault());
  vault.insert_or_assign(name, trimmed);
  return write_vault(vault);
}

Status SecretsStore::remove_secret_value(std::string_view key) const {
  const std::string name = TRY(normalize_secret_key(key));
  const RegistryEntry* entry = find_registry_entry(name);
  const auto turn = TRY(take_change_turn());
  if (entry != nullptr && entry->file_backed()) {
    const fs::path file = document_file(*entry);
    std::error_code ec;
    // A file that is already gone sets no error, so removing an absent document succeeds.
    fs::remove(file, ec);
    if (ec) return make_error(fmt::format("failed to remove {}: {}", file.string(), ec.message()));
    return ok();
  }
  // Without a vault there is nothing to remove, nor a directory for the lock.
  if (!path_exists(vault_file())) return ok();
  const platform::FileLock vault_lock = TRY(lock_store_file(vault_file()));
  Environment vault = TRY(read_vault());
  // An absent name ends here, sparing a needless encryption and rewrite.
  if (vault.erase(name) == 0) return ok();
  return write_vault(vault);
}

Result<Environment> SecretsStore::managed_values() const {
  const Environment vault = TRY(read_vault());
  Environment values;
  for (const RegistryEntry& entry : key_registry()) {
    // Reserved keys belong to the running program and documents never go into an environment, so
    // neither kind appears in the result.
    if (entry.inject_skip || entry.file_backed()) continue;
    const auto it = vault.find(std::string(entry.key));
    const auto value = effective_value(it == vault.end() ? std::nullopt : std::optional(it->second), &entry);
    // A vault value is never empty at this point, so the emptiness test matters only for registry
    // defaults.
    if (value && !value->value.empty()) values.emplace(entry.key, value->value);
  }
  return values;
}

Result<Environment> SecretsStore::child_env(Environment base, const Environment& overrides) const {
  const Environment values = TRY(managed_values());
  // Managed keys are cleared even when nothing is stored for them. An inherited OPENAI_ORG_ID with
  // no vault value is therefore dropped, while PATH, marked inject_skip, stays.
  for (const RegistryEntry& entry : key_registry())
    if (!entry.inject_skip) base.erase(std::string(entry.key));
  for (const auto& [name, value] : values) base[name] = value;
  // Applied last, so an override wins over the vault and the base, for reserved keys as well.
  for (const auto& [name, value] : overrides) base[name] = value;
  return base;
}

Result<Environment> SecretsStore::child_env(const Environment& overrides) const {
  return child_env(process_environment(), overrides);
}

Environment process_environment() {
  Environment variables;
  // Splits at the first '=', so "A=b=c" gives A the value "b=c". Entries without '=' are passed
  // over, and emplace keeps the first of two entries with the same name.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    variables.emplace(text.substr(0, equals), text.substr(equals + 1));
  }
  return variables;
}

Status inject_into_process_environment(const SecretsStore& store) {
  // All values are read before the first setenv, so a vault that fails to open leaves the
  // environment unchanged. Unlike child_env(), this removes nothing: a managed key without a value
  // keeps what the process inherited.
  const Environment values = TRY(store.managed_values());
  for (const auto& [name, value] : values) ::setenv(name.c_str(), value.c_str(), /*overwrite=*/1);
  return ok();
}

}  // namespace tarvik::desktop::secrets
