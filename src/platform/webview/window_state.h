#pragma once
// The kept geometry and flags of each window, by label, in one JSON file
// under the configuration directory. The size and position are those of the
// window when neither maximized nor full screen, so that leaving either
// state after a restore returns to them.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "base/result.h"
#include "json/json.h"

namespace tarvik::webview {

inline constexpr std::string_view window_state_file_name = "window-state.json";

struct SavedWindow {
  int width = 0;
  int height = 0;
  std::optional<int> x;
  std::optional<int> y;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;

  static json::RecordSchema json_schema();
  bool operator==(const SavedWindow&) const = default;
};

using SavedWindows = std::map<std::string, SavedWindow>;

// A missing file is an empty map; an unreadable or malformed one is an error
// (the caller then starts from the window's own settings).
Result<SavedWindows> load_saved_windows(const std::filesystem::path& file);

// Replaces this window's entry and keeps the others; creates the directory.
Status store_saved_window(const std::filesystem::path& file, const std::string& label, const SavedWindow& state);

}  // namespace tarvik::webview
