#pragma once
// Deleting the local recording of a meeting: the whole capture directory and
// its registry entries, refused while it records or a stage of this process
// works on it, and only for a directory directly inside the capture root,
// both as written and with links resolved.

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "desktop/meetings/records/capture_status.h"

namespace tarvik::desktop::meetings::capture {
class Pipeline;
}

namespace tarvik::desktop::meetings::runtime {

// The directory, unchanged, when it may be removed: one component below the
// root as written ("refusing to delete local recording outside {root}",
// "refusing to delete nested local recording path {directory}") and, when it
// exists, with its canonical parent the canonical root.
Result<std::filesystem::path> capture_directory_for_delete(const std::filesystem::path& capture_root,
                                                           std::string_view capture_directory);

// None without a capture; the status when it may be deleted; else why not.
Result<std::optional<meetings::MeetingCaptureStatus>> ensure_capture_deletable(meetings::capture::Pipeline& pipeline,
                                                                               std::string_view meeting_id,
                                                                               const std::filesystem::path& workspace);

// False without a capture; true once it is gone (or was already).
Result<bool> delete_capture_in_workspace(meetings::capture::Pipeline& pipeline, std::string_view meeting_id,
                                         const std::filesystem::path& workspace);

}  // namespace tarvik::desktop::meetings::runtime
