/*
 * Answers which capture status each meeting has, from the registry's active and completed entries
 * and from finished captures found on disk. The usual path copies what the registry knows under
 * its lock, releases the lock, scans the disk for the rest, then locks again to store what was
 * recovered in the completed map. A listing can take the same path in steps:
 * scan_capture_directories_in_workspace, completed_statuses_of_ids for each page, and
 * end_listed_statuses once at the end. The pipeline's registry and capture_scans are the state
 * these calls share.
 */
#include "desktop/meetings/runtime/capture_statuses.h"

#include <string_view>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_set.hpp>

#include "desktop/core/common/paths.h"
#include "desktop/meetings/capture/capture_runtime.h"
#include "desktop/meetings/capture/pipeline.h"
#include "desktop/meetings/capture/registry.h"
#include "desktop/meetings/store/capture_rebuild.h"

namespace tarvik::desktop::meetings::runtime {

namespace {

using meetings::MeetingCaptureStatus;
using StatusMap = std::map<std::string, MeetingCaptureStatus>;
// Meeting ids as views of the caller's strings, looked up by hash: a
// listing's thousands of ids are neither copied nor ordered.
using MeetingIdViews = boost::unordered_flat_set<std::string_view>;

// Keeps the recovered statuses of meetings the result does not know yet as
// their completed entries and adds them to the result; a meeting that became
// known while the disk was read keeps the registry's status.
Status merge_recovered(Pipeline& pipeline, StatusMap& result, StatusMap recovered) {
  auto registry = TRY(pipeline.registry.lock());
  for (auto& [meeting_id, status] : recovered) {
    if (result.contains(meeting_id)) continue;
    registry->completed.insert_or_assign(meeting_id, status);
    result.emplace(meeting_id, std::move(status));
  }
  return ok();
}

// The registry's statuses of the meetings of the set, the active capture's
// first. The set and the completed map are both in id order: one walk
// through the two instead of a search of the map for every id.
void known_of_meetings(const meetings::capture::CaptureRegistry& registry, const std::set<std::string>& meeting_ids,
                       StatusMap& result) {
  // The active status goes in first, and the walk below skips ids already in the result, so a
  // completed entry of the same meeting cannot replace it.
  if (auto& active = registry.active; active && meeting_ids.contains(active->meeting_id))
    result.emplace(active->meeting_id, *active);
  const StatusMap& completed = registry.completed;
  // The iterator only moves forward. With ids {b, d} and completed {a, b, c, e}, b skips a and
  // matches; d then skips b and c, stops at e and finds nothing.
  auto entry = completed.begin();
  for (const std::string& meeting_id : meeting_ids) {
    while (entry != completed.end() && entry->first < meeting_id) ++entry;
    // The remaining ids are larger still, so none of them can match.
    if (entry == completed.end()) break;
    if (entry->first == meeting_id && !result.contains(meeting_id)) result.emplace(meeting_id, entry->second);
  }
}

// The registry's statuses of the meetings of the views, the active
// capture's first.
void known_of_listed(const meetings::capture::CaptureRegistry& registry, const MeetingIdViews& meeting_ids,
                     StatusMap& result) {
  const auto& active = registry.active;
  if (active && meeting_ids.contains(active->meeting_id)) result.emplace(active->meeting_id, *active);
  // The views have no order, so the walk goes over the map instead. Its ids come in ascending
  // order, which makes the end the right hint; where the active entry sorts later, the hint costs
  // only time.
  for (const auto& [meeting_id, status] : registry.completed)
    if (meeting_ids.contains(meeting_id) && !(active && active->meeting_id == meeting_id))
      result.emplace_hint(result.end(), meeting_id, status);
}

// The registry's statuses of the meetings whose id begins with `prefix`.
void known_of_prefix(const meetings::capture::CaptureRegistry& registry, std::string_view prefix, StatusMap& result) {
  if (auto& active = registry.active; active && active->meeting_id.starts_with(prefix))
    result.emplace(active->meeting_id, *active);
  // The map is ordered by id: the ids with the prefix follow one another.
  const StatusMap& completed = registry.completed;
  // lower_bound lands on the first id not less than the prefix. With "cal-" it passes over
  // "adhoc-1", takes "cal-1" and "cal-2", and stops at "day-1".
  for (auto entry = completed.lower_bound(std::string(prefix));
       entry != completed.end() && entry->first.starts_with(prefix); ++entry)
    result.insert_or_assign(entry->first, entry->second);
}

// Every string starts with an empty prefix, so the empty one is ruled out first and matches no
// meeting.
bool has_id_prefix(std::string_view meeting_id, std::string_view prefix) {
  return !prefix.empty() && meeting_id.starts_with(prefix);
}

// The listed ids whose statuses the registry did not know, as views of the
// caller's strings.
class MissingIds {
 public:
  // Holds a reference to the listed set and views of the map's keys, so both must outlive this
  // object and no known entry may be erased meanwhile. Adding to the map is fine, since std::map
  // keeps its keys in place; ids added later still count as missing.
  MissingIds(const MeetingIdViews& listed, const StatusMap& known) : listed_(listed) {
    known_.reserve(known.size());
    for (const auto& [meeting_id, status] : known) known_.insert(meeting_id);
  }
  // Comparing sizes is enough only because the known statuses are all of listed ids. Pass a map
  // with other ids and this answer would be wrong.
  bool empty() const { return known_.size() == listed_.size(); }
  bool contains(std::string_view meeting_id) const {
    return listed_.contains(meeting_id) && !known_.contains(meeting_id);
  }

