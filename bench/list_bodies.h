#pragma once
// The long list bodies the control plane answers, as the list benches serve
// and transcode them: a notification feed and a chat session list of
// `count` rows, in the forms a peer may send them: compact with keys in
// declared order (the tool's own form), none-valued optionals written as
// `null`, indented, keys in another order, members the tool does not know.

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvik::bench {

enum class BodyForm { own, nulls, pretty, reordered, unknown_members };

inline constexpr BodyForm body_forms[] = {BodyForm::own, BodyForm::nulls, BodyForm::pretty, BodyForm::reordered,
                                          BodyForm::unknown_members};

inline std::string_view form_name(BodyForm form) {
  switch (form) {
    case BodyForm::own: return "own form";
    case BodyForm::nulls: return "null optionals";
    case BodyForm::pretty: return "pretty-printed";
    case BodyForm::reordered: return "other key order";
    case BodyForm::unknown_members: return "unknown members";
  }
  return "";
}

// The text with `insert` written before the first `before` in it.
inline std::string inserted(std::string text, std::string_view before, std::string_view insert) {
  text.insert(text.find(before), insert);
  return text;
}

// A compact text indented by two spaces a level, one member or element a
// line, a space after each colon: as servers that pretty-print send it.
inline std::string indented(std::string_view compact) {
  std::string out;
  int depth = 0;
  bool in_string = false;
  const auto new_line = [&] { out += '\n' + std::string(static_cast<std::size_t>(2 * depth), ' '); };
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (in_string) {
      out += c;
      if (c == '\\') out += compact[++i];
      else if (c == '"') in_string = false;
      continue;
    }
    const bool empty =
        (c == '{' || c == '[') && i + 1 < compact.size() && (compact[i + 1] == '}' || compact[i + 1] == ']');
    if (c == '}' || c == ']') {
      --depth;
      if (i == 0 || (compact[i - 1] != '{' && compact[i - 1] != '[')) new_line();
    }
    out += c;
    if (c == '"') in_string = true;
    if ((c == '{' || c == '[') && !empty) {
      ++depth;
      new_line();
    }
    if (c == ',') new_line();
    if (c == ':') out += ' ';
  }
  return out;
}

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

// A row in another form than its own; `pretty` is applied to the whole body.
inline std::string notification_row_as(BodyForm form, int i) {
  std::string row = notification_row(i);
  switch (form) {
    case BodyForm::own: case BodyForm::pretty: return row;
    case BodyForm::nulls:
      // Every none-valued optional written; every other row unread.
      row = inserted(std::move(row), R"(,"created_at")", R"(,"dismissed_at":null)");
      if (i % 2 == 1) row.replace(row.find(R"("2026-01-02T03:04:05Z")"), 22, "null");
      return row;
    case BodyForm::reordered: {
      // The time stamps first.
      const std::size_t times = row.find(R"(,"created_at")");
      return "{" + row.substr(times + 1, row.size() - times - 2) + "," + row.substr(1, times - 1) + "}";
    }
    case BodyForm::unknown_members:
      return inserted(
          inserted(std::move(row), R"(,"kind")", R"(,"priority":"normal","origin":{"service":"feed","v":2})"),
          R"(,"created_at")", R"(,"expires_at":null)");
  }
  return row;
}

inline std::string session_row_as(BodyForm form, int i) {
  std::string row = session_row(i);
  switch (form) {
    case BodyForm::own: case BodyForm::pretty: return row;
    case BodyForm::nulls:
      row = inserted(std::move(row), R"(,"account_id")", R"(,"mode":null)");
      row = inserted(std::move(row), R"(,"thread_id")", R"(,"peer_id":null)");
      row = inserted(std::move(row), R"(},"last_message_preview")", R"(,"active_workspace_key":null)");
      if (i % 2 == 1) row.replace(row.find(R"({"turn_id")"), row.size() - 1 - row.find(R"({"turn_id")"), "null");
      return row;
    case BodyForm::reordered: {
      // The session's header after the row's own members.
      const std::size_t rest = row.find(R"(,"last_message_preview")");
      return "{" + row.substr(rest + 1, row.size() - rest - 2) + "," + row.substr(1, rest - 1) + "}";
    }
    case BodyForm::unknown_members:
      return inserted(inserted(std::move(row), R"(,"title")", R"(,"pinned":false,"labels":["a","b"])"),
                      R"(,"message_count")", R"(,"unread":{"count":2,"since":null})");
  }
  return row;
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

inline std::string notification_feed(int count, BodyForm form = BodyForm::own) {
  const std::string body = R"({"notifications":[)" +
                           rows_of(count, [form](int i) { return notification_row_as(form, i); }) +
                           R"(],"unread_count":)" + std::to_string(count / 3) + "}";
  return form == BodyForm::pretty ? indented(body) : body;
}
inline std::string session_list(int count, BodyForm form = BodyForm::own) {
  const std::string body = "[" + rows_of(count, [form](int i) { return session_row_as(form, i); }) + "]";
  return form == BodyForm::pretty ? indented(body) : body;
}

}  // namespace tarvik::bench
