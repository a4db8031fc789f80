#pragma once
// The capture status of meetings for the rest of the program: the registry
// first, then the finished captures found on disk under the workspace's
// capture root, cached in the registry's completed map. The scans keep what
// they rebuilt in the pipeline's capture_scans, so a capture directory is
// read again only when its files changed. Blocking file reads;
// the registry lock is held only for the short registry steps.

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/meetings/records/capture_status.h"
#include "desktop/meetings/store/capture_rebuild.h"

namespace tarvik::desktop::meetings::capture {
class Pipeline;
}

namespace tarvik::desktop::meetings::runtime {

using meetings::capture::Pipeline;

Result<std::optional<meetings::MeetingCaptureStatus>> capture_status_in_workspace(
    Pipeline& pipeline, std::string_view meeting_id, const std::filesystem::path& workspace);

Result<std::map<std::string, meetings::MeetingCaptureStatus>> capture_statuses_in_workspace(
    Pipeline& pipeline, const std::set<std::string>& meeting_ids, const std::filesystem::path& workspace);

// Every meeting whose id begins with `prefix` (bytes, no folding); the disk
// is scanned on every call (the unchanged captures taken from the cache),
// the registry's entries win.
Result<std::map<std::string, meetings::MeetingCaptureStatus>> capture_statuses_for_id_prefix(
    Pipeline& pipeline, std::string_view prefix, const std::filesystem::path& workspace);

// Both of the above at once, with one scan of the disk: the statuses of the
// meetings of `meeting_ids` and of every meeting whose id begins with
// `prefix` (none for an empty prefix).
struct MeetingCaptureStatusesFound {
  std::map<std::string, meetings::MeetingCaptureStatus> of_meetings;
  std::map<std::string, meetings::MeetingCaptureStatus> of_prefix;
};
Result<MeetingCaptureStatusesFound> capture_statuses_with_prefix_in_workspace(
    Pipeline& pipeline, const std::set<std::string>& meeting_ids, std::string_view prefix,
    const std::filesystem::path& workspace);

// The call above in steps, for a listing that reads the disk before it
// knows its meetings. First the scan alone (every capture directory read,
// the registry neither read nor changed).
Result<std::vector<meetings::store::ScannedDirectory>> scan_capture_directories_in_workspace(
    Pipeline& pipeline, const std::filesystem::path& workspace);
// Then, as the listing reads its meetings page by page beside the scan,
// each page: the completed statuses of its ids (the first of each id), the
// registry's entry, else the scan's; the registry is read, not changed,
// and the active capture left to the end.
struct CompletedStatusOfId {
  std::size_t index;  // of the id in the page
  meetings::MeetingCaptureStatus status;
  const meetings::MeetingCaptureStatus* recovered;  // the scan's, when it is not the registry's
};
Result<std::vector<CompletedStatusOfId>> completed_statuses_of_ids(Pipeline& pipeline,
                                                                   std::span<const std::string> meeting_ids,
                                                                   const meetings::store::ScannedStatusIndex& scanned);
// Then, once: the active capture refreshed and copied; the recovered
// statuses the pages answered kept as completed entries, but the active
// capture's and those the registry learnt of meanwhile, whose registry
// entries are given back (the registry's win); and the statuses of the
// meetings whose id begins with `prefix`, as above.
struct RecoveredStatus {
  std::string_view meeting_id;
  const meetings::MeetingCaptureStatus* status;
};
struct ListedStatusesEnd {
  std::optional<meetings::MeetingCaptureStatus> active;
  std::vector<std::optional<meetings::MeetingCaptureStatus>> known_meanwhile;  // one for each recovered status
  std::map<std::string, meetings::MeetingCaptureStatus> of_prefix;
};
// `scanned_of_prefix`: what scanned_statuses_of_prefix gave of the scan,
// which a listing reads beside its pages rather than at its end.
Result<ListedStatusesEnd> end_listed_statuses(Pipeline& pipeline, std::span<const RecoveredStatus> recovered,
                                              std::string_view prefix,
                                              std::map<std::string, meetings::MeetingCaptureStatus> scanned_of_prefix);
// The scan's completed statuses of the meetings whose id begins with
// `prefix` (none for an empty one), the latest capture of each; a directory
// the scan could not read is logged.
std::map<std::string, meetings::MeetingCaptureStatus> scanned_statuses_of_prefix(
    const std::vector<meetings::store::ScannedDirectory>& scanned, std::string_view prefix);

}  // namespace tarvik::desktop::meetings::runtime
