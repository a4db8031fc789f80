/*
 * Decides whether a meeting's local recording may be deleted, and deletes it.
 * ensure_capture_deletable only checks; delete_capture_in_workspace runs the same checks, claims
 * the capture in each stage's in-progress set, clears the registry and removes the directory last.
 * That order matters: the checks let go of each lock as they pass, so only the claims keep a stage
 * from starting while files disappear. The pipeline's registry and stage sets are shared state,
 * reached through their locks, and a refusal or failure at any step comes back as an error before
 * the steps after it.
 */
#include "desktop/meetings/runtime/capture_deletion.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "desktop/core/common/paths.h"
#include "desktop/meetings/capture/pipeline.h"
#include "desktop/meetings/capture/registry.h"
#include "desktop/meetings/capture/stages.h"
#include "desktop/meetings/runtime/capture_statuses.h"

namespace tarvik::desktop::meetings::runtime {

namespace {

namespace fs = std::filesystem;
using meetings::capture::InProgressSet;
using meetings::capture::MeetingCaptureWorkerInProgressGuard;
using meetings::MeetingCaptureStatus;

constexpr std::string_view still_recording = "End the local recording before deleting it.";
constexpr std::string_view still_processing =
    "The local recording is still processing. Delete it after processing completes.";

// The components of a path as a walk over it sees them: repeated and
// trailing separators and "." after the first component say nothing.
std::vector<std::string> path_components(const fs::path& path) {
  // "/a//b/./c/" gives "/", "a", "b", "c", while "./a" keeps its leading ".". A ".." stays as a
  // component, since nothing is resolved here.
  std::vector<std::string> parts;
  for (const fs::path& part : path) {
    const std::string& text = part.native();
    if (text.empty() || (text == "." && !parts.empty())) continue;
    parts.push_back(text);
  }
  return parts;
}

// What follows `root` in `path`, component by component; none when `path`
// does not begin with it.
std::optional<std::vector<std::string>> components_below(const fs::path& path, const fs::path& root) {
  std::vector<std::string> parts = path_components(path);
  const std::vector<std::string> root_parts = path_components(root);
  // The size test must come first: std::equal reads as many parts as the root has. Comparing whole
  // components keeps "/w/captures-old" from counting as below "/w/captures".
  if (parts.size() < root_parts.size() || !std::equal(root_parts.begin(), root_parts.end(), parts.begin()))
    return std::nullopt;
  // With root "/w/captures", the path "/w/captures/c1" leaves {"c1"}. The root itself leaves an
  // empty list, which differs from none.
  parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(root_parts.size()));
  return parts;
}

bool exists_followed(const fs::path& path) {
  // stat looks at a link's target, not the link, and any failure of the call counts as not
  // existing.
  struct stat st = {};
  return ::stat(path.c_str(), &st) == 0;
}

// A pointer to member names the set without a pipeline, so one table serves both the check and the
// claiming.
struct StageSet {
  InProgressSet Pipeline::*set;
  std::string_view lock_failure;
};

// In the order the checks look at them.
constexpr StageSet stage_sets[] = {
    {&Pipeline::transcriptions, meetings::capture::transcription_lock_failure},
    {&Pipeline::rolling_summaries, meetings::capture::rolling_summary_lock_failure},
    {&Pipeline::notes, meetings::capture::notes_generation_lock_failure},
};

Status ensure_no_stage_runs(Pipeline& pipeline, const std::string& capture_id) {
  for (const StageSet& stage : stage_sets) {
    // The lock lasts for one round of the loop, so the answer holds only for that moment. A
    // deletion must still go through claim_stages.
    auto ids = (pipeline.*stage.set).lock();
    if (!ids) return make_error(std::string(stage.lock_failure));
    if ((*ids)->contains(capture_id)) return make_error(std::string(still_processing));
  }
  return ok();
}

// Claims of the capture in every stage's set, so that no stage starts on it
// while its directory goes away.
Result<std::vector<MeetingCaptureWorkerInProgressGuard>> claim_stages(Pipeline& pipeline,
                                                                      const std::string& capture_id) {
  std::vector<MeetingCaptureWorkerInProgressGuard> claims;
  claims.reserve(std::size(stage_sets));
  for (const StageSet& stage : stage_sets) {
    auto claim =
        TRY(MeetingCaptureWorkerInProgressGuard::try_acquire(pipeline.*stage.set, capture_id, stage.lock_failure));
    // An error from try_acquire has already been returned by TRY. An empty claim means the capture
    // is in the set, so a stage is at work on it. The claims gathered so far are destroyed with
    // the vector.
    if (!claim) return make_error(std::string(still_processing));
    claims.push_back(std::move(*claim));
  }
  return claims;
}

// Forgets the meeting's capture in the registry, unless it records again.
Status forget_capture(Pipeline& pipeline, std::string_view meeting_id) {
  auto registry = TRY(pipeline.registry.lock());
  // The phase is checked again under the lock, because a new recording of the meeting may have
  // begun since ensure_capture_deletable looked. Refusing here leaves the completed entry
  // untouched too.
  if (auto& active = registry->active; active && active->meeting_id == meeting_id) {
    if (meetings::is_unfinished(active->phase)) return make_error(std::string(still_recording));
    active.reset();
  }
  // An entry left here would go on answering status lookups for a directory that is gone.
  if (auto entry = registry->completed.find(std::string(meeting_id)); entry != registry->completed.end())
    registry->completed.erase(entry);
  return ok();
}

}  // namespace

