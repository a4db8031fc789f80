/*
 * Works out where the user's data lives and creates the folders needed at startup. The path
 * functions only join names and never touch the disk; create_user_data_layout is the one that
 * makes directories, and it stops at the first failure. The log, secrets and chat attachment
 * folders are named here but not created by it.
 */
#include "desktop/core/common/paths.h"

#include <fmt/format.h>

#include "base/env.h"
#include "platform/files.h"

namespace tarvik::desktop::paths {

namespace fs = std::filesystem;

fs::path user_data_dir() {
  // An empty value is accepted too and gives an empty root, so output_dir then yields the relative
  // path "output".
  if (auto home = env_raw("TARVIK_HOME")) return fs::path(*home);
  // With HOME set to /home/u this gives /home/u/.config/tarvik.
  if (auto home = env_raw("HOME"); home && !home->empty()) return fs::path(*home) / ".config" / "tarvik";
  return fs::path("./tarvik");
}

fs::path output_dir(const fs::path& root) { return root / "output"; }
fs::path content_dir(const fs::path& root) { return root / "content"; }
fs::path logs_dir(const fs::path& root) { return root / "logs"; }
fs::path llm_logs_dir(const fs::path& root) { return logs_dir(root) / "llm"; }
fs::path secrets_dir(const fs::path& root) { return root / "secrets"; }
fs::path workspaces_settings_file(const fs::path& root) { return root / "workspaces.json"; }

// Takes the output directory, not the root; passing the root would drop the "output" level from
// the path.
fs::path meeting_captures_dir(const fs::path& output) { return output / "meetings" / "captures"; }
fs::path chat_attachments_dir(const fs::path& output) { return output / "tarvik-assistant" / "chat-attachments"; }

namespace {
// The layout's folders are the user's alone, whatever the umask.
Status make_private_directories(const fs::path& dir) {
  // A nonzero result is an error number, which is turned into readable text together with the
  // path.
  if (const int error = platform::make_directories(dir, platform::private_directory_mode))
    return make_error(fmt::format("Failed to create the directory {}: {}.", dir.string(), platform::errno_text(error)));
  return ok();
}
}  // namespace

// Folders made before a failure stay in place, as nothing here removes them.
Status create_user_data_layout(const fs::path& root, DesktopDistribution distribution) {
  TRY(make_private_directories(output_dir(root)));
  TRY(make_private_directories(meeting_captures_dir(output_dir(root))));
  // Nothing seeds the content directory's files yet; the terminal needs it to exist.
  if (distribution == DesktopDistribution::local_dev) TRY(make_private_directories(content_dir(root)));
  return ok();
}

}  // namespace tarvik::desktop::paths
