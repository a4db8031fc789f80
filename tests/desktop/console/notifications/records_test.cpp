// The notification records as read from the control plane and written for
// the front end: optionals left out but `metadata` always written (null
// when absent, byte for byte otherwise), closed enumerations, undeclared
// keys dropped; and the meeting facts made from a Meetings listing.

#include "desktop/console/notifications/records.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "notification_samples.h"
#include "support/record_text.h"

namespace tarvik::desktop::console::notifications::test {
namespace {

using test_support::round_trip;
using test_support::reads;
using test_support::replaced;

TEST(NotificationRecords, AFullRecordIsWrittenBackByteForByte) {
  // The sample's `metadata` is `{"z": [1, 2], "a":null}`, with spaces inside and `z` before `a`.
  // Equality therefore holds only if that text is kept as received; parsing it and writing it
  // compactly or with sorted keys would fail here.
  EXPECT_EQ(round_trip<NotificationRecord>(full_notification_json), full_notification_json);
}

TEST(NotificationRecords, AbsentOrNullOptionalsAreLeftOutButMetadataIsNull) {
  EXPECT_EQ(round_trip<NotificationRecord>(bare_notification_json), bare_notification_written);
  // The five optional keys are put in as explicit nulls just ahead of `source_kind`. The result
  // must equal the one for absent keys, so the front end cannot tell the two apart.
  const std::string nulls = replaced(
      bare_notification_json, R"("source_kind")",
      R"("target_route":null,"target_label":null,"metadata":null,"read_at":null,"dismissed_at":null,"source_kind")");
  EXPECT_EQ(round_trip<NotificationRecord>(nulls), bare_notification_written);
}

TEST(NotificationRecords, UndeclaredKeysAreDroppedButMetadataKeepsAllOfItsOwn) {
  // One undeclared key stands before `id` and one after it, holding an object and an array, so the
  // reader has to skip whole nested values and not just scalars.
  const std::string noisy = replaced(full_notification_json, R"("id":"n1")", R"("extra":{"x":1},"id":"n1","more":[])");
  EXPECT_EQ(round_trip<NotificationRecord>(noisy), full_notification_json);
  // `unread_count` comes first in the input and last in the output: the order written is the
  // declared one, whatever order was read.
  EXPECT_EQ(round_trip<NotificationListResponse>(R"({"x":true,"unread_count":0,"notifications":[]})"),
            R"({"notifications":[],"unread_count":0})");
}

TEST(NotificationRecords, EveryKindAndFamilyReadsAndNoOther) {
  for (const std::string_view kind :
       {"task_run_completed", "task_run_failed", "artifact_ready", "artifact_exported", "chat_response_ready",
        "chat_response_failed", "approval_required", "input_required", "meeting_reminder", "meeting_summary_completed",
        "chat_report_resolved", "chat_feature_request_resolved"}) {
    // json::to_string adds the quotes, so the whole quoted token is swapped. The quotes in the
    // search text also keep it from matching part of a longer value.
    const std::string record =
        replaced(bare_notification_json, R"("task_run_failed")", json::to_string(std::string(kind)));
    EXPECT_EQ(round_trip<NotificationRecord>(record),
              replaced(bare_notification_written, R"("task_run_failed")", json::to_string(std::string(kind))));
  }
  // The kind stays `task_run_failed` while the family changes, so a record with family `chat`
  // still reads: the two are not checked against each other.
  for (const std::string_view family : {"task", "artifact", "chat", "approval", "meeting", "report"}) {
    const std::string record = replaced(bare_notification_json, R"("event_family":"task")",
                                        R"("event_family":")" + std::string(family) + "\"");
    EXPECT_TRUE(reads<NotificationRecord>(record)) << family;
  }
  // Matching is exact: another case, a plural and an unknown delivery channel each refuse the
  // whole record.
  const std::string refused[] = {
      replaced(bare_notification_json, R"("task_run_failed")", R"("meeting_started")"),
      replaced(bare_notification_json, R"("task_run_failed")", R"("Task_Run_Failed")"),
      replaced(bare_notification_json, R"("event_family":"task")", R"("event_family":"tasks")"),
      replaced(bare_notification_json, R"("delivery_channels":[])", R"("delivery_channels":["email"])"),
  };
  for (const std::string& record : refused) EXPECT_FALSE(reads<NotificationRecord>(record)) << record;
}

TEST(NotificationRecords, MissingDuplicatedOrMistypedKeysFail) {
  // In order: two required keys left out, `id` given twice, null for a required text, and a number
  // for an optional one. An empty `delivery_channels` list is fine, but its absence is not; a
  // second `id` fails instead of replacing the first; and being optional does not excuse `read_at`
  // from having the right type.
  const std::string records[] = {
      replaced(bare_notification_json, R"("idempotency_key":"k2",)", ""),
      replaced(bare_notification_json, R"("delivery_channels":[],)", ""),
      replaced(bare_notification_json, R"("id":"n2")", R"("id":"n2","id":"n3")"),
      replaced(bare_notification_json, R"("title":"T")", R"("title":null)"),
      replaced(bare_notification_json, R"("body":"B")", R"("body":"B","read_at":5)"),
  };
  for (const std::string& record : records) EXPECT_FALSE(reads<NotificationRecord>(record)) << record;
  // The count must be a whole number and must be present, and text after the closing brace spoils
  // an otherwise good reply.
  for (const std::string reply : {R"({"notifications":[],"unread_count":1.5})", R"({"notifications":[]})",
                                  R"({"notifications":[],"unread_count":1} x)"})
    EXPECT_FALSE(reads<NotificationListResponse>(reply)) << reply;
}

TEST(NotificationPreferenceRecords, TenKeysAllRequiredInOrder) {
  EXPECT_EQ(round_trip<NotificationPreferenceRecord>(preference_json), preference_json);
  const std::string response =
      R"({"preferences":[)" + preference_json + R"(],"desktop_notifications_available":false})";
  EXPECT_EQ(round_trip<NotificationPreferencesResponse>(response), response);
  // Each search text takes one comma along with its key, a leading one for `updated_at` because it
  // stands last. What remains is well-formed JSON, so the refusal comes from the missing key and
  // not from a syntax error.
  for (const std::string_view key : {R"("label":"Meeting reminders",)", R"("description":"Before a meeting starts",)",
                                     R"("desktop_enabled":true,)", R"(,"updated_at":"u")"})
    EXPECT_FALSE(reads<NotificationPreferenceRecord>(replaced(preference_json, key, ""))) << key;
  EXPECT_FALSE(reads<NotificationPreferencesResponse>(R"({"preferences":[]})"));
}

TEST(NotificationPreferenceRecords, AnUpdateSendsKindAndOnlyTheBooleansGiven) {
  struct Case {
    std::string_view read;
    std::string_view written;
  };
  // A null boolean counts as not given and is left out, while `false` is a given value and is
  // sent. In the second case the null `in_app_feed_enabled` and the undeclared `x` both vanish,
  // leaving `kind` and `corner_banner_enabled`. The last case gives the booleans in reverse to
  // show that the declared order wins.
  const Case cases[] = {
      {R"({"desktop_enabled":false,"kind":"meeting_reminder"})",
       R"({"kind":"meeting_reminder","desktop_enabled":false})"},
      {R"({"kind":"input_required","in_app_feed_enabled":null,"corner_banner_enabled":true,"x":1})",
       R"({"kind":"input_required","corner_banner_enabled":true})"},
      {R"({"kind":"artifact_ready"})", R"({"kind":"artifact_ready"})"},
      {R"({"kind":"artifact_ready","desktop_enabled":true,"corner_banner_enabled":false,"in_app_feed_enabled":true})",
       R"({"kind":"artifact_ready","in_app_feed_enabled":true,"corner_banner_enabled":false,"desktop_enabled":true})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(round_trip<NotificationPreferenceUpdateRequest>(std::string(c.read)), c.written);
  // `kind` is the one key an update cannot do without, and neither the number 1 nor the text
  // "true" is turned into a boolean.
  for (const std::string_view refused :
       {R"({})", R"({"kind":"meeting_started"})", R"({"kind":"artifact_ready","desktop_enabled":1})",
        R"({"kind":"artifact_ready","desktop_enabled":"true"})"})
    EXPECT_FALSE(reads<NotificationPreferenceUpdateRequest>(std::string(refused))) << refused;
}

}  // namespace
}  // namespace tarvik::desktop::console::notifications::test
