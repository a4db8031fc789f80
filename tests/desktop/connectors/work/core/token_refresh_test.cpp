/*
 * Two steps of a token's life are checked for both providers: deciding whether a stored access
 * token is due for refresh, and folding a refresh reply into the account record. The template
 * helpers build a record and a reply, and the tests compare the folded record with the one before
 * it. Nothing is sent or stored. Due times are judged against a fixed moment, apart from one test
 * that uses the real clock.
 */
#include "desktop/connectors/work/core/token_refresh.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace tarvik::desktop::connectors::work {
namespace {

using std::chrono::seconds;

const Timestamp noon = *parse_rfc3339("2026-03-01T12:00:00+00:00");

template <class Traits>
AccountRecord<Traits> record_expiring(std::optional<std::string> expiry) {
  AccountRecord<Traits> record;
  record.user_id = "1";
  record.user_name = "Ada";
  record.access_token = "old-access";
  record.refresh_token = "old-refresh";
  record.token_type = "Bearer";
  record.granted_scopes = {"default", "email"};
  record.access_token_expires_at = std::move(expiry);
  record.connected_at = "2026-01-01T00:00:00+00:00";
  record.updated_at = "2026-01-02T00:00:00+00:00";
  record.relay_session_id = "session";
  return record.normalized();
}

template <class Traits>
void due_times() {
  // A token is due once its expiry is at most 60 seconds ahead, with the limit itself included.
  // Offsets are converted first: 13:01:01+01:00 and 07:01:01-05:00 are both 12:01:01 UTC, 61
  // seconds ahead, so neither is due. An expiry that can't be read or is absent is never due by
  // this check.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"2026-03-01T12:01:00+00:00", true},   // exactly 60 seconds ahead
      {"2026-03-01T12:01:01+00:00", false},  // 61
      {"2026-03-01T12:00:59.999+00:00", true},
      {"2026-03-01T11:00:00Z", true},       // past
      {"2026-03-01T13:01:00+01:00", true},  // 12:01 UTC
      {"2026-03-01T13:01:01+01:00", false},
      {"2026-03-01T07:01:01-05:00", false},
      {"soon", false},
      {std::nullopt, false},
  };
  for (const auto& [expiry, due] : cases)
    EXPECT_EQ(access_token_needs_refresh(record_expiring<Traits>(expiry), noon), due) << expiry.value_or("none");
}

TEST(RefreshDue, Asana) { due_times<AsanaAccounts>(); }
TEST(RefreshDue, Docusign) { due_times<DocusignAccounts>(); }

TEST(RefreshDue, AgainstTheClock) {
  // The overload without a time reads the clock itself. Lifetimes of 30 and 3600 seconds lie far
  // from the 60-second limit, so a slow run doesn't change the answers.
  const Timestamp now = now_utc();
  const auto in = [&](seconds lifetime) {
    return record_expiring<AsanaAccounts>(format_rfc3339_utc(now + lifetime, UtcSuffix::zero_offset));
  };
  EXPECT_TRUE(access_token_needs_refresh(in(seconds(30))));
  EXPECT_FALSE(access_token_needs_refresh(in(seconds(3600))));
}

// Leaves token_type out on purpose, so the folds below show that the record's own type survives;
// the one test that needs a type sets it afterwards.
template <class Traits>
RefreshResponse<Traits> reply(std::optional<std::string> refresh, std::optional<std::int64_t> expires_in,
                              std::optional<std::string> scope = std::nullopt) {
  return {.access_token = "new-access",
          .refresh_token = std::move(refresh),
          .token_type = std::nullopt,
          .expires_in = expires_in,
          .scope = std::move(scope)};
}

