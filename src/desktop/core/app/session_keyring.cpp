/*
 * Keeps the sign-in session across runs as one JSON text in the Secret Service, found by a service
 * and account pair. initial_auth_session chooses between an environment token and the stored
 * entry, while persist_auth_session and clear_persisted_auth_session replace or delete that entry.
 * Loading, storing and clearing open a KeyringEntry of their own each time, and do nothing when
 * the keyring is disabled by the environment. Their keyring failures are logged, not returned, so
 * callers go on with the session they have or an empty one.
 */
#include "desktop/core/app/session_keyring.h"

#include <libsecret/secret.h>

#include <utility>

#include "base/env.h"
#include "base/text.h"
#include "json/json.h"
#include "platform/descriptors.h"
#include "platform/log.h"

namespace tarvik::desktop {

namespace {

constexpr std::string_view log_target = "tarvik_brenvic::state";
constexpr const char* entry_label = "TARVIK desktop session";

// The schema of generic secrets that keyring clients share, addressed by
// service and account.
SecretSchema make_generic_schema() {
  // Zeroing the whole struct matters: libsecret reads attributes up to the first one without a
  // name, so the slots after the two set here must stay null.
  SecretSchema schema{};
  schema.name = "org.freedesktop.Secret.Generic";
  schema.flags = SECRET_SCHEMA_NONE;
  schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
  return schema;
}

const SecretSchema* generic_schema() {
  // Built once on first use and kept for the life of the process, so the pointer handed to
  // libsecret stays valid.
  static const SecretSchema schema = make_generic_schema();
  return &schema;
}

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};

// Takes ownership of `raw` and frees it after its message is copied; null is allowed and gives the
// fixed text.
Error keyring_error(GError* raw) {
  ErrorPtr error(raw);
  return make_error(error ? error->message : "the Secret Service failed without a reason");
}

void warn(std::string_view message, const Error& error) {
  platform::log::warn(log_target, message, {{"error", error.message}});
}

// The JSON reader quotes a string it did not expect ("invalid type: string
// \"...\""), which in a damaged entry may be the token: every quoted span
// is left out of what is logged.
std::string without_quoted_text(std::string_view text) {
  // For example, string "ab\"c", expected a map becomes string "<redacted>", expected a map. A
  // quote that is never closed drops everything after it, so a cut-off message still shows nothing
  // of the value.
  std::string kept;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted && c == '\\') {
      // Steps over the escaped character too, so that an escaped quote does not end the span early
      // and let the rest through.
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
      if (quoted) kept += "\"<redacted>\"";
    } else if (!quoted) {
      kept += c;
    }
  }
  return kept;
}

}  // namespace

// Each call below runs GLib's D-Bus code, which ends the process when it has
// no descriptor for a wake-up pipe: the reserve is freed for it first.
struct KeyringEntry::Handle {
  SecretService* service = nullptr;
  std::unique_ptr<GHashTable, HashTableUnref> attributes;

  ~Handle() {
    // The service is still null when open() failed to reach it, and g_object_unref must not be
    // given null.
    if (service != nullptr) g_object_unref(service);
  }
};