Result<fs::path> capture_directory_for_delete(const fs::path& capture_root, std::string_view capture_directory) {
  const fs::path directory(capture_directory);
  const std::optional<std::vector<std::string>> below = components_below(directory, capture_root);
  if (!below) return make_error(fmt::format("refusing to delete local recording outside {}", capture_root.string()));
  // Zero components means the capture root itself, which is refused like a deeper path such as
  // "c1/audio".
  if (below->size() != 1)
    return make_error(fmt::format("refusing to delete nested local recording path {}", directory.string()));
  // This must precede the canonical calls, which fail on a path that does not exist.
  if (!exists_followed(directory)) return directory;  // nothing to remove

  std::error_code error;
  // The root is resolved as well, so a workspace reached through a link still matches its own
  // captures.
  const fs::path canonical_root = fs::canonical(capture_root, error);
  if (error)
    return make_error(
        fmt::format("failed to resolve meeting capture root {}: {}", capture_root.string(), error.message()));
  const fs::path canonical_directory = fs::canonical(directory, error);
  if (error)
    return make_error(fmt::format("failed to resolve local recording {}: {}", directory.string(), error.message()));
  // This catches what the written form lets through: "/w/captures/.." has one component below the
  // root but resolves to "/w", whose parent is not "/w/captures". The root path is excluded by
  // itself because its parent_path is itself.
  if (!canonical_directory.has_parent_path() || canonical_directory == canonical_directory.root_path() ||
      path_components(canonical_directory.parent_path()) != path_components(canonical_root))
    return make_error(fmt::format("refusing to delete local recording outside {}", canonical_root.string()));
  return directory;
}

Result<std::optional<MeetingCaptureStatus>> ensure_capture_deletable(Pipeline& pipeline, std::string_view meeting_id,
                                                                     const fs::path& workspace) {
  std::optional<MeetingCaptureStatus> status = TRY(capture_status_in_workspace(pipeline, meeting_id, workspace));
  if (!status) return status;
  if (meetings::is_unfinished(status->phase)) return make_error(std::string(still_recording));
  // The output holds the directory, so without it there is no path to check or remove.
  if (!status->output) return make_error("Local recording artifacts are not available.");
  // Called for its refusals only; the deletion calls it again to get the path.
  TRY(capture_directory_for_delete(paths::meeting_captures_dir(workspace), status->output->directory));
  TRY(ensure_no_stage_runs(pipeline, status->capture_id));
  return status;
}

Result<bool> delete_capture_in_workspace(Pipeline& pipeline, std::string_view meeting_id, const fs::path& workspace) {
  const std::optional<MeetingCaptureStatus> status = TRY(ensure_capture_deletable(pipeline, meeting_id, workspace));
  if (!status) return false;
  const fs::path directory = TRY(
      capture_directory_for_delete(paths::meeting_captures_dir(workspace), status->output->directory));
  // The claims must stay in scope until the function returns, so that they cover the removal
  // below.
  const auto claims = TRY(claim_stages(pipeline, status->capture_id));
  // Done before the files go, so the registry does not offer a half-removed capture. A refusal
  // here leaves the directory whole.
  TRY(forget_capture(pipeline, meeting_id));
  if (!exists_followed(directory)) return true;  // removed by hand already

  // Links inside are removed as links, never followed.
  std::error_code error;
  // The error_code overload reports a failure as a value instead of throwing.
  fs::remove_all(directory, error);
  if (error) return make_error(fmt::format("failed to delete local recording {}: {}", directory.string(), error.message()));
  return true;
}

}  // namespace tarvik::desktop::meetings::runtime
