#pragma once
// Golden files of the records and the checks every file form must pass.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "desktop/meetings/records/notes.h"
#include "json/json.h"

namespace tarvik::desktop::meetings::testing {

inline std::string read_fixture(std::string_view name) {
  std::ifstream in(std::string(MEETING_RECORDS_FIXTURES) + "/" + std::string(name), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text without the blanks and line breaks between tokens.
inline std::string without_layout(std::string_view text) {
  std::string out;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == ' ' || c == '\n') {
      continue;
    } else if (c == '"') {
      in_string = true;
    }
    out.push_back(c);
  }
  return out;
}

inline MeetingCaptureNotesActionItem task_only(std::string task) {
  MeetingCaptureNotesActionItem item;
  item.task = std::move(task);
  return item;
}

template <class T>
std::string failure(const Result<T>& r) {
  return r ? "ok" : r.error().message;
}

// Reads the golden file and writes it back: pretty-printed it is the file
// byte for byte, compact it is the file without its layout, and the compact
// text reads back to the same record.
template <class T>
T expect_golden_round_trip(std::string_view fixture) {
  const std::string text = read_fixture(fixture);
  EXPECT_FALSE(text.empty()) << fixture;
  Result<T> record = json::from_text<T>(text);
  if (!record) {
    ADD_FAILURE() << fixture << ": " << record.error().message;
    return T{};
  }
  EXPECT_EQ(json::to_string_pretty(*record), text) << fixture;
  const std::string compact = json::to_string(*record);
  EXPECT_EQ(compact, without_layout(text)) << fixture;
  const Result<T> again = json::from_text<T>(compact);
  EXPECT_TRUE(again && *again == *record) << fixture;
  return *record;
}

}  // namespace tarvik::desktop::meetings::testing
