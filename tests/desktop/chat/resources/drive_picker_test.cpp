// The Drive picker through the application's router: a plain peer plays the
// control plane (the Google status and the Drive token), a TLS peer Google's
// Drive API (www.googleapis.com, routed by the connectors' test seam); and
// the blocked answer end to end through tarvik-invoke.

#include "desktop/chat/resources/drive_picker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/app/commands/command_table.h"
#include "desktop/connectors/shared/http_seams.h"
#include "desktop/core/app/app_state.h"
#include "desktop/core/app/events.h"
#include "desktop/core/app/router.h"
#include "json/json.h"
#include "support/command_support.h"
#include "support/http_peer.h"

namespace tarvik::desktop::chat::resources {
namespace {

using test_support::HttpPeer;
using test_support::reply_json;
using test_support::reply_text;

// A failed command replies with its message as a JSON string, so expected texts pass through here
// to gain the same quotes and escapes, as in the 401 case, whose body is full of double quotes.
std::string json_text(std::string_view text) { return json::to_string(std::string(text)); }

std::string google_status(std::string_view tiles) {
  return R"({"identity":"google-primary","email":"ada@example.com","clientConfigured":true,"products":[)" +
         std::string(tiles) + "]}";
}
// Two Drive tiles on purpose: the connected one comes first and lets the listing through, though a
// later one needs reauthorising. The Gmail tile in front must be passed over, so the match is by
// product and not by position.
const std::string drive_connected = google_status(
    R"({"product":"gmail","state":"connected"},{"product":"drive","state":"connected"},{"product":"drive","state":"needs_reauth"})");
// The whole reply when Drive is blocked. It arrives as a successful reply with an empty list, not
// as a failure, and is compared byte for byte.
const std::string blocked_json =
    R"({"items":[],"blockedProduct":"drive","blockedReason":"Open Connections and connect or reconnect Google Drive."})";

TEST(DriveSearchQuery, TrimmedAndEscaped) {
  // A missing, empty or blank query leaves just the trash filter. Otherwise the query is trimmed
  // at both ends and a backslash goes before each quote and each backslash.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "trashed = false"},
      {"", "trashed = false"},
      {" \t ", "trashed = false"},
      {" Q3 plan ", "trashed = false and name contains 'Q3 plan'"},
      {R"( Ada's \ notes )", R"(trashed = false and name contains 'Ada\'s \\ notes')"},
      {R"(\')", R"(trashed = false and name contains '\\\'')"},
  };
  // The last case pins the escaping: a backslash and a quote become three backslashes and a quote.
  // Escaping quotes first and backslashes in a second pass would double the added backslash and
  // give four.
  for (const auto& [query, expression] : cases) EXPECT_EQ(build_drive_search_query(query), expression);
}

TEST(DriveWebUrl, GoogleLinkElseOneByKind) {
  struct Case {
    std::optional<std::string> link;
    std::string mime_type;
    std::string url;
  };
  // A link that is not blank is used untouched, even with its outer spaces; a blank one counts as
  // missing. The id goes into the built address as it stands, so the slash in id/1 is kept. MIME
  // types match by exact case: "Folder" with a capital falls through to the plain file address.
  const Case cases[] = {
      {" https://drive.google.com/x ", "text/plain", " https://drive.google.com/x "},
      {std::nullopt, "application/vnd.google-apps.folder", "https://drive.google.com/drive/folders/id/1"},
      {"", "application/vnd.google-apps.document", "https://docs.google.com/document/d/id/1/edit"},
      {"  ", "application/vnd.google-apps.spreadsheet", "https://docs.google.com/spreadsheets/d/id/1/edit"},
      {std::nullopt, "application/vnd.google-apps.presentation", "https://docs.google.com/presentation/d/id/1/edit"},
      {std::nullopt, "application/pdf", "https://drive.google.com/file/d/id/1/view"},
      {std::nullopt, "application/vnd.google-apps.Folder", "https://drive.google.com/file/d/id/1/view"},
  };
  for (const Case& c : cases) EXPECT_EQ(drive_web_url_for_item("id/1", c.link, c.mime_type), c.url) << c.mime_type;
}

class DrivePicker : public ::testing::Test {
 protected:
  DrivePicker() : state_("/out", DesktopDistribution::local_dev), router_(application_commands(), {state_, events_}) {}

