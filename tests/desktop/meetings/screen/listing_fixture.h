/*
 * Sets up a signed-in listing that succeeds with no events, from which a test departs by replacing
 * a reply or the refresher, or by adding captures. list() calls the listing directly at a fixed
 * time, while call() goes through the router; both work on the same pipeline, so syncs and
 * captures are shared between them. Syncs run on after a listing has returned, so the teardown
 * waits for them before the peers they talk to are destroyed.
 */
#pragma once
// A Meetings listing's outside world: a peer as the control plane (Google
// status, Calendar token, the two syncs, the notes record), a TLS peer as
// Google Calendar's API host, the capture workspace and registry of the
// runtime tests, and the router over the Meetings commands.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "desktop/connectors/shared/http_seams.h"
#include "desktop/core/app/events.h"
#include "desktop/core/app/router.h"
#include "desktop/meetings/commands/pipeline_state.h"
#include "desktop/meetings/runtime/runtime_test_support.h"
#include "desktop/meetings/screen/commands.h"
#include "desktop/meetings/screen/fixtures.h"
#include "desktop/meetings/screen/google_calendar.h"
#include "desktop/meetings/screen/list.h"
#include "desktop/meetings/screen/syncs.h"
#include "json/json.h"
#include "support/command_support.h"
#include "support/eventually.h"
#include "support/http_peer.h"

namespace tarvik::desktop::meetings::screen::test {

using test_support::PeerRequest;
using test_support::Reply;
using test_support::reply_json;
using test_support::reply_text;

inline constexpr std::string_view status_path = "/v1/connectors/google/status";
inline constexpr std::string_view token_path = "/v1/connectors/google/access-token";
inline constexpr std::string_view notification_sync_path = "/v2/notifications/meetings/sync";
inline constexpr std::string_view records_path = "/v2/meetings/records";

// Without `with_email` the key is left out altogether, not sent empty. The state is inserted as it
// is, so it must need no JSON escaping.
inline std::string google_status(std::string_view calendar_state, bool with_email = true) {
  return std::string(R"({"identity":"google-primary",)") + (with_email ? R"("email":"ada@example.com",)" : "") +
         R"("clientConfigured":true,"products":[{"product":"calendar","state":")" + std::string(calendar_state) +
         R"("}]})";
}

// Members are built in the order of their declaration and destroyed in reverse, and several refer
// to earlier ones, so their order matters.
class MeetingsListing : public meetings::runtime::testing::RuntimeTest {
 protected:
  MeetingsListing() {
    EXPECT_TRUE(state.set_control_plane_base_url(control_plane.url("/")));
    EXPECT_TRUE(state.store_auth_session({.access_token = "desk-token"}));
    state.install_auth_refresher(refreshes);
    control_plane.on("GET", std::string(status_path), reply_json(200, google_status("connected")));
    control_plane.on("GET", std::string(token_path), reply_json(200, R"({"accessToken":"cal-token"})"));
    control_plane.on("POST", std::string(notification_sync_path),
                     reply_json(200, R"({"accepted_count":1,"suppressed_count":0,"skipped_count":0})"));
    serve_events("[]");
  }
  ~MeetingsListing() override {
    // The detached syncs end before the peers go.
    EXPECT_TRUE(test_support::eventually([&] {
      return !pipeline.notification_sync_in_flight.load() && !pipeline.recollection_sync_in_flight.load();
    }));
    // Comes after the wait, and before the count of running tasks, which has to be zero by then.
    router.shut_down();
    EXPECT_EQ(pipeline.running_tasks(), 0u);
  }

  // Takes a whole JSON array, brackets included, and sends it as a single page without a
  // nextPageToken. A later call replaces the earlier reply.
  void serve_events(std::string items) {
    calendar.on("GET", std::string(google_calendar_events_path),
                reply_json(200, R"({"items":)" + std::move(items) + "}"));
  }

  Result<MeetingListResponse> list() {
    return list_meetings_for_state(state, pipeline, now, default_meetings_list_settings());
  }

  std::vector<PeerRequest> control_plane_requests(std::string_view method, std::string_view path) const {
    std::vector<PeerRequest> found;
    // Requests are moved out of the list that requests() returns by value; the peer's own record
    // stays whole, so the same path can be queried again. The path has to match exactly, without
    // its query.
    for (PeerRequest& request : control_plane.requests())
      if (request.method == method && request.path == path) found.push_back(std::move(request));
    return found;
  }

  CommandReply call(std::string_view name, std::string_view arguments = "{}") {
    // The arguments must be valid JSON, as the parse result is unwrapped unchecked.
    return test_support::call(router, name, json::parse(arguments).value());
  }

  // 2025-01-01 at noon UTC, the day the runtime fixtures' captures start.
  LocalNow now{parse_rfc3339("2025-01-01T12:00:00Z").value(), TimeZone::utc()};
  test_support::HttpPeer control_plane;
  test_support::HttpPeer calendar{test_support::PeerTls{{std::string(google_calendar_host)}}};
  // Sends connections for the Calendar host on port 443 to the TLS peer and has its certificate
  // authority accepted. It reads both from `calendar`, which must therefore be declared first.
  connectors::ScopedConnectorHttpSeam seam{
      {calendar.ca_bundle_path(), {calendar.route(std::string(google_calendar_host), 443)}}};
  AppState state{workspace, DesktopDistribution::employee};
  // Held by shared pointer because the state is handed it too. A test that assigns another one
  // must install it again for the state to use it.
  std::shared_ptr<ScriptedRefreshes> refreshes = std::make_shared<ScriptedRefreshes>(std::vector<Outcome>{token_ready()});
  RecordingEventSink events;
  // The Meetings commands over the fixture's own pipeline.
  std::vector<CommandFamily> meetings_over_pipeline() const {
    // Keeps the family's commands but swaps its state setup for one that passes in this fixture's
    // pipeline. `owner` is copied into the lambda, so the lambda does not depend on the fixture
    // object.
    return {{meetings_family().commands, [owner = owner](FamilyStates& states, AppState&) {
               states.ensure<MeetingPipelineState>(owner);
             }}};
  }
  // Declared last because it takes `state` and `events`, and so is destroyed before them.
  Router router{meetings_over_pipeline(), {state, events, nullptr}};
};

}  // namespace tarvik::desktop::meetings::screen::test
