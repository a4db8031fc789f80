#include "desktop/connectors/work/core/provider_calls.h"

#include <fmt/format.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <variant>

#include "base/text.h"
#include "desktop/connectors/work/core/account_store.h"
#include "desktop/connectors/work/core/lifecycle.h"
#include "desktop/connectors/work/core/token_refresh.h"

namespace tarvik::desktop::connectors::work {

namespace {

using platform::HttpMethod;
using platform::HttpRequest;

bool is_success(int status) { return status >= 200 && status <= 299; }

// A reply's status and whole body.
struct ReadReply {
  int status = 0;
  std::string body;
};

Result<ReadReply> exchange(const platform::HttpClient& client, const HttpRequest& request,
                           const platform::CancellationToken& cancel, std::string send_failure,
                           std::string read_failure) {
  auto stream = client.open_stream(request, cancel);
  if (!stream) return make_error(std::move(send_failure));
  auto body = stream->read_rest();
  if (!body || !is_valid_utf8(*body)) return make_error(std::move(read_failure));
  return ReadReply{stream->status(), std::move(*body)};
}

json::Value asana_result(AsanaEnvelope envelope) {
  json::Object result{{"data", std::move(envelope.data)}};
  if (envelope.next_page && envelope.next_page->offset)
    result.emplace_back("next_page", json::Value::object({{"offset", *envelope.next_page->offset}}));
  return json::Value(std::move(result));
}

template <class Traits>
Result<AccountRecord<Traits>> stored_record(const AccountMap<Traits>& accounts, std::string_view identity) {
  const auto found = accounts.find(std::string(identity));
  if (found == accounts.end())
    return make_error(
        fmt::format("{} account '{}' is not connected", provider_display<Traits>(), cut_for_text(identity)));
  return found->second;
}

// What a due refresh needs: the record as last seen and the client settings.
template <class Traits>
struct DueRefresh {
  AccountRecord<Traits> record;
  typename ProviderApi<Traits>::ClientConfig client;
};

// The record when its token is not due (looked at under the lock: another
// caller may have refreshed it), else what its refresh needs.
template <class Traits>
using LookOutcome = std::variant<AccountRecord<Traits>, DueRefresh<Traits>>;

// The record as stored, read without the lock.
template <class Traits>
Result<AccountRecord<Traits>> stored_account(std::string_view identity) {
  const AccountMap<Traits> unlocked = TRY(load_accounts<Traits>());
  return stored_record(unlocked, identity);
}

template <class Traits>
Result<LookOutcome<Traits>> look_for_due_refresh(std::string_view identity, const platform::CancellationToken& cancel) {
  using Api = ProviderApi<Traits>;
  const auto store = TRY(LockedAccountStore<Traits>::acquire(cancel));
  const AccountMap<Traits> locked = TRY(store.load());
  AccountRecord<Traits> seen = TRY(stored_record(locked, identity));
  if (!access_token_needs_refresh(seen)) return LookOutcome<Traits>(std::move(seen));
  std::optional<typename Api::ClientConfig> client = TRY(Api::load_client_config());
  if (!client) return make_error(Api::missing_client_config_text());
  return LookOutcome<Traits>(DueRefresh<Traits>{std::move(seen), std::move(*client)});
}

// The reply folded into the record stored now, written back normalised,
// unless another caller's refresh got there first.
template <class Traits>
Result<AccountRecord<Traits>> store_refreshed(std::string_view identity, RefreshResponse<Traits> reply,
                                              const platform::CancellationToken& cancel) {
  const auto store = TRY(LockedAccountStore<Traits>::acquire(cancel));
  AccountMap<Traits> accounts = TRY(store.load());
  AccountRecord<Traits> stored = TRY(stored_record(accounts, identity));
  if (!access_token_needs_refresh(stored)) return stored;
  AccountRecord<Traits> refreshed = apply_refresh_response(std::move(stored), std::move(reply)).normalized();
  accounts.insert_or_assign(std::string(identity), refreshed);
  TRY(store.store(accounts));
  return refreshed;
}

// The record once its token is not due: looked at under the lock, refreshed
// without it, written back under it.
template <class Traits>
AccountResult<AccountRecord<Traits>> refresh_if_due(std::string_view identity,
                                                    const platform::CancellationToken& cancel) {
  auto look = look_for_due_refresh<Traits>(identity, cancel);
  if (!look) return AccountError(std::move(look).error());
  if (auto* current = std::get_if<AccountRecord<Traits>>(&*look)) return std::move(*current);
  const DueRefresh<Traits>& due = std::get<DueRefresh<Traits>>(*look);
  auto reply = refresh_access_token<Traits>(due.client, due.record.refresh_token, cancel);
  if (!reply) return reauth_error<Traits>(reply.error());
  auto stored = store_refreshed<Traits>(identity, std::move(*reply), cancel);
  if (!stored) return AccountError(std::move(stored).error());
  return std::move(stored).value();
}

// The refreshes in flight, one per account at most: a caller that finds its
// account's refresh under way waits for that refresh's outcome instead of
// sending the same refresh token again, which a provider that rotates its
// refresh tokens would refuse.
template <class Traits>
class RefreshFlights {
 public:
  using Outcome = AccountResult<AccountRecord<Traits>>;

