#pragma once
// Choosing a work connector's primary entry (an Asana workspace, a DocuSign
// e-signature account) and removing a stored account. Each is one
// load-change-store of the connector's settings under its store lock, held
// from the load to the last write; a failed write stops there and leaves the
// writes before it.

#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/core/app/router.h"
#include "desktop/connectors/work/core/accounts.h"

namespace tarvik::desktop::connectors::work {

// What a connector's two commands say when an argument names nothing.
struct PrimaryEntryTexts {
  std::string_view empty_entry_id;
  std::string_view unknown_entry_id;  // {}: the trimmed id
};

inline constexpr PrimaryEntryTexts asana_primary_texts{
    .empty_entry_id = "Workspace gid must not be empty",
    .unknown_entry_id = "No connected Asana workspace exists for gid {}",
};

inline constexpr PrimaryEntryTexts docusign_primary_texts{
    .empty_entry_id = "DocuSign account id must not be empty",
    .unknown_entry_id = "No connected DocuSign account exists for account id {}",
};

// Makes the entry with this id (trimmed, matched exactly) primary, and with
// it the first account in identity order that lists it: the entry key is
// written first, then the account key. The account map is not changed.
template <class Traits>
Status set_primary_entry(const CommandContext& context, const PrimaryEntryTexts& texts, std::string_view entry_id);

// Removes the account stored under exactly this identity (trimmed; no alias),
// writes the map, then moves the primary account and the primary entry to
// what remains (next_primary_identity, next_primary_entry_id), removing a
// stored primary key when nothing is left to name.
template <class Traits>
Status disconnect_account(const CommandContext& context, std::string_view identity);

}  // namespace tarvik::desktop::connectors::work
