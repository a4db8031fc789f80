#pragma once
// Records read from and written back to JSON text in tests: the round trip
// (a failed read fails the test with the reader's text), whether a text
// reads at all, and a text with one part replaced.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/json.h"

namespace tarvik::test_support {

// `text` read as a T and written again; empty, with a test failure, when
// the read fails.
template <class T>
std::string round_trip(const std::string& text) {
  auto read = json::from_text<T>(text);
  EXPECT_TRUE(read) << text << ": " << (read ? "" : read.error().message);
  return read ? json::to_string(*read) : std::string();
}

template <class T>
bool reads(const std::string& text) {
  return json::from_text<T>(text).has_value();
}

// `from` with the first occurrence of `what` replaced by `with`.
inline std::string replaced(std::string from, std::string_view what, std::string_view with) {
  const auto at = from.find(what);
  EXPECT_NE(at, std::string::npos) << what;
  if (at != std::string::npos) from.replace(at, what.size(), with);
  return from;
}

}  // namespace tarvik::test_support