  // The outcome of the refresh in flight for `identity`, else of `refresh`,
  // run here while later callers for that account wait for it. A waiter
  // whose `cancel` fires stops waiting; the refresh goes on.
  template <class F>
  Outcome join_or_run(std::string_view identity, const platform::CancellationToken& cancel, F&& refresh) {
    std::shared_ptr<Flight> flight;
    bool leads = false;
    {
      std::lock_guard lock(mutex_);
      auto [at, inserted] = flights_.try_emplace(std::string(identity));
      if (inserted) {
        at->second = std::make_shared<Flight>();
        leads = true;
      } else {
        ++at->second->waiters;
      }
      flight = at->second;
    }
    if (!leads) return wait(*flight, cancel);
    Outcome outcome = std::forward<F>(refresh)();
    {
      std::lock_guard lock(mutex_);
      flight->outcome = outcome;
      flights_.erase(flights_.find(identity));
    }
    changed_.notify_all();
    return outcome;
  }

  // How many callers wait for the account's refresh in flight.
  std::size_t waiters(std::string_view identity) {
    std::lock_guard lock(mutex_);
    const auto found = flights_.find(identity);
    return found == flights_.end() ? 0 : found->second->waiters;
  }

 private:
  struct Flight {
    std::size_t waiters = 0;
    std::optional<Outcome> outcome;
  };

  Outcome wait(Flight& flight, const platform::CancellationToken& cancel) {
    const auto woken = cancel.on_cancel([this] {
      std::lock_guard lock(mutex_);
      changed_.notify_all();
    });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return flight.outcome.has_value() || cancel.is_cancelled(); });
    --flight.waiters;
    if (flight.outcome) return *flight.outcome;
    return AccountError(make_error(
        fmt::format("cancelled while waiting for the {} token refresh in flight", provider_display<Traits>())));
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::shared_ptr<Flight>, std::less<>> flights_;
};

template <class Traits>
RefreshFlights<Traits>& refresh_flights() {
  static RefreshFlights<Traits> flights;
  return flights;
}

}  // namespace

AccountResult<json::Value> asana_api_json_with_token(HttpMethod method, std::string_view path,
                                                     const std::optional<platform::HttpPairs>& query,
                                                     const std::optional<json::Value>& body,
                                                     std::string_view access_token,
                                                     const platform::CancellationToken& cancel) {
  const std::string_view shown_path = trim_whitespace(path);
  HttpRequest request = HttpRequest::of(method, asana_api_url(path));
  request.bearer_auth(access_token);
  if (query) request.query(*query);
  if (body) request.json(json::Value::object({{"data", *body}}));
  auto read = exchange(asana_http_client(), request, cancel, fmt::format("failed to call Asana {}", shown_path),
                       fmt::format("failed to read Asana response body for {}", shown_path));
  if (!read) return AccountError(std::move(read).error());
  const ReadReply& reply = *read;
  auto envelope = read_reply_object<AsanaEnvelope>(reply.body);
  if (!envelope) return AccountError(make_error(fmt::format("failed to parse Asana response: {}", reply.body)));
  if (is_success(reply.status) && envelope->errors.empty()) return asana_result(std::move(*envelope));
  const bool has_message = !envelope->errors.empty() && envelope->errors.front().message;
  const std::string detail =
      has_message ? *envelope->errors.front().message : fmt::format("HTTP {}", platform::status_text(reply.status));
  Error failure = make_error(fmt::format("Asana API {} failed: {}", shown_path, detail));
  if (reply.status == 401 || reply.status == 403) return reauth_error<AsanaAccounts>(failure);
  return AccountError(std::move(failure));
}

