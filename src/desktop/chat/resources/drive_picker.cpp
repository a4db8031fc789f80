/*
 * Answers the composer's Drive search in one pass: edition check, connection status, access token,
 * then a single files request to Google whose reply is turned into items for the page. A Drive
 * that is not connected, noticed at the status check or after a failed token request, ends in a
 * normal blocked result, while other failures end as errors. The JSON schemas at the end cover
 * both sides: the keys Google sends and the keys the page reads.
 */
#include "desktop/chat/resources/drive_picker.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "base/text.h"
#include "desktop/chat/resources/attachment_commands.h"
#include "desktop/connectors/shared/http_seams.h"
#include "desktop/core/control_plane/call.h"
#include "desktop/connectors/google/connections/control_plane.h"
#include "platform/http_client.h"

namespace tarvik::desktop::chat::resources {

namespace {

using connectors::google::GoogleConnectionProduct;
using connectors::google::GoogleConnectionsStatus;
using connectors::google::GoogleConnectionTileState;

bool drive_is_connected(const GoogleConnectionsStatus& status) {
  const auto drive = std::find_if(status.products.begin(), status.products.end(),
                                  [](const auto& tile) { return tile.product == GoogleConnectionProduct::drive; });
  // A status without a Drive tile counts as not connected, just like a tile in another state.
  return drive != status.products.end() && drive->state == GoogleConnectionTileState::connected;
}

ChatGoogleDriveListResult blocked_result() {
  return {.items = {}, .blocked_product = GoogleConnectionProduct::drive, .blocked_reason = std::string(drive_blocked_reason)};
}

// Goes over the input once and does not scan what it inserts, so a character can be replaced by
// text that contains it, as when one backslash becomes two.
std::string replaced(std::string_view text, char from, std::string_view to) {
  std::string out;
  for (char c : text) {
    if (c == from)
      out += to;
    else
      out += c;
  }
  return out;
}

// A token, or the blocked result when Drive turns out to be no longer
// connected: a failed token request is often a revoked grant.
Result<std::optional<std::string>> drive_access_token(AppState& state) {
  auto token = connectors::google::google_connector_access_token(state, GoogleConnectionProduct::drive);
  if (token) return std::optional<std::string>(std::move(*token));
  // The status is loaded afresh because the caller's reading came before the token request failed.
  // If Drive still shows as connected, the failure has another cause and the token error is
  // returned; if this load fails too, its own error is returned instead.
  const GoogleConnectionsStatus again = TRY(connectors::google::load_google_connections_status(state));
  if (drive_is_connected(again)) return std::move(token).error();
  return std::optional<std::string>();
}

Result<platform::HttpClient> drive_client() {
  // Setting up the client can throw; the exception is turned into an error result here, so the
  // command reports it like its other failures.
  try {
    return platform::HttpClient(connectors::connector_client_options({.timeout = drive_list_timeout}));
  } catch (const std::exception& e) {
    return make_error(fmt::format("failed to configure HTTP client: {}", e.what()));
  }
}

ChatGoogleDriveItem item_of(GoogleDriveFileRecord file) {
  // The link and the folder flag are worked out before the return, which moves the id and the mime
  // type they read out of the record.
  std::string web_url = drive_web_url_for_item(file.id, file.web_view_link, file.mime_type);
  const bool is_folder = file.mime_type == drive_folder_mime_type;
  return {std::move(file.id), std::move(file.name), std::move(file.mime_type), std::move(web_url),
          std::move(file.modified_time), is_folder};
}

}  // namespace

std::string build_drive_search_query(const std::optional<std::string>& query) {
  const std::string_view text = query ? trim_whitespace(*query) : std::string_view();
  if (text.empty()) return "trashed = false";
  // Backslashes go first: in the other order the backslash put before an apostrophe would itself
  // be doubled, and the apostrophe would end the quoted text early. For example, a\b's becomes
  // a\\b\'s.
  const std::string escaped = replaced(replaced(text, '\\', "\\\\"), '\'', "\\'");
  return fmt::format("trashed = false and name contains '{}'", escaped);
}

std::string drive_web_url_for_item(std::string_view file_id, const std::optional<std::string>& web_view_link,
                                   std::string_view mime_type) {
  if (web_view_link && !trim_whitespace(*web_view_link).empty()) return *web_view_link;
  if (mime_type == drive_folder_mime_type) return fmt::format("https://drive.google.com/drive/folders/{}", file_id);
  if (mime_type == "application/vnd.google-apps.document")
    return fmt::format("https://docs.google.com/document/d/{}/edit", file_id);
  if (mime_type == "application/vnd.google-apps.spreadsheet")
    return fmt::format("https://docs.google.com/spreadsheets/d/{}/edit", file_id);
  if (mime_type == "application/vnd.google-apps.presentation")
    return fmt::format("https://docs.google.com/presentation/d/{}/edit", file_id);
  // Kinds without a branch above, such as a PDF or an image, get Drive's general file view.
  return fmt::format("https://drive.google.com/file/d/{}/view", file_id);
}

Result<ChatGoogleDriveListResult> list_google_drive_items(const CommandContext& context,
                                                          std::optional<std::string> query) {
  // Refused before anything is loaded, so in the employee distribution this command asks for
  // neither a status nor a token.
  if (context.state.distribution() == DesktopDistribution::employee)
    return make_error(std::string(attachment_commands_refused_text));
  if (!drive_is_connected(TRY(connectors::google::load_google_connections_status(context.state)))) return blocked_result();
  const std::optional<std::string> token = TRY(drive_access_token(context.state));
  // Empty means that the token request failed and the second status no longer showed Drive as
  // connected.
  if (!token) return blocked_result();
  const platform::HttpClient client = TRY(drive_client());

  platform::HttpRequest request = platform::HttpRequest::get(std::string(drive_files_url));
  // Asks for one page of at most 25 items, latest change first and then by name. No further page
  // is requested, so a search with 40 matches shows 25 at most. The "fields" list has to name each
  // key GoogleDriveFileRecord reads, since Google leaves out what is not listed.
  request.query({{"q", build_drive_search_query(query)},
                 {"pageSize", "25"},
                 {"fields", "files(id,name,mimeType,webViewLink,modifiedTime)"},
                 {"orderBy", "modifiedTime desc,name_natural"},
                 {"spaces", "drive"}});
  request.bearer_auth(*token);
  auto stream = client.open_stream(request, context.cancel);
  if (!stream) return make_error(fmt::format("failed to contact Google Drive: {}", stream.error().message));
  const ControlPlaneReply reply = read_whole_reply(*stream);
  // Checked before decoding because "files" may be absent: an error body without that key could
  // otherwise pass for an empty list.
  if (!reply.is_success())
    return make_error(
        fmt::format("Google Drive list failed ({}): {}", platform::status_text(reply.status), failure_body_text(reply)));
  auto listed = decode_json_body<GoogleDriveListResponse>(reply, JsonErrorStyle::http_client);
  if (!listed) return make_error(fmt::format("invalid Google Drive response: {}", listed.error().message));

  ChatGoogleDriveListResult result;
  // Google's order is kept, and each record is moved from, so the decoded list is not to be read
  // after this loop.
  for (GoogleDriveFileRecord& file : listed->files) result.items.push_back(item_of(std::move(file)));
  return result;
}

json::RecordSchema GoogleDriveFileRecord::json_schema() {
  using R = GoogleDriveFileRecord;
  // Only "webViewLink" and "modifiedTime" are optional; without a link, drive_web_url_for_item
  // builds one from the id and the mime type.
  return json::record<R>("GoogleDriveFileRecord")
      .field("id", &R::id)
      .field("name", &R::name)
      .field("mimeType", &R::mime_type)
      .field("webViewLink", &R::web_view_link)
      .field("modifiedTime", &R::modified_time);
}

json::RecordSchema GoogleDriveListResponse::json_schema() {
  return json::record<GoogleDriveListResponse>("GoogleDriveListResponse")
      .field("files", &GoogleDriveListResponse::files, json::defaulted);
}

json::RecordSchema ChatGoogleDriveItem::json_schema() {
  using R = ChatGoogleDriveItem;
  return json::record<R>("ChatGoogleDriveItem")
      .field("id", &R::id)
      .field("name", &R::name)
      .field("mime_type", &R::mime_type)
      .field("web_url", &R::web_url)
      .field("modified_time", &R::modified_time, json::null_when_none)
      .field("is_folder", &R::is_folder);
}

json::RecordSchema ChatGoogleDriveListResult::json_schema() {
  using R = ChatGoogleDriveListResult;
  // Both blocked keys are written as null after a successful search, which lets the page tell a
  // search without matches from a Drive that is not connected. They are camelCase while the items
  // use snake case, so the spellings must be kept as they are.
  return json::record<R>("ChatGoogleDriveListResult")
      .field("items", &R::items)
      .field("blockedProduct", &R::blocked_product, json::null_when_none)
      .field("blockedReason", &R::blocked_reason, json::null_when_none);
}

}  // namespace tarvik::desktop::chat::resources
