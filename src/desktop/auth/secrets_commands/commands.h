#pragma once
// The secrets commands of the local-dev distribution: the vault's state and
// one key's entry, setting and removing a key. Values of secret keys (and of
// keys outside the registry) never reach the page; the entry says whether
// one is stored. In the employee distribution every one of them is refused
// before anything is read.

#include <optional>
#include <string>
#include <vector>

#include "desktop/core/app/router.h"
#include "desktop/core/secrets/store.h"
#include "json/json.h"

namespace tarvik::json {
template <>
struct EnumNames<desktop::secrets::ValueSource> {
  static constexpr std::array<std::string_view, 2> names{"vault", "default"};
};
}  // namespace tarvik::json

namespace tarvik::desktop {

inline constexpr std::string_view vault_not_in_employee_builds_text =
    "This command requires the local secrets vault, which is not included in employee desktop builds";

struct SecretsStatusEntry {
  std::string key;
  bool secret = false;
  bool file_backed = false;
  bool reserved = false;
  bool has_value = false;
  bool has_default = false;
  // A file-backed entry whose own file does not read: why (with what to do),
  // and has_value is false. Left out for every other entry.
  std::optional<std::string> error;

  bool operator==(const SecretsStatusEntry&) const = default;

  static json::RecordSchema json_schema() {
    return json::record<SecretsStatusEntry>("SecretsStatusEntry")
        .field("key", &SecretsStatusEntry::key)
        .field("secret", &SecretsStatusEntry::secret)
        .field("file_backed", &SecretsStatusEntry::file_backed)
        .field("reserved", &SecretsStatusEntry::reserved)
        .field("has_value", &SecretsStatusEntry::has_value)
        .field("has_default", &SecretsStatusEntry::has_default)
        .field("error", &SecretsStatusEntry::error);
  }
};

// `available` is false, with the reason in `error`, when the vault cannot
// be read or the age program is missing; the entries then carry no values.
// A damaged file of one file-backed entry is told in that entry alone.
struct SecretsStatus {
  std::string vault_path;
  bool available = false;
  std::optional<std::string> error;
  std::vector<SecretsStatusEntry> entries;

  static json::RecordSchema json_schema() {
    return json::record<SecretsStatus>("SecretsStatus")
        .field("vault_path", &SecretsStatus::vault_path)
        .field("available", &SecretsStatus::available)
        .field("error", &SecretsStatus::error)
        .field("entries", &SecretsStatus::entries)
        .none_as_null();
  }
};

struct SecretsEntry {
  std::string key;
  bool secret = false;
  bool has_value = false;
  std::optional<std::string> value;  // none for secret keys
  std::optional<secrets::ValueSource> source;

  static json::RecordSchema json_schema() {
    return json::record<SecretsEntry>("SecretsEntry")
        .field("key", &SecretsEntry::key)
        .field("secret", &SecretsEntry::secret)
        .field("has_value", &SecretsEntry::has_value)
        .field("value", &SecretsEntry::value)
        .field("source", &SecretsEntry::source)
        .none_as_null();
  }
};

// secrets_status, secrets_get_entry (key), secrets_set_entry (key, value),
// secrets_remove_entry (key); all async, one call at a time in the order they
// came (one router line).
CommandFamily secrets_family();

}  // namespace tarvik::desktop
