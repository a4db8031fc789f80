#include "base/result.h"

#include <gtest/gtest.h>

#include <memory>

namespace tarvik {
namespace {

Result<int> half(int n) {
  if (n % 2 != 0) return make_error("odd");
  return n / 2;
}

Result<int> quarter(int n) {
  const int h = TRY(half(n));
  return TRY(half(h));
}

Status check_even(int n) {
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

}  // namespace
}  // namespace tarvik
