#pragma once
// Notification replies as the control plane sends them and as the front end
// receives them, shared by the record, command and end-to-end tests.

#include <string>

namespace tarvik::desktop::console::notifications::test {

// Every key given, in declared order: written back byte for byte.
inline const std::string full_notification_json =
    R"({"id":"n1","owner_principal_id":"p1","kind":"meeting_reminder","event_family":"meeting",)"
    R"("title":"Stand-up","body":"In 5 minutes","target_route":"/meetings/m1","target_label":"Open meeting",)"
    R"("source_kind":"meeting","source_id":"m1","idempotency_key":"k1","metadata":{"z": [1, 2], "a":null},)"
    R"("delivery_channels":["corner_banner","in_app_feed"],"read_at":"2026-01-02T03:04:05Z",)"
    R"("dismissed_at":"2026-01-02T04:00:00Z","created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-02T00:00:00Z"})";

// Without any optional key, as sent.
inline const std::string bare_notification_json =
    R"({"id":"n2","owner_principal_id":"p1","kind":"task_run_failed","event_family":"task","title":"T",)"
    R"("body":"B","source_kind":"task_run","source_id":"r1","idempotency_key":"k2","delivery_channels":[],)"
    R"("created_at":"c","updated_at":"u"})";

// The same as the front end receives it: only `metadata` is written, null.
inline const std::string bare_notification_written =
    R"({"id":"n2","owner_principal_id":"p1","kind":"task_run_failed","event_family":"task","title":"T",)"
    R"("body":"B","source_kind":"task_run","source_id":"r1","idempotency_key":"k2","metadata":null,)"
    R"("delivery_channels":[],"created_at":"c","updated_at":"u"})";

inline const std::string feed_json =
    R"({"notifications":[)" + full_notification_json + "," + bare_notification_json + R"(],"unread_count":1})";
inline const std::string feed_written =
    R"({"notifications":[)" + full_notification_json + "," + bare_notification_written + R"(],"unread_count":1})";

inline const std::string preference_json =
    R"({"owner_principal_id":"p1","kind":"meeting_reminder","event_family":"meeting","label":"Meeting reminders",)"
    R"("description":"Before a meeting starts","in_app_feed_enabled":true,"corner_banner_enabled":false,)"
    R"("desktop_enabled":true,"created_at":"c","updated_at":"u"})";

}  // namespace tarvik::desktop::console::notifications::test
