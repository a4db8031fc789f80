/*
 * Splits framework command names and words the bridge's two refusals.
 */
#include "platform/webview/calls.h"

#include <fmt/format.h>

namespace tarvik::webview {

// Both parts are views into `name`, whose text must outlive them.
std::optional<FrameworkOperation> framework_operation(std::string_view name) {
  if (!name.starts_with(framework_prefix)) return std::nullopt;
  std::string_view rest = name.substr(framework_prefix.size());
  // The first slash divides: "plugin:a/b/c" gives facility "a" and operation "b/c".
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return FrameworkOperation{{}, rest};
  return FrameworkOperation{rest.substr(0, slash), rest.substr(slash + 1)};
}

std::string not_allowed_text(std::string_view name) { return fmt::format("Command {} not allowed by ACL", name); }

std::string not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

}  // namespace tarvik::webview