  void SetUp() override {
    // Fatal assertions, since without the peer's address and a stored session every test below
    // would fail for an unrelated reason.
    ASSERT_TRUE(state_.set_control_plane_base_url(control_plane_.url("")));
    ASSERT_TRUE(state_.store_auth_session({.access_token = "desk-token"}));
    // Defaults for the good path. A test that needs another answer registers the same method and
    // path again, and the later answer takes over.
    control_plane_.on("GET", "/v1/connectors/google/status", reply_json(200, drive_connected));
    control_plane_.on("GET", "/v1/connectors/google/access-token", reply_json(200, R"({"accessToken":"ya29.drive"})"));
  }
  // Runs before the members are destroyed, so the router stops while the state, the event sink and
  // both peers still exist.
  void TearDown() override { router_.shut_down(); }

  CommandReply list(std::string_view arguments = "{}") {
    auto args = json::parse(arguments);
    EXPECT_TRUE(args) << arguments;
    return test_support::call(router_, "chat_list_google_drive_items", std::move(*args));
  }
  // Compares the path without its query string, so a request for any product counts.
  std::size_t token_requests() const {
    std::size_t count = 0;
    for (const auto& request : control_plane_.requests()) count += request.path == "/v1/connectors/google/access-token";
    return count;
  }

  HttpPeer control_plane_;
  // The peer's certificate names the real Google host. The seam below trusts the peer's CA bundle
  // and sends that host's port 443 to the peer, so the product code keeps its real URL.
  HttpPeer drive_{test_support::PeerTls{{"www.googleapis.com"}}};
  // Built from drive_, so it must be declared after it; members are constructed in this order and
  // destroyed in reverse. In the same way router_ comes after the state and events it is given.
  connectors::ScopedConnectorHttpSeam seam_{{drive_.ca_bundle_path(), {drive_.route("www.googleapis.com", 443)}}};
  RecordingEventSink events_;
  AppState state_;
  Router router_;
};

TEST_F(DrivePicker, ListsTheItemsOfOnePage) {
  // The three files cover the ways a link is found: absent, given and null. The unlisted key
  // "extra" and the page token must not disturb the reading.
  drive_.on("GET", "/drive/v3/files",
            reply_json(200, R"({"nextPageToken":"p2","files":[)"
                            R"({"id":"f1","name":"Plans","mimeType":"application/vnd.google-apps.folder","extra":1},)"
                            R"({"id":"d1","name":"Notes","mimeType":"application/vnd.google-apps.document",)"
                            R"("webViewLink":"https://docs.google.com/document/d/d1/edit?usp=drive","modifiedTime":"2030-01-01T00:00:00.000Z"},)"
                            R"({"id":"s1","name":"Q3","mimeType":"application/vnd.google-apps.spreadsheet","webViewLink":null,"modifiedTime":null}]})"));
  const CommandReply reply = list(R"({"query":" Ada's plan "})");
  ASSERT_TRUE(reply.ok) << reply.json;
  // Items keep Drive's order. The folder and the spreadsheet get addresses built from id and MIME
  // type, the document keeps its own link, and a modified time that is absent or null is written
  // as null.
  EXPECT_EQ(reply.json,
            R"({"items":[{"id":"f1","name":"Plans","mime_type":"application/vnd.google-apps.folder",)"
            R"("web_url":"https://drive.google.com/drive/folders/f1","modified_time":null,"is_folder":true},)"
            R"({"id":"d1","name":"Notes","mime_type":"application/vnd.google-apps.document",)"
            R"("web_url":"https://docs.google.com/document/d/d1/edit?usp=drive","modified_time":"2030-01-01T00:00:00.000Z",)"
            R"("is_folder":false},{"id":"s1","name":"Q3","mime_type":"application/vnd.google-apps.spreadsheet",)"
            R"("web_url":"https://docs.google.com/spreadsheets/d/s1/edit","modified_time":null,"is_folder":false}],)"
            R"("blockedProduct":null,"blockedReason":null})");
  const auto requests = drive_.requests();
  // One request although the reply offered a next page: the token p2 is not followed.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("host"), "www.googleapis.com");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer ya29.drive");
  // The query is form encoded: a space becomes +, the quote %27 and the escaping backslash %5C, so
  // Ada\'s travels as Ada%5C%27s.
  EXPECT_EQ(requests[0].target,
            "/drive/v3/files?q=trashed+%3D+false+and+name+contains+%27Ada%5C%27s+plan%27&pageSize=25"
            "&fields=files%28id%2Cname%2CmimeType%2CwebViewLink%2CmodifiedTime%29"
            "&orderBy=modifiedTime+desc%2Cname_natural&spaces=drive");
  const auto control = control_plane_.requests();
  ASSERT_EQ(control.size(), 2u);
  // The status is request 0 and the token request 1; the token is asked for Drive by name.
  EXPECT_EQ(control[1].target, "/v1/connectors/google/access-token?product=drive");
}

TEST_F(DrivePicker, AReplyWithoutFilesIsAnEmptyList) {
  drive_.on("GET", "/drive/v3/files", reply_json(200, "{}"));
  const CommandReply reply = list();
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json, R"({"items":[],"blockedProduct":null,"blockedReason":null})");
}

TEST_F(DrivePicker, BlockedWithoutAConnectedFirstDriveTile) {
  // No Drive tile at all, a connected tile behind one that needs reauthorising, and a disconnected
  // one. The second case is the reverse of drive_connected and shows that the first Drive tile
  // decides.
  for (const std::string& tiles : {std::string(R"({"product":"gmail","state":"connected"})"),
                                  std::string(R"({"product":"drive","state":"needs_reauth"},{"product":"drive","state":"connected"})"),
                                  std::string(R"({"product":"drive","state":"disconnected"})")}) {
    control_plane_.on("GET", "/v1/connectors/google/status", reply_json(200, google_status(tiles)));
    const CommandReply reply = list();
    ASSERT_TRUE(reply.ok) << reply.json;
    EXPECT_EQ(reply.json, blocked_json) << tiles;
  }
  // The status check comes before the token, so a blocked picker costs one control-plane request
  // per call and Drive is not contacted.
  EXPECT_EQ(token_requests(), 0u);
  EXPECT_TRUE(drive_.requests().empty());
}

TEST_F(DrivePicker, AFailedTokenLoadsTheStatusAgain) {
  // Stays in force for all three calls below; they differ in what the second status load says.
  control_plane_.on("GET", "/v1/connectors/google/access-token", reply_text(409, "grant revoked"));
  const CommandReply still_connected = list();
  EXPECT_FALSE(still_connected.ok);
  // Drive is still connected on the second look, so the token's own failure is reported.
  EXPECT_EQ(still_connected.json,
            json_text("control-plane load Google connector access token failed (409 Conflict): grant revoked"));
  EXPECT_EQ(control_plane_.requests().size(), 3u) << "status, token, status";

  int statuses = 0;
  control_plane_.on("GET", "/v1/connectors/google/status", [&statuses](const test_support::PeerRequest&) {
    // Connected on the first load, needing reauthorisation on the second: the blocked answer then
    // replaces the token failure and the reply is a success.
    return reply_json(200, ++statuses == 1 ? drive_connected : google_status(R"({"product":"drive","state":"needs_reauth"})"));
  });
  const CommandReply now_blocked = list();
  ASSERT_TRUE(now_blocked.ok) << now_blocked.json;
  EXPECT_EQ(now_blocked.json, blocked_json);

  // Back to zero, so that the next call sees a connected Drive first and reaches the token again.
  statuses = 0;
  control_plane_.on("GET", "/v1/connectors/google/status", [&statuses](const test_support::PeerRequest&) {
    return ++statuses == 1 ? reply_json(200, drive_connected) : reply_text(503, "down");
  });
  const CommandReply second_load_failed = list();
  // When the second status load itself fails, its error is reported in place of the token's 409.
  EXPECT_EQ(second_load_failed.json, json_text("control-plane load Google connector status failed (503 Service Unavailable): down"));
  EXPECT_TRUE(drive_.requests().empty());
}

TEST_F(DrivePicker, DriveFailures) {
  struct Case {
    test_support::Reply reply;
    std::string text;
  };
  // An error status quotes the body whole. A file without mimeType is a decoding error that
  // refuses the entire list, while a body cut short in transit is a body error.
  const Case cases[] = {
      {reply_json(401, R"({"error":{"code":401,"message":"Invalid Credentials"}})"),
       R"(Google Drive list failed (401 Unauthorized): {"error":{"code":401,"message":"Invalid Credentials"}})"},
      {reply_json(200, R"({"files":[{"id":"x","name":"n"}]})"), "invalid Google Drive response: error decoding response body"},
      {reply_text(200, R"({"files":[)").broken_off(), "invalid Google Drive response: request or response body error"},
  };
  for (const Case& c : cases) {
    drive_.on("GET", "/drive/v3/files", c.reply);
    const CommandReply reply = list();
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json, json_text(c.text));
  }
  // Replaces the fixture's route for the rest of this test with a local port where no peer was
  // started. Status and token still come from the control plane, so the failure arises at Drive
  // itself.
  const connectors::ScopedConnectorHttpSeam nowhere({drive_.ca_bundle_path(), {{"www.googleapis.com", 443, "127.0.0.1", 1}}});
  // The message shows the public URL with its full query, not the local address the connection was
  // routed to.
  EXPECT_EQ(list().json,
            json_text("failed to contact Google Drive: error sending request for url "
                      "(https://www.googleapis.com/drive/v3/files?q=trashed+%3D+false&pageSize=25"
                      "&fields=files%28id%2Cname%2CmimeType%2CwebViewLink%2CmodifiedTime%29"
                      "&orderBy=modifiedTime+desc%2Cname_natural&spaces=drive)"));
}

