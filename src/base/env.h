#pragma once
// Readers of environment settings. Every call reads the environment afresh;
// like getenv, they must not race with setenv or unsetenv in another thread.

#include <optional>
#include <string>
#include <string_view>

namespace tarvik {

// The value exactly as set; set-but-empty is an empty string, unset is nullopt.
std::optional<std::string> env_raw(std::string_view name);

// The value trimmed with trim_whitespace; nullopt when unset, empty, blank or
// not valid UTF-8.
std::optional<std::string> env_setting(std::string_view name);

// True when the trimmed, ASCII-lower-cased value is "1", "on", "yes" or "true".
bool env_flag(std::string_view name);

}  // namespace tarvik
