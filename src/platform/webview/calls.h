#pragma once
// How the bridge tells the two kinds of calls apart, and the texts it
// rejects with.
//
// A call whose name begins "plugin:" addresses a framework operation,
// written "plugin:<facility>/<operation>" ("plugin:window/minimize",
// "plugin:opener/open_url"); every other name is an application command and
// goes to the application's handler unchecked. Framework operations are
// first put to the admission callback with their full name.

#include <optional>
#include <string>
#include <string_view>

namespace tarvik::webview {

inline constexpr std::string_view framework_prefix = "plugin:";

struct FrameworkOperation {
  std::string_view facility;
  std::string_view operation;
};

// The facility and operation of a framework name, or none for an application
// command. A framework name without "/" has an empty facility.
std::optional<FrameworkOperation> framework_operation(std::string_view name);

std::string not_allowed_text(std::string_view name);  // "Command {} not allowed by ACL"
std::string not_found_text(std::string_view name);    // "Command {} not found"

}  // namespace tarvik::webview
