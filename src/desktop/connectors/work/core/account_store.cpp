#include "desktop/connectors/work/core/account_store.h"

#include <fmt/format.h>

#include "desktop/connectors/shared/settings.h"
#include "desktop/core/secrets/user_secrets.h"

namespace tarvik::desktop::connectors::work {

template <class Traits>
Result<AccountMap<Traits>> load_accounts() {
  const std::optional<std::string> text = connectors::connector_setting(Traits::accounts_key);
  if (!text) return AccountMap<Traits>();
  return parse_accounts<Traits>(*text);
}

namespace {

// The lock beside the map's own file in the secrets directory, which the
// cycles of every process hold.
Result<platform::FileLock> lock_account_file(const secrets::SecretsStore& store, std::string_view key,
                                             const platform::CancellationToken& cancel) {
  const secrets::RegistryEntry* entry = secrets::find_registry_entry(key);
  if (entry == nullptr || !entry->file_backed())
    return make_error(fmt::format("the account map {} has no file of its own", key));
  TRY(platform::create_private_directory(store.secrets_dir(), platform::ExistingDirectory::tighten_mode));
  return platform::lock_beside(store.document_file(*entry), {.token = cancel});
}

}  // namespace

template <class Traits>
Result<LockedAccountStore<Traits>> LockedAccountStore<Traits>::acquire(const platform::CancellationToken& cancel) {
  platform::Semaphore::Permit permit = TRY(account_store_lock<Traits>().acquire(cancel));
  secrets::SecretsStore store = secrets::user_secrets_store();
  platform::FileLock file_lock = TRY(lock_account_file(store, Traits::accounts_key, cancel));
  return LockedAccountStore(std::move(permit), std::move(file_lock), std::move(store));
}

template <class Traits>
Status LockedAccountStore<Traits>::store(const AccountMap<Traits>& accounts) const {
  return store_.set_secret_value(Traits::accounts_key, serialize_accounts<Traits>(accounts));
}

template <class Traits>
Status LockedAccountStore<Traits>::store_setting(std::string_view key, const std::optional<std::string>& value) const {
  return value ? store_.set_secret_value(key, *value) : store_.remove_secret_value(key);
}

template Result<AccountMap<AsanaAccounts>> load_accounts<AsanaAccounts>();
template Result<AccountMap<DocusignAccounts>> load_accounts<DocusignAccounts>();
template class LockedAccountStore<AsanaAccounts>;
template class LockedAccountStore<DocusignAccounts>;

}  // namespace tarvik::desktop::connectors::work
