#pragma once
// The scripts injected into the top frame at the start of every page.

#include <string>
#include <string_view>

namespace tarvik::webview {

inline constexpr std::string_view message_handler_name = "tarvik";

// Defines window.__TARVIK__. `key` is this window's random call key: only
// the injected bridge knows it, so a frame of another origin that reaches
// the message handler cannot place calls.
std::string bridge_script(std::string_view key);

// Hands links that would open a new window (or are clicked with Ctrl or
// Shift) to "plugin:opener/open_url".
std::string_view opener_script();

// A press on an element marked data-tarvik-drag-region moves the window; a
// double click there toggles maximize.
std::string_view drag_region_script();

}  // namespace tarvik::webview
