#pragma once
// The claim step of a link: what a poll does with a completed relay session.
// In this order, the store's lock never held across a request:
//   1. claim the installation at the relay (the admin token as bearer);
//   2. under the lock, build the record from the claim over the stored one;
//   3. without it, check the new access token with the provider and read
//      the user's name, e-mail and sub-list (workspaces, e-signature
//      accounts) from its answer;
//   4. under the lock again, load the map afresh, build the record again
//      over what is stored now, lay the provider's answer over it and write
//      the map, then fill or repair the two primary keys.
// Nothing is written before the map in step 4; a claimed session whose
// account was not stored is claimed again by the next poll.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/connectors/work/commands/linking.h"
#include "desktop/connectors/work/core/accounts.h"
#include "json/json.h"
#include "platform/cancellation.h"

namespace tarvik::desktop::connectors::work {

// The DocuSign check's text when no OAuth client is configured.
inline constexpr std::string_view docusign_client_missing_text =
    "DocuSign OAuth client configuration is missing. Set DOCUSIGN_OAUTH_CLIENT_ID , DOCUSIGN_OAUTH_CLIENT_SECRET , "
    "and DOCUSIGN_OAUTH_BASE_URL in app secrets.";

// What the provider says of the account behind an access token: the object
// holding the user's id, name and e-mail (null when the answer has none),
// and the account's sub-list in the order received.
template <class Traits>
struct ProviderProfile {
  json::Value user;
  std::vector<typename Traits::SubRecord> entries;
};

// Asks the provider about the record's access token: Asana's "/users/me" and
// "/workspaces", DocuSign's userinfo at the configured account server (its
// client settings read first). Errors as the calls give them.
template <class Traits>
Result<ProviderProfile<Traits>> read_provider_profile(const AccountRecord<Traits>& record,
                                                      const platform::CancellationToken& cancel);
template <>
Result<ProviderProfile<AsanaAccounts>> read_provider_profile<AsanaAccounts>(const AsanaAccountRecord& record,
                                                                            const platform::CancellationToken& cancel);
template <>
Result<ProviderProfile<DocusignAccounts>> read_provider_profile<DocusignAccounts>(
    const DocusignAccountRecord& record, const platform::CancellationToken& cancel);

// The record with the provider's answer laid over it: the user's id must be
// the record's (an answer without one passes), the name and e-mail replace
// the record's when given, the sub-list always; in normal form.
template <class Traits>
Result<AccountRecord<Traits>> hydrate_account_record(AccountRecord<Traits> record,
                                                     const ProviderProfile<Traits>& profile);

// How the step asks the provider about the new access token.
template <class Traits>
using ProfileReader = std::function<Result<ProviderProfile<Traits>>(const AccountRecord<Traits>&,
                                                                    const platform::CancellationToken&)>;

// The whole step for the poll's request: "completed" with the stored
// identity and user name. Every failure's text is its own, unchanged.
template <class Traits>
Result<ConnectionPollResult> claim_and_persist_session(const ClaimRequest& request, const ProfileReader<Traits>& ask);

}  // namespace tarvik::desktop::connectors::work
