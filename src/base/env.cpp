/*
 * Reads environment settings in three layers: a raw copy, then validated and trimmed text, then a
 * yes/no reading of that text.
 */
#include "base/env.h"

#include <cstdlib>

#include "base/text.h"

namespace tarvik {

std::optional<std::string> env_raw(std::string_view name) {
  // getenv needs a terminated name; a name with a NUL in it cannot be set.
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  // Copied because a later setenv may invalidate getenv's pointer.
  return std::string(value);
}

std::optional<std::string> env_setting(std::string_view name) {
  const std::optional<std::string> raw = env_raw(name);
  if (!raw || !is_valid_utf8(*raw)) return std::nullopt;
  const std::string_view trimmed = trim_whitespace(*raw);
  if (trimmed.empty()) return std::nullopt;
  // The view points into raw, which dies on return.
  return std::string(trimmed);
}

bool env_flag(std::string_view name) {
  const std::optional<std::string> setting = env_setting(name);
  if (!setting) return false;
  const std::string value = ascii_lowercase(*setting);
  // " Yes " arrives here as "yes" and passes; "2" gives false, just like unset.
  return value == "1" || value == "on" || value == "yes" || value == "true";
}

}  // namespace tarvik
