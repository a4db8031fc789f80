#pragma once
// PostgreSQL runtime archives for the launcher's tests, made with tar.

#include <filesystem>
#include <string>

#include "base/result.h"

namespace tarvik::desktop::local_runtime::testing {

// Packs the directory `staging` as a gzip-compressed tar archive.
Status pack_directory(const std::filesystem::path& staging, const std::filesystem::path& archive);

// An archive whose four tools are shell scripts that print their name and
// succeed; `extra` is a file written next to them ("bin/extra").
Status make_script_runtime_archive(const std::filesystem::path& archive, const std::string& extra = "first");

}  // namespace tarvik::desktop::local_runtime::testing
