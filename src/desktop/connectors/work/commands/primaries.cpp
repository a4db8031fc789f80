#include "desktop/connectors/work/commands/primaries.h"

#include <fmt/format.h>

#include "base/text.h"
#include "desktop/core/common/errors.h"
#include "desktop/connectors/work/core/account_store.h"
#include "desktop/connectors/work/core/client_settings.h"
#include "desktop/connectors/work/core/lifecycle.h"

namespace tarvik::desktop::connectors::work {

namespace {

template <class Traits>
std::string_view display_name() {
  return provider_display_name(Lifecycle<Traits>::access_provider);
}

// `next` written, or, when none, the key removed if it held a value.
template <class Traits>
Status settle_primary(const LockedAccountStore<Traits>& store, std::string_view key,
                      const std::optional<std::string>& stored, const std::optional<std::string>& next) {
  if (next) return store.store_setting(key, next);
  if (stored) return store.store_setting(key, std::nullopt);
  return ok();
}

}  // namespace

template <class Traits>
Status set_primary_entry(const CommandContext& context, const PrimaryEntryTexts& texts, std::string_view entry_id) {
  const std::string wanted(trim_whitespace(entry_id));
  if (wanted.empty()) return make_error(std::string(texts.empty_entry_id));
  const LockedAccountStore<Traits> store = TRY(LockedAccountStore<Traits>::acquire(context.cancel));
  const Result<AccountMap<Traits>> accounts = store.load();
  if (!accounts) return accounts.error();
  for (const auto& [identity, record] : *accounts) {
    for (const auto& entry : record.entries) {
      if (Lifecycle<Traits>::entry_id(entry) != wanted) continue;
      TRY(store.store_setting(Traits::primary_entry_key, wanted));
      return store.store_setting(Traits::primary_account_key, identity);
    }
  }
  return make_error(fmt::format(fmt::runtime(texts.unknown_entry_id), cut_for_text(wanted)));
}

template <class Traits>
Status disconnect_account(const CommandContext& context, std::string_view identity) {
  const std::string wanted(trim_whitespace(identity));
  if (wanted.empty()) return make_error(fmt::format("{} identity must not be empty", display_name<Traits>()));
  const LockedAccountStore<Traits> store = TRY(LockedAccountStore<Traits>::acquire(context.cancel));
  Result<AccountMap<Traits>> loaded = store.load();
  if (!loaded) return loaded.error();
  AccountMap<Traits>& accounts = *loaded;
  if (accounts.erase(wanted) == 0)
    return make_error(
        fmt::format("No {} account is stored for identity {}", display_name<Traits>(), cut_for_text(wanted)));
  TRY(store.store(accounts));

  const std::optional<std::string> stored_primary = load_primary_account_id<Traits>();
  const std::optional<std::string> primary = next_primary_identity<Traits>(accounts, stored_primary);
  TRY(settle_primary(store, Traits::primary_account_key, stored_primary, primary));
  const std::optional<std::string> stored_entry = load_primary_entry_id<Traits>();
  const std::optional<std::string> entry = next_primary_entry_id<Traits>(accounts, stored_entry, primary);
  return settle_primary(store, Traits::primary_entry_key, stored_entry, entry);
}

template Status set_primary_entry<AsanaAccounts>(const CommandContext&, const PrimaryEntryTexts&, std::string_view);
template Status set_primary_entry<DocusignAccounts>(const CommandContext&, const PrimaryEntryTexts&, std::string_view);
template Status disconnect_account<AsanaAccounts>(const CommandContext&, std::string_view);
template Status disconnect_account<DocusignAccounts>(const CommandContext&, std::string_view);

}  // namespace tarvik::desktop::connectors::work
