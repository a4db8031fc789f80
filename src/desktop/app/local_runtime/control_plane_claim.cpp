/*
 * Keeps two programs from running a control plane on the same user data directory. An exclusive
 * file lock decides who owns the directory, while the JSON record beside it only tells others who
 * that is and which URL to use. Taking a claim locks first and writes the record second; dropping
 * it undoes these in reverse, so only the lock's holder writes or removes the record.
 */
#include "desktop/app/local_runtime/control_plane_claim.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "platform/log.h"

namespace tarvik::desktop::local_runtime {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "tarvik_brenvic::bootstrap";

fs::path lock_file(const fs::path& root) {
  // Appends to the file name rather than adding a path component. Being a separate file, the lock
  // stays in place when the record is unlinked.
  fs::path file = control_plane_record_file(root);
  file += ".lock";
  return file;
}

std::string own_program_name() {
  std::error_code ec;
  const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("unknown") : executable.filename().string();
}

}  // namespace

fs::path control_plane_record_file(const fs::path& root) { return root / "postgres" / "control-plane.json"; }

std::optional<ControlPlaneRecord> read_control_plane_record(const fs::path& root) {
  auto text = platform::read_file(control_plane_record_file(root));
  if (!text) return std::nullopt;
  auto record = json::from_text<ControlPlaneRecord>(*text);
  if (!record) return std::nullopt;
  return std::move(record).value();
}

std::string holder_text(const std::optional<ControlPlaneRecord>& record) {
  if (!record) return "another process";
  return fmt::format("process {} ({})", record->pid, record->program);
}

Result<std::optional<ControlPlaneClaim>> ControlPlaneClaim::try_take(const fs::path& root) {
  TRY(platform::create_private_directory(control_plane_record_file(root).parent_path()));
  auto lock = TRY(platform::FileLock::try_lock(lock_file(root), platform::LockKind::exclusive));
  if (!lock) return std::optional<ControlPlaneClaim>();
  ControlPlaneClaim claim(std::move(*lock), root, {::getpid(), own_program_name(), std::nullopt});
  // The claim already exists here, so a failed write still removes the record and releases the
  // lock on return.
  TRY(claim.write());
  return std::optional<ControlPlaneClaim>(std::move(claim));
}

ControlPlaneClaim::~ControlPlaneClaim() {
  // A moved-from claim has an empty root and must leave the record to its new owner.
  if (root_.empty()) return;
  // Removed while the lock is still held, so no newer holder's record goes.
  const fs::path file = control_plane_record_file(root_);
  if (::unlink(file.c_str()) != 0 && errno != ENOENT)
    platform::log::warn(log_target, "failed to remove the control-plane record",
                        {{"path", file.string()}, {"error", platform::errno_text(errno)}});
}

Status ControlPlaneClaim::record_url(std::string_view url) {
  record_.url = std::string(url);
  return write();
}

Status ControlPlaneClaim::write() const {
  return platform::write_private_file(control_plane_record_file(root_), json::to_string(record_));
}

}  // namespace tarvik::desktop::local_runtime
