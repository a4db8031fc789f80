/*
 * Builds the compressed PostgreSQL runtime archives that tests unpack, either from tiny shell
 * scripts or from an installed PostgreSQL 15. Both builders lay out a tree in a temporary staging
 * directory, with the tools reachable under bin/, and hand it to pack_directory(), which runs tar.
 * The staging directory is a local object, so packing has to finish before the builder returns.
 * Failures travel back as a Status, with error codes from filesystem calls turned into one by
 * filesystem_status().
 */
#include "runtime_archives.h"

#include <sys/stat.h>

#include <system_error>

#include "platform/files.h"
#include "platform/process.h"

namespace tarvik::desktop::local_runtime::testing {

namespace fs = std::filesystem;

namespace {

// The tools that both archives offer under bin/. The server program is not among them: the Debian
// archive holds it without a link there.
constexpr const char* tool_names[] = {"initdb", "pg_ctl", "pg_isready", "createdb"};

Status filesystem_status(const std::error_code& ec) {
  if (ec) return make_error(ec.message());
  return ok();
}

}  // namespace

// Packing "." from inside staging keeps the entry names relative, so bin/ lies at the top of
// wherever the archive is unpacked. tar failing to run and tar exiting with an error are reported
// separately.
Status pack_directory(const fs::path& staging, const fs::path& archive) {
  auto output = platform::Command("tar").args({"-czf", archive.string(), "-C", staging.string(), "."}).run();
  if (!output) return std::move(output).error();
  if (!output->status.success()) return make_error("tar failed: " + output->err.bytes);
  return ok();
}

// Each script only prints its own name. The text in extra goes into bin/extra, so a caller can
// make archives that differ in content.
Status make_script_runtime_archive(const fs::path& archive, const std::string& extra) {
  auto staging = TRY(platform::TempDir::create("runtime-staging-"));
  const fs::path bin = staging.path() / "bin";
  std::error_code ec;
  fs::create_directories(bin, ec);
  TRY(filesystem_status(ec));
  for (const char* name : tool_names) {
    TRY(platform::write_file(bin / name, std::string("#!/bin/sh\necho ") + name + "\n"));
    if (::chmod((bin / name).c_str(), 0755) != 0) return make_error("chmod failed");
  }
  TRY(platform::write_file(bin / "extra", extra));
  return pack_directory(staging.path(), archive);
}

Status make_debian_postgres_archive(const fs::path& archive) {
  const fs::path installed_bin = "/usr/lib/postgresql/15/bin";
  const fs::path installed_lib = "/usr/lib/postgresql/15/lib";
  const fs::path installed_share = "/usr/share/postgresql/15";
  if (!fs::exists(installed_bin / "initdb")) return make_error("PostgreSQL 15 is not installed (postgresql-15)");

  auto staging = TRY(platform::TempDir::create("runtime-staging-"));
  const fs::path root = staging.path();
  // The installed layout is kept, because PostgreSQL's programs find their lib and share
  // directories relative to their own location.
  const fs::path bin = root / "usr/lib/postgresql/15/bin";
  const fs::path lib = root / "usr/lib/postgresql/15/lib";
  std::error_code ec;
  for (const fs::path& dir : {bin, lib, root / "usr/share/postgresql", root / "bin"}) {
    fs::create_directories(dir, ec);
    TRY(filesystem_status(ec));
  }
  for (const char* name : {"postgres", "initdb", "pg_ctl", "pg_isready", "createdb"}) {
    fs::copy_file(installed_bin / name, bin / name, ec);
    TRY(filesystem_status(ec));
  }
  // The server's loadable modules (initdb loads some); the JIT bitcode is left out.
  for (const fs::directory_entry& entry : fs::directory_iterator(installed_lib))
    if (entry.path().extension() == ".so") {
      fs::copy_file(entry.path(), lib / entry.path().filename(), ec);
      TRY(filesystem_status(ec));
    }
  // Only the parent directory was made above; the copy creates the 15 directory itself.
  fs::copy(installed_share, root / "usr/share/postgresql/15", fs::copy_options::recursive, ec);
  TRY(filesystem_status(ec));
  for (const char* name : tool_names) {
    // The link target is relative, so it still leads to the packed program after unpacking
    // elsewhere; an absolute one would point into the staging directory.
    fs::create_symlink(fs::path("../usr/lib/postgresql/15/bin") / name, root / "bin" / name, ec);
    TRY(filesystem_status(ec));
  }
  return pack_directory(root, archive);
}

}  // namespace tarvik::desktop::local_runtime::testing
