#pragma once
// One recording per capture root, across processes: the process that records
// holds an exclusive flock on "recording.lock" in the capture root from the
// start of a capture until it ends, and the kernel lets go of it when that
// process dies. The file names the holder's meeting, so another process can
// say which recording is in its way. A file inside the root is no capture
// directory: the scans of the root pass it over.

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "platform/files.h"

namespace tarvik::desktop::meetings::capture {

inline constexpr std::string_view recording_lock_file_name = "recording.lock";

// "Another meeting capture is already active for {}. End that recording
// before starting a new one." with the meeting id.
std::string another_capture_active_text(std::string_view meeting_id);

// Takes the root's claim for a capture of the meeting (the root made when
// missing) and writes the meeting and capture ids into the lock file. Fails
// with another_capture_active_text naming the holder's meeting (or "another
// process" when the file does not name one yet) while another process holds
// it, else with the lock's or the file's text.
Result<platform::FileLock> claim_capture_root(const std::filesystem::path& capture_root, std::string_view meeting_id,
                                              std::string_view capture_id);

}  // namespace tarvik::desktop::meetings::capture
