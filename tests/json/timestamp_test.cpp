/*
 * Checks that timestamps are read from JSON strings at any offset, written back in UTC, and
 * refused with exact messages.
 */
#include "json/timestamp.h"

#include <gtest/gtest.h>

#include "json/json.h"
#include "test_types.h"

namespace tarvik::json::testing {
namespace {

TEST(TimestampCodec, ReadsAnyOffsetAndWritesUtc) {
  // 02:30 less the +02:30 offset is midnight UTC, and .25 comes back padded to three digits.
  auto read = from_text<Timestamp>(R"("2030-01-01T02:30:00.25+02:30")");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(to_string(*read), R"("2030-01-01T00:00:00.250Z")");
  EXPECT_EQ(*from_value<Timestamp>(Value("2030-01-01T00:00:00Z")), *parse_rfc3339("2030-01-01T00:00:00Z"));
}

TEST(TimestampCodec, RefusesOtherTexts) {
  // Column 23 is the string's closing quote; the from_value failures below carry no position.
  EXPECT_EQ(failure(from_text<std::vector<Timestamp>>(R"(["2030-13-01T00:00:00Z"])")),
            "invalid value: string \"2030-13-01T00:00:00Z\", expected an RFC 3339 date-time at line 1 column 23");
  EXPECT_EQ(failure(from_value<Timestamp>(Value("2030-01-01"))),
            "invalid value: string \"2030-01-01\", expected an RFC 3339 date-time");
  EXPECT_EQ(failure(from_value<Timestamp>(Value(5))), "invalid type: integer `5`, expected a string");
}

}  // namespace
}  // namespace tarvik::json::testing
