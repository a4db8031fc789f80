#pragma once
// One user data directory, one local control plane. The program that
// launches it holds an flock on "<root>/postgres/control-plane.json.lock"
// for as long as it runs, and records itself (and, once started, the control
// plane's base URL) in "<root>/postgres/control-plane.json". A second program
// on that directory finds the lock held and reads the record instead of
// launching a control plane of its own on the same PostgreSQL data.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "json/json.h"
#include "platform/files.h"

namespace tarvik::desktop::local_runtime {

// "<root>/postgres/control-plane.json".
std::filesystem::path control_plane_record_file(const std::filesystem::path& root);

struct ControlPlaneRecord {
  std::int64_t pid = 0;
  std::string program;              // the holder's executable name
  std::optional<std::string> url;   // none until its control plane has started

  static json::RecordSchema json_schema() {
    return json::record<ControlPlaneRecord>("ControlPlaneRecord")
        .field("pid", &ControlPlaneRecord::pid)
        .field("program", &ControlPlaneRecord::program)
        .field("url", &ControlPlaneRecord::url)
        .none_as_null();
  }
};

// The record as it stands; none when there is none or it does not read
// (the holder is writing its first one).
std::optional<ControlPlaneRecord> read_control_plane_record(const std::filesystem::path& root);

// "process 123 (tarvik-desktop)", or "another process" without a record.
std::string holder_text(const std::optional<ControlPlaneRecord>& record);

// The launching program's hold on the directory; dropping it removes the
// record, then releases the lock.
class ControlPlaneClaim {
 public:
  // The claim, recorded with this process's id and name; none when another
  // process holds it.
  static Result<std::optional<ControlPlaneClaim>> try_take(const std::filesystem::path& root);

  ControlPlaneClaim(ControlPlaneClaim&& other) noexcept
      : lock_(std::move(other.lock_)), root_(std::exchange(other.root_, {})), record_(std::move(other.record_)) {}
  ControlPlaneClaim& operator=(ControlPlaneClaim&&) noexcept = delete;
  ~ControlPlaneClaim();

  // Records the running control plane's base URL for the others.
  Status record_url(std::string_view url);

 private:
  ControlPlaneClaim(platform::FileLock lock, std::filesystem::path root, ControlPlaneRecord record)
      : lock_(std::move(lock)), root_(std::move(root)), record_(std::move(record)) {}
  Status write() const;

  platform::FileLock lock_;
  std::filesystem::path root_;  // empty once moved from
  ControlPlaneRecord record_;
};

}  // namespace tarvik::desktop::local_runtime
