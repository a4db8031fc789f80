#pragma once
// The work connectors' calls to the providers: Asana's authenticated REST
// call, DocuSign's userinfo, both token refreshes, and the stored account
// handed out with a fresh access token (refreshed and written back under the
// connector's store lock when due). Every reply body is read whole before
// anything is decided; nothing is retried and nothing is logged here.
//
// Each call honours `cancel` and the provider client's 20-second time-out.

#include <cstddef>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "desktop/connectors/work/core/account_error.h"
#include "desktop/connectors/work/core/accounts.h"
#include "desktop/connectors/work/core/provider_api.h"
#include "json/json.h"
#include "platform/cancellation.h"
#include "platform/http_message.h"

namespace tarvik::desktop::connectors::work {

// `method` to asana_api_url(path) with the token as bearer, the query pairs
// in order, and {"data": body} when a body is given. The reply is read as an
// AsanaEnvelope whatever its status; a success without errors gives
// {"data": …} plus {"next_page": {"offset": …}} when the reply names an
// offset. Failures, the path trimmed: "failed to call Asana {path}",
// "failed to read Asana response body for {path}", "failed to parse Asana
// response: {body}", "Asana API {path} failed: {first error's message, else
// HTTP {status}}" (also for a 2xx reply with errors); with 401 or 403 that
// last one becomes Asana's reconnect refusal.
AccountResult<json::Value> asana_api_json_with_token(platform::HttpMethod method, std::string_view path,
                                                     const std::optional<platform::HttpPairs>& query,
                                                     const std::optional<json::Value>& body,
                                                     std::string_view access_token,
                                                     const platform::CancellationToken& cancel);

// GET oauth_userinfo_url(base_url), the token as bearer, accepting JSON: the
// reply as a free value. Failures: "failed to call DocuSign oauth/userinfo",
// "failed to read DocuSign userinfo body", "failed to parse DocuSign userinfo
// response: {body}", "DocuSign userinfo failed: {reason}"; none is a
// reconnect refusal here.
Result<json::Value> docusign_userinfo(std::string_view base_url, std::string_view access_token,
                                      const platform::CancellationToken& cancel);

// POST to the provider's token endpoint, a form of grant_type, client_id,
// client_secret and refresh_token in that order. Failures, with the
// provider's name: "failed to refresh {P} access token", "failed to read {P}
// refresh response body", "failed to parse {P} refresh response (HTTP
// {status}, {n} bytes)", "{P} token refresh failed: {reason}". Plain errors:
// fresh_account_record makes them reconnect refusals.
template <class Traits>
Result<RefreshResponse<Traits>> refresh_access_token(const typename ProviderApi<Traits>::ClientConfig& client,
                                                     std::string_view refresh_token,
                                                     const platform::CancellationToken& cancel);

// The stored record of a resolved identity whose access token is not due.
// A due one is refreshed: looked at without the lock, then under it again
// (another caller may have refreshed it), the client settings read there;
// the lock is given back for the exchange and taken again to write the
// folded reply, normalised, only while the stored token is still due. One
// refresh per account is in flight at a time: a caller that finds its
// account's refresh under way is handed that refresh's outcome (success or
// failure) when it ends, and sends nothing; its `cancel` ends the wait with
// "cancelled while waiting for the {P} token refresh in flight". Failures:
// "{P} account '{identity}' is not connected" (also when it was removed
// meanwhile), the map's and the client settings' own errors, the missing
// client settings' text, the refresh's as a reconnect refusal, and the
// store's write failure as it is.
template <class Traits>
AccountResult<AccountRecord<Traits>> fresh_account_record(std::string_view identity,
                                                          const platform::CancellationToken& cancel);

// How many callers wait for the account's refresh in flight (0 when none is).
template <class Traits>
std::size_t callers_waiting_for_refresh(std::string_view identity);

// The same for the account a caller names (resolve_identity's rules: the
// primary when none, an identity, an e-mail), with resolve_identity's
// refusals.
template <class Traits>
AccountResult<AccountRecord<Traits>> refreshed_account_record(std::optional<std::string_view> requested,
                                                              const platform::CancellationToken& cancel);

}  // namespace tarvik::desktop::connectors::work
