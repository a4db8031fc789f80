#pragma once
// The workspace's files as the output commands see them: paths resolved
// inside the workspace only, MIME types by extension, data URLs, and the
// file names offered when saving.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/codec.h"

namespace tarvik::desktop::local::outputs {

// The assistant's own folder inside the workspace, searched second.
inline constexpr std::string_view assistant_subfolder = "tarvik-assistant";

// The most a workspace read takes in: a data URL of more is of no use to a
// page, and would cost the program several times the file's size.
inline constexpr std::uint64_t workspace_read_limit = std::uint64_t{64} << 20;

// Where a path was looked for, and the failure of the last place tried.
struct WorkspaceLookup {
  std::optional<std::filesystem::path> found = std::nullopt;  // canonical, inside the root
  bool outside = false;                                       // the last candidate lies outside, by text or by link
  std::string os_error = {};                                  // else: why it could not be resolved
};

// An absolute `path` is its own candidate; a relative one is looked for
// under the root, then under its assistant folder. A candidate, joined to
// the root and with its dot segments removed, must first lie under the root
// (as held or canonical) by its text alone, so every outside path is refused
// alike, whether it exists or not, and nothing outside is looked at. It is
// then canonicalised (links followed) and taken only when it lies, component
// by component, under the canonical root, so no link leads out either. A
// root that cannot be canonicalised is used as held.
WorkspaceLookup look_up_in_workspace(const std::filesystem::path& root, std::string_view path);

// The readers' resolution of an untrimmed path: "Cannot resolve path: {}"
// or "Path is outside the workspace" for the last candidate.
Result<std::filesystem::path> resolve_workspace_image_path(const std::filesystem::path& root, std::string_view raw);

// The text after the last "." of the last component; none for a component
// without one or whose only "." leads it, or when it is not UTF-8; empty
// for a name ending in ".".
std::optional<std::string> path_extension(const std::filesystem::path& path);

enum class MimeFallback { image_png, octet_stream };

// The type of jpg/jpeg, webp, gif, svg and png files (extension in any
// letter case), else the fallback.
std::string mime_type_for_path(const std::filesystem::path& path, MimeFallback fallback);

// "data:{mime};base64,{bytes in padded standard base64}" as a JSON string,
// written in one buffer: the reply of a large file is not copied again.
json::RawValue data_url_reply(std::string_view mime_type, std::string_view bytes);

// Each character one character: ASCII letters, digits, "-", "." and "_"
// kept, ASCII blanks "_", anything else "-"; then leading and trailing "-",
// "." and "_" removed. Possibly empty.
std::string safe_download_filename(std::string_view name);

// An "htm" or "html" extension, ASCII letters in any case.
bool is_html_file(const std::filesystem::path& path);

// The whole of `file`, a path resolve_workspace_image_path gave for `root`,
// opened beneath the canonical root without following any link, so a link
// swapped in since the lookup leads nowhere: what is read is judged by the
// open descriptor, never by the name. It is opened without waiting, so a
// FIFO or a device never stalls the open, and read only when it is a
// regular file: a directory fails with the system's "Is a directory",
// anything else with "{read_failure}: not a regular file". A file with a
// second hard link may be one outside the workspace and is refused with
// "Path is outside the workspace". A file above workspace_read_limit fails
// with "{read_failure}: file is {size} bytes; maximum is {limit} bytes",
// before any read when its size says so, else (it grew while it was read)
// as soon as one byte past the limit is in; one that ends short of the size
// it had when opened fails with "{read_failure}: file shrank from {size} to
// {read} bytes while it was read", never answering a part. Any other
// failure is "{read_failure}: {}" with the operating system's text.
Result<std::string> read_workspace_file(const std::filesystem::path& root, const std::filesystem::path& file,
                                        std::string_view read_failure);

// Replaces `target` with `bytes` through a new temporary beside it, so a
// failed save leaves nothing behind and an existing file whole; the failure
// is the operating system's text alone.
Status save_whole_file(const std::filesystem::path& target, std::string_view bytes);

}  // namespace tarvik::desktop::local::outputs
