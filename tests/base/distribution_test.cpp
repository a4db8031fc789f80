/*
 * Checks that the build setting is trimmed, that blank means local_dev, and that other spellings
 * are refused with an exact message.
 */
#include "base/distribution.h"

#include <gtest/gtest.h>

namespace tarvik {
namespace {

TEST(DesktopDistribution, ReadsTheBuildSetting) {
  struct Case { const char* setting; DesktopDistribution expected; };
  for (const Case& c : {Case{"", DesktopDistribution::local_dev}, Case{"  ", DesktopDistribution::local_dev},
                        Case{"local-dev", DesktopDistribution::local_dev},
                        Case{" employee\n", DesktopDistribution::employee}}) {
    auto parsed = parse_desktop_distribution(c.setting);
    // Stops the test before a failed parse is dereferenced.
    ASSERT_TRUE(parsed) << c.setting;
    EXPECT_EQ(*parsed, c.expected) << c.setting;
  }
}

TEST(DesktopDistribution, RefusesOtherValuesWithBothTexts) {
  // The message quotes 'Employee' without its spaces: trimming comes first, and case is not
  // folded.
  auto parsed = parse_desktop_distribution(" Employee ");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message,
            "TARVIK_DESKTOP_DISTRIBUTION must be 'local-dev' or 'employee': "
            "unsupported desktop distribution 'Employee'");
}

}  // namespace
}  // namespace tarvik
