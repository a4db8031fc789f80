/*
 * Maps the distribution setting to its enum value and back; the names written here parse to the
 * same value again.
 */
#include "base/distribution.h"

#include <fmt/format.h>

#include "base/text.h"

namespace tarvik {

Result<DesktopDistribution> parse_desktop_distribution(std::string_view setting) {
  const std::string_view value = trim_ascii_whitespace(setting);
  if (value.empty() || value == "local-dev") return DesktopDistribution::local_dev;
  if (value == "employee") return DesktopDistribution::employee;
  // Matching is case-sensitive, so "Employee" ends here; the message quotes the setting as
  // trimmed.
  return make_error(fmt::format(
      "TARVIK_DESKTOP_DISTRIBUTION must be 'local-dev' or 'employee': unsupported desktop distribution '{}'",
      value));
}

std::string_view distribution_name(DesktopDistribution distribution) {
  return distribution == DesktopDistribution::employee ? "employee" : "local-dev";
}

}  // namespace tarvik
