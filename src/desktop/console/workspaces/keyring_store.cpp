#include "desktop/console/workspaces/keyring_store.h"

#include "platform/log.h"

namespace tarvik::desktop::console::workspaces_family {
namespace {

constexpr std::string_view log_target = "tarvik_brenvic::commands::workspaces";

}  // namespace

std::optional<workspaces::StoredCredentials> KeyringStore::load() {
  if (auth_session_keyring_disabled()) return std::nullopt;
  Result<KeyringEntry> entry = KeyringEntry::open(address_);
  if (!entry) {
    platform::log::warn(log_target, "failed to open the Workspaces keyring entry", {{"error", entry.error().message}});
    return std::nullopt;
  }
  Result<std::optional<std::string>> secret = entry->read();
  if (!secret) {
    platform::log::warn(log_target, "failed to read the Workspaces keyring entry", {{"error", secret.error().message}});
    return std::nullopt;
  }
  if (!*secret) return std::nullopt;
  Result<workspaces::StoredCredentials> decoded = workspaces::decode_credentials(**secret);
  if (!decoded) {
    platform::log::warn(log_target, "discarding an unreadable Workspaces keyring entry",
                        {{"error", decoded.error().message}});
    clear();
    return std::nullopt;
  }
  return std::move(decoded).value();
}

void KeyringStore::save(const workspaces::StoredCredentials& credentials) {
  if (auth_session_keyring_disabled()) return;
  // Encoding a record of texts and an instant cannot fail.
  const std::string encoded = workspaces::encode_credentials(credentials);
  Result<KeyringEntry> entry = KeyringEntry::open(address_);
  Status written = entry ? entry->write(encoded) : Status(entry.error());
  if (!written)
    platform::log::warn(log_target, "failed to persist the Workspaces keyring entry",
                        {{"error", written.error().message}});
}

void KeyringStore::clear() {
  if (auth_session_keyring_disabled()) return;
  Result<KeyringEntry> entry = KeyringEntry::open(address_);
  Status removed = entry ? entry->remove() : Status(entry.error());
  if (!removed)
    platform::log::warn(log_target, "failed to clear the Workspaces keyring entry",
                        {{"error", removed.error().message}});
}

}  // namespace tarvik::desktop::console::workspaces_family