TEST(DrivePickerInEmployee, RefusedBeforeAnyCall) {
  HttpPeer control_plane;
  AppState state("/out", DesktopDistribution::employee);
  ASSERT_TRUE(state.set_control_plane_base_url(control_plane.url("")));
  RecordingEventSink events;
  Router router(application_commands(), {state, events});
  const CommandReply reply = test_support::call(router, "chat_list_google_drive_items", json::Value(json::Object{}));
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.json, json_text("Chat attachment commands are not enabled in employee desktop builds"));
  // The control plane is reachable, so an empty request list shows that the distribution is
  // checked before the status is loaded.
  EXPECT_TRUE(control_plane.requests().empty());
  // There is no fixture here, so the shutdown is explicit and comes before the locals are
  // destroyed.
  router.shut_down();
}

// End to end: the blocked answer needs only the control plane.
TEST(DrivePickerInvoke, BlockedWhenDriveNeedsReconnecting) {
  HttpPeer control_plane;
  // No token route and no TLS peer are set up, because a blocked answer ends at the status.
  control_plane.on("GET", "/v1/connectors/google/status",
                   reply_json(200, google_status(R"({"product":"drive","state":"needs_reauth"})")));
  const auto out = test_support::invoke_command(TARVIK_INVOKE_PATH, control_plane.url(""),
                                                "chat_list_google_drive_items", R"({"query":"plan"})");
  // Blocked is a success for the process too: exit code 0 and the reply on standard output, ended
  // by one line feed.
  EXPECT_EQ(out.status.code, 0) << out.err.bytes;
  EXPECT_EQ(out.out.bytes, blocked_json + "\n");
  const auto requests = control_plane.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v1/connectors/google/status");
}

}  // namespace
}  // namespace tarvik::desktop::chat::resources
