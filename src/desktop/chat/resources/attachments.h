#pragma once
// Local files and screenshots staged as chat composer attachments, in
// "<output>/tarvik-assistant/chat-attachments": the directory (private to
// the user, pruned of files more than 7 days old), the cleaning of staged
// names, the staging of one file, and the interactive screenshot. The
// attachment's `path` (and `id`) is relative to "tarvik-assistant"; the
// absolute location is never handed out.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/core/chat_contract/turn.h"

namespace tarvik::desktop::chat::resources {

// The composer's attachment: the same record, kinds and keys as a turn's
// attachment; these operations make the "local_file" and "screenshot" kinds.
using ChatComposerAttachment = chat_contract::ChatTurnCreateAttachment;

inline constexpr std::uint64_t max_attachment_bytes = 52'428'800;  // 50 MB
inline constexpr std::size_t max_attachments_per_call = 10;
inline constexpr std::chrono::seconds attachment_lifetime = std::chrono::hours(24 * 7);

// Creates the staging directory and its missing parents (mode 0700; an
// existing staging directory is narrowed to its owner) and removes the
// regular files in it modified more than attachment_lifetime before `now`;
// folders, links and files it cannot judge stay, and pruning never fails.
// "failed to create {dir}: {reason}".
Result<std::filesystem::path> chat_attachment_dir(const std::filesystem::path& output_dir);
Result<std::filesystem::path> chat_attachment_dir(const std::filesystem::path& output_dir,
                                                  std::chrono::system_clock::time_point now);

// '"', '*', '/', ':', '<', '>', '?', '\\', '|' and control characters as '_',
// white space and then dots trimmed from both ends; "attachment" when
// nothing is left.
std::string sanitize_attachment_filename(std::string_view name);

// Copies a regular file of at most max_attachment_bytes into the staging
// directory as "{uuid}-{cleaned name}" (mode 0600) and describes it; none
// for a source that is not a regular file. `name` keeps the source's own
// name. The metadata read and the copy run on the blocking pool.
Result<std::optional<ChatComposerAttachment>> stage_local_attachment(const std::filesystem::path& source,
                                                                     const std::filesystem::path& output_dir);

// "<staging dir>/chat-screenshot-{UTC %Y%m%d-%H%M%S}-{uuid}.png"; creates no
// file.
Result<std::filesystem::path> chat_screenshot_path(const std::filesystem::path& output_dir);

enum class ScreenshotCaptureOutcome { captured, cancelled };

// Runs "gnome-screenshot -a -f {target}", else "spectacle -r -b -n -o
// {target}", found on the search path, with our environment and standard
// streams, and waits as long as the user takes: exit code 0 is a capture, 1
// a cancellation, anything else a failure.
Result<ScreenshotCaptureOutcome> capture_interactive_screenshot(const std::filesystem::path& target);
Result<ScreenshotCaptureOutcome> capture_interactive_screenshot(const std::filesystem::path& target,
                                                                std::string_view search_path);

// Looks at the path only.
Result<ChatComposerAttachment> screenshot_attachment_from_path(const std::filesystem::path& path);

// Each text trimmed; empty ones dropped, the order kept.
std::vector<std::string> clean_attachment_paths(const std::vector<std::string>& paths);

}  // namespace tarvik::desktop::chat::resources
