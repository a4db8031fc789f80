/*
 * Builds the small archives that stand in for the real PostgreSQL runtime. Files are laid out in a
 * temporary staging directory and packed by the system's tar, and a failure at any step comes back
 * as a Status.
 */
#include "runtime_archives.h"

#include <sys/stat.h>

#include <system_error>

#include "platform/files.h"
#include "platform/process.h"

namespace tarvik::desktop::local_runtime::testing {

namespace fs = std::filesystem;

namespace {

constexpr const char* tool_names[] = {"initdb", "pg_ctl", "pg_isready", "createdb"};

Status filesystem_status(const std::error_code& ec) {
  if (ec) return make_error(ec.message());
  return ok();
}

}  // namespace

Status pack_directory(const fs::path& staging, const fs::path& archive) {
  // With -C and "." the entries are relative to the staging directory, so bin/ sits at the top of
  // the archive.
  auto output = platform::Command("tar").args({"-czf", archive.string(), "-C", staging.string(), "."}).run();
  if (!output) return std::move(output).error();
  // Running the command can succeed while tar itself fails; its error output then becomes the
  // message.
  if (!output->status.success()) return make_error("tar failed: " + output->err.bytes);
  return ok();
}

Status make_script_runtime_archive(const fs::path& archive, const std::string& extra) {
  // The staging directory lives until this function returns, which is after the packing.
  auto staging = TRY(platform::TempDir::create("runtime-staging-"));
  const fs::path bin = staging.path() / "bin";
  std::error_code ec;
  fs::create_directories(bin, ec);
  TRY(filesystem_status(ec));
  for (const char* name : tool_names) {
    TRY(platform::write_file(bin / name, std::string("#!/bin/sh\necho ") + name + "\n"));
    // tar records the mode, so the unpacked tools are executable as well.
    if (::chmod((bin / name).c_str(), 0755) != 0) return make_error("chmod failed");
  }
  TRY(platform::write_file(bin / "extra", extra));
  return pack_directory(staging.path(), archive);
}

}  // namespace tarvik::desktop::local_runtime::testing
