#include "desktop/chat/resources/attachment_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "desktop/core/trusted_paths/trusted_paths.h"
#include "platform/runtime.h"

namespace tarvik::desktop::chat::resources {

namespace fs = std::filesystem;

namespace {

Status refuse_in_employee(const AppState& state) {
  if (state.distribution() == DesktopDistribution::employee)
    return make_error(std::string(attachment_commands_refused_text));
  return ok();
}

Status check_count(std::size_t count) {
  if (count > max_attachments_per_call)
    return make_error(fmt::format("attach up to {} files at a time", max_attachments_per_call));
  return ok();
}

// In order; a source that is not a regular file is skipped, the first
// failure ends the call (the copies made before it stay).
Result<std::vector<ChatComposerAttachment>> stage_all(const std::vector<fs::path>& sources, const fs::path& output_dir) {
  std::vector<ChatComposerAttachment> staged;
  for (const fs::path& source : sources)
    if (auto attachment = TRY(stage_local_attachment(source, output_dir))) staged.push_back(std::move(*attachment));
  return staged;
}

struct CaptureOutcome {
  Result<ScreenshotCaptureOutcome> value;
};

// The tool runs on the blocking pool for as long as the user takes.
Result<ScreenshotCaptureOutcome> capture_on_blocking_pool(const fs::path& target) {
  auto joined = platform::spawn_blocking([target] { return CaptureOutcome{capture_interactive_screenshot(target)}; }).join();
  if (!joined) return make_error(fmt::format("screenshot capture task failed: {}", joined.error().message));
  return std::move(joined->value);
}

void remove_quietly(const fs::path& path) { ::unlink(path.c_str()); }

}  // namespace

Result<std::vector<ChatComposerAttachment>> pick_local_attachments(const CommandContext& context) {
  TRY(refuse_in_employee(context.state));
  const std::shared_ptr<platform::FileDialogs> dialogs = context.state.file_dialogs();
  if (!dialogs) return make_error("file dialogs are not available without the application window");
  const std::vector<fs::path> picked = TRY(dialogs->pick_files(attachment_picker_title));
  TRY(check_count(picked.size()));
  // Chosen in the platform's own dialog, so no trusted entry is needed.
  return stage_all(picked, context.state.output_dir());
}

Result<std::vector<ChatComposerAttachment>> stage_local_attachments(const CommandContext& context,
                                                                    std::vector<std::string> paths) {
  TRY(refuse_in_employee(context.state));
  const std::vector<std::string> cleaned = clean_attachment_paths(paths);
  TRY(check_count(cleaned.size()));
  // Every path is vouched for before the first copy, so one untrusted path
  // copies nothing; those taken before it are spent.
  std::vector<fs::path> trusted;
  for (const std::string& path : cleaned) trusted.push_back(TRY(context.family<TrustedPaths>().take_trusted_chat_drop_path(path)));
  return stage_all(trusted, context.state.output_dir());
}

Result<std::optional<ChatComposerAttachment>> take_screenshot(const CommandContext& context) {
  TRY(refuse_in_employee(context.state));
  const fs::path target = TRY(chat_screenshot_path(context.state.output_dir()));
  const ScreenshotCaptureOutcome outcome = TRY(capture_on_blocking_pool(target));
  if (outcome == ScreenshotCaptureOutcome::cancelled) {
    remove_quietly(target);
    return std::optional<ChatComposerAttachment>();
  }
  struct stat st = {};
  if (::stat(target.c_str(), &st) != 0)
    return make_error(fmt::format("screenshot capture finished but {} could not be read: {}", target.string(),
                                  std::generic_category().message(errno)));
  if (st.st_size == 0) {
    remove_quietly(target);
    return std::optional<ChatComposerAttachment>();
  }
  ChatComposerAttachment attachment = TRY(screenshot_attachment_from_path(target));
  return std::optional(std::move(attachment));
}

}  // namespace tarvik::desktop::chat::resources