KeyringEntry::KeyringEntry(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
// The moves and the destructor are defined here because Handle is complete only in this file, and
// unique_ptr needs the full type to delete it.
KeyringEntry::KeyringEntry(KeyringEntry&&) noexcept = default;
KeyringEntry& KeyringEntry::operator=(KeyringEntry&&) noexcept = default;
KeyringEntry::~KeyringEntry() = default;

Result<KeyringEntry> KeyringEntry::open(const SessionKeyring& address) {
  const auto spare = TRY(platform::free_spare_descriptors());
  auto handle = std::make_unique<Handle>();
  GError* error = nullptr;
  handle->service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (handle->service == nullptr) return keyring_error(error);
  // The null ends the variable argument list. The table holds its own copies of both strings, so
  // `address` need not outlive this call.
  handle->attributes.reset(secret_attributes_build(generic_schema(), "service", address.service.c_str(), "account",
                                                   address.account.c_str(), nullptr));
  return KeyringEntry(std::move(handle));
}

Result<std::optional<std::string>> KeyringEntry::read() const {
  const auto spare = TRY(platform::free_spare_descriptors());
  GError* error = nullptr;
  std::unique_ptr<SecretValue, ValueUnref> value(
      secret_service_lookup_sync(handle_->service, generic_schema(), handle_->attributes.get(), nullptr, &error));
  // The error is checked before the value, since a null value alone means only that no entry
  // matches; that case is answered with an empty optional, not a failure.
  if (error != nullptr) return keyring_error(error);
  if (!value) return std::optional<std::string>();
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  // `bytes` belongs to `value`, so the text is copied, by length, before `value` is released on
  // return.
  return std::optional<std::string>(std::string(bytes, length));
}

Status KeyringEntry::write(std::string_view secret) const {
  const auto spare = TRY(platform::free_spare_descriptors());
  // The length is passed because a string_view need not end in a zero byte; libsecret copies the
  // bytes.
  std::unique_ptr<SecretValue, ValueUnref> value(
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  GError* error = nullptr;
  // An item with the same attributes is updated in place, so repeated writes keep one entry.
  if (!secret_service_store_sync(handle_->service, generic_schema(), handle_->attributes.get(),
                                 SECRET_COLLECTION_DEFAULT, entry_label, value.get(), nullptr, &error))
    return keyring_error(error);
  return ok();
}

Status KeyringEntry::remove() const {
  const auto spare = TRY(platform::free_spare_descriptors());
  GError* error = nullptr;
  // False without an error: there was nothing to delete.
  if (!secret_service_clear_sync(handle_->service, generic_schema(), handle_->attributes.get(), nullptr, &error) &&
      error != nullptr)
    return keyring_error(error);
  return ok();
}

bool auth_session_keyring_disabled() {
  const auto value = env_setting("TARVIK_AUTH_SESSION_KEYRING_DISABLED");
  if (!value) return false;
  const std::string word = ascii_lowercase(*value);
  // Case does not matter, so TRUE and Yes both disable it; other words, such as on, leave the
  // keyring in use.
  return word == "1" || word == "yes" || word == "true";
}

void clear_persisted_auth_session(const SessionKeyring& keyring) {
  if (auth_session_keyring_disabled()) return;
  auto entry = KeyringEntry::open(keyring);
  // A failed open is turned into the same Status as a failed removal, so either one gives a single
  // warning.
  Status removed = entry ? entry->remove() : Status(std::move(entry).error());
  if (!removed) warn("failed to clear desktop auth keyring entry", removed.error());
}

void persist_auth_session(const SessionKeyring& keyring, const auth::DesktopAuthSession& session) {
  if (auth_session_keyring_disabled()) return;
  const auto persisted = auth::persisted_form(session);
  if (!persisted) {
    // A session with no form to persist must also remove the earlier entry, or the next start
    // would load the old session.
    clear_persisted_auth_session(keyring);
    return;
  }
  // Writing a record of texts cannot fail, so there is no encoding failure to report.
  const std::string text = json::to_string(*persisted);
  auto entry = KeyringEntry::open(keyring);
  Status written = entry ? entry->write(text) : Status(std::move(entry).error());
  // The session in memory is kept all the same, for this run only.
  if (!written)
    platform::log::warn(log_target, "failed to persist desktop auth keyring entry",
                        {{"error", written.error().message}, {"session", "kept for this run only"}});
}

auth::DesktopAuthSession load_persisted_auth_session(const SessionKeyring& keyring) {
  if (auth_session_keyring_disabled()) return {};
  auto entry = KeyringEntry::open(keyring);
  // When opening or reading fails the entry is left alone, as it may still be good on a later run;
  // only contents that were read and found unusable are cleared below.
  if (!entry) {
    warn("failed to open desktop auth keyring entry", entry.error());
    return {};
  }
  auto secret = entry->read();
  if (!secret) {
    warn("failed to read desktop auth keyring entry", secret.error());
    return {};
  }
  // Nothing stored is an ordinary state, so it gives an empty session without a warning.
  if (!*secret) return {};
  auto decoded = json::from_text<auth::PersistedDesktopAuthSession>(**secret);
  if (!decoded) {
    warn("failed to decode desktop auth keyring entry", make_error(without_quoted_text(decoded.error().message)));
    // Removed so that the same damaged text does not fail again at each start.
    clear_persisted_auth_session(keyring);
    return {};
  }
  auto session = auth::session_from_persisted(*decoded);
  if (!session) {
    clear_persisted_auth_session(keyring);
    return {};
  }
  return std::move(*session);
}

auth::DesktopAuthSession initial_auth_session(DesktopDistribution distribution,
                                              const std::optional<SessionKeyring>& keyring) {
  // The environment token wins over a stored session and the keyring is not touched; for other
  // distributions the variable is not even read.
  if (distribution == DesktopDistribution::local_dev) {
    if (auto token = env_setting("TARVIK_ACCESS_TOKEN"))
      return {.access_token = std::move(*token), .source = std::string(auth::source_environment)};
  }
  if (!keyring) return {};
  return load_persisted_auth_session(*keyring);
}

}  // namespace tarvik::desktop
