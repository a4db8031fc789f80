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

// An archive of Debian's PostgreSQL 15 (server, the four tools, the
// server's modules and share directory), in the layout the tools find their
// files in, with "bin/" linking to them.
Status make_debian_postgres_archive(const std::filesystem::path& archive);

}  // namespace tarvik::desktop::local_runtime::testing
