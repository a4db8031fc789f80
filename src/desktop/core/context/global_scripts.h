#pragma once
// The three scripts that give every page the framework's global script
// interface, in the order they run: the framework's own (it defines
// window.__TARVIK_FRAMEWORK__ over the bridge's window.__TARVIK__), then the
// opener's and the window state's, which attach to that object only when it
// exists.

#include <array>
#include <string_view>

namespace tarvik::desktop {

inline constexpr std::string_view framework_global_name = "__TARVIK_FRAMEWORK__";

// Constant texts of the program.
const std::array<std::string_view, 3>& global_scripts();

}  // namespace tarvik::desktop
