/*
 * Claims a capture root for one recording by locking a file in it, then writes the holder's ids
 * into that same file as JSON. The lock alone decides who may record; the text only lets a refused
 * process name the meeting in its way. A claim lasts as long as the returned FileLock, so the
 * caller keeps it until the capture ends.
 */
#include "desktop/meetings/capture/recording_claim.h"

#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "desktop/meetings/capture/private_files.h"
#include "json/json.h"

namespace tarvik::desktop::meetings::capture {

namespace fs = std::filesystem;

namespace {

// What the lock file says of its holder.
struct RecordingHolder {
  std::string meeting_id;
  std::string capture_id;

  static json::RecordSchema json_schema() {
    return json::record<RecordingHolder>("RecordingHolder")
        .field("meeting_id", &RecordingHolder::meeting_id)
        .field("capture_id", &RecordingHolder::capture_id);
  }
};

// An unreadable file, bad JSON and an empty id all give none, since the holder may have locked the
// file without having written it yet.
std::optional<std::string> holder_meeting_id(const fs::path& lock_file) {
  Result<std::string> text = platform::read_file(lock_file);
  if (!text) return std::nullopt;
  Result<RecordingHolder> holder = json::from_text<RecordingHolder>(*text);
  if (!holder || holder->meeting_id.empty()) return std::nullopt;
  return std::move(holder->meeting_id);
}

}  // namespace

std::string another_capture_active_text(std::string_view meeting_id) {
  return fmt::format("Another meeting capture is already active for {}. End that recording before starting a new one.",
                     meeting_id);
}

Result<platform::FileLock> claim_capture_root(const fs::path& capture_root, std::string_view meeting_id,
                                              std::string_view capture_id) {
  std::error_code error;
  fs::create_directories(capture_root, error);
  if (error)
    return make_error(fmt::format("failed to create directory {}: {}", capture_root.string(), error.message()));
  const fs::path lock_file = capture_root / recording_lock_file_name;
  // TRY passes on real lock errors; an empty optional means that another holder has the lock.
  std::optional<platform::FileLock> claim = TRY(platform::FileLock::try_lock(lock_file, platform::LockKind::exclusive));
  if (!claim) return make_error(another_capture_active_text(holder_meeting_id(lock_file).value_or("another process")));

  // Written only once the lock is held, so a refused process never overwrites the holder's ids.
  const RecordingHolder holder{std::string(meeting_id), std::string(capture_id)};
  platform::UniqueFd file = TRY(create_private_file(lock_file));
  if (const int write_error = platform::write_all(file.get(), json::to_string(holder)))
    return make_error(fmt::format("failed to write {}: {}", lock_file.string(), platform::errno_text(write_error)));
  return std::move(*claim);
}

}  // namespace tarvik::desktop::meetings::capture
