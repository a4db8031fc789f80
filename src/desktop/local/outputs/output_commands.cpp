#include "desktop/local/outputs/output_commands.h"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/text.h"
#include "desktop/core/control_plane/call.h"
#include "desktop/local/outputs/artifact_commands.h"
#include "desktop/local/outputs/workspace_files.h"
#include "json/json.h"
#include "platform/runtime.h"
#include "platform/whatwg_url.h"

namespace tarvik::desktop::local::outputs {

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using OptionalText = std::optional<std::string>;

// Compared with the trimmed path exactly, letter case included; a path that does not start with it
// is looked up in the workspace.
constexpr std::string_view remote_artifact_prefix = "gs://";
constexpr std::chrono::seconds artifact_content_timeout = 60s;
// Where the program has no desktop, nothing can be opened or shown.
constexpr std::string_view no_desktop_text = "there is no desktop to open it on";

// The control plane's answer to a content request; `data_url` is passed on
// unchecked.
struct RemoteArtifactContentResponse {
  std::string data_url;

  static json::RecordSchema json_schema() {
    return json::record<RemoteArtifactContentResponse>("RemoteArtifactContentResponse")
        .field("data_url", &RemoteArtifactContentResponse::data_url);
  }
};

// Only the status and JSON texts are particular to this call; a failure to reach the control plane
// uses the shared wording.
ReplyPolicy artifact_content_policy() {
  return {.texts = {
              .contact = shared_failure_texts.contact,
              .status = "control-plane read artifact content failed ({status}): {detail}",
              .json = "invalid control-plane artifact content response: {error}",
          }};
}

// The control plane's data URL, as the reply's JSON string.
Result<json::RawValue> read_remote_artifact_data_url(AppState& state, std::string_view uri) {
  // The artifact's address travels as the `uri` query parameter, not as part of the path.
  const ControlPlaneRequest request{
      .path = control_plane_path("/v1/artifacts/content"),
      .query = {{"uri", std::string(uri)}},
      .timeout = artifact_content_timeout,
      .label = "read artifact content",
      .policy = artifact_content_policy(),
  };
  const RemoteArtifactContentResponse reply = TRY(call_record<RemoteArtifactContentResponse>(state, request));
  // RawValue must hold JSON text, so the data URL is written as a quoted and escaped string
  // instead of being put in bare.
  return json::RawValue{json::to_string(reply.data_url)};
}

// Runs file work on the blocking pool and waits for it.
template <class T, class Work>
Result<T> on_blocking_pool(Work work) {
  // Keeps the work's own Result apart from join()'s, so a task that did not complete is not
  // mistaken for work that returned an error.
  struct Outcome {
    Result<T> value;
  };
  // The task's lambda is not mutable, so `work` is called as const and cannot move out of its
  // captures. As join() waits for the task, `work` may refer to the caller's locals.
  auto joined = platform::spawn_blocking([work = std::move(work)] { return Outcome{work()}; }).join();
  if (!joined) return make_error(joined.error().message);
  return std::move(joined->value);
}

// Expects text that is already trimmed, so a path of blanks alone is refused too.
Status require_path(std::string_view trimmed) {
  if (trimmed.empty()) return make_error("Path must not be empty");
  return ok();
}

// A workspace file as a data URL; `mime_type` none: by its extension.
Result<json::RawValue> workspace_data_url(const AppState& state, std::string_view trimmed, OptionalText mime_type,
                                          MimeFallback fallback, std::string_view read_failure) {
  // Resolved before the type is chosen, since without a given type the resolved file's extension
  // decides it.
  fs::path file = TRY(resolve_workspace_image_path(state.output_dir(), trimmed));
  std::string type = mime_type ? std::move(*mime_type) : mime_type_for_path(file, fallback);
  // The captures are owned values; `read_failure` arrives as a view and is copied into a string
  // for the task.
  return on_blocking_pool<json::RawValue>([root = state.output_dir(), file = std::move(file), type = std::move(type),
                                           read_failure = std::string(read_failure)]() -> Result<json::RawValue> {
    const std::string bytes = TRY(read_workspace_file(root, file, read_failure));
    return data_url_reply(type, bytes);
  });
}

Result<json::RawValue> read_workspace_image(const CommandContext& context, std::string path) {
  // `trimmed` is a view into `path`, so `path` must not be moved or changed while the view is in
  // use. The other handlers that trim depend on the same rule.
  const std::string_view trimmed = trim_whitespace(path);
  TRY(require_path(trimmed));
  if (trimmed.starts_with(remote_artifact_prefix)) return read_remote_artifact_data_url(context.state, trimmed);
  return workspace_data_url(context.state, trimmed, std::nullopt, MimeFallback::image_png, "Failed to read image");
}

Result<json::RawValue> read_document_asset(const CommandContext& context, std::string path, OptionalText mime_type) {
  const std::string_view trimmed = trim_whitespace(path);
  TRY(require_path(trimmed));
  // The caller's `mime_type` plays no part for a remote asset: the control plane's data URL is
  // returned as it came.
  if (trimmed.starts_with(remote_artifact_prefix)) return read_remote_artifact_data_url(context.state, trimmed);
  // A blank type counts as none: "  " leaves the choice to the file's extension, while " text/css
  // " is used as "text/css".
  OptionalText chosen;
  if (mime_type && !trim_whitespace(*mime_type).empty()) chosen = std::string(trim_whitespace(*mime_type));
  return workspace_data_url(context.state, trimmed, std::move(chosen), MimeFallback::octet_stream,
                            "Failed to read document asset");
}

// The name the save dialog starts from.
std::string suggested_image_name(const OptionalText& default_name, const fs::path& file) {
  if (default_name) {
    std::string safe = safe_download_filename(trim_whitespace(*default_name));
    // A default name with nothing left after cleaning falls through to the file's own name.
    if (!safe.empty()) return safe;
  }
  const std::string own_name = file.filename().string();
  if (is_valid_utf8(own_name)) return safe_download_filename(own_name);
  // Reached only when the file's own name is not valid UTF-8 and no usable default was given.
  return "generated-image.png";
}

// Returns the saved path, or none when the user cancels the dialog; a cancelled save is not an
// error.
Result<OptionalText> download_image_artifact(const CommandContext& context, std::string path,
                                             OptionalText default_name) {
  const std::string_view trimmed = trim_whitespace(path);
  TRY(require_path(trimmed));
  const fs::path file = TRY(resolve_workspace_image_path(context.state.output_dir(), trimmed));
  // Read before the dialog opens, so a failed read shows none.
  const std::string bytes = TRY(on_blocking_pool<std::string>([root = context.state.output_dir(), file] {
    return read_workspace_file(root, file, "Failed to read image artifact");
  }));
  const std::shared_ptr<platform::FileDialogs> dialogs = context.state.file_dialogs();
  if (!dialogs) return make_error("file dialogs are not available without the application window");
  // Taken without its dot and in lower case: "photo.JPG" gives the filter "*.jpg", and a file
  // without an extension gives "*.png".
  const std::string extension = ascii_lowercase(path_extension(file).value_or("png"));
  const platform::SaveFileDialog dialog{
      .title = "Save Image",
      .suggested_name = suggested_image_name(default_name, file),
      .filter = platform::FileFilter{"Image", {"*." + extension}},
  };
  const std::optional<fs::path> chosen = TRY(dialogs->save_file(dialog));
  if (!chosen) return OptionalText();
  // `bytes` is captured by reference to spare a copy of the image; this holds because
  // on_blocking_pool does not return before the task is done.
  TRY(on_blocking_pool<void>([target = *chosen, &bytes]() -> Status {
    if (Status saved = save_whole_file(target, bytes); !saved)
      return make_error("Failed to save image artifact: " + saved.error().message);
    return ok();
  }));
  // The text is for the caller to show: where the path is not valid UTF-8 it differs from the path
  // the file was saved under.
  return OptionalText(utf8_lossy(chosen->string()));
}

Status open_url(const CommandContext& context, std::string_view url) {
  if (context.opener == nullptr) return make_error(std::string(no_desktop_text));
  return context.opener->open_url(url);
}

// Some mail applications attach the local file an "attach" or "attachment"
// parameter names, so a link could send the user's files away: such a link
// is refused whole. The key is read as the applications read it: decoded,
// blanks trimmed, in any letter case.
Status refuse_attachments(const platform::whatwg::Url& url) {
  // A link without a query has no parameters to refuse.
  if (!url.query()) return ok();
  // Decoding comes before the comparison, so a disguised key is still caught: "%41ttach" decodes
  // to "Attach" and is lowered to "attach". One such key refuses the link, whatever its other
  // parameters are.
  for (const auto& [key, value] : platform::whatwg::form_urldecode(*url.query())) {
    const std::string name = ascii_lowercase(trim_whitespace(key));
    if (name == "attach" || name == "attachment")
      return make_error(fmt::format("Unsupported mail URL parameter '{}'", cut_for_text(key)));
  }
  return ok();
}

// The steps depend on their order: the scheme and the parameters can be checked only on a parsed
// URL, and nothing reaches the opener before both have passed.
Status open_mailto_url(const CommandContext& context, std::string url) {
  const std::string_view trimmed = trim_whitespace(url);
  if (trimmed.empty()) return make_error("Mail URL must not be empty");
  auto parsed = platform::whatwg::Url::parse(trimmed);
  if (!parsed) return make_error("invalid mail URL: " + parsed.error().message);
  // The parser lowers the scheme, so "MAILTO:" passes this test as well.
  if (parsed->scheme() != "mailto")
    return make_error(fmt::format("Unsupported mail URL scheme '{}'", cut_for_text(parsed->scheme())));
  TRY(refuse_attachments(*parsed));
  // The opener gets the parsed URL written out again, not the caller's text, so what is opened is
  // what was checked.
  if (Status opened = open_url(context, parsed->href()); !opened)
    return make_error("failed to open mail app: " + opened.error().message);
  return ok();
}

// A target that parsed as a URL of another scheme, such as "file:", ends here with an error and is
// not tried as a workspace path.
Status open_export_url(const CommandContext& context, const platform::whatwg::Url& url) {
  if (url.scheme() != "http" && url.scheme() != "https")
    return make_error(fmt::format("Unsupported export URL scheme '{}'", cut_for_text(url.scheme())));
  if (Status opened = open_url(context, url.href()); !opened)
    return make_error("failed to open export URL: " + opened.error().message);
  return ok();
}

// A local export target, found in the workspace as the readers find paths.
Status open_export_file(const CommandContext& context, std::string_view trimmed) {
  WorkspaceLookup lookup = look_up_in_workspace(context.state.output_dir(), trimmed);
  // Two failures are told apart: a path that leads out of the workspace, and one for which no file
  // was found.
  if (!lookup.found) {
    if (lookup.outside) return make_error("Path is outside the workspace");
    return make_error(fmt::format("Export target does not exist: {}", cut_for_text(trimmed)));
  }
  // A reference into `lookup`, which must therefore live until the file has been opened or
  // revealed.
  const fs::path& file = *lookup.found;
  platform::Opener* opener = context.opener;
  // Checked after the lookup, so a wrong path is reported as such even where there is no desktop.
  if (opener == nullptr) return make_error(std::string(no_desktop_text));
  if (is_html_file(file)) {
    if (Status opened = opener->open_path(file); !opened)
      return make_error(fmt::format("failed to open export file '{}': {}", file.string(), opened.error().message));
    return ok();
  }
  if (Status revealed = opener->reveal(file); !revealed)
    return make_error(
        fmt::format("failed to reveal export file '{}' in file manager: {}", file.string(), revealed.error().message));
  return ok();
}

Status open_document_export_target(const CommandContext& context, std::string target) {
  const std::string_view trimmed = trim_whitespace(target);
  if (trimmed.empty()) return make_error("Export target must not be empty");
  if (auto url = platform::whatwg::Url::parse(trimmed)) return open_export_url(context, *url);
  return open_export_file(context, trimmed);
}

}  // namespace

// Each `arg` gives the key the front end sends, in the order of the handler's parameters after the
// context; "mimeType", for example, fills `mime_type`.
CommandFamily output_family() {
  using enum DispatchMode;
  std::vector<CommandEntry> entries;
  add_entries(entries, artifact_table());
  entries.push_back(command("read_workspace_image", async, &read_workspace_image, arg<std::string>("path")));
  entries.push_back(command("read_document_asset", async, &read_document_asset, arg<std::string>("path"),
                            arg<OptionalText>("mimeType")));
  entries.push_back(command("download_image_artifact", async, &download_image_artifact, arg<std::string>("path"),
                            arg<OptionalText>("defaultName")));
  entries.push_back(command("open_mailto_url", async, &open_mailto_url, arg<std::string>("url")));
  entries.push_back(
      command("open_document_export_target", async, &open_document_export_target, arg<std::string>("target")));
  // Only the entries are given, with no state set up, since these handlers work from the context
  // alone.
  return {std::move(entries)};
}

}  // namespace tarvik::desktop::local::outputs
