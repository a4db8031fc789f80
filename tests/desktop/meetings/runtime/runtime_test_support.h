#pragma once
// Helpers of the capture runtime tests: a workspace with captures written as
// the recorder writes them, and a pipeline of the test's own.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/meetings/capture/layout.h"
#include "desktop/meetings/capture/manifest.h"
#include "desktop/meetings/capture/pipeline.h"
#include "desktop/meetings/capture/private_files.h"
#include "desktop/meetings/capture/registry.h"
#include "desktop/meetings/capture/stages.h"
#include "desktop/meetings/runtime/capture_statuses.h"
#include "desktop/meetings/store/capture_rebuild.h"
#include "platform/files.h"

namespace tarvik::desktop::meetings::runtime::testing {

namespace fs = std::filesystem;

inline constexpr std::string_view started_at = "2025-01-01T10:00:00+00:00";
// Earlier than started_at, so a test can tell an updated_at left as it was set from one written
// since.
inline constexpr std::string_view old_time = "2000-01-01T00:00:00+00:00";

// The statuses a listing's steps give for `asked` as its one page, from the
// scan given, told as capture_statuses_with_prefix_in_workspace tells
// them: the registry's, the active capture's, else the disk's.
inline Result<MeetingCaptureStatusesFound> statuses_by_listing_steps(
    meetings::capture::Pipeline& pipeline, const std::set<std::string>& asked, std::string_view prefix,
    const std::vector<meetings::store::ScannedDirectory>& scanned) {
  // The set makes the page sorted and free of duplicates. The index in each found status is a
  // position in this vector, which is how a status gets back to its meeting id below.
  const std::vector<std::string> page(asked.begin(), asked.end());
  auto found = TRY(completed_statuses_of_ids(pipeline, page, meetings::store::scanned_status_index(scanned)));
  std::vector<RecoveredStatus> recovered;
  // Gathers the statuses that the first step recovered, since the second step takes them as input.
  // Its known_meanwhile runs parallel to this vector: entry i speaks of recovered[i].
  for (const CompletedStatusOfId& one : found)
    if (one.recovered) recovered.push_back({page[one.index], one.recovered});
  ListedStatusesEnd end =
      TRY(end_listed_statuses(pipeline, recovered, prefix, scanned_statuses_of_prefix(scanned, prefix)));
  MeetingCaptureStatusesFound answer;
  for (CompletedStatusOfId& one : found) answer.of_meetings.emplace(page[one.index], std::move(one.status));
  // Later writes win. A meeting that was recovered in the first step, but for which the second
  // step has a known_meanwhile status, has its earlier answer replaced here.
  for (std::size_t i = 0; i < recovered.size(); ++i)
    if (end.known_meanwhile[i]) answer.of_meetings.insert_or_assign(std::string(recovered[i].meeting_id),
                                                                    std::move(*end.known_meanwhile[i]));
  // Applied last, so the active capture overrides both earlier answers. Without the test for
  // asked, an active capture of another meeting would appear among the answers for this page.
  if (end.active && asked.contains(end.active->meeting_id))
    answer.of_meetings.insert_or_assign(end.active->meeting_id, *end.active);
  answer.of_prefix = std::move(end.of_prefix);
  return answer;
}

class RuntimeTest : public ::testing::Test {
 protected:
  // A capture with a start, one chunk and, when `stop` is given, a stop.
  meetings::MeetingCaptureOutput write_capture(std::string_view capture_id, std::string_view meeting_id,
                                               std::optional<std::string_view> stop = "2025-01-01T10:30:00+00:00") {
    return write_capture_in(captures, capture_id, meeting_id, stop);
  }
  // Static and given its root, so a capture can also be written outside the fixture's own captures
  // directory.
  static meetings::MeetingCaptureOutput write_capture_in(const fs::path& root, std::string_view capture_id,
                                                         std::string_view meeting_id,
                                                         std::optional<std::string_view> stop) {
    const meetings::MeetingCaptureOutput output = meetings::capture::prepare_capture_output(root, capture_id).value();
    meetings::capture::CaptureStartedRecord started;
    started.capture_id = capture_id;
    started.meeting_id = meeting_id;
    started.started_at = started_at;
    // The records are appended in the order of a recording: start, chunk, stop. A failed append is
    // reported as a test failure, but the helper carries on and still returns the output.
    EXPECT_TRUE(meetings::capture::append_manifest_record(output.manifest_path, started));
    meetings::capture::AudioChunkRecord chunk;
    chunk.capture_id = capture_id;
    chunk.meeting_id = meeting_id;
    chunk.source = meetings::capture::microphone_source;
    chunk.sequence = 1;
    chunk.relative_path = "mic/000001.wav";
    // Both paths name the same file: relative_path from the capture's directory, path with that
    // directory in front.
    chunk.path = output.directory + "/" + chunk.relative_path;
    chunk.started_at = started_at;
    chunk.ended_at = "2025-01-01T10:00:10+00:00";
    // The numbers agree with each other: 160000 frames over the ten seconds from started_at to
    // ended_at are 16000 a second, and 320044 bytes are two for each frame plus 44. The file
    // written below holds just four bytes, so a test can't get these counts from its size.
    chunk.frame_count = 160000;
    chunk.byte_count = 320044;
    EXPECT_TRUE(platform::write_file(chunk.path, "RIFF", 0600));
    EXPECT_TRUE(meetings::capture::append_manifest_record(output.manifest_path, chunk));
    // With nullopt the manifest ends after the chunk, which leaves a capture that has no recorded
    // end.
    if (stop) {
      meetings::capture::CaptureStoppedRecord stopped;
      stopped.capture_id = capture_id;
      stopped.meeting_id = meeting_id;
      stopped.stopped_at = *stop;
      EXPECT_TRUE(meetings::capture::append_manifest_record(output.manifest_path, stopped));
    }
    return output;
  }

