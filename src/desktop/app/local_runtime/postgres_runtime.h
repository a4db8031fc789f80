#pragma once
// The PostgreSQL runtime that the local control plane runs its database
// with: a gzip-compressed tar archive shipped in the application's resource
// directory, unpacked into the user data directory whenever it changed.
//
// Archive layout: "bin/initdb", "bin/pg_ctl", "bin/pg_isready" and
// "bin/createdb" at its top (files, or symbolic links to the tools elsewhere
// in the archive); everything else is the runtime's own (the server, its
// libraries and share directory, at the places the tools look for them
// relative to their own location).

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/cancellation.h"

namespace tarvik::desktop::local_runtime {

inline constexpr std::string_view postgres_runtime_archive_name = "postgres-runtime.tar.gz";
// Inside the unpacked runtime: the size and modification time of the
// archive it came from.
inline constexpr std::string_view runtime_stamp_name = ".tarvik-archive-stamp";

// The directories the archive is looked for in, in order: the application's
// resource directory "<executable dir>/../lib/TARVIK" (made canonical when
// it resolves; left out when the executable's directory is unknown), then
// "usr/lib/TARVIK" under APPDIR (an AppImage's mount directory) when that is
// set, then "/usr/lib/TARVIK".
std::vector<std::filesystem::path> resource_dirs(const std::filesystem::path& executable_dir);

// The archive in the first of `dirs` that holds one as a regular file, or a
// sentence naming every place looked in.
Result<std::filesystem::path> find_postgres_runtime_archive(const std::vector<std::filesystem::path>& dirs);

struct PostgresTools {
  std::filesystem::path initdb;
  std::filesystem::path pg_ctl;
  std::filesystem::path pg_isready;
  std::filesystem::path createdb;
};

// The tools of the runtime unpacked at `runtime_dir`. Unpacks `archive`
// there first unless the runtime came from an archive of the same size and
// modification time: with `tar` from the search path into a sibling
// directory, which then takes the old one's place, so a half-done unpack is
// never used. Failures are full sentences. `cancel` (the application's exit)
// ends a wait for another instance's unpack and an unpack in progress.
Result<PostgresTools> prepare_postgres_runtime(const std::filesystem::path& archive,
                                               const std::filesystem::path& runtime_dir,
                                               std::optional<platform::CancellationToken> cancel = std::nullopt);

}  // namespace tarvik::desktop::local_runtime
