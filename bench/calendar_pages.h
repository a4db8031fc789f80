#pragma once
// Google Calendar's event pages as the Meetings listing reads them: 100
// events a page, compact, each page but the last naming the next.

#include <string>

namespace tarvik::bench {

constexpr int calendar_page_size = 100;

inline std::string calendar_event_id(int page, int index) {
  return "ev-" + std::to_string(page) + "-" + std::to_string(index);
}

inline std::string calendar_page_body(int page, int page_count) {
  std::string body = R"({"items":[)";
  for (int i = 0; i < calendar_page_size; ++i) {
    if (i > 0) body += ',';
    body += R"({"id":")" + calendar_event_id(page, i) +
            R"(","summary":"Weekly sync","start":{"dateTime":"2025-01-01T11:00:00Z"},)"
            R"("end":{"dateTime":"2025-01-01T11:45:00Z"},"attendees":[{"email":"ada@example.com","self":true},)"
            R"({"email":"grace@example.com","displayName":"Grace"}],"hangoutLink":"https://meet.example/x"})";
  }
  body += "]";
  if (page + 1 < page_count) body += R"(,"nextPageToken":"p)" + std::to_string(page + 1) + "\"";
  return body + "}";
}

}  // namespace tarvik::bench
