/*
 * Changes process environment variables inside blocks and checks with env_raw() that each block's
 * end brings back the earlier value or absence.
 */
#include "support/scoped_env.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "base/env.h"

namespace tarvik {
namespace {

using test_support::ScopedEnv;

std::string unique_name(const char* suffix) {
  return "TARVIK_SCOPED_ENV_TEST_" + std::to_string(::getpid()) + "_" + suffix;
}

TEST(ScopedEnv, RestoresValuesAndAbsencesInReverseOrder) {
  const std::string kept = unique_name("KEPT");
  const std::string absent = unique_name("ABSENT");
  const ScopedEnv outer(kept, "before");
  {
    ScopedEnv env;
    // Each name changes twice. Undoing the oldest change first would leave kept unset and absent
    // as "now"; newest first ends at "before" and at absence.
    env.set(kept, std::nullopt).set(absent, "now").set(kept, "twice").set(absent, "");
    EXPECT_EQ(env_raw(kept), "twice");
    EXPECT_EQ(env_raw(absent), "");
  }
  EXPECT_EQ(env_raw(kept), "before");
  EXPECT_EQ(env_raw(absent), std::nullopt);
  {
    const ScopedEnv unset(kept, std::nullopt);
    EXPECT_EQ(env_raw(kept), std::nullopt);
  }
  EXPECT_EQ(env_raw(kept), "before");
}

}  // namespace
}  // namespace tarvik
