#pragma once
// The desktop session's copy in the OS keyring (the Secret Service on the
// session bus, through libsecret): one generic secret addressed by a service
// and an account, holding the compact JSON of PersistedDesktopAuthSession.
// Keyring failures are logged as warnings and never reported to the caller;
// no token reaches a log.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/distribution.h"
#include "base/result.h"
#include "desktop/core/auth/session.h"

namespace tarvik::desktop {

// The application's keyring service for the desktop session (the Workspaces
// credentials use a service of their own).
inline constexpr std::string_view desktop_session_keyring_service = "app.tarvik.desktop.auth";
inline constexpr std::string_view desktop_session_keyring_account = "tarvik.desktop.session";

// Where the session is kept; tests use a service of their own.
struct SessionKeyring {
  std::string service = std::string(desktop_session_keyring_service);
  std::string account = std::string(desktop_session_keyring_account);
};

// One generic secret of the Secret Service.
class KeyringEntry {
 public:
  // Connects to the Secret Service of the session bus.
  static Result<KeyringEntry> open(const SessionKeyring& address);

  KeyringEntry(KeyringEntry&&) noexcept;
  KeyringEntry& operator=(KeyringEntry&&) noexcept;
  ~KeyringEntry();

  // The secret text; none when no such entry exists.
  Result<std::optional<std::string>> read() const;
  // Stores `secret` in the default collection, replacing an earlier one.
  Status write(std::string_view secret) const;
  // Deletes the entry; one that does not exist counts as deleted.
  Status remove() const;

 private:
  struct Handle;
  explicit KeyringEntry(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// TARVIK_AUTH_SESSION_KEYRING_DISABLED trimmed and lower-cased is "1", "yes"
// or "true"; read at every call.
bool auth_session_keyring_disabled();

// Writes the session (a signed-out one deletes the entry); failures are
// logged ("failed to persist desktop auth keyring entry").
void persist_auth_session(const SessionKeyring& keyring, const auth::DesktopAuthSession& session);

// Deletes the entry; a missing one is no failure, any other is logged
// ("failed to clear desktop auth keyring entry").
void clear_persisted_auth_session(const SessionKeyring& keyring);

// The stored session, signed out when there is none or it cannot be read
// (logged; an undecodable entry is deleted, as is one with an empty token).
// Never written back.
auth::DesktopAuthSession load_persisted_auth_session(const SessionKeyring& keyring);

// The session the application starts with: in local-dev a non-blank
// TARVIK_ACCESS_TOKEN (trimmed, source "env:TARVIK_ACCESS_TOKEN"; the keyring
// is then not touched), else the keyring's (none: signed out).
auth::DesktopAuthSession initial_auth_session(DesktopDistribution distribution,
                                              const std::optional<SessionKeyring>& keyring);

}  // namespace tarvik::desktop
