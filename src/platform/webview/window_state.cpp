/*
 * Loads and saves the state of windows as one JSON object keyed by window label. A save reads the
 * whole map, changes one entry and writes everything back, so the entries of other windows pass
 * through the load function first. Both directions go by the schema of the record, so its field
 * names are the keys in the file.
 */
#include "platform/webview/window_state.h"

#include <system_error>

#include "platform/files.h"

namespace tarvik::webview {

json::RecordSchema SavedWindow::json_schema() {
  return json::record<SavedWindow>("SavedWindow")
      .field("width", &SavedWindow::width)
      .field("height", &SavedWindow::height)
      .field("x", &SavedWindow::x)
      .field("y", &SavedWindow::y)
      .field("maximized", &SavedWindow::maximized, json::defaulted)
      .field("visible", &SavedWindow::visible, json::defaulted)
      .field("decorated", &SavedWindow::decorated, json::defaulted)
      .field("fullscreen", &SavedWindow::fullscreen, json::defaulted);
}

Result<SavedWindows> load_saved_windows(const std::filesystem::path& file) {
  std::error_code ec;
  // With an error_code, a failed check returns false instead of throwing.
  if (!std::filesystem::exists(file, ec)) return SavedWindows{};
  const std::string text = TRY(platform::read_file(file));
  return json::from_text<SavedWindows>(text);
}

Status store_saved_window(const std::filesystem::path& file, const std::string& label, const SavedWindow& state) {
  // A damaged file is replaced rather than blocking every later save.
  Result<SavedWindows> kept = load_saved_windows(file);
  SavedWindows windows = kept ? std::move(kept).value() : SavedWindows{};
  // Adds the label if it is new, otherwise overwrites the whole entry.
  windows[label] = state;
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return make_error("failed to create the window state directory: " + ec.message());
  return platform::write_file_atomic(file, json::to_string_pretty(windows));
}

}  // namespace tarvik::webview