 private:
  const MeetingIdViews& listed_;
  MeetingIdViews known_;
};

// The registry's statuses of the meetings and of the prefix (none for an
// empty one), the active capture refreshed first.
Result<MeetingCaptureStatusesFound> known_with_prefix(Pipeline& pipeline, const MeetingIdViews& meeting_ids,
                                                      std::string_view prefix) {
  MeetingCaptureStatusesFound found;
  auto registry = TRY(pipeline.registry.lock());
  // Refreshed under the same lock as the copies below, so both halves show the same state of the
  // active capture.
  meetings::capture::refresh_active_capture(pipeline.recorder, *registry);
  known_of_listed(*registry, meeting_ids, found.of_meetings);
  if (!prefix.empty()) known_of_prefix(*registry, prefix, found.of_prefix);
  return found;
}

// Adds what a scan found of the meetings the registry did not know
// (`missing`) and of the prefix to both halves and to the registry.
Status merge_scanned(Pipeline& pipeline, MeetingCaptureStatusesFound& found, const MissingIds& missing,
                     std::string_view prefix, StatusMap scanned) {
  StatusMap of_meetings;
  StatusMap of_prefix;
  for (auto& [meeting_id, status] : scanned) {
    // An id may belong to both halves: listed, unknown to the registry and with the prefix. Its
    // status is then copied into the first map, because the second takes it by move.
    const bool of_prefix_too = has_id_prefix(meeting_id, prefix);
    if (missing.contains(meeting_id)) {
      if (of_prefix_too)
        of_meetings.emplace(meeting_id, status);
      else
        of_meetings.emplace(meeting_id, std::move(status));
    }
    if (of_prefix_too) of_prefix.emplace(meeting_id, std::move(status));
  }
  // Both maps are filled before either merge, so `missing` is asked while the result still holds
  // just what the registry gave.
  TRY(merge_recovered(pipeline, found.of_meetings, std::move(of_meetings)));
  return merge_recovered(pipeline, found.of_prefix, std::move(of_prefix));
}

}  // namespace

Result<std::optional<MeetingCaptureStatus>> capture_status_in_workspace(Pipeline& pipeline, std::string_view meeting_id,
                                                                        const std::filesystem::path& workspace) {
  // A status known to the pipeline ends the lookup here, without touching the disk.
  if (auto known = TRY(meetings::capture::meeting_capture_status_for_meeting(pipeline, meeting_id))) return known;
  // The scans' results are named rather than passed through TRY: g++ 12
  // warns falsely (-Wfree-nonheap-object) about the destroyed temporary.
  Result<StatusMap> found = meetings::store::recover_completed_statuses_for(
      {std::string(meeting_id)}, paths::meeting_captures_dir(workspace), &pipeline.capture_scans);
  if (!found) return std::move(found).error();
  if (found->empty()) return std::optional<MeetingCaptureStatus>();
  // The scan was asked for a single id, so the first entry is the answer. It is copied into the
  // registry before being moved out to the caller.
  auto& [id, status] = *found->begin();
  auto registry = TRY(pipeline.registry.lock());
  registry->completed.insert_or_assign(id, status);
  return std::optional(std::move(status));
}

Result<StatusMap> capture_statuses_in_workspace(Pipeline& pipeline, const std::set<std::string>& meeting_ids,
                                                const std::filesystem::path& workspace) {
  StatusMap result;
  // Without ids there is no reason to take the lock or refresh the active capture.
  if (meeting_ids.empty()) return result;
  {
    // The block ends the lock before the disk is read. merge_recovered takes the lock itself, so
    // it must not be held when that is called.
    auto registry = TRY(pipeline.registry.lock());
    meetings::capture::refresh_active_capture(pipeline.recorder, *registry);
    known_of_meetings(*registry, meeting_ids, result);
  }
  // The result holds requested ids only, so equal sizes mean that none is missing and the scan can
  // be skipped.
  if (result.size() == meeting_ids.size()) return result;

  std::set<std::string> missing;
  for (const std::string& meeting_id : meeting_ids)
    if (!result.contains(meeting_id)) missing.insert(meeting_id);
  Result<StatusMap> recovered =
      meetings::store::recover_completed_statuses_for(missing, paths::meeting_captures_dir(workspace),
                                                                &pipeline.capture_scans);
  if (!recovered) return std::move(recovered).error();
  // Nothing to store, so the second lock is spared.
  if (recovered->empty()) return result;
  TRY(merge_recovered(pipeline, result, std::move(recovered).value()));
  return result;
}

Result<StatusMap> capture_statuses_for_id_prefix(Pipeline& pipeline, std::string_view prefix,
                                                 const std::filesystem::path& workspace) {
  StatusMap result;
  // An empty prefix would otherwise match every meeting, as has_prefix below does not test for it.
  if (prefix.empty()) return result;
  const auto has_prefix = [&](std::string_view meeting_id) { return meeting_id.starts_with(prefix); };
  {
    auto registry = TRY(pipeline.registry.lock());
    meetings::capture::refresh_active_capture(pipeline.recorder, *registry);
    known_of_prefix(*registry, prefix, result);
  }
  // There is no early return as there is for a set of ids: the registry cannot tell whether the
  // disk holds further meetings with the prefix.
  Result<StatusMap> recovered =
      meetings::store::recover_completed_statuses_matching(paths::meeting_captures_dir(workspace), has_prefix,
                                                            &pipeline.capture_scans);
  if (!recovered) return std::move(recovered).error();
  TRY(merge_recovered(pipeline, result, std::move(recovered).value()));
  return result;
}

Result<MeetingCaptureStatusesFound> capture_statuses_with_prefix_in_workspace(
    Pipeline& pipeline, const std::set<std::string>& meeting_ids, std::string_view prefix,
    const std::filesystem::path& workspace) {
  // The views point into the strings of `meeting_ids`, which the caller keeps alive for the whole
  // call.
  const MeetingIdViews listed(meeting_ids.begin(), meeting_ids.end());
  MeetingCaptureStatusesFound found = TRY(known_with_prefix(pipeline, listed, prefix));
  const MissingIds missing(listed, found.of_meetings);
  // Only without a prefix can the registry alone be enough; with one, the disk may hold meetings
  // it has not seen.
  if (missing.empty() && prefix.empty()) return found;

  Result<StatusMap> recovered = meetings::store::recover_completed_statuses_matching(
      paths::meeting_captures_dir(workspace),
      [&](std::string_view meeting_id) {
        // One test serves both halves. With ids {a, b}, b known, and prefix "cal-", the scan takes
        // a and "cal-7" but leaves b out.
        return has_id_prefix(meeting_id, prefix) || missing.contains(meeting_id);
      },
      &pipeline.capture_scans);
  if (!recovered) return std::move(recovered).error();
  TRY(merge_scanned(pipeline, found, missing, prefix, std::move(recovered).value()));
  return found;
}

Result<std::vector<meetings::store::ScannedDirectory>> scan_capture_directories_in_workspace(
    Pipeline& pipeline, const std::filesystem::path& workspace) {
  return meetings::store::scan_capture_directories(paths::meeting_captures_dir(workspace), &pipeline.capture_scans);
}

Result<std::vector<CompletedStatusOfId>> completed_statuses_of_ids(Pipeline& pipeline,
                                                                   std::span<const std::string> meeting_ids,
                                                                   const meetings::store::ScannedStatusIndex& scanned) {
  std::vector<CompletedStatusOfId> found;
  // Ids already answered, as views into the caller's page.
  MeetingIdViews taken;
  // Held for the whole page, so its answers come from one state of the registry.
  auto registry = TRY(pipeline.registry.lock());
  const StatusMap& completed = registry->completed;
  for (std::size_t i = 0; i < meeting_ids.size(); ++i) {
    const std::string& meeting_id = meeting_ids[i];
    // For the page {a, "", a, b} with a in the registry and b in the scan, the result has index 0
    // with a null `recovered` and index 3 with the scan's pointer. The index is the place in the
    // page, not in the result.
    if (meeting_id.empty() || taken.contains(meeting_id)) continue;
    if (auto entry = completed.find(meeting_id); entry != completed.end()) {
      found.push_back({i, entry->second, nullptr});
    } else if (auto recovered = scanned.find(std::string_view(meeting_id)); recovered != scanned.end()) {
      // The status is copied, but the pointer still refers to the scan's own, so the scan must
      // outlive its use in end_listed_statuses.
      found.push_back({i, *recovered->second, recovered->second});
    } else {
      continue;
    }
    taken.insert(meeting_id);
  }
  return found;
}

StatusMap scanned_statuses_of_prefix(const std::vector<meetings::store::ScannedDirectory>& scanned,
                                     std::string_view prefix) {
  return meetings::store::completed_statuses_of_scan(
      scanned, [&](std::string_view meeting_id) { return has_id_prefix(meeting_id, prefix); });
}

Result<ListedStatusesEnd> end_listed_statuses(Pipeline& pipeline, std::span<const RecoveredStatus> recovered,
                                              std::string_view prefix, StatusMap scanned_of_prefix) {
  ListedStatusesEnd end;
  // One slot for each recovered status, in the same order. A slot stays empty when the recovered
  // status was stored or when the meeting is the active capture's.
  end.known_meanwhile.resize(recovered.size());
  // The one lock covers everything below, so the active capture, the slots and the prefix half
  // agree with each other.
  auto registry = TRY(pipeline.registry.lock());
  meetings::capture::refresh_active_capture(pipeline.recorder, *registry);
  end.active = registry->active;
  // Read before the loop below adds recovered statuses, so this half starts with just what the
  // registry itself knew.
  if (!prefix.empty()) known_of_prefix(*registry, prefix, end.of_prefix);
  StatusMap& completed = registry->completed;
  for (std::size_t i = 0; i < recovered.size(); ++i) {
    std::string meeting_id(recovered[i].meeting_id);
    // The caller gets this meeting's status from `active`, so the recovered one is not stored
    // beside it.
    if (end.active && end.active->meeting_id == meeting_id) continue;
    if (auto entry = completed.find(meeting_id); entry != completed.end())
      end.known_meanwhile[i] = entry->second;
    else
      completed.emplace(std::move(meeting_id), *recovered[i].status);
  }
  for (auto& [meeting_id, status] : scanned_of_prefix) {
    // The registry's own entries with the prefix are already in of_prefix and are skipped. The
    // assignment below can therefore replace only what the loop above has just added.
    if (end.of_prefix.contains(meeting_id)) continue;
    // A copy, because the next line moves the status into the answer.
    completed.insert_or_assign(meeting_id, status);
    end.of_prefix.emplace(meeting_id, std::move(status));
  }
  return end;
}

}  // namespace tarvik::desktop::meetings::runtime
