#pragma once
// Checks a whole-body reader's failure text and where it is placed.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/json.h"

namespace tarvik::desktop::auth::testing {

// A body that does not read: the reader's message, and the text in the
// body whose last byte the failure is reported at (the value being read, a
// repeated key, the closing brace of an object that misses a field, the
// first trailing byte).
struct ReadFailure {
  std::string body;
  std::string message;
  std::string at_end_of;
};

// " at line 1 column {n}", n being the column of the last byte of the first
// occurrence of `fragment` in the one-line `body`.
inline std::string position_after(std::string_view body, std::string_view fragment) {
  const auto found = body.find(fragment);
  EXPECT_NE(found, std::string_view::npos) << fragment << " not in " << body;
  return " at line 1 column " + std::to_string(found + fragment.size());
}

template <class T>
void expect_read_failures(std::initializer_list<ReadFailure> cases) {
  for (const ReadFailure& c : cases) {
    auto read = json::from_text<T>(c.body);
    ASSERT_FALSE(read) << c.body;
    EXPECT_EQ(read.error().message, c.message + position_after(c.body, c.at_end_of)) << c.body;
  }
}

}  // namespace tarvik::desktop::auth::testing
