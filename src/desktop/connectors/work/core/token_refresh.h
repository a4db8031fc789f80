#pragma once
// A stored account's access token over time: whether it is due for a
// refresh, and a token endpoint's reply folded into the record. Plain data;
// the exchange itself and the write-back are provider_calls.h's.

#include "base/time.h"
#include "desktop/connectors/work/core/accounts.h"
#include "desktop/connectors/work/core/provider_api.h"

namespace tarvik::desktop::connectors::work {

// Due when the record's expiry reads as RFC 3339 (with its own offset) and
// lies at or before `now` plus 60 seconds; never without an expiry or with
// one that does not read.
template <class Traits>
bool access_token_needs_refresh(const AccountRecord<Traits>& record, Timestamp now = now_utc());

// The record with the reply's access token, and its refresh token (a
// rotated one replaces the old), token type and, for DocuSign, its scopes
// when it has them; the expiry from `expires_in` when given (kept when the
// instant would fall outside the years 0000-9999), then `updated_at`, both
// from the clock. Everything else is kept; the result is not normalised.
template <class Traits>
AccountRecord<Traits> apply_refresh_response(AccountRecord<Traits> record, RefreshResponse<Traits> reply);

}  // namespace tarvik::desktop::connectors::work
