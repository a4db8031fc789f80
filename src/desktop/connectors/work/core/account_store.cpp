#include "desktop/connectors/work/core/account_store.h"

#include "desktop/connectors/shared/settings.h"
#include "desktop/core/secrets/user_secrets.h"

namespace tarvik::desktop::connectors::work {

template <class Traits>
Result<AccountMap<Traits>> load_accounts() {
  const std::optional<std::string> text = connectors::connector_setting(Traits::accounts_key);
  if (!text) return AccountMap<Traits>();
  return parse_accounts<Traits>(*text);
}

template <class Traits>
Result<LockedAccountStore<Traits>> LockedAccountStore<Traits>::acquire(const platform::CancellationToken& cancel) {
  platform::Semaphore::Permit permit = TRY(account_store_lock<Traits>().acquire(cancel));
  return LockedAccountStore(std::move(permit), secrets::user_secrets_store());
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
