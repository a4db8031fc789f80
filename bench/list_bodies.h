#pragma once
// The long list bodies the control plane answers, as the list benches serve
// and transcode them: a notification feed and a chat session list of
// `count` rows, compact, keys in declared order.

#include <string>

namespace tarvik::bench {

inline std::string notification_row(int i) {
  const std::string n = std::to_string(i);
  return R"({"id":"n)" + n + R"(","owner_principal_id":"p1","kind":"meeting_reminder","event_family":"meeting",)"
         R"("title":"Stand-up )" + n + R"(","body":"In 5 minutes, room \"Blue\"","target_route":"/meetings/m)" + n +
         R"(","target_label":"Open meeting","source_kind":"meeting","source_id":"m)" + n +
         R"(","idempotency_key":"k)" + n + R"(","metadata":{"attendees":3,"tags":["weekly","team"]},)"
         R"("delivery_channels":["corner_banner","in_app_feed"],"read_at":"2026-01-02T03:04:05Z",)"
         R"("created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-02T00:00:00Z"})";
}

inline std::string session_row(int i) {
  const std::string n = std::to_string(i);
  return R"({"session":{"id":"s)" + n + R"(","title":"Plan the release )" + n +
         R"(","created_at":"2024-05-01T10:00:00Z","updated_at":"2024-05-01T11:00:00Z","channel_id":"c1",)"
         R"("channel_kind":"slack","channel_label":"#team","session_scope":"group","account_id":"acc",)"
         R"("owner_email":"ana@example.org","thread_id":"th)" + n + R"("},"last_message_preview":"Sounds good, )"
         R"(see you at 10","message_count":)" + std::to_string(i % 97) +
         R"(,"active_turn":{"turn_id":"t)" + n + R"(","status":"running","started_at":"2024-05-01T11:00:00Z"}})";
}

template <class Row>
std::string rows_of(int count, Row row) {
  std::string body;
  for (int i = 0; i < count; ++i) {
    body += i == 0 ? "" : ",";
    body += row(i);
  }
  return body;
}

inline std::string notification_feed(int count) {
  return R"({"notifications":[)" + rows_of(count, notification_row) + R"(],"unread_count":)" +
         std::to_string(count / 3) + "}";
}
inline std::string session_list(int count) { return "[" + rows_of(count, session_row) + "]"; }

}  // namespace tarvik::bench
