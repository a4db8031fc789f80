#pragma once
// The Workspaces credentials in the OS keyring, in an entry of their own
// beside the desktop session's. Stateless: each operation opens the entry
// afresh. Failures are warnings and never reach the caller; the switch that
// keeps the desktop session out of the keyring keeps these out too.

#include <optional>
#include <string_view>

#include "desktop/core/app/session_keyring.h"
#include "workspaces/credentials.h"

namespace tarvik::desktop::console::workspaces_family {

inline constexpr std::string_view workspaces_keyring_service = "app.tarvik.desktop.workspaces";
inline constexpr std::string_view workspaces_keyring_account = "tarvik.workspaces.session";

class KeyringStore final : public workspaces::CredentialStore {
 public:
  // Tests give an entry of their own.
  explicit KeyringStore(SessionKeyring address = {std::string(workspaces_keyring_service),
                                                  std::string(workspaces_keyring_account)})
      : address_(std::move(address)) {}

  std::optional<workspaces::StoredCredentials> load() override;
  void save(const workspaces::StoredCredentials& credentials) override;
  void clear() override;

 private:
  SessionKeyring address_;
};

}  // namespace tarvik::desktop::console::workspaces_family
