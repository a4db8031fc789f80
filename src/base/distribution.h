#pragma once
// The build distribution. The program fixes it when it is built; libraries
// receive it as a value so that one test binary exercises both.

#include <string_view>

#include "base/result.h"

namespace tarvik {

enum class DesktopDistribution { local_dev, employee };

// Reads the build setting: trimmed; empty or "local-dev" is local-dev,
// "employee" is employee, anything else fails with the configure-time texts.
Result<DesktopDistribution> parse_desktop_distribution(std::string_view setting);

std::string_view distribution_name(DesktopDistribution distribution);

}  // namespace tarvik
