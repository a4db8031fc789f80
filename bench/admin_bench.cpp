// An admin command's own cost against the loopback round trip that carries
// it: a page of 500 principal rows fetched from the local test peer, then
// the command's own work (its arguments read, a create request's input read
// and its body written, the page decoded and written again for the front
// end). The command's share should stay a small fraction of the round trip.
//
// Not part of the test suite: `make bench` runs it.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>
#include <string>

#include "desktop/console/admin/records.h"
#include "desktop/console/admin/requests.h"
#include "json/json.h"
#include "median.h"
#include "platform/http_client.h"
#include "support/http_peer.h"

namespace tarvik::bench {
namespace {

using namespace desktop::console::admin;

std::string page_of(int rows) {
  TarvikAdminPrincipalListPage page;
  for (int i = 0; i < rows; ++i) {
    page.principals.push_back(TarvikAdminPrincipalListItem{
        .id = "principal-" + std::to_string(i),
        .principal_class = i % 10 == 0 ? "agent" : "human",
        .display_name = "Person number " + std::to_string(i),
        .primary_email = "person" + std::to_string(i) + "@example.test",
        .status = "active",
        .active_roles = {"member", i % 7 == 0 ? "tenant_admin" : "viewer"},
        .latest_onboarding_status = i % 3 == 0 ? std::optional<std::string>("completed") : std::nullopt,
        .active_device_session_count = i % 4,
        .agent = i % 10 == 0 ? std::optional(TarvikAdminAgentPrincipalBond{.owner_principal_id = "principal-1",
                                                                           .purpose = "triage",
                                                                           .runtime_ref = std::nullopt,
                                                                           .revoked_at = std::nullopt,
                                                                           .revoke_reason = std::nullopt})
                             : std::nullopt,
        .created_at = "2026-01-01T00:00:00Z",
        .updated_at = "2026-06-01T12:34:56.789Z",
    });
  }
  page.next_cursor = "cursor-500";
  return json::to_string(page);
}

const std::string list_arguments =
    R"({"cursor":"cursor-0","limit":500,"query":"person","role":"member","status":"active"})";
const std::string create_arguments =
    R"({"input":{"identity":{"email":"a@example.test","emailVerified":true,"provider":"oidc","providerSubject":"s"},)"
    R"("primaryEmail":"a@example.test","principalId":"principal-new","reason":"onboarding","requestId":"rq-1"}})";

// What a list call does of its own besides the exchange.
std::size_t command_work(const json::Value& list_args, const json::Value& create_args, const std::string& page) {
  std::size_t size = 0;
  for (const char* key : {"query", "status", "role", "cursor"})
    size += json::read_command_argument<std::optional<std::string>>(list_args, "list_admin_principals", key)
                ->value_or("")
                .size();
  size += static_cast<std::size_t>(
      json::read_command_argument<std::optional<std::int64_t>>(list_args, "list_admin_principals", "limit")
          ->value_or(0));
  auto input = json::read_command_argument<CreateAdminPrincipalInput>(create_args, "create_admin_principal", "input");
  if (input) size += json::to_string(*input).size();
  auto decoded = json::from_text<TarvikAdminPrincipalListPage>(page);
  if (decoded) size += json::to_string(*decoded).size();
  return size;
}

}  // namespace
}  // namespace tarvik::bench

int main() {
  using namespace tarvik;
  using namespace tarvik::bench;
  const std::string page = page_of(500);
  const json::Value list_args = json::parse(list_arguments).value();
  const json::Value create_args = json::parse(create_arguments).value();
  test_support::HttpPeer peer;
  peer.on("GET", "/v1/admin/principals", test_support::reply_json(200, page));
  const platform::HttpClient client = platform::HttpClient::with_timeout(std::chrono::seconds(30));
  const auto round_trip = [&] {
    auto response = client.send(platform::HttpRequest::get(peer.url("/v1/admin/principals?limit=500")));
    return response ? response->bytes().size() : 0;
  };
  const auto own = [&] { return command_work(list_args, create_args, page); };
  const auto decode = [&] { return json::from_text<TarvikAdminPrincipalListPage>(page).has_value(); };
  round_trip();  // the connection opened once
  const double trip = median_seconds(round_trip, 31);
  const double work = median_seconds(own, 31);
  std::printf(
      "principal page of 500 rows (%zu bytes): loopback round trip %.3f ms, command's own work %.3f ms "
      "(page decode %.3f)\n",
      page.size(), trip * 1e3, work * 1e3, median_seconds(decode, 31) * 1e3);
  std::printf("admin command work / loopback round trip: %.3f (target < 0.10)\n", work / trip);
}
