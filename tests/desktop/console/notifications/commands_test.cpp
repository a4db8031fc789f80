// The notification commands through the application's router, against the
// peer as the control plane: what each sends, what it hands back, and its
// failure texts.

#include "desktop/console/notifications/commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

#include "desktop/app/commands/command_table.h"
#include "desktop/core/app/app_state.h"
#include "desktop/core/app/events.h"
#include "desktop/core/app/router.h"
#include "json/json.h"
#include "notification_samples.h"
#include "support/command_support.h"
#include "support/control_plane_family_test.h"
#include "support/control_plane_table.h"
#include "support/http_peer.h"

namespace tarvik::desktop::console::notifications::test {
namespace {

using namespace std::chrono_literals;
using test_support::reply_json;
using test_support::reply_status;
using test_support::reply_text;

using test_support::args;

// Failure replies are JSON strings, so the plain text needs the same quotes and escapes before it
// can be compared with `reply.json`.
std::string as_json(std::string_view text) { return json::to_string(std::string(text)); }

// This fixture takes no parameter, so each test runs once and not per distribution as the memory
// commands do.
class Notifications : public test_support::ControlPlaneFamilyTest {};

TEST_F(Notifications, TheTableOnTheWire) {
  // The ids go out exactly as given: ` n1 ` keeps its blanks, and neither the near duplicate nor
  // the empty id is removed. An empty list is still sent as a list. In the preference update the
  // null and the unknown `x` are dropped, the false is kept, and `kind` is written first although
  // it was given second.
  const test_support::RowSample samples[] = {
      {"list_notifications", R"({"limit":0})"},
      {"mark_notifications_read", R"({"notificationIds":[" n1 ","n1",""]})",
       R"({"notification_ids":[" n1 ","n1",""]})"},
      {"dismiss_notifications", R"({"notificationIds":[]})", R"({"notification_ids":[]})"},
      {"list_notification_preferences"},
      {"update_notification_preference",
       R"({"update":{"desktop_enabled":false,"kind":"meeting_reminder","in_app_feed_enabled":null,"x":1}})",
       R"({"kind":"meeting_reminder","desktop_enabled":false})"},
  };
  test_support::expect_table_on_the_wire(
      peer_, notification_table(), samples,
      [&](std::string_view name, const json::Value& arguments) { return test_support::call(router_, name, arguments); },
      "desk-token");
}

TEST_F(Notifications, EveryCallWaitsTwentySeconds) {
  // A request does not show its timeout, so the rows are checked directly.
  for (const ControlPlaneCommand& command : notification_table())
    EXPECT_EQ(command.row.timeout, 20s) << command.row.name;
}

TEST_F(Notifications, TheLimitGoesOnlyWhenGiven) {
  struct Case {
    std::string_view arguments;
    std::string_view target;
  };
  // An absent limit and a null one give the same target without a query, while 0 is a given value
  // and is sent. Testing the limit for being non-zero instead of for being present would break the
  // third case.
  const Case cases[] = {
      {"{}", "/v2/notifications"},
      {R"({"limit":null})", "/v2/notifications"},
      {R"({"limit":0})", "/v2/notifications?limit=0"},
      {R"({"limit":250})", "/v2/notifications?limit=250"},
  };
  for (const Case& c : cases) EXPECT_EQ(sent("list_notifications", c.arguments).target, c.target) << c.arguments;
}

TEST(NotificationsBase, EveryTrailingSlashOfABasePathGoes) {
  test_support::HttpPeer peer;
  RecordingEventSink events;
  AppState state("/out", DesktopDistribution::local_dev);
  Router router(application_commands(), {state, events});
  // The base ends up as `/base///`, and the request is still expected at `/base/v2/...`. Removing
  // just one slash would leave `/base//` in front of the path, which the reply registered below
  // would not match.
  ASSERT_TRUE(state.set_control_plane_base_url(peer.url("/base") + "///"));
  peer.on("POST", "/base/v2/notifications/dismiss", reply_json(200, R"({"notifications":[],"unread_count":0})"));
  EXPECT_TRUE(test_support::call(router, "dismiss_notifications", args(R"({"notificationIds":["n1"]})")).ok);
  router.shut_down();
  // This ASSERT guards the two lines below, which index the first request.
  ASSERT_EQ(peer.requests().size(), 1u);
  EXPECT_EQ(peer.requests()[0].target, "/base/v2/notifications/dismiss");
  EXPECT_EQ(peer.requests()[0].body, R"({"notification_ids":["n1"]})");
}

TEST_F(Notifications, RepliesAreHandedOnAsTheirRecords) {
  // The members are deliberately out of order and there is an extra `cursor`. This feed and the
  // plain `feed_json` served to the read command are both expected to come out as the same
  // `feed_written`.
  const std::string noisy_feed = R"({"unread_count":1,"cursor":"x","notifications":[)" + full_notification_json + "," +
                                 bare_notification_json + "]}";
  peer_.on("GET", "/v2/notifications", reply_json(200, noisy_feed));
  peer_.on("POST", "/v2/notifications/read", reply_json(200, feed_json));
  // Any blanks around the JSON are accepted, and a 201 counts as a success just like a 200.
  peer_.on("POST", "/v2/notifications/dismiss", reply_json(201, R"( {"notifications":[],"unread_count":0} )"));
  peer_.on("GET", "/v2/notifications/preferences",
           reply_json(200, R"({"desktop_notifications_available":true,"preferences":[)" + preference_json + "]}"));
  peer_.on("PATCH", "/v2/notifications/preferences", reply_json(200, preference_json));

  const CommandReply listed = call("list_notifications");
  EXPECT_TRUE(listed.ok);
  EXPECT_EQ(listed.json, feed_written);
  EXPECT_EQ(call("mark_notifications_read", R"({"notificationIds":[]})").json, feed_written);
  EXPECT_EQ(call("dismiss_notifications", R"({"notificationIds":["n1"]})").json,
            R"({"notifications":[],"unread_count":0})");
  // The reply is read into a record and written again, so the record's order wins: `preferences`
  // comes first although the peer sent it last. That is not alphabetical either, unlike the memory
  // replies, whose keys are sorted.
  EXPECT_EQ(call("list_notification_preferences").json,
            R"({"preferences":[)" + preference_json + R"(],"desktop_notifications_available":true})");
  const CommandReply updated = call("update_notification_preference", R"({"update":{"kind":"meeting_reminder"}})");
  EXPECT_TRUE(updated.ok);
  EXPECT_EQ(updated.json, preference_json);
  // The update was the latest call, so the last request is its PATCH. Only `kind` was given, and
  // the body holds nothing else: a preference the caller left out must not be sent as if it had
  // been set.
  EXPECT_EQ(peer_.requests().back().body, R"({"kind":"meeting_reminder"})");
}

TEST_F(Notifications, FailuresCarryTheLabel) {
  std::string unknown_kind = feed_json;
  // 15 is the length of `task_run_failed`, so exactly that word is exchanged and the rest of the
  // feed stays valid. Should the sample lose the word, `find` gives npos and `replace` throws, so
  // the case cannot pass by accident.
  unknown_kind.replace(unknown_kind.find("task_run_failed"), 15, "task_run_started");
  // A success needs a body of the right shape here: a 204 is an error, where the memory commands
  // would answer null. One unknown kind, a missing `unread_count` or a preference without its
  // other fields makes the whole reply invalid, and the text does not say which field was at
  // fault. For an error status the body follows untrimmed, with the byte FF, which is never valid
  // in UTF-8, replaced by U+FFFD.
  const test_support::FailureCase cases[] = {
      {"list_notifications", "{}", "GET", "/v2/notifications", reply_text(503, ""),
       "control-plane list notifications failed (503 Service Unavailable): "},
      {"list_notifications", "{}", "GET", "/v2/notifications", reply_status(204),
       "invalid control-plane JSON for list notifications: error decoding response body"},
      {"list_notifications", "{}", "GET", "/v2/notifications", reply_json(200, unknown_kind),
       "invalid control-plane JSON for list notifications: error decoding response body"},
      {"mark_notifications_read", R"({"notificationIds":["n1"]})", "POST", "/v2/notifications/read",
       reply_text(404, " no such \xff notification \n"),
       "control-plane mark notifications read failed (404 Not Found):  no such \xef\xbf\xbd notification \n"},
      {"dismiss_notifications", R"({"notificationIds":["n1"]})", "POST", "/v2/notifications/dismiss",
       reply_json(200, R"({"notifications":[]})"),
       "invalid control-plane JSON for dismiss notifications: error decoding response body"},
      {"list_notification_preferences", "{}", "GET", "/v2/notifications/preferences",
       reply_json(200, R"({"preferences":[{"kind":"meeting_reminder"}],"desktop_notifications_available":true})"),
       "invalid control-plane JSON for list notification preferences: error decoding response body"},
      {"update_notification_preference", R"({"update":{"kind":"input_required"}})", "PATCH",
       "/v2/notifications/preferences", reply_text(422, "no"),
       "control-plane update notification preference failed (422 Unprocessable Entity): no"},
  };
  expect_failures(cases);
}

TEST_F(Notifications, BadArgumentsAreRefusedBeforeAnyRequest) {
  struct Case {
    std::string_view command;
    std::string_view arguments;
    std::string_view key;
  };
  // `key` is the top-level argument the text has to name. For the update it stays `update` even
  // when the fault lies in a member, such as an unknown `kind` or a 0 where a boolean is expected.
  const Case cases[] = {
      {"list_notifications", R"({"limit":-1})", "limit"},
      {"list_notifications", R"({"limit":"5"})", "limit"},
      {"mark_notifications_read", "{}", "notificationIds"},
      {"dismiss_notifications", R"({"notificationIds":[1]})", "notificationIds"},
      {"dismiss_notifications", R"({"notificationIds":"n1"})", "notificationIds"},
      {"update_notification_preference", "{}", "update"},
      {"update_notification_preference", R"({"update":{}})", "update"},
      {"update_notification_preference", R"({"update":{"kind":"meeting_started"}})", "update"},
      {"update_notification_preference", R"({"update":{"kind":"input_required","desktop_enabled":0}})", "update"},
  };
  for (const Case& c : cases) {
    const CommandReply reply = call(c.command, c.arguments);
    EXPECT_FALSE(reply.ok) << c.arguments;
    // The reply is a JSON string, hence the leading quote. Only the start is compared, so these
    // cases do not depend on how the reader words each reason.
    const std::string prefix =
        "\"invalid args `" + std::string(c.key) + "` for command `" + std::string(c.command) + "`: ";
    EXPECT_TRUE(reply.json.starts_with(prefix)) << reply.json;
  }
  // One refusal is compared in full, so that the wording after the prefix is covered as well.
  EXPECT_EQ(call("mark_notifications_read", "{}").json,
            as_json("invalid args `notificationIds` for command `mark_notifications_read`: command "
                    "mark_notifications_read missing required key notificationIds"));
  // Checked once at the end, this covers all the calls above, since a single request from any of
  // them would still be in the list.
  EXPECT_TRUE(peer_.requests().empty());
}

TEST(NotificationsStarting, EveryCommandWaitsForTheControlPlaneAndSendsNothing) {
  // The peer is running, but its URL is never handed to `state`, so the commands have no address
  // to send to.
  test_support::HttpPeer peer;
  RecordingEventSink events;
  AppState state("/out", DesktopDistribution::employee);
  Router router(application_commands(), {state, events});
  // The arguments are all valid, so a refusal of the arguments cannot be what stops a command. The
  // list is written out by hand: a new notification command is not covered until it is added here.
  for (const auto& [name, arguments] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"list_notifications", "{}"},
           {"mark_notifications_read", R"({"notificationIds":[]})"},
           {"dismiss_notifications", R"({"notificationIds":[]})"},
           {"list_notification_preferences", "{}"},
           {"update_notification_preference", R"({"update":{"kind":"artifact_ready"}})"}}) {
    const CommandReply reply = test_support::call(router, name, args(arguments));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json, as_json(control_plane_starting_text)) << name;
  }
  // The router is shut down before the peer is asked, so the check comes after the last of its
  // work and not in the middle of it.
  router.shut_down();
  EXPECT_TRUE(peer.requests().empty());
}

}  // namespace
}  // namespace tarvik::desktop::console::notifications::test
