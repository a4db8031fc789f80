/*
 * Exercises deletion of a meeting's local capture against real directories in a temporary
 * workspace. The capture is found through the registry's active or completed status, or by a scan
 * of the disk; it is refused while it records or while a stage holds a claim on it, and its
 * directory must be a direct child of the capture root. ensure_capture_deletable is the check
 * alone, delete_capture_in_workspace the check and the removal, and several tests ask both and
 * expect one message. A refusal has to leave the files and the registry entry as they were.
 */
#include "desktop/meetings/runtime/capture_deletion.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "desktop/meetings/capture/stages.h"
#include "desktop/meetings/runtime/capture_statuses.h"
#include "platform/files.h"
#include "runtime_test_support.h"

namespace tarvik::desktop::meetings::runtime {
namespace {

namespace fs = std::filesystem;
using meetings::capture::MeetingCaptureWorkerInProgressGuard;
using meetings::MeetingCapturePhase;
using meetings::MeetingCaptureStatus;
using testing::RuntimeTest;

using CaptureDeletion = RuntimeTest;

constexpr std::string_view still_recording = "End the local recording before deleting it.";
constexpr std::string_view still_processing =
    "The local recording is still processing. Delete it after processing completes.";

// Folds the three possible results into one string, so that a mismatch prints the actual error
// message. False is not a failure: it means the meeting has no capture.
std::string outcome(const Result<bool>& deleted) {
  if (!deleted) return deleted.error().message;
  return *deleted ? "deleted" : "nothing to delete";
}

TEST_F(CaptureDeletion, AMeetingWithoutACaptureHasNothingToDelete) {
  // The capture on disk belongs to the meeting "other", so a deletion that took whatever it found
  // under the root would show up here.
  write_capture("meeting-capture-1", "other");
  EXPECT_EQ(ensure_capture_deletable(pipeline, "m1", workspace).value(), std::nullopt);
  EXPECT_EQ(outcome(delete_capture_in_workspace(pipeline, "m1", workspace)), "nothing to delete");
  EXPECT_TRUE(fs::exists(captures / "meeting-capture-1"));
}

TEST_F(CaptureDeletion, AFinishedCaptureFoundOnDiskIsDeletedAndForgotten) {
  const auto output = write_capture("meeting-capture-1", "m1");
  // Nothing was put in the registry beforehand: the status has to come from the disk. The result
  // has two layers, an error or an optional status, hence the double test before it is
  // dereferenced.
  const auto deletable = ensure_capture_deletable(pipeline, "m1", workspace);
  ASSERT_TRUE(deletable && *deletable) << (deletable ? "none" : deletable.error().message);
  EXPECT_EQ((*deletable)->capture_id, "meeting-capture-1");

  EXPECT_EQ(outcome(delete_capture_in_workspace(pipeline, "m1", workspace)), "deleted");
  EXPECT_FALSE(fs::exists(output.directory));
  EXPECT_EQ(completed_entry("m1"), std::nullopt);
  EXPECT_EQ(capture_status_in_workspace(pipeline, "m1", workspace).value(), std::nullopt);
  EXPECT_EQ(outcome(delete_capture_in_workspace(pipeline, "m1", workspace)), "nothing to delete");
}

TEST_F(CaptureDeletion, AnActiveCaptureIsRefusedAndAFailedOneDeleted) {
  // No stop is recorded, and the phase set in the registry decides: four phases refuse, while
  // failed does not, although the files are the same.
  const auto output = write_capture("meeting-capture-1", "m1", std::nullopt);
  for (const MeetingCapturePhase phase :
       {MeetingCapturePhase::requesting_permissions, MeetingCapturePhase::recording, MeetingCapturePhase::paused,
        MeetingCapturePhase::ending}) {
    SCOPED_TRACE(static_cast<int>(phase));
    set_active(status_of("meeting-capture-1", "m1", phase, output));
    const auto check = ensure_capture_deletable(pipeline, "m1", workspace);
    ASSERT_FALSE(check);
    EXPECT_EQ(check.error().message, still_recording);
    EXPECT_EQ(outcome(delete_capture_in_workspace(pipeline, "m1", workspace)), still_recording);
    EXPECT_TRUE(fs::exists(output.manifest_path));
    EXPECT_TRUE(active_status());
  }

  set_active(status_of("meeting-capture-1", "m1", MeetingCapturePhase::failed, output));
  EXPECT_EQ(outcome(delete_capture_in_workspace(pipeline, "m1", workspace)), "deleted");
  EXPECT_FALSE(fs::exists(output.directory));
  EXPECT_EQ(active_status(), std::nullopt);
}

TEST_F(CaptureDeletion, AStatusWithoutArtifactsIsRefused) {
  // Only the registry knows this capture. Without an output there is no directory to check or
  // remove, so the entry alone must not count as deleted.
  set_completed(status_of("meeting-capture-1", "m1", MeetingCapturePhase::idle, std::nullopt));
  EXPECT_EQ(outcome(delete_capture_in_workspace(pipeline, "m1", workspace)),
            "Local recording artifacts are not available.");
}

TEST_F(CaptureDeletion, AStageAtWorkKeepsTheCaptureUntilItEnds) {
  const auto output = write_capture("meeting-capture-1", "m1");
  struct Stage {
    const char* name;
    meetings::capture::InProgressSet& set;
  };
  const Stage stages[] = {{"transcription", pipeline.transcriptions},
                          {"rolling summary", pipeline.rolling_summaries},
                          {"notes", pipeline.notes}};
  for (const Stage& stage : stages) {
    SCOPED_TRACE(stage.name);
    // Holding the guard plays the part of a stage at work. The claim is on the capture id, not the
    // meeting id.
    auto claim = MeetingCaptureWorkerInProgressGuard::try_acquire(stage.set, "meeting-capture-1", "x").value();
    ASSERT_TRUE(claim);
    const auto check = ensure_capture_deletable(pipeline, "m1", workspace);
    ASSERT_FALSE(check);
    EXPECT_EQ(check.error().message, still_processing);
    EXPECT_EQ(outcome(delete_capture_in_workspace(pipeline, "m1", workspace)), still_processing);
    EXPECT_TRUE(fs::exists(output.manifest_path));
    EXPECT_TRUE(completed_entry("m1")) << "a refusal changed the registry";
  }
  // Every claim was given up at the end of its turn; the deletion's own
  // claims are given up once it is done.
  EXPECT_EQ(outcome(delete_capture_in_workspace(pipeline, "m1", workspace)), "deleted");
  EXPECT_FALSE(fs::exists(output.directory));
  // The deletion claims the capture in the three sets itself; a claim left behind would keep the
  // id taken.
  for (const Stage& stage : stages) EXPECT_TRUE(stage.set.lock().value()->empty()) << stage.name;
}

TEST_F(CaptureDeletion, NoStageCanClaimTheCaptureWhileItsDirectoryIsRemoved) {
  const auto output = write_capture("meeting-capture-1", "m1");
  // Puts the capture into the registry. The watcher takes a missing entry as the start of the
  // removal, so without this it would look too early.
  ASSERT_TRUE(capture_status_in_workspace(pipeline, "m1", workspace).value());
  // Enough files that the removal takes a while.
  for (int i = 0; i < 3000; ++i)
    ASSERT_TRUE(platform::write_file(fs::path(output.microphone_directory) / fmt::format("{:06}.wav", i), "RIFF", 0600));

  // Watches, without claiming anything, for the moment the registry has
  // forgotten the capture (the removal has begun) and looks at the claims.
  std::atomic<bool> done = false;
  // Stays empty unless the watcher looked in time. A plain variable is enough because it is read
  // only after the join.
  std::optional<bool> claimed_in_removal;
  std::thread watcher([&] {
    while (!done) {
      if (completed_entry("m1")) continue;
      bool claimed = true;
      for (auto* set : {&pipeline.transcriptions, &pipeline.rolling_summaries, &pipeline.notes})
        claimed = claimed && set->lock().value()->contains("meeting-capture-1");
      // Looked at after the claims: if the directory is still there now, the removal was still
      // going on when the claims were read. The other order could pair a directory seen early with
      // claims read after it was gone.
      const bool removing = fs::exists(output.directory);
      if (removing) claimed_in_removal = claimed;
      return;
    }
  });
  const auto deleted = delete_capture_in_workspace(pipeline, "m1", workspace);
  done = true;
  watcher.join();
  EXPECT_EQ(outcome(deleted), "deleted");
  ASSERT_TRUE(claimed_in_removal) << "the removal ended before the watcher looked";
  EXPECT_TRUE(*claimed_in_removal);
}

TEST_F(CaptureDeletion, LinksInsideAreRemovedNotFollowed) {
  const auto output = write_capture("meeting-capture-1", "m1");
  const fs::path outside_file = temp.path() / "keep.txt";
  const fs::path outside_directory = temp.path() / "keep-dir";
  ASSERT_TRUE(platform::write_file(outside_file, "keep", 0600));
  fs::create_directories(outside_directory);
  ASSERT_TRUE(platform::write_file(outside_directory / "inner.txt", "keep too", 0600));
  // One link at the top of the capture and one to a directory deeper down: a removal that
  // descended through them would empty keep-dir.
  fs::create_symlink(outside_file, fs::path(output.directory) / "file-link");
  fs::create_directory_symlink(outside_directory, fs::path(output.microphone_directory) / "dir-link");

  EXPECT_EQ(outcome(delete_capture_in_workspace(pipeline, "m1", workspace)), "deleted");
  // symlink_status does not follow links, so a link left dangling in its place would count as
  // still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(output.directory)));
  EXPECT_EQ(platform::read_file(outside_file).value(), "keep");
  EXPECT_EQ(platform::read_file(outside_directory / "inner.txt").value(), "keep too");
}

TEST_F(CaptureDeletion, ACaptureRemovedByHandIsForgotten) {
  const auto output = write_capture("meeting-capture-1", "m1");
  ASSERT_TRUE(capture_status_in_workspace(pipeline, "m1", workspace).value());  // cached
  // From here the registry still has the entry while the directory is gone. Clearing the entry
  // counts as a deletion; an error would leave a capture that could not be got rid of.
  fs::remove_all(output.directory);
  EXPECT_EQ(outcome(delete_capture_in_workspace(pipeline, "m1", workspace)), "deleted");
  EXPECT_EQ(completed_entry("m1"), std::nullopt);
}

TEST_F(CaptureDeletion, ADirectoryOutsideTheRootIsRefusedAndKept) {
  const fs::path outside = temp.path() / "elsewhere";
  // Complete captures in the wrong places: one beside the root, one a level too deep. They are
  // entered in the registry by hand, so it is the path check that has to stop the deletion.
  const auto foreign = write_capture_in(outside, "meeting-capture-1", "m1", "2025-01-01T10:30:00Z");
  const auto nested = write_capture_in(captures / "meeting-capture-2", "inner", "m2", "2025-01-01T10:30:00Z");
  struct Case {
    std::string meeting_id;
    meetings::MeetingCaptureOutput output;
    std::string error;
  };
  const Case cases[] = {
      {"m1", foreign, "refusing to delete local recording outside " + captures.string()},
      {"m2", nested, "refusing to delete nested local recording path " + nested.directory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.meeting_id);
    set_completed(status_of("capture-" + c.meeting_id, c.meeting_id, MeetingCapturePhase::idle, c.output));
    const auto check = ensure_capture_deletable(pipeline, c.meeting_id, workspace);
    ASSERT_FALSE(check);
    EXPECT_EQ(check.error().message, c.error);
    EXPECT_EQ(outcome(delete_capture_in_workspace(pipeline, c.meeting_id, workspace)), c.error);
    EXPECT_TRUE(fs::exists(c.output.manifest_path));
    EXPECT_TRUE(completed_entry(c.meeting_id));
  }
}

TEST_F(CaptureDeletion, ALinkedCaptureDirectoryIsRefusedWithTheCanonicalRoot) {
  // The workspace is reached through a link, so the root as written is not
  // its canonical path.
  const fs::path real_workspace = temp.path() / "real-output";
  fs::create_directories(real_workspace);
  fs::remove_all(workspace);
  fs::create_directory_symlink(real_workspace, workspace);
  const auto elsewhere = write_capture_in(temp.path() / "elsewhere", "meeting-capture-1", "m1", "2025-01-01T10:30:00Z");
  fs::create_directories(captures);
  // Its written path is a direct child of the root; only resolving the link shows that it leads
  // elsewhere. The refusal then names the resolved root, real-output/meetings/captures, not the
  // path as written.
  fs::create_directory_symlink(elsewhere.directory, captures / "meeting-capture-1");
  set_completed(status_of("meeting-capture-1", "m1", MeetingCapturePhase::idle,
                          meetings::capture::capture_output_for_directory(captures / "meeting-capture-1")));

  const std::string refusal =
      "refusing to delete local recording outside " + (real_workspace / "meetings" / "captures").string();
  EXPECT_EQ(outcome(delete_capture_in_workspace(pipeline, "m1", workspace)), refusal);
  EXPECT_TRUE(fs::exists(elsewhere.manifest_path));
  EXPECT_TRUE(fs::is_symlink(captures / "meeting-capture-1"));
}

TEST(CaptureDirectoryForDelete, TableOfPaths) {
  const platform::TempDir temp = platform::TempDir::create("capture-delete-").value();
  const fs::path root = temp.path() / "captures";
  fs::create_directories(root / "present");
  fs::create_directories(temp.path() / "other");
  fs::create_directory_symlink(temp.path() / "other", root / "link-out");
  fs::create_directory_symlink(root / "present", root / "link-in");
  struct Case {
    std::string directory;
    std::string result;  // the path returned, or the error
  };
  const std::string r = root.string();
  // The path is judged by its components. An empty or "." component is ignored and the path is
  // returned as given; ".." is not folded, so captures/../captures/present counts as nested; and
  // captures-x is no parent inside captures, though the text begins alike. A link is resolved as
  // well, which is why the refusal of link-out names the canonical root. An absent directory
  // passes, so that a capture already removed can still be forgotten.
  const Case cases[] = {
      {r + "/present", r + "/present"},
      {r + "/absent", r + "/absent"},  // nothing to remove
      {r + "//present/", r + "//present/"},
      {r + "/./present", r + "/./present"},
      {r + "/present/mic", "refusing to delete nested local recording path " + r + "/present/mic"},
      {r, "refusing to delete nested local recording path " + r},
      {r + "/../captures/present", "refusing to delete nested local recording path " + r + "/../captures/present"},
      {r + "-x/present", "refusing to delete local recording outside " + r},
      {temp.path().string() + "/other", "refusing to delete local recording outside " + r},
      {"present", "refusing to delete local recording outside " + r},
      {r + "/link-out", "refusing to delete local recording outside " + fs::canonical(root).string()},
      // A link to a sibling: only the link would go.
      {r + "/link-in", r + "/link-in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory);
    const auto checked = capture_directory_for_delete(root, c.directory);
    EXPECT_EQ(checked ? checked->string() : checked.error().message, c.result);
  }
}

// A failed assertion in a child process would not reach this one, so each child tells its verdict
// by exit code, 0 when the expected error came back. The first also checks that the manifest is
// still there.
TEST_F(CaptureDeletion, UnusableLocksRefuseAndChangeNothing) {
  const auto output = write_capture("meeting-capture-1", "m1");
  ASSERT_TRUE(capture_status_in_workspace(pipeline, "m1", workspace).value());
  // Locks stay unusable for the rest of a run: each is poisoned in a child.
  EXPECT_EXIT(
      {
        pipeline.rolling_summaries.lock().value().poison();
        const auto deleted = delete_capture_in_workspace(pipeline, "m1", workspace);
        std::exit(!deleted && deleted.error().message == "failed to lock meeting rolling summary state" &&
                          fs::exists(output.manifest_path)
                      ? 0
                      : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        pipeline.registry.lock().value().poison();
        const auto deleted = delete_capture_in_workspace(pipeline, "m1", workspace);
        std::exit(!deleted && deleted.error().message == "failed to lock meeting capture state" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarvik::desktop::meetings::runtime
