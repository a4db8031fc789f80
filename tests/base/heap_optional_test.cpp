/*
 * Tests HeapOptional as a stand-alone value type: deep copies, moves that empty the source,
 * assignments, comparisons and access to none. The first test runs a table of steps on a fresh
 * pair of boxes and compares both afterwards, so a change that leaks into the other box is caught.
 */
#include "base/heap_optional.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace tarvik {
namespace {

using Box = HeapOptional<std::string>;

// A large value costs its holder one pointer.
static_assert(sizeof(HeapOptional<std::array<char, 4096>>) == sizeof(void*));

// Turns a box into a std::optional, so that the checks on the steps do not rely on the box's own
// equality.
std::optional<std::string> contents(const Box& box) {
  if (!box.has_value()) return std::nullopt;
  return *box;
}

// Each step starts from `a` holding "first" and `b` holding none.
struct Step {
  const char* what;
  std::function<void(Box& a, Box& b)> run;
  // The contents expected after the step, nullopt for none.
  std::optional<std::string> a;
  std::optional<std::string> b;
};

TEST(HeapOptional, CopiesAreDeepMovesLeaveNoneAndAssignmentsReplace) {
  // Changing one box after a copy exposes shared storage: in the first step b becomes "first!"
  // while a must stay "first". A moved-from box holds none, unlike a std::optional, which keeps a
  // moved-from value. emplace() without arguments makes an empty string, which is not none.
  const Step steps[] = {
      {"a copy is its own value", [](Box& a, Box& b) { b = a; b->append("!"); }, "first", "first!"},
      {"a copy-made box is its own value",
       [](Box& a, Box& b) {
         Box copy(a);
         a->append("?");
         b = std::move(copy);
       },
       "first?", "first"},
      {"a copy over a value replaces it and stays apart",
       [](Box& a, Box& b) {
         b = std::string("other");
         b = a;
         a->append("?");
       },
       "first?", "first"},
      {"a copy of none empties", [](Box& a, Box& b) { a = b; }, std::nullopt, std::nullopt},
      {"a copy of itself keeps it", [](Box& a, Box&) { a = std::as_const(a); }, "first", std::nullopt},
      {"a move leaves none", [](Box& a, Box& b) { b = std::move(a); }, std::nullopt, "first"},
      {"a move-made box leaves none", [](Box& a, Box& b) { b.emplace(*Box(std::move(a))); }, std::nullopt, "first"},
      {"an optional with a value", [](Box&, Box& b) { b = std::optional<std::string>("given"); }, "first", "given"},
      {"an optional with a value over a value",
       [](Box& a, Box&) {
         const std::optional<std::string> given("given");
         a = given;
       },
       "given", std::nullopt},
      {"an empty optional", [](Box& a, Box&) { a = std::optional<std::string>(); }, std::nullopt, std::nullopt},
      {"nullopt", [](Box& a, Box&) { a = std::nullopt; }, std::nullopt, std::nullopt},
      {"a value", [](Box&, Box& b) { b = std::string("value"); }, "first", "value"},
      {"reset", [](Box& a, Box&) { a.reset(); }, std::nullopt, std::nullopt},
      {"emplace from arguments", [](Box& a, Box& b) { b.emplace(3, 'x'); a.emplace(); }, "", "xxx"},
      {"a box made from an optional", [](Box&, Box& b) { b = Box(std::optional<std::string>("made")); }, "first",
       "made"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // Made anew for each step, so no step sees what an earlier one left.
    Box a(std::string("first"));
    Box b;
    step.run(a, b);
    EXPECT_EQ(contents(a), step.a);
    EXPECT_EQ(contents(b), step.b);
  }
}

TEST(HeapOptional, EqualityComparesValuesAndNone) {
  struct Comparison {
    Box left;
    // Kept as an optional so that one row can be compared as an optional, as a box and as a bare
    // value.
    std::optional<std::string> right;
    bool equal;
  };
  const Comparison comparisons[] = {
      {Box(), std::nullopt, true},
      {Box(std::string("a")), std::nullopt, false},
      {Box(), "a", false},
      {Box(std::string("a")), "a", true},
      {Box(std::string("a")), "b", false},
  };
  for (const Comparison& c : comparisons) {
    SCOPED_TRACE(c.right.value_or("(none)"));
    EXPECT_EQ(c.left == c.right, c.equal);
    // Also covers construction from an optional: nullopt has to give an empty box.
    EXPECT_EQ(c.left == Box(c.right), c.equal);
    // The operands are swapped to check that equality holds in both directions.
    EXPECT_EQ(Box(c.right) == c.left, c.equal);
    EXPECT_EQ(c.left == std::nullopt, !c.left.has_value());
    // Without a value there is nothing to dereference, so the bare comparison is skipped.
    if (c.right) {
      EXPECT_EQ(c.left == *c.right, c.equal);
      EXPECT_EQ(*c.right == c.left, c.equal);
    }
  }
}

TEST(HeapOptional, ValueOfNoneThrowsAsAnOptionalDoes) {
  // Being const, it also checks that the test for a value and value() work on a const box.
  const Box none;
  EXPECT_FALSE(none);
  EXPECT_THROW((void)none.value(), std::bad_optional_access);
  Box some(std::string("text"));
  // Guards the accesses below, which need a value.
  ASSERT_TRUE(some);
  EXPECT_EQ(some.value(), "text");
  EXPECT_EQ(some->size(), 4u);
}

}  // namespace
}  // namespace tarvik
