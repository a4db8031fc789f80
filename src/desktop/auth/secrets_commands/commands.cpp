#include "desktop/auth/secrets_commands/commands.h"

#include <algorithm>
#include <utility>

#include "desktop/core/secrets/user_secrets.h"

namespace tarvik::desktop {

namespace {

using secrets::RegistryEntry;

// Keys outside the registry may hold anything, so they are treated as secret.
bool withheld(const RegistryEntry* entry) { return entry == nullptr || entry->secret; }

SecretsStatusEntry status_entry(std::string key, const RegistryEntry* entry) {
  SecretsStatusEntry row;
  row.key = std::move(key);
  row.secret = withheld(entry);
  row.file_backed = entry != nullptr && entry->file_backed();
  row.reserved = entry != nullptr && entry->reserved;
  row.has_default = entry != nullptr && entry->default_value.has_value();
  return row;
}

bool stored_in_vault(const std::optional<std::string>& stored, const RegistryEntry* entry) {
  const auto value = secrets::effective_value(stored, entry);
  return value && value->source == secrets::ValueSource::vault;
}

// Whether each entry has a stored value; fails when the vault cannot be
// read. A file-backed entry whose file does not read is marked so alone.
Status fill_stored_values(const secrets::SecretsStore& store, std::vector<SecretsStatusEntry>& entries) {
  TRY(store.check_available());
  const secrets::Environment vault = TRY(store.read_vault());
  for (const auto& [key, value] : vault)
    if (secrets::find_registry_entry(key) == nullptr) entries.push_back(status_entry(key, nullptr));
  for (SecretsStatusEntry& row : entries) {
    const RegistryEntry* entry = secrets::find_registry_entry(row.key);
    std::optional<std::string> stored;
    if (entry != nullptr && entry->file_backed()) {
      auto document = store.read_document(*entry);
      if (!document) {
        row.error = std::move(document).error().message;
        continue;
      }
      stored = std::move(*document);
    } else if (auto it = vault.find(row.key); it != vault.end()) {
      stored = it->second;
    }
    row.has_value = stored_in_vault(stored, entry);
  }
  return ok();
}

Result<SecretsStatus> secrets_status(const CommandContext&) {
  const secrets::SecretsStore store = secrets::user_secrets_store();
  SecretsStatus status;
  status.vault_path = store.vault_file().string();
  std::vector<SecretsStatusEntry> entries;
  for (const RegistryEntry& entry : secrets::key_registry()) entries.push_back(status_entry(std::string(entry.key), &entry));
  std::vector<SecretsStatusEntry> filled = entries;
  if (auto read = fill_stored_values(store, filled); read) {
    status.available = true;
    entries = std::move(filled);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  } else {
    status.error = std::move(read).error().message;
  }
  status.entries = std::move(entries);
  return status;
}

// has_value: the key has an effective value (stored or the default), which
// `source` tells apart; `value` is that value unless the key is withheld.
Result<SecretsEntry> secrets_get_entry(const CommandContext&, std::string key) {
  const std::string name = TRY(secrets::normalize_secret_key(key));
  const RegistryEntry* entry = secrets::find_registry_entry(name);
  auto found = TRY(secrets::user_secrets_store().lookup(name));
  SecretsEntry reply;
  reply.key = name;
  reply.secret = withheld(entry);
  reply.has_value = found.has_value();
  if (found) {
    reply.source = found->source;
    if (!reply.secret) reply.value = std::move(found->value);
  }
  return reply;
}

Status secrets_set_entry(const CommandContext&, std::string key, std::string value) {
  return secrets::user_secrets_store().set_secret_value(key, value);
}

Status secrets_remove_entry(const CommandContext&, std::string key) {
  return secrets::user_secrets_store().remove_secret_value(key);
}

// Refuses in the employee distribution before the arguments are even read.
CommandEntry local_vault_only(CommandEntry entry) {
  entry.run = [run = std::move(entry.run)](const CommandContext& context, const json::Value& args) -> CommandReply {
    if (context.state.distribution() == DesktopDistribution::employee)
      return {false, rejection_json(make_error(std::string(vault_not_in_employee_builds_text)))};
    return run(context, args);
  };
  return entry;
}

// Reads as well as changes take the line, so a read sees every change sent
// before it.
constexpr std::string_view vault_line = "secrets vault";

CommandEntry vault_command(CommandEntry entry) { return in_line(local_vault_only(std::move(entry)), std::string(vault_line)); }

}  // namespace

CommandFamily secrets_family() {
  return {{
      vault_command(command("secrets_status", DispatchMode::async, &secrets_status)),
      vault_command(command("secrets_get_entry", DispatchMode::async, &secrets_get_entry, arg<std::string>("key"))),
      vault_command(command("secrets_set_entry", DispatchMode::async, &secrets_set_entry, arg<std::string>("key"),
                            arg<std::string>("value"))),
      vault_command(command("secrets_remove_entry", DispatchMode::async, &secrets_remove_entry, arg<std::string>("key"))),
  }};
}

}  // namespace tarvik::desktop
