/*
 * Keeps an unpacked copy of the shipped PostgreSQL archive in step with that archive. Preparation
 * takes the archive's stamp, waits for a file lock beside the runtime directory and compares the
 * stamp with the one stored inside. When they match, the tools are only looked up; otherwise the
 * archive is unpacked into a sibling directory, checked, stamped and renamed into place. The stamp
 * is written last, so a directory that carries one had all four tools when it was filled.
 */
#include "desktop/app/local_runtime/postgres_runtime.h"

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "base/env.h"
#include "desktop/core/context/application_config.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/process.h"

namespace tarvik::desktop::local_runtime {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view log_target = "tarvik_brenvic::local_runtime";

// Every failure of the preparation reads as one start-up sentence.
Error prepare_failure(const Error& cause) {
  return make_error(fmt::format("The PostgreSQL runtime could not be prepared: {}.", cause.message));
}

Error prepare_failure(const fs::path& path, const std::error_code& ec) {
  return make_error(fmt::format("The PostgreSQL runtime could not be prepared: {}: {}.", path.string(), ec.message()));
}

// What identifies one archive: its size and modification time.
Result<std::string> archive_stamp(const fs::path& archive) {
  struct stat info {};
  // stat follows links, so a link to an archive is stamped by its target. A directory gives the
  // same message as a missing file.
  if (::stat(archive.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return make_error(fmt::format("The PostgreSQL runtime archive {} was not found.", archive.string()));
  // For example, 1048576 bytes modified at second 1700000000 and 5 ns gives "1048576
  // 1700000000.000000005" and a newline. Stamps are compared as whole text, so a change of this
  // format makes existing runtimes unpack again.
  return fmt::format("{} {}.{:09}\n", info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
}

Result<PostgresTools> tools_in(const fs::path& runtime_dir) {
  std::array<fs::path, 4> found;
  // The order must match the fields of PostgresTools, which is filled by position below.
  constexpr std::array<std::string_view, 4> names = {"initdb", "pg_ctl", "pg_isready", "createdb"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    // A path with a '/' is only checked: an executable regular file, links followed.
    auto tool = platform::find_program((runtime_dir / "bin" / names[i]).string());
    if (!tool) return make_error(fmt::format("The PostgreSQL runtime archive has no executable bin/{}.", names[i]));
    found[i] = std::move(*tool);
  }
  return PostgresTools{found[0], found[1], found[2], found[3]};
}

// A missing or unreadable stamp counts as a mismatch, so it leads to a new unpack and not to an
// error.
bool holds_archive(const fs::path& runtime_dir, const std::string& stamp) {
  auto stored = platform::read_file(runtime_dir / runtime_stamp_name);
  return stored && *stored == stamp;
}

// A directory that does not exist is no error, so callers need not check first.
Status remove_tree(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) return prepare_failure(dir, ec);
  return ok();
}

Status unpack(const fs::path& archive, const fs::path& into, const std::optional<platform::CancellationToken>& cancel) {
  auto tar = platform::find_program("tar");
  if (!tar)
    return make_error("The tar program, which unpacks the PostgreSQL runtime, was not found on the search path.");
  platform::Command command(tar->string());
  // With --no-same-owner the files belong to the user running tar, even when that is root, and not
  // to the owners recorded in the archive.
  command.args({"--extract", "--gzip", "--no-same-owner", "--file", archive.string(), "--directory", into.string()})
      .stdin_mode(platform::Stdio::null);
  platform::RunOptions options;
  options.stdout_limit = 64 * 1024;
  options.stderr_limit = 64 * 1024;
  options.limits = {.timeout = 5min, .token = cancel};
  auto output = command.run(options);
  // An error here means the run itself failed; a tar that ran and ended badly is reported below
  // with its status.
  if (!output) return prepare_failure(output.error());
  if (!output->status.success()) {
    platform::log::warn(log_target, "tar failed to unpack the PostgreSQL runtime",
                        {{"status", output->status.describe()}, {"stderr", output->err.bytes}});
    return make_error(fmt::format("The PostgreSQL runtime archive could not be unpacked (tar ended with {}).",
                                  output->status.describe()));
  }
  return ok();
}

// Unpacks into the empty directory `fresh` and marks it with the stamp.
Status fill_runtime(const fs::path& archive, const fs::path& fresh, const std::string& stamp,
                    const std::optional<platform::CancellationToken>& cancel) {
  TRY(unpack(archive, fresh, cancel));
  TRY(tools_in(fresh));
  if (Status stamped = platform::write_file(fresh / runtime_stamp_name, stamp, 0600); !stamped)
    return prepare_failure(stamped.error());
  return ok();
}

// Puts the unpacked `fresh` directory in the place of `runtime_dir`.
Status replace_runtime(const fs::path& fresh, const fs::path& runtime_dir) {
  // += appends to the last name without a separator: "/data/pg" becomes "/data/pg.old". The
  // siblings share one parent directory, which lets a plain rename swap them.
  const fs::path old = fs::path(runtime_dir) += ".old";
  // A directory left by an interrupted swap would make the rename below fail, since a non-empty
  // directory cannot be renamed over.
  TRY(remove_tree(old));
  std::error_code ec;
  if (fs::exists(runtime_dir, ec)) {
    fs::rename(runtime_dir, old, ec);
    if (ec) return prepare_failure(runtime_dir, ec);
  }
  // Between the two renames nothing is at runtime_dir. If the process ends there, the next
  // preparation finds no stamp and unpacks again.
  fs::rename(fresh, runtime_dir, ec);
  if (ec) return prepare_failure(runtime_dir, ec);
  return remove_tree(old);
}

}  // namespace

std::vector<fs::path> resource_dirs(const fs::path& executable_dir) {
  std::vector<fs::path> dirs;
  if (!executable_dir.empty()) {
    const fs::path beside = executable_dir / ".." / "lib" / product_name;
    std::error_code ec;
    fs::path canonical = fs::canonical(beside, ec);
    // canonical fails when the directory does not exist; the path is then tidied as text, so
    // "/opt/x/bin/../lib" becomes "/opt/x/lib".
    dirs.push_back(ec ? beside.lexically_normal() : std::move(canonical));
  }
  if (auto appdir = env_raw("APPDIR"); appdir && !appdir->empty())
    dirs.push_back(fs::path(*appdir) / "usr" / "lib" / product_name);
  dirs.push_back(fs::path("/usr/lib") / product_name);
  return dirs;
}

Result<fs::path> find_postgres_runtime_archive(const std::vector<fs::path>& dirs) {
  std::string searched;
  for (const fs::path& dir : dirs) {
    fs::path archive = dir / postgres_runtime_archive_name;
    std::error_code ec;
    // With the error code, a directory that cannot be read is passed over like one without the
    // archive.
    if (fs::is_regular_file(archive, ec)) return archive;
    searched += fmt::format("{}{}", searched.empty() ? "" : ", ", dir.string());
  }
  return make_error(fmt::format("The PostgreSQL runtime archive {} was not found in any of: {}.",
                                postgres_runtime_archive_name, searched));
}

Result<PostgresTools> prepare_postgres_runtime(const fs::path& archive, const fs::path& runtime_dir,
                                               std::optional<platform::CancellationToken> cancel) {
  const std::string stamp = TRY(archive_stamp(archive));
  const fs::path parent = runtime_dir.parent_path();
  // The lock file lies in this directory, so it must exist first. The lock is beside runtime_dir
  // and not inside it, because runtime_dir itself is renamed during the swap.
  if (Status made = platform::create_private_directory(parent); !made) return prepare_failure(made.error());
  // Two instances starting at once unpack one after the other.
  auto lock = platform::FileLock::lock(fs::path(runtime_dir) += ".lock", platform::LockKind::exclusive,
                                      {.timeout = 5min, .token = cancel});
  if (!lock) return prepare_failure(lock.error());

  // Checked only under the lock: an instance that waited finds the runtime the other one just
  // finished and skips its own unpack.
  if (holds_archive(runtime_dir, stamp)) return tools_in(runtime_dir);

  platform::log::info(log_target, "unpacking the PostgreSQL runtime", {{"archive", archive.string()}});
  const fs::path fresh = fs::path(runtime_dir) += ".unpacking";
  // Files from an interrupted unpack must not mix with the new ones.
  TRY(remove_tree(fresh));
  if (Status made = platform::create_private_directory(fresh); !made) return prepare_failure(made.error());
  // The clean-up's own result is dropped so that the first error is the one reported; the next
  // preparation clears the directory anyway.
  if (Status filled = fill_runtime(archive, fresh, stamp, cancel); !filled) {
    (void)remove_tree(fresh);
    return filled.error();
  }
  TRY(replace_runtime(fresh, runtime_dir));
  return tools_in(runtime_dir);
}

}  // namespace tarvik::desktop::local_runtime
