#pragma once
// The values fixed when the program was built. Only executables include this
// (they link tarvik_desktop_build_settings); libraries take the values as
// arguments.

#include <string_view>

namespace tarvik::desktop {

struct BuildSettings {
  std::string_view distribution;                // TARVIK_DESKTOP_DISTRIBUTION as configured
  std::string_view employee_control_plane_url;  // the built-in employee endpoint
  std::string_view employee_auth_relay_base_url;  // TARVIK_EMPLOYEE_AUTH_RELAY_BASE_URL as configured
  std::string_view manifest_dir;                // the desktop application's source directory
};

inline constexpr BuildSettings build_settings{TARVIK_BUILD_DISTRIBUTION, TARVIK_BUILD_EMPLOYEE_CONTROL_PLANE_URL,
                                              TARVIK_BUILD_EMPLOYEE_AUTH_RELAY_BASE_URL, TARVIK_BUILD_MANIFEST_DIR};

}  // namespace tarvik::desktop
