#pragma once
// Rebuilds the status of a finished capture from its directory alone, for a
// restarted program: the lifecycle lines of the manifest, then each stage's
// status from its files, assembled into an idle status. Blocking file reads
// on the calling thread; nothing is kept between calls but what a scan
// given a cache keeps there. The one write is the
// stop line of a capture whose recorder died (close_interrupted_capture,
// under the manifest's recording lock); no other lock is taken (the lease
// ledger is not read at all).

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "base/result.h"
#include "base/time.h"
#include "desktop/meetings/capture/capture_scan_cache.h"
#include "desktop/meetings/records/capture_status.h"

namespace tarvik::desktop::meetings::store {

inline constexpr std::string_view capture_rebuild_log_target = "tarvik_brenvic::meeting_capture::runtime";

using RecoveredCaptureStatus = meetings::capture::ScannedCapture;

// None when "manifest.jsonl" is no regular file or the manifest shows no
// finished capture. A manifest without a capture record (empty or garbled)
// beside chunk WAVs fails with "the capture manifest {} is damaged: …",
// which the scans below warn of, naming the directory. A capture started but not stopped whose recording lock
// is free is first closed at its last whole chunk. A line that is not UTF-8
// or no lifecycle record is dropped with a warning; a manifest that cannot be
// opened or read, a failed close and a failed transcript read end it with an
// error.
Result<std::optional<RecoveredCaptureStatus>> recover_completed_status(const MeetingCaptureOutput& output);

// Every directory directly inside the root (links not followed) is rebuilt
// in full; the statuses whose meeting id passes `wanted` are kept, the latest
// stop per meeting (a parseable stop beats none; the first listed wins a
// tie). A directory that fails is left out with a warning. A missing root
// gives an empty map; one that cannot be listed,
// "failed to read meeting capture directory {}: {}". With a cache, a
// directory unchanged since it was last rebuilt is not read again, and the
// cache forgets the directories no longer there.
Result<std::map<std::string, MeetingCaptureStatus>> recover_completed_statuses_matching(
    const std::filesystem::path& captures_root, const std::function<bool(std::string_view meeting_id)>& wanted,
    meetings::capture::CaptureScanCache* cache = nullptr);

// The scan above in its two steps. First every directory is read (side by
// side) and what it holds kept in listing order, the wanted or not: the
// step that touches the disk, for a caller that does not know yet which
// meetings it wants; with a cache, the directories its watches saw no
// change of are answered first, at once, and only the others read. Then
// the statuses of the wanted meetings are taken from that, with the
// warnings of the directories that failed.
struct ScannedDirectory {
  std::filesystem::path directory;
  Result<meetings::capture::CaptureScanCache::Shared> found;  // null: no finished capture
};
Result<std::vector<ScannedDirectory>> scan_capture_directories(const std::filesystem::path& captures_root,
                                                               meetings::capture::CaptureScanCache* cache = nullptr);
std::map<std::string, MeetingCaptureStatus> completed_statuses_of_scan(
    const std::vector<ScannedDirectory>& scanned, const std::function<bool(std::string_view meeting_id)>& wanted);
// Every meeting's status that step keeps, for a caller that looks meetings
// up one by one: views of the scan's own, valid while the scan lives. Logs
// nothing (the step above tells of the directories that failed).
using ScannedStatusIndex = boost::unordered_flat_map<std::string_view, const MeetingCaptureStatus*>;
ScannedStatusIndex scanned_status_index(const std::vector<ScannedDirectory>& scanned);

// The scan above for the meetings of the set; an empty set reads nothing.
Result<std::map<std::string, MeetingCaptureStatus>> recover_completed_statuses_for(
    const std::set<std::string>& meeting_ids, const std::filesystem::path& captures_root,
    meetings::capture::CaptureScanCache* cache = nullptr);

}  // namespace tarvik::desktop::meetings
