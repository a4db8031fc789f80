// One Asana connections status over 12 stored accounts (the real vault, age,
// under a temporary home) whose provider answers every "/users/me" in 200 ms:
// with five checks at a time that is three rounds, so the call should take
// close to 3 x 200 ms. Printed: the median of 5 calls and its ratio to that
// bound. Not part of the test suite: `make bench` runs it.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "desktop/connectors/shared/http_seams.h"
#include "desktop/core/secrets/store.h"
#include "desktop/connectors/work/core/account_store.h"
#include "desktop/connectors/work/core/connection_status.h"
#include "median.h"
#include "platform/files.h"
#include "support/http_peer.h"

namespace tarvik::bench {
namespace {

namespace wc = desktop::connectors::work;
using namespace std::chrono_literals;

constexpr int account_count = 12;
constexpr auto provider_answer = 200ms;
constexpr int runs = 5;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "work_connector_status_bench: %s\n", what.c_str());
  std::exit(1);
}

wc::AccountMap<wc::AsanaAccounts> stored_accounts() {
  wc::AccountMap<wc::AsanaAccounts> accounts;
  for (int i = 0; i < account_count; ++i) {
    wc::AsanaAccountRecord record;
    record.user_id = std::to_string(1000 + i);
    record.user_name = "User " + record.user_id;
    record.access_token = "token-" + record.user_id;
    record.refresh_token = "refresh-" + record.user_id;
    record.connected_at = record.updated_at = "2026-01-01T00:00:00+00:00";
    record.relay_session_id = "session";
    record.entries = {{"w" + record.user_id, "Workspace", "workspace"}};
    record = record.normalized();
    accounts.emplace(record.identity, record);
  }
  return accounts;
}

int run() {
  auto home = platform::TempDir::create();
  if (!home) fail(home.error().message);
  ::setenv("TARVIK_HOME", home->path().c_str(), 1);
  for (const char* key :
       {"ASANA_ACCOUNTS", "ASANA_PRIMARY_ACCOUNT_ID", "ASANA_PRIMARY_WORKSPACE_ID", "ASANA_AUTH_RELAY_BASE_URL",
        "ASANA_AUTH_RELAY_ADMIN_TOKEN", "ASANA_OAUTH_CLIENT_ID", "ASANA_OAUTH_CLIENT_SECRET"})
    ::unsetenv(key);

  test_support::HttpPeer peer(test_support::PeerTls{{"app.asana.com"}});
  const desktop::connectors::ScopedConnectorHttpSeam seam({peer.ca_bundle_path(), {peer.route("app.asana.com", 443)}});
  peer.on("GET", "/api/1.0/users/me", [](const test_support::PeerRequest& request) {
    const std::string token = request.header("authorization").value_or("");
    const std::string gid = token.substr(std::min(token.size(), std::string("Bearer token-").size()));
    return test_support::reply_json(200, R"({"data":{"gid":")" + gid + R"("}})").after(provider_answer);
  });

  const platform::CancellationToken never;
  {
    auto store = wc::LockedAccountStore<wc::AsanaAccounts>::acquire(never);
    if (!store) fail(store.error().message);
    if (auto stored = store->store(stored_accounts()); !stored) fail(stored.error().message);
  }

  const auto status_call = [&] {
    auto status = wc::connections_status<wc::AsanaAccounts>(never);
    if (!status) fail(status.error().message);
    if (status->tile_state != wc::ConnectionTileState::connected || status->accounts.size() != account_count)
      fail("not every account was connected");
    return status->connected_account_count;
  };
  status_call();  // the clients and the vault warmed up
  const double seconds = median_seconds(status_call, runs);
  const double bound = 3 * std::chrono::duration<double>(provider_answer).count();
  std::printf("asana_connections_status, %d accounts, provider 200 ms: %.0f ms (median of %d)\n", account_count,
              seconds * 1000, runs);
  std::printf("status / (3 x 200 ms): %.2f (target <= 1.2)\n", seconds / bound);
  return 0;
}

}  // namespace
}  // namespace tarvik::bench

int main() { return tarvik::bench::run(); }