Result<json::Value> docusign_userinfo(std::string_view base_url, std::string_view access_token,
                                      const platform::CancellationToken& cancel) {
  HttpRequest request = HttpRequest::get(oauth_userinfo_url(base_url));
  request.bearer_auth(access_token).header("accept", "application/json");
  const ReadReply reply =
      TRY(exchange(docusign_http_client(), request, cancel, "failed to call DocuSign oauth/userinfo",
                   "failed to read DocuSign userinfo body"));
  if (!is_success(reply.status))
    return make_error(fmt::format("DocuSign userinfo failed: {}", docusign_refusal_reason(reply.status, reply.body)));
  auto userinfo = json::parse(reply.body);
  if (!userinfo) return make_error(fmt::format("failed to parse DocuSign userinfo response: {}", reply.body));
  return userinfo;
}

template <class Traits>
Result<RefreshResponse<Traits>> refresh_access_token(const typename ProviderApi<Traits>::ClientConfig& client,
                                                     std::string_view refresh_token,
                                                     const platform::CancellationToken& cancel) {
  using Api = ProviderApi<Traits>;
  const std::string_view name = provider_display<Traits>();
  HttpRequest request = HttpRequest::post(Api::token_url(client));
  request.form({{"grant_type", "refresh_token"},
                {"client_id", client.client_id},
                {"client_secret", client.client_secret},
                {"refresh_token", std::string(refresh_token)}});
  const ReadReply reply =
      TRY(exchange(Api::http_client(), request, cancel, fmt::format("failed to refresh {} access token", name),
                   fmt::format("failed to read {} refresh response body", name)));
  if (!is_success(reply.status))
    return make_error(fmt::format("{} token refresh failed: {}", name, Api::refusal_reason(reply.status, reply.body)));
  auto parsed = read_reply_object<RefreshResponse<Traits>>(reply.body);
  if (!parsed)
    return make_error(fmt::format("failed to parse {} refresh response (HTTP {}, {} bytes)", name,
                                  platform::status_text(reply.status), reply.body.size()));
  return parsed;
}

template <class Traits>
AccountResult<AccountRecord<Traits>> fresh_account_record(std::string_view identity,
                                                          const platform::CancellationToken& cancel) {
  auto seen = stored_account<Traits>(identity);
  if (!seen) return AccountError(std::move(seen).error());
  if (!access_token_needs_refresh(*seen)) return std::move(seen).value();
  return refresh_flights<Traits>().join_or_run(identity, cancel,
                                               [&] { return refresh_if_due<Traits>(identity, cancel); });
}

template <class Traits>
std::size_t callers_waiting_for_refresh(std::string_view identity) {
  return refresh_flights<Traits>().waiters(identity);
}

template <class Traits>
AccountResult<AccountRecord<Traits>> refreshed_account_record(std::optional<std::string_view> requested,
                                                              const platform::CancellationToken& cancel) {
  const std::string identity = TRY(resolve_identity<Traits>(requested));
  return fresh_account_record<Traits>(identity, cancel);
}

template Result<AsanaRefreshResponse> refresh_access_token<AsanaAccounts>(const AsanaOAuthClientConfig&,
                                                                          std::string_view,
                                                                          const platform::CancellationToken&);
template Result<DocusignRefreshResponse> refresh_access_token<DocusignAccounts>(const DocusignOAuthClientConfig&,
                                                                                std::string_view,
                                                                                const platform::CancellationToken&);
template AccountResult<AsanaAccountRecord> fresh_account_record<AsanaAccounts>(std::string_view,
                                                                               const platform::CancellationToken&);
template AccountResult<DocusignAccountRecord> fresh_account_record<DocusignAccounts>(
    std::string_view, const platform::CancellationToken&);
template std::size_t callers_waiting_for_refresh<AsanaAccounts>(std::string_view);
template std::size_t callers_waiting_for_refresh<DocusignAccounts>(std::string_view);
template AccountResult<AsanaAccountRecord> refreshed_account_record<AsanaAccounts>(std::optional<std::string_view>,
                                                                                   const platform::CancellationToken&);
template AccountResult<DocusignAccountRecord> refreshed_account_record<DocusignAccounts>(
    std::optional<std::string_view>, const platform::CancellationToken&);

}  // namespace tarvik::desktop::connectors::work