  // A status of the kind the lifecycle keeps, last changed long ago.
  static meetings::MeetingCaptureStatus status_of(std::string_view capture_id, std::string_view meeting_id,
                                                  meetings::MeetingCapturePhase phase,
                                                  std::optional<meetings::MeetingCaptureOutput> output) {
    meetings::MeetingCaptureStatus status;
    status.capture_id = capture_id;
    status.meeting_id = meeting_id;
    status.phase = phase;
    status.provider = std::string(meetings::pipewire_capture_provider);
    status.started_at = std::string(started_at);
    status.updated_at = std::string(old_time);
    status.output = std::move(output);
    return status;
  }

  // Forgets every capture, as a restarted program would.
  void forget_captures() {
    // One lock covers both changes, so no other holder of the lock sees the active capture gone
    // while completed ones remain. The files on disk are untouched.
    auto registry = pipeline.registry.lock().value();
    registry->active.reset();
    registry->completed.clear();
  }

  void set_active(meetings::MeetingCaptureStatus status) {
    pipeline.registry.lock().value()->active = std::move(status);
  }
  void set_completed(meetings::MeetingCaptureStatus status) {
    auto registry = pipeline.registry.lock().value();
    // The key is the status's own meeting id, so a second status for the same meeting replaces the
    // first.
    registry->completed.insert_or_assign(status.meeting_id, std::move(status));
  }
  // Returns a copy, which stays valid after the lock is released, or nullopt when the meeting has
  // no completed entry.
  std::optional<meetings::MeetingCaptureStatus> completed_entry(const std::string& meeting_id) {
    auto registry = pipeline.registry.lock().value();
    const auto entry = registry->completed.find(meeting_id);
    if (entry == registry->completed.end()) return std::nullopt;
    return entry->second;
  }
  std::optional<meetings::MeetingCaptureStatus> active_status() {
    return pipeline.registry.lock().value()->active;
  }

  // Must be declared before pipeline, because members are initialised in declaration order and the
  // reference binds to what owner points to.
  std::shared_ptr<meetings::capture::Pipeline> owner = std::make_shared<meetings::capture::Pipeline>();
  meetings::capture::Pipeline& pipeline = *owner;
  // The two paths below are built from this directory, so it has to come first. They are only
  // names here: initialising them creates nothing on disk.
  platform::TempDir temp = platform::TempDir::create("capture-runtime-").value();
  fs::path workspace = temp.path() / "output";
  fs::path captures = workspace / "meetings" / "captures";
};

}  // namespace tarvik::desktop::meetings::runtime::testing
