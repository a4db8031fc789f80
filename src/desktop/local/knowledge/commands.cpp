/*
 * Serves the knowledge document commands: listing and archiving are table rows for control plane
 * calls, while picking and uploading are written by hand. The pick and the upload are separate
 * calls joined by the shared TrustedPaths state: the pick marks a path as trusted, and the upload
 * takes that trust using the path in its request. An upload then runs in a fixed order: size
 * check, text extraction, check of the extracted text, POST, reading the reply. The first step
 * that fails ends it with its error. What is sent is the extracted text, not the file's own bytes.
 */
#include "desktop/local/knowledge/commands.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/text.h"
#include "desktop/local/document_text/document.h"
#include "desktop/core/trusted_paths/trusted_paths.h"
#include "platform/files.h"
#include "platform/runtime.h"

namespace tarvik::desktop::local::knowledge {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::HttpMethod;

namespace {

constexpr std::chrono::seconds list_and_archive_timeout = 30s;
constexpr std::chrono::seconds upload_timeout = 75s;
constexpr std::string_view documents_path = "/v1/admin/knowledge/documents";
constexpr std::string_view upload_label = "upload knowledge document";

// The size of the file `path` names, links followed, within the limit.
Result<std::uint64_t> checked_size(const fs::path& path) {
  struct stat st = {};
  if (::stat(path.c_str(), &st) != 0)
    return make_error(fmt::format("failed to read file info: {}", platform::errno_text(errno)));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // A file of exactly the maximum passes; one byte more is refused.
  if (size > document_text::max_document_bytes)
    return make_error(fmt::format("File is {} bytes; maximum is {} bytes.", size, document_text::max_document_bytes));
  return size;
}

// Keeps the extraction's own Result apart from the one join() gives, so a task that failed to run
// and a document that failed to extract can be told apart.
struct Extraction {
  Result<document_text::ExtractedDocument> value;
};

Result<document_text::ExtractedDocument> extract_on_blocking_pool(const fs::path& path,
                                                                  const document_text::ToolEnvironment& tools) {
  // The path and the tools are captured by copy, so the task owns what it reads. The caller waits
  // in join() until the task is done.
  auto joined =
      platform::spawn_blocking([path, tools] { return Extraction{extract_desktop_document_text(path, tools)}; }).join();
  // Only a failure of the task itself gets this prefix; an extraction error is returned below with
  // its own text.
  if (!joined) return make_error(fmt::format("document extraction task failed: {}", joined.error().message));
  return std::move(joined->value);
}

// Any JSON value; an accepted upload whose reply carries no body is null,
// since the document is in and the spent pick cannot be retried.
Result<json::RawValue> read_upload_reply(const ControlPlaneRequest& request, platform::HttpStream& stream) {
  const ControlPlaneReply reply = read_whole_reply(stream);
  // The status comes before the body, so an empty body becomes null only on success; an empty
  // error reply is still a failure.
  if (!reply.is_success()) return status_failure(request, reply);
  // The first test guards the dereference: a reply without a readable body skips this line and
  // goes to decode_json_body.
  if (reply.body && reply.body->empty()) return json::RawValue{"null"};
  auto decoded = decode_json_body<json::RawValue>(reply, request.policy.json_style);
  if (!decoded) return json_failure(request, decoded.error().message);
  return decoded;
}

// The registered handler: it supplies this process's tools, tied to the call's cancellation, and
// leaves the work to the function that takes them as a parameter.
Result<json::RawValue> upload_knowledge_document(const CommandContext& context,
                                                 UploadKnowledgeDocumentRequest request) {
  return upload_knowledge_document_with(context, std::move(request),
                                        document_text::ToolEnvironment::of_this_process(context.cancel));
}

}  // namespace

// The front end's `requestId` argument reaches the control plane as `request_id`, the key in
// ArchiveKnowledgeDocumentBody's schema.
ControlPlaneTable knowledge_table() {
  return {
      control_plane_command<std::vector<KnowledgeDocumentSummary>>({.name = "list_knowledge_documents",
                                                                    .path = documents_path,
                                                                    .timeout = list_and_archive_timeout,
                                                                    .label = "list knowledge documents"}),
      control_plane_command<void, ArchiveKnowledgeDocumentBody>(
          {.name = "archive_knowledge_document",
           .method = HttpMethod::delete_,
           .path = "/v1/admin/knowledge/documents/{documentId}",
           .timeout = list_and_archive_timeout,
           .label = "archive knowledge document"},
          path_arg("documentId"), body_arg<std::string>("reason"), body_arg<std::optional<std::string>>("requestId")),
  };
}

// Ends in an error, in an empty optional when the user cancels, or in the picked file. Cancelling
// is a success and leaves no path trusted.
Result<std::optional<PickedKnowledgeFile>> pick_knowledge_document(const CommandContext& context) {
  const std::shared_ptr<platform::FileDialogs> dialogs = context.state.file_dialogs();
  if (!dialogs) return make_error("file dialogs are not available without the application window");
  const std::vector<platform::FileFilter> filters{
      {"Documents", {"*.pdf", "*.docx", "*.md", "*.markdown", "*.txt"}}};
  const std::optional<fs::path> picked = TRY(dialogs->pick_file(filters, pick_dialog_title));
  if (!picked) return std::optional<PickedKnowledgeFile>();
  // Checked before the path is trusted, so a file that is too large or cannot be read never
  // becomes a trusted pick.
  const std::uint64_t size = TRY(checked_size(*picked));
  std::string filename = picked_file_name(*picked);
  // Nothing is reported when it cannot be trusted: the upload then refuses it.
  context.family<TrustedPaths>().trust_knowledge_pick_path(*picked);
  return std::optional(PickedKnowledgeFile{utf8_lossy(picked->string()), std::move(filename), size});
}

Result<json::RawValue> upload_knowledge_document_with(const CommandContext& context,
                                                      UploadKnowledgeDocumentRequest request,
                                                      const document_text::ToolEnvironment& tools) {
  // Taken first: from here on the pick is spent, whatever happens.
  const fs::path resolved = TRY(context.family<TrustedPaths>().take_trusted_knowledge_pick_path(request.path));
  // Checked again because the file may have changed since the pick; only the failure matters here,
  // the size is dropped.
  TRY(checked_size(resolved));
  document_text::ExtractedDocument document = TRY(extract_on_blocking_pool(resolved, tools));
  // The text needs a check of its own, since a small compressed document can unpack to a much
  // larger text.
  TRY(document_text::check_extracted_text_size(document.text));
  // The file name comes from the path in the request, not from `resolved`. Base64 makes the text a
  // third larger: 300 bytes become 400 characters.
  const UploadKnowledgeDocumentBody body{
      .content_base64 = base64_encode(document.text),
      .content_type = std::string(document.content_type),
      .filename = picked_file_name(request.path),
      .reason = std::move(request.reason),
      .request_id = std::move(request.request_id),
      .tier = std::move(request.tier),
      .title = std::move(request.title),
  };
  // Kept in a variable because it is used twice: to send the call and, in read_upload_reply, to
  // word a failure.
  const ControlPlaneRequest upload{
      .method = HttpMethod::post,
      .path = control_plane_path(documents_path),
      .body = json_body(body),
      .timeout = upload_timeout,
      .label = upload_label,
  };
  auto reply = TRY(send_control_plane_call(context.state, upload, context.cancel));
  return read_upload_reply(upload, reply);
}

namespace {

std::vector<CommandEntry> knowledge_commands() {
  std::vector<CommandEntry> entries;
  add_entries(entries, knowledge_table());
  entries.push_back(command("pick_knowledge_document", DispatchMode::async, &pick_knowledge_document));
  entries.push_back(command("upload_knowledge_document", DispatchMode::async, &upload_knowledge_document,
                            arg<UploadKnowledgeDocumentRequest>("request")));
  return entries;
}

}  // namespace

// Picking and uploading both look up TrustedPaths, so the family makes sure it exists. It runs on
// the monotonic clock, so setting the system time does not change how long a pick stays trusted.
CommandFamily knowledge_family() {
  return {knowledge_commands(),
          [](FamilyStates& families, AppState& state) { families.ensure<TrustedPaths>(state.monotonic_clock()); }};
}

}  // namespace tarvik::desktop::local::knowledge
