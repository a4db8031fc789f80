#pragma once
// The composer's Google Drive picker (local-dev only): the user's Drive
// items matching a search text, straight from Google's Drive API with a
// short-lived token the control plane hands out through the Google
// connector. Without a connected Drive the command does not fail: it answers
// an empty list and the reason, so that the page can send the user to
// Connections. Nothing is cached: every call loads the status and a token.
//
//   chat_list_google_drive_items   `query` (optional): ChatGoogleDriveListResult

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/core/app/router.h"
#include "desktop/connectors/google/connector/records.h"
#include "json/json.h"

namespace tarvik::desktop::chat::resources {

inline constexpr std::string_view drive_files_url = "https://www.googleapis.com/drive/v3/files";
inline constexpr std::chrono::seconds drive_list_timeout{60};
inline constexpr std::string_view drive_blocked_reason = "Open Connections and connect or reconnect Google Drive.";
inline constexpr std::string_view drive_folder_mime_type = "application/vnd.google-apps.folder";

// One item of Google's files list.
struct GoogleDriveFileRecord {
  std::string id;
  std::string name;
  std::string mime_type;
  std::optional<std::string> web_view_link;
  std::optional<std::string> modified_time;

  static json::RecordSchema json_schema();
};

// Google's reply; "files" is empty when absent.
struct GoogleDriveListResponse {
  std::vector<GoogleDriveFileRecord> files;

  static json::RecordSchema json_schema();
};

// One item for the page; all six keys always written.
struct ChatGoogleDriveItem {
  std::string id;
  std::string name;
  std::string mime_type;
  std::string web_url;
  std::optional<std::string> modified_time;
  bool is_folder = false;

  bool operator==(const ChatGoogleDriveItem&) const = default;
  static json::RecordSchema json_schema();
};

// The answer; blocked: no items, the product "drive" and the reason.
struct ChatGoogleDriveListResult {
  std::vector<ChatGoogleDriveItem> items;
  std::optional<connectors::google::GoogleConnectionProduct> blocked_product;
  std::optional<std::string> blocked_reason;

  static json::RecordSchema json_schema();
};

// "trashed = false", and for a search text (trimmed; backslashes doubled,
// then each apostrophe escaped with a backslash) " and name contains '{}'".
std::string build_drive_search_query(const std::optional<std::string>& query);

// Google's link when it is not blank (as given), else the web address of
// the kind of item: folder, Docs, Sheets, Slides or any other file.
std::string drive_web_url_for_item(std::string_view file_id, const std::optional<std::string>& web_view_link,
                                   std::string_view mime_type);

Result<ChatGoogleDriveListResult> list_google_drive_items(const CommandContext& context,
                                                          std::optional<std::string> query);

}  // namespace tarvik::desktop::chat::resources