template <class Traits>
void folds_a_reply() {
  const AccountRecord<Traits> before = record_expiring<Traits>("2026-03-01T12:00:00+00:00");
  // Taken before the fold to bound a time the fold reads from the clock: the new expiry must lie
  // between this moment plus 3600 seconds and the moment after the fold plus 3600.
  const Timestamp start = now_utc();

  const AccountRecord<Traits> rotated = apply_refresh_response(before, reply<Traits>("new-refresh", 3600));
  EXPECT_EQ(rotated.access_token, "new-access");
  EXPECT_EQ(rotated.refresh_token, "new-refresh");
  EXPECT_EQ(rotated.token_type, "Bearer");
  const Timestamp expiry = *parse_rfc3339(rotated.access_token_expires_at.value_or(""));
  EXPECT_GE(expiry, start + seconds(3600));
  EXPECT_LE(expiry, now_utc() + seconds(3600));
  // Stored times use the numeric offset, not "Z".
  EXPECT_TRUE(rotated.access_token_expires_at->ends_with("+00:00"));
  EXPECT_GE(*parse_rfc3339(rotated.updated_at), start);
  EXPECT_EQ(rotated.connected_at, before.connected_at);
  EXPECT_EQ(rotated.granted_scopes, before.granted_scopes);
  EXPECT_EQ(rotated.identity, before.identity);

  // A reply with nothing but an access token keeps the old refresh token and the old expiry;
  // losing the refresh token here would end the account's ability to refresh. updated_at moves all
  // the same.
  const AccountRecord<Traits> kept = apply_refresh_response(before, reply<Traits>(std::nullopt, std::nullopt));
  EXPECT_EQ(kept.refresh_token, "old-refresh");
  EXPECT_EQ(kept.access_token_expires_at, before.access_token_expires_at);
  EXPECT_NE(kept.updated_at, before.updated_at);

  RefreshResponse<Traits> typed = reply<Traits>(std::nullopt, std::nullopt);
  typed.token_type = "mac";
  EXPECT_EQ(apply_refresh_response(before, typed).token_type, "mac");
}

TEST(RefreshFold, Asana) { folds_a_reply<AsanaAccounts>(); }
TEST(RefreshFold, Docusign) { folds_a_reply<DocusignAccounts>(); }

TEST(RefreshFold, OnlyDocusignRepliesChangeTheScopes) {
  const auto asana = record_expiring<AsanaAccounts>(std::nullopt);
  EXPECT_EQ(apply_refresh_response(asana, reply<AsanaAccounts>(std::nullopt, 60, "other")).granted_scopes,
            asana.granted_scopes);
  const auto docusign = record_expiring<DocusignAccounts>(std::nullopt);
  // The scope text is split at spaces and commas, then sorted and freed of duplicates, so the
  // three words here leave two.
  EXPECT_EQ(
      apply_refresh_response(docusign, reply<DocusignAccounts>(std::nullopt, 60, "signature impersonation,signature"))
          .granted_scopes,
      (std::vector<std::string>{"impersonation", "signature"}));
  // An empty scope is an answer and clears the list, while a missing one, as in the next check,
  // leaves it alone.
  EXPECT_TRUE(apply_refresh_response(docusign, reply<DocusignAccounts>(std::nullopt, 60, "")).granted_scopes.empty());
  EXPECT_EQ(apply_refresh_response(docusign, reply<DocusignAccounts>(std::nullopt, 60)).granted_scopes,
            docusign.granted_scopes);
}

TEST(RefreshFold, AnExpiryPastTheCalendarKeepsTheOldOne) {
  const auto before = record_expiring<DocusignAccounts>("2026-03-01T12:00:00+00:00");
  // The two extremes can't be added to the present time without leaving the range. 400'000'000'000
  // seconds fits the integer but is over 12,000 years, beyond the four-digit years of RFC 3339. In
  // each case only the expiry is left as it was; the new access token is still taken.
  for (std::int64_t lifetime : {INT64_MAX, INT64_MIN, std::int64_t{400'000'000'000}}) {
    const auto folded = apply_refresh_response(before, reply<DocusignAccounts>(std::nullopt, lifetime));
    EXPECT_EQ(folded.access_token_expires_at, before.access_token_expires_at) << lifetime;
    EXPECT_EQ(folded.access_token, "new-access");
  }
}

}  // namespace
}  // namespace tarvik::desktop::connectors::work
