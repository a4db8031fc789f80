#pragma once
// The keys the local secrets vault manages, each with how the store treats
// it. Keys outside the registry may be stored too; they are withheld from the
// page like secrets and never injected into an environment.

#include <optional>
#include <span>
#include <string_view>

namespace tarvik::desktop::secrets {

struct RegistryEntry {
  std::string_view key;
  // Its value is never handed to the page.
  bool secret = false;
  // What a lookup gives when nothing (or only blanks) is stored.
  std::optional<std::string_view> default_value = std::nullopt;
  // Kept as an encrypted JSON document in this file of the secrets
  // directory instead of the vault; never placed in an environment.
  std::optional<std::string_view> file_name = std::nullopt;
  // Owned by the desktop at run time: cannot be set through the store.
  bool reserved = false;
  // Left alone in an environment: neither injected nor removed.
  bool inject_skip = false;

  bool file_backed() const { return file_name.has_value(); }
};

// Every entry, ordered by key.
std::span<const RegistryEntry> key_registry();

// The entry of `key`, or null for a key outside the registry.
const RegistryEntry* find_registry_entry(std::string_view key);

}  // namespace tarvik::desktop::secrets
