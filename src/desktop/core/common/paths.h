#pragma once
// The user data directory and the layout inside it.

#include <filesystem>

#include "base/distribution.h"
#include "base/result.h"

namespace tarvik::desktop::paths {

// TARVIK_HOME exactly as set (even empty); else $HOME/.config/tarvik, an
// empty HOME counting as unset; else "./tarvik". Reads the environment on
// every call, creates nothing, never fails.
std::filesystem::path user_data_dir();

// Below the user data directory `root`.
std::filesystem::path output_dir(const std::filesystem::path& root);
std::filesystem::path content_dir(const std::filesystem::path& root);
std::filesystem::path logs_dir(const std::filesystem::path& root);
std::filesystem::path llm_logs_dir(const std::filesystem::path& root);
std::filesystem::path secrets_dir(const std::filesystem::path& root);
std::filesystem::path workspaces_settings_file(const std::filesystem::path& root);

// Below the output directory.
std::filesystem::path meeting_captures_dir(const std::filesystem::path& output);
std::filesystem::path chat_attachments_dir(const std::filesystem::path& output);

// What the setup hook creates before the application state exists: the
// output directory with its parents and its meeting captures folder, and in
// local-dev the content directory; every level it makes has mode 0700.
Status create_user_data_layout(const std::filesystem::path& root, DesktopDistribution distribution);

}  // namespace tarvik::desktop::paths
