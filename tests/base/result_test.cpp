/*
 * Checks how Result and Status carry a value or an error through TRY and through conversion. Small
 * functions chain fallible calls, and TRY either yields the value or returns the error from the
 * enclosing function. DetailedError extends Error with a further field, to show what survives when
 * a failure passes into a Result with the plain Error type and what is kept when the type stays
 * the same.
 */
#include "base/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tarvik {
namespace {

Result<int> half(int n) {
  if (n % 2 != 0) return make_error("odd");
  return n / 2;
}

Result<int> quarter(int n) {
  const int h = TRY(half(n));
  // quarter(8) goes 8, 4, 2. quarter(6) passes the first step with 3 and fails here, since 3 is
  // odd.
  return TRY(half(h));
}

Status check_even(int n) {
  // The half is discarded; only a failure matters, and it crosses from Result<int> to Status.
  TRY(half(n));
  return ok();
}

TEST(Result, TryPropagatesTheFirstError) {
  EXPECT_EQ(*quarter(8), 2);
  ASSERT_FALSE(quarter(6));
  EXPECT_EQ(quarter(6).error().message, "odd");
  EXPECT_TRUE(check_even(4));
  EXPECT_EQ(check_even(3).error().message, "odd");
}

TEST(Result, HoldsMoveOnlyValues) {
  auto make = []() -> Result<std::unique_ptr<int>> { return std::make_unique<int>(7); };
  auto use = [&]() -> Result<int> {
    // A unique_ptr cannot be copied, so TRY has to move the value out of the temporary Result.
    auto p = TRY(make());
    return *p;
  };
  EXPECT_EQ(*use(), 7);
}

TEST(Result, CarriesAStructuredRecord) {
  Result<int> r = Error{"conflict", std::string(R"({"code":"conflict"})")};
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().structured_json, R"({"code":"conflict"})");
}

// A failure that refines Error, as the HTTP and language-model errors do.
struct DetailedError : Error {
  // Not part of Error, so it is lost when the failure is converted to one.
  std::string detail;
};

DetailedError detailed(std::string message, std::optional<ErrorKind> kind, std::optional<int> status = std::nullopt) {
  DetailedError error;
  error.message = std::move(message);
  error.kind = kind;
  error.http_status = status;
  error.detail = "for diagnostics";
  return error;
}

// n when it is positive, else the given failure.
Result<int, DetailedError> positive(int n, const DetailedError& failure) {
  if (n <= 0) return failure;
  return n;
}

TEST(Result, TryFromADerivedErrorKeepsItsErrorPart) {
  const struct {
    int input;
    DetailedError failure;
  } cases[] = {
      {0, detailed("operation timed out", ErrorKind::timeout)},
      {-1, detailed("HTTP 503", ErrorKind::http_status, 503)},
      {-2, detailed("builder error", std::nullopt)},
  };
  for (const auto& c : cases) {
    const auto into_base = [&]() -> Result<std::string> { return std::to_string(TRY(positive(c.input, c.failure))); };
    const auto into_derived = [&]() -> Result<std::string, DetailedError> {
      return std::to_string(TRY(positive(c.input, c.failure)));
    };
    const auto into_status = [&]() -> Status {
      TRY(positive(c.input, c.failure));
      return ok();
    };
    // Copying into an Error keeps only the base part, which is what the conversions below must
    // deliver: message, kind and HTTP status, without detail.
    const Error expected = c.failure;
    EXPECT_EQ(into_base().error(), expected) << c.failure.message;
    EXPECT_EQ(into_status().error(), expected) << c.failure.message;
    EXPECT_EQ(into_derived().error().detail, "for diagnostics") << c.failure.message;
    EXPECT_EQ(static_cast<const Error&>(into_derived().error()), expected) << c.failure.message;
    const Result<int> converted = positive(c.input, c.failure);
    EXPECT_EQ(converted.error(), expected) << c.failure.message;
  }
}

TEST(Result, ValuesPassThroughADerivedErrorsResult) {
  const DetailedError unused = detailed("unused", ErrorKind::connect);
  const auto into_base = [&](int n) -> Result<std::string> { return std::to_string(TRY(positive(n, unused))); };
  EXPECT_EQ(*into_base(3), "3");
  const Result<int> converted = positive(7, unused);
  EXPECT_EQ(*converted, 7);
  const auto moved = []() -> Result<std::unique_ptr<int>, DetailedError> { return std::make_unique<int>(5); };
  // The conversion between error types must move the value too, as the pointer cannot be copied.
  const Result<std::unique_ptr<int>> moved_into_base = moved();
  EXPECT_EQ(**moved_into_base, 5);
  const Status fine = Result<void, DetailedError>();
  EXPECT_TRUE(fine);
  const Status failed = Result<void, DetailedError>(unused);
  EXPECT_EQ(failed.error(), static_cast<const Error&>(unused));
}

TEST(Result, ErrorKindIsNotPartOfTheText) {
  EXPECT_NE(make_error("timed out", ErrorKind::timeout), make_error("timed out"));
  EXPECT_TRUE(make_status_error("HTTP 401", 401).is(ErrorKind::http_status));
  EXPECT_EQ(make_status_error("HTTP 401", 401).http_status, 401);
  // An error made without a kind does not match connect, whatever its text says.
  EXPECT_FALSE(make_error("refused").is(ErrorKind::connect));
}

}  // namespace
}  // namespace tarvik
