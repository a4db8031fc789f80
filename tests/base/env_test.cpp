/*
 * Tests the environment readers by setting one variable per case through ScopedEnv. env_raw()
 * returns the bytes as they are, env_setting() trims them and drops blank or malformed UTF-8, and
 * env_flag() reduces them to a bool.
 */
#include "base/env.h"

#include <gtest/gtest.h>

#include <string>

#include "support/scoped_env.h"

namespace tarvik {
namespace {

using test_support::ScopedEnv;

constexpr const char* variable = "TARVIK_BASE_ENV_TEST";

// U+00A0 and U+3000 are trimmed as white space, but the zero-width U+200B is not. The bytes c0 b1
// are an overlong form of "1" and must not count as it.
TEST(EnvFlag, TrueOnlyForTheFourWordsInAnyCaseAndSpacing) {
  struct Case { const char* value; bool expected; };
  for (const Case& c : {
           Case{"1", true}, Case{"on", true}, Case{"yes", true}, Case{"true", true},
           Case{"TRUE", true}, Case{"Yes", true}, Case{"oN", true}, Case{" \ttrue\n", true},
           Case{"\u00a0on\u3000", true},
           Case{"0", false}, Case{"off", false}, Case{"no", false}, Case{"false", false},
           Case{"", false}, Case{"  ", false}, Case{"2", false}, Case{"01", false}, Case{"y", false},
           Case{"t", false}, Case{"yess", false}, Case{"o n", false}, Case{"true1", false},
           Case{"\u200btrue", false}, Case{"on\xff", false}, Case{"\xc0\xb1", false},
       }) {
    ScopedEnv env(variable, c.value);
    EXPECT_EQ(env_flag(variable), c.expected) << testing::PrintToString(std::string(c.value));
  }
  // nullopt unsets the variable, a state apart from the empty value in the table.
  ScopedEnv unset(variable, std::nullopt);
  EXPECT_FALSE(env_flag(variable));
}

// The bytes ed a0 80 would encode the surrogate U+D800, which is not valid UTF-8, so the whole
// value counts as unset.
TEST(EnvSetting, TrimsAndTreatsBlankOrBrokenAsUnset) {
  struct Case { const char* value; std::optional<std::string> expected; };
  for (const Case& c : {
           Case{"value", "value"}, Case{"  two words \t\n", "two words"},
           Case{"\u2003\u00e9t\u00e9\u2003", "\u00e9t\u00e9"}, Case{"MiXeD", "MiXeD"},
           Case{"", std::nullopt}, Case{" \t\n", std::nullopt}, Case{"\u00a0\u3000", std::nullopt},
           Case{" caf\xe9 ", std::nullopt}, Case{"\xed\xa0\x80", std::nullopt},
       }) {
    ScopedEnv env(variable, c.value);
    EXPECT_EQ(env_setting(variable), c.expected) << testing::PrintToString(std::string(c.value));
  }
  ScopedEnv unset(variable, std::nullopt);
  EXPECT_EQ(env_setting(variable), std::nullopt);
}

TEST(EnvRaw, ReturnsTheValueUnchanged) {
  // An empty value comes back as an empty string, not as nullopt.
  for (const char* value : {"", "  padded \n", "caf\xe9", "x"}) {
    ScopedEnv env(variable, value);
    EXPECT_EQ(env_raw(variable), value) << testing::PrintToString(std::string(value));
  }
  ScopedEnv unset(variable, std::nullopt);
  EXPECT_EQ(env_raw(variable), std::nullopt);
}

TEST(EnvRaw, ReadsTheVariableWithExactlyThatName) {
  ScopedEnv env(variable, "set");
  EXPECT_EQ(env_raw(std::string(variable) + "_OTHER"), std::nullopt);
  // Passed on as a C string, this name would end at the NUL and find the variable.
  EXPECT_EQ(env_raw(std::string(variable) + '\0' + "_OTHER"), std::nullopt);
  // The view covers only "TARVIK_BAS", but its memory runs on with the full name, so its length
  // must be respected.
  EXPECT_EQ(env_raw(std::string_view(variable, 10)), std::nullopt);
}

}  // namespace
}  // namespace tarvik
