#pragma once
// A work connector's account map in this user's secrets store. The map is
// always written whole, so every load-change-store cycle holds the
// connector's store lock from the load to the last write, and never across a
// network call: a provider check or a token refresh runs between two cycles.
// The lock is the process's turn, then the lock file beside the map's file
// ("asana_accounts.json.lock"), which the cycles of other processes take too.
//
//   auto store = TRY(LockedAccountStore<AsanaAccounts>::acquire(cancel));
//   auto accounts = TRY(store.load());
//   accounts.erase(identity);
//   TRY(store.store(accounts));

#include <optional>
#include <string_view>

#include "base/result.h"
#include "desktop/core/secrets/store.h"
#include "desktop/connectors/work/core/accounts.h"
#include "platform/cancellation.h"
#include "platform/files.h"
#include "platform/sync.h"

namespace tarvik::desktop::connectors::work {

// The map as stored under the connector's key (the secrets store, then the
// environment): empty when unset, else parse_accounts's. Takes no lock;
// writes nothing.
template <class Traits>
Result<AccountMap<Traits>> load_accounts();

// The connector's one lock per process.
template <class Traits>
platform::Semaphore& account_store_lock() {
  static platform::Semaphore lock(1);
  return lock;
}

template <class Traits>
class LockedAccountStore {
 public:
  // Waits in line for the connector's lock.
  static Result<LockedAccountStore> acquire(const platform::CancellationToken& cancel);

  Result<AccountMap<Traits>> load() const { return load_accounts<Traits>(); }
  // The whole map's stored text ("{}" when empty).
  Status store(const AccountMap<Traits>& accounts) const;
  // Sets a primary key to `value`, or removes it when none.
  Status store_setting(std::string_view key, const std::optional<std::string>& value) const;

 private:
  LockedAccountStore(platform::Semaphore::Permit permit, platform::FileLock file_lock, secrets::SecretsStore store)
      : permit_(std::move(permit)), file_lock_(std::move(file_lock)), store_(std::move(store)) {}

  platform::Semaphore::Permit permit_;  // released after the file lock
  platform::FileLock file_lock_;
  secrets::SecretsStore store_;
};

}  // namespace tarvik::desktop::connectors::work
